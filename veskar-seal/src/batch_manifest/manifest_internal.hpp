// Seams of the manifest reader: its JSON bounds on their own, so that a test
// can show where they fall for a manifest.
#pragma once

#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {

// parse_manifest_text reads the whole text as one JSON value through the
// cursor the manifest reader reads with (its depth bound, duplicate keys and
// number kinds), without any record shape.
Result<Json, JsonError> parse_manifest_text(std::string_view text);

}  // namespace veskar::batch
