// Text helpers of the qpdf module: UTF-8 checks, lossy decoding of qpdf's
// messages, and the quoted form paths take in sentences.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veskar/base/utf8.hpp"

namespace veskar::qpdf_text {

using ::veskar::valid_utf8;

// lossy_utf8 returns |bytes| (as qpdf wrote them) as UTF-8, each maximal
// invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const uint8_t> bytes);
inline std::string lossy_utf8(std::string_view bytes) { return utf8_lossy(bytes); }

// ascii_lower returns |s| with A-Z lowered and every other byte unchanged.
std::string ascii_lower(std::string_view s);

// trim_start_white returns |s| without its leading white space.
std::string_view trim_start_white(std::string_view s);

// debug_quote returns |s| in double quotes: quote, backslash, tab, CR, LF and
// NUL escaped with a backslash, other control characters as \u{hex}, and every
// byte that is not part of valid UTF-8 as \x and two upper-case hex digits.
std::string debug_quote(std::string_view s);

}  // namespace veskar::qpdf_text
