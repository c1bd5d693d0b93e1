// Semantic versions as releases are numbered: MAJOR.MINOR.PATCH with an
// optional pre-release and build part. The updater orders releases by them,
// and a sealed report's recorded version says which rules its seal was made
// under.
#pragma once

#include <string_view>

#include "veskar/base/result.hpp"

namespace veskar {

// compare_versions orders two semantic versions (pre-release identifiers
// compared as semantic versioning says, build parts ignored): negative, zero
// or positive. Failure: "invalid version: {text}".
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace veskar
