#include "veskar/base/process_init.hpp"

#include <malloc.h>

#include <csignal>
#include <mutex>

namespace veskar {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

void fix_heap_thresholds() {
  // glibc's own starting value; setting it is what stops it moving.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace veskar
