// Font programs for tests: TrueType table directories with cmap, post and
// maxp tables built to order, Type 1 programs with an eexec-encrypted
// private part (PFA or PFB form), tables taken out of installed OpenType
// files, and the installed Debian fonts themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskar::testing {

// Installed by fonts-dejavu-core and fonts-urw-base35.
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kNimbusSansT1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
inline constexpr const char* kNimbusSansOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// read_font_file returns the bytes of |path|; empty when it cannot be read.
std::string read_font_file(const std::string& path);

std::string be16(uint32_t v);
std::string be32(uint32_t v);

// sfnt_program returns a table directory with |tables| (tag, bytes), in the
// order given, behind |version| (4 bytes).
std::string sfnt_program(const std::vector<std::pair<std::string, std::string>>& tables,
                         std::string_view version = std::string_view("\x00\x01\x00\x00", 4));

// sfnt_table_bytes returns table |tag| of any sfnt file (OTTO included), or
// empty.
std::string sfnt_table_bytes(std::string_view program, std::string_view tag);

struct CmapRecord {
  uint16_t platform;
  uint16_t encoding;
  std::string subtable;
};
// cmap_table returns a cmap table holding |records| in order.
std::string cmap_table(const std::vector<CmapRecord>& records);

// Subtables, code to glyph id.
std::string cmap_format0(const std::map<uint32_t, uint16_t>& glyphs);
std::string cmap_format4(const std::map<uint32_t, uint16_t>& glyphs);  // one segment per code
std::string cmap_format6(uint16_t first_code, const std::vector<uint16_t>& glyphs);
struct Format12Group {
  uint32_t first_code;
  uint32_t last_code;
  uint32_t first_glyph;
};
std::string cmap_format12(const std::vector<Format12Group>& groups);

// post_table_v2 returns a post 2.0 table naming glyph i |names|[i]; names of
// the Macintosh standard order take their index there, others are stored.
std::string post_table_v2(const std::vector<std::string>& names);

// maxp_table returns a version 0.5 maxp table with |glyphs| glyphs.
std::string maxp_table(uint16_t glyphs);

// eexec_encrypt returns |plain| encrypted with the eexec key after four
// leading plain bytes.
std::string eexec_encrypt(std::string_view plain);

// pfb_program wraps a clear-text and an encrypted part as PFB segments
// (types 1, 2, then the EOF segment 3).
std::string pfb_program(std::string_view clear, std::string_view encrypted);

// type1_private_part returns a private part whose /CharStrings holds
// |glyphs| (each a 4-byte dummy charstring, "RD"/"ND" form).
std::string type1_private_part(const std::vector<std::string>& glyphs);

// cid_keyed_cff returns a CID-keyed CFF program (registry Adobe, ordering
// Identity) whose glyph g draws CID |cids|[g - 1]; glyph 0 is CID 0.
std::string cid_keyed_cff(const std::vector<uint16_t>& cids);

}  // namespace veskar::testing
