/*
 * Implements the commands that read, write, list and open files, limited to paths and folders
 * approved earlier. Each operation checks its path against the shared read or write sets before it
 * touches the file system, then does its work and returns a Result or Status. Listing a source
 * folder also adds the PDFs it finds to the approved read paths, so the order of calls is to
 * choose a folder, list it, then read its files. The router handlers at the end unpack arguments,
 * call these functions and turn the results into answers.
 */
#include "veskar/shell/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/random.hpp"
#include "veskar/publish/forms.hpp"

namespace veskar {
namespace {

// Frees |error| as well as reading it, so the caller must not use its pointer afterwards. The
// message is copied first; a null error gives "unknown error".
std::string file_command_gerror_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// listed_as_pdf: the text after the name's last dot (a leading dot not
// counting) is "pdf" in any ASCII case.
bool listed_as_pdf(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension: ".pdf" is refused, while
  // "a.tar.PDF" passes with the text after its last dot.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  return (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'f';
}

// Avoids a doubled slash: "/" and "a.pdf" give "/a.pdf", not "//a.pdf". That matters because the
// joined text is stored as an approved path.
std::string file_command_join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Lets a unique_ptr close the directory on every early return of list_pdfs_under.
struct FileCommandsDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// file_uri turns an absolute or relative path into a file URI, or answers
// why it cannot.
Result<std::string> file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  if (uri == nullptr) return fail("the path cannot be given as a URI");
  std::string out = uri;
  g_free(uri);
  return out;
}

// show_folder_on_bus asks the file manager on the session bus to show
// |uri|; the error's text when nobody answers.
Status show_folder_on_bus(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(file_command_gerror_text(error));
  // The "^as" in the format reads a string array up to its null entry, so the terminator is
  // required. The call takes over the floating GVariant, and it blocks until a reply or the
  // default timeout (-1).
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return fail(file_command_gerror_text(error));
  g_variant_unref(reply);
  return {};
}

// launch_folder_handler opens |uri| with the default application for
// folders. The URI is one argument of the application: no shell reads it.
Status launch_folder_handler(const std::string& uri) {
  GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (app == nullptr) return fail("no application is set to open folders");
  // The list borrows the characters of |uri|, so g_list_free releases the nodes alone. The cast is
  // there because GList holds non-const pointers.
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(app, uris, nullptr, &error);
  g_list_free(uris);
  g_object_unref(app);
  if (!launched) return fail(file_command_gerror_text(error));
  return {};
}

// Demanding a path longer than the suffix also keeps the subtraction in substr from wrapping below
// zero.
bool sidecar_name(std::string_view path) {
  return std::any_of(std::begin(kSidecarSuffixes), std::end(kSidecarSuffixes), [&](std::string_view suffix) {
    return path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  });
}

std::vector<uint8_t> file_command_bytes(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

Result<std::string> read_file_bytes(const FileCommands& files, const std::string& path) {
  if (Status approved = approve_read(*files.read_paths, *files.write_paths, path); !approved)
    return fail(approved.take_error());
  return read_regular_path(path, kNotRegularRead, files.after_stat);
}

// An error means that the approval failed. Once approved, any stat failure counts as false, and
// since stat follows links, a link whose target is gone is false too.
Result<bool> path_exists(const FileCommands& files, const std::string& path) {
  if (Status approved = approve_read(*files.read_paths, *files.write_paths, path); !approved)
    return fail(approved.take_error());
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Approval and the check on verified outputs come before any work on the contents. What gets
// published is evidence->bytes, not |contents|, and the result tells the caller whether something
// was stripped on the way.
Result<bool> write_file_bytes(const FileCommands& files, const std::string& path, std::span<const uint8_t> contents) {
  if (Status approved = approve_write(*files.write_paths, path); !approved) return fail(approved.take_error());
  if (Status kept = refuse_verified_output_overwrite(*files.write_paths, path); !kept) return fail(kept.take_error());
  // Without the hook the write is refused rather than done with unexamined contents.
  if (!files.strip_broken_evidence) return fail(kBrokenEvidenceRefusal);
  Result<EvidenceOutcome> evidence = files.strip_broken_evidence(contents);
  if (!evidence) return fail(evidence.take_error());
  if (Status published = publish::publish_plain_file(path, evidence->bytes, publish::seal_own_evidence_checks());
      !published)
    return fail(published.take_error());
  return evidence->stripped;
}

// Lists one chosen folder without descending into subfolders. Files are approved only after the
// whole listing has succeeded, so an error halfway approves none of them.
Result<std::vector<std::string>> list_pdfs_under(const FileCommands& files, const std::string& dir) {
  if (has_dotdot_component(dir)) return fail("folder refused: path may not contain a \"..\" component");
  bool chosen = false;
  // Two answers come out of this call: with() tells whether the guarded set could be used,
  // |chosen| whether the folder is in it. The match is by exact text, so another spelling of the
  // same folder is refused.
  if (!files.read_paths->folders.with([&](PathSet& folders) { chosen = folders.contains(dir); }))
    return fail(std::string(kReadPathsPoisoned));
  if (!chosen) return fail("folder refused: this folder was not approved via an OS folder dialog in this session");
  std::unique_ptr<DIR, FileCommandsDirCloser> listing(opendir(dir.c_str()));
  if (!listing) return fail("list folder failed: " + io_error_string(errno));
  std::vector<std::string> found;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each pass because earlier calls in the loop may have left a value in it.
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail("list folder failed: " + io_error_string(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looks the name up in the directory already open, so replacing the folder's path meanwhile
    // does not change which entry is examined. Links are not followed: a link to a PDF is not a
    // regular file here and is skipped, as is a folder named "x.pdf".
    if (fstatat(dirfd(listing.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("list folder failed: " + io_error_string(errno));
    if (!S_ISREG(st.st_mode) || !listed_as_pdf(name)) continue;
    // Skipping it would leave a PDF of the folder out of the run unseen.
    if (!names_exactly(name))
      return fail("list folder failed: " + path_text(name) + " cannot be listed: " + std::string(kNotExactName));
    found.push_back(file_command_join(dir, name));
  }
  // readdir promises no order. Sorting compares bytes, so "B.pdf" comes before "a.pdf".
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  texts.reserve(found.size());
  for (const std::string& path : found) texts.push_back(path_text(path));
  // All texts go in under one use of the guard. They are the same texts that are returned, so a
  // caller can pass them back unchanged to read_file_bytes.
  if (!files.read_paths->files.with([&](PathSet& approved) { approved.insert(texts.begin(), texts.end()); }))
    return fail(std::string(kReadPathsPoisoned));
  return texts;
}

namespace {

// chosen_output_folder passes only a folder chosen as an output folder, by
// its exact text; |verb| opens each refusal ("open", "probe").
Status chosen_output_folder(const FileCommands& files, const std::string& dir, const std::string& verb) {
  if (has_dotdot_component(dir)) return fail(verb + " refused: path may not contain a \"..\" component");
  bool chosen = false;
  // Looks in the write set's folders, so a folder picked only as a source does not pass.
  if (!files.write_paths->folders.with([&](PathSet& folders) { chosen = folders.contains(dir); }))
    return fail(std::string(kWritePathsPoisoned));
  if (!chosen) return fail(verb + " refused: that folder was not chosen in a folder dialog");
  return {};
}

}  // namespace

Status open_output_folder(const FileCommands& files, const std::string& dir) {
  if (Status chosen = chosen_output_folder(files, dir, "open"); !chosen) return chosen;
  struct stat st {};
  // The approval covers a text, and what stands at that path may have changed since. lstat does
  // not follow a link that replaced the folder, so S_ISDIR fails for it.
  if (lstat(dir.c_str(), &st) != 0) return fail("open refused: " + io_error_string(errno));
  if (!S_ISDIR(st.st_mode)) return fail("open refused: that path is no longer a folder");
  Result<std::string> uri = file_uri(dir);
  if (!uri) return fail("open failed: " + uri.error());
  // An error from the bus is dropped, as the fallback may still succeed; the user sees the
  // fallback's error if both fail.
  if (show_folder_on_bus(*uri)) return {};
  // No file manager answers on the bus: the desktop's folder handler.
  if (Status launched = launch_folder_handler(*uri); !launched) return fail("open failed: " + launched.error());
  return {};
}

// Creates and removes a real file, because permission bits alone do not reveal a read-only mount
// or a full disk.
Status probe_output_folder(const FileCommands& files, const std::string& dir) {
  if (Status chosen = chosen_output_folder(files, dir, "probe"); !chosen) return chosen;
  // A random name that no output or sidecar takes, created exclusively so
  // that nothing already there is ever touched.
  std::array<uint8_t, 8> random{};
  if (Status drawn = os_random_bytes(random); !drawn)
    return fail("the output folder cannot be written: " + drawn.error());
  // Eight random bytes become 16 hex digits after the fixed prefix.
  const std::string probe = file_command_join(dir, ".veskar-write-probe-" + hex_lower(random));
  // O_EXCL makes the open fail if anything has this name, even a dangling link, so the unlink
  // below removes a file created here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the output folder cannot be written: " + io_error_string(errno));
  const bool written = ::write(fd, "x", 1) == 1;
  // Saved at once, since close and unlink may overwrite errno. It has meaning only when the write
  // failed.
  const int write_errno = errno;
  ::close(fd);
  // Runs before the write result is examined, so that a failed write does not leave the probe
  // behind. If both fail, the unlink error is the one reported.
  if (::unlink(probe.c_str()) != 0) return fail("the output folder cannot be written: " + io_error_string(errno));
  if (!written) return fail("the output folder cannot be written: " + io_error_string(write_errno));
  return {};
}

Status open_output_sidecar(const FileCommands& files, const std::string& path) {
  if (Status approved = approve_write(*files.write_paths, path); !approved) return fail(approved.take_error());
  // Only what an output carries beside it: any other file written into a
  // chosen folder (a script, say) is never launched from here.
  struct stat st {};
  // The three tests share one refusal, so the caller cannot tell a wrong suffix from a missing
  // file or a link. The name is tested first, which spares lstat for other files.
  if (!sidecar_name(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kOnlySidecars);
  Result<std::string> uri = file_uri(path);
  if (!uri) return fail("open failed: " + uri.error());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error))
    return fail("open failed: " + file_command_gerror_text(error));
  return {};
}

// Each handler keeps its own copy of |files|, and the copies lead to the same approved sets, so a
// folder or file approved through one command is seen by the others. Those sets must live as long
// as the handlers do.
void add_file_commands(CommandRouter& router, FileCommands files) {
  router.add({"read_file_bytes", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> path = args.path("path");
                if (!path) return fail(path.error());
                Result<std::string> bytes = read_file_bytes(files, *path);
                if (!bytes) return fail(bytes.error());
                // File contents need not be valid UTF-8, which a JSON string requires, so they
                // travel as RawBytes.
                return CommandAnswer{RawBytes{std::move(*bytes)}};
              }});
  router.add({"path_exists", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> path = args.path("path");
                if (!path) return fail(path.error());
                Result<bool> exists = path_exists(files, *path);
                if (!exists) return fail(exists.error());
                return CommandAnswer{OrderedJson(*exists)};
              }});
  router.add({"write_file_bytes", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> path = args.path("path");
                if (!path) return fail(path.error());
                Result<std::string_view> contents = args.bytes("contents");
                if (!contents) return fail(contents.error());
                // The byte vector is a temporary that lives until the call returns, long enough
                // for the span that write_file_bytes takes.
                Result<bool> stripped = write_file_bytes(files, *path, file_command_bytes(*contents));
                if (!stripped) return fail(stripped.error());
                OrderedJson answer = OrderedJson::object();
                answer["stripped_veskar_evidence"] = *stripped;
                return CommandAnswer{std::move(answer)};
              }});
  router.add({"list_pdfs_under", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> dir = args.path("dir");
                if (!dir) return fail(dir.error());
                Result<std::vector<std::string>> listed = list_pdfs_under(files, *dir);
                if (!listed) return fail(listed.error());
                // Starting from an explicit array makes a folder without PDFs answer [] instead of
                // null.
                OrderedJson answer = OrderedJson::array();
                for (const std::string& path : *listed) answer.push_back(path);
                return CommandAnswer{std::move(answer)};
              }});
  router.add({"open_output_folder", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> dir = args.path("dir");
                if (!dir) return fail(dir.error());
                if (Status shown = open_output_folder(files, *dir); !shown) return fail(shown.error());
                // Success carries no data: the answer is null, and a failure arrives as the
                // command's error.
                return CommandAnswer{OrderedJson()};
              }});
  router.add({"probe_output_folder", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> dir = args.path("dir");
                if (!dir) return fail(dir.error());
                if (Status probed = probe_output_folder(files, *dir); !probed) return fail(probed.error());
                return CommandAnswer{OrderedJson()};
              }});
  router.add({"open_output_sidecar", CommandRuns::Main, [files](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> path = args.path("path");
                if (!path) return fail(path.error());
                if (Status opened = open_output_sidecar(files, *path); !opened) return fail(opened.error());
                return CommandAnswer{OrderedJson()};
              }});
}

}  // namespace veskar
