// Paths the tests read from: the shared crypto vectors and per-library data.
#pragma once

#include <string>
#include <string_view>

namespace veskar::testing {

// vectors_path returns the path of |relative| under the shared vectors folder.
std::string vectors_path(std::string_view relative);

}  // namespace veskar::testing
