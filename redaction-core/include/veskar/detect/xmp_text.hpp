// A small, strict reader of the XML that XMP metadata packets use. It turns
// a packet into text units (element texts, attribute values, comments and
// processing instructions) so the string sweep can search them, and refuses
// with a short reason whatever it does not handle (document type
// declarations, entities, CDATA, foreign encodings) rather than guess. It
// expands no entity beyond the five predefined ones and character
// references, builds no tree and resolves no namespaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

inline constexpr size_t kMaxXmpTextUnits = 100'000;

// read_xmp_text_units returns the text units (UTF-8) of the decoded stream
// bytes |bytes|, in the order they were completed, or the refusal reason.
// The units' bytes may total at most |byte_allowance|; blank units are
// dropped.
Result<std::vector<std::string>> read_xmp_text_units(std::string_view bytes, uint64_t byte_allowance);

// decode_xml_references returns |text| with the predefined entities and
// character references decoded, or the refusal reason.
Result<std::string> decode_xml_references(std::string_view text);

}  // namespace veskar
