#include "veskar/proposals/proposal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "veskar/base/clock.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/utf8.hpp"

namespace veskar {
namespace fs = std::filesystem;

std::atomic<uint64_t>& process_temp_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

std::optional<std::string> ChannelEnv::state_directory() const {
  return state_dir ? state_dir() : veskar::state_dir();
}

uint32_t ChannelEnv::process_id() const { return pid != 0 ? pid : uint32_t(getpid()); }

std::string ChannelEnv::now_text() const { return rfc3339_text(now()); }

bool is_proposal_id(std::string_view text) {
  if (text.size() != 24) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> read_channel_file(const std::string& path) {
  // O_NONBLOCK: a FIFO planted under a proposal's name would otherwise hold
  // the main thread until someone writes into it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kChannelFileLimit) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + uint64_t(n) > kChannelFileLimit) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

namespace {

bool read_string(JsonCursor& c, std::string& out) {
  auto t = c.peek();
  if (!t || *t != JsonToken::String) return false;
  auto v = c.value();
  if (!v) return false;
  out = v->get<std::string>();
  return true;
}

// read_optional_string: null is the same as absence.
bool read_optional_string(JsonCursor& c, std::optional<std::string>& out) {
  auto t = c.peek();
  if (!t) return false;
  if (*t == JsonToken::Null) {
    out.reset();
    return c.skip().ok();
  }
  std::string s;
  if (!read_string(c, s)) return false;
  out = std::move(s);
  return true;
}

bool read_number(JsonCursor& c, double& out) {
  auto t = c.peek();
  if (!t || *t != JsonToken::Number) return false;
  auto v = c.value();
  if (!v) return false;
  out = v->get<double>();
  return true;
}

bool read_unsigned(JsonCursor& c, uint64_t max, uint64_t& out) {
  auto t = c.peek();
  if (!t || *t != JsonToken::Number) return false;
  auto v = c.value();
  if (!v || !v->is_number_unsigned()) return false;
  out = v->get<uint64_t>();
  return out <= max;
}

// Objects entered by hand: |member| reads the value of a key it knows and
// answers false to refuse the file; unknown keys are left to |unknown|.
template <class Member, class Unknown>
bool read_object(JsonCursor& c, const std::set<std::string_view>& known, Member member, Unknown unknown) {
  auto t = c.peek();
  if (!t || *t != JsonToken::Object || !c.begin_object()) return false;
  std::set<std::string> seen;
  for (;;) {
    auto key = c.next_key();
    if (!key) return false;
    if (!*key) return true;
    const std::string& k = **key;
    if (known.count(k) != 0) {
      if (!seen.insert(k).second) return false;
      if (!member(k)) return false;
    } else if (!unknown(k)) {
      return false;
    }
  }
}

bool skip_member(JsonCursor& c) { return c.skip().ok(); }

bool read_region(JsonCursor& c, ProposalRegion& r) {
  static const std::set<std::string_view> kKnown = {"page", "x", "y", "width", "height", "reason"};
  std::set<std::string> got;
  const bool ok = read_object(
      c, kKnown,
      [&](const std::string& k) {
        got.insert(k);
        if (k == "page") {
          uint64_t page = 0;
          if (!read_unsigned(c, UINT32_MAX, page)) return false;
          r.page = uint32_t(page);
          return true;
        }
        if (k == "x") return read_number(c, r.x);
        if (k == "y") return read_number(c, r.y);
        if (k == "width") return read_number(c, r.width);
        if (k == "height") return read_number(c, r.height);
        return read_optional_string(c, r.reason);
      },
      [&](const std::string&) { return skip_member(c); });
  return ok && got.count("page") && got.count("x") && got.count("y") && got.count("width") && got.count("height");
}

bool read_client(JsonCursor& c, ProposalClient& client) {
  static const std::set<std::string_view> kKnown = {"name", "version"};
  std::set<std::string> got;
  const bool ok = read_object(
      c, kKnown,
      [&](const std::string& k) {
        got.insert(k);
        return read_string(c, k == "name" ? client.name : client.version);
      },
      [&](const std::string&) { return skip_member(c); });
  return ok && got.size() == 2;
}

// read_optional_array: null is absence; else an array whose elements
// |element| reads.
template <class T, class Element>
bool read_optional_array(JsonCursor& c, std::optional<std::vector<T>>& out, Element element) {
  auto t = c.peek();
  if (!t) return false;
  if (*t == JsonToken::Null) {
    out.reset();
    return c.skip().ok();
  }
  if (*t != JsonToken::Array || !c.begin_array()) return false;
  std::vector<T> items;
  for (;;) {
    auto more = c.next_element();
    if (!more) return false;
    if (!*more) break;
    T item{};
    if (!element(item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

OrderedJson client_json(const ProposalClient& client) {
  OrderedJson o = OrderedJson::object();
  o["name"] = client.name;
  o["version"] = client.version;
  return o;
}

// put_decision adds the decision's texts that |p| has, in their order.
void put_decision(OrderedJson& o, const Proposal& p) {
  if (p.output) o["output"] = *p.output;
  if (p.verdict) o["verdict"] = *p.verdict;
  if (p.note) o["note"] = *p.note;
}

}  // namespace

OrderedJson proposal_json(const Proposal& p) {
  OrderedJson o = OrderedJson::object();
  o["id"] = p.id;
  o["created_at"] = p.created_at;
  o["client"] = client_json(p.client);
  o["tool"] = p.tool;
  o["pdfPath"] = p.pdf_path;
  o["outputPath"] = p.output_path;
  if (p.regions) {
    OrderedJson regions = OrderedJson::array();
    for (const auto& r : *p.regions) {
      OrderedJson region = OrderedJson::object();
      region["page"] = uint64_t(r.page);
      region["x"] = r.x;
      region["y"] = r.y;
      region["width"] = r.width;
      region["height"] = r.height;
      if (r.reason) region["reason"] = *r.reason;
      regions.push_back(std::move(region));
    }
    o["regions"] = std::move(regions);
  }
  if (p.kinds) o["kinds"] = *p.kinds;
  o["status"] = p.status;
  if (p.resolved_at) o["resolved_at"] = *p.resolved_at;
  put_decision(o, p);
  for (const auto& [key, value] : p.extra) o[key] = OrderedJson(value);
  return o;
}

std::optional<Proposal> parse_proposal(std::string_view text) {
  static const std::set<std::string_view> kKnown = {"id",      "created_at", "client",      "tool",   "pdfPath",
                                                    "outputPath", "regions", "kinds",       "status", "resolved_at",
                                                    "output",  "verdict",    "note"};
  JsonCursor c(text);
  Proposal p;
  std::set<std::string> got;
  const bool ok = read_object(
      c, kKnown,
      [&](const std::string& k) {
        got.insert(k);
        if (k == "id") return read_string(c, p.id);
        if (k == "created_at") return read_string(c, p.created_at);
        if (k == "client") return read_client(c, p.client);
        if (k == "tool") return read_string(c, p.tool);
        if (k == "pdfPath") return read_string(c, p.pdf_path);
        if (k == "outputPath") return read_string(c, p.output_path);
        if (k == "status") return read_string(c, p.status);
        if (k == "regions")
          return read_optional_array(c, p.regions, [&](ProposalRegion& r) { return read_region(c, r); });
        if (k == "kinds") return read_optional_array(c, p.kinds, [&](std::string& s) { return read_string(c, s); });
        if (k == "resolved_at") return read_optional_string(c, p.resolved_at);
        if (k == "output") return read_optional_string(c, p.output);
        if (k == "verdict") return read_optional_string(c, p.verdict);
        return read_optional_string(c, p.note);
      },
      [&](const std::string& k) {
        // A repeated extra key: the later value stands.
        auto v = c.value();
        if (!v) return false;
        p.extra[k] = std::move(*v);
        return true;
      });
  if (!ok || !c.finish()) return std::nullopt;
  for (const char* required : {"id", "created_at", "client", "tool", "pdfPath", "outputPath", "status"}) {
    if (got.count(required) == 0) return std::nullopt;
  }
  return p;
}

std::optional<Proposal> read_proposal(const std::string& path) {
  auto text = read_channel_file(path);
  if (!text) return std::nullopt;
  return parse_proposal(*text);
}

std::string serialize_proposal(const Proposal& p) { return write_json_compact_ordered(proposal_json(p)); }

std::string proposal_pretty_text(const Proposal& p) { return write_json_pretty_ordered(proposal_json(p)); }

Status write_json_atomically(const ChannelEnv& env, const std::string& target, std::string_view pretty_text) {
  const fs::path path(target);
  if (!path.has_parent_path() || !path.has_filename()) return fail(target + " has no parent");
  const std::string folder = path.parent_path().string();
  if (Status made = create_private_dir(folder); !made) return made;
  std::string name = path.filename().string();
  if (!valid_utf8(name)) name = "file";
  const std::string tmp = folder + "/." + name + ".tmp-" + std::to_string(env.process_id()) + "-" +
                          std::to_string(env.temp_counter->fetch_add(1));
  // O_EXCL with O_NOFOLLOW: the name is predictable, so whatever another
  // process planted there, link or file, is never written through.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + tmp + ": " + io_error_string(errno));
  std::string text(pretty_text);
  text += '\n';
  // Synced before the rename, so that a crash leaves the old file or the
  // whole new one, never an empty one.
  const int err = write_sync_close(
      fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (err != 0) {
    (void)unlink(tmp.c_str());
    return fail(io_error_string(err));
  }
  return rename_or_discard(tmp, target);
}

Status write_proposal_file(const ChannelEnv& env, const std::string& path, const Proposal& p) {
  return write_json_atomically(env, path, proposal_pretty_text(p));
}

std::string resolution_log_line(const Proposal& p, std::string_view at) {
  OrderedJson o = OrderedJson::object();
  o["at"] = std::string(at);
  o["proposal_id"] = p.id;
  o["client"] = client_json(p.client);
  o["tool"] = p.tool;
  o["status"] = p.status;
  put_decision(o, p);
  return write_json_compact_ordered(o);
}

void append_resolution_log(const ChannelEnv& env, const Proposal& p) {
  const auto state = env.state_directory();
  if (!state) return;
  // The state directory first, so that a missing one is made private too.
  if (!create_private_dir(*state)) return;
  const std::string folder = *state + "/proposals";
  if (!create_private_dir(folder)) return;
  const std::string line = resolution_log_line(p, env.now_text()) + "\n";
  const int fd = open((folder + "/log.jsonl").c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // A line cut short by an earlier failed write must not swallow this one:
  // it starts on a line of its own.
  std::string data = line;
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data.insert(data.begin(), '\n');
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
}

std::optional<int64_t> age_in_seconds(std::string_view text, std::chrono::system_clock::time_point now) {
  auto instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return seconds_between(*instant, now);
}

FolderState private_folder_state(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Anything but absence is left for the folder's reading to report.
    return errno == ENOENT || errno == ENOTDIR ? FolderState::Missing : FolderState::Private;
  }
  if (S_ISREG(st.st_mode)) return FolderState::Missing;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return FolderState::Unsafe;
  return FolderState::Private;
}

std::string not_private_sentence(const std::string& path) { return path + " is not a private folder of this user"; }

}  // namespace veskar
