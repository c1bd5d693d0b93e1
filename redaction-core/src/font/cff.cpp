// CFF programs: the Top DICT, Encoding and charset of a name-keyed program,
// read by us; glyph counts, glyph names and CIDs from FreeType's CFF parser.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <cstring>
#include <memory>

#include "font/bytes.hpp"
#include "font/tables.hpp"
#include "veskar/font/program.hpp"

namespace veskar {
namespace {

using font_bytes::be16;
using font_bytes::fits;
using font_bytes::u8;

// IndexSpan: where a CFF INDEX lies: its item count, the offset of its first
// item and of the byte after it, and the offset where the next structure
// starts.
struct IndexSpan {
  uint32_t count = 0;
  // An empty INDEX leaves both item offsets at 0, so a caller tests count before it uses them.
  uint64_t first_item = 0;  // start of item 0
  uint64_t first_item_end = 0;
  uint64_t end = 0;
};

// Reads a big-endian number of size bytes. It does no bounds check: read_index has already checked
// the whole offset table with fits, and holds size to 1 to 4.
uint64_t offset_at(std::string_view d, uint64_t at, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v = (v << 8) | u8(d, at + i);
  return v;
}

// Reads only the count and three entries of the offset table (first, second and last), which is
// enough to find item 0 and the end of the INDEX. Offsets between those are not checked, so a
// caller that wants another item has to validate its offsets itself.
std::optional<IndexSpan> read_index(std::string_view d, uint64_t at) {
  if (!fits(d, at, 2)) return std::nullopt;
  IndexSpan span;
  span.count = be16(d, at);
  // An empty INDEX is its two count bytes alone, with no offset size or table, so the next
  // structure starts right after them.
  if (span.count == 0) {
    span.end = at + 2;
    return span;
  }
  if (!fits(d, at, 3)) return std::nullopt;
  const uint32_t off_size = u8(d, at + 2);
  if (off_size < 1 || off_size > 4) return std::nullopt;
  const uint64_t offsets = at + 3;
  const uint64_t table = static_cast<uint64_t>(span.count + 1) * off_size;
  if (!fits(d, offsets, table)) return std::nullopt;
  // With at 10, a count of 2 and one-byte offsets 1, 5, 9, the table takes bytes 13 to 15 and
  // data_base is 15. Item 0 then spans 16 up to 20, and the INDEX ends at 24.
  const uint64_t data_base = offsets + table - 1;  // offsets count from 1
  const uint64_t first = offset_at(d, offsets, off_size);
  const uint64_t second = offset_at(d, offsets + off_size, off_size);
  const uint64_t last = offset_at(d, offsets + static_cast<uint64_t>(span.count) * off_size, off_size);
  // With a count of 1, second and last are the same entry. This order, with the size check below,
  // keeps item 0 within the data, which first_top_dict relies on for its substr.
  if (first < 1 || second < first || last < second) return std::nullopt;
  span.first_item = data_base + first;
  span.first_item_end = data_base + second;
  span.end = data_base + last;
  if (span.end > d.size()) return std::nullopt;
  return span;
}

// TopDictOffsets: the last operand of operators 15 (charset), 16 (Encoding)
// and 17 (CharStrings), when present.
struct TopDictOffsets {
  // Operands are signed, so an offset can come out negative. The readers of these fields reject
  // that before casting to unsigned.
  std::optional<int64_t> charset;
  std::optional<int64_t> encoding;
  std::optional<int64_t> charstrings;
};

// Operands come before their operator, so numbers pile up in operands until an operator takes the
// last one or drops them all. A repeated operator overwrites the earlier value, and a truncated
// number or reserved byte fails the whole dictionary.
std::optional<TopDictOffsets> read_top_dict(std::string_view d) {
  TopDictOffsets out;
  std::vector<int64_t> operands;
  size_t at = 0;
  while (at < d.size()) {
    const uint32_t b0 = u8(d, at);
    if (b0 == 28) {
      if (!fits(d, at, 3)) return std::nullopt;
      // The cast to int16_t restores the sign: bytes FF FF give -1, not 65535.
      operands.push_back(static_cast<int16_t>(be16(d, at + 1)));
      at += 3;
    } else if (b0 == 29) {
      if (!fits(d, at, 5)) return std::nullopt;
      operands.push_back(static_cast<int32_t>(font_bytes::be32(d, at + 1)));
      at += 5;
    } else if (b0 == 30) {
      // A real number: skipped up to the nibble that ends it and read as 0.
      ++at;
      bool ended = false;
      while (at < d.size() && !ended) {
        const uint32_t b = u8(d, at++);
        // Either half of the byte may hold the end nibble, so 5F and FF both end the number.
        ended = (b >> 4) == 0xF || (b & 0xF) == 0xF;
      }
      if (!ended) return std::nullopt;
      // The placeholder keeps an operand in the list for the operator that follows.
      operands.push_back(0);
    } else if (b0 >= 32 && b0 <= 246) {
      // One-byte integers are centred on 139: 32 gives -107, 139 gives 0 and 246 gives 107.
      operands.push_back(static_cast<int64_t>(b0) - 139);
      ++at;
    } else if (b0 >= 247 && b0 <= 254) {
      if (!fits(d, at, 2)) return std::nullopt;
      // The sum is unsigned and at least 108; it is widened before the sign is applied. Bytes 247
      // 0 give 108, 250 255 give 3 * 256 + 255 + 108 = 1131, and 251 0 give -108.
      const int64_t magnitude = static_cast<int64_t>((b0 <= 250 ? b0 - 247 : b0 - 251) * 256 + u8(d, at + 1) + 108);
      operands.push_back(b0 <= 250 ? magnitude : -magnitude);
      at += 2;
    } else if (b0 == 12) {
      // Byte 12 starts a two-byte operator. Both bytes are skipped together, or a second byte such
      // as 15 or 17 would be taken for an operator of its own.
      if (!fits(d, at, 2)) return std::nullopt;
      operands.clear();
      at += 2;
    } else if (b0 == 15 || b0 == 16 || b0 == 17) {
      if (operands.empty()) return std::nullopt;
      (b0 == 15 ? out.charset : b0 == 16 ? out.encoding : out.charstrings) = operands.back();
      operands.clear();
      ++at;
    } else if (b0 <= 21) {
      operands.clear();
      ++at;
    } else {
      return std::nullopt;  // 22-27, 31, 255: reserved
    }
  }
  return out;
}

// first_top_dict returns the bytes of the first Top DICT, or none.
std::optional<std::string_view> first_top_dict(std::string_view cff) {
  if (cff.size() < 4) return std::nullopt;
  // Byte 2 of the header is the header's size, and so the offset of the Name INDEX. The Top DICT
  // INDEX follows that one directly, which is why the names are read only for their end.
  const auto names = read_index(cff, u8(cff, 2));
  if (!names) return std::nullopt;
  const auto top = read_index(cff, names->end);
  if (!top || top->count == 0) return std::nullopt;
  return cff.substr(top->first_item, top->first_item_end - top->first_item);
}

// charstrings_count returns the item count of the first Top DICT's
// CharStrings INDEX, or none.
std::optional<uint32_t> charstrings_count(std::string_view cff) {
  const auto dict_bytes = first_top_dict(cff);
  if (!dict_bytes) return std::nullopt;
  const auto dict = read_top_dict(*dict_bytes);
  if (!dict || !dict->charstrings || *dict->charstrings < 0) return std::nullopt;
  const auto index = read_index(cff, static_cast<uint64_t>(*dict->charstrings));
  if (!index) return std::nullopt;
  return index->count;
}

// FreeType objects are released on every return.
struct FtLibrary {
  FT_Library lib = nullptr;
  ~FtLibrary() {
    if (lib != nullptr) FT_Done_FreeType(lib);
  }
};
// Must be declared after the FtLibrary it belongs to: locals are destroyed in reverse order, and
// FT_Done_FreeType also frees the library's faces, so the face has to go first.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

}  // namespace

// Maps character codes to glyph indices. Offset 0, or no Encoding operator, means the standard
// encoding, reported by the flag alone with glyphs left unfilled. Offset 1 names another
// predefined encoding and gives none, as does malformed data.
std::optional<CffEncoding> cff_builtin_encoding(std::string_view cff) {
  const auto dict_bytes = first_top_dict(cff);
  if (!dict_bytes) return std::nullopt;
  const auto dict = read_top_dict(*dict_bytes);
  if (!dict) return std::nullopt;
  CffEncoding out;
  if (!dict->encoding || *dict->encoding == 0) {
    out.standard = true;
    return out;
  }
  if (*dict->encoding < 0 || !fits(cff, static_cast<uint64_t>(*dict->encoding), 1) || *dict->encoding == 1) {
    return std::nullopt;
  }
  uint64_t at = static_cast<uint64_t>(*dict->encoding);
  const uint32_t format_byte = u8(cff, at);
  ++at;
  // Glyph 0 marks a code as unassigned, so the first glyph given to a code is kept when the table
  // repeats it.
  auto assign = [&](uint32_t code, uint32_t glyph) {
    if (out.glyphs[code] == 0) out.glyphs[code] = static_cast<uint16_t>(glyph);
  };
  // The low seven bits choose the table format, and the top bit says that supplements follow. Each
  // branch therefore leaves at just past its table, where the supplements are read.
  if ((format_byte & 0x7F) == 0) {
    if (!fits(cff, at, 1)) return std::nullopt;
    const uint32_t codes = u8(cff, at);
    if (!fits(cff, at + 1, codes)) return std::nullopt;
    // The table starts with glyph 1, since glyph 0 is never encoded: codes 65, 97 go to glyphs 1
    // and 2.
    for (uint32_t i = 0; i < codes; ++i) assign(u8(cff, at + 1 + i), i + 1);
    at += 1 + codes;
  } else if ((format_byte & 0x7F) == 1) {
    if (!fits(cff, at, 1)) return std::nullopt;
    const uint32_t ranges = u8(cff, at);
    if (!fits(cff, at + 1, 2 * static_cast<uint64_t>(ranges))) return std::nullopt;
    // The glyph number runs on across ranges. A first range of 65 with 2 left gives codes 65 to 67
    // glyphs 1 to 3, and the next range starts at glyph 4.
    uint32_t glyph = 1;
    for (uint32_t r = 0; r < ranges; ++r) {
      const uint32_t first = u8(cff, at + 1 + 2 * r);
      const uint32_t left = u8(cff, at + 2 + 2 * r);
      for (uint32_t code = first; code <= first + left; ++code) {
        if (code > 255 || glyph > 0xFFFF) return std::nullopt;
        assign(code, glyph++);
      }
    }
    at += 1 + 2 * static_cast<uint64_t>(ranges);
  } else {
    return std::nullopt;
  }
  if ((format_byte & 0x80) != 0) {
    if (!dict->charset || !dict->charstrings || *dict->charstrings < 0 || *dict->charset < 0) return std::nullopt;
    const auto charstrings = read_index(cff, static_cast<uint64_t>(*dict->charstrings));
    if (!charstrings) return std::nullopt;
    // Supplements name their glyph by string id, so the charset is needed to turn that id into a
    // glyph index. The charset does not store its own length, which is why the CharStrings count
    // is read first.
    const auto sids = cff_charset_sids(cff, static_cast<uint32_t>(*dict->charset), charstrings->count);
    if (!sids || !fits(cff, at, 1)) return std::nullopt;
    const uint32_t supplements = u8(cff, at);
    if (!fits(cff, at + 1, 3 * static_cast<uint64_t>(supplements))) return std::nullopt;
    for (uint32_t s = 0; s < supplements; ++s) {
      const uint64_t entry = at + 1 + 3 * static_cast<uint64_t>(s);
      const uint32_t code = u8(cff, entry);
      const uint32_t sid = be16(cff, entry + 1);
      const auto glyph = std::find(sids->begin(), sids->end(), sid);
      if (glyph == sids->end()) return std::nullopt;
      // Written directly, not through assign, so a supplement replaces a glyph the table gave this
      // code. The position in sids is the glyph index.
      out.glyphs[code] = static_cast<uint16_t>(glyph - sids->begin());
    }
  }
  return out;
}

// Returns one string id per glyph, indexed by glyph. Any table that runs out of data before
// glyph_count is reached gives none, never a short list.
std::optional<std::vector<uint16_t>> cff_charset_sids(std::string_view cff, uint32_t charset_offset,
                                                      uint32_t glyph_count) {
  std::vector<uint16_t> sids;
  if (glyph_count == 0) return sids;
  sids.reserve(glyph_count);
  // Glyph 0 is implied and not stored, so the tables below describe glyph 1 onwards.
  sids.push_back(0);
  if (charset_offset == 0) {
    if (glyph_count > kMaxIsoAdobeGlyphs) return std::nullopt;
    for (uint32_t g = 1; g < glyph_count; ++g) sids.push_back(static_cast<uint16_t>(g));
    return sids;
  }
  // Offsets 1 and 2 name predefined charsets, not positions in the data.
  if (charset_offset <= 2 || !fits(cff, charset_offset, 1)) return std::nullopt;
  uint64_t at = charset_offset;
  const uint32_t format = u8(cff, at++);
  if (format == 0) {
    if (!fits(cff, at, 2 * static_cast<uint64_t>(glyph_count - 1))) return std::nullopt;
    for (uint32_t g = 1; g < glyph_count; ++g) sids.push_back(static_cast<uint16_t>(be16(cff, at + 2 * (g - 1))));
    return sids;
  }
  if (format != 1 && format != 2) return std::nullopt;
  const uint64_t left_size = format == 1 ? 1 : 2;
  // Ranges carry no count of their own; they end once every glyph has an id. Each pass adds at
  // least one, so the loop ends.
  while (sids.size() < glyph_count) {
    if (!fits(cff, at, 2 + left_size)) return std::nullopt;
    const uint32_t first = be16(cff, at);
    const uint32_t left = format == 1 ? u8(cff, at + 2) : be16(cff, at + 2);
    at += 2 + left_size;
    // The last range may reach past the glyphs. With 5 glyphs, a range of 34 with 2 left fills
    // glyphs 1 to 3, and one of 66 with 9 left adds only 66.
    for (uint32_t i = 0; i <= left && sids.size() < glyph_count; ++i) {
      sids.push_back(static_cast<uint16_t>(first + i));
    }
  }
  return sids;
}

std::optional<CffProgram> parse_cff_program(std::string_view cff) {
  // A bare CFF program starts with major version 1; FreeType would also open
  // sfnt wrappers, which are not what a /FontFile3 of these subtypes holds.
  if (cff.size() < 4 || cff[0] != 1) return std::nullopt;
  FtLibrary library;
  if (FT_Init_FreeType(&library.lib) != 0) return std::nullopt;
  FtFace face;
  // FreeType reads from this memory without copying it, so cff must stay alive as long as the
  // face. The result holds its own copies and outlives both.
  if (FT_New_Memory_Face(library.lib, reinterpret_cast<const FT_Byte*>(cff.data()), static_cast<FT_Long>(cff.size()), 0,
                         &face.face) != 0) {
    return std::nullopt;
  }
  const char* format = FT_Get_Font_Format(face.face);
  if (format == nullptr || std::strcmp(format, "CFF") != 0) return std::nullopt;
  // The glyph count is the CharStrings INDEX's: FreeType reports the highest
  // CID plus one for a CID-keyed program instead.
  const auto count = charstrings_count(cff);
  if (!count) return std::nullopt;
  CffProgram out;
  out.glyph_count = *count;
  FT_Bool cid_keyed = 0;
  out.cid_keyed = FT_Get_CID_Is_Internally_CID_Keyed(face.face, &cid_keyed) == 0 && cid_keyed != 0;
  if (out.cid_keyed) {
    out.cids.resize(out.glyph_count);
    for (uint32_t g = 0; g < out.glyph_count; ++g) {
      FT_UInt cid = 0;
      // A glyph whose lookup fails keeps its empty entry, so positions still match glyph indices.
      if (FT_Get_CID_From_Glyph_Index(face.face, g, &cid) == 0) out.cids[g] = cid;
    }
    return out;
  }
  out.glyph_names.resize(out.glyph_count);
  if (FT_HAS_GLYPH_NAMES(face.face)) {
    char name[256];
    for (uint32_t g = 0; g < out.glyph_count; ++g) {
      if (FT_Get_Glyph_Name(face.face, g, name, sizeof name) == 0 && name[0] != '\0') out.glyph_names[g] = name;
    }
  }
  return out;
}

std::map<std::string, uint32_t, std::less<>> cff_name_to_glyph(const CffProgram& program) {
  std::map<std::string, uint32_t, std::less<>> out;
  for (uint32_t g = 0; g < program.glyph_names.size(); ++g) {
    // When two glyphs share a name, the higher glyph index wins.
    if (program.glyph_names[g]) out[*program.glyph_names[g]] = g;
  }
  return out;
}

std::set<uint32_t> cff_cid_set(const CffProgram& program) {
  std::set<uint32_t> out;
  // Glyph 0 and CID 0 stand for the undefined character, so neither counts as a CID the program
  // provides. A name-keyed program has no cids and gives an empty set.
  for (uint32_t g = 1; g < program.cids.size(); ++g) {
    if (program.cids[g] && *program.cids[g] != 0) out.insert(*program.cids[g]);
  }
  return out;
}

}  // namespace veskar
