// The files of the AI proposal channel in the per-user state directory:
// proposals that outside clients write, the program's rewrites of them with
// a decision, the append-only resolution log, and the one atomic writer of
// every file the program puts there.
//
// Any local process can write into the state directory, so every file there
// is untrusted input: reads are bounded, never follow a link and never block
// on a FIFO, parsing is strict, and no file content ever names a path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

// kChannelFileLimit: the most bytes read from one proposal or client file.
inline constexpr uint64_t kChannelFileLimit = 1024 * 1024;

// process_temp_counter: the process-wide counter behind every temporary name.
std::atomic<uint64_t>& process_temp_counter();

// ChannelEnv: what the channel takes from its surroundings. The defaults are
// the real clock, state directory and process id; tests give their own.
struct ChannelEnv {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::optional<std::string>()> state_dir;  // empty: veskar::state_dir
  uint32_t pid = 0;                                       // 0: the process id
  std::atomic<uint64_t>* temp_counter = &process_temp_counter();

  std::optional<std::string> state_directory() const;
  uint32_t process_id() const;
  std::string now_text() const;
};

struct ProposalClient {
  std::string name;
  std::string version;
  bool operator==(const ProposalClient&) const = default;
};

struct ProposalRegion {
  uint32_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string> reason;
  bool operator==(const ProposalRegion&) const = default;
};

struct Proposal {
  std::string id;
  std::string created_at;
  ProposalClient client;
  std::string tool;
  std::string pdf_path;
  std::string output_path;
  std::optional<std::vector<ProposalRegion>> regions;
  std::optional<std::vector<std::string>> kinds;
  std::string status;
  std::optional<std::string> resolved_at;
  std::optional<std::string> output;
  std::optional<std::string> verdict;
  std::optional<std::string> note;
  // Top-level keys this program does not know, carried through unchanged,
  // in bytewise key order.
  std::map<std::string, Json> extra;
  bool operator==(const Proposal&) const = default;
};

// is_proposal_id: exactly 24 characters of "0123456789abcdef".
bool is_proposal_id(std::string_view text);

// read_channel_file reads a file that another process may have planted:
// opened without following a link and without blocking, it must be a
// regular file of at most kChannelFileLimit bytes.
std::optional<std::string> read_channel_file(const std::string& path);

// parse_proposal reads one proposal strictly: one object, known keys once
// each, required keys present with their types, extra top-level keys kept
// (a later one replacing an earlier), unknown keys inside `client` and a
// region dropped, nesting below 128 levels.
std::optional<Proposal> parse_proposal(std::string_view text);

// read_proposal: read_channel_file then parse_proposal; any failure gives
// nothing, silently.
std::optional<Proposal> read_proposal(const std::string& path);

// proposal_json: the record with its keys in their written order.
OrderedJson proposal_json(const Proposal& p);

// serialize_proposal returns the compact form; proposal_pretty_text the
// pretty form written to files (without the final newline).
std::string serialize_proposal(const Proposal& p);
std::string proposal_pretty_text(const Proposal& p);

// write_json_atomically writes |pretty_text| and "\\n" to |target| through a
// new temporary file ".{name}.tmp-{pid}-{counter}" beside it, created with
// O_EXCL|O_NOFOLLOW and mode 0600, then renamed over |target|. Errors, in
// this order: "{} has no parent", "create {}: {}", "open {}: {}", the
// write's error text, "rename {}: {}"; after any the target is unchanged
// and no temporary file remains.
Status write_json_atomically(const ChannelEnv& env, const std::string& target, std::string_view pretty_text);

// write_proposal_file writes |p| in pretty form through write_json_atomically.
Status write_proposal_file(const ChannelEnv& env, const std::string& path, const Proposal& p);

// resolution_log_line returns the log entry of |p| at |at|, compact, without
// the newline.
std::string resolution_log_line(const Proposal& p, std::string_view at);

// append_resolution_log appends one line to "proposals/log.jsonl" in the state
// directory (O_APPEND, never through a link, mode 0600); best effort.
void append_resolution_log(const ChannelEnv& env, const Proposal& p);

// age_in_seconds returns |now| minus the RFC 3339 time |text| in whole
// seconds cut toward zero (negative in the future), or nothing when |text|
// is not an RFC 3339 time.
std::optional<int64_t> age_in_seconds(std::string_view text, std::chrono::system_clock::time_point now);

// private_folder_state tells how a folder of the state directory may be
// used: Missing (nothing there), Private (a real directory of this user that
// group and others cannot write) or Unsafe (anything else, links included).
enum class FolderState { Missing, Private, Unsafe };
FolderState private_folder_state(const std::string& path);

// not_private_sentence: "{} is not a private folder of this user".
std::string not_private_sentence(const std::string& path);

}  // namespace veskar
