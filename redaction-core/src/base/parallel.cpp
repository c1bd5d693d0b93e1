#include "veskar/base/parallel.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace veskar {

namespace {

constexpr size_t kMaxRequestedThreads = 64;

}  // namespace

size_t worker_threads() {
  // The engine's callers own concurrency (a folder run already runs several
  // documents side by side), so the engine itself stays on the calling thread
  // unless the operator asks for more.
  if (const char* requested = std::getenv("VESKAR_THREADS"); requested != nullptr && *requested != '\0') {
    size_t n = 0;
    const char* end = requested + std::strlen(requested);
    const auto [at, ec] = std::from_chars(requested, end, n);
    if (ec == std::errc() && at == end && n >= 1 && n <= kMaxRequestedThreads) return n;
  }
  return 1;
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
