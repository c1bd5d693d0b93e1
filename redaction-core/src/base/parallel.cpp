#include "veskar/base/parallel.hpp"

#include "veskar/base/deadline.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace veskar {

namespace {

constexpr size_t kMaxRequestedThreads = 64;

// The bound of the innermost WorkerThreadBound alive on this thread; none is
// the largest number.
thread_local size_t t_bound = static_cast<size_t>(-1);

std::optional<size_t> requested_threads() {
  const char* requested = std::getenv("VESKAR_THREADS");
  if (requested == nullptr || *requested == '\0') return std::nullopt;
  size_t n = 0;
  const char* end = requested + std::strlen(requested);
  const auto [at, ec] = std::from_chars(requested, end, n);
  if (ec == std::errc() && at == end && n >= 1 && n <= kMaxRequestedThreads) return n;
  return std::nullopt;
}

// processors returns how many processors this process may run on.
size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

size_t worker_threads() {
  if (const std::optional<size_t> n = requested_threads()) return *n;
  return std::min({processors(), kDefaultWorkerThreads, t_bound});
}

size_t worker_threads_beside_memory() {
  if (const std::optional<size_t> n = requested_threads()) return *n;
  return std::min(processors(), kDefaultWorkerThreads);
}

bool worker_threads_requested() { return requested_threads().has_value(); }

WorkerThreadBound::WorkerThreadBound(size_t most) : previous_(t_bound) {
  t_bound = std::min(previous_, std::max<size_t>(1, most));
}

WorkerThreadBound::~WorkerThreadBound() { t_bound = previous_; }

void run_parallel(size_t count, size_t threads, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (threads > count) threads = count;
  std::atomic<size_t> next{0};
  // The workers work under the caller's deadline and charge its meter.
  const WorkDeadline* deadline = current_work_deadline();
  WorkMeter* meter = current_work_meter();
  auto work = [&] {
    const CarriedDeadline carried(deadline);
    const CarriedMeter carried_meter(meter);
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already started and this one share the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace veskar
