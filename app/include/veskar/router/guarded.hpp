// A value behind its own lock that remembers a holder that failed: a state
// left half-changed by an exception is never handed out again, so every
// later user answers the state's "poisoned" sentence instead of working on
// it.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace veskar {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // with runs |use| on the value under the lock and returns true, or returns
  // false without running it when the state is poisoned. An exception
  // leaving |use| poisons the state and propagates.
  template <typename F>
  bool with(F&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (poisoned_) return false;
    try {
      std::forward<F>(use)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace veskar
