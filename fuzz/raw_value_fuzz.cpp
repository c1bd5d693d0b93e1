// Fuzz target: the raw lexer and the raw value reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/raw_lexer.hpp"
#include "veskar/pdf/raw_value.hpp"

// Feeds the same bytes to the parser, the scanner and the structure check, and traps when the
// cursor or a scan's end lies past them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  veskar::RawCursor cursor(bytes);
  if (auto v = veskar::parse_raw_value(cursor, 0)) (void)veskar::json_to_object(*v);
  // Checked after a failed parse too; a cursor resting exactly at the end is allowed.
  if (cursor.pos > bytes.size()) __builtin_trap();
  auto scan = veskar::scan_raw_value(bytes, 0, 0);
  // A malformed scan's end is left out of the bound.
  if (scan.kind != veskar::RawValueScan::Kind::Malformed && scan.end > bytes.size()) __builtin_trap();
  (void)veskar::read_xref_links(bytes, 0);
  auto headers = veskar::find_obj_headers(bytes);
  (void)veskar::is_plain_structure(bytes, headers);
  return 0;
}
