// Embedded font programs: the readers of a font's own glyph program (the
// program stream under the font descriptor, the TrueType table directory,
// cmap subtables and post names, the Type 1 program split, its clear-text
// tokens, built-in encoding and /CharStrings names, the CFF Top DICT,
// Encoding and charset) and the glyph names a PDF /Encoding gives the 256
// codes of a simple font. Each reader is bounded, accepts only the strict
// form and answers "not read" rather than guess.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/font/cmap.hpp"
#include "veskar/font/encoding.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kFontProgramCap: every font program, CMap and ToUnicode stream is decoded
// under this cap and (except ToUnicode) used only when decoded in full.
inline constexpr size_t kFontProgramCap = 8'388'608;
// kMaxSfntTables: accepted number of tables in a TrueType table directory.
inline constexpr uint16_t kMaxSfntTables = 64;

// font_file_stream returns the stream under |key| ("FontFile", "FontFile2" or
// "FontFile3") of the font's /FontDescriptor, each looked up directly and
// resolved; nullptr when the descriptor is not a dictionary or the entry is
// not a stream.
const Object* font_file_stream(const Document& doc, const Dictionary& font, std::string_view key);

// decode_font_program returns the decoded bytes of |stream| when it decodes
// completely within kFontProgramCap, else none.
std::optional<std::string> decode_font_program(const Document& doc, const Object& stream);

// sfnt_table returns the offset and length of table |tag| in a TrueType
// program (version 0x00010000 or "true", 1 to 64 tables, the directory
// within the data); the first record with the tag is taken and must lie
// within the data. None otherwise.
std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag);

// type1_clear_tokens returns the tokens of a Type 1 program's clear text up
// to (not including) the first token "eexec": white space separates tokens,
// "%" comments run to the end of the line, a balanced string becomes the
// token "()", each of ( ) < > [ ] { } stands alone, and any other run up to
// white space or a delimiter is one token (a leading "/" belongs to it).
// None for empty input, an unterminated string or no "eexec" token.
std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view clear_text);

// postscript_integer reads a decimal integer with an optional plus sign, or
// the radix form base#digits with a base of 2 to 36; none otherwise.
std::optional<int64_t> postscript_integer(std::string_view token);

// Bounds of the program readers.
inline constexpr uint32_t kMaxCmapRecords = 32;
inline constexpr uint32_t kMaxFormat4SegCountX2 = 16'385;
inline constexpr uint32_t kMaxFormat12Groups = 100'000;
inline constexpr size_t kMaxProgramNames = 65'535;  // post 2.0 stored names; /CharStrings names
inline constexpr uint32_t kMaxIsoAdobeGlyphs = 229;

// cff_font_file returns |stream| when its dictionary's /Subtype is the name
// Type1C or CIDFontType0C, else nullptr.
const Object* cff_font_file(const Object* stream);

// cmap_subtable returns the bytes of the first usable cmap subtable for
// (|platform|, |encoding|): format 0, 4, 6 or 12, its length above 5 and cut
// to what the table holds. None otherwise.
std::optional<std::string_view> cmap_subtable(std::string_view program, uint16_t platform, uint16_t encoding);

// cmap_glyph returns the glyph id |subtable| gives |code|; none when there is
// no glyph, the glyph is 0 or a read would leave the subtable.
std::optional<uint32_t> cmap_glyph(std::string_view subtable, uint32_t code);

// read_post_names returns the glyph names of the post table (version 1.0 or
// 2.0); none for other versions and for a 2.0 table whose index list does not
// fit the table.
std::optional<PostNames> read_post_names(std::string_view program);

// post_extra_name_count returns how many stored names a post 2.0 index list
// needs: its highest index above 257, minus 257, at most kMaxProgramNames.
size_t post_extra_name_count(const std::vector<uint16_t>& indices);

// Type1Program: the clear-text and the encrypted part of a Type 1 program.
struct Type1Program {
  std::string clear;
  std::string encrypted;
};

// split_type1_program splits a binary (PFB) or text (PFA) program; |length1|
// is the stream dictionary's /Length1 when it is an integer. None when the
// program is abandoned.
std::optional<Type1Program> split_type1_program(std::string_view program, std::optional<int64_t> length1);

// type1_builtin_encoding returns the glyph names of a program's own /Encoding
// in its canonical forms (type1_encoding_names with postscript_integer).
std::optional<GlyphNames> type1_builtin_encoding(const std::vector<std::string>& tokens);

// CharStringNames: what a program's /CharStrings dictionary names.
struct CharStringNames {
  enum class Outcome { Names, NoNames, Broken };
  Outcome outcome = Outcome::NoNames;
  std::set<std::string> names;  // Names only; at most kMaxProgramNames
};

// type1_charstring_names decrypts the private part (hexadecimal or binary)
// and reads the glyph names of its /CharStrings.
CharStringNames type1_charstring_names(std::string_view encrypted);

// CffEncoding: the Standard Encoding (taken by glyph names) or a custom one
// of 256 glyph ids, 0 meaning no glyph.
struct CffEncoding {
  bool standard = false;
  std::array<uint16_t, 256> glyphs{};
};

// cff_builtin_encoding returns the Encoding of a name-keyed CFF program's
// first Top DICT; none when it is the Expert Encoding or cannot be read.
std::optional<CffEncoding> cff_builtin_encoding(std::string_view cff);

// cff_charset_sids returns the string id of every glyph id 0 to
// |glyph_count| - 1 from the charset at |charset_offset|, or none.
std::optional<std::vector<uint16_t>> cff_charset_sids(std::string_view cff, uint32_t charset_offset,
                                                      uint32_t glyph_count);

// CffProgram: what the CFF parser reports of a program: its glyph count,
// whether it is CID-keyed, and per glyph id the glyph name (name-keyed) or
// the CID (CID-keyed).
struct CffProgram {
  uint32_t glyph_count = 0;
  bool cid_keyed = false;
  std::vector<std::optional<std::string>> glyph_names;  // name-keyed only
  std::vector<std::optional<uint32_t>> cids;            // CID-keyed only
};

// parse_cff_program reads a bare CFF program with the CFF parser; none when
// it does not parse.
std::optional<CffProgram> parse_cff_program(std::string_view cff);

// cff_name_to_glyph maps each glyph name of a name-keyed program to its glyph
// id (a name carried by several glyphs maps to the last of them).
std::map<std::string, uint32_t, std::less<>> cff_name_to_glyph(const CffProgram& program);

// cff_cid_set returns the CIDs (each not 0) the charset of a CID-keyed
// program assigns to its glyphs 1 to count - 1.
std::set<uint32_t> cff_cid_set(const CffProgram& program);

// pdf_glyph_names returns the glyph names a simple font's /Encoding assigns
// to the 256 codes; none when the encoding is present but cannot be read.
std::optional<GlyphNames> pdf_glyph_names(const Document& doc, const Dictionary& font);

// single_char_text returns the scalar of |text| when it is well-formed UTF-8
// holding exactly one scalar, else none.
std::optional<char32_t> single_char_text(std::string_view text);

// digit_letter_conflict: two different digits, or a digit against a letter
// (ASCII, or from U+00AA on a Unicode Alphabetic character).
bool digit_letter_conflict(char32_t glyph, char32_t text);

// is_mac_or_winansi returns true for the names MacRomanEncoding and
// WinAnsiEncoding only.
bool is_mac_or_winansi(const Object* obj);

// codespace_lengths returns the distinct byte lengths of |ranges|, ascending.
std::vector<size_t> codespace_lengths(const std::vector<CodespaceRange>& ranges);

// ModelFontProgramReaders: the readers above as the simple-font table's
// FontProgramReaders.
class ModelFontProgramReaders final : public FontProgramReaders {
 public:
  std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view clear_text) const override;
  std::optional<int64_t> postscript_integer(std::string_view token) const override;
  std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) const override;
};

}  // namespace veskar
