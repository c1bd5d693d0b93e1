#include "veskar/router/bounded_read.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "veskar/base/private_fs.hpp"

namespace veskar {

Result<std::string> read_regular_path(const std::string& path, std::string_view not_regular,
                                      const std::function<void(const std::string&)>& after_stat) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail("stat failed: " + io_error_string(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(not_regular));
  if (after_stat) after_stat(path);
  // Opened once, without following a link or waiting on a FIFO, and only
  // when it is still the file just examined.
  auto read = read_regular_file(path, kReadFileLimit, &st);
  if (!read) {
    const RegularReadError& why = read.error();
    if (why.kind == RegularReadError::kNotRegular) return fail(std::string(not_regular));
    if (why.kind == RegularReadError::kTooLarge)
      return fail("read failed: file exceeds " + std::to_string(kReadFileLimit) + " bytes");
    return fail("read failed: " + io_error_string(why.err));
  }
  return std::move(*read);
}

}  // namespace veskar
