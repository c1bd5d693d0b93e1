// Fuzz target: reading an embedded audit report by its schema. A version-1
// report that reads must write back to bytes that read as the same record;
// any other schema comes back only within its length bounds and never as
// the version-1 identifier.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/report/report_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = veskar::parse_audit_report(bytes);
  if (!parsed.ok()) return 0;
  if (const auto* other = parsed->other()) {
    if (other->schema.empty() || other->schema.size() > veskar::kAuditSchemaMaxBytes ||
        other->schema == veskar::kAuditSchemaV1)
      __builtin_trap();
    return 0;
  }
  auto again = veskar::parse_audit_report(veskar::write_audit_v1(*parsed->v1()));
  if (!again.ok() || !(*again == *parsed)) __builtin_trap();
  return 0;
}
