// Fuzz target: the strict version-2 report reader. An accepted report must
// be JSON, and writing its tree back must read as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/report/audit_v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto report = veskar::parse_audit_v2(bytes);
  if (!report.ok()) return 0;
  // Only summary_by_reason may repeat a key; the tree keeps the later value
  // as the reader did.
  veskar::JsonReadOptions keep_last;
  keep_last.duplicate_keys = veskar::DuplicateKeys::KeepLast;
  auto tree = veskar::parse_json(bytes, keep_last);
  if (!tree.ok()) __builtin_trap();
  auto again = veskar::parse_audit_v2(veskar::write_report_json(*tree));
  if (!again.ok() || !(*again == *report)) __builtin_trap();
  return 0;
}
