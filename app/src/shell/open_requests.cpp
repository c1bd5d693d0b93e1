/*
 * Takes in documents the user asks to open, approves their paths for reading, notes them in the
 * recent list and hands them to the page. URLs and drops are reduced to plain paths and meet in
 * accept_path, which approves, notes and delivers in that order; a recent entry is approved again
 * before it is delivered. Paths wait in a queue until the page first takes it, and are emitted one
 * by one from then on. RecentFiles keeps its list behind a mutex and copies each change to a JSON
 * file when it has a store path.
 */
#include "veskar/shell/open_requests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cstdio>

#include "veskar/base/json.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

// 1 << 20 is 1048576 bytes; a larger store reads as an empty list.
constexpr size_t kMaxStoreBytes = 1 << 20;

// stat follows links, so a link to a regular file passes. The NUL test comes first because c_str()
// would otherwise name a shorter path.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Judges the name alone, without touching the disk: "a.b.PDF" passes, while "report" has no
// extension and ".pdf" has nothing before its dot.
bool is_document_path(const std::string& path) {
  std::optional<std::string> name = path_file_name(path);
  if (!name) return false;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(*name).substr(dot + 1);
  return ascii_iequals(ext, "pdf") || ascii_iequals(ext, "eml");
}

std::vector<std::string> read_recent_list(const std::string& path) {
  // A link planted at the list's place, a fifo or a device reads as empty
  // instead of being followed or blocking the start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A list that does not exist yet ends here too, as an empty one.
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxStoreBytes;
  while (ok) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count is a read error and discards what was read
      // so far.
      ok = n == 0;
      break;
    }
    text.append(buf, size_t(n));
    // The file may grow after fstat, so the limit is held on the bytes actually read as well.
    if (text.size() > kMaxStoreBytes) ok = false;
  }
  ::close(fd);
  if (!ok) return {};
  // The whole array is read, so a fault past the tenth entry still empties
  // the list; a repeated entry is kept as written.
  json_record::Reader reader(text);
  auto list = reader.texts();
  if (!list || !reader.finish()) return {};
  if (list->size() > kMaxRecentFiles) list->resize(kMaxRecentFiles);
  return std::move(*list);
}

std::string recent_list_json(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const std::string& entry : list) array.push_back(entry);
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<RecentFiles> RecentFiles::load(std::optional<std::string> store_path) {
  // Must run before store_path is moved from on the next line. Without a path the list starts
  // empty and lives in memory only.
  std::vector<std::string> entries = store_path ? read_recent_list(*store_path) : std::vector<std::string>{};
  return std::make_unique<RecentFiles>(std::move(store_path), std::move(entries));
}

std::vector<std::string> RecentFiles::push(const std::string& path) {
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing first keeps a path in the list once: pushing b onto a, b, c gives b, a, c. The size
    // cap then drops entries from the old end.
    std::erase(entries_, path);
    entries_.insert(entries_.begin(), path);
    if (entries_.size() > kMaxRecentFiles) entries_.resize(kMaxRecentFiles);
    copy = entries_;
  }
  // Written from the copy after the lock is released, so a slow disk does not hold up snapshot().
  persist(copy);
  return copy;
}

std::vector<std::string> RecentFiles::remove(const std::string& path) {
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(entries_, path);
    copy = entries_;
  }
  persist(copy);
  return copy;
}

void RecentFiles::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }
  // The store is overwritten with an empty array, not deleted.
  persist({});
}

std::vector<std::string> RecentFiles::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

// A failed write is only logged: the list in memory stays in force, and the next change writes it
// whole again.
void RecentFiles::persist(const std::vector<std::string>& list) const {
  if (!store_path_) return;
  std::string text = recent_list_json(list);
  Status written = replace_private_file(*store_path_, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (!written) std::fprintf(stderr, "recent-files: could not persist list: %s\n", written.error().c_str());
}

std::optional<std::string> recent_files_store_path() {
  Result<std::string> dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(kRecentFilesName);
}

// The queue is copied, not drained, so the page can still take the same paths later.
void OpenRequests::register_recent_files(std::unique_ptr<RecentFiles> recent) {
  // Open requests that came before this hook could not be noted yet.
  std::vector<std::string> queued;
  if (!pending_.with([&](PendingOpenQueue& q) { queued = q.paths; }))
    std::fputs("pending-open-paths state poisoned\n", stderr);
  recent_owner_ = std::move(recent);
  // The owner is set first, since other methods reach the list only through this pointer and treat
  // null as not registered yet.
  recent_.store(recent_owner_.get());
  std::vector<std::string> list = recent_owner_->snapshot();
  // Pushed in order of arrival, so the latest ends up in front: a then b gives b, a.
  for (const std::string& path : queued) list = recent_owner_->push(path);
  rebuild(list);
}

std::vector<std::string> OpenRequests::recent_file_snapshot() const {
  RecentFiles* recent = recent_.load();
  return recent ? recent->snapshot() : std::vector<std::string>{};
}

Result<std::string> OpenRequests::approve_opened_path(const std::string& path) {
  // Refused before the insert, so such a path never enters the approved set.
  if (has_dotdot_component(path)) return fail("open-event refused: path may not contain a \"..\" component");
  if (!read_paths_.files.with([&](PathSet& files) { files.insert(path); }))
    return fail(std::string(kReadPathsPoisoned));
  return path;
}

// Returns true if the path was queued, false if the page has already drained the queue and the
// caller must emit it. The test and the push share one guarded step, so a drain cannot slip
// between them and strand the path.
Result<bool> OpenRequests::queue_open_path(const std::string& path) {
  bool queued = false;
  if (!pending_.with([&](PendingOpenQueue& q) {
        if (q.drained) return;
        q.paths.push_back(path);
        queued = true;
      }))
    return fail("pending-open-paths state poisoned");
  return queued;
}

void OpenRequests::note_recent(const std::string& path) {
  RecentFiles* recent = recent_.load();
  // Before registration nothing is noted here; register_recent_files picks the path up from the
  // queue.
  if (recent == nullptr) return;
  rebuild(recent->push(path));
}

void OpenRequests::deliver_open_path(const std::string& path) {
  Result<bool> queued = queue_open_path(path);
  if (!queued) {
    std::fprintf(stderr, "%s\n", queued.error().c_str());
    return;
  }
  if (*queued) return;
  // A failed emit is logged and the path is not queued again.
  Status sent = emit_ ? emit_(path) : Status(fail("no window"));
  if (!sent) std::fprintf(stderr, "failed to emit open-document event: %s\n", sent.error().c_str());
}

void OpenRequests::accept_path(const std::string& path) {
  Result<std::string> approved = approve_opened_path(path);
  if (!approved) {
    std::fprintf(stderr, "%s\n", approved.error().c_str());
    return;
  }
  // Noted before delivery, so the entry remains even if the page cannot be told.
  note_recent(*approved);
  deliver_open_path(*approved);
}

void OpenRequests::accept_url(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  std::string scheme_text = scheme != nullptr ? scheme : "";
  g_free(scheme);
  // Compared without case, so "FILE:" is accepted too; text without a scheme compares as empty and
  // is refused.
  if (g_ascii_strcasecmp(scheme_text.c_str(), "file") != 0) {
    std::fprintf(stderr, "open-event refused: unsupported URL scheme \"%s\"\n", scheme_text.c_str());
    return;
  }
  // A file URL with a host other than this machine names no local path.
  char* host = nullptr;
  char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  bool local = path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
  // local is tested first because path may be null. Both results are taken before path is freed.
  const bool exact = local && names_exactly(path);
  std::string text = local ? path_text(path) : std::string();
  g_free(path);
  g_free(host);
  if (!local) {
    std::fputs("open-event refused: could not resolve file:// URL to a path\n", stderr);
    return;
  }
  if (!exact) {
    std::fprintf(stderr, "open-event refused: %s\n", std::string(kNotExactName).c_str());
    return;
  }
  accept_path(text);
}

// Entries that are not existing .pdf or .eml files are skipped silently, and the rest of the drop
// still goes through.
void OpenRequests::accept_dropped_paths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (is_document_path(path) && is_regular_file(path)) accept_path(path);
  }
}

Result<std::vector<std::string>> OpenRequests::take_pending_open_paths() {
  std::vector<std::string> taken;
  if (!pending_.with([&](PendingOpenQueue& q) {
        // Set even when the queue is empty, and from then on queue_open_path declines every path.
        // A second call therefore returns an empty list.
        q.drained = true;
        taken.swap(q.paths);
      }))
    return fail("pending-open-paths state poisoned");
  return taken;
}

// Gives names in the order of the recent list, so a position here is the index open_recent_file
// expects. An entry without a file name is shown whole.
std::vector<std::string> OpenRequests::list_recent_file_names() const {
  std::vector<std::string> names;
  for (const std::string& entry : recent_file_snapshot())
    names.push_back(path_text(path_file_name(entry).value_or(entry)));
  return names;
}

void OpenRequests::open_recent_file(uint64_t index) {
  RecentFiles* recent = recent_.load();
  if (recent == nullptr) return;
  std::vector<std::string> list = recent->snapshot();
  // Index 0 is the latest entry; one past the end does nothing.
  if (index >= list.size()) return;
  const std::string path = list[index];
  if (!is_regular_file(path)) {
    // Moved or deleted: the entry goes, and nothing opens.
    rebuild(recent->remove(path));
    return;
  }
  Result<std::string> approved = approve_opened_path(path);
  if (!approved) {
    std::fprintf(stderr, "%s\n", approved.error().c_str());
    return;
  }
  // Moves the entry to the front of the list.
  rebuild(recent->push(path));
  deliver_open_path(path);
}

void OpenRequests::clear_recent_files() {
  RecentFiles* recent = recent_.load();
  if (recent == nullptr) return;
  recent->clear();
  rebuild({});
}

// The handlers keep a reference to requests, so it must outlive the router's use of them.
void add_open_request_commands(CommandRouter& router, OpenRequests& requests) {
  router.add({"take_pending_open_paths", CommandRuns::Main, [&requests](const ArgReader&) -> Result<CommandAnswer> {
                Result<std::vector<std::string>> taken = requests.take_pending_open_paths();
                if (!taken) return fail(taken.error());
                OrderedJson answer = OrderedJson::array();
                for (const std::string& path : *taken) answer.push_back(path);
                return CommandAnswer{std::move(answer)};
              }});
  router.add({"list_recent_file_names", CommandRuns::Main, [&requests](const ArgReader&) -> Result<CommandAnswer> {
                OrderedJson answer = OrderedJson::array();
                for (const std::string& name : requests.list_recent_file_names()) answer.push_back(name);
                return CommandAnswer{std::move(answer)};
              }});
  router.add({"open_recent_file", CommandRuns::Main, [&requests](const ArgReader& args) -> Result<CommandAnswer> {
                Result<uint64_t> index = args.usize("index");
                if (!index) return fail(index.error());
                // Returns nothing, so an index out of range or a vanished file still gives the
                // page an empty success answer.
                requests.open_recent_file(*index);
                return CommandAnswer{OrderedJson()};
              }});
}

}  // namespace veskar
