// The one way a command reads a user's file: examined first, then opened
// once without following a link or waiting on a FIFO, and read up to a bound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// The largest file a command reads on the interface's behalf.
inline constexpr uint64_t kReadFileLimit = uint64_t{1} << 31;

// read_regular_path reads |path| without asking for an approval (the
// command asks first): lstat ("stat failed: {}"), |not_regular| for anything
// but a regular file, |after_stat|, then one no-follow, non-blocking open
// that must find the same file, at most kReadFileLimit bytes ("read failed:
// {}"; too large: "read failed: file exceeds 2147483648 bytes").
Result<std::string> read_regular_path(const std::string& path, std::string_view not_regular,
                                      const std::function<void(const std::string&)>& after_stat);

}  // namespace veskar
