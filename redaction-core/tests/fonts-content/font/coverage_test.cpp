// Coverage notes: simple fonts whose embedded program draws another
// character (or .notdef) than the text says, and composite fonts whose codes
// reach no glyph of the program; on programs built to order, on installed
// Debian fonts and on Ghostscript's output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "font_doc.hpp"
#include "font_programs.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/font/program.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

using testing::be16;

// Builds a ToUnicode CMap from pairs of hex digits, source code and UTF-16BE text. code_bytes only
// selects the codespace range, so the caller must write codes of the matching width: two digits
// for one byte, four for two.
std::string tounicode_cmap(const std::vector<std::pair<std::string, std::string>>& entries, int code_bytes = 1) {
  std::string out = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange ";
  out += code_bytes == 1 ? "<00> <FF>" : "<0000> <FFFF>";
  out += " endcodespacerange\n" + std::to_string(entries.size()) + " beginbfchar\n";
  for (const auto& [code, text] : entries) out += "<" + code + "> <" + text + ">\n";
  return out + "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop end end\n";
}

// Collects the one-byte codes whose flag is set. A font without a note gives an empty set. A note
// of the other kind fails the test here and also returns an empty set, so the null pointer is not
// read.
std::set<uint32_t> listed_codes(const FontInfo& f) {
  std::set<uint32_t> out;
  if (!f.coverage) return out;
  const auto* flags = std::get_if<CoverageFlags>(&f.coverage->codes);
  EXPECT_NE(flags, nullptr);
  if (flags == nullptr) return out;
  for (uint32_t c = 0; c < 256; ++c) {
    if (flags->flags[c] != 0) out.insert(c);
  }
  return out;
}

// The counterpart for composite fonts. Each pair is the code length in bytes and the code, so the
// one-byte code 10 and the two-byte code 10 are separate entries.
std::set<std::pair<uint8_t, uint32_t>> listed_pairs(const FontInfo& f) {
  if (!f.coverage) return {};
  const auto* pairs = std::get_if<CoveragePairs>(&f.coverage->codes);
  EXPECT_NE(pairs, nullptr);
  return pairs != nullptr ? pairs->codes : std::set<std::pair<uint8_t, uint32_t>>{};
}

// Checks only the codes it is given. Other codes may be listed without failing, so tests that need
// the exact set compare listed_codes directly.
void expect_codes(const FontInfo& f, const std::vector<uint32_t>& listed, const std::vector<uint32_t>& clean) {
  const std::set<uint32_t> got = listed_codes(f);
  for (uint32_t c : listed) EXPECT_EQ(got.count(c), 1u) << "code " << c << " should be listed";
  for (uint32_t c : clean) EXPECT_EQ(got.count(c), 0u) << "code " << c << " should not be listed";
}

std::string letter_codes() {
  std::string out;
  for (char c = 'A'; c <= 'Z'; ++c) out.push_back(c);
  for (char c = 'a'; c <= 'z'; ++c) out.push_back(c);
  for (char c = '0'; c <= '9'; ++c) out.push_back(c);
  return out;
}

TEST(SimpleFontCoverage, TrueTypePrograms) {
  // Glyph 1 is what code O reaches in each case. The cases differ in the name the post table gives
  // that glyph, or in the text the font claims for it.
  const std::string o_cmap = testing::cmap_table({{3, 1, testing::cmap_format4({{'O', 1}})}});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> tables;
    // Holds the /FontDescriptor dictionary, stored as object 2. The font dictionary itself starts
    // from winansi below.
    const char* font;
    std::string tounicode;
    std::vector<uint32_t> listed;
    std::vector<uint32_t> clean;
  };
  // Left without its closing >> so the loop can add /ToUnicode before ending the dictionary.
  const std::string winansi = "<< /Subtype /TrueType /BaseFont /T /Encoding /WinAnsiEncoding /FontDescriptor 2 0 R";
  // With a post table the glyph's name is compared with the text, so zero under O is listed.
  // Without one there is no name to compare, and reaching a glyph is enough. The text 0066 0066 is
  // two characters, which a single glyph name is not held against.
  const Case cases[] = {
      {"(3,1) maps O to a glyph named zero",
       {{"cmap", o_cmap}, {"post", testing::post_table_v2({".notdef", "zero"})}},
       "<< /Flags 32 /FontFile2 3 0 R >>",
       "",
       {'O'},
       {}},
      {"(3,1) maps O to a glyph named O",
       {{"cmap", o_cmap}, {"post", testing::post_table_v2({".notdef", "O"})}},
       "<< /Flags 32 /FontFile2 3 0 R >>",
       "",
       {},
       {'O'}},
      {"found in (3,1) without post names", {{"cmap", o_cmap}}, "<< /Flags 32 /FontFile2 3 0 R >>", "", {}, {'O'}},
      {"a ligature text is never listed",
       {{"cmap", o_cmap}, {"post", testing::post_table_v2({".notdef", "zero"})}},
       "<< /Flags 32 /FontFile2 3 0 R >>",
       tounicode_cmap({{"4F", "00660066"}}),
       {},
       {'O'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FontDoc d;
    d.obj(2, c.font);
    d.stream(3, "<< >>", testing::sfnt_program(c.tables));
    std::string font = winansi;
    if (!c.tounicode.empty()) {
      d.stream(4, "<< >>", c.tounicode);
      font += " /ToUnicode 4 0 R";
    }
    const FontInfo f = d.font(font + " >>");
    expect_codes(f, c.listed, c.clean);
    if (f.coverage) {
      // The note carries the /BaseFont name without its slash. A font with no note skips this
      // check.
      EXPECT_EQ(*f.coverage->text, "T");
    }
  }
}

TEST(SimpleFontCoverage, SymbolicTrueType) {
  // These fonts have no /Encoding, so A and B are the only codes with text and the only ones that
  // can be listed.
  const std::string text = tounicode_cmap({{"41", "0041"}, {"42", "0042"}});
  {
    SCOPED_TRACE("no cmap subtable at all: every code with text is listed");
    FontDoc d;
    d.obj(2, "<< /Flags 4 /FontFile2 3 0 R >>");
    // A program with nothing but a glyph count gives no way from a code to a glyph, so both codes
    // fail.
    d.stream(3, "<< >>", testing::sfnt_program({{"maxp", testing::maxp_table(3)}}));
    d.stream(4, "<< >>", text);
    const FontInfo f = d.font("<< /Subtype /TrueType /FontDescriptor 2 0 R /ToUnicode 4 0 R >>");
    EXPECT_EQ(listed_codes(f), (std::set<uint32_t>{0x41, 0x42}));
    // No /BaseFont: the note's text is empty.
    ASSERT_TRUE(f.coverage.has_value());
    EXPECT_EQ(*f.coverage->text, "");
  }
  {
    SCOPED_TRACE("(3,0) glyphs at 0xF000 + code");
    FontDoc d;
    d.obj(2, "<< /Flags 4 /FontFile2 3 0 R >>");
    d.stream(3, "<< >>",
             testing::sfnt_program({{"cmap", testing::cmap_table({{3, 0, testing::cmap_format4({{0xF041, 1}})}})},
                                    {"post", testing::post_table_v2({".notdef", "A"})}}));
    d.stream(4, "<< >>", text);
    const FontInfo f = d.font("<< /Subtype /TrueType /BaseFont /S /FontDescriptor 2 0 R /ToUnicode 4 0 R >>");
    EXPECT_EQ(listed_codes(f), (std::set<uint32_t>{0x42}));
  }
}

TEST(SimpleFontCoverage, InstalledDejaVuSans) {
  // A real TrueType program: its text claims a zero where it draws O and an
  // O where it draws a zero; every other letter and digit is drawn as read.
  FontDoc d;
  d.obj(2, "<< /Flags 32 /FontFile2 3 0 R >>");
  d.stream(3, "<< >>", testing::read_font_file(testing::kDejaVuSans));
  // Only O (0x4F) and zero (0x30) are overridden. The remaining codes take their text from
  // WinAnsiEncoding, which agrees with what the program draws.
  d.stream(4, "<< >>", tounicode_cmap({{"4F", "0030"}, {"30", "004F"}}));
  const FontInfo f = d.font(
      "<< /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FontDescriptor 2 0 R /ToUnicode 4 0 R "
      ">>");
  std::vector<uint32_t> clean;
  for (char c : letter_codes()) {
    if (c != 'O' && c != '0') clean.push_back(static_cast<uint8_t>(c));
  }
  expect_codes(f, {'O', '0'}, clean);
  ASSERT_TRUE(f.coverage.has_value());
  EXPECT_EQ(*f.coverage->text, "DejaVuSans");
}

TEST(SimpleFontCoverage, Type1Programs) {
  {
    SCOPED_TRACE("installed NimbusSans: a /Differences glyph its /CharStrings lack");
    FontDoc d;
    d.obj(2, "<< /Flags 32 /FontFile 3 0 R >>");
    d.stream(3, "<< >>", testing::read_font_file(testing::kNimbusSansT1));
    // Code 0x41 keeps the text A although /Differences points it at a missing glyph, and 0x42 is
    // an ordinary match. Codes 0x43, 0x61 and 0x32, checked below, have no entry here and take
    // their text from the encoding.
    d.stream(4, "<< >>", tounicode_cmap({{"41", "0041"}, {"42", "0042"}, {"31", "006C"}}));
    const FontInfo f = d.font(
        "<< /Subtype /Type1 /BaseFont /NimbusSans-Regular /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [65 /nosuchglyph] >> /FontDescriptor 2 0 R /ToUnicode 4 0 R >>");
    // 0x31 draws "one" while its text says "l": the encoding against the text.
    expect_codes(f, {0x41, 0x31}, {0x42, 0x43, 0x61, 0x32});
  }
  {
    SCOPED_TRACE("a private part with a closing brace before any opening one");
    const std::string clear = "%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\ncurrentfile eexec\n";
    FontDoc d;
    d.obj(2, "<< /FontFile 3 0 R >>");
    // The stray brace stands before the private part, inside the encrypted section. Even A, which
    // that part does hold, ends up listed, so a program that cannot be read this way counts as
    // having no glyphs.
    d.stream(3, "<< >>",
             testing::pfb_program(clear, testing::eexec_encrypt("} " + testing::type1_private_part({"A"}))));
    const FontInfo f = d.font("<< /Subtype /Type1 /BaseFont /X /Encoding /WinAnsiEncoding /FontDescriptor 2 0 R >>");
    expect_codes(f, {0x20, 0x41, 0x42, 0xE9}, {});
  }
  {
    SCOPED_TRACE("the same program intact lists only what it lacks");
    const std::string clear = "%!PS-AdobeFont-1.0: X\n/Encoding StandardEncoding def\ncurrentfile eexec\n";
    FontDoc d;
    d.obj(2, "<< /FontFile 3 0 R >>");
    d.stream(3, "<< >>", testing::pfb_program(clear, testing::eexec_encrypt(testing::type1_private_part({"A"}))));
    // This is the control for the block above: without the brace, A is found and only B is
    // missing. The font dictionary has no /Encoding here.
    const FontInfo f = d.font("<< /Subtype /Type1 /BaseFont /X /FontDescriptor 2 0 R >>");
    expect_codes(f, {0x42}, {0x41});
  }
}

TEST(SimpleFontCoverage, InstalledNimbusSansCff) {
  FontDoc d;
  d.obj(2, "<< /Flags 32 /FontFile3 3 0 R >>");
  // A Type1C stream holds a bare CFF program, so the table is cut out of the OpenType file first.
  // Table tags are four bytes long, which is why the tag ends in a space.
  d.stream(3, "<< /Subtype /Type1C >>",
           testing::sfnt_table_bytes(testing::read_font_file(testing::kNimbusSansOtf), "CFF "));
  d.stream(4, "<< >>", tounicode_cmap({{"41", "0041"}, {"42", "0042"}, {"43", "0043"}}));
  const FontInfo f = d.font(
      "<< /Subtype /Type1 /BaseFont /NimbusSans /Encoding << /Differences [65 /zero /nosuchglyph] >> "
      "/FontDescriptor 2 0 R /ToUnicode 4 0 R >>");
  // 65 draws a zero under the text A; 66 names a glyph the program lacks;
  // 67 (StandardEncoding C) is drawn as read.
  EXPECT_EQ(listed_codes(f), (std::set<uint32_t>{0x41, 0x42}));
}

TEST(SimpleFontCoverage, FontsWithoutProgramsAreNeverListed) {
  FontDoc d;
  // Code A claims the text 1, a mismatch that would be listed if any of these fonts were checked
  // against a program.
  d.stream(4, "<< >>", tounicode_cmap({{"41", "0031"}}));
  for (const char* font : {
           "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding /WinAnsiEncoding "
           "/ToUnicode 4 0 R >>",
           "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 4 0 R >>",
           "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /ToUnicode 4 0 R >>",
       }) {
    SCOPED_TRACE(font);
    const FontInfo f = d.font(font);
    EXPECT_FALSE(f.coverage.has_value());
  }
}

TEST(SimpleFontCoverage, GhostscriptEmbeddedSubsets) {
  // Ghostscript embeds subsets of NimbusSans (as CFF, WinAnsiEncoding) and
  // DejaVuSans (as TrueType): every glyph shown on the page is drawn as its
  // text says, while the WinAnsi codes the subset left out draw .notdef.
  const std::string ps =
      "%!PS\n/NimbusSans-Regular findfont 12 scalefont setfont 72 700 moveto "
      "(The quick brown fox 0123456789 OIl1) show\n"
      "/DejaVuSans findfont 12 scalefont setfont 72 680 moveto "
      "(Jumps over 0 O 1 l I the lazy dog) show showpage\n";
  auto pdf = testing::ps_to_pdf(ps);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  auto doc = Document::load(*pdf);
  ASSERT_TRUE(doc.ok());
  const PageList pages = page_list(*doc);
  ASSERT_EQ(pages.pages.size(), 1u);
  auto ids = doc->page_contents(pages.pages[0]);
  ASSERT_TRUE(ids.ok());
  auto read = page_content_ops(*doc, std::span<const ObjectId>(*ids));
  // The read result is a variant. Asserting the parsed alternative here keeps the dereference
  // further down from using a null pointer.
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  ASSERT_NE(parsed, nullptr);
  const PageFonts fonts = page_font_map(*doc, pages.pages[0]);
  ASSERT_EQ(fonts.fonts.size(), 2u);

  const ExtractedText text = extract_page_text(parsed->operations, fonts.fonts);
  // Gathers the text that was checked. Without the two searches after the loop, the note check
  // could pass simply because no glyph was visited.
  std::string seen;
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      const auto* g = std::get_if<PlacedGlyph>(&item);
      // Skips items that are not glyphs, and glyphs without text, as neither has a reading to
      // compare.
      if (g == nullptr || !g->text) continue;
      seen += *g->text;
      EXPECT_EQ(g->coverage_note, nullptr) << *g->text;
    }
  }
  EXPECT_NE(seen.find("0123456789"), std::string::npos);
  EXPECT_NE(seen.find("lazy"), std::string::npos);

  // The fonts are told apart by a substring of the note's text, because embedded subsets usually
  // carry a tag before the font name.
  const FontInfo* nimbus = nullptr;
  for (const auto& [name, font] : fonts.fonts) {
    if (font->coverage && font->coverage->text->find("NimbusSans") != std::string::npos) nimbus = font.get();
  }
  ASSERT_NE(nimbus, nullptr);
  // The NimbusSans line has no Z, z or oe ligature (0x9C); the z of lazy is set in DejaVuSans. The
  // codes expected to be clean all occur in the NimbusSans line.
  expect_codes(*nimbus, {'Z', 'z', 0x9C}, {'T', 'q', '0', '9', 'O', 'I', 'l', '1'});
}

// ---- composite fonts ----

std::string two_byte_tounicode(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  std::vector<std::pair<std::string, std::string>> hex;
  for (const auto& [code, text] : entries) {
    char buf[8];
    // Four digits make a two-byte source code. A value above 0xFFFF would print more digits and no
    // longer match the codespace range.
    std::snprintf(buf, sizeof buf, "%04X", code);
    hex.emplace_back(buf, text);
  }
  return tounicode_cmap(hex, 2);
}

// CompositeDoc: a Type0 font (object 10) over descendant 11, descriptor 12,
// program 13 and ToUnicode 14.
struct CompositeDoc : FontDoc {
  // Stores the parts as objects 11 to 14 and then loads the font over them. An encoding or
  // CIDToGIDMap given as a reference must be stored by the caller beforehand, under a number
  // outside that range; the tests use 15 and 16. The program key also decides the descendant's
  // subtype: FontFile3 gives CIDFontType0 and other keys give CIDFontType2.
  FontInfo analyse(const std::string& encoding, const std::string& descendant_extra, const std::string& program_key,
                   const std::string& program_dict, std::string program, const std::string& text) {
    obj(12, "<< /" + program_key + " 13 0 R >>");
    stream(13, program_dict, std::move(program));
    stream(14, "<< >>", text);
    const std::string subtype = program_key == "FontFile3" ? "CIDFontType0" : "CIDFontType2";
    obj(11, "<< /Subtype /" + subtype + " /FontDescriptor 12 0 R " + descendant_extra + " >>");
    return font("<< /Subtype /Type0 /BaseFont /C /Encoding " + encoding +
                " /DescendantFonts [11 0 R] /ToUnicode 14 0 R >>");
  }
};

// Holds no outlines, only a maxp glyph count, which is what these checks compare with. Valid glyph
// ids run from 0 to glyphs - 1.
std::string truetype_with_glyphs(uint16_t glyphs) {
  return testing::sfnt_program({{"maxp", testing::maxp_table(glyphs)}});
}

TEST(CompositeCoverage, IdentityTrueType) {
  using Pairs = std::set<std::pair<uint8_t, uint32_t>>;
  {
    SCOPED_TRACE("maxp 100: code 100 has no glyph; no one-byte range exists");
    CompositeDoc d;
    const FontInfo f = d.analyse("/Identity-H", "/CIDToGIDMap /Identity", "FontFile2", "<< >>",
                                 truetype_with_glyphs(100), two_byte_tounicode({{99, "0063"}, {100, "0064"}}));
    // A ToUnicode key does not record its code length, so a value up to 0xFF is tried as a
    // one-byte and as a two-byte code. Identity-H has only two-byte codes, so one-byte 99 and 100
    // fail whatever the glyph count, while two-byte 99 reaches the last of the 100 glyphs.
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 100}, {1, 99}, {1, 100}}));
    ASSERT_TRUE(f.coverage.has_value());
    EXPECT_EQ(*f.coverage->text, "C");
  }
  {
    SCOPED_TRACE("no maxp: every single-character entry is listed; a ligature never");
    CompositeDoc d;
    const FontInfo f = d.analyse("/Identity-H", "", "FontFile2", "<< >>",
                                 testing::sfnt_program({{"post", testing::post_table_v2({".notdef"})}}),
                                 two_byte_tounicode({{300, "0041"}, {301, "00660066"}}));
    // Code 300 does not fit in one byte, so it appears only once, as a two-byte pair.
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 300}}));
  }
  {
    SCOPED_TRACE("a CIDToGIDMap stream of 20 bytes maps CIDs 0 to 9");
    std::string map;
    // Each CID takes two big-endian bytes, and CID n is sent to glyph n + 1.
    for (uint32_t cid = 0; cid < 10; ++cid) map += be16(cid + 1);
    CompositeDoc d;
    d.stream(15, "<< >>", map);
    const FontInfo f = d.analyse("/Identity-V", "/CIDToGIDMap 15 0 R", "FontFile2", "<< >>", truetype_with_glyphs(100),
                                 two_byte_tounicode({{0x109, "0041"}, {9, "0041"}, {10, "0042"}}));
    // CID 9 maps to glyph 10 and passes. CIDs 10 and 0x109 = 265 lie past the end of the map and
    // fail, although both numbers are compared with the map's length and not with their low byte.
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 10}, {2, 0x109}, {1, 9}, {1, 10}}));
  }
  {
    SCOPED_TRACE("an unverified code split gets no note");
    CompositeDoc d;
    // The program has a single glyph, so code 300 would be an easy hit if the check ran. It does
    // not run, because how the codes split is not known for this CMap.
    const FontInfo f = d.analyse("/UniGB-UCS2-H", "", "FontFile2", "<< >>", truetype_with_glyphs(1),
                                 two_byte_tounicode({{300, "0041"}}));
    EXPECT_TRUE(f.cmap_unverified);
    EXPECT_FALSE(f.coverage.has_value());
  }
}

// Wraps a body in a CMap with a two-byte codespace. Its callers use codes from 0x100 up, so no
// one-byte pairs appear in their results.
std::string encoding_cmap(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
         body + "\nendcmap\nCMapName currentdict /CMap defineresource pop end end\n";
}

TEST(CompositeCoverage, EmbeddedEncodingCMaps) {
  using Pairs = std::set<std::pair<uint8_t, uint32_t>>;
  {
    SCOPED_TRACE("the later cid entry wins");
    CompositeDoc d;
    d.stream(16, "<< /Type /CMap >>",
             encoding_cmap("1 begincidrange <0000> <01FF> 0 endcidrange\n"
                           "1 begincidrange <0141> <0141> 500 endcidrange"));
    // The first entry alone would give 0x141 CID 321, which has a glyph.
    const FontInfo f = d.analyse("16 0 R", "", "FontFile2", "<< >>", truetype_with_glyphs(400),
                                 two_byte_tounicode({{0x141, "0041"}, {0x142, "0042"}}));
    EXPECT_FALSE(f.cmap_unverified);
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 0x141}}));
  }
  {
    SCOPED_TRACE("a notdef range sends every code in it to its one CID");
    CompositeDoc d;
    d.stream(16, "<< /Type /CMap >>",
             encoding_cmap("1 begincidrange <0100> <0100> 5 endcidrange\n"
                           "1 beginnotdefrange <0100> <01FF> 1 endnotdefrange"));
    const FontInfo f = d.analyse("16 0 R", "", "FontFile2", "<< >>", truetype_with_glyphs(10),
                                 two_byte_tounicode({{0x100, "0041"}, {0x150, "0042"}, {0x250, "0043"}}));
    // 0x150 draws the notdef range's CID 1; 0x250 falls to CID 0.
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 0x250}}));
  }
  {
    SCOPED_TRACE("usecmap of another CMap and no cid entry: listed");
    CompositeDoc d;
    d.stream(16, "<< /Type /CMap >>",
             encoding_cmap("/UniJIS-UCS2-H usecmap\n1 begincidrange <0100> <0100> 5 endcidrange"));
    // Code 0x100 has its own entry and reaches CID 5. Taken as an identity mapping, 0x101 would be
    // CID 257, below the 300 glyphs, and would pass; the expected list shows that no such fallback
    // is made.
    const FontInfo f = d.analyse("16 0 R", "", "FontFile2", "<< >>", truetype_with_glyphs(300),
                                 two_byte_tounicode({{0x100, "0041"}, {0x101, "0042"}}));
    EXPECT_EQ(listed_pairs(f), (Pairs{{2, 0x101}}));
  }
}

TEST(CompositeCoverage, SearchBudgetListsTheRest) {
  // 131,072 cid entries: each search costs that many comparisons, so 129
  // codes are searched before the budget is exceeded and the remaining 71
  // are listed unsearched, although every one of them has a glyph.
  std::string entries = "1 begincidrange <0000> <FFFF> 5 endcidrange\n";
  std::string block;
  for (int i = 0; i < 100; ++i) block += "<0000> <FFFF> 5\n";
  std::string body;
  // Counting starts at 1 for the entry already in entries, so the total is exactly kMaxCidEntries.
  // The remaining 131,071 are 1310 blocks of 100 and a last one of 71.
  for (size_t n = 1; n < kMaxCidEntries; n += 100) {
    const size_t count = std::min<size_t>(100, kMaxCidEntries - n);
    body += std::to_string(count) + " begincidrange\n";
    if (count == 100) {
      body += block;
    } else {
      for (size_t i = 0; i < count; ++i) body += "<0000> <FFFF> 5\n";
    }
    body += "endcidrange\n";
  }
  std::vector<std::pair<uint32_t, std::string>> text;
  // Starting at 0x100 keeps one-byte pairs out of the result. The highest code is 0x1C7 = 455,
  // which gives CID 460, well below the 1000 glyphs, so a listed code can only come from the
  // budget.
  for (uint32_t code = 0x100; code < 0x100 + 200; ++code) text.emplace_back(code, "0041");
  CompositeDoc d;
  d.stream(16, "<< >>", encoding_cmap(entries + body));
  // Code k maps to CID 5 + k, below the glyph count.
  const FontInfo f =
      d.analyse("16 0 R", "", "FontFile2", "<< >>", truetype_with_glyphs(1000), two_byte_tounicode(text));
  std::set<std::pair<uint8_t, uint32_t>> want;
  // Codes are searched in ascending order, so the unsearched ones are the last 71, from 0x181 to
  // 0x1C7.
  for (uint32_t code = 0x100 + 129; code < 0x100 + 200; ++code) want.insert({2, code});
  EXPECT_EQ(listed_pairs(f), want);
}

TEST(CompositeCoverage, CffPrograms) {
  const std::string cff = testing::sfnt_table_bytes(testing::read_font_file(testing::kNimbusSansOtf), "CFF ");
  // The expected codes are built from the glyph count of the installed font, so the test does not
  // depend on a fixed number. The count must be above 0x105 for the first code below to pass.
  const auto program = parse_cff_program(cff);
  ASSERT_TRUE(program.has_value());
  const uint32_t count = program->glyph_count;
  {
    SCOPED_TRACE("a name-keyed program: CIDs at or past its glyph count, and CID 0, fail");
    CompositeDoc d;
    const FontInfo f = d.analyse("/Identity-H", "", "FontFile3", "<< /Subtype /CIDFontType0C >>", cff,
                                 two_byte_tounicode({{0x105, "0041"}, {count, "0042"}, {count - 1, "0043"}}));
    // Only the code equal to the glyph count fails; count - 1 is the last valid glyph. No one-byte
    // pairs are expected, as the three codes are above 0xFF.
    EXPECT_EQ(listed_pairs(f), (std::set<std::pair<uint8_t, uint32_t>>{{2, count}}));
  }
  {
    SCOPED_TRACE("a CID-keyed program: CIDs its charset lacks fail");
    CompositeDoc d;
    const FontInfo f =
        d.analyse("/Identity-H", "", "FontFile3", "<< /Subtype /CIDFontType0C >>", testing::cid_keyed_cff({5, 7, 300}),
                  two_byte_tounicode({{5, "0041"}, {6, "0042"}, {300, "0043"}, {301, "0044"}}));
    // CID 300 passes in a program built from three CIDs, so the lookup goes through the charset
    // and not the glyph count. CIDs 6 and 301 are absent from it. One-byte 5 is listed too,
    // because Identity-H has no one-byte codes.
    EXPECT_EQ(listed_pairs(f), (std::set<std::pair<uint8_t, uint32_t>>{{2, 6}, {2, 301}, {1, 5}, {1, 6}}));
  }
  {
    SCOPED_TRACE("a /FontFile3 of subtype OpenType: no note at all");
    CompositeDoc d;
    const FontInfo f =
        d.analyse("/Identity-H", "", "FontFile3", "<< /Subtype /OpenType >>",
                  testing::read_font_file(testing::kNimbusSansOtf), two_byte_tounicode({{0xFFF0, "0041"}}));
    // Asks for the note itself, because listed_pairs would return an empty set both for no note
    // and for a note with no codes.
    EXPECT_FALSE(f.coverage.has_value());
  }
}

}  // namespace
}  // namespace veskar
