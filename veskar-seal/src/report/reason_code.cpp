/*
 * Splits a reason code such as `a|b=>c` into provenance `a`, user code `b` and substitution `c`.
 * Bad input yields no error: whatever parts can be read are filled in and `malformed` is set.
 */
#include "veskar/report/reason_code.hpp"

namespace veskar {
namespace {
constexpr std::string_view kCodeDelimiter = "|";
constexpr std::string_view kSubstituteDelimiter = "=>";
}  // namespace

ReasonCodeParts parse_reason_code(std::string_view text) {
  ReasonCodeParts parts;
  if (text.empty()) {
    parts.malformed = true;
    return parts;
  }
  std::string_view head = text;
  if (const size_t arrow = text.find(kSubstituteDelimiter); arrow != std::string_view::npos) {
    head = text.substr(0, arrow);
    const std::string_view tail = text.substr(arrow + kSubstituteDelimiter.size());
    if (!tail.empty()) parts.substitution = tail;
    parts.malformed = head.empty() || tail.empty() || tail.find(kSubstituteDelimiter) != std::string_view::npos;
  }
  const size_t bar = head.find(kCodeDelimiter);
  if (bar == std::string_view::npos) {
    // An empty head means the text starts with the arrow, so the whole text is kept: `=>c` gives
    // provenance `=>c`, substitution `c` and a malformed flag.
    parts.provenance = head.empty() ? text : head;
    parts.malformed = parts.malformed || head.empty();
    return parts;
  }
  const std::string_view before = head.substr(0, bar);
  const std::string_view after = head.substr(bar + kCodeDelimiter.size());
  parts.provenance = before.empty() ? head : before;
  if (!after.empty()) parts.user_code = after;
  parts.malformed =
      parts.malformed || before.empty() || after.empty() || after.find(kCodeDelimiter) != std::string_view::npos;
  return parts;
}

}  // namespace veskar
