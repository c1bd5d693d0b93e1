// Fuzz target: the earlier states of a signed document (prefixes at each
// "%%EOF", cross-reference sections of the chain) and the raw value skipper
// they rest on, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/sign/earlier_revisions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (size_t pos = 0; pos < bytes.size() && pos < 64; pos += 7) {
    const veskar::RawSkip skip = veskar::skip_raw_value(bytes, pos);
    if (skip.kind == veskar::RawSkip::Kind::Complete && (skip.end <= pos || skip.end > bytes.size())) __builtin_trap();
  }
  const auto revisions = veskar::list_earlier_revisions(bytes);
  if (revisions.size() > veskar::kMaxPrefixRevisions + veskar::kMaxSectionRevisions + 2) __builtin_trap();
  return 0;
}
