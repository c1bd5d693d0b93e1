/*
 * Works out which character each of the 256 codes of a simple PDF font stands for.
 * simple_font_encoding builds a raw table from the font's encoding entry, its embedded Type 1
 * program or the standard-font tables, and glyph names become characters through
 * glyph_name_to_char and the wrappers around it. The raw table still holds markers for codes
 * without a certain character; complete_simple_encoding then turns these into final values, and
 * codes_drawn_by_name compares the same raw table with the names the font's dictionary gives. The
 * remaining functions look up standard-font metrics and post table names and check UTF-8.
 */
#include "veskar/font/encoding.hpp"

#include <algorithm>
#include <span>

#include "font/bytes.hpp"
#include "font/tables.hpp"
#include "veskar/font/encoding_facts.hpp"

namespace veskar {
namespace {

using font_tables::GlyphUnicode;

// Supplementary glyph names, consulted after the Latin character set.
// Sorted by name in byte order.
constexpr GlyphUnicode kSupplementary[] = {
    {"Dcroat", 0x0110},    {"Delta", 0x2206},        {"Gamma", 0x0393},        {"Lambda", 0x039B},
    {"Ohorn", 0x01A0},     {"Omega", 0x2126},        {"Phi", 0x03A6},          {"Pi", 0x03A0},
    {"Psi", 0x03A8},       {"Sigma", 0x03A3},        {"Theta", 0x0398},        {"Uhorn", 0x01AF},
    {"Upsilon", 0x03A5},   {"Xi", 0x039E},           {"alpha", 0x03B1},        {"approxequal", 0x2248},
    {"arrowleft", 0x2190}, {"arrowright", 0x2192},   {"asteriskmath", 0x2217}, {"beta", 0x03B2},
    {"chi", 0x03C7},       {"circleplus", 0x2295},   {"dcroat", 0x0111},       {"delta", 0x03B4},
    {"element", 0x2208},   {"epsilon", 0x03B5},      {"epsilon1", 0x03F5},     {"equivalence", 0x2261},
    {"eta", 0x03B7},       {"f_f", 0xFB00},          {"f_f_i", 0xFB03},        {"f_f_l", 0xFB04},
    {"f_i", 0xFB01},       {"f_l", 0xFB02},          {"ff", 0xFB00},           {"ffi", 0xFB03},
    {"ffl", 0xFB04},       {"gamma", 0x03B3},        {"greaterequal", 0x2265}, {"infinity", 0x221E},
    {"integral", 0x222B},  {"intersection", 0x2229}, {"iota", 0x03B9},         {"kappa", 0x03BA},
    {"lambda", 0x03BB},    {"lessequal", 0x2264},    {"minus", 0x2212},        {"mu", 0x00B5},
    {"notequal", 0x2260},  {"nu", 0x03BD},           {"ohorn", 0x01A1},        {"omega", 0x03C9},
    {"omega1", 0x03D6},    {"omicron", 0x03BF},      {"phi", 0x03C6},          {"phi1", 0x03D5},
    {"pi", 0x03C0},        {"prime", 0x2032},        {"product", 0x220F},      {"propersubset", 0x2282},
    {"psi", 0x03C8},       {"radical", 0x221A},      {"rho", 0x03C1},          {"rho1", 0x03F1},
    {"scedilla", 0x015F},  {"sigma", 0x03C3},        {"sigma1", 0x03C2},       {"summation", 0x2211},
    {"tau", 0x03C4},       {"theta", 0x03B8},        {"theta1", 0x03D1},       {"uhorn", 0x01B0},
    {"union", 0x222A},     {"upsilon", 0x03C5},      {"utilde", 0x0169},       {"xi", 0x03BE},
    {"zeta", 0x03B6},
};

// Prefixes compared with a lowercased font name, so an entry must itself be lowercase to match.
// Entries are prefixes because a design size usually follows: "CMSY10" becomes "cmsy10" and
// matches "cmsy".
constexpr std::string_view kTexFamilies[] = {"cmsy", "cmex", "cmmi",   "cmbsy", "cmmib", "msam", "msbm",
                                             "lasy", "wasy", "stmary", "eufm",  "eusm",  "eurm", "lmmath"};

// Names that is_tex_glyph_base matches whole. They yield a marker and not a character, and only
// after the character lists have failed, so adding a name here cannot change one that already
// reads. The search is linear and the order is free.
constexpr std::string_view kTexGlyphNames[] = {
    "bardbl",
    "negationslash",
    "arrowdblleft",
    "arrowdblright",
    "arrowdblboth",
    "arrowboth",
    "arrowup",
    "arrowdown",
    "arrowupdown",
    "arrowdblup",
    "arrowdbldown",
    "arrowdblupdown",
    "arrowbothv",
    "arrowdblbothv",
    "arrowtp",
    "arrowbt",
    "arrowvertex",
    "arrowdbltp",
    "arrowdblbt",
    "arrowdblvertex",
    "similar",
    "similarequal",
    "lessmuch",
    "greatermuch",
    "precedes",
    "follows",
    "precedesequal",
    "followsequal",
    "reflexsubset",
    "reflexsuperset",
    "propersuperset",
    "latticetop",
    "perpendicular",
    "lozenge",
    "owner",
    "minusplus",
    "circledivide",
    "circlecopyrt",
    "circleminus",
    "openbullet",
    "angbracketleft",
    "angbracketright",
    "bracehtipdownleft",
    "bracehtipdownright",
    "bracehtipupleft",
    "bracehtipupright",
    "element",
    "therefore",
    "universal",
    "existential",
    "logicalnot",
    "emptyset",
    "nabla",
    "partialdiff",
    "aleph",
    "Im",
    "Re",
    "weierstrass",
    "ell",
    "dotlessj",
    "vector",
    "tie",
    "hookupleft",
    "hookupright",
    "harpoonleftbarbup",
    "harpoonrightbarbup",
    "arrowhookleft",
    "arrowhookright",
    "bar",
    "wreathproduct",
    "dagger",
    "vextendsingle",
    "vextenddouble",
    "mapsto",
    "lscript",
    "square",
    "triangle",
    "triangleright",
    "triangleleft",
    "triangledown",
    "Rfractur",
    "Ifractur",
    "contintegraldisplay",
    "contintegraltext",
    "notbar",
    "hatwide",
    "hatwider",
    "tildewide",
    "tildewider",
    "equivasymptotic",
    "axisshort",
    "arrowaxisright",
    "arrowaxisleft",
    "diamond",
    "sharp",
    "flat",
    "natural",
    "proportional",
    "spade",
    "club",
    "heart",
    "greaterorequalslant",
    "lessorequalslant",
    "dblarrowheadright",
    "star",
    "notdblarrowboth",
    "apple",
    "daggerdbl",
    "section",
    "paragraph",
};

// Stems that may carry one of the kTexSizeSuffixes: "parenleft" with "bigg" covers
// "parenleftbigg".
constexpr std::string_view kTexStems[] = {
    "parenleft",  "parenright", "bracketleft",  "bracketright", "braceleft",      "braceright",
    "floorleft",  "floorright", "ceilingleft",  "ceilingright", "angbracketleft", "angbracketright",
    "slash",      "backslash",  "radical",      "integral",     "summation",      "product",
    "coproduct",  "union",      "intersection", "unionsq",      "intersectionsq", "unionmulti",
    "logicaland", "logicalor",  "circledot",    "circleplus",   "circlemultiply", "braceex",
};

// The empty suffix lets a bare stem such as "coproduct" match as well.
constexpr std::string_view kTexSizeSuffixes[] = {"",        "big", "Big", "bigg", "Bigg", "text",
                                                 "display", "tp",  "mid", "bt",   "ex",   "vertex"};

// The canonical prologue of a Type 1 program's own /Encoding array.
constexpr std::string_view kType1Prologue[] = {"256",   "array", "0",        "1",   "255", "{",  "1",
                                               "index", "exch",  "/.notdef", "put", "}",   "for"};

// The position in this list is the font index used elsewhere: 0 to 11 take StandardEncoding, 12 is
// Symbol and 13 is ZapfDingbats, and core14_metrics picks its table by the same number. Reordering
// the list would break those tests.
constexpr std::string_view kStandardFontNames[] = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats",
};

// Binary search, so |table| must be sorted by name in byte order, uppercase before lowercase. An
// entry out of place may not be found, with no error to show it.
template <class Table>
std::optional<char32_t> find_glyph(const Table& table, std::string_view name) {
  auto it = std::lower_bound(std::begin(table), std::end(table), name,
                             [](const GlyphUnicode& e, std::string_view n) { return e.name < n; });
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name or the end, hence both tests.
  if (it != std::end(table) && it->name == name) return it->value;
  return std::nullopt;
}

// Changes A to Z only and ignores the locale, so bytes of non-ASCII names pass through unaltered.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// after_last_plus returns the part of |s| after its last plus sign.
std::string_view after_last_plus(std::string_view s) {
  // Strips the subset tag: "ABCDEF+CMSY10" gives "CMSY10". Without a plus sign the whole name is
  // returned.
  size_t plus = s.rfind('+');
  return plus == std::string_view::npos ? s : s.substr(plus + 1);
}

// upper_hex_value reads |digits| as uppercase hexadecimal; none for any other
// character or an empty text.
std::optional<uint32_t> upper_hex_value(std::string_view digits) {
  // Eight hexadecimal digits are the most a uint32_t can hold, so the multiplication below cannot
  // overflow.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      // Lowercase digits end up here too, so "uni00e9" is not read as a code point while "uni00E9"
      // is.
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  return value;
}

// Matches a complete name, or a stem plus size suffix. For "parenleftbigg" the empty suffix leaves
// an unknown stem and "big" is not at the end, but "bigg" leaves "parenleft", which is in
// kTexStems.
bool is_tex_glyph_base(std::string_view base) {
  if (std::find(std::begin(kTexGlyphNames), std::end(kTexGlyphNames), base) != std::end(kTexGlyphNames)) {
    return true;
  }
  for (std::string_view suffix : kTexSizeSuffixes) {
    // The length test comes first because the subtraction after it would wrap around for a base
    // shorter than the suffix.
    if (base.size() < suffix.size() || base.substr(base.size() - suffix.size()) != suffix) continue;
    std::string_view stem = base.substr(0, base.size() - suffix.size());
    if (std::find(std::begin(kTexStems), std::end(kTexStems), stem) != std::end(kTexStems)) return true;
  }
  return false;
}

RawEncoding filled(GlyphChar value) {
  RawEncoding table;
  table.fill(value);
  return table;
}

using font_bytes::be16;
using font_bytes::be32;

// The font's context for reading named tables.
struct TableContext {
  // Decides what a code without a name falls back to: the program's own entry when set, the
  // unknown marker otherwise.
  bool embedded = false;
  // Must point to an optional before a table is built for an embedded font, since it is
  // dereferenced without a null test. The optional itself may be empty, which means no encoding
  // could be read from the program.
  const std::optional<RawEncoding>* program = nullptr;
  // Lets TeX glyph names that have no character here count as unknown glyphs instead of as no
  // character.
  bool tex = false;
  // Set only for the standard Symbol font when it is not embedded; it opens the Symbol glyph list
  // to names the general lists lack.
  bool symbol = false;
};

// name_entry turns a glyph name of a named table or of /Differences into a
// raw entry.
GlyphChar name_entry(std::string_view name, const TableContext& ctx) {
  GlyphChar v = tex_glyph_char(name, ctx.tex);
  // A code explicitly named .notdef is treated as an unknown glyph here, whereas
  // type1_program_encoding keeps kNotdefMarker. complete_simple_encoding handles the two markers
  // alike.
  if (v == kNotdefMarker) return kUnknownGlyphMarker;
  // The Symbol list comes last, so a character from the general lists takes precedence over it.
  if (v == kGlyphNone && ctx.symbol) return symbol_glyph_char(name);
  return v;
}

// Fills each code from the first source that applies: the encoding's name for it, then, for an
// embedded font, the program's entry. An embedded font whose program gave no encoding gets
// kGlyphNone, and a font that is not embedded gets the unknown marker.
std::optional<RawEncoding> table_from_names(const CodeNames& names, const TableContext& ctx) {
  RawEncoding table;
  for (size_t code = 0; code < 256; ++code) {
    if (!names[code].empty()) {
      table[code] = name_entry(names[code], ctx);
    } else if (ctx.embedded) {
      // The first dereference follows the pointer, the second opens the optional, and the
      // has_value test must come before the second.
      table[code] = ctx.program->has_value() ? (**ctx.program)[code] : kGlyphNone;
    } else {
      table[code] = kUnknownGlyphMarker;
    }
  }
  return table;
}

// An unrecognised encoding name gives no table at all; simple_font_encoding then uses kGlyphNone
// for all codes.
std::optional<RawEncoding> named_encoding_table(std::string_view name, const TableContext& ctx) {
  const CodeNames* names = named_encoding_names(name);
  if (names == nullptr) return std::nullopt;
  return table_from_names(*names, ctx);
}

// The table for a font without a named base encoding. An embedded font uses what its program says,
// possibly nothing. Otherwise only the standard fonts have a default, and another font yields
// none.
std::optional<RawEncoding> default_encoding_table(const SimpleFontFacts& font, const TableContext& ctx) {
  if (font.embedded) return *ctx.program;
  std::optional<int> index = standard_font_index(font.subtype, font.base_font.value_or(""));
  if (!index) return std::nullopt;
  // Symbol has its own built-in code names, read through the Symbol list alone. Codes without a
  // name stay marked unknown, but a name missing from that list becomes kGlyphNone.
  if (*index == 12) {
    RawEncoding table = filled(kUnknownGlyphMarker);
    for (size_t code = 0; code < 256; ++code) {
      std::string_view name = font_tables::kSymbolBuiltin[code];
      if (!name.empty()) table[code] = symbol_glyph_char(name);
    }
    return table;
  }
  // No character is assigned to a ZapfDingbats code here; the marker lets complete_simple_encoding
  // supply the fallback.
  if (*index == 13) return filled(kUnknownGlyphMarker);
  return table_from_names(font_tables::kStandardEncoding, ctx);
}

// bitmap_glyph_number: the number in a glyph name "a" followed by one to
// three decimal digits, the names TeX's bitmap (PK) fonts give their glyphs.
std::optional<uint32_t> bitmap_glyph_number(std::string_view name) {
  // The length limit keeps the number at 999 or below. Leading zeros are accepted, so "a07" and
  // "a7" both give 7.
  if (name.size() < 2 || name.size() > 4 || name[0] != 'a') return std::nullopt;
  uint32_t number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

// read_bitmap_names gives each code of a Type 3 font that /Differences names
// by number (bitmap_glyph_number) the character poppler, the independent
// reader, reads for it. No glyph list holds such a name, so poppler reads
// the code itself; or, when every /Differences entry is such a name or a
// code from 0 to 5, the name's number. A name that no glyph list known here
// holds, other than these, leaves the table as it is: what poppler reads for
// that font is not known here, and its numbered names stay unread.
void read_bitmap_names(const std::vector<DifferencesElement>& differences, RawEncoding& table) {
  // Numbers are collected first and written only once the whole list has been read, so the early
  // return below leaves |table| untouched. With [0 /a65], code 0 reads as 65; with [65 /a66], the
  // 65 exceeds 5 and code 65 reads as 65, not 66.
  std::array<std::optional<uint32_t>, 256> numbered{};
  bool by_number = true;
  int64_t code = 0;
  for (const DifferencesElement& element : differences) {
    if (const int64_t* set = std::get_if<int64_t>(&element)) {
      code = *set;
      if (code > 5) by_number = false;
    } else if (const auto* name = std::get_if<EncodingName>(&element)) {
      const std::optional<uint32_t> number = bitmap_glyph_number(name->name);
      if (!number) {
        // A name with a known meaning, .notdef included, does not stop the reading but rules out
        // taking numbers from the names.
        if (glyph_name_to_char(name->name) == kGlyphNone) return;
        by_number = false;
      }
      // An ordinary name stores an empty optional, which clears a number set earlier for the same
      // code, so the last entry for a code wins.
      if (code >= 0 && code <= 255) numbered[static_cast<size_t>(code)] = number;
      // Stops at the maximum because incrementing past it would be signed overflow.
      if (code < INT64_MAX) ++code;
    } else {
      by_number = false;
    }
  }
  for (size_t c = 0; c < 256; ++c) {
    // Codes not named by number keep the value that /Differences or the base encoding gave them.
    if (!numbered[c]) continue;
    const uint32_t value = by_number ? *numbered[c] : static_cast<uint32_t>(c);
    // Code 0 reads as nothing there; as elsewhere in this table it is the
    // replacement character.
    table[c] = value == 0 ? 0xFFFD : value;
  }
}

}  // namespace

// Surrogates are excluded because they are not characters by themselves. Callers also use this
// test to separate real characters from the values that mean none.
bool is_scalar(GlyphChar value) { return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); }

std::string_view glyph_name_base(std::string_view name) {
  size_t dot = name.find('.');
  // Cuts at the first dot, so "a.sc.alt" becomes "a". A leading dot is kept because cutting there
  // would leave nothing of names like ".notdef".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Reads one underscore-free part of a glyph name. The lists are tried before the numeric forms, so
// "union" is found by name and never examined as "u" plus digits.
std::optional<char32_t> glyph_component_char(std::string_view component) {
  if (auto v = find_glyph(font_tables::kLatinCharacterSet, component)) return v;
  if (auto v = find_glyph(kSupplementary, component)) return v;
  if (component.size() <= 2) return std::nullopt;
  std::optional<uint32_t> value;
  // Exactly four digits may follow "uni", and four to six may follow "u": "uni0041" gives U+0041
  // and "u1F600" gives U+1F600.
  if (component.size() == 7 && component.substr(0, 3) == "uni") {
    value = upper_hex_value(component.substr(3));
  } else if (component.size() >= 5 && component.size() <= 7 && component[0] == 'u') {
    value = upper_hex_value(component.substr(1));
  }
  // Numeric forms can spell values that are not characters: "uD800" and "u110000" both parse but
  // are refused here.
  if (!value || !is_scalar(*value)) return std::nullopt;
  return static_cast<char32_t>(*value);
}

// Drops the suffix after the dot, tries the whole base name, then splits it at underscores and
// joins the parts. Yields kNotdefMarker for .notdef, one character, or kGlyphNone.
GlyphChar glyph_name_to_char(std::string_view name) {
  // Must precede the base-name lookup so that .notdef stays distinct from a name nobody knows.
  if (name == ".notdef") return kNotdefMarker;
  std::string_view base = glyph_name_base(name);
  if (auto v = find_glyph(font_tables::kLatinCharacterSet, base)) return *v;
  // A name gives a character only as one scalar or as the two or three of a
  // known ligature, so a fourth scalar already decides kGlyphNone. Names are
  // read for every glyph of large fonts: nothing here allocates.
  std::array<char32_t, 3> scalars{};
  size_t count = 0;
  const auto add = [&](std::optional<char32_t> v) {
    // Fails both for a part without a character and for a fourth scalar; either way the whole name
    // has no single character.
    if (!v || count == scalars.size()) return false;
    scalars[count++] = *v;
    return true;
  };
  size_t start = 0;
  while (true) {
    size_t end = base.find('_', start);
    std::string_view component =
        base.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Length of the digits after "uni". Eight or more in multiples of four means several
    // characters in one part: "uni00660069" has 8, giving 0066 and 0069, then "fi" and U+FB01. A
    // single group has length 4 and goes to glyph_component_char.
    size_t groups_len = component.size() >= 3 ? component.size() - 3 : 0;
    if (component.substr(0, 3) == "uni" && groups_len >= 8 && groups_len % 4 == 0) {
      for (size_t at = 3; at < component.size(); at += 4) {
        // Each group is rebuilt as a "uniXXXX" name on the stack so that it passes the same
        // checks. A surrogate pair written this way is therefore refused, half by half.
        std::array<char, 7> piece{'u', 'n', 'i'};
        std::copy_n(component.begin() + static_cast<std::ptrdiff_t>(at), 4, piece.begin() + 3);
        if (!add(glyph_component_char(std::string_view(piece.data(), piece.size())))) return kGlyphNone;
      }
    } else if (!add(glyph_component_char(component))) {
      return kGlyphNone;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The loop adds at least one scalar or returns, so |count| is 1 to 3 here. "f_f_i" arrives with
  // three and becomes U+FB03; "T_h" has two that form no listed ligature and ends as kGlyphNone.
  if (count == 1) return scalars[0];
  const std::u32string_view got(scalars.data(), count);
  if (got == U"ff") return 0xFB00;
  if (got == U"fi") return 0xFB01;
  if (got == U"fl") return 0xFB02;
  if (got == U"st") return 0xFB06;
  if (got == U"ffi") return 0xFB03;
  if (got == U"ffl") return 0xFB04;
  return kGlyphNone;
}

GlyphChar tex_glyph_char(std::string_view name, bool tex) {
  GlyphChar v = glyph_name_to_char(name);
  // Only a name without a meaning in a TeX font goes further, so the TeX lists never override a
  // character or the .notdef marker.
  if (v != kGlyphNone || !tex) return v;
  return is_tex_glyph_base(glyph_name_base(name)) ? kUnknownGlyphMarker : kGlyphNone;
}

// Turns kGlyphNone into the unknown marker for the names a1 to a206 of a dingbats font. Any other
// value, or any other name, passes through unchanged.
GlyphChar dingbat_glyph_char(GlyphChar value, bool dingbats, std::string_view name) {
  if (value != kGlyphNone || !dingbats) return value;
  std::string_view base = glyph_name_base(name);
  if (base.size() < 2 || base.size() > 4 || base[0] != 'a') return value;
  uint32_t number = 0;
  for (char c : base.substr(1)) {
    if (c < '0' || c > '9') return value;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  // At most three digits were read, so the number cannot overflow. "a12" gives 12 and is marked;
  // "a0" and "a207" keep kGlyphNone.
  return (number >= 1 && number <= 206) ? kUnknownGlyphMarker : value;
}

GlyphChar symbol_glyph_char(std::string_view name) {
  // The name is looked up whole: unlike glyph_name_to_char, nothing is cut at a dot or split at an
  // underscore.
  if (auto v = find_glyph(font_tables::kSymbolGlyphs, name)) return *v;
  return kGlyphNone;
}

bool is_tex_math_font(std::string_view base_font) {
  std::string name = lower_ascii(after_last_plus(base_font));
  for (std::string_view prefix : kTexFamilies) {
    // substr clamps to the length of the name, so a name shorter than the prefix simply compares
    // unequal.
    if (std::string_view(name).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Null stands for any other name, MacExpertEncoding included, and callers must test for it.
const CodeNames* named_encoding_names(std::string_view name) {
  if (name == "WinAnsiEncoding") return &font_tables::kWinAnsiEncoding;
  if (name == "StandardEncoding") return &font_tables::kStandardEncoding;
  if (name == "MacRomanEncoding") return &font_tables::kMacRomanEncoding;
  return nullptr;
}

const CodeNames& winansi_encoding_names() { return font_tables::kWinAnsiEncoding; }

std::optional<int> standard_font_index(std::string_view subtype, std::string_view base_font) {
  // The subtype must be a Type 1 kind and the name must match exactly. A subset tag or different
  // letter case prevents a match, so "ABCDEF+Helvetica" has no index.
  if (subtype != "Type1" && subtype != "MMType1") return std::nullopt;
  for (size_t i = 0; i < std::size(kStandardFontNames); ++i) {
    if (kStandardFontNames[i] == base_font) return static_cast<int>(i);
  }
  return std::nullopt;
}

const CodeNames* standard_font_builtin_names(int index) {
  if (index >= 0 && index < 12) return &font_tables::kStandardEncoding;
  if (index == 12) return &font_tables::kSymbolBuiltin;
  if (index == 13) return &font_tables::kZapfDingbatsBuiltin;
  return nullptr;
}

bool wingdings_like(std::string_view base_font) {
  std::string name = lower_ascii(after_last_plus(base_font));
  // rfind with position 0 looks only at the start, making it a prefix test.
  return name.rfind("wingdings", 0) == 0 || name.rfind("webdings", 0) == 0;
}

// Tells whether a cmap table has at least one Windows symbol subtable, platform 3 and encoding 0,
// whose stated size fits its format and the data. The table starts with a 4-byte header whose
// second half counts the 8-byte records that follow.
bool usable_symbol_cmap(std::string_view t) {
  if (t.size() < 4) return false;
  const size_t records = be16(t, 2);
  if (records < 1 || records > 32) return false;
  // With 2 records the list ends at 4 + 16 = 20, and no subtable may begin before that.
  const size_t list_end = 4 + 8 * records;
  if (list_end > t.size()) return false;
  for (size_t r = 0; r < records; ++r) {
    const size_t rec = 4 + 8 * r;
    if (be16(t, rec) != 3 || be16(t, rec + 2) != 0) continue;
    const size_t off = be32(t, rec + 4);
    // The comparison with the size comes before the subtraction, which would otherwise wrap
    // around. Four bytes are needed for the format and length fields.
    if (off < list_end || off > t.size() || t.size() - off < 4) continue;
    const std::string_view sub = t.substr(off);
    const uint32_t format = be16(sub, 0);
    bool usable = false;
    if (format == 0) {
      // Format 0 has a fixed size: a 6-byte header and one byte for each of 256 codes.
      usable = be16(sub, 2) == 262 && sub.size() >= 262;
    } else if (format == 4 && sub.size() >= 8) {
      // 64-bit arithmetic keeps the size sums below from wrapping, which matters for format 12,
      // whose group count is a full 32-bit value.
      const uint64_t length = be16(sub, 2);
      const uint64_t seg_x2 = be16(sub, 6);
      // Fixed fields take 16 bytes, and four arrays take seg_x2 bytes each, seg_x2 being twice the
      // segment count. Two segments give seg_x2 = 4 and a minimum length of 32.
      usable = seg_x2 % 2 == 0 && seg_x2 >= 4 && length >= 16 + 4 * seg_x2 && length <= sub.size();
    } else if (format == 6 && sub.size() >= 10) {
      const uint64_t length = be16(sub, 2);
      const uint64_t count = be16(sub, 8);
      // A 10-byte header followed by 2 bytes for each glyph; an empty range is not usable.
      usable = count != 0 && length >= 10 + 2 * count && length <= sub.size();
    } else if (format == 12 && sub.size() >= 16) {
      const uint64_t length = be32(sub, 4);
      const uint64_t groups = be32(sub, 12);
      usable = groups != 0 && length >= 16 + 12 * groups && length <= sub.size();
    }
    // An unusable record does not end the search, since a later one may still qualify.
    if (usable) return true;
  }
  return false;
}

// Reads the built-in encoding of a Type 1 program through its clear-text tokens. None means that
// the encoding was not understood, which differs from a table whose codes are all .notdef.
std::optional<RawEncoding> type1_program_encoding(std::string_view program, std::string_view base_font,
                                                  const FontProgramReaders& readers) {
  if (program.size() < 7) return std::nullopt;
  // A PFB file opens with a 6-byte segment header: 0x80, the type 1 for text, and a 4-byte length.
  // It must go before the signature test, and the length check above leaves at least one byte.
  if (static_cast<uint8_t>(program[0]) == 0x80 && static_cast<uint8_t>(program[1]) == 0x01) {
    program.remove_prefix(6);
  }
  const bool adobe = program.size() >= 14 && program.substr(0, 14) == "%!PS-AdobeFont";
  const bool plain = program.size() >= 11 && program.substr(0, 11) == "%!FontType1";
  if (!adobe && !plain) return std::nullopt;
  std::optional<std::vector<std::string>> maybe_tokens = readers.type1_clear_tokens(program);
  if (!maybe_tokens) return std::nullopt;
  const bool dingbats = lower_ascii(base_font).find("dingbats") != std::string::npos;
  const bool tex = is_tex_math_font(base_font);
  const std::optional<GlyphNames> names = type1_encoding_names(
      *maybe_tokens, [&readers](std::string_view token) { return readers.postscript_integer(token); });
  if (!names) return std::nullopt;
  RawEncoding table;
  for (size_t code = 0; code < 256; ++code) {
    const std::optional<std::string>& name = (*names)[code];
    // The TeX check runs first and the dingbat check sees only what it left as kGlyphNone. Codes
    // without a name get kNotdefMarker, so they remain distinct from codes whose name is unknown.
    table[code] = name ? dingbat_glyph_char(tex_glyph_char(*name, tex), dingbats, *name) : kNotdefMarker;
  }
  return table;
}

// Accepts only two fixed ways of writing the encoding, and returns none on any deviation rather
// than a partial result.
std::optional<GlyphNames> type1_encoding_names(const std::vector<std::string>& tokens,
                                               const std::function<std::optional<int64_t>(std::string_view)>& integer) {
  size_t anchor = tokens.size();
  size_t encoding_tokens = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "Encoding" || tokens[i] == "/Encoding") {
      ++encoding_tokens;
      if (tokens[i] == "/Encoding") anchor = i;
    }
  }
  // Both spellings are counted, so a second mention of either kind makes the program ambiguous and
  // is refused. The single mention must be the one with the slash.
  if (encoding_tokens != 1 || anchor == tokens.size()) return std::nullopt;

  GlyphNames names;
  size_t at = anchor + 1;
  size_t after_def;  // first token after the closing "def"
  if (at + 1 < tokens.size() && tokens[at] == "StandardEncoding" && tokens[at + 1] == "def") {
    for (size_t code = 0; code < 256; ++code) {
      std::string_view name = font_tables::kStandardEncoding[code];
      if (!name.empty()) names[code] = std::string(name);
    }
    after_def = at + 2;
  } else {
    // The usual opening, which fills 256 entries with .notdef, must match token for token. This is
    // why names left unset below can stand for .notdef.
    for (std::string_view expected : kType1Prologue) {
      if (at >= tokens.size() || tokens[at] != expected) return std::nullopt;
      ++at;
    }
    // Each round consumes one "dup code /name put" group of four tokens, until "def" or "readonly
    // def" closes the array. Running out of tokens first is a failure.
    while (true) {
      if (at >= tokens.size()) return std::nullopt;
      if (tokens[at] == "def") {
        after_def = at + 1;
        break;
      }
      if (tokens[at] == "readonly" && at + 1 < tokens.size() && tokens[at + 1] == "def") {
        after_def = at + 2;
        break;
      }
      // The bound covers all four tokens of the group, so the reads at +1, +2 and +3 stay inside
      // the list.
      if (tokens[at] != "dup" || at + 3 >= tokens.size()) return std::nullopt;
      std::optional<int64_t> code = integer(tokens[at + 1]);
      const std::string& name = tokens[at + 2];
      if (!code || *code < 0 || *code > 255 || name.empty() || name[0] != '/' || tokens[at + 3] != "put") {
        return std::nullopt;
      }
      // The stored name is the glyph name itself, without the slash of the
      // name token; /.notdef leaves the code without a glyph.
      const std::string_view bare = std::string_view(name).substr(1);
      if (bare == ".notdef") {
        // Clearing matters when the same code was named by an earlier group: the last assignment
        // wins.
        names[static_cast<size_t>(*code)].reset();
      } else {
        names[static_cast<size_t>(*code)] = std::string(bare);
      }
      at += 4;
    }
  }
  // Tokens after the closing "def" could still alter the array or refer to another encoding, so
  // the names are given up if one of these appears.
  for (size_t i = after_def; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t == "put" || t == "copy" || t == "Encoding" || t == "/Encoding" || t == "putinterval" ||
        t == "StandardEncoding") {
      return std::nullopt;
    }
  }
  return names;
}

// Builds the raw table in order: the base encoding first, then /Differences over it, then the
// numbered names of Type 3 fonts. Its result may contain markers and is meant to go through
// complete_simple_encoding.
RawEncoding simple_font_encoding(const SimpleFontFacts& font, const FontProgramReaders& readers) {
  const std::string base_font = font.base_font.value_or("");
  // For a symbolic TrueType font the encoding entry is not consulted. All codes have no character,
  // except that a Wingdings-like font with a usable symbol cmap has them marked as unknown glyphs.
  if (font.subtype == "TrueType" && font.symbolic) {
    if (wingdings_like(base_font) && font.font_file2) {
      if (auto where = readers.sfnt_table(*font.font_file2, "cmap")) {
        const std::string_view program(*font.font_file2);
        // Compares the length with what remains after the offset, because adding offset and length
        // could wrap around.
        if (where->first <= program.size() && where->second <= program.size() - where->first &&
            usable_symbol_cmap(program.substr(where->first, where->second))) {
          return filled(kUnknownGlyphMarker);
        }
      }
    }
    return filled(kGlyphNone);
  }

  std::optional<RawEncoding> program;
  if ((font.subtype == "Type1" || font.subtype == "MMType1") && font.font_file) {
    program = type1_program_encoding(*font.font_file, base_font, readers);
  }
  TableContext ctx;
  ctx.embedded = font.embedded;
  // Points at the local above, so |ctx| must not be kept beyond this call.
  ctx.program = &program;
  ctx.tex = is_tex_math_font(base_font);
  // An empty optional never equals 12, so a font that is not a standard one leaves this false.
  ctx.symbol = !font.embedded && standard_font_index(font.subtype, base_font) == 12;

  const RawEncoding none = filled(kGlyphNone);
  if (std::holds_alternative<EncodingAbsent>(font.encoding)) {
    return default_encoding_table(font, ctx).value_or(none);
  }
  if (const auto* name = std::get_if<EncodingName>(&font.encoding)) {
    return named_encoding_table(name->name, ctx).value_or(none);
  }
  // An entry that is neither absent, a name nor a dictionary gives no characters at all.
  const auto* dict = std::get_if<EncodingDictionary>(&font.encoding);
  if (dict == nullptr) return none;

  // Stays all kGlyphNone when the base encoding is present but is not a name; /Differences still
  // applies on top.
  RawEncoding table = none;
  if (std::holds_alternative<EncodingAbsent>(dict->base_encoding)) {
    table = default_encoding_table(font, ctx).value_or(none);
  } else if (const auto* base = std::get_if<EncodingName>(&dict->base_encoding)) {
    table = named_encoding_table(base->name, ctx).value_or(none);
  }
  if (dict->differences) {
    // A number sets the current code and each name takes it and moves on: [65 /A /B] names 65 and
    // 66. Names at codes outside 0 to 255 are ignored, but the count still advances.
    int64_t code = 0;
    for (const DifferencesElement& element : *dict->differences) {
      if (const int64_t* set = std::get_if<int64_t>(&element)) {
        code = *set;
      } else if (const auto* name = std::get_if<EncodingName>(&element)) {
        if (code >= 0 && code <= 255) table[static_cast<size_t>(code)] = name_entry(name->name, ctx);
        if (code < INT64_MAX) ++code;
      }
    }
    // Must run after the loop, which has already stored kGlyphNone for names such as "a65"; this
    // overwrites those entries.
    if (font.subtype == "Type3") read_bitmap_names(*dict->differences, table);
  }
  return table;
}

// Finds the base encoding that the dictionary states by name, directly or as the base of an
// encoding dictionary. /Differences and implied defaults are left to the callers.
const CodeNames* named_base_encoding(const EncodingEntry& encoding) {
  if (const auto* name = std::get_if<EncodingName>(&encoding)) return named_encoding_names(name->name);
  if (const auto* dict = std::get_if<EncodingDictionary>(&encoding)) {
    if (const auto* base = std::get_if<EncodingName>(&dict->base_encoding)) return named_encoding_names(base->name);
  }
  return nullptr;
}

// Replaces markers by a definite value. A marked code takes the character of |named_base| if it
// has one, else its own number: code 0x41 without a base becomes U+0041. |named_base| may be null.
SimpleEncoding complete_simple_encoding(const RawEncoding& raw, const CodeNames* named_base) {
  SimpleEncoding out;
  for (size_t code = 0; code < 256; ++code) {
    const GlyphChar v = raw[code];
    if (v == kNotdefMarker || v == kUnknownGlyphMarker) {
      if (named_base != nullptr && !(*named_base)[code].empty()) {
        const GlyphChar named = glyph_name_to_char((*named_base)[code]);
        // The name may itself resolve to a marker or to no character, in which case the code's own
        // number is used.
        if (is_scalar(named)) {
          out[code] = static_cast<int32_t>(named);
          continue;
        }
      }
      out[code] = code == 0 ? 0xFFFD : static_cast<int32_t>(code);
    } else if (is_scalar(v)) {
      out[code] = static_cast<int32_t>(v);
    } else {
      out[code] = kNoChar;
    }
  }
  return out;
}

// Sets the bit of each code whose name, taken from the dictionary or the standard default, gives
// exactly the character in |raw|. |raw| must be the table before completion, since completed
// fallback values could match by chance.
std::bitset<256> codes_drawn_by_name(const SimpleFontFacts& font, const RawEncoding& raw) {
  std::bitset<256> out;
  const bool type1 = font.subtype == "Type1" || font.subtype == "MMType1";
  // Only Type 1 kinds and nonsymbolic TrueType fonts qualify; other fonts get an empty set.
  if (!type1 && !(font.subtype == "TrueType" && !font.symbolic)) return out;
  const std::optional<int> standard =
      font.embedded ? std::nullopt : standard_font_index(font.subtype, font.base_font.value_or(""));
  // Symbol and ZapfDingbats do not use the standard names, so no bit is set for them.
  if (standard && *standard >= 12) return out;
  CodeNames names{};
  if (const CodeNames* base = named_base_encoding(font.encoding)) {
    names = *base;
  } else if (standard && !std::holds_alternative<EncodingUnusable>(font.encoding)) {
    names = font_tables::kStandardEncoding;
  }
  if (const auto* dict = std::get_if<EncodingDictionary>(&font.encoding); dict != nullptr && dict->differences) {
    int64_t code = 0;
    for (const DifferencesElement& element : *dict->differences) {
      if (const int64_t* set = std::get_if<int64_t>(&element)) {
        code = *set;
      } else if (const auto* name = std::get_if<EncodingName>(&element)) {
        if (code >= 0 && code <= 255) names[static_cast<size_t>(code)] = name->name;
        if (code < INT64_MAX) ++code;
      }
    }
  }
  for (size_t code = 0; code < 256; ++code) {
    if (names[code].empty()) continue;
    const GlyphChar named = glyph_name_to_char(names[code]);
    // The scalar test keeps two equal markers from counting as a match.
    out[code] = is_scalar(named) && raw[code] == named;
  }
  return out;
}

std::optional<Core14Metric> core14_metrics(int index, std::string_view glyph_name) {
  // Checked before the cast, as a negative index would become a huge one.
  if (index < 0 || index >= 14) return std::nullopt;
  std::span<const font_tables::GlyphMetric> table = font_tables::kCore14Metrics[static_cast<size_t>(index)];
  // The metrics of each font must be sorted by glyph name in byte order for this search.
  auto it = std::lower_bound(table.begin(), table.end(), glyph_name,
                             [](const font_tables::GlyphMetric& m, std::string_view n) { return m.name < n; });
  if (it == table.end() || it->name != glyph_name) return std::nullopt;
  return Core14Metric{it->width, it->left, it->right};
}

// Adds up Helvetica widths for WinAnsi bytes, without kerning. Control bytes, codes without a name
// and names without metrics add nothing, so an empty string has width 0.
double helvetica_width(std::string_view bytes) {
  double total = 0;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20) continue;
    std::string_view name = font_tables::kWinAnsiEncoding[byte];
    if (name.empty()) continue;
    // Index 0 is Helvetica, the first entry of kStandardFontNames.
    if (auto m = core14_metrics(0, name)) total += m->width;
  }
  return total;
}

std::optional<std::string_view> mac_standard_glyph_name(uint32_t index) {
  if (index >= font_tables::kMacGlyphOrder.size()) return std::nullopt;
  return font_tables::kMacGlyphOrder[index];
}

namespace {

// post_index_name returns the name a post name index stands for, or none.
std::optional<std::string_view> post_index_name(const PostNames& post, uint32_t index) {
  // Indexes 0 to 257 mean the standard Macintosh order, and 258 onwards the font's own names, so
  // 258 is names[0] and 260 is names[2].
  if (index <= 257) return font_tables::kMacGlyphOrder[index];
  const size_t own = index - 258;
  if (own >= post.names.size() || post.names[own].empty()) return std::nullopt;
  return std::string_view(post.names[own]);
}

// post_each_name calls |visit| once for each name index some glyph uses, with
// its name. Fonts give tens of thousands of glyphs, many sharing an index, so
// repeats are dropped before any name is read.
template <class Visit>
void post_each_name(const PostNames& post, Visit visit) {
  // Without an index list the font uses the standard order, so those names are visited as they
  // stand.
  if (!post.name_index) {
    for (std::string_view name : font_tables::kMacGlyphOrder) visit(name);
    return;
  }
  // One flag for each value a uint16_t can take, so indexing by a font's number stays in range.
  std::vector<bool> seen(size_t{1} << 16);
  for (uint16_t index : *post.name_index) {
    if (seen[index]) continue;
    seen[index] = true;
    if (auto name = post_index_name(post, index)) visit(*name);
  }
}

}  // namespace

// Goes from glyph to name index to name; without an index list the glyph number is itself the
// standard index. The result is a view and must not outlive the names it refers to.
std::optional<std::string_view> post_glyph_name(const PostNames& post, uint32_t glyph) {
  if (post.name_index) {
    if (glyph >= post.name_index->size()) return std::nullopt;
    return post_index_name(post, (*post.name_index)[glyph]);
  }
  return mac_standard_glyph_name(glyph);
}

std::vector<char32_t> post_glyph_chars(const PostNames& post) {
  std::vector<char32_t> chars;
  post_each_name(post, [&](std::string_view name) {
    const GlyphChar v = glyph_name_to_char(name);
    // Drops markers and names without a character before the cast.
    if (is_scalar(v)) chars.push_back(static_cast<char32_t>(v));
  });
  // Different names can give one character, as "ff" and "f_f" both give U+FB00. unique removes
  // only neighbours, so sorting must come first.
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  return chars;
}

std::vector<std::string_view> post_glyph_names(const PostNames& post) {
  std::vector<std::string_view> names;
  post_each_name(post, [&](std::string_view name) { names.push_back(name); });
  // Two indexes may carry the same name, which the index check in post_each_name cannot notice.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace font_facts_detail {

// Decodes each sequence and checks its value as well as its bytes. E2 82 AC starts as 2, becomes
// 0x82, then 0x20AC, and is accepted. Empty input is well formed.
bool utf8_well_formed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    size_t len;
    char32_t cp;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      // The lead range starts at C2 because C0 and C1 could only begin overlong forms, so two-byte
      // sequences need no minimum check later.
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    // Catches a sequence cut off by the end of the input before its continuation bytes are read.
    if (bytes.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace font_facts_detail
}  // namespace veskar
