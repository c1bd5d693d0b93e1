#include "veskar/verify/survivor_location.hpp"

namespace veskar {

std::vector<std::optional<std::string>> find_region_survivors(std::string_view, size_t region_count,
                                                              const std::vector<RemovedText>&) {
  return std::vector<std::optional<std::string>>(region_count, std::string("not implemented"));
}

}  // namespace veskar
