#include "veskar/verify/regions.hpp"

namespace veskar {

RegionCheck verify_regions(const Document&, const std::vector<RegionSpec>& regions, const std::vector<PlacedLabel>&) {
  RegionCheck check;
  check.region_failures.assign(regions.size(), std::string("not implemented"));
  return check;
}

}  // namespace veskar
