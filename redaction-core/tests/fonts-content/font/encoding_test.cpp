/*
 * Tests how a simple font's character codes turn into characters, from single glyph names up to
 * whole 256-entry tables. The first tests check the name rules and the built-in tables. The later
 * ones build a SimpleFontFacts, run simple_font_encoding to get raw entries (a character,
 * kGlyphNone or a marker), and often pass those through completed, which settles the markers.
 * TestReaders stands between the encoder and the font bytes, and small builders make the Type 1
 * and TrueType programs it reads. The last test covers names looked up by glyph number in a
 * PostNames value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "font/tables.hpp"
#include "veskar/font/encoding.hpp"

namespace veskar {
namespace {

// ---- glyph names ----

struct NameCase {
  // Printed when a check fails, so that a failing row in a table can be told from its neighbours.
  const char* name;
  // Either a character or one of the special values: kGlyphNone, kNotdefMarker or, in the TeX
  // table, kUnknownGlyphMarker.
  GlyphChar want;
};

TEST(GlyphNames, NameToChar) {
  // A name is cut at its suffix, split at underscores, and each component is turned into
  // characters. So f_f_i becomes 0x66 0x66 0x69 and then the single ligature 0xFB03, and
  // uni006600660069 reaches the same value through groups of four digits. A sequence with no
  // single ligature character, such as T_h, yields kGlyphNone instead of its first letter.
  const NameCase cases[] = {
      {"A", 0x41},
      {"a.sc", 'a'},
      {"uni00E9", 0xE9},
      {"uni00e9", kGlyphNone},  // lowercase hexadecimal is refused
      {"u1F600", 0x1F600},
      {"u10FFFF", 0x10FFFF},
      {"u110000", kGlyphNone},
      {"uniD800", kGlyphNone},      // a surrogate is no scalar
      {"uni00410042", kGlyphNone},  // two scalars, not a ligature
      {"uni00660069", 0xFB01},      // two scalars forming f i
      {"f_f_i", 0xFB03},
      {"uni006600660069", 0xFB03},  // three scalars in one group
      {"f_f_f_i", kGlyphNone},      // four scalars are no ligature
      {"uni0066006600660069", kGlyphNone},
      {"f_f_i_uni00e9", kGlyphNone},  // a bad fourth component
      {"f_i.alt", 0xFB01},
      {"s_t", 0xFB06},
      {"T_h", kGlyphNone},
      {"f__i", kGlyphNone},  // an empty component fails the name
      {"Euro", 0x20AC},
      {"quotesingle", 0x27},
      {"grave", 0x60},
      {"dotlessi", 0x131},
      {"minus", 0x2212},  // from the supplementary list
      {"mu", 0xB5},
      {"Omega", 0x2126},
      {".notdef", kNotdefMarker},
      {".notdef.alt", kGlyphNone},
      {"uni", kGlyphNone},
      {"ab", kGlyphNone},
      {"foo", kGlyphNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glyph_name_to_char(c.name), c.want) << c.name;
  }
}

TEST(GlyphNames, Base) {
  // The cut is made at the first dot, so f_i.alt.2 loses both suffixes at once. A dot in first
  // place does not count, since cutting there would leave .notdef with an empty base.
  EXPECT_EQ(glyph_name_base("a.sc"), "a");
  EXPECT_EQ(glyph_name_base(".notdef"), ".notdef");
  EXPECT_EQ(glyph_name_base("plain"), "plain");
  EXPECT_EQ(glyph_name_base("f_i.alt.2"), "f_i");
}

TEST(GlyphNames, TexAndDingbatRules) {
  // A subset prefix such as ABCDEF+ is passed over before the family name is matched. XCMSY+Foo
  // has the letters CMSY, but neither at its start nor right after the plus sign, so it does not
  // match.
  EXPECT_TRUE(is_tex_math_font("ABCDEF+CMSY10"));
  EXPECT_TRUE(is_tex_math_font("LMMath-Regular"));
  EXPECT_FALSE(is_tex_math_font("Helvetica"));
  EXPECT_FALSE(is_tex_math_font("XCMSY+Foo"));

  // With the flag set, a name made of a known stem and a size suffix gives the marker: parenleft
  // plus Big matches, parenleft plus Huge does not. The marker says that a glyph is drawn though
  // its character is not known, which kGlyphNone does not say. Names with an ordinary reading,
  // such as A, keep it.
  const NameCase tex[] = {
      {"arrowdblup", kUnknownGlyphMarker},
      {"parenleftBig", kUnknownGlyphMarker},
      {"bracketrightbigg", kUnknownGlyphMarker},
      {"braceex", kUnknownGlyphMarker},  // a bare stem (empty suffix)
      {"integraldisplay", kUnknownGlyphMarker},
      {"parenleftHuge", kGlyphNone},  // not a size suffix
      {"foo", kGlyphNone},
      {"A", 'A'},
      {".notdef", kNotdefMarker},
  };
  for (const auto& c : tex) EXPECT_EQ(tex_glyph_char(c.name, true), c.want) << c.name;
  // The same name that gave the marker above gives nothing once the font is not a TeX math font.
  EXPECT_EQ(tex_glyph_char("arrowdblup", false), kGlyphNone);

  // The arguments are the character found so far, whether the font counts as a dingbat font, and
  // the glyph name. Numbers are accepted from 1 to 206, so a206 and a207 test the two sides of the
  // upper limit. The last call shows that a character already found is kept even when the name
  // would match.
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, true, "a1"), kUnknownGlyphMarker);
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, true, "a206"), kUnknownGlyphMarker);
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, true, "a207"), kGlyphNone);
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, true, "a0"), kGlyphNone);
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, true, "a1000"), kGlyphNone);
  EXPECT_EQ(dingbat_glyph_char(kGlyphNone, false, "a12"), kGlyphNone);
  EXPECT_EQ(dingbat_glyph_char('x', true, "a12"), 'x');
}

// ---- published tables, sampled against the reference tables ----

TEST(PublishedTables, NamedEncodings) {
  // These three lookups are dereferenced at once, so a missing table would crash the test instead
  // of failing a check. The two after them show that an unsupported name and a name in the wrong
  // case both give a null pointer.
  const CodeNames& std_enc = *named_encoding_names("StandardEncoding");
  const CodeNames& win = *named_encoding_names("WinAnsiEncoding");
  const CodeNames& mac = *named_encoding_names("MacRomanEncoding");
  EXPECT_EQ(named_encoding_names("MacExpertEncoding"), nullptr);
  EXPECT_EQ(named_encoding_names("winansiencoding"), nullptr);

  struct Sample {
    const CodeNames* table;
    int code;
    const char* name;
  };
  // Codes where the tables differ are the useful ones: 0x27 is quoteright in StandardEncoding but
  // quotesingle in the other two. In WinAnsi the unused codes from 127 up, such as 129 and 141,
  // read as bullet, while 160 and 173 repeat space and hyphen. An empty string means that the code
  // has no name.
  const Sample samples[] = {
      {&std_enc, 0x27, "quoteright"}, {&std_enc, 0x60, "quoteleft"},
      {&std_enc, 0xA4, "fraction"},   {&std_enc, 0xE1, "AE"},
      {&std_enc, 0xF5, "dotlessi"},   {&std_enc, 0xAE, "fi"},
      {&std_enc, 0xA0, ""},           {&std_enc, 0x1F, ""},
      {&win, 0x27, "quotesingle"},    {&win, 0x60, "grave"},
      {&win, 0x80, "Euro"},           {&win, 0x95, "bullet"},
      {&win, 160, "space"},           {&win, 173, "hyphen"},
      {&win, 127, "bullet"},          {&win, 129, "bullet"},
      {&win, 141, "bullet"},          {&win, 143, "bullet"},
      {&win, 144, "bullet"},          {&win, 157, "bullet"},
      {&win, 0x9E, "zcaron"},         {&win, 0x9F, "Ydieresis"},
      {&win, 0xFF, "ydieresis"},      {&win, 0x1F, ""},
      {&mac, 0x27, "quotesingle"},    {&mac, 0xDB, "currency"},
      {&mac, 0xCA, "space"},          {&mac, 0xDE, "fi"},
      {&mac, 0xF5, "dotlessi"},       {&mac, 0x80, "Adieresis"},
  };
  for (const auto& s : samples) EXPECT_EQ((*s.table)[s.code], s.name) << s.code;
  // These codes must stay unnamed in the PDF form of MacRoman, although the Mac OS character set
  // assigns characters to many of them, for instance the not-equal sign at 173. Filling them in
  // from a general Mac Roman table would break this check.
  for (int left_out : {127, 173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215, 240}) {
    EXPECT_EQ(mac[left_out], "") << left_out;
  }
  // The bullet filling in WinAnsi does not reach down to the control codes, which stay unnamed.
  for (int code = 0; code < 32; ++code) {
    EXPECT_EQ(win[code], "");
    EXPECT_EQ(mac[code], "");
  }
}

TEST(PublishedTables, BuiltInEncodingsAndGlyphLists) {
  // Index 12 is Symbol and 13 is ZapfDingbats, the same numbers that standard_font_index returns.
  EXPECT_EQ((*standard_font_builtin_names(12))[0x61], "alpha");
  EXPECT_EQ((*standard_font_builtin_names(12))[0xD6], "radical");
  EXPECT_EQ((*standard_font_builtin_names(13))[0x21], "a1");
  EXPECT_EQ((*standard_font_builtin_names(13))[0x23], "a202");
  // This compares pointers, not contents: a text font must share the StandardEncoding table
  // itself, so an equal copy would fail.
  EXPECT_EQ(standard_font_builtin_names(3), named_encoding_names("StandardEncoding"));

  const auto& latin = font_tables::kLatinCharacterSet;
  // The comparison is a strict less-than on names, so this proves the order but would let two
  // equal neighbours pass.
  EXPECT_TRUE(std::is_sorted(latin.begin(), latin.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  const auto& symbol = font_tables::kSymbolGlyphs;
  EXPECT_TRUE(std::is_sorted(symbol.begin(), symbol.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  // Both names still resolve in the NameToChar test, to 0x2212 and 0xB5, so their values have to
  // come from outside this list. Adding them here would give them a second source.
  for (const auto& e : latin) {
    EXPECT_NE(e.name, "minus");
    EXPECT_NE(e.name, "mu");
  }
  // The Symbol list differs from the general one in places: mu is the Greek letter 0x3BC here but
  // the micro sign 0xB5 in glyph_name_to_char. Delta and Omega map to the increment and ohm signs,
  // 0x2206 and 0x2126, not to the Greek capitals.
  const std::pair<const char*, GlyphChar> symbol_samples[] = {
      {"arrowhorizex", 0xF8E7}, {"radicalex", 0xF8E5}, {"space", 0x20},
      {"Delta", 0x2206},        {"Omega", 0x2126},     {"mu", 0x3BC},
      {"alpha", 0x3B1},         {"Euro", 0x20AC},      {"nosuchname", kGlyphNone},
  };
  for (const auto& [name, want] : symbol_samples) EXPECT_EQ(symbol_glyph_char(name), want) << name;

  // Valid indexes run from 0 to 257, which makes 258 names. PostNames lookups depend on that
  // limit, because an index of 258 or more points into the font's own names.
  EXPECT_EQ(mac_standard_glyph_name(0), ".notdef");
  EXPECT_EQ(mac_standard_glyph_name(2), "nonmarkingreturn");
  EXPECT_EQ(mac_standard_glyph_name(3), "space");
  EXPECT_EQ(mac_standard_glyph_name(257), "dcroat");
  EXPECT_EQ(mac_standard_glyph_name(258), std::nullopt);
}

TEST(PublishedTables, Core14Metrics) {
  // Twelve text fonts come first, then Symbol with 190 glyphs and ZapfDingbats with 202. The
  // position in this array is the font index used by core14_metrics and standard_font_index, so
  // reordering the tables would change the meaning of both.
  const size_t sizes[14] = {315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 190, 202};
  for (size_t i = 0; i < 14; ++i) {
    const auto table = font_tables::kCore14Metrics[i];
    EXPECT_EQ(table.size(), sizes[i]) << i;
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  }
  EXPECT_EQ(core14_metrics(0, "H"), (Core14Metric{722, 77, 646}));
  EXPECT_EQ(core14_metrics(0, "space"), (Core14Metric{278, 0, 0}));
  EXPECT_EQ(core14_metrics(4, "A"), (Core14Metric{722, 15, 706}));
  EXPECT_EQ(core14_metrics(8, "W")->width, 600);
  EXPECT_EQ(core14_metrics(12, "alpha")->width, 631);
  EXPECT_EQ(core14_metrics(13, "a1")->width, 974);
  // Helvetica has no glyph named alpha, and 14 and -1 lie just outside the range of 0 to 13. All
  // three give an empty optional, so callers need no range check of their own.
  EXPECT_EQ(core14_metrics(0, "alpha"), std::nullopt);
  EXPECT_EQ(core14_metrics(14, "A"), std::nullopt);
  EXPECT_EQ(core14_metrics(-1, "A"), std::nullopt);

  // The width is the sum of the glyph widths: 722 for H, 556 for e, 222 twice for l and 556 for o,
  // which makes 2278.
  EXPECT_EQ(helvetica_width("Hello"), 2278.0);
  EXPECT_EQ(helvetica_width(""), 0.0);
  EXPECT_EQ(helvetica_width(std::string("\x01\x1f", 2)), 0.0);  // control bytes add 0
  EXPECT_EQ(helvetica_width("\x80"), 556.0);                    // Euro through WinAnsi
}

TEST(PublishedTables, StandardFontIndex) {
  EXPECT_EQ(standard_font_index("Type1", "Helvetica"), 0);
  EXPECT_EQ(standard_font_index("MMType1", "Times-BoldItalic"), 7);
  EXPECT_EQ(standard_font_index("Type1", "Courier-BoldOblique"), 11);
  EXPECT_EQ(standard_font_index("Type1", "Symbol"), 12);
  EXPECT_EQ(standard_font_index("Type1", "ZapfDingbats"), 13);
  EXPECT_EQ(standard_font_index("TrueType", "Helvetica"), std::nullopt);
  EXPECT_EQ(standard_font_index("Type1", "ABCDEF+Helvetica"), std::nullopt);
  EXPECT_EQ(standard_font_index("Type1", "Arial"), std::nullopt);
  EXPECT_EQ(standard_font_index("Type1", "TimesNewRoman"), std::nullopt);
}

// ---- the simple-font table ----

// TestReaders: a plain implementation of the font-program readers, enough to
// feed Type 1 clear text and TrueType table directories into the table.
class TestReaders : public FontProgramReaders {
 public:
  // Splits on white space, with each brace as a token of its own, so "{ 1 index" and "{1 index"
  // read alike. A slash does not split, which keeps /Encoding in one piece but means that "65/B"
  // would stay joined; the test programs therefore put spaces between tokens.
  std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view text) const override {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
      // The cast matters because isspace is undefined for negative values, and bytes from 0x80 up
      // can be negative as plain char.
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (!current.empty()) tokens.push_back(current);
        current.clear();
      } else if (c == '{' || c == '}') {
        if (!current.empty()) tokens.push_back(current);
        current.clear();
        tokens.emplace_back(1, c);
      } else {
        current += c;
      }
    }
    if (!current.empty()) tokens.push_back(current);
    // Everything from eexec on is encrypted data and not clear text, so it is dropped along with
    // the word itself. When the word is missing, find returns the end and nothing is erased.
    auto eexec = std::find(tokens.begin(), tokens.end(), "eexec");
    tokens.erase(eexec, tokens.end());
    if (tokens.empty()) return std::nullopt;
    return tokens;
  }
  // Reads a decimal number or the PostScript radix form, where the part before # is the base:
  // 8#102 is 1*64 + 0*8 + 2 = 66.
  std::optional<int64_t> postscript_integer(std::string_view token) const override {
    int base = 10;
    size_t hash = token.find('#');
    std::string digits(token);
    if (hash != std::string_view::npos) {
      base = std::stoi(std::string(token.substr(0, hash)));
      digits = token.substr(hash + 1);
    }
    if (digits.empty()) return std::nullopt;
    size_t used = 0;
    int64_t v = std::stoll(digits, &used, base);
    // stoll stops quietly at the first character it cannot use, so a token such as 12x would pass
    // as 12 without this check.
    if (used != digits.size()) return std::nullopt;
    return v;
  }
  // Returns the offset and length stored in the table's record.
  std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) const override {
    // Directory: version (4), numTables (2), 6 bytes, then 16-byte records.
    if (program.size() < 12) return std::nullopt;
    // Numbers in the directory are big-endian. The casts to uint8_t stop a byte from 0x80 up being
    // sign-extended and spoiling the higher bits.
    const size_t count = (static_cast<uint8_t>(program[4]) << 8) | static_cast<uint8_t>(program[5]);
    // The second condition asks for the whole 16-byte record to lie inside the program, so a count
    // larger than the data ends the loop early and substr and rec[at] stay in range.
    for (size_t i = 0; i < count && 12 + 16 * (i + 1) <= program.size(); ++i) {
      const std::string_view rec = program.substr(12 + 16 * i, 16);
      auto u32 = [&](size_t at) {
        return (size_t{static_cast<uint8_t>(rec[at])} << 24) | (size_t{static_cast<uint8_t>(rec[at + 1])} << 16) |
               (size_t{static_cast<uint8_t>(rec[at + 2])} << 8) | static_cast<uint8_t>(rec[at + 3]);
      };
      // Within a record the tag takes bytes 0 to 3 and the checksum 4 to 7, which is not looked
      // at; the offset is at 8 and the length at 12.
      if (rec.substr(0, 4) == tag) return std::make_pair(u32(8), u32(12));
    }
    return std::nullopt;
  }
};

// Appends the high byte first, the order TrueType uses. Bits above the low 16 are dropped, which
// put32 relies on being harmless for each of its halves.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

// truetype_with_cmap returns a one-table program whose cmap has one record
// (platform 3, encoding |encoding|) pointing at a format 4 subtable of
// |seg_count| segments.
std::string truetype_with_cmap(uint32_t encoding, uint32_t seg_count) {
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, 1);
  put16(cmap, 3);
  put16(cmap, encoding);
  // The subtable offset counts from the start of the cmap table: 4 bytes of header plus one 8-byte
  // record is 12.
  put32(cmap, 12);
  std::string sub;
  put16(sub, 4);
  // A format 4 subtable has 14 bytes of header, 2 of padding and four arrays of 2 bytes per
  // segment, so two segments need 16 + 8 * 2 = 32 bytes.
  put16(sub, static_cast<uint32_t>(16 + 8 * seg_count));
  put16(sub, 0);
  // The field holds twice the number of segments: 4 for two segments and 2 for one. This is the
  // value that SymbolicTrueType tests against the limit of 4.
  put16(sub, 2 * seg_count);
  // Eight bytes are written by now, so for two segments 24 zero bytes follow. The segment arrays
  // are left as zeros, and the tests only need the subtable's header and length to be right.
  sub.append(16 + 8 * seg_count - sub.size(), '\0');
  cmap += sub;
  std::string program;
  put32(program, 0x00010000);
  put16(program, 1);
  program.append(6, '\0');
  program += "cmap";
  put32(program, 0);
  // The table data starts at 28, after the 12-byte header and a single 16-byte record. Adding a
  // second table would move it.
  put32(program, 28);
  put32(program, static_cast<uint32_t>(cmap.size()));
  return program + cmap;
}

// Sets just the three facts that each test needs; the others, such as embedded, symbolic and the
// font programs, keep their defaults until a test assigns them.
SimpleFontFacts font(std::string subtype, std::string base_font, EncodingEntry encoding) {
  SimpleFontFacts f;
  f.subtype = std::move(subtype);
  f.base_font = std::move(base_font);
  f.encoding = std::move(encoding);
  return f;
}

// Runs both stages in order. The second needs the named base encoding as well, because a marker is
// turned into a character through it: code 0x80 becomes 0x20AC under WinAnsi. An entry of
// kGlyphNone ends up as kNoChar.
SimpleEncoding completed(const SimpleFontFacts& f) {
  TestReaders readers;
  return complete_simple_encoding(simple_font_encoding(f, readers), named_base_encoding(f.encoding));
}

EncodingDictionary differences(std::vector<DifferencesElement> elements, BaseEncodingEntry base = EncodingAbsent{}) {
  return EncodingDictionary{std::move(base), std::move(elements)};
}

// Used where a font is refused as a whole, since checking a single code would not show that no
// other entry was filled in.
bool all_equal(const RawEncoding& raw, GlyphChar v) {
  return std::all_of(raw.begin(), raw.end(), [&](GlyphChar e) { return e == v; });
}

TEST(SimpleFontEncoding, SymbolicTrueType) {
  TestReaders readers;
  SimpleFontFacts f = font("TrueType", "Arial", EncodingName{"WinAnsiEncoding"});
  f.symbolic = true;
  f.embedded = true;
  // Being symbolic and embedded rules out the WinAnsi names, so even the letters get nothing. The
  // next step changes both the font name and the program, after which each case below breaks one
  // condition at a time.
  EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kGlyphNone));

  f.base_font = "ABCDEF+Wingdings-Regular";
  f.font_file2 = truetype_with_cmap(0, 2);
  EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kUnknownGlyphMarker));
  const SimpleEncoding done = completed(f);
  EXPECT_EQ(done[65], 'A');
  EXPECT_EQ(done[0x80], 0x20AC);

  f.font_file2 = truetype_with_cmap(1, 2);  // (3,1) is not the symbol subtable
  EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kGlyphNone));
  f.font_file2 = truetype_with_cmap(0, 1);  // segCountX2 of 2 is below 4
  EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kGlyphNone));
  f.font_file2.reset();  // program not decoded in full
  EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kGlyphNone));
}

TEST(SimpleFontEncoding, DefaultsAndNamedTables) {
  TestReaders readers;
  // Unembedded Helvetica without /Encoding: 0xA0 has no StandardEncoding name.
  SimpleFontFacts helvetica = font("Type1", "Helvetica", EncodingAbsent{});
  RawEncoding raw = simple_font_encoding(helvetica, readers);
  // The marker and the final value are checked apart: without a base encoding, completion turns
  // the marker at 0xA0 into the code itself, but gives the replacement character at code 0.
  EXPECT_EQ(raw[0xA0], kUnknownGlyphMarker);
  EXPECT_EQ(raw[0x27], 0x2019u);  // quoteright
  EXPECT_EQ(completed(helvetica)[0xA0], 0xA0);
  EXPECT_EQ(completed(helvetica)[0], 0xFFFD);

  // Differences: an unknown name gives nothing; .notdef keeps a glyph.
  SimpleFontFacts foo = font("Type1", "Helvetica", differences({int64_t{65}, EncodingName{"foo"}}));
  EXPECT_EQ(simple_font_encoding(foo, readers)[65], kGlyphNone);
  EXPECT_EQ(completed(foo)[65], kNoChar);
  SimpleFontFacts notdef = font("Type1", "Helvetica", differences({int64_t{65}, EncodingName{".notdef"}}));
  EXPECT_EQ(simple_font_encoding(notdef, readers)[65], kUnknownGlyphMarker);
  EXPECT_EQ(completed(notdef)[65], 'A');

  // Differences over a named base: positions advance, past 255 nothing is written.
  SimpleFontFacts diff = font("TrueType", "Arial",
                              differences({int64_t{254}, EncodingName{"A"}, EncodingName{"B"}, EncodingName{"C"},
                                           DifferencesOther{}, int64_t{32}, EncodingName{"Euro"}},
                                          EncodingName{"WinAnsiEncoding"}));
  diff.embedded = true;
  const SimpleEncoding d = completed(diff);
  EXPECT_EQ(d[254], 'A');
  EXPECT_EQ(d[255], 'B');
  EXPECT_EQ(d[32], 0x20AC);
  EXPECT_EQ(d[0xE9], 0xE9);     // eacute from the base table
  EXPECT_EQ(d[0x10], kNoChar);  // embedded, no name, no program table

  // Helvetica has a default table, yet none of these three entries falls back to it. A default is
  // used when the encoding is absent, not when it is present and cannot be used.
  SimpleFontFacts expert = font("Type1", "Helvetica", EncodingName{"MacExpertEncoding"});
  EXPECT_TRUE(all_equal(simple_font_encoding(expert, readers), kGlyphNone));
  SimpleFontFacts bad_base = font("Type1", "Helvetica", differences({}, BaseEncodingOther{}));
  EXPECT_TRUE(all_equal(simple_font_encoding(bad_base, readers), kGlyphNone));
  SimpleFontFacts unusable = font("Type1", "Helvetica", EncodingUnusable{});
  EXPECT_TRUE(all_equal(simple_font_encoding(unusable, readers), kGlyphNone));

  // No default table: embedded non-symbolic TrueType, or a non-standard font.
  SimpleFontFacts embedded_tt = font("TrueType", "Arial", EncodingAbsent{});
  embedded_tt.embedded = true;
  EXPECT_TRUE(all_equal(simple_font_encoding(embedded_tt, readers), kGlyphNone));
  SimpleFontFacts other = font("Type1", "Garamond", EncodingAbsent{});
  EXPECT_TRUE(all_equal(simple_font_encoding(other, readers), kGlyphNone));

  // An unembedded font named without a glyph name at a code: the marker.
  SimpleFontFacts win = font("TrueType", "Arial", EncodingName{"WinAnsiEncoding"});
  // Compare d[0x10] above: the same code without a name gives nothing when the font is embedded,
  // but a marker here, which completes to the code itself.
  EXPECT_EQ(simple_font_encoding(win, readers)[0x10], kUnknownGlyphMarker);
  EXPECT_EQ(completed(win)[0x10], 0x10);
}

TEST(SimpleFontEncoding, SymbolZapfAndTex) {
  TestReaders readers;
  SimpleFontFacts symbol = font("Type1", "Symbol", EncodingAbsent{});
  RawEncoding raw = simple_font_encoding(symbol, readers);
  EXPECT_EQ(raw[0x61], 0x3B1u);   // alpha
  EXPECT_EQ(raw[0x44], 0x2206u);  // Delta
  EXPECT_EQ(raw[0x01], kUnknownGlyphMarker);
  // A named table on the Symbol font falls back to the Symbol list.
  SimpleFontFacts symbol_diff = font("Type1", "Symbol", differences({int64_t{66}, EncodingName{"arrowhorizex"}}));
  EXPECT_EQ(simple_font_encoding(symbol_diff, readers)[66], 0xF8E7u);
  symbol_diff.embedded = true;  // an embedded Symbol does not use the list
  EXPECT_EQ(simple_font_encoding(symbol_diff, readers)[66], kGlyphNone);

  SimpleFontFacts zapf = font("Type1", "ZapfDingbats", EncodingAbsent{});
  // The marker stands at every code, even those that have a name in the built-in table, such as a1
  // at 0x21.
  EXPECT_TRUE(all_equal(simple_font_encoding(zapf, readers), kUnknownGlyphMarker));

  // The names take codes 1 to 4 in turn. The prefix before CMSY10 does not hinder the TeX rules,
  // and foo shows that those rules do not accept unknown names in general.
  SimpleFontFacts cmsy = font("Type1", "XYZABC+CMSY10",
                              differences({int64_t{1}, EncodingName{"arrowdblup"}, EncodingName{"parenleftBig"},
                                           EncodingName{"bracketrightbigg"}, EncodingName{"foo"}}));
  raw = simple_font_encoding(cmsy, readers);
  EXPECT_EQ(raw[1], kUnknownGlyphMarker);
  EXPECT_EQ(raw[2], kUnknownGlyphMarker);
  EXPECT_EQ(raw[3], kUnknownGlyphMarker);
  EXPECT_EQ(raw[4], kGlyphNone);
}

// Type 3 glyphs named "a" and a number, as TeX's bitmap fonts name them:
// read as poppler reads them (the code, or the number when every entry is
// such a name or a code from 0 to 5), never by what the number might mean
// in a TeX encoding; a name no glyph list here holds leaves the font unread.
TEST(SimpleFontEncoding, Type3NumberedGlyphNames) {
  // Wraps the name in the variant type, so that names and int64_t positions can stand together in
  // one braced list.
  auto named = [](std::string name) { return DifferencesElement{EncodingName{std::move(name)}}; };
  struct Case {
    const char* name;
    std::string subtype;
    std::vector<DifferencesElement> differences;
    std::vector<std::pair<uint8_t, int32_t>> codes;
  };
  // The starting code decides between the two readings: a70 at code 5 gives 70, which is 'F',
  // while at code 6 it gives 6. In the row with B among the names, a72 falls on code 2 and
  // therefore gives 0x02, not 72. Code 0 and number 0 both come out as 0xFFFD.
  const Case cases[] = {
      {"pdfTeX's T1 names: each code as itself",
       "Type3",
       {int64_t{16}, named("a16"), named("a17"), int64_t{18}, named(".notdef"), int64_t{65}, named("a65")},
       {{16, 0x10}, {17, 0x11}, {65, 'A'}}},
      {"names at other codes: the code", "Type3", {int64_t{65}, named("a66"), named("a67")}, {{65, 'A'}, {66, 'B'}}},
      {"numbered from code 5: the number", "Type3", {int64_t{5}, named("a70"), named("a71")}, {{5, 'F'}, {6, 'G'}}},
      {"numbered from code 6: the code", "Type3", {int64_t{6}, named("a70")}, {{6, 0x06}}},
      {"a glyph-list name among them: the code",
       "Type3",
       {int64_t{0}, named("a70"), named("B"), named("a72")},
       {{0, 0xFFFD}, {1, 'B'}, {2, 0x02}}},
      {"number 0 is the replacement character",
       "Type3",
       {int64_t{0}, named("a0"), named("a66")},
       {{0, 0xFFFD}, {1, 'B'}}},
      {"a name no glyph list holds beside them",
       "Type3",
       {int64_t{65}, named("a65"), named("g3")},
       {{65, kNoChar}, {66, kNoChar}}},
      {"four digits", "Type3", {int64_t{65}, named("a1000")}, {{65, kNoChar}}},
      {"a Type 1 font", "Type1", {int64_t{65}, named("a65")}, {{65, kNoChar}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimpleEncoding done = completed(font(c.subtype, "", differences(c.differences)));
    for (const auto& [code, expected] : c.codes) EXPECT_EQ(done[code], expected) << int(code);
  }
}

// Builds the clear-text part of a program and ends it with eexec, where TestReaders stops. Text in
// after lands behind the encoding but still before eexec, so a test can use it to add tokens that
// follow the definition.
std::string type1_program(const std::string& encoding_part, const std::string& after = "") {
  return "%!PS-AdobeFont-1.0: Test 001\n/FontName /Test def\n" + encoding_part + after +
         "\ncurrentdict end\ncurrentfile eexec\n\x01\x02binary";
}

// Leaves the filled array on the stack without a def, so each user adds its own dup ... put groups
// and the closing def. The "no def" row depends on this.
const char* kPrologue = "/Encoding 256 array 0 1 255 { 1 index exch /.notdef put } for\n";

TEST(SimpleFontEncoding, Type1ProgramEncoding) {
  TestReaders readers;
  SimpleFontFacts f = font("Type1", "ABCDEF+Dingbats-Custom", EncodingAbsent{});
  f.embedded = true;
  // One entry for each outcome: a listed name, a numbered name, .notdef and an unknown name. Code
  // 69 is not set at all and shows what the loop in the prologue left behind.
  f.font_file = type1_program(std::string(kPrologue) +
                              "dup 65 /B put\ndup 8#102 /a12 put\ndup 67 /.notdef put\ndup 68 /foo put\n"
                              "readonly def\n");
  RawEncoding raw = simple_font_encoding(f, readers);
  EXPECT_EQ(raw[65], 'B');
  EXPECT_EQ(raw[66], kUnknownGlyphMarker);  // numbered dingbat name, radix code
  EXPECT_EQ(raw[67], kNotdefMarker);
  EXPECT_EQ(raw[68], kGlyphNone);
  EXPECT_EQ(raw[69], kNotdefMarker);  // left at .notdef by the prologue
  SimpleEncoding done = completed(f);
  EXPECT_EQ(done[66], 66);
  EXPECT_EQ(done[68], kNoChar);

  // PFB segment header is skipped.
  SimpleFontFacts pfb = f;
  // The explicit length of 6 keeps the zero bytes, at which a plain C string would end. The header
  // states a segment length of 16, far less than the program, and 'B' is still found, so that
  // length does not limit the reading.
  pfb.font_file = std::string("\x80\x01\x10\x00\x00\x00", 6) + *f.font_file;
  EXPECT_EQ(simple_font_encoding(pfb, readers)[65], 'B');

  f.font_file = type1_program("/Encoding StandardEncoding def\n");
  raw = simple_font_encoding(f, readers);
  EXPECT_EQ(raw[0x27], 0x2019u);
  // An unnamed code counts as .notdef here, because the program's own encoding says so. The
  // unembedded Helvetica in the test above gives kUnknownGlyphMarker for the same code.
  EXPECT_EQ(raw[0xA0], kNotdefMarker);

  struct Refused {
    const char* why;
    std::string program;
  };
  // Each row breaks a single rule, and the whole encoding is refused instead of keeping the
  // entries that could be read. In "changed later" the extra put goes into another dictionary, so
  // a put after the definition is enough for refusal, whichever object it changes. The loop ending
  // at 254 would leave code 255 unset.
  const Refused refused[] = {
      {"changed later", type1_program(std::string(kPrologue) + "dup 65 /B put def\n", "/Private 1 dict dup /X 1 put")},
      {"non-canonical loop", type1_program("/Encoding 256 array 0 1 254 { 1 index exch /.notdef put } for def\n")},
      {"code above 255", type1_program(std::string(kPrologue) + "dup 256 /B put def\n")},
      {"malformed group", type1_program(std::string(kPrologue) + "dup 65 B put def\n")},
      {"no def", type1_program(std::string(kPrologue) + "dup 65 /B put")},
      {"no header", "%!NotAFont\n" + std::string(kPrologue) + "def\n"},
      {"too short", "%!Font"},
  };
  for (const auto& r : refused) {
    f.font_file = r.program;
    EXPECT_TRUE(all_equal(simple_font_encoding(f, readers), kGlyphNone)) << r.why;
  }
}

// A code counts as drawn by name only where a viewer picks its glyph by a
// standard name the encoding itself gives.
TEST(SimpleFontEncoding, CodesDrawnByName) {
  TestReaders readers;
  auto named = [](std::string name) { return DifferencesElement{EncodingName{std::move(name)}}; };
  // The names land on codes 65 to 69 in this order, so each differs from the character its code
  // suggests. Type 1 and Type 3 fonts share the list below to show that the same names count in
  // one and not in the other.
  const EncodingDictionary lying_names =
      differences({int64_t{65}, named("g123"), named("uni0042"), named("a.sc"), named("one.oldstyle"), named("fi")});
  SimpleFontFacts embedded_type1 = font("Type1", "ABCDEF+Custom", EncodingAbsent{});
  embedded_type1.embedded = true;
  embedded_type1.font_file = type1_program("/Encoding StandardEncoding def\n");
  SimpleFontFacts symbolic_truetype = font("TrueType", "Arial", EncodingName{"WinAnsiEncoding"});
  symbolic_truetype.symbolic = true;
  SimpleFontFacts embedded_differences = font("Type1", "ABCDEF+Custom", lying_names);
  embedded_differences.embedded = true;
  struct Case {
    const char* name;
    SimpleFontFacts font;
    std::vector<std::pair<uint8_t, bool>> codes;
  };
  // The first rows vary which codes have a standard name; the rows from Type 3 on show fonts where
  // no tested code counts, whatever the names say. 0xE9 passes in both WinAnsi and
  // StandardEncoding, though it names a different glyph in each, while g123 at 65 fails because it
  // is no standard name.
  const Case cases[] = {
      {"a standard font in WinAnsi",
       font("Type1", "Helvetica", EncodingName{"WinAnsiEncoding"}),
       {{'A', true}, {0xE9, true}, {0x10, false}}},
      {"a standard font in its standard encoding",
       font("Type1", "Times-Roman", EncodingAbsent{}),
       {{'A', true}, {0xE9, true}, {0x80, false}}},
      {"a non-symbolic TrueType font in WinAnsi",
       font("TrueType", "Arial", EncodingName{"WinAnsiEncoding"}),
       {{'A', true}}},
      {"standard names in /Differences",
       embedded_differences,
       {{65, false}, {66, true}, {67, true}, {68, true}, {69, true}, {'Z', false}}},
      {"/Differences over WinAnsi",
       font("Type1", "Helvetica", differences({int64_t{65}, named("B")}, EncodingName{"WinAnsiEncoding"})),
       {{'A', true}, {'C', true}}},
      {"a Type 3 font", font("Type3", "", lying_names), {{66, false}, {67, false}}},
      {"a symbolic TrueType font", symbolic_truetype, {{'A', false}}},
      {"the Symbol font", font("Type1", "Symbol", EncodingAbsent{}), {{'a', false}}},
      {"ZapfDingbats", font("Type1", "ZapfDingbats", EncodingAbsent{}), {{'a', false}}},
      {"an embedded font's own encoding", embedded_type1, {{'A', false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::bitset<256> by_name = codes_drawn_by_name(c.font, simple_font_encoding(c.font, readers));
    for (const auto& [code, expected] : c.codes) EXPECT_EQ(by_name[code], expected) << int(code);
  }
}

TEST(PostNames, Lookups) {
  // With no name_index the glyph number is used directly as an index into the Mac standard names,
  // so 3 gives space and 258 is out of range.
  PostNames v1;
  EXPECT_EQ(post_glyph_name(v1, 3), "space");
  EXPECT_EQ(post_glyph_name(v1, 258), std::nullopt);

  PostNames v2;
  // Values below 258 select a Mac standard name, and higher ones select names[value - 258]. So 36
  // is A, 259 is names[1], and 300 would need names[42], which is not there.
  v2.name_index = std::vector<uint16_t>{0, 36, 258, 259, 300};
  v2.names = {"A.swash", "uni0416"};
  EXPECT_EQ(post_glyph_name(v2, 1), "A");
  EXPECT_EQ(post_glyph_name(v2, 2), "A.swash");
  EXPECT_EQ(post_glyph_name(v2, 3), "uni0416");
  EXPECT_EQ(post_glyph_name(v2, 4), std::nullopt);  // beyond the stored names
  EXPECT_EQ(post_glyph_name(v2, 5), std::nullopt);  // beyond the index array

  // A and A.swash both read as 'A' and appear once, while .notdef has no character and is left
  // out, although the list of names keeps it.
  EXPECT_EQ(post_glyph_chars(v2), (std::vector<char32_t>{'A', 0x416}));
  EXPECT_EQ(post_glyph_names(v2), (std::vector<std::string_view>{".notdef", "A", "A.swash", "uni0416"}));

  // Glyphs sharing a name index, and a name kept empty, each name once.
  PostNames shared;
  // Glyph 0 has f_i, yet A comes first in both results, so they are in sorted order and not in
  // glyph order. A and uni0041 remain two names but give one character.
  shared.name_index = std::vector<uint16_t>{259, 258, 259, 36, 36, 260};
  shared.names = {"", "f_i", "uni0041"};
  EXPECT_EQ(post_glyph_chars(shared), (std::vector<char32_t>{'A', 0xFB01}));
  EXPECT_EQ(post_glyph_names(shared), (std::vector<std::string_view>{"A", "f_i", "uni0041"}));
}

}  // namespace
}  // namespace veskar
