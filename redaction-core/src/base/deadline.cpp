#include "veskar/base/deadline.hpp"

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
  if (passed_.load(std::memory_order_relaxed)) return true;
  if (clock_() < at_ && (previous_ == nullptr || !previous_->passed())) return false;
  passed_.store(true, std::memory_order_relaxed);
  return true;
}

bool work_deadline_passed() { return t_deadline != nullptr && t_deadline->passed(); }

const WorkDeadline* current_work_deadline() { return t_deadline; }

CarriedDeadline::CarriedDeadline(const WorkDeadline* deadline) : previous_(t_deadline) { t_deadline = deadline; }

CarriedDeadline::~CarriedDeadline() { t_deadline = previous_; }

}  // namespace veskar
