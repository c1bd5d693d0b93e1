/*
 * Joins a relative name to the VESKAR_VECTORS_DIR folder with a slash.
 */
#include "test_paths.hpp"

namespace veskar::testing {

std::string vectors_path(std::string_view relative) {
  return std::string(VESKAR_VECTORS_DIR) + "/" + std::string(relative);
}

}  // namespace veskar::testing
