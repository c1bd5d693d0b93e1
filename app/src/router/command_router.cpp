/*
 * Looks up a named command, reads its JSON and byte arguments with exact type and range checks,
 * and hands one answer or error to a responder. dispatch runs a row either within the call or as a
 * task, by default on a thread owned by TaskThreads. run_row tests text sizes first, then gives
 * the row's body an ArgReader, and turns exceptions into error answers. Each task thread records
 * its phase and whether it is parked on the main loop, and shutdown uses these to choose between
 * joining and detaching it.
 */
#include "veskar/router/command_router.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "veskar/base/utf8.hpp"

namespace veskar {

// Words the value found for the "invalid type" messages: 1.5 becomes "floating point `1.5`".
// Strings are dumped as JSON, so they appear quoted and escaped; arrays and objects are named by
// kind only, without their contents.
std::string json_found_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

// A key holding null counts as present; the typed readers then refuse it by type. The pointer
// leads into the arguments and lasts only as long as they do.
Result<const Json*> ArgReader::present(std::string_view key) const {
  auto it = args_.object.find(key);
  if (it == args_.object.end())
    return fail(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  return &*it;
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean())
    return fail(invalid(key, "invalid type: " + json_found_text(**value) + ", expected a boolean"));
  return (*value)->get<bool>();
}

Result<std::string> ArgReader::text(std::string_view key) const {
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string())
    return fail(invalid(key, "invalid type: " + json_found_text(**value) + ", expected a string"));
  return (*value)->get<std::string>();
}

Result<int32_t> ArgReader::int32(std::string_view key) const {
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  const Json& number = **value;
  if (!number.is_number_integer())
    return fail(invalid(key, "invalid type: " + json_found_text(number) + ", expected i32"));
  // Unsigned values are compared unsigned: 18446744073709551615 read as int64_t would be -1 and
  // seem to fit. 2147483648 is refused, -2147483648 is accepted.
  bool fits = number.is_number_unsigned() ? number.get<uint64_t>() <= uint64_t(INT32_MAX)
                                          : number.get<int64_t>() >= INT32_MIN && number.get<int64_t>() <= INT32_MAX;
  if (!fits) return fail(invalid(key, "invalid value: integer `" + number.dump() + "`, expected i32"));
  return static_cast<int32_t>(number.get<int64_t>());
}

// A missing key and an explicit null both mean "not given"; any other value that is not a string
// is an error, not an absence.
Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  auto it = args_.object.find(key);
  if (it == args_.object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(invalid(key, "invalid type: " + json_found_text(*it) + ", expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

namespace {

std::string too_long_text(size_t size, size_t limit, std::string_view what) {
  return "the text is " + std::to_string(size) + " bytes long, more than the " + std::to_string(limit) + " bytes " +
         std::string(what);
}

// name_refusal answers why |text| cannot name a file (or, for a name, a
// thing outside the call) exactly, or nothing when it can.
std::optional<std::string> name_refusal(std::string_view text, bool path) {
  // Tested before the encoding, because a NUL byte is valid UTF-8 and would pass the next test.
  if (text.find('\0') != std::string_view::npos)
    return std::string(path ? "the path" : "the name") +
           " holds a NUL byte, which no file name can hold; nothing was read or written";
  if (!valid_utf8(text))
    return std::string(path ? "the path is not UTF-8 text, so it names no file exactly"
                            : "the name is not UTF-8 text, so it names nothing exactly") +
           "; nothing was read or written";
  // Limits count bytes, not characters, so a name of accented letters reaches its limit sooner
  // than its length on screen suggests.
  const size_t limit = path ? kArgPathBytes : kArgNameBytes;
  if (text.size() > limit)
    return too_long_text(text.size(), limit,
                         path ? "a path may hold on this system; nothing was read or written"
                              : "a file name may hold on this system; nothing was read or written");
  return std::nullopt;
}

}  // namespace

Result<std::string> ArgReader::path(std::string_view key) const {
  Result<std::string> value = text(key);
  if (!value) return value;
  if (auto refusal = name_refusal(*value, true)) return fail(invalid(key, *refusal));
  return value;
}

Result<std::optional<std::string>> ArgReader::optional_path(std::string_view key) const {
  Result<std::optional<std::string>> value = optional_text(key);
  // Returns a type failure or an absent value as it stands; only text that was really given is
  // judged as a path.
  if (!value || !*value) return value;
  if (auto refusal = name_refusal(**value, true)) return fail(invalid(key, *refusal));
  return value;
}

Result<std::string> ArgReader::name(std::string_view key) const {
  Result<std::string> value = text(key);
  if (!value) return value;
  if (auto refusal = name_refusal(*value, false)) return fail(invalid(key, *refusal));
  return value;
}

Result<std::optional<std::string>> ArgReader::optional_name(std::string_view key) const {
  Result<std::optional<std::string>> value = optional_text(key);
  if (!value || !*value) return value;
  if (auto refusal = name_refusal(**value, false)) return fail(invalid(key, *refusal));
  return value;
}

// Walks the JSON arguments and answers the refusal for the first string over its limit, or
// nothing. Limits go by the nearest key at whatever depth, so a limit for "label" also covers
// "regions[0].label". Byte buffers passed apart from the JSON are not measured here.
std::optional<std::string> oversized_text_argument(std::string_view command, const CommandArgs& args,
                                                   std::span<const ArgTextLimit> limits) {
  auto limit_of = [&](std::string_view key) {
    for (const ArgTextLimit& l : limits)
      if (l.key == key) return l.bytes;
    return kArgTextBytes;
  };
  // Depth first with a stack of its own: the parser bounds the nesting, but
  // this walk need not rely on it. Each entry: a value, where it lies, and
  // the name nearest it.
  struct Place {
    const Json* value;
    std::string where;
    std::string key;
  };
  std::vector<Place> stack;
  // Numbers, flags and nulls are passed over without a place of their own:
  // a byte buffer sent as a list of numbers costs a test per byte.
  auto holds_text = [](const Json& v) { return v.is_string() || v.is_object() || v.is_array(); };
  // Members and elements go on the stack last first, so that of two strings
  // too long the one named is the first in the arguments' order.
  auto push_members = [&](const Json& object, const std::string& where) {
    // Only the entries added by this call are reversed; those below |from| still wait in their
    // right order.
    const size_t from = stack.size();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (holds_text(*it)) stack.push_back({&*it, where.empty() ? it.key() : where + "." + it.key(), it.key()});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
  };
  if (args.object.is_object()) push_members(args.object, "");
  while (!stack.empty()) {
    // Moved out before anything is pushed: a push may reallocate the stack, and the pushes below
    // still read this entry's path and key.
    Place place = std::move(stack.back());
    stack.pop_back();
    const Json& value = *place.value;
    if (value.is_string()) {
      const size_t size = value.get_ref<const std::string&>().size();
      const size_t limit = limit_of(place.key);
      if (size > limit)
        return "invalid args `" + place.where + "` for command `" + std::string(command) +
               "`: " + too_long_text(size, limit, "this argument may hold; nothing was done");
    } else if (value.is_object()) {
      push_members(value, place.where);
    } else if (value.is_array()) {
      // Counts down from the last index to 0, and does nothing for an empty array. Elements keep
      // the array's key, so the strings in "names" are each held to the limit of "names".
      for (size_t i = value.size(); i-- > 0;)
        if (holds_text(value[i])) stack.push_back({&value[i], place.where + "[" + std::to_string(i) + "]", place.key});
    }
  }
  return std::nullopt;
}

// One element that is not a string fails the whole list; no partial list is answered. An empty
// array gives an empty list.
Result<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_array())
    return fail(invalid(key, "invalid type: " + json_found_text(**value) + ", expected a sequence"));
  std::vector<std::string> out;
  for (const Json& element : **value) {
    if (!element.is_string())
      return fail(invalid(key, "invalid type: " + json_found_text(element) + ", expected a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<uint64_t> ArgReader::usize(std::string_view key) const {
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  const Json& number = **value;
  if (!number.is_number_integer())
    return fail(invalid(key, "invalid type: " + json_found_text(number) + ", expected usize"));
  // The sign is tested only on signed numbers: a large unsigned one such as 18446744073709551615
  // would look negative when read as int64_t.
  if (!number.is_number_unsigned() && number.get<int64_t>() < 0)
    return fail(invalid(key, "invalid value: integer `" + number.dump() + "`, expected usize"));
  return number.get<uint64_t>();
}

// Bytes passed apart from the JSON win over a list of numbers under the same key. The view points
// into the arguments or into storage kept by this reader, so it must not outlive either.
Result<std::string_view> ArgReader::bytes(std::string_view key) const {
  if (auto it = args_.bytes.find(key); it != args_.bytes.end()) return it->second.view();
  Result<const Json*> value = present(key);
  if (!value) return fail(value.error());
  const Json& list = **value;
  if (!list.is_array())
    return fail(invalid(key, "invalid type: " + json_found_text(list) + ", expected a sequence of bytes"));
  std::string out;
  out.reserve(list.size());
  for (const Json& element : list) {
    // Never truncated: 256, -1 and 1.5 are refused, not wrapped or rounded.
    if (!element.is_number_unsigned() || element.get<uint64_t>() > 255) {
      if (!element.is_number())
        return fail(invalid(key, "invalid type: " + json_found_text(element) + ", expected a byte (0 to 255)"));
      return fail(invalid(key, "invalid value: " + element.dump() + ", expected a byte (0 to 255)"));
    }
    out.push_back(static_cast<char>(element.get<uint64_t>()));
  }
  return std::string_view(from_numbers_.emplace_back(std::move(out)));
}

Result<std::optional<std::string_view>> ArgReader::optional_bytes(std::string_view key) const {
  // The separate byte buffers are asked first: a buffer found there has no need of an entry in the
  // JSON object, and the lookup below would call it absent.
  if (!args_.bytes.contains(key)) {
    auto it = args_.object.find(key);
    if (it == args_.object.end() || it->is_null()) return std::optional<std::string_view>();
  }
  Result<std::string_view> value = bytes(key);
  if (!value) return fail(value.take_error());
  return std::optional<std::string_view>(*value);
}

// State held jointly by the TaskThreads and every thread it starts, so a detached thread can still
// lock the mutex after its TaskThreads is gone.
struct TaskThreads::Shared {
  // A task's thread moves through these phases; the router marks the second.
  enum class Phase : int { Working, Answering, Ended };

  struct Task {
    // Written with release and read with acquire: whoever sees Ended also sees all that the task
    // did before it.
    std::atomic<Phase> phase{Phase::Working};
    bool parked = false;  // under |mutex|
  };

  struct Running {
    std::thread thread;
    std::shared_ptr<Task> task;
  };

  std::mutex mutex;
  // Set by finish and not reset; from then on park_task_on_main_loop answers false, so that no
  // task begins to wait on a loop that has stopped.
  bool finishing = false;
  std::vector<Running> running;

  // Call with |mutex| held. Joining under the lock cannot deadlock, because a thread marks itself
  // Ended only after its last use of the mutex.
  void join_ended() {
    std::erase_if(running, [](Running& r) {
      if (r.task->phase.load(std::memory_order_acquire) != Phase::Ended) return false;
      r.thread.join();
      return true;
    });
  }
};

namespace {

using RouterTaskPhase = TaskThreads::Shared::Phase;
using RouterTask = TaskThreads::Shared::Task;
using RouterRunning = TaskThreads::Shared::Running;

// The task the calling thread runs, when a TaskThreads runs it.
thread_local RouterTask* current_task = nullptr;
// A plain pointer is enough: the thread's own function holds a shared_ptr to the same state while
// the job runs.
thread_local TaskThreads::Shared* current_pool = nullptr;

}  // namespace

TaskThreads::TaskThreads() : shared_(std::make_shared<Shared>()) {}

TaskThreads::~TaskThreads() {
  // Without finish (a router that goes while the program runs on): a task
  // that has begun answering is waited for, so that what it still holds is
  // freed before anything it was given goes; one still working is left to
  // run, as it may be waiting on the main loop.
  std::vector<RouterRunning> all;
  {
    // The list is taken out under the lock and joined without it, since a task still running may
    // need the mutex to unpark.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    all.swap(shared_->running);
  }
  for (RouterRunning& r : all) {
    if (r.task->phase.load(std::memory_order_acquire) == RouterTaskPhase::Working) {
      r.thread.detach();
    } else {
      r.thread.join();
    }
  }
}

void TaskThreads::start(std::function<void()> job) {
  auto state = std::make_shared<RouterTask>();
  // Held until the thread is listed, so finish cannot slip in between and miss it. Threads that
  // have ended are joined here too, which keeps the list from growing with every command.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->join_ended();
  std::thread thread([job = std::move(job), state, pool = shared_]() mutable {
    current_task = state.get();
    current_pool = pool.get();
    job();
    job = nullptr;  // what the task held goes before it counts as ended
    current_task = nullptr;
    current_pool = nullptr;
    state->phase.store(RouterTaskPhase::Ended, std::memory_order_release);
  });
  shared_->running.push_back({std::move(thread), std::move(state)});
}

// Waits for every listed task except the parked ones, which are detached. A task still working is
// joined, however long it takes.
void TaskThreads::finish() {
  std::vector<RouterRunning> waited;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Set under the same lock that parking takes: a task either parked earlier and is seen as
    // parked below, or asks later and is told not to wait.
    shared_->finishing = true;
    std::erase_if(shared_->running, [&](RouterRunning& r) {
      if (r.task->parked) {
        // Its wake-up would come from the loop that has stopped: it waits
        // for ever, touching nothing.
        r.thread.detach();
        return true;
      }
      waited.push_back(std::move(r));
      return true;
    });
  }
  // Joined after the lock is released, as these tasks may still call park_task_on_main_loop or
  // unpark_task, which take it.
  for (RouterRunning& r : waited) r.thread.join();
}

// Call before waiting on the main loop; on false the caller must not wait. Outside a task thread
// it answers true and records nothing. A true answer is to be paired with unpark_task once the
// wait is over.
bool park_task_on_main_loop() {
  if (current_task == nullptr || current_pool == nullptr) return true;
  std::lock_guard<std::mutex> lock(current_pool->mutex);
  if (current_pool->finishing) return false;
  current_task->parked = true;
  return true;
}

void unpark_task() {
  if (current_task == nullptr || current_pool == nullptr) return;
  std::lock_guard<std::mutex> lock(current_pool->mutex);
  current_task->parked = false;
}

namespace {

// mark_task_answering: the calling task is about to answer; from here on it
// ends without waiting on anything.
void mark_task_answering() {
  if (current_task != nullptr) current_task->phase.store(RouterTaskPhase::Answering, std::memory_order_release);
}

}  // namespace

CommandRouter::CommandRouter()
    : threads_(std::make_shared<TaskThreads>()),
      tasks_([threads = threads_](std::function<void()> job) { threads->start(std::move(job)); }) {}

void CommandRouter::finish_tasks() const {
  if (threads_) threads_->finish();
}

// The name is copied first because the row is moved away. A row of the same name is replaced,
// while tasks already running the old one keep it alive through their own share.
void CommandRouter::add(CommandRow row) {
  std::string name = row.name;
  rows_[name] = std::make_shared<const CommandRow>(std::move(row));
}

std::vector<std::string> CommandRouter::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

std::string CommandRouter::not_found_sentence(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// Nothing thrown by the row's body gets past here. On a task thread an escaping exception would
// end the whole program, so it becomes an "internal error" answer instead.
CommandAnswer run_row(const CommandRow& row, const CommandArgs& args) {
  try {
    if (auto refusal = oversized_text_argument(row.name, args, row.text_limits)) return CommandError{*refusal};
    ArgReader reader(row.name, args);
    Result<CommandAnswer> answer = row.body(reader);
    if (!answer) return CommandError{answer.error()};
    return std::move(*answer);
  } catch (const std::exception& e) {
    return CommandError{std::string("internal error: ") + e.what()};
  } catch (...) {
    return CommandError{"internal error: unknown exception"};
  }
}

}  // namespace

// False means no such command, and |respond| is then never called. True means the command was
// accepted: a Main row has already answered by the time this returns, another may answer later and
// from another thread.
bool CommandRouter::dispatch(std::string_view name, CommandArgs args, CommandResponder respond) const {
  auto it = rows_.find(name);
  if (it == rows_.end()) return false;
  std::shared_ptr<const CommandRow> row = it->second;
  if (row->runs == CommandRuns::Main) {
    respond(run_row(*row, args));
    return true;
  }
  // The task owns its arguments, responder and a share of the row, so it depends on nothing from
  // this call once dispatch has returned.
  tasks_([row, args = std::move(args), respond = std::move(respond)] {
    CommandAnswer answer = run_row(*row, args);
    // Marked after the body and before responding, so that a TaskThreads destroyed from now on
    // joins this thread instead of detaching it.
    mark_task_answering();
    respond(std::move(answer));
  });
  return true;
}

}  // namespace veskar
