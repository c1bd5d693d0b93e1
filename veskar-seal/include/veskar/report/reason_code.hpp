#pragma once

// The reason code every region carries into the audit report:
// provenance[|code][=>label]. The provenance says how the region was made
// ("MANUAL", "OCR", "NAME_LIST", a personal-data kind…), the code is the
// person's exemption code and the label the text drawn in its place. The
// interface composes it and refuses bad codes before they reach a region;
// the core reads it here only, with the same grammar as the interface's
// parser (one table of cases tests both).

#include <optional>
#include <string_view>

namespace veskar {

struct ReasonCodeParts {
  // Before the first "|" of the text before the first "=>"; the whole head
  // when that would be empty.
  std::string_view provenance;
  std::optional<std::string_view> user_code;
  std::optional<std::string_view> substitution;
  // An empty part, a second "|" or a second "=>".
  bool malformed = false;
};

ReasonCodeParts parse_reason_code(std::string_view text);

}  // namespace veskar
