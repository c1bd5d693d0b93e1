// Fuzz target: bare CFF programs: the Top DICT's Encoding and charset readers
// and the CFF parser (FreeType). Glyph tables must match the glyph count the
// parser reports, and a name-keyed program's names map back to glyph ids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/font/program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view cff(reinterpret_cast<const char*>(data), size);
  (void)cff_builtin_encoding(cff);
  if (size >= 6) {
    const uint32_t offset = static_cast<uint32_t>(data[0] << 8 | data[1]) % static_cast<uint32_t>(size);
    const uint32_t count = static_cast<uint32_t>(data[2] << 8 | data[3]);
    if (auto sids = cff_charset_sids(cff, offset, count); sids && sids->size() != count) __builtin_trap();
  }
  auto parsed = parse_cff_program(cff);
  if (!parsed) return 0;
  if (parsed->cid_keyed) {
    if (parsed->cids.size() != parsed->glyph_count || !parsed->glyph_names.empty()) __builtin_trap();
    for (uint32_t cid : cff_cid_set(*parsed)) {
      if (cid == 0) __builtin_trap();
    }
  } else {
    if (parsed->glyph_names.size() != parsed->glyph_count || !parsed->cids.empty()) __builtin_trap();
    for (const auto& [name, glyph] : cff_name_to_glyph(*parsed)) {
      if (glyph >= parsed->glyph_count || parsed->glyph_names[glyph] != name) __builtin_trap();
    }
  }
  return 0;
}
