// The sentences of the output check's two removed-text checks, kept apart
// from the check itself so that their wording can be tested on its own.
#pragma once

#include <optional>
#include <string>

#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/string_sweep.hpp"

namespace veskar {

// strings_check_detail returns the "redacted-text-in-strings" finding for
// what the string sweep found with |needles|, or none when it passes.
std::optional<std::string> strings_check_detail(const StringSweep& sweep, const RemovedTextNeedles& needles);

}  // namespace veskar
