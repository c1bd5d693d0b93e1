/*
 * Reads, writes and logs the JSON files through which proposals are exchanged, and judges whether
 * a folder is private. Reading goes from a size-limited file read to a parser that gives nothing
 * on any fault. Writing goes from proposal_json to an atomic replacement through a temporary file,
 * so a reader sees either the old text or the new one. The resolution log is append-only and best
 * effort: its failures are not reported. ChannelEnv supplies the directory, process id and clock,
 * so a caller can substitute its own.
 */
#include "veskar/proposals/proposal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "veskar/base/clock.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/utf8.hpp"

namespace veskar {
namespace fs = std::filesystem;

std::atomic<uint64_t>& process_temp_counter() {
  // A function-local static is one counter for the whole process, initialised thread-safely on
  // first use. Callers drawing from it get different numbers.
  static std::atomic<uint64_t> counter{0};
  return counter;
}

std::optional<std::string> ChannelEnv::state_directory() const { return state_dir ? state_dir() : veskar::state_dir(); }

// A pid of 0 stands for "not set" and means the real process id.
uint32_t ChannelEnv::process_id() const { return pid != 0 ? pid : uint32_t(getpid()); }

std::string ChannelEnv::now_text() const { return rfc3339_text(now()); }

// Upper-case hex is refused, so an id has one spelling and one file name.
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
  // Checked on the open descriptor, not on the path, so the answer concerns the very file that is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kChannelFileLimit) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again while reading, because the file may have grown since fstat.
    // Exactly kChannelFileLimit bytes are still accepted.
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

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::take;

// Every record of a proposal file is an object; a key a record does not know
// is skipped (the proposal's own top-level ones are kept), a known one given
// twice refuses the file.
Read<ProposalRegion> read_proposal_region(Reader& rd) {
  static constexpr Field kFields[] = {{"page", true},  {"x", true},      {"y", true},
                                      {"width", true}, {"height", true}, {"reason", false}};
  ProposalRegion r;
  auto given = rd.record({"struct ProposalRegion", kFields, false, true}, [&](size_t i) -> Read<void> {
    // Cases follow the order of kFields, with default standing for the last one, "reason"; a new
    // field needs its own case before it.
    switch (i) {
      case 0:
        return take(rd.small_count(), r.page);
      case 1:
        return take(rd.number(), r.x);
      case 2:
        return take(rd.number(), r.y);
      case 3:
        return take(rd.number(), r.width);
      case 4:
        return take(rd.number(), r.height);
      default:
        return take(rd.optional_text(), r.reason);
    }
  });
  if (!given) return fail(given.take_error());
  return r;
}

Read<ProposalClient> read_proposal_client(Reader& rd) {
  static constexpr Field kFields[] = {{"name", true}, {"version", true}};
  ProposalClient client;
  auto given = rd.record({"struct ProposalClient", kFields, false, true}, [&](size_t i) -> Read<void> {
    return take(rd.text(), i == 0 ? client.name : client.version);
  });
  if (!given) return fail(given.take_error());
  return client;
}

// read_optional_list: null is absence; else an array whose elements
// |read_one| reads.
template <class T, class F>
Read<void> read_optional_list(Reader& rd, std::optional<std::vector<T>>& out, F read_one) {
  auto null = rd.null();
  if (!null) return fail(null.take_error());
  if (*null) {
    out.reset();
    return {};
  }
  // Items are read into a local list, so |out| is unchanged when an element fails. An empty array
  // gives an empty list, which is different from absence.
  std::vector<T> items;
  if (auto listed = json_record::take_list(rd, items, read_one); !listed) return listed;
  out = std::move(items);
  return {};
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

// Absent optionals are left out, not written as null, so a null "regions" that was read disappears
// at the next write.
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
      // Widened to uint64_t for the JSON value.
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
  // Extras come last. The parser puts only keys outside its field table here, so for a parsed
  // proposal they cannot overwrite a known one.
  for (const auto& [key, value] : p.extra) o[key] = OrderedJson(value);
  return o;
}

std::optional<Proposal> parse_proposal(std::string_view text) {
  static constexpr Field kFields[] = {
      {"id", true},         {"created_at", true}, {"client", true}, {"tool", true},   {"pdfPath", true},
      {"outputPath", true}, {"regions", false},   {"kinds", false}, {"status", true}, {"resolved_at", false},
      {"output", false},    {"verdict", false},   {"note", false},
  };
  Reader rd(text);
  Proposal p;
  auto given = rd.record(
      {"struct Proposal", kFields, false, true},
      [&](size_t i) -> Read<void> {
        // The numbers are positions in kFields, where "status" is 8 and "note" falls to default;
        // moving a row without its case would read values into the wrong field.
        switch (i) {
          case 0:
            return take(rd.text(), p.id);
          case 1:
            return take(rd.text(), p.created_at);
          case 2:
            return take(read_proposal_client(rd), p.client);
          case 3:
            return take(rd.text(), p.tool);
          case 4:
            return take(rd.text(), p.pdf_path);
          case 5:
            return take(rd.text(), p.output_path);
          case 6:
            return read_optional_list(rd, p.regions, read_proposal_region);
          case 7:
            return read_optional_list(rd, p.kinds, [](Reader& r) { return r.text(); });
          case 8:
            return take(rd.text(), p.status);
          case 9:
            return take(rd.optional_text(), p.resolved_at);
          case 10:
            return take(rd.optional_text(), p.output);
          case 11:
            return take(rd.optional_text(), p.verdict);
          default:
            return take(rd.optional_text(), p.note);
        }
      },
      // A repeated extra key: the later value stands.
      [&](std::string key) -> Read<void> {
        auto value = rd.cursor().value();
        if (!value) return fail(value.take_error());
        // The value is kept as parsed, so proposal_json can write back keys this code knows
        // nothing about.
        p.extra[std::move(key)] = std::move(*value);
        return {};
      });
  // All or nothing: a missing required field, a wrong type or a bad ending discards the whole
  // proposal, so callers never see a half-filled one.
  if (!given || !rd.finish()) return std::nullopt;
  return p;
}

std::optional<Proposal> read_proposal(const std::string& path) {
  auto text = read_channel_file(path);
  if (!text) return std::nullopt;
  return parse_proposal(*text);
}

std::string serialize_proposal(const Proposal& p) { return write_json_compact_ordered(proposal_json(p)); }

std::string proposal_pretty_text(const Proposal& p) { return write_json_pretty_ordered(proposal_json(p)); }

// Replaces |target| as a whole, creating its folder if needed. The temporary file sits in the same
// folder because a rename is atomic only within one file system.
Status write_json_atomically(const ChannelEnv& env, const std::string& target, std::string_view pretty_text) {
  const fs::path path(target);
  if (!path.has_parent_path() || !path.has_filename()) return fail(target + " has no parent");
  const std::string folder = path.parent_path().string();
  if (Status made = create_private_dir(folder); !made) return made;
  std::string name = path.filename().string();
  // The name is used in error text as well, so one that is not UTF-8 is replaced; the process id
  // and counter still tell temporary files apart.
  if (!valid_utf8(name)) name = "file";
  // For desktop.json, process 4242 and counter 0 this gives ".desktop.json.tmp-4242-0". The
  // counter keeps two writes of one process from meeting at the same name.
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
  const int err =
      write_sync_close(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // The target has not been touched yet, so removing the temporary file restores the earlier
  // state.
  if (err != 0) {
    (void)unlink(tmp.c_str());
    return fail(io_error_string(err));
  }
  return rename_or_discard(tmp, target);
}

Status write_proposal_file(const ChannelEnv& env, const std::string& path, const Proposal& p) {
  return write_json_atomically(env, path, proposal_pretty_text(p));
}

// Compact writing keeps the entry on one line, since line breaks inside texts are escaped; the log
// depends on one record per line.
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

// Returns nothing on purpose of its callers: the proposal file already holds the decision, so a
// log that cannot be written does not undo it.
void append_resolution_log(const ChannelEnv& env, const Proposal& p) {
  const auto state = env.state_directory();
  if (!state) return;
  // The state directory first, so that a missing one is made private too.
  if (!create_private_dir(*state)) return;
  const std::string folder = *state + "/proposals";
  if (!create_private_dir(folder)) return;
  const std::string line = resolution_log_line(p, env.now_text()) + "\n";
  // O_RDWR and not O_WRONLY, because the last byte is read back below; O_APPEND puts each write at
  // the current end of the file.
  const int fd =
      open((folder + "/log.jsonl").c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // A line cut short by an earlier failed write must not swallow this one:
  // it starts on a line of its own.
  std::string data = line;
  // Starts as a newline, so an empty file or a failed pread adds no extra break. A log ending in
  // "}" gets one before the new line.
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data.insert(data.begin(), '\n');
  size_t done = 0;
  // write may take only part of the data, so the loop continues from |done|; an interrupted call
  // is repeated, any other failure ends it.
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
}

// Text that is not an RFC 3339 time gives nothing, and callers must treat that as an unknown age,
// not as zero.
std::optional<int64_t> age_in_seconds(std::string_view text, std::chrono::system_clock::time_point now) {
  auto instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return seconds_between(*instant, now);
}

FolderState private_folder_state(const std::string& path) {
  // lstat does not follow links, so a link to a directory fails S_ISDIR and is Unsafe.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Anything but absence is left for the folder's reading to report.
    return errno == ENOENT || errno == ENOTDIR ? FolderState::Missing : FolderState::Private;
  }
  // A plain file in the folder's place counts as no folder at all.
  if (S_ISREG(st.st_mode)) return FolderState::Missing;
  // 022 is the write bits of group and others: 0755 passes, while 0775 leaves 020 and is Unsafe.
  // Read access for others is not refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return FolderState::Unsafe;
  return FolderState::Private;
}

std::string not_private_sentence(const std::string& path) { return path + " is not a private folder of this user"; }

}  // namespace veskar
