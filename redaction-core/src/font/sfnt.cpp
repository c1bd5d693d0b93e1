// TrueType cmap subtables and post glyph names.
#include <algorithm>

#include "font/bytes.hpp"
#include "veskar/font/encoding_facts.hpp"
#include "veskar/font/program.hpp"

namespace veskar {
namespace {

using font_bytes::be16;
using font_bytes::be32;
using font_bytes::fits;
using font_bytes::u8;

// Glyph 0 is the missing glyph, so it counts as no mapping. The 64-bit parameter lets a caller
// pass a sum that may exceed 32 bits and have it refused here instead of wrapped.
std::optional<uint32_t> nonzero(uint64_t glyph) {
  if (glyph == 0 || glyph > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(glyph);
}

// Finds the first segment whose end code reaches the code, relying on segments sorted by end. If
// that segment starts after the code, the code lies in a gap and has no glyph.
std::optional<uint32_t> format4_glyph(std::string_view t, uint32_t code) {
  if (code > 0xFFFF || !fits(t, 6, 2)) return std::nullopt;
  const uint64_t seg_x2 = be16(t, 6);
  if (seg_x2 < 2 || seg_x2 > kMaxFormat4SegCountX2) return std::nullopt;
  // Four parallel arrays follow the 14-byte header, with two padding bytes after the end codes.
  // For seg_x2 of 4 they start at 14, 20, 24 and 28.
  const uint64_t ends = 14;
  const uint64_t starts = 16 + seg_x2;
  const uint64_t deltas = 16 + 2 * seg_x2;
  const uint64_t range_offsets = 16 + 3 * seg_x2;
  for (uint64_t seg = 0; seg < seg_x2 / 2; ++seg) {
    if (!fits(t, ends + 2 * seg, 2)) return std::nullopt;
    if (be16(t, ends + 2 * seg) < code) continue;
    if (!fits(t, starts + 2 * seg, 2) || !fits(t, deltas + 2 * seg, 2) || !fits(t, range_offsets + 2 * seg, 2)) {
      return std::nullopt;
    }
    const uint32_t start = be16(t, starts + 2 * seg);
    if (start > code) return std::nullopt;
    const uint32_t delta = be16(t, deltas + 2 * seg);
    const uint64_t range_offset = be16(t, range_offsets + 2 * seg);
    // The delta is added modulo 65536, which lets it act as a negative number: code 0x41 with
    // delta 0xFFE3 gives 0x10024, cut to glyph 0x24.
    if (range_offset == 0) return nonzero((code + delta) & 0xFFFF);
    // The range offset counts from the position of its own entry, not from the start of the
    // subtable. With that entry at 28, an offset of 4 and a code two past the start, the glyph is
    // read at 36.
    const uint64_t at = range_offsets + 2 * seg + range_offset + 2 * static_cast<uint64_t>(code - start);
    if (!fits(t, at, 2)) return std::nullopt;
    const uint32_t value = be16(t, at);
    // Zero here already means a missing glyph; it must be caught before the delta would turn it
    // into a real glyph number.
    if (value == 0) return std::nullopt;
    return nonzero((value + delta) & 0xFFFF);
  }
  return std::nullopt;
}

// Groups map runs of codes to runs of glyphs: a group from 0x1F600 with first glyph 100 gives 102
// for 0x1F602. The scan is linear, so it does not depend on sorted groups, and a truncated group
// matters only when the scan reaches it.
std::optional<uint32_t> format12_glyph(std::string_view t, uint32_t code) {
  if (!fits(t, 12, 4)) return std::nullopt;
  const uint64_t groups = be32(t, 12);
  if (groups < 1 || groups > kMaxFormat12Groups) return std::nullopt;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t at = 16 + 12 * g;
    if (!fits(t, at, 12)) return std::nullopt;
    const uint32_t first = be32(t, at);
    const uint32_t last = be32(t, at + 4);
    if (code < first || code > last) continue;
    return nonzero(static_cast<uint64_t>(be32(t, at + 8)) + (code - first));
  }
  return std::nullopt;
}

}  // namespace

// Returns a view into the program, which must outlive it. A record that matches but cannot be used
// is skipped, so a later record with the same platform and encoding may still serve.
std::optional<std::string_view> cmap_subtable(std::string_view program, uint16_t platform, uint16_t encoding) {
  const auto where = sfnt_table(program, "cmap");
  if (!where || where->second < 4) return std::nullopt;
  const std::string_view t = program.substr(where->first, where->second);
  const uint64_t records = be16(t, 2);
  if (records < 1 || records > kMaxCmapRecords || !fits(t, 0, 4 + 8 * records)) return std::nullopt;
  const uint64_t list_end = 4 + 8 * records;
  for (uint64_t r = 0; r < records; ++r) {
    const uint64_t rec = 4 + 8 * r;
    if (be16(t, rec) != platform || be16(t, rec + 2) != encoding) continue;
    const uint64_t off = be32(t, rec + 4);
    // A subtable cannot begin inside the record list that points to it.
    if (off < list_end || !fits(t, off, 2)) continue;
    const uint32_t format = be16(t, off);
    uint64_t length;
    if (format == 0 || format == 4 || format == 6) {
      if (!fits(t, off, 4)) continue;
      length = be16(t, off + 2);
    } else if (format == 12) {
      if (!fits(t, off, 8)) continue;
      // Format 12 has a 32-bit length after two reserved bytes, unlike the 16-bit length of the
      // older formats.
      length = be32(t, off + 4);
    } else {
      continue;
    }
    if (length <= 5) continue;
    // A declared length past the table's end is cut to what is there. The glyph readers therefore
    // check bounds themselves instead of relying on the length field.
    return t.substr(off, std::min<uint64_t>(length, t.size() - off));
  }
  return std::nullopt;
}

// Expects a subtable as cmap_subtable returns it, starting at its format number. An unmapped code
// and damaged data give the same empty result.
std::optional<uint32_t> cmap_glyph(std::string_view t, uint32_t code) {
  if (t.size() < 2) return std::nullopt;
  switch (be16(t, 0)) {
    case 0:
      if (code > 255 || !fits(t, 6 + static_cast<uint64_t>(code), 1)) return std::nullopt;
      return nonzero(u8(t, 6 + code));
    case 4:
      return format4_glyph(t, code);
    case 6: {
      if (!fits(t, 6, 4)) return std::nullopt;
      const uint32_t first = be16(t, 6);
      const uint32_t count = be16(t, 8);
      // The first test keeps the subtraction from wrapping below zero. With first 32 and count 95,
      // code 65 is entry 33, read at offset 76.
      if (code < first || code - first >= count) return std::nullopt;
      const uint64_t at = 10 + 2 * static_cast<uint64_t>(code - first);
      if (!fits(t, at, 2)) return std::nullopt;
      return nonzero(be16(t, at));
    }
    case 12:
      return format12_glyph(t, code);
    default:
      return std::nullopt;
  }
}

// Indices 0 to 257 mean the standard Macintosh names, so index 258 is the first stored in the
// font. A highest index of 260 calls for three names.
size_t post_extra_name_count(const std::vector<uint16_t>& indices) {
  uint32_t highest = 0;
  for (uint16_t index : indices) highest = std::max<uint32_t>(highest, index);
  if (highest <= 257) return 0;
  return std::min<size_t>(highest - 257, kMaxProgramNames);
}

std::optional<PostNames> read_post_names(std::string_view program) {
  const auto where = sfnt_table(program, "post");
  if (!where || where->second < 4) return std::nullopt;
  const std::string_view t = program.substr(where->first, where->second);
  const std::string_view version = t.substr(0, 4);
  if (version == std::string_view("\x00\x01\x00\x00", 4)) return PostNames{};
  if (version != std::string_view("\x00\x02\x00\x00", 4) || t.size() < 34) return std::nullopt;
  const uint64_t glyphs = be16(t, 32);
  // A list that runs past the table gives no names at all: a partial list
  // would shift every later glyph's name.
  if (!fits(t, 34, 2 * glyphs)) return std::nullopt;
  PostNames post;
  // Created even for zero glyphs, so a version 2 table stays distinct from version 1, which
  // returns without a name_index.
  post.name_index.emplace();
  post.name_index->reserve(glyphs);
  for (uint64_t g = 0; g < glyphs; ++g) post.name_index->push_back(static_cast<uint16_t>(be16(t, 34 + 2 * g)));
  const size_t wanted = post_extra_name_count(*post.name_index);
  uint64_t at = 34 + 2 * glyphs;
  // The names are length-prefixed strings laid end to end. Reading stops at the number wanted or
  // at the first string that does not fit, so names may hold fewer entries than the indices refer
  // to.
  while (post.names.size() < wanted && fits(t, at, 1)) {
    const uint64_t length = u8(t, at);
    if (!fits(t, at + 1, length)) break;
    std::string name(t.substr(at + 1, length));
    // A name that is not UTF-8 is kept without a name (empty), never guessed.
    if (!font_facts_detail::utf8_well_formed(name)) name.clear();
    // A cleared name is still stored, because a name's position is what ties it to its index.
    post.names.push_back(std::move(name));
    at += 1 + length;
  }
  return post;
}

}  // namespace veskar
