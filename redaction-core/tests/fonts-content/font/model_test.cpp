// The font model: analysed records of simple and composite fonts, the Unicode
// precedence, the page font map and the per-code lookups, on documents built
// in memory from PDF text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_doc.hpp"
#include "veskar/font/font.hpp"
#include "veskar/font/program.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

// Complete up to endcmap but without a single section. A simple font reports it as
// tounicode_empty, a composite font as tounicode_unusable.
const std::string kEmptyCMap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap endcmap end end\n";
// Maps code 65 to lower-case "a", where WinAnsiEncoding gives "A", so the text found shows which
// source won.
const std::string kMapsOnlyA =
    "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <41> <0061> endbfchar\nendcmap\n";
// The same mapping without endcmap, which makes the CMap malformed while its one entry can still
// be read.
const std::string kMapsOnlyANoEnd =
    "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <41> <0061> endbfchar\n";

// Gives nullopt both when the record has no map and when the map lacks the code. An entry whose
// text is the empty string comes back as a value, so the two stay distinct.
std::optional<std::string> text_of(const FontInfo& f, uint32_t code) {
  if (!f.unicode) return std::nullopt;
  auto it = f.unicode->find(code);
  if (it == f.unicode->end()) return std::nullopt;
  return it->second;
}

// Gives only a width stored for the code. code_width, in contrast, falls back to the default
// width, so tests that must see a missing entry use this one.
std::optional<double> width_of(const FontInfo& f, uint32_t code) { return f.widths.find(code); }

// Each case analyses one dictionary and looks up one code. The stored width and the default width
// are checked apart, because a code without an entry of its own must show as nullopt and not as
// the default.
TEST(FontModel, SimpleFontWidths) {
  FontDoc d;
  d.obj(5, "32");
  d.obj(6, "<< /MissingWidth 250 >>");
  d.obj(7, "(not a number)");
  // A chain of two references: the descriptor is object 8 and its /MissingWidth is in turn read
  // from object 9.
  d.obj(8, "<< /MissingWidth 9 0 R >>");
  d.obj(9, "250");
  d.obj(10, "[0.01 0 0 0.01 0 0]");
  struct Case {
    const char* font;
    uint32_t code;
    std::optional<double> width;
    double default_width;
    bool estimated;
    double units_per_em;
  };
  // /Widths is indexed from /FirstChar: with 32 and [111 222], code 33 is entry 1, so 222. Code 1
  // must have no width, which would fail if an unread /FirstChar counted as 0. An unreadable entry
  // keeps its place, so in [500 (x) 600] from 65 the 600 stays at 67, but it marks the default as
  // estimated even where a descriptor supplies 250. Units per em are 1 / |a| of the matrix: 0.01
  // gives 100, -0.001 gives 1000, and 0 falls back to 1000.
  const Case cases[] = {
      // Numbers behind references are read where they lead.
      {"<< /Subtype /TrueType /FirstChar 5 0 R /Widths [111 222] >>", 33, 222, 600, true, 1000},
      {"<< /Subtype /TrueType /FirstChar 5 0 R /Widths [111 222] >>", 1, std::nullopt, 600, true, 1000},
      {"<< /Subtype /TrueType /FontDescriptor 8 0 R >>", 65, std::nullopt, 250, false, 1000},
      {"<< /Subtype /Type3 /FontMatrix 10 0 R >>", 65, std::nullopt, 600, true, 100},
      // A number that still cannot be read: no width can be placed at its
      // code, and the default width is a guess.
      {"<< /Subtype /TrueType /FirstChar 7 0 R /Widths [111] /FontDescriptor 6 0 R >>", 0, std::nullopt, 250, true,
       1000},
      {"<< /Subtype /TrueType /FirstChar 65 /Widths [500 (x) 600] /FontDescriptor 6 0 R >>", 67, 600, 250, true, 1000},
      {"<< /Subtype /TrueType /FirstChar 65 /Widths 7 0 R /FontDescriptor 6 0 R >>", 65, std::nullopt, 250, true, 1000},
      {"<< /Subtype /Type3 /FontMatrix 7 0 R /FirstChar 65 /Widths [500] /FontDescriptor 6 0 R >>", 65, std::nullopt,
       250, true, 1000},
      {"<< /Subtype /TrueType /FirstChar 65 /Widths [500 (x) 600] >>", 65, 500, 600, true, 1000},
      {"<< /Subtype /TrueType /FirstChar 65 /Widths [500 (x) 600] >>", 66, std::nullopt, 600, true, 1000},
      {"<< /Subtype /TrueType /FirstChar 65 /Widths [500 (x) 600] >>", 67, 600, 600, true, 1000},
      {"<< /Subtype /TrueType /FontDescriptor 6 0 R >>", 65, std::nullopt, 250, false, 1000},
      {"<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] >>", 65, std::nullopt, 600, true, 100},
      {"<< /Subtype /Type3 /FontMatrix [-0.001 0 0 0.001 0 0] >>", 65, std::nullopt, 600, true, 1000},
      {"<< /Subtype /Type3 /FontMatrix [0 0 0 0.001 0 0] >>", 65, std::nullopt, 600, true, 1000},
      // Only a Type 3 font reads its /FontMatrix; a font without a /Subtype
      // is taken for one by it.
      {"<< /Subtype /TrueType /FontMatrix [0.002 0 0 0.002 0 0] >>", 65, std::nullopt, 600, true, 1000},
      {"<< /Subtype /Type1 /CharProcs << >> /FontMatrix [0.002 0 0 0.002 0 0] >>", 65, std::nullopt, 600, true, 1000},
      {"<< /FontMatrix [0.002 0 0 0.002 0 0] >>", 65, std::nullopt, 600, true, 500},
      // Standard metrics only for the exact names, never for a subset.
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 65, 667, 600, true, 1000},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 128, 556, 600, true, 1000},
      {"<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /Encoding /WinAnsiEncoding >>", 65, std::nullopt, 600, true,
       1000},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /nosuchglyph /B] >> >>", 65, std::nullopt,
       600, true, 1000},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /nosuchglyph /B] >> >>", 66, 667, 600,
       true, 1000},
      // /Widths present: the standard metrics are not consulted.
      {"<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 66 /Widths [1] >>", 65, std::nullopt, 600, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " code " + std::to_string(c.code));
    // The three checks that follow hold for every simple font here, whatever its widths: not
    // composite, an encoding table present, and no codespace ranges, since its codes are single
    // bytes.
    const FontInfo f = d.font(c.font);
    EXPECT_FALSE(f.composite);
    EXPECT_TRUE(f.simple_encoding.has_value());
    EXPECT_TRUE(f.codespace.empty());
    EXPECT_EQ(width_of(f, c.code), c.width);
    EXPECT_EQ(f.default_width, c.default_width);
    EXPECT_EQ(f.default_width_estimated, c.estimated);
    // The value comes from dividing by a matrix entry such as 0.01, which binary floating point
    // cannot hold exactly, hence the tolerance.
    EXPECT_NEAR(f.units_per_em, c.units_per_em, 1e-4);
  }
  const FontInfo helvetica = d.font("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Ink extents are keyed by code like the widths. The pair holds the left and right edges of the
  // A, both within its advance of 667.
  EXPECT_EQ(helvetica.ink_extents.at(65), std::make_pair(14.0, 654.0));
  // A standard font without a program is never listed.
  EXPECT_FALSE(helvetica.coverage.has_value());
}

// /W mixes two forms, "first [w w ...]" and "first last w". The cases check how each is placed,
// and which damage marks the default width as estimated.
TEST(FontModel, CompositeWidths) {
  FontDoc d;
  d.obj(20, "[1 [500 600]]");
  d.obj(21, "700");
  d.obj(22, "/seven");
  struct Case {
    const char* w;
    // Codes to look up with their stored width; nullopt means that /W must leave the code without
    // an entry.
    std::vector<std::pair<uint32_t, std::optional<double>>> want;
    bool estimated;  // a part of /W could not be read
    // 1000 is what a descendant without a readable /DW gets, so only the case that sets /DW 700
    // overrides it.
    double default_width = 1000;
  };
  // In the first case the list gives 1 and 2 their widths and the range fills 10 to 20 inclusive,
  // with 21 left out. A reversed range (5 3) and an overlong one (0 200000) write nothing at all,
  // yet do not count as unreadable. An operand of the wrong type does: after an unreadable first
  // code, 1 gets no width, while an unreadable last code still leaves 1 with the width 2. Inside a
  // list a bad entry keeps its place, so 700 stays at code 3.
  const Case cases[] = {
      {"/W [1 [500 600] 10 20 300]",
       {{1, 500}, {2, 600}, {3, std::nullopt}, {10, 300}, {20, 300}, {21, std::nullopt}},
       false},
      {"/W [5 3 400]", {{3, std::nullopt}, {5, std::nullopt}}, false},
      {"/W [1 (a) 2]", {{1, 2}}, true},
      {"/W [(a) 1 [500]]", {{1, std::nullopt}}, true},
      {"/W [0 200000 100]", {{0, std::nullopt}}, false},
      {"/W [7 8]", {{7, 1000}, {8, 1000}}, true},  // the width missing: the default width
      {"/W [1 [500 /x 700]]", {{1, 500}, {2, std::nullopt}, {3, 700}}, true},
      {"/W 20 0 R /DW 21 0 R", {{1, 500}, {3, std::nullopt}}, false, 700},
      {"/W [1 [500]] /DW 22 0 R", {{1, 500}}, true},
      {"/W 22 0 R", {{1, std::nullopt}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    // Object 10 is overwritten in each round, so one font dictionary serves all cases.
    d.obj(10, std::string("<< /Subtype /CIDFontType2 ") + c.w + " >>");
    const FontInfo f = d.font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] >>");
    EXPECT_TRUE(f.composite);
    EXPECT_EQ(f.default_width, c.default_width);
    EXPECT_EQ(f.default_width_estimated, c.estimated);
    for (const auto& [code, width] : c.want) {
      EXPECT_EQ(width_of(f, code), width) << code;
    }
  }
}

TEST(FontModel, CompositeWidthBounds) {
  FontDoc d;
  // 131,073 widths in one array: only 131,072 distinct codes are kept.
  std::string big = "<< /W [0 [";
  // The widths are 5 and /DW is 7, so code_width shows whether a code was kept. Codes 0 to 131071
  // fill the limit; 131072 is the first one dropped and gets the default.
  for (int i = 0; i < 131073; ++i) big += "5 ";
  big += "]] /DW 7 >>";
  d.obj(10, big);
  FontInfo f = d.font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] >>");
  EXPECT_EQ(f.widths.size(), kMaxWidthCodes);
  EXPECT_EQ(code_width(f, 131071), 5);
  EXPECT_EQ(code_width(f, 131072), 7);

  // Eight ranges over the same 65,536 codes use up the 524,288 widths; the
  // ninth group writes nothing although its code is new.
  std::string work = "<< /W [";
  // Each range writes 65,536 widths, and 8 x 65,536 = 524,288. Rewriting the same codes costs as
  // much as new ones, so the bound is on work and not on the size of the result. The width is i +
  // 1, so code 0 ends at 8: the last range wins.
  for (int i = 0; i < 8; ++i) work += "0 65535 " + std::to_string(i + 1) + " ";
  work += "70000 70000 9] >>";
  d.obj(11, work);
  f = d.font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>");
  EXPECT_EQ(code_width(f, 0), 8);
  // width_of rather than code_width, because the point is that nothing was stored for the code.
  EXPECT_EQ(width_of(f, 70000), std::nullopt);
}

// The codespace of a composite font comes from a predefined name or an embedded CMap stream. Where
// neither settles it, one range is still supplied and cmap_unverified is set, so callers can
// always split bytes but know when the split is a guess.
TEST(FontModel, CompositeCodeSplit) {
  FontDoc d;
  // /DW 500 differs from both 1000, used without a /DW, and 600, used by the fallback record, so
  // the default width shows whether the descendant was read.
  d.obj(10, "<< /Subtype /CIDFontType0 /DW 500 >>");
  d.stream(20, "<< >>", "begincmap 2 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\nendcmap\n");
  d.stream(21, "<< >>", "begincmap\nendcmap\n");                                           // no ranges
  d.stream(22, "<< >>", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n");  // no endcmap
  // Objects 23 to 25 each ask for vertical writing in another way: /WMode in the stream
  // dictionary, /WMode in the CMap text, and usecmap of a CMap that is itself vertical.
  d.stream(23, "<< /WMode 1 >>", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\nendcmap\n");
  d.stream(24, "<< >>", "/WMode 1 def begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\nendcmap\n");
  d.stream(25, "<< >>",
           "/UniJIS-UCS2-V usecmap begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\nendcmap\n");
  struct Case {
    const char* font;
    size_t ranges;
    bool unverified;
    double default_width;
    bool estimated;
    bool vertical = false;
  };
  // The two flags are independent. /UniJIS-UCS2-V is vertical by its name although its ranges are
  // unverified, and an unverified split does not make the width an estimate as long as the
  // descendant was read. A missing or empty /DescendantFonts loses both, even with /Identity-H.
  const Case cases[] = {
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] >>", 1, false, 500, false},
      {"<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [10 0 R] >>", 1, false, 500, false, true},
      {"<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V /DescendantFonts [10 0 R] >>", 1, true, 500, false, true},
      {"<< /Subtype /Type0 /Encoding 23 0 R /DescendantFonts [10 0 R] >>", 1, false, 500, false, true},
      {"<< /Subtype /Type0 /Encoding 24 0 R /DescendantFonts [10 0 R] >>", 1, false, 500, false, true},
      {"<< /Subtype /Type0 /Encoding 25 0 R /DescendantFonts [10 0 R] >>", 1, false, 500, false, true},
      {"<< /Subtype /Type0 /Encoding /UniGB-UCS2-H /DescendantFonts [10 0 R] >>", 1, true, 500, false},
      {"<< /Subtype /Type0 /DescendantFonts [10 0 R] >>", 1, true, 500, false},
      {"<< /Subtype /Type0 /Encoding 20 0 R /DescendantFonts [10 0 R] >>", 2, false, 500, false},
      {"<< /Subtype /Type0 /Encoding 21 0 R /DescendantFonts [10 0 R] >>", 1, true, 500, false},
      {"<< /Subtype /Type0 /Encoding 22 0 R /DescendantFonts [10 0 R] >>", 1, true, 500, false},
      // No descendant: the fallback record.
      {"<< /Subtype /Type0 /Encoding /Identity-H >>", 1, true, 600, true},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>", 1, true, 600, true},
      // /DescendantFonts makes a font composite whatever its /Subtype says.
      {"<< /Subtype /TrueType /Encoding /Identity-H /DescendantFonts [10 0 R] >>", 1, false, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const FontInfo f = d.font(c.font);
    EXPECT_TRUE(f.composite);
    EXPECT_FALSE(f.simple_encoding.has_value());
    EXPECT_EQ(f.codespace.size(), c.ranges);
    EXPECT_EQ(f.cmap_unverified, c.unverified);
    EXPECT_EQ(f.default_width, c.default_width);
    EXPECT_EQ(f.default_width_estimated, c.estimated);
    EXPECT_EQ(f.vertical, c.vertical);
    EXPECT_FALSE(f.coverage.has_value());
  }
}

// For a simple font, text comes first from a usable /ToUnicode, then from the encoding for codes
// it leaves out. A declared but broken /ToUnicode stops that second step, so no text is invented
// from the encoding.
TEST(FontModel, UnicodePrecedence) {
  FontDoc d;
  d.stream(30, "<< >>", kEmptyCMap);
  d.stream(31, "<< >>", kMapsOnlyA);
  d.stream(32, "<< >>", kMapsOnlyANoEnd);
  // Written with two-byte codes to suit Identity-H. The number is still 65, so text_of looks it up
  // as in the simple fonts.
  d.stream(33, "<< >>",
           "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
           "1 beginbfchar <0041> <0061> endbfchar\nendcmap\n");
  d.obj(10, "<< /Subtype /CIDFontType2 >>");
  // Left without its closing >>, so that each case can append its own /ToUnicode entry.
  const char* win = "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding";
  struct Case {
    std::string font;
    std::optional<std::string> text_65, text_66;
    bool from_encoding, unusable, empty;
  };
  // With object 31, 65 reads "a" from the CMap and 66 reads "B" from the encoding, so
  // from_encoding is set. With the empty CMap the encoding supplies both letters, but
  // from_encoding stays false and the empty flag tells the cases apart. A null /ToUnicode counts
  // as absent, whereas a reference to a missing object or a name counts as declared and unusable.
  const Case cases[] = {
      {std::string(win) + " >>", "A", "B", true, false, false},
      {std::string(win) + " /ToUnicode null >>", "A", "B", true, false, false},
      {std::string(win) + " /ToUnicode 31 0 R >>", "a", "B", true, false, false},
      // Malformed (no endcmap): its entries still count, nothing is added.
      {std::string(win) + " /ToUnicode 32 0 R >>", "a", std::nullopt, false, true, false},
      {std::string(win) + " /ToUnicode 30 0 R >>", "A", "B", false, false, true},
      {std::string(win) + " /ToUnicode 99 0 R >>", std::nullopt, std::nullopt, false, true, false},
      {std::string(win) + " /ToUnicode /Identity-H >>", std::nullopt, std::nullopt, false, true, false},
      // Composite fonts take text from ToUnicode only.
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] >>", std::nullopt, std::nullopt, false,
       false, false},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] /ToUnicode 33 0 R >>", "a", std::nullopt,
       false, false, false},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] /ToUnicode 30 0 R >>", std::nullopt,
       std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const FontInfo f = d.font(c.font);
    EXPECT_EQ(text_of(f, 65), c.text_65);
    EXPECT_EQ(text_of(f, 66), c.text_66);
    EXPECT_EQ(f.text_from_encoding, c.from_encoding);
    EXPECT_EQ(f.tounicode_unusable, c.unusable);
    EXPECT_EQ(f.tounicode_empty, c.empty);
    // A record without any text has no map at all, never an empty one.
    if (f.unicode) {
      EXPECT_FALSE(f.unicode->empty());
    }
  }
}

// Fonts are merged by name over the levels of the page tree, the page's own entry winning. The
// widths 100, 200 and 300 tell which font object a name led to.
TEST(FontModel, PageFontMap) {
  FontDoc d;
  d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  d.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 10 0 R /F2 11 0 R >> >> >>");
  d.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 12 0 R >> >> >>");
  d.obj(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font 5 >> >>");
  d.obj(10, "<< /Subtype /TrueType /FirstChar 65 /Widths [100] >>");
  d.obj(11, "<< /Subtype /TrueType /FirstChar 65 /Widths [200] >>");
  d.obj(12, "<< /Subtype /TrueType /FirstChar 65 /Widths [300] >>");
  d.doc.trailer_mut().set("Root", Object::reference(1));

  PageFonts page = page_font_map(d.doc, {3, 0});
  EXPECT_TRUE(page.complete);
  ASSERT_EQ(page.fonts.size(), 2u);
  EXPECT_EQ(code_width(*page.fonts.at("F1"), 65), 300);
  // /F2 is named only on the parent node, so it is found only if the page's own /Resources do not
  // replace the inherited ones.
  EXPECT_EQ(code_width(*page.fonts.at("F2"), 65), 200);

  // A /Font entry that is a number: incomplete, the other levels still count.
  page = page_font_map(d.doc, {4, 0});
  EXPECT_FALSE(page.complete);
  ASSERT_EQ(page.fonts.size(), 2u);
  // With nothing readable on page 4 itself, /F1 is the parent's font of width 100, not the 300
  // that page 3 puts in its place.
  EXPECT_EQ(code_width(*page.fonts.at("F1"), 65), 100);
}

// split_codes cuts a shown string into codes and gives the distance each one moves the text
// position.
TEST(FontModel, CodeSplitAndDisplacement) {
  FontDoc d;
  d.obj(10, "<< /Subtype /CIDFontType0 /DW 1000 >>");
  d.stream(20, "<< >>", "begincmap 2 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\nendcmap\n");
  const FontInfo identity = d.font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] >>");
  const FontInfo mixed = d.font("<< /Subtype /Type0 /Encoding 20 0 R /DescendantFonts [10 0 R] >>");
  // Only the space has a width of its own, 250; other codes take the default of 500 from
  // /MissingWidth.
  const FontInfo simple =
      d.font("<< /Subtype /TrueType /FirstChar 32 /Widths [250] /FontDescriptor << /MissingWidth 500 >> >>");
  const FontInfo helvetica = d.font("<< /Subtype /Type1 /BaseFont /Helvetica >>");
  struct Case {
    const FontInfo* font;
    std::string bytes;
    double size, tc, tw, scale;
    std::vector<std::pair<std::string, double>> want;
  };
  // The displacement is (width / 1000 x size + tc + tw for a space) x scale. The space gives 2.5 +
  // 2 = 4.5, and "a" with tc 1 and scale 0.5 gives (5 + 1) x 0.5 = 3. A string that ends inside a
  // two-byte code still yields its last byte as a code of its own, with the default width, so no
  // byte is lost. In the mixed font 81 40 is one code, 41 the next, and the final 81 stands alone.
  const Case cases[] = {
      {&identity,
       std::string("\x00\x41\x00\x42", 4),
       10,
       0,
       0,
       1,
       {{std::string("\x00\x41", 2), 10}, {std::string("\x00\x42", 2), 10}}},
      {&identity,
       std::string("\x00\x41\x00", 3),
       10,
       0,
       0,
       1,
       {{std::string("\x00\x41", 2), 10}, {std::string("\x00", 1), 10}}},
      {&mixed, "\x81\x40\x41\x81", 10, 0, 0, 1, {{"\x81\x40", 10}, {"\x41", 10}, {"\x81", 10}}},
      // Word spacing: every byte 32 of a simple font, never a two-byte code 32.
      {&simple, "a b", 10, 0, 2, 1, {{"a", 5}, {" ", 4.5}, {"b", 5}}},
      {&identity, std::string("\x00\x20", 2), 10, 0, 2, 1, {{std::string("\x00\x20", 2), 10}}},
      {&simple, "a", 10, 1, 0, 0.5, {{"a", 3}}},
      {&helvetica, "A", 10, 0, 0, 1, {{"A", 6.67}}},
  };
  for (const Case& c : cases) {
    const auto got = split_codes(*c.font, c.bytes, c.size, c.tc, c.tw, c.scale);
    // Must stop the test on a mismatch, because the loop below indexes want by the position in
    // got.
    ASSERT_EQ(got.size(), c.want.size()) << c.bytes;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].code, c.want[i].first);
      EXPECT_NEAR(got[i].displacement, c.want[i].second, 1e-9);
    }
  }
}

TEST(FontModel, Unmappable) {
  FontDoc d;
  d.stream(30, "<< >>", kEmptyCMap);
  // This CMap has no codespace range, and its entries count all the same. Code 0x42 has an empty
  // destination, which must not be confused with having no entry.
  d.stream(33, "<< >>", "begincmap 1 beginbfchar <0041> <0061> <0042> <> endbfchar\nendcmap\n");
  d.obj(10, "<< /Subtype /CIDFontType2 >>");
  const FontInfo plain = d.font("<< /Subtype /Type1 /BaseFont /Helvetica >>");
  const FontInfo bare = d.font("<< /Subtype /TrueType >>");  // no encoding gives no character
  const FontInfo empty = d.font("<< /Subtype /TrueType /Encoding /WinAnsiEncoding /ToUnicode 30 0 R >>");
  const FontInfo named = d.font("<< /Subtype /TrueType /ToUnicode /Identity-H >>");
  // Not const, because the coverage note is attached by hand below; the descendant is only a bare
  // dictionary.
  FontInfo composite =
      d.font("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [10 0 R] /ToUnicode 33 0 R >>");
  CoveragePairs pairs;
  // The pair is the code's length in bytes and its value: two bytes, 0x41.
  pairs.codes.insert({2, 0x41});
  composite.coverage = CoverageNote{std::make_shared<const std::string>("Font"), pairs};
  struct Case {
    const FontInfo* font;
    std::string code;
    bool coverage_counts;
    bool want;
  };
  const Case cases[] = {
      {&plain, "A", true, false},
      {&bare, "A", true, true},
      {&empty, "\x81", true, false},  // empty CMap: no code is unmappable, not even one without text
      {&named, "A", true, true},      // declared but unusable: every code
      {&composite, std::string("\x00\x43", 2), true, true},    // no ToUnicode entry
      {&composite, std::string("\x00\x42", 2), true, false},   // empty destination is text
      {&composite, std::string("\x00\x41", 2), true, true},    // listed in the coverage note
      {&composite, std::string("\x00\x41", 2), false, false},  // ... not counted under render mode 3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_unmappable(*c.font, c.code, c.coverage_counts), c.want) << c.code;
  }
  EXPECT_EQ(*code_coverage_note(composite, std::string("\x00\x41", 2)), "Font");
  EXPECT_EQ(code_coverage_note(composite, "\x41"), nullptr);  // the pair records the length

  // Copies are independent except for the shared note text.
  FontInfo copy = composite;
  // Writing through the copy must leave the original's widths alone, even if the two share storage
  // until then.
  copy.widths[1] = 5;
  EXPECT_EQ(composite.widths.count(1), 0u);
  EXPECT_EQ(copy.coverage->text.get(), composite.coverage->text.get());
}

// The sfnt built here has a 12-byte header (version, table count 2, six zero bytes) and two
// 16-byte records, so the table data starts at 12 + 32 = 44. With eight data bytes the whole is 52
// bytes long.
TEST(FontPrograms, Readers) {
  std::string sfnt("\x00\x01\x00\x00\x00\x02", 6);
  sfnt += std::string(6, '\0');
  // The four zero bytes after the tag fill the checksum field; lookup succeeds with them, so the
  // checksum is not compared.
  auto record = [](std::string tag, uint32_t offset, uint32_t length) {
    std::string r = tag + std::string(4, '\0');
    for (uint32_t v : {offset, length}) {
      // Offset and length are stored big-endian, highest byte first.
      for (int s = 24; s >= 0; s -= 8) r += static_cast<char>((v >> s) & 0xFF);
    }
    return r;
  };
  // cmap covers 44 to 48 and fits. post claims 40 + 100 = 140, far beyond the 52 bytes present, so
  // it is not returned.
  sfnt += record("cmap", 44, 4) + record("post", 40, 100) + "abcdefgh";
  EXPECT_EQ(sfnt_table(sfnt, "cmap"), std::make_pair(size_t{44}, size_t{4}));
  EXPECT_EQ(sfnt_table(sfnt, "post"), std::nullopt);  // runs past the data
  // Swapping the first four bytes changes only the version tag: "OTTO" is refused, while "true" is
  // read like 00 01 00 00.
  EXPECT_EQ(sfnt_table("OTTO" + sfnt.substr(4), "cmap"), std::nullopt);
  EXPECT_EQ(sfnt_table("true" + sfnt.substr(4), "cmap"), std::make_pair(size_t{44}, size_t{4}));

  // The comment line is dropped and a string becomes "()" whatever it holds; the nested pair and
  // the escaped parenthesis must not end it early. Brackets and braces are tokens of their own.
  // Reading stops at eexec, so the binary bytes after it are not tokenized.
  const auto tokens = type1_clear_tokens("%!FontType1\n/Encoding 256 array (a (b) \\) c)[{/x}]eexec\n\x01\x02");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(*tokens, (std::vector<std::string>{"/Encoding", "256", "array", "()", "[", "{", "/x", "}", "]"}));
  // The string never closes, so it swallows eexec. Without a reachable eexec there is no clear
  // part to return, and the next two inputs fail for the same reason.
  EXPECT_EQ(type1_clear_tokens("/Encoding (open eexec"), std::nullopt);
  EXPECT_EQ(type1_clear_tokens("/Encoding def"), std::nullopt);
  EXPECT_EQ(type1_clear_tokens(""), std::nullopt);

  // A plain number may carry a plus sign, and base#digits is read in that base: 8#101 is 64 + 1 =
  // 65. Base 36 is the highest, with z = 35 as its top digit. A digit outside the base, a negative
  // number or trailing letters give nullopt and not a partial value.
  EXPECT_EQ(postscript_integer("+65"), 65);
  EXPECT_EQ(postscript_integer("8#101"), 65);
  EXPECT_EQ(postscript_integer("36#z"), 35);
  EXPECT_EQ(postscript_integer("37#1"), std::nullopt);
  EXPECT_EQ(postscript_integer("8#9"), std::nullopt);
  EXPECT_EQ(postscript_integer("-1"), std::nullopt);
  EXPECT_EQ(postscript_integer("1a"), std::nullopt);
}

}  // namespace
}  // namespace veskar
