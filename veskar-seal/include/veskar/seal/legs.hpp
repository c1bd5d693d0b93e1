// Signature legs of a version-2 seal: the ECDSA P-384 leg check and the
// dedicated large-stack thread every ML-DSA-87 operation runs on.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "veskar/seal/constants.hpp"

namespace veskar {

// LegResult is what one signature leg of a seal gives.
enum class LegResult : uint8_t {
  valid,
  invalid,
  not_checked,  // an algorithm this version does not verify
};

// leg_result_name returns "valid", "invalid" or "not_checked".
const char* leg_result_name(LegResult result);

// verify_p384_leg checks an ECDSA P-384 / SHA-384 leg: |public_key| must be
// a 49-byte compressed SEC1 point on the curve, |signature| 96 bytes r || s
// with 1 <= r, s < n. Returns valid or invalid, never fails otherwise.
LegResult verify_p384_leg(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                          std::span<const uint8_t> message);

namespace ml_dsa_detail {

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// run_on_ml_dsa_stack calls body(arg) once on a fresh thread named
// "veskar-ml-dsa" with an 8 MiB stack, started by |start|, and joins it; when
// the thread cannot be created it calls body(arg) on the calling thread. An
// exception that ends body is thrown again in the calling thread.
void run_on_ml_dsa_stack(void (*body)(void*), void* arg, ThreadStart start);

// abort_taken_twice aborts with "on_ml_dsa_stack: the closure runs exactly once".
[[noreturn]] void abort_taken_twice();

template <class F>
struct Slot {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;

  explicit Slot(F&& f) : task(std::forward<F>(f)) {}

  static void run(void* p) {
    auto* slot = static_cast<Slot*>(p);
    std::optional<std::decay_t<F>> taken;
    {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (!slot->task) abort_taken_twice();
      taken.emplace(std::move(*slot->task));
      slot->task.reset();
    }
    if constexpr (std::is_void_v<R>) {
      (*taken)();
      slot->result.emplace(true);
    } else {
      slot->result.emplace((*taken)());
    }
  }

  std::mutex mutex;
  std::optional<std::decay_t<F>> task;
  std::optional<Stored> result;
};

// on_ml_dsa_stack_with is on_ml_dsa_stack with the thread starter given,
// so that a failing start can be exercised.
template <class F>
std::invoke_result_t<F&> on_ml_dsa_stack_with(ThreadStart start, F&& task) {
  Slot<F> slot(std::forward<F>(task));
  run_on_ml_dsa_stack(&Slot<F>::run, &slot, start);
  if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return std::move(*slot.result);
}

}  // namespace ml_dsa_detail

// on_ml_dsa_stack runs |task| exactly once on a fresh thread named
// "veskar-ml-dsa" with an 8 MiB stack, waits for it and returns its value.
// When the thread cannot be created the task runs on the calling thread
// instead, with the same result. A failure inside the task (a programming
// error, never a verdict) is raised again in the calling thread.
template <class F>
std::invoke_result_t<F&> on_ml_dsa_stack(F&& task) {
  return ml_dsa_detail::on_ml_dsa_stack_with(&pthread_create, std::forward<F>(task));
}

}  // namespace veskar
