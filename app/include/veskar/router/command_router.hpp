// The one way the web interface reaches the native core: a table of named
// commands, each with typed arguments decoded before it runs, run either on
// the main thread or as a task, and answered exactly once with JSON, raw
// bytes or one error sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

// ArgBytes: the read-only bytes of one byte argument, either a string of
// their own or memory another owner keeps alive (a sealed memory file the
// bridge mapped), so that a large buffer reaches the command uncopied.
class ArgBytes {
 public:
  ArgBytes(std::string owned = {}) : owned_(std::move(owned)) {}  // NOLINT(google-explicit-constructor)
  ArgBytes(std::shared_ptr<const void> keeper, std::string_view held) : keeper_(std::move(keeper)), held_(held) {}

  std::string_view view() const { return keeper_ ? held_ : std::string_view(owned_); }

 private:
  std::string owned_;
  std::shared_ptr<const void> keeper_;
  std::string_view held_;
};

// CommandArgs: one call's argument object. Values sent as byte buffers
// (a Uint8Array) arrive in |bytes| without passing through JSON; every other
// value is in |object|.
struct CommandArgs {
  Json object = Json::object();
  std::map<std::string, ArgBytes, std::less<>> bytes;
};

// RawBytes: an answer handed to the interface as a binary buffer.
struct RawBytes {
  std::string data;
};

// CommandAnswer: a JSON value (members in the order they were put in), raw
// bytes, or an error sentence.
struct CommandError {
  std::string sentence;
};
using CommandAnswer = std::variant<OrderedJson, RawBytes, CommandError>;

// CommandResponder: the call's one-shot answer. It may be called from
// whichever thread finishes the work.
using CommandResponder = std::function<void(CommandAnswer)>;

// ArgReader decodes one call's arguments for one command. Each read returns
// the value or the whole invalid-arguments sentence naming key, command and
// reason; a body stops at the first failure, so later keys are never read.
class ArgReader {
 public:
  ArgReader(std::string_view command, const CommandArgs& args) : command_(command), args_(args) {}

  Result<bool> boolean(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  // int32 accepts an integer from -2^31 to 2^31 - 1.
  Result<int32_t> int32(std::string_view key) const;
  // optional_text answers nothing for a missing key or null, else as text.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // path reads a text that names a file or folder, refusing one that holds a
  // byte no file name on this system can hold (a NUL, where every system
  // call would cut the name short and reach another file) or text that is
  // not UTF-8. optional_path answers nothing for a missing key or null.
  // A path longer than kArgPathBytes is refused as well: the system would
  // refuse it only when the file is opened, after the command's work.
  Result<std::string> path(std::string_view key) const;
  Result<std::optional<std::string>> optional_path(std::string_view key) const;
  // name reads a text that becomes the name of something outside the call
  // (a file's name in a report, a dialog's filter), refusing a NUL, text
  // that is not UTF-8 and a name longer than kArgNameBytes, as path does.
  // optional_name answers nothing for a missing key or null.
  Result<std::string> name(std::string_view key) const;
  Result<std::optional<std::string>> optional_name(std::string_view key) const;
  // text_list accepts an array of strings.
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // usize accepts an integer from 0 to 2^64 - 1 (a position or a count).
  Result<uint64_t> usize(std::string_view key) const;
  // bytes accepts a byte buffer or an array of integers 0 to 255. The bytes
  // are not copied: the view lives as long as this reader and its arguments.
  Result<std::string_view> bytes(std::string_view key) const;
  // optional_bytes answers nothing for a missing key or null, else as bytes.
  Result<std::optional<std::string_view>> optional_bytes(std::string_view key) const;

  // present returns the JSON value of |key|, or the missing-key sentence;
  // invalid words a refusal of |key|. Both are for a command's own shapes.
  Result<const Json*> present(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const CommandArgs& args_;
  // Bytes read from arrays of numbers, kept for the views handed out.
  mutable std::deque<std::string> from_numbers_;
};

// json_found_text names a JSON value the way argument errors show it, e.g.
// "string \"yes\"", "integer `5`", "floating point `1.5`", "null", "map".
std::string json_found_text(const Json& value);

enum class CommandRuns { Main, Task };

// CommandBody: the command's work; an error sentence is answered unchanged.
// An exception escaping it is answered "internal error: {what}".
using CommandBody = std::function<Result<CommandAnswer>(const ArgReader&)>;

// json_answer hands a command body's JSON answer, or its one error sentence,
// to the router.
inline Result<CommandAnswer> json_answer(Result<OrderedJson> answer) {
  if (!answer) return fail(answer.error());
  return CommandAnswer{std::move(answer).value()};
}

// arg_byte_vector copies a decoded byte argument for a body that keeps it.
inline std::vector<uint8_t> arg_byte_vector(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

// kArgTextBytes: the most bytes a string in a call's arguments may hold,
// wherever it lies in them, unless its command gives its key another limit.
// Strings longer than any real argument are refused before the command does
// any work, naming the key, instead of failing late or not at all.
inline constexpr size_t kArgTextBytes = size_t{64} << 10;
// kArgPathBytes: the longest path the system accepts (PATH_MAX less its NUL).
inline constexpr size_t kArgPathBytes = 4095;
// kArgNameBytes: the longest file name the system accepts (NAME_MAX).
inline constexpr size_t kArgNameBytes = 255;

// ArgTextLimit: the most bytes a string under |key| may hold in one
// command's arguments, where kArgTextBytes does not fit. The key is the name
// nearest the string: "reason_code" for regions[3].reason_code, "terms" for
// terms[2].
struct ArgTextLimit {
  std::string_view key;
  size_t bytes;
};

// oversized_text_argument answers the invalid-arguments sentence for the
// first string in |args| longer than its limit (|limits|, else
// kArgTextBytes), naming where it lies, e.g. `regions[3].reason_code`; or
// nothing when every string fits. It reads each value once.
std::optional<std::string> oversized_text_argument(std::string_view command, const CommandArgs& args,
                                                   std::span<const ArgTextLimit> limits);

struct CommandRow {
  std::string name;
  CommandRuns runs = CommandRuns::Main;
  CommandBody body;
  // Keys whose strings may be longer (or must be shorter) than kArgTextBytes;
  // the router checks every string before the body runs.
  std::vector<ArgTextLimit> text_limits = {};
};

// TaskRunner starts |job| concurrently with the main thread.
using TaskRunner = std::function<void(std::function<void()> job)>;

// TaskThreads: a thread of its own for each task. Ended threads are joined
// as new tasks start. finish, at exit, waits for every task to end, so that
// nothing a task can reach (the states it was given, the engine's
// process-wide values) goes while it still runs; only a task parked on the
// main loop (park_task_on_main_loop), which the stopped loop can never wake,
// is left behind. Once finish has begun no task can park: it would wait on a
// loop that has stopped.
class TaskThreads {
 public:
  TaskThreads();
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  void start(std::function<void()> job);
  void finish();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// park_task_on_main_loop: the calling task is about to wait for the main
// loop (a dialog's choice, a print's outcome). Returns false when it must
// not, because the program is ending and the loop will not run again; the
// task then answers without waiting. A thread that is no task may always
// wait. unpark_task ends the wait's mark.
bool park_task_on_main_loop();
void unpark_task();

class CommandRouter {
 public:
  // Without a runner, each task runs on a thread of its own (TaskThreads).
  CommandRouter();
  explicit CommandRouter(TaskRunner tasks) : tasks_(std::move(tasks)) {}

  // add puts |row| in the table; a second row of the same name replaces it.
  void add(CommandRow row);

  // dispatch answers the call through |respond| exactly once (now for a main
  // command, later for a task) and returns true when |name| is exactly a
  // row's name; false, without answering, otherwise.
  bool dispatch(std::string_view name, CommandArgs args, CommandResponder respond) const;

  // names lists every row's name, sorted.
  std::vector<std::string> names() const;

  // not_found_sentence is the shell's answer for a name dispatch refused.
  static std::string not_found_sentence(std::string_view name);

  // finish_tasks waits for the router's own task threads to end
  // (TaskThreads::finish); the caller first asks long tasks to stop. Nothing
  // to do with a runner given by the caller.
  void finish_tasks() const;

 private:
  std::map<std::string, std::shared_ptr<const CommandRow>, std::less<>> rows_;
  std::shared_ptr<TaskThreads> threads_;
  TaskRunner tasks_;
};

}  // namespace veskar
