// Fuzz target: TrueType programs (the table directory, cmap subtables of
// formats 0, 4, 6 and 12, post names). Every table and subtable found must lie
// inside the program, no glyph 0 is answered, and the name bounds hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/font/encoding.hpp"
#include "veskar/font/program.hpp"

namespace {

bool inside(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view program(reinterpret_cast<const char*>(data), size);
  for (std::string_view tag : {"cmap", "post", "maxp", "head", "glyf"}) {
    if (auto table = sfnt_table(program, tag)) {
      if (table->first > size || table->second > size - table->first) __builtin_trap();
    }
  }
  static constexpr uint16_t kEncodings[][2] = {{3, 1}, {3, 0}, {3, 10}, {1, 0}, {0, 3}, {0, 4}};
  for (const auto& [platform, encoding] : kEncodings) {
    auto subtable = cmap_subtable(program, platform, encoding);
    if (!subtable) continue;
    if (!inside(program, *subtable) || subtable->size() <= 5) __builtin_trap();
    for (uint32_t code : {0u, 0x20u, 0x41u, 0xffu, 0x100u, 0xf020u, 0xfffeu, 0xffffu, 0x1f600u, 0x10ffffu}) {
      if (auto glyph = cmap_glyph(*subtable, code); glyph && *glyph == 0) __builtin_trap();
    }
  }
  if (auto post = read_post_names(program)) {
    if (post->names.size() > kMaxProgramNames) __builtin_trap();
    if (post->name_index) {
      for (uint32_t glyph = 0; glyph < post->name_index->size() && glyph < 512; ++glyph) {
        (void)post_glyph_name(*post, glyph);
      }
      if (post_extra_name_count(*post->name_index) > kMaxProgramNames) __builtin_trap();
    }
  }
  return 0;
}
