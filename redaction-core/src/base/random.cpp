/*
 * Fills the caller's buffer from the kernel's random source, asking again for the remainder
 * because getrandom may return fewer bytes than requested or be interrupted by a signal.
 */
#include "veskar/base/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "veskar/base/private_fs.hpp"

namespace veskar {

Status os_random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t want = std::min(out.size() - done, kMaxRandomRequest);
    const ssize_t got = getrandom(out.data() + done, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_string(errno));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace veskar
