// Simple-font encodings and glyph names: which Unicode scalar each one-byte
// code of a simple font (Type1, MMType1, TrueType, Type3) stands for when the
// font's ToUnicode map does not say, and the glyph-name knowledge behind it
// (glyph names to characters, the named base encodings, the built-in
// encodings and metrics of the fourteen standard fonts, TrueType post names).
//
// A code whose glyph exists but whose name gives no character is kept apart
// from a code with no glyph at all: the first may still fall back to the
// named base encoding or to the code value, the second gives nothing.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veskar {

// Raw encoding entries (one per code while a simple font's table is built):
// a Unicode scalar, none, or one of two markers.
using GlyphChar = uint32_t;
inline constexpr GlyphChar kGlyphNone = 0xFFFFFFFFu;         // no glyph, no character
inline constexpr GlyphChar kNotdefMarker = 0x110000u;        // glyph .notdef, or left at .notdef
inline constexpr GlyphChar kUnknownGlyphMarker = 0x110001u;  // a glyph whose name gives no character

// is_scalar returns true for a Unicode scalar value (not a surrogate, at most
// 0x10FFFF); markers and none are not scalars.
bool is_scalar(GlyphChar value);

using RawEncoding = std::array<GlyphChar, 256>;

// SimpleEncoding: the completed table of a simple font; each entry a Unicode
// scalar or kNoChar.
inline constexpr int32_t kNoChar = -1;
using SimpleEncoding = std::array<int32_t, 256>;

// CodeNames: a code-to-glyph-name table; an empty name means the code has none.
using CodeNames = std::array<std::string_view, 256>;

// ---- Glyph names ----

// glyph_name_base returns |name| up to its first full stop; a name that
// begins with a full stop, or has none, is returned whole.
std::string_view glyph_name_base(std::string_view name);

// glyph_component_char returns the scalar of one underscore-separated
// component (Latin character set, supplementary names, uniXXXX, uXXXX[XX]
// with uppercase hexadecimal digits), or none.
std::optional<char32_t> glyph_component_char(std::string_view component);

// glyph_name_to_char returns a scalar, kNotdefMarker (".notdef" exactly) or
// kGlyphNone.
GlyphChar glyph_name_to_char(std::string_view name);

// tex_glyph_char is glyph_name_to_char, except that for a TeX math font
// (|tex|) a name giving none that is a known TeX glyph or an extensible piece
// gives kUnknownGlyphMarker.
GlyphChar tex_glyph_char(std::string_view name, bool tex);

// dingbat_glyph_char returns |value|, or kUnknownGlyphMarker when |value| is
// none, the font is a dingbat font and the base of |name| is "a" followed by
// one to three digits with a value from 1 to 206.
GlyphChar dingbat_glyph_char(GlyphChar value, bool dingbats, std::string_view name);

// symbol_glyph_char returns the scalar of a name of the Symbol font's glyph
// list (Adobe's Symbol-encoding-to-Unicode values), or kGlyphNone.
GlyphChar symbol_glyph_char(std::string_view name);

// is_tex_math_font returns true when the part of |base_font| after its last
// plus sign, lower-cased, begins with a TeX math font family prefix.
bool is_tex_math_font(std::string_view base_font);

// ---- Encodings ----

// named_encoding_names returns the table of "WinAnsiEncoding",
// "StandardEncoding" or "MacRomanEncoding" (exact names), or nullptr for any
// other name. Tables live for the whole program.
const CodeNames* named_encoding_names(std::string_view name);

// standard_font_index returns 0-13 when |subtype| is Type1 or MMType1 and
// |base_font| is exactly one of the fourteen standard font names, else none.
std::optional<int> standard_font_index(std::string_view subtype, std::string_view base_font);

// standard_font_builtin_names returns the built-in encoding of standard font
// |index|: StandardEncoding for the twelve Latin fonts, the Symbol and
// ZapfDingbats fonts' own tables for 12 and 13; nullptr for other indexes.
const CodeNames* standard_font_builtin_names(int index);

// What the simple-font table needs to know of a font's /Encoding, resolved.
struct EncodingAbsent {};
struct EncodingUnusable {};  // present but unresolvable, or neither a name nor a dictionary
struct EncodingName {
  std::string name;
};
// BaseEncodingEntry: absent (or unresolvable), a name, or another type.
struct BaseEncodingOther {};
using BaseEncodingEntry = std::variant<EncodingAbsent, EncodingName, BaseEncodingOther>;
// DifferencesElement: each element of /Differences, resolved: an integer, a
// name, or anything else (ignored).
struct DifferencesOther {};
using DifferencesElement = std::variant<int64_t, EncodingName, DifferencesOther>;
struct EncodingDictionary {
  BaseEncodingEntry base_encoding;
  // The resolved /Differences array; none when absent or not an array.
  std::optional<std::vector<DifferencesElement>> differences;
};
using EncodingEntry = std::variant<EncodingAbsent, EncodingUnusable, EncodingName, EncodingDictionary>;

// SimpleFontFacts: what simple_font_encoding reads of a simple font
// dictionary, gathered by the caller from the object model.
struct SimpleFontFacts {
  // The resolved /Subtype name as text; empty when absent or not valid UTF-8.
  std::string subtype;
  // The resolved /BaseFont name; none when absent or not a name.
  std::optional<std::string> base_font;
  // The descriptor's resolved integer /Flags has bit 3 (value 4) set.
  bool symbolic = false;
  // /FontFile, /FontFile2 or /FontFile3 of the descriptor is a stream.
  bool embedded = false;
  // The /FontFile program decoded in full under the 8 MiB cap; none when
  // absent or not decoded completely.
  std::optional<std::string> font_file;
  // The /FontFile2 program decoded in full under the 8 MiB cap; needed only
  // when wingdings_like(base_font) holds for a symbolic TrueType font.
  std::optional<std::string> font_file2;
  EncodingEntry encoding;
};

// GlyphNames: a glyph name (or none) for each one-byte code.
using GlyphNames = std::array<std::optional<std::string>, 256>;

// type1_encoding_names reads a Type 1 program's own /Encoding from its
// clear-text tokens in the canonical forms only: "/Encoding StandardEncoding
// def", or the 13-token array prologue followed by "dup code /name put"
// entries up to "def" or "readonly def", left alone by the tokens after it.
// /.notdef stores no name. |integer| reads a code token.
std::optional<GlyphNames> type1_encoding_names(const std::vector<std::string>& tokens,
                                               const std::function<std::optional<int64_t>(std::string_view)>& integer);

// FontProgramReaders: the embedded-program readers the simple-font table
// stands on (the font-program module supplies them).
class FontProgramReaders {
 public:
  virtual ~FontProgramReaders() = default;
  // type1_clear_tokens returns the tokens of a Type 1 program's clear text,
  // or none when it cannot be tokenized.
  virtual std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view clear_text) const = 0;
  // postscript_integer reads a decimal integer with an optional plus sign or
  // the radix form base#digits; none otherwise.
  virtual std::optional<int64_t> postscript_integer(std::string_view token) const = 0;
  // sfnt_table returns the offset and length of table |tag| in a TrueType
  // program, or none.
  virtual std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) const = 0;
};

// wingdings_like returns true when the lower-cased part of |base_font| after
// its last plus sign begins with "wingdings" or "webdings".
bool wingdings_like(std::string_view base_font);

// usable_symbol_cmap returns true when a TrueType cmap table has a usable
// platform 3, encoding 0 subtable (formats 0, 4, 6 or 12, checked in size).
bool usable_symbol_cmap(std::string_view cmap_table);

// type1_program_encoding returns the encoding a Type 1 font program sets up
// for itself (codes to scalars or markers), or none when the program does not
// declare it in one of the canonical forms or changes it later.
std::optional<RawEncoding> type1_program_encoding(std::string_view program, std::string_view base_font,
                                                  const FontProgramReaders& readers);

// simple_font_encoding returns the 256 raw entries of a simple font. Never
// fails: unreadable programs or encodings give none entries or markers. A
// Type 3 font whose /Differences names glyphs "a" and a number (as TeX's
// bitmap fonts do) is read as poppler reads it: each such code as itself,
// or as the name's number when every entry is such a name or a code from 0
// to 5; unless it also holds a name no glyph list here knows.
RawEncoding simple_font_encoding(const SimpleFontFacts& font, const FontProgramReaders& readers);

// named_base_encoding returns the named base table of completion: the table
// of the /Encoding name, or of the /Encoding dictionary's /BaseEncoding name;
// nullptr otherwise.
const CodeNames* named_base_encoding(const EncodingEntry& encoding);

// complete_simple_encoding turns raw entries into the font's simple_encoding:
// none stays none, scalars stay, a marker becomes the character of the named
// base table's glyph name at its code, else the code itself (code 0: U+FFFD).
SimpleEncoding complete_simple_encoding(const RawEncoding& raw, const CodeNames* named_base);

// codes_drawn_by_name returns the codes of simple font |font| whose glyph a
// viewer picks by a glyph name its encoding gives (a named base encoding or
// /Differences) and whose entry in |raw| is that name's character: the
// letter the page draws there is the one the name says. None of a Type 3
// font (its glyphs are procedures a name does not describe), of a symbolic
// TrueType font (glyphs picked by code), of the Symbol and ZapfDingbats
// fonts, nor a code taken from a font program's own encoding.
std::bitset<256> codes_drawn_by_name(const SimpleFontFacts& font, const RawEncoding& raw);

// ---- Metrics ----

struct Core14Metric {
  uint16_t width = 0;  // advance width, thousandths of an em
  int16_t left = 0;    // glyph bounding box, thousandths of an em
  int16_t right = 0;
  bool operator==(const Core14Metric&) const = default;
};

// core14_metrics returns the AFM metrics of |glyph_name| in standard font
// |index|, or none.
std::optional<Core14Metric> core14_metrics(int index, std::string_view glyph_name);

// winansi_encoding_names returns the WinAnsiEncoding table.
const CodeNames& winansi_encoding_names();

// helvetica_width returns the sum of the Helvetica widths of the
// WinAnsiEncoding glyphs of |bytes|, in thousandths of the font size; bytes
// below 0x20 and glyphs Helvetica lacks add 0.
double helvetica_width(std::string_view bytes);

// ---- TrueType post names ----

// PostNames: the glyph names of a TrueType post table: with |name_index| (post
// version 2.0) one name index per glyph, indices 0-257 naming the Macintosh
// standard order and 258 + k the k-th of |names|; without it (version 1.0)
// the standard order by glyph id.
struct PostNames {
  std::optional<std::vector<uint16_t>> name_index;
  std::vector<std::string> names;
};

// mac_standard_glyph_name returns name |index| (0-257) of the Macintosh
// standard glyph order, or none.
std::optional<std::string_view> mac_standard_glyph_name(uint32_t index);

// post_glyph_name returns the name of glyph |glyph|, or none.
std::optional<std::string_view> post_glyph_name(const PostNames& post, uint32_t glyph);

// post_glyph_chars returns the scalar of each glyph's name, sorted and
// without repeats (markers and none are left out).
std::vector<char32_t> post_glyph_chars(const PostNames& post);

// post_glyph_names returns the name of each glyph, sorted and without
// repeats; the views point into |post| and the static name tables.
std::vector<std::string_view> post_glyph_names(const PostNames& post);

}  // namespace veskar
