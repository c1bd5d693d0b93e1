#include "veskar/base/parallel.hpp"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veskar {

namespace {

constexpr size_t kMaxRequestedThreads = 64;
constexpr size_t kMaxDefaultThreads = 8;

}  // namespace

size_t worker_threads() {
  if (const char* requested = std::getenv("VESKAR_THREADS"); requested != nullptr && *requested != '\0') {
    size_t n = 0;
    const char* end = requested + std::strlen(requested);
    const auto [at, ec] = std::from_chars(requested, end, n);
    if (ec == std::errc() && at == end && n >= 1 && n <= kMaxRequestedThreads) return n;
  }
  size_t available = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) available = static_cast<size_t>(CPU_COUNT(&set));
  if (available == 0) available = std::thread::hardware_concurrency();
  if (available == 0) available = 1;
  return available < kMaxDefaultThreads ? available : kMaxDefaultThreads;
}

void run_parallel(size_t count, size_t threads, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (threads > count) threads = count;
  std::atomic<size_t> next{0};
  auto work = [&] {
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
