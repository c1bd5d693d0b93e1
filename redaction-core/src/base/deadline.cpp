/*
 * Keeps a per-thread chain of time limits. Constructing a WorkDeadline makes it the thread's
 * current one and destroying it restores its predecessor, so nested objects must be destroyed in
 * reverse order on the thread that made them. A nested limit can shorten the outer one but not
 * extend it, because both queries also ask previous_.
 */
#include "veskar/base/deadline.hpp"

#include <algorithm>
#include <utility>

namespace veskar {
namespace {

thread_local const WorkDeadline* t_deadline = nullptr;

}  // namespace

WorkDeadline::WorkDeadline(std::chrono::steady_clock::duration limit, DeadlineClock clock)
    : clock_(clock ? std::move(clock) : DeadlineClock([] { return std::chrono::steady_clock::now(); })),
      at_(clock_() + limit),
      previous_(t_deadline) {
  t_deadline = this;
}

WorkDeadline::~WorkDeadline() { t_deadline = previous_; }

bool WorkDeadline::passed() const {
  // Expiry is sticky: once recorded, later calls return without reading the clock.
  if (passed_.load(std::memory_order_relaxed)) return true;
  if (clock_() < at_ && (previous_ == nullptr || !previous_->passed())) return false;
  passed_.store(true, std::memory_order_relaxed);
  return true;
}

std::chrono::steady_clock::duration WorkDeadline::left() const {
  using Duration = std::chrono::steady_clock::duration;
  if (passed()) return Duration::zero();
  Duration own = at_ - clock_();
  if (own < Duration::zero()) own = Duration::zero();
  return previous_ == nullptr ? own : std::min(own, previous_->left());
}

bool work_deadline_passed() { return t_deadline != nullptr && t_deadline->passed(); }

std::optional<std::chrono::steady_clock::duration> work_deadline_left() {
  if (t_deadline == nullptr) return std::nullopt;
  return t_deadline->left();
}

const WorkDeadline* current_work_deadline() { return t_deadline; }

// The deadline stays owned by the caller and must outlive this object.
CarriedDeadline::CarriedDeadline(const WorkDeadline* deadline) : previous_(t_deadline) { t_deadline = deadline; }

CarriedDeadline::~CarriedDeadline() { t_deadline = previous_; }

}  // namespace veskar
