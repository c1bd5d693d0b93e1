// A deadline on the work of one thread and of the workers it hands work to.
// Readers deep inside (the stream decoder, the content tokenizer) ask
// work_deadline_passed() and, once it has passed, stop as if a bound had
// been reached; the owner of the deadline then turns whatever came back
// into its own could-not-check answer, never into a pass.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace veskar {

// DeadlineClock: where a deadline reads the time (the steady clock unless a
// test gives its own).
using DeadlineClock = std::function<std::chrono::steady_clock::time_point()>;

// WorkDeadline: while alive, work_deadline_passed() on the thread that made
// it (and on the workers run_parallel starts from it) returns true once
// |limit| has passed by |clock|. An inner deadline passes no later than
// the one it was made under: it never extends the time its caller allows.
class WorkDeadline {
 public:
  explicit WorkDeadline(std::chrono::steady_clock::duration limit, DeadlineClock clock = {});
  ~WorkDeadline();
  WorkDeadline(const WorkDeadline&) = delete;
  WorkDeadline& operator=(const WorkDeadline&) = delete;

  // passed returns true once the deadline has passed (and stays so).
  bool passed() const;
  // left returns the time this deadline (or one it was made under) still
  // allows, by its own clock; zero once passed.
  std::chrono::steady_clock::duration left() const;

 private:
  DeadlineClock clock_;
  std::chrono::steady_clock::time_point at_;
  mutable std::atomic<bool> passed_{false};
  const WorkDeadline* previous_;
};

// work_deadline_passed returns true when the deadline the calling thread
// works under has passed; false when it works under none.
bool work_deadline_passed();

// work_deadline_left returns the time the calling thread's deadline still
// allows (zero once passed); none when it works under none. What another
// process does for the job is held to it: the process is ended when it runs
// out.
std::optional<std::chrono::steady_clock::duration> work_deadline_left();

// current_work_deadline returns the deadline the calling thread works under
// (nullptr for none); CarriedDeadline makes a worker thread work under it
// while alive.
const WorkDeadline* current_work_deadline();
class CarriedDeadline {
 public:
  explicit CarriedDeadline(const WorkDeadline* deadline);
  ~CarriedDeadline();
  CarriedDeadline(const CarriedDeadline&) = delete;
  CarriedDeadline& operator=(const CarriedDeadline&) = delete;

 private:
  const WorkDeadline* previous_;
};

}  // namespace veskar
