// Fuzz target: the lenient version-1 report readers. A report that reads
// must write back to bytes that read as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/report/audit_v1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)veskar::read_schema_envelope(bytes);
  (void)veskar::read_report_signature_key(bytes);
  auto report = veskar::parse_audit_v1(bytes);
  if (!report.ok()) return 0;
  auto again = veskar::parse_audit_v1(veskar::write_audit_v1(*report));
  if (!again.ok() || !(*again == *report)) __builtin_trap();
  return 0;
}
