// Embedded font program readers: TrueType directories, cmap subtables and
// post names, the Type 1 split, built-in encodings and /CharStrings, CFF
// encodings, charsets and glyph names, and the PDF's own glyph names; on
// programs built to order and on fonts installed from Debian packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "font_programs.hpp"
#include "veskar/font/program.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using testing::be16;
using testing::be32;

// A fatal ASSERT returns without a value, so it cannot be used in a function that returns a
// string. A missing font is therefore recorded as a failure here and an empty string goes back to
// the caller, which carries on until one of its own checks stops it.
std::string real_font(const char* path) {
  std::string bytes = testing::read_font_file(path);
  EXPECT_FALSE(bytes.empty()) << path << " is missing: install the font packages (scripts/setup)";
  return bytes;
}

TEST(SfntReaders, TableDirectoryVersions) {
  const std::string maxp = testing::maxp_table(7);
  EXPECT_TRUE(sfnt_table(testing::sfnt_program({{"maxp", maxp}}), "maxp").has_value());
  // The tag "true" is accepted as a version just like the default one, and the table comes back
  // the same way.
  EXPECT_TRUE(sfnt_table(testing::sfnt_program({{"maxp", maxp}}, "true"), "maxp").has_value());
  // A CFF-based OpenType program has no tables for these readers.
  EXPECT_FALSE(sfnt_table(testing::sfnt_program({{"maxp", maxp}}, "OTTO"), "maxp").has_value());
  EXPECT_FALSE(sfnt_table(testing::sfnt_program({{"maxp", maxp}}), "cmap").has_value());
  // A table that runs past the data.
  std::string cut = testing::sfnt_program({{"maxp", maxp}});
  // The directory still declares the full length while the last four bytes are gone. The lookup
  // must refuse the table, not hand back a shortened one.
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(sfnt_table(cut, "maxp").has_value());
}

TEST(SfntReaders, CmapSubtablesAndLookups) {
  // The length field counts the six header bytes and the 512 zero bytes after them, 518 in all, so
  // the length is consistent and the record is passed over for its format alone.
  const std::string format2 = be16(2) + be16(6 + 512) + be16(0) + std::string(512, '\0');
  // The order of the records matters: the unreadable (3,1) record stands before the readable one,
  // so a lookup that gave up at the first matching pair would return nothing.
  const std::string program =
      testing::sfnt_program({{"cmap", testing::cmap_table({
                                          {3, 1, format2},
                                          {3, 1, testing::cmap_format4({{0x41, 5}, {0x4F, 9}})},
                                          {1, 0, testing::cmap_format0({{0x41, 3}})},
                                          {3, 0, testing::cmap_format6(0xF041, {0, 4, 6})},
                                          {3, 10, testing::cmap_format12({{0x1F600, 0x1F602, 40}, {0x41, 0x41, 0}})},
                                      })}});
  // The format 2 record is skipped and the later (3,1) record read.
  const auto c31 = cmap_subtable(program, 3, 1);
  ASSERT_TRUE(c31.has_value());
  EXPECT_EQ(cmap_glyph(*c31, 0x41), 5u);
  EXPECT_EQ(cmap_glyph(*c31, 0x4F), 9u);
  EXPECT_EQ(cmap_glyph(*c31, 0x42), std::nullopt);
  // The low 16 bits of 0x10041 are 0x41, which maps to glyph 5. A lookup that narrowed the code to
  // format 4's 16 bits would wrongly find that glyph.
  EXPECT_EQ(cmap_glyph(*c31, 0x10041), std::nullopt);
  const auto c10 = cmap_subtable(program, 1, 0);
  ASSERT_TRUE(c10.has_value());
  EXPECT_EQ(cmap_glyph(*c10, 0x41), 3u);
  EXPECT_EQ(cmap_glyph(*c10, 0x42), std::nullopt);  // glyph 0 is not found
  // Format 0 covers codes 0 to 255. Taking only the low byte of 0x141 would land on 0x41 and give
  // glyph 3.
  EXPECT_EQ(cmap_glyph(*c10, 0x141), std::nullopt);
  const auto c30 = cmap_subtable(program, 3, 0);
  ASSERT_TRUE(c30.has_value());
  // The subtable starts at 0xF041 and holds three glyphs, 0, 4 and 6. The first code hits the
  // stored 0 and so has no glyph, the next two give 4 and 6, and 0xF044 lies one past the end.
  EXPECT_EQ(cmap_glyph(*c30, 0xF041), std::nullopt);
  EXPECT_EQ(cmap_glyph(*c30, 0xF042), 4u);
  EXPECT_EQ(cmap_glyph(*c30, 0xF043), 6u);
  EXPECT_EQ(cmap_glyph(*c30, 0xF044), std::nullopt);
  // Format 12 groups: the first group holding the code decides.
  const auto c310 = cmap_subtable(program, 3, 10);
  ASSERT_TRUE(c310.has_value());
  EXPECT_EQ(cmap_glyph(*c310, 0x1F600), 40u);
  // A group gives its start glyph plus the distance from its start code: 40 + (0x1F602 - 0x1F600)
  // = 42. The end code belongs to the group, and 0x1F603 is the first one outside.
  EXPECT_EQ(cmap_glyph(*c310, 0x1F602), 42u);
  EXPECT_EQ(cmap_glyph(*c310, 0x1F603), std::nullopt);
  // This code is inside the second group, but that group starts at glyph 0, so the result counts
  // as not found.
  EXPECT_EQ(cmap_glyph(*c310, 0x41), std::nullopt);
  EXPECT_FALSE(cmap_subtable(program, 3, 4).has_value());
  // A format 12 subtable claiming more groups than allowed reads nothing.
  std::string many = testing::cmap_format12({{1, 1, 1}});
  // The group count sits at byte 12 of a format 12 subtable, after the format, a reserved field,
  // the length and the language (2 + 2 + 4 + 4 bytes). Only the count changes. The group itself
  // would still map code 1 to glyph 1, so the empty result below comes from the limit.
  many.replace(12, 4, be32(kMaxFormat12Groups + 1));
  const std::string many_program = testing::sfnt_program({{"cmap", testing::cmap_table({{3, 1, many}})}});
  const auto too_many = cmap_subtable(many_program, 3, 1);
  // The subtable itself is still found; the limit takes effect in the glyph lookup.
  ASSERT_TRUE(too_many.has_value());
  EXPECT_EQ(cmap_glyph(*too_many, 1), std::nullopt);
}

TEST(SfntReaders, PostNames) {
  // Version 1.0: the Macintosh standard order.
  const auto v1 = read_post_names(testing::sfnt_program({{"post", be32(0x00010000) + std::string(28, '\0')}}));
  ASSERT_TRUE(v1.has_value());
  // In the Macintosh order space (0x20) is glyph 3 and printable ASCII follows in sequence, so "A"
  // (0x41) is 3 + 33 = 36.
  EXPECT_EQ(post_glyph_name(*v1, 36), "A");
  // Version 2.0 with stored names.
  const auto v2 =
      read_post_names(testing::sfnt_program({{"post", testing::post_table_v2({".notdef", "A", "uni2126", "zero"})}}));
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(post_glyph_name(*v2, 1), "A");
  EXPECT_EQ(post_glyph_name(*v2, 2), "uni2126");
  EXPECT_EQ(post_glyph_name(*v2, 3), "zero");
  // Four names cover glyphs 0 to 3, so glyph 4 is the first without one.
  EXPECT_EQ(post_glyph_name(*v2, 4), std::nullopt);
  // An index list that runs past the table gives no names at all.
  std::string past = testing::post_table_v2({".notdef", "A"});
  // The glyph count follows the 32-byte header. Raised to 40 it calls for 80 bytes of indexes, far
  // more than a table built for two glyphs holds.
  past.replace(32, 2, be16(40));
  EXPECT_FALSE(read_post_names(testing::sfnt_program({{"post", past}})).has_value());
  // Highest index 257: no stored names are read, even when bytes follow.
  std::string std_only = be32(0x00020000) + std::string(28, '\0') + be16(2) + be16(0) + be16(257) +
                         "\x03"
                         "abc";
  // The bytes after the indexes form a valid length-prefixed name, "abc". Reading on without
  // looking at the highest index would store it.
  const auto standard = read_post_names(testing::sfnt_program({{"post", std_only}}));
  ASSERT_TRUE(standard.has_value());
  EXPECT_TRUE(standard->names.empty());
  EXPECT_EQ(post_extra_name_count({0, 257}), 0u);
  // Indexes below 258 refer to the Macintosh set and stored names start at 258. The highest index
  // decides how many are needed, gaps included: 300 - 257 = 43.
  EXPECT_EQ(post_extra_name_count({0, 258, 300}), 43u);
  // Versions other than 1.0 and 2.0.
  EXPECT_FALSE(read_post_names(testing::sfnt_program({{"post", be32(0x00030000) + std::string(28, '\0')}})));
}

TEST(SfntReaders, DejaVuCmapAndPostAgree) {
  // An installed TrueType font: every ASCII letter and digit the (3,1)
  // subtable maps lands on a glyph whose post name is that character.
  const std::string program = real_font(testing::kDejaVuSans);
  const auto c31 = cmap_subtable(program, 3, 1);
  const auto post = read_post_names(program);
  ASSERT_TRUE(c31.has_value());
  ASSERT_TRUE(post.has_value());
  ASSERT_TRUE(post->name_index.has_value());
  for (char32_t c : std::u32string(U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) {
    const auto glyph = cmap_glyph(*c31, c);
    ASSERT_TRUE(glyph.has_value()) << static_cast<uint32_t>(c);
    const auto name = post_glyph_name(*post, *glyph);
    ASSERT_TRUE(name.has_value());
    // Digits have spelled-out names, so the name is turned back into a character before comparing:
    // code 0x30 should reach a glyph named "zero", which reads as '0' again.
    EXPECT_EQ(glyph_name_to_char(*name), static_cast<GlyphChar>(c)) << *name;
  }
  const auto maxp = sfnt_table(program, "maxp");
  ASSERT_TRUE(maxp.has_value());
  EXPECT_GT(maxp->second, 6u);
}

TEST(Type1Readers, SplitBinaryAndTextForms) {
  const std::string clear = "%!PS-AdobeFont-1.0: X\n/FontName /X def\ncurrentfile eexec\n";
  const std::string encrypted = testing::eexec_encrypt(testing::type1_private_part({"A"}));
  const auto pfb = split_type1_program(testing::pfb_program(clear, encrypted), std::nullopt);
  ASSERT_TRUE(pfb.has_value());
  EXPECT_EQ(pfb->clear, clear);
  EXPECT_EQ(pfb->encrypted, encrypted);
  // A segment of type 4 abandons the program.
  std::string type4 = testing::pfb_program(clear, encrypted);
  // Byte 0 of a PFB segment is the 0x80 marker and byte 1 its type. Only the type of the first
  // segment is altered here.
  type4[1] = 4;
  EXPECT_FALSE(split_type1_program(type4, std::nullopt).has_value());
  // A segment that runs past the data abandons it too.
  std::string cut = testing::pfb_program(clear, encrypted);
  // Ten bytes is more than the two-byte end marker a PFB may close with, so the cut reaches into
  // the segments themselves.
  cut.resize(cut.size() - 10);
  EXPECT_FALSE(split_type1_program(cut, std::nullopt).has_value());
  // A segment header takes six bytes: marker, type and a four-byte length. With four bytes there
  // is no complete length to judge, and the reader still returns a split, unlike for a segment
  // whose declared length overruns the data.
  EXPECT_TRUE(split_type1_program(std::string("\x80\x01\x00\x00", 4), std::nullopt).has_value());

  // Text form without /Length1: cut after "eexec" and the line break.
  const std::string pfa = "%!FontType1\ncurrentfile eexec\r\nDEADBEEF";
  const auto text = split_type1_program(pfa, std::nullopt);
  ASSERT_TRUE(text.has_value());
  // Both bytes of the CR LF pair belong to the clear part. Leaving the LF behind would put a stray
  // byte at the front of the encrypted part.
  EXPECT_EQ(text->clear, "%!FontType1\ncurrentfile eexec\r\n");
  EXPECT_EQ(text->encrypted, "DEADBEEF");
  // "%!FontType1" and its line feed make 12 bytes. A given length decides the cut even though the
  // text holds an "eexec" marker further on.
  const auto by_length = split_type1_program(pfa, int64_t{12});
  ASSERT_TRUE(by_length.has_value());
  EXPECT_EQ(by_length->clear, "%!FontType1\n");
  EXPECT_FALSE(split_type1_program("no marker here", std::nullopt).has_value());
}

TEST(Type1Readers, BuiltinEncodingForms) {
  // A clear part that cannot be split into tokens and an encoding that cannot be read both end as
  // nullopt, so the negative checks below do not tell the two apart.
  auto names_of = [](const std::string& clear) -> std::optional<GlyphNames> {
    auto tokens = type1_clear_tokens(clear + " currentfile eexec");
    if (!tokens) return std::nullopt;
    return type1_builtin_encoding(*tokens);
  };
  const auto standard = names_of("/Encoding StandardEncoding def");
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ((*standard)[65], "A");
  EXPECT_EQ((*standard)[1], std::nullopt);

  // This is the customary opening that fills all 256 codes with /.notdef. The cases below add
  // their own entries and ending to it, and the variant with a step of 2 is refused.
  const std::string prologue = "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for ";
  const auto radix = names_of(prologue + "dup 8#101 /Alpha put dup 66 /.notdef put dup 16#43 /Gamma put readonly def");
  ASSERT_TRUE(radix.has_value());
  EXPECT_EQ((*radix)[65], "Alpha");  // 8#101 is code 65
  // An explicit /.notdef leaves the code without a name, just as if the entry had not been
  // written.
  EXPECT_EQ((*radix)[66], std::nullopt);
  EXPECT_EQ((*radix)[67], "Gamma");

  // Anything but the canonical forms is not read.
  EXPECT_FALSE(names_of("/Encoding 256 array 0 2 255 {1 index exch /.notdef put} for def"));
  // Codes stop at 255. One entry beyond that rejects the whole encoding instead of being dropped
  // by itself.
  EXPECT_FALSE(names_of(prologue + "dup 256 /A put def"));
  // The array is changed again after its def, so the names read up to that point would not be the
  // final ones and nothing is returned.
  EXPECT_FALSE(names_of(prologue + "dup 65 /A put def Encoding 66 /B put"));
  // Without a closing def the array is never known to be complete.
  EXPECT_FALSE(names_of(prologue + "dup 65 /A put"));
  EXPECT_FALSE(names_of("/Encoding StandardEncoding def dup 65 /B put"));
}

TEST(Type1Readers, CharStringNames) {
  using Outcome = CharStringNames::Outcome;
  const auto names = type1_charstring_names(testing::eexec_encrypt(testing::type1_private_part({"A", "zero", "l"})));
  EXPECT_EQ(names.outcome, Outcome::Names);
  EXPECT_EQ(names.names, (std::set<std::string>{"A", "zero", "l"}));
  // The hexadecimal form reads the same.
  std::string hex;
  // Each byte becomes two digits and each line holds 64 digits plus its line feed, 65 characters:
  // after 32 bytes the size is 64 and a break is added, and the next comes at 129, again 64 modulo
  // 65.
  for (char c : testing::eexec_encrypt(testing::type1_private_part({"A"}))) {
    static const char* digits = "0123456789abcdef";
    // The cast to uint8_t comes before the shift because char may be signed, and a negative value
    // would index in front of the digit table.
    hex += digits[static_cast<uint8_t>(c) >> 4];
    hex += digits[static_cast<uint8_t>(c) & 15];
    if (hex.size() % 65 == 64) hex += '\n';
  }
  EXPECT_EQ(type1_charstring_names(hex).names, std::set<std::string>{"A"});

  struct Case {
    const char* plain;
    Outcome outcome;
  };
  // Broken stands for data that cannot be followed or is ambiguous: a stray closing brace, an open
  // string, a binary section longer than the data, /CharStrings twice or inside a procedure.
  // NoNames stands for a missing or incomplete dictionary: no /CharStrings, no end, a length that
  // is no number, or an entry closed by an unexpected word. An empty but complete dictionary still
  // counts as Names.
  const Case cases[] = {
      {"/CharStrings 0 dict dup begin end", Outcome::Names},
      {"/Private 1 dict begin end", Outcome::NoNames},
      {"/X {1} def } /CharStrings 1 dict dup begin /A 1 RD x ND end", Outcome::Broken},
      {"/CharStrings 1 dict dup begin /A 1 RD x ND end /CharStrings", Outcome::Broken},
      {"{ /CharStrings } 1 dict dup begin end", Outcome::Broken},
      {"(unterminated /CharStrings", Outcome::Broken},
      {"/Subrs 1 array dup 0 99 RD xx", Outcome::Broken},
      {"/CharStrings 1 dict dup begin /A 1 RD x ND", Outcome::NoNames},
      {"/CharStrings 1 dict dup begin /A x RD x ND end", Outcome::NoNames},
      {"/CharStrings 1 dict dup begin /A 1 RD x noaccess def /B 1 -| y |- end", Outcome::Names},
      {"/CharStrings 1 dict dup begin /A 1 RD x put end", Outcome::NoNames},
      // A binary section may hold braces: it is skipped whole.
      {"/Subrs 1 array dup 0 1 RD } NP /CharStrings 1 dict dup begin /A 1 RD } ND end", Outcome::Names},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    // Only the outcome is compared, so a case that expects Names says nothing about which names
    // were collected.
    EXPECT_EQ(type1_charstring_names(testing::eexec_encrypt(c.plain)).outcome, c.outcome);
  }
}

TEST(Type1Readers, InstalledNimbusSans) {
  const std::string program = real_font(testing::kNimbusSansT1);
  const auto split = split_type1_program(program, std::nullopt);
  ASSERT_TRUE(split.has_value());
  const auto tokens = type1_clear_tokens(split->clear);
  ASSERT_TRUE(tokens.has_value());
  const auto builtin = type1_builtin_encoding(*tokens);
  ASSERT_TRUE(builtin.has_value());
  EXPECT_EQ((*builtin)[65], "A");
  const CharStringNames names = type1_charstring_names(split->encrypted);
  ASSERT_EQ(names.outcome, CharStringNames::Outcome::Names);
  EXPECT_GT(names.names.size(), 300u);
  for (const char* glyph : {"A", "zero", "l", "O", "one", ".notdef", "Euro"})
    EXPECT_EQ(names.names.count(glyph), 1u) << glyph;
  // The same program in PFB form.
  const auto pfb = split_type1_program(testing::pfb_program(split->clear, split->encrypted), std::nullopt);
  // Wrapping the two parts as PFB and splitting again must give the same names, which ties the two
  // container forms together on a real program.
  ASSERT_TRUE(pfb.has_value());
  EXPECT_EQ(type1_charstring_names(pfb->encrypted).names, names.names);
}

// minimal_cff returns a CFF header, a Name INDEX and a Top DICT INDEX whose
// DICT sets the Encoding offset, followed by |encoding| at that offset.
std::string minimal_cff(int encoding_operand, const std::string& encoding) {
  // Header (4 bytes), Name INDEX "X" (6 bytes), Top DICT INDEX (5 + dict).
  std::string dict;
  // Byte 28 introduces a two-byte integer and 0x10 is the Encoding operator, so the DICT takes
  // four bytes whatever the offset. A negative argument leaves the DICT empty, which differs from
  // writing an explicit offset of 0.
  if (encoding_operand >= 0)
    dict = std::string(1, static_cast<char>(28)) + be16(static_cast<uint32_t>(encoding_operand)) + "\x10";
  // An INDEX holds a count, an offset size and one more offset than it has items. Offsets count
  // from 1, so the end offset is 1 plus the DICT size: 5 for a four-byte DICT, 1 for an empty one.
  const std::string top = be16(1) +
                          "\x01"
                          "\x01" +
                          std::string(1, static_cast<char>(1 + dict.size())) + dict;
  // The header needs an explicit length because it contains a zero byte, where a plain C string
  // would end.
  return std::string("\x01\x00\x04\x01", 4) + be16(1) + "\x01\x01\x02X" + top + encoding;
}

TEST(CffReaders, BuiltinEncoding) {
  // The size without an encoding is the offset where one will start: 4 + 6 + 5 + 4 = 19. It stays
  // right for the later calls because the operand has a fixed width.
  const size_t at = minimal_cff(0, "").size();
  // Format 0: codes 65 and 66 get glyphs 1 and 2; a repeated code keeps its first.
  const auto f0 = cff_builtin_encoding(minimal_cff(static_cast<int>(at), std::string("\x00\x03\x41\x42\x41", 5)));
  ASSERT_TRUE(f0.has_value());
  EXPECT_FALSE(f0->standard);
  EXPECT_EQ(f0->glyphs[65], 1);
  EXPECT_EQ(f0->glyphs[66], 2);
  // An entry of 0 means no glyph was assigned. Glyph 3 repeated code 0x41 and was dropped, so no
  // code points to it.
  EXPECT_EQ(f0->glyphs[67], 0);
  // Format 1: ranges give consecutive glyphs from 1 on.
  const auto f1 = cff_builtin_encoding(minimal_cff(static_cast<int>(at), std::string("\x01\x02\x30\x01\x41\x00", 6)));
  ASSERT_TRUE(f1.has_value());
  EXPECT_EQ(f1->glyphs[0x30], 1);
  EXPECT_EQ(f1->glyphs[0x31], 2);
  // A range stores its first code and how many follow. 0x30 with 1 uses up glyphs 1 and 2, so the
  // next range, 0x41 with 0, begins at glyph 3.
  EXPECT_EQ(f1->glyphs[0x41], 3);
  // A range past code 255 is not read.
  EXPECT_FALSE(cff_builtin_encoding(minimal_cff(static_cast<int>(at), std::string("\x01\x01\xFF\x01", 4))));
  // No Encoding operator, or offset 0: the Standard Encoding; 1 (Expert): none.
  EXPECT_TRUE(cff_builtin_encoding(minimal_cff(-1, ""))->standard);
  EXPECT_TRUE(cff_builtin_encoding(minimal_cff(0, ""))->standard);
  EXPECT_FALSE(cff_builtin_encoding(minimal_cff(1, "")));
  // The offset lies far beyond this 19-byte program, so there is nothing to read.
  EXPECT_FALSE(cff_builtin_encoding(minimal_cff(5000, "")));
  // Supplements need a charset and CharStrings: without them, not read.
  EXPECT_FALSE(cff_builtin_encoding(minimal_cff(static_cast<int>(at), std::string("\x80\x01\x41\x01\x41\x00\x22", 7))));
}

TEST(CffReaders, Charsets) {
  // Offset 0 selects the predefined ISOAdobe charset, where string id and glyph index are equal,
  // so no data is needed.
  EXPECT_EQ(cff_charset_sids("", 0, 4), (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_FALSE(cff_charset_sids("", 0, kMaxIsoAdobeGlyphs + 1));
  EXPECT_FALSE(cff_charset_sids("", 1, 4));
  // The eleven zeros are ten bytes of padding and the format byte 0 at offset 10. Its two ids fill
  // bytes 11 to 14, which puts the next charsets at 15 and 19. Any change to one part moves the
  // offsets used below.
  const std::string data = std::string(11, '\0') + be16(34) + be16(17) +  // format 0 at 10
                           "\x01" + be16(100) + "\x01" +                  // format 1 at 15
                           "\x02" + be16(200) + be16(5);                  // format 2 at 19
  // The count includes glyph 0, which is not stored and always gets id 0, so three glyphs read two
  // ids.
  EXPECT_EQ(cff_charset_sids(data, 10, 3), (std::vector<uint16_t>{0, 34, 17}));
  EXPECT_EQ(cff_charset_sids(data, 15, 3), (std::vector<uint16_t>{0, 100, 101}));
  // The range covers ids 200 to 205, but reading stops once four glyphs are filled.
  EXPECT_EQ(cff_charset_sids(data, 19, 4), (std::vector<uint16_t>{0, 200, 201, 202}));
  // Nine ids are needed after glyph 0 and the only range supplies six before the data ends. A
  // partial list is not returned.
  EXPECT_FALSE(cff_charset_sids(data, 19, 10));  // its ranges run out of data
}

TEST(CffReaders, InstalledNimbusSansCff) {
  const std::string cff = testing::sfnt_table_bytes(real_font(testing::kNimbusSansOtf), "CFF ");
  ASSERT_FALSE(cff.empty());
  const auto program = parse_cff_program(cff);
  ASSERT_TRUE(program.has_value());
  EXPECT_FALSE(program->cid_keyed);
  EXPECT_GT(program->glyph_count, 300u);
  const auto by_name = cff_name_to_glyph(*program);
  // Checking for both names first keeps the at() call below from throwing on a missing key.
  ASSERT_TRUE(by_name.count("A") && by_name.count("zero"));
  EXPECT_EQ(program->glyph_names[by_name.at("zero")], "zero");
  EXPECT_EQ(program->glyph_names[0], ".notdef");
  EXPECT_TRUE(cff_builtin_encoding(cff).has_value());
  // Not a bare CFF program.
  EXPECT_FALSE(parse_cff_program(real_font(testing::kNimbusSansOtf)));
  // The header is valid but what follows is no INDEX: its first two bytes, "ga", read as a count
  // of 26465 entries, which cannot fit.
  EXPECT_FALSE(parse_cff_program(std::string("\x01\x00\x04\x01garbage", 11)));
}

TEST(CffReaders, CidKeyedProgram) {
  const auto program = parse_cff_program(testing::cid_keyed_cff({5, 7, 300, 0}));
  ASSERT_TRUE(program.has_value());
  EXPECT_TRUE(program->cid_keyed);
  // Four CIDs are listed and the fifth glyph is glyph 0, which carries no entry in the list.
  EXPECT_EQ(program->glyph_count, 5u);
  // CID 0 is left out, whichever glyph carries it.
  EXPECT_EQ(cff_cid_set(*program), (std::set<uint32_t>{5, 7, 300}));
  // Glyphs of a CID-keyed program are identified by number, so there are no names to map.
  EXPECT_TRUE(cff_name_to_glyph(*program).empty());
}

// Every reader on every prefix and on byte-flipped copies of real programs:
// declared lengths are never trusted past the data (the sanitizer build
// turns any over-read into a failure), and a cut directory reads nothing.
TEST(FontProgramReaders, CutAndDamagedPrograms) {
  // The three subtables match the three pairs that run_all looks up, so damage can reach each of
  // these formats.
  const std::string ttf =
      testing::sfnt_program({{"cmap", testing::cmap_table({{3, 1, testing::cmap_format4({{'A', 1}, {'B', 2}})},
                                                           {3, 10, testing::cmap_format12({{0x41, 0x5A, 1}})},
                                                           {1, 0, testing::cmap_format0({{'A', 1}})}})},
                             {"post", testing::post_table_v2({".notdef", "A", "Bee"})},
                             {"maxp", testing::maxp_table(3)}});
  const std::string cff = testing::sfnt_table_bytes(real_font(testing::kNimbusSansOtf), "CFF ").substr(0, 4096);
  const std::string cid = testing::cid_keyed_cff({5, 7, 300});
  const std::string t1 = real_font(testing::kNimbusSansT1).substr(0, 8192);
  // Results are thrown away on purpose: on damaged data any answer is acceptable as long as each
  // reader returns without reading out of bounds.
  auto run_all = [](std::string_view data) {
    for (auto [platform, encoding] : {std::pair{3, 1}, {3, 10}, {1, 0}}) {
      if (auto sub = cmap_subtable(data, static_cast<uint16_t>(platform), static_cast<uint16_t>(encoding))) {
        // 0x5A is the last code of the format 12 group, and 0xFFFF is where the closing segment of
        // a format 4 subtable ends.
        for (uint32_t code : {0x41u, 0x42u, 0x5Au, 0xFFFFu}) (void)cmap_glyph(*sub, code);
      }
    }
    (void)read_post_names(data);
    (void)cff_builtin_encoding(data);
    (void)cff_charset_sids(data, 40, 50);
    (void)parse_cff_program(data);
    if (auto split = split_type1_program(data, std::nullopt)) {
      if (auto tokens = type1_clear_tokens(split->clear)) (void)type1_builtin_encoding(*tokens);
      (void)type1_charstring_names(split->encrypted);
    }
  };
  for (const std::string* program : {&ttf, &cff, &cid, &t1}) {
    // This limits the work to roughly 512 positions per loop: 4096 bytes give a step of 8. Below
    // 512 bytes the division gives 0, which would never advance, hence the minimum of 1.
    const size_t step = std::max<size_t>(1, program->size() / 512);
    for (size_t n = 0; n < program->size(); n += step) run_all(std::string_view(*program).substr(0, n));
    for (size_t at = 0; at < program->size(); at += step) {
      // A fresh copy each time keeps the damage to a single byte, so faults do not pile up from
      // one round to the next.
      std::string damaged = *program;
      damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
      run_all(damaged);
    }
  }
  // Three tables need a directory of 12 + 3 * 16 = 60 bytes. At 40 bytes the directory itself is
  // cut short; at 60 it is whole but no table data follows.
  EXPECT_FALSE(sfnt_table(std::string_view(ttf).substr(0, 40), "maxp").has_value());
  EXPECT_FALSE(read_post_names(std::string_view(ttf).substr(0, 60)).has_value());
}

TEST(FontProgramSmallOps, GlyphNamesOfThePdfEncoding) {
  Document doc;
  // Object 5 is the only one in the document, so the case that refers to object 9 has a reference
  // with no target.
  doc.set({5, 0}, Object::name("WinAnsiEncoding"));
  struct Case {
    const char* font;
    bool read;
    uint32_t code;
    std::optional<std::string> name;
  };
  // Without /Encoding the reading succeeds with no names, whereas a named encoding gives ".notdef"
  // for an unused code. In /Differences a number sets the code and each name takes the next one,
  // so [65 /zero /one] puts "one" at 66. A base encoding shows through wherever no difference
  // replaces it. An unknown name or a value of the wrong type rejects the whole encoding.
  const Case cases[] = {
      {"<< >>", true, 65, std::nullopt},
      {"<< /Encoding /WinAnsiEncoding >>", true, 65, "A"},
      {"<< /Encoding /WinAnsiEncoding >>", true, 1, ".notdef"},
      {"<< /Encoding 5 0 R >>", true, 65, "A"},
      {"<< /Encoding 9 0 R >>", false, 0, std::nullopt},
      {"<< /Encoding /Custom >>", false, 0, std::nullopt},
      {"<< /Encoding << /Differences [65 /zero /one] >> >>", true, 66, "one"},
      {"<< /Encoding << /Differences [65 /zero] >> >>", true, 67, std::nullopt},
      {"<< /Encoding << /BaseEncoding /MacRomanEncoding /Differences [65 /zero] >> >>", true, 66, "B"},
      {"<< /Encoding << /BaseEncoding /Nope >> >>", false, 0, std::nullopt},
      {"<< /Encoding << /Differences [65 (x)] >> >>", false, 0, std::nullopt},
      {"<< /Encoding << /Differences /zero >> >>", false, 0, std::nullopt},
      {"<< /Encoding 3 >>", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    auto font = parse_pdf_value(c.font);
    ASSERT_TRUE(font.ok());
    const auto names = pdf_glyph_names(doc, *font->as_dict());
    // This has to be fatal, since the lookup below is only meaningful when the reading went as the
    // case expects.
    ASSERT_EQ(names.has_value(), c.read);
    if (names) {
      EXPECT_EQ((*names)[c.code], c.name);
    }
  }
  // 300 names from code 0: the first 256 are stored and the rest ignored.
  std::string many = "<< /Encoding << /Differences [0";
  for (int i = 0; i < 300; ++i) many += " /g" + std::to_string(i);
  auto font = parse_pdf_value(many + "] >> >>");
  ASSERT_TRUE(font.ok());
  const auto names = pdf_glyph_names(doc, *font->as_dict());
  ASSERT_TRUE(names.has_value());
  // Code 255 is the last slot, so name number 255 is the last that can be stored.
  EXPECT_EQ((*names)[255], "g255");
}

TEST(FontProgramSmallOps, CharactersAndCodeLengths) {
  EXPECT_TRUE(digit_letter_conflict(U'1', U'l'));
  EXPECT_TRUE(digit_letter_conflict(U'0', U'O'));
  EXPECT_TRUE(digit_letter_conflict(U'O', U'0'));
  // Two different digits conflict as well, so it is enough that one side is a digit and the other
  // is a different digit or letter.
  EXPECT_TRUE(digit_letter_conflict(U'1', U'7'));
  EXPECT_TRUE(digit_letter_conflict(U'3', U'\u0417'));  // Cyrillic Ze is alphabetic
  EXPECT_FALSE(digit_letter_conflict(U'1', U'!'));
  // Neither side is a digit, so two letters that look alike do not count.
  EXPECT_FALSE(digit_letter_conflict(U'l', U'I'));
  EXPECT_FALSE(digit_letter_conflict(U'5', U'5'));
  EXPECT_FALSE(digit_letter_conflict(U'1', U'\u00B9'));  // superscript one is no letter

  EXPECT_EQ(single_char_text("A"), U'A');
  // The text is measured in characters, not bytes: these three UTF-8 bytes decode to the single
  // character U+20AC.
  EXPECT_EQ(single_char_text("\xE2\x82\xAC"), U'\u20AC');
  EXPECT_EQ(single_char_text("ff"), std::nullopt);
  EXPECT_EQ(single_char_text(""), std::nullopt);
  // 0xC3 opens a two-byte sequence and nothing follows it, so there is no complete character.
  EXPECT_EQ(single_char_text("\xC3"), std::nullopt);

  const Object winansi = Object::name("WinAnsiEncoding");
  const Object standard = Object::name("StandardEncoding");
  EXPECT_TRUE(is_mac_or_winansi(&winansi));
  EXPECT_FALSE(is_mac_or_winansi(&standard));
  // A null pointer is accepted and answers false, so a caller may pass a lookup that found
  // nothing.
  EXPECT_FALSE(is_mac_or_winansi(nullptr));

  // Bounds containing zero bytes are built with an explicit length, because the size of the string
  // is the code length and a plain literal would stop at the first zero.
  const std::vector<CodespaceRange> ranges = {{std::string("\x00\x00", 2), "\x7F\xFF"},
                                              {std::string(1, '\x80'), "\xFF"},
                                              {std::string("\x80\x00", 2), "\xFF\xFF"}};
  // The two-byte ranges count once and the lengths come out in ascending order, although a
  // two-byte range is listed first.
  EXPECT_EQ(codespace_lengths(ranges), (std::vector<size_t>{1, 2}));
}

}  // namespace
}  // namespace veskar
