// Seams of the manifest reader: the generic JSON step on its own, so that a
// test can show where the shared reader's bounds fall for a manifest.
#pragma once

#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {

// parse_manifest_text is the reader's first step: the whole text as one
// strict JSON value, before any record shape is looked at.
Result<Json, JsonError> parse_manifest_text(std::string_view text);

}  // namespace veskar::batch
