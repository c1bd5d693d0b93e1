/*
 * Checks the path from shown text on a PDF page to located hits. The lower tests feed hand-made
 * glyphs or parsed operators to flatten_page, which joins them into one string whose bytes map
 * back to pieces holding a box and an operator index. The upper tests build whole documents with
 * the fixture builder, run detect_pages on them and compare the PageScan: hits with their boxes
 * and cover flag, plus lists of zero-based page indices for raster, stripe, unreadable, over-bound
 * and unmapped pages. Tests share no mutable state, and documents are built afresh in the test
 * that scans them. The last one compares hit boxes with those pdftotext gives for Ghostscript
 * output.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "page_fixtures.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

using testing::fixture_document;
using testing::FixtureDoc;
using testing::FixturePage;
using testing::one_page;

// Makes a glyph whose code is the first byte of its text, or "?" when the text is empty. The code
// must be taken before the text is moved into the glyph, since a moved-from string no longer holds
// a known value.
PlacedGlyph glyph(std::string text, Rect box) {
  PlacedGlyph g;
  g.code = text.empty() ? std::string("?") : text.substr(0, 1);
  g.text = std::move(text);
  g.box = box;
  return g;
}

// Wraps items as one TJ. op_index is what the tests look for again in the flattened pieces, so two
// shown texts on a page need different values to be told apart.
ShownText shown(std::vector<ShownItem> items, size_t op_index, double size = 10) {
  ShownText s;
  s.op = "TJ";
  s.items = std::move(items);
  s.op_index = op_index;
  s.font_size = size;
  return s;
}

// The second glyph is placed relative to the first, whose box is 10 by 10, so gap and rise divided
// by 10 read as line heights. A gap of 6 is 0.6 of a line and gives a space, while 25 is 2.5 lines
// and gives a line break even though the baseline stays the same. A rise of 6 starts a new line
// and a rise of 4 does not.
TEST(FlattenPage, SeparatorsFollowTheLayout) {
  // Glyphs 10 high; the second shown text starts |gap| after the first ends
  // and |rise| higher.
  struct Case {
    const char* name;
    double gap;
    double rise;
    std::string text;
  };
  const Case cases[] = {
      {"0.6 line heights apart on one line", 6, 0, "A B"},
      {"2.5 line heights apart on one line", 25, 0, "A\nB"},
      {"touching", 0.2, 0, "AB"},
      {"on the next line", 0, 6, "A\nB"},
      {"a little higher on the same line", 0, 4, "AB"},
  };
  for (const Case& c : cases) {
    const std::vector<ShownText> texts = {
        shown({glyph("A", {0, 0, 10, 10})}, 3),
        shown({glyph("B", {10 + c.gap, c.rise, 20 + c.gap, 10 + c.rise})}, 7),
    };
    const FlatPage flat = flatten_page(texts);
    EXPECT_EQ(flat.text, c.text) << c.name;
    // An empty string would make size() - 1 below wrap round to a huge index, so the test stops
    // here instead of going on.
    ASSERT_FALSE(flat.text.empty());
    // A separator takes the box and operation of the text it comes before.
    EXPECT_EQ(flat.piece_at(1).op_index, 7u) << c.name;
    // The last byte is B itself, with or without a separator before it. Byte 1, checked above, is
    // the separator in "A B" and B in "AB", which is why one expected index of 7 fits all the
    // cases.
    EXPECT_EQ(flat.piece_at(flat.text.size() - 1).box.x0, 10 + c.gap) << c.name;
  }
}

// A number in a TJ array moves the next glyph by minus that many thousandths of the font size. At
// size 10, -5000 opens a gap of 50, or 5 em, and breaks the line; -200 opens 2, or 0.2 em, and
// gives a space; -100 opens 1, or 0.1 em, and gives nothing. In the last case 4900 and -5000 sum
// to -100, so judging the numbers one at a time would wrongly see a gap of 5 em.
TEST(FlattenPage, TjGapsBreakLinesAndWordsInEms) {
  // Helvetica at size 10 with 100 % scaling: one em is 10.
  struct Case {
    const char* array;
    std::string text;
  };
  const Case cases[] = {
      {"[(A) -5000 (B)]", "A\nB"},    {"[(A) -200 (B)]", "A B"},
      {"[(A) -100 (B)]", "AB"},       {"[(A ) -5000 (B)]", "A B"},  // the run already ends in white space
      {"[(A) -5000 ( B)]", "A B"},                                  // the glyph starts with white space
      {"[(A) 4900 -5000 (B)]", "AB"},                               // spacing adds up: 0.1 em
  };
  for (const Case& c : cases) {
    auto ops = parse_content(std::string("BT /F1 10 Tf 72 700 Td ") + c.array + " TJ ET");
    ASSERT_TRUE(ops.ok());
    // The page's own content is empty. The document is here for its default resources, which name
    // Helvetica as /F1, the font the separately parsed operators select.
    Document doc = one_page("");
    const PageFonts fonts = page_font_map(doc, page_list(doc).pages.at(0));
    const ExtractedText text = extract_page_text(*ops, fonts.fonts);
    EXPECT_EQ(flatten_page(text.shown).text, c.text) << c.array;
  }
}

TEST(FlattenPage, KeepsOneBoxPerGlyphHoweverLongItsText) {
  // A glyph whose text is long (a ligature or a hostile ToUnicode entry) costs
  // one box, not one per byte.
  std::vector<ShownItem> items;
  for (int k = 0; k < 200; ++k) items.emplace_back(glyph(std::string(1000, 'x'), {k * 10.0, 0, k * 10.0 + 10, 10}));
  const std::vector<ShownText> texts = {shown(std::move(items), 0)};
  const FlatPage flat = flatten_page(texts);
  EXPECT_EQ(flat.text.size(), 200'000u);
  EXPECT_EQ(flat.pieces.size(), 200u);
  // Each glyph owns 1000 bytes, so bytes 1500 to 1999 fall in glyph 1, whose box starts at 10, and
  // bytes 2000 to 2499 in glyph 2, whose box starts at 20. A range that cuts through a glyph still
  // returns that glyph's whole box.
  const std::vector<Rect> boxes = flat.boxes_in(1500, 2500);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].x0, 10);
  EXPECT_EQ(boxes[1].x0, 20);
}

TEST(PageHelpers, VisibleUnitsAndUnionBox) {
  EXPECT_EQ(count_visible_units(" a\tb\n\xE2\x80\x83"), 2u);        // U+2003 EM SPACE is white space
  EXPECT_EQ(count_visible_units("\xF0\x9F\x98\x80 \xC3\xA9"), 3u);  // U+1F600 counts 2
  EXPECT_EQ(count_visible_units("\xFF"), 1u);                       // U+FFFD
  EXPECT_FALSE(union_box({}).has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each box has one NaN edge. The union skips it and takes that edge from the other box: x0 is 2
  // and y1 is 10, while y0 is the smaller of 5 and 1 and x1 the larger of 10 and 4. A NaN that got
  // through would also fail the comparison, as NaN equals nothing.
  const std::vector<Rect> boxes = {{nan, 5, 10, 10}, {2, 1, 4, nan}};
  const Rect u = *union_box(boxes);
  EXPECT_EQ(u, (Rect{2, 1, 10, 10}));
}

const std::vector<Detector>& page_detectors() { return compile_detectors(); }

// "SSN " comes before the number, so a hit that holds the digits alone has to start to the right
// of 72.
constexpr const char* kSsnLine = "BT /F1 12 Tf 72 700 Td (SSN 078-05-1120) Tj ET\n";
// Fills x 60 to 260 and y 690 to 720 in black, enough to take in the whole line of text set at 72,
// 700 in size 12.
constexpr const char* kDarkBox = "0 g 60 690 200 30 re f\n";

// The same rectangle covers the hit when it is painted after the text and not when it is painted
// before. The light gray case shows that a later rectangle in the right place is not enough: its
// fill counts too.
TEST(DetectPages, CoverDependsOnPaintOrder) {
  struct Case {
    const char* name;
    std::string content;
    bool covered;
  };
  const Case cases[] = {
      {"no paint", kSsnLine, false},
      {"dark rectangle after the text", std::string(kSsnLine) + kDarkBox, true},
      {"dark rectangle before the text", std::string(kDarkBox) + kSsnLine, false},
      {"light gray rectangle after the text", std::string(kSsnLine) + "0.6 g 60 690 200 30 re f\n", false},
  };
  for (const Case& c : cases) {
    const PageScan scan = detect_pages(one_page(c.content), page_detectors());
    ASSERT_EQ(scan.hits.size(), 1u) << c.name;
    const PageHit& hit = scan.hits[0];
    EXPECT_EQ(hit.kind, "ssn") << c.name;
    EXPECT_EQ(hit.text, "078-05-1120") << c.name;
    EXPECT_EQ(hit.page, 0u);
    EXPECT_EQ(hit.under_cover, c.covered) << c.name;
    EXPECT_EQ(hit.cover_class, 255);
    EXPECT_GT(hit.x, 72) << c.name;
    // The box comes from the font size and the baseline: it starts 0.3 of the size below, at 700 -
    // 3.6 = 696.4, and is 1.2 sizes high, 14.4, so it ends at 710.8. That lies inside the dark
    // rectangle's 690 to 720.
    EXPECT_NEAR(hit.y, 700 - 0.3 * 12, 0.01) << c.name;
    EXPECT_NEAR(hit.height, 12 * 1.2, 0.01) << c.name;
    EXPECT_TRUE(scan.unreadable_pages.empty()) << c.name;
  }
}

TEST(DetectPages, AnXObjectDrawnLaterOverHalfTheHitCoversIt) {
  FixtureDoc d;
  // The matrix maps the image's unit square to x 60 to 360 and y 690 to 730, which takes in the
  // whole hit. The image is drawn after the text, so paint order counts for XObjects as it does
  // for rectangles.
  d.pages.push_back({std::string(kSsnLine) + "q 300 0 0 40 60 690 cm /Im1 Do Q\n",
                     "<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >>"});
  d.streams.push_back({6,
                       "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8",
                       std::string(1, '\0')});
  const PageScan scan = detect_pages(fixture_document(d), page_detectors());
  ASSERT_EQ(scan.hits.size(), 1u);
  EXPECT_TRUE(scan.hits[0].under_cover);
  EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0});
  EXPECT_EQ(scan.visible_units.at(0), 14u);  // "SSN078-05-1120"
}

// nested_forms returns a document whose page draws form 1, which draws form
// 2, and so on to form |levels|, which shows text.
Document nested_forms(int levels) {
  // Form k is object 500 + k, so the form it draws, k + 1, is object 501 + k. With levels = 2,
  // object 501 draws /X2, which is object 502, and 502 shows the text. No form holds a picture, so
  // a raster verdict on such a page can come only from giving up on the nesting.
  FixtureDoc d;
  d.pages.push_back({"/X1 Do\n", "<< /Font << /F1 5 0 R >> /XObject << /X1 501 0 R >> >>"});
  for (int k = 1; k <= levels; ++k) {
    const std::string next = std::to_string(k + 1);
    const std::string content = k < levels ? "/X" + next + " Do" : "BT /F1 12 Tf 72 700 Td (deep) Tj ET";
    const std::string resources =
        k < levels ? "/Resources << /XObject << /X" + next + " " + std::to_string(501 + k) + " 0 R >> >>"
                   : "/Resources << /Font << /F1 5 0 R >> >>";
    d.streams.push_back({500 + k, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources, content});
  }
  return fixture_document(d);
}

TEST(DetectPages, RasterPages) {
  {
    FixtureDoc d;
    d.pages.push_back({"q 100 0 0 100 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 6 0 R >> >>"});
    d.streams.push_back({6,
                         "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                         "/BitsPerComponent 8",
                         std::string(1, '\0')});
    const PageScan scan = detect_pages(fixture_document(d), page_detectors());
    EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0});
    EXPECT_EQ(scan.visible_units.at(0), 0u);
  }
  {
    const PageScan scan = detect_pages(one_page("BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI"), page_detectors());
    EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0}) << "inline image";
  }
  // The Do inside the fourth form is met at depth 4, beyond what is followed.
  EXPECT_EQ(detect_pages(nested_forms(5), page_detectors()).raster_pages, std::vector<size_t>{0});
  // With four forms the fourth shows text and has no Do, so the limit is never reached and the
  // page is known to hold no picture.
  EXPECT_TRUE(detect_pages(nested_forms(4), page_detectors()).raster_pages.empty());
  {
    // A name that cannot be resolved might have been a picture, so the page is listed as raster
    // rather than passed over.
    const PageScan scan = detect_pages(one_page("/Nowhere Do", "<< >>"), page_detectors());
    EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0}) << "a name no /XObject holds";
  }
}

// A picture of one row or one column of samples draws stripes, as a rule
// does, and holds no writing; any other picture, or one whose size its data
// may give otherwise, or drawn through a mask picture, may, and so do
// stripes stacked into a picture.
TEST(DetectPages, PicturesOfOneRowOrColumnAreStripes) {
  struct Case {
    const char* name;
    std::string content;
    // When this is empty, /Im1 becomes a picture of one row of four samples. The stacked-row cases
    // rely on that.
    std::string image;  // the dictionary of /Im1, when the page draws one
    bool stripes;
  };
  const std::string gray = "/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 ";
  // rows: |n| draws of a row, one above the other.
  auto rows = [](size_t n, std::string_view draw) {
    std::string out;
    // Each draw sits in its own q and Q, so the shift by i starts from the page's own matrix and
    // does not add up. Draw 3 lands 3 units up, not 0 + 1 + 2 + 3 = 6, and rows 1 unit high lie
    // edge to edge.
    for (size_t i = 0; i < n; ++i) out += "q 1 0 0 1 0 " + std::to_string(i) + " cm " + std::string(draw) + " Q\n";
    return out;
  };
  // kMaxPageStripes draws still count as stripes and one more does not, whether the row is drawn
  // directly or through a form. Draws are what count, not distinct pictures: the form is a single
  // object holding a single row. One ordinary picture beside a row is enough to lose the stripe
  // verdict.
  const Case cases[] = {
      {"a 1 x 1 stencil, inline, as dvips draws a fraction bar",
       "0 g q 40 0 0 0.4 72 700 cm BI /IM true /W 1 /H 1 /BPC 1 /D [1 0] ID \x80 EI Q", "", true},
      {"one row of samples", "q 300 0 0 1 72 700 cm /Im1 Do Q", gray + "/Width 4 /Height 1", true},
      {"one column, hex-encoded", "q 1 0 0 300 72 400 cm /Im1 Do Q",
       gray + "/Width 1 /Height 4 /Filter /ASCIIHexDecode", true},
      {"one row in a form", "/Fm1 Do", "", true},
      {"two rows of samples", "q 300 0 0 2 72 700 cm /Im1 Do Q", gray + "/Width 2 /Height 2", false},
      {"one row, as a JPEG", "q 300 0 0 1 72 700 cm /Im1 Do Q", gray + "/Width 4 /Height 1 /Filter /DCTDecode", false},
      {"one row under a soft mask", "q 300 0 0 1 72 700 cm /Im1 Do Q", gray + "/Width 4 /Height 1 /SMask 7 0 R", false},
      {"as many rows as a page may draw", rows(kMaxPageStripes, "q 300 0 0 1 72 400 cm /Im1 Do Q"), "", true},
      {"a scan cut into rows", rows(kMaxPageStripes + 1, "q 300 0 0 1 72 400 cm /Im1 Do Q"), "", false},
      {"a form of one row drawn as often", rows(kMaxPageStripes + 1, "/Fm1 Do"), "", false},
      {"one row beside a picture", "q 300 0 0 1 72 700 cm /Im1 Do Q BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI",
       gray + "/Width 4 /Height 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDoc d;
    d.pages.push_back({c.content, "<< /XObject << /Im1 6 0 R /Fm1 8 0 R >> >>"});
    const std::string image = c.image.empty() ? gray + "/Width 4 /Height 1" : c.image;
    // The hex string decodes to the same four 0x40 bytes as the raw data. Four samples fill each
    // shape used here: 4 x 1, 1 x 4 and 2 x 2.
    d.streams.push_back(
        {6, image, image.find("ASCIIHex") != std::string::npos ? std::string("40404040>") : std::string(4, '\x40')});
    // Object 7 is the soft mask one case refers to, and object 8 is the form /Fm1. Both are
    // written into every document, though most cases do not draw them.
    d.streams.push_back({7, gray + "/Width 64 /Height 64", std::string(64 * 64, '\x80')});
    d.streams.push_back({8,
                         "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im1 6 0 R >> >>",
                         "q 300 0 0 1 72 700 cm /Im1 Do Q"});
    const PageScan scan = detect_pages(fixture_document(d), page_detectors());
    // Stripe pages stay in raster_pages as well. stripe_pages adds to that list and takes nothing
    // from it, so code that reads raster_pages alone still sees them.
    EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0});
    EXPECT_EQ(scan.stripe_pages, c.stripes ? std::vector<size_t>{0} : std::vector<size_t>{});
  }
}

TEST(DetectPages, FanOutFormsAreReadOnceAndStopAtTheBudget) {
  // Three levels of forms, each drawing the next a thousand times: without
  // remembering each form's answer this is a billion form reads.
  auto fan_out = [](std::string leaf_content) {
    // The page draws A once, A draws B 1000 times and B draws C 1000 times, so a walk that forgets
    // its answers would read C 1000 x 1000 = 1,000,000 times.
    FixtureDoc d;
    d.pages.push_back({"/A Do", "<< /XObject << /A 501 0 R >> >>"});
    std::string draws_b, draws_c;
    for (int k = 0; k < 1000; ++k) draws_b += "/B Do\n", draws_c += "/C Do\n";
    d.streams.push_back({501, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /B 502 0 R >> >>", draws_b});
    d.streams.push_back({502, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /C 503 0 R >> >>", draws_c});
    d.streams.push_back({503, "/Subtype /Form /BBox [0 0 1 1] /Length1 0", std::move(leaf_content)});
    return fixture_document(d);
  };
  // The leaf only fills a rectangle. An empty list therefore shows that the walk reached an answer
  // for all three forms and did not stop at a budget, which would have listed the page.
  EXPECT_TRUE(detect_pages(fan_out("0 0 1 1 re f"), page_detectors()).raster_pages.empty());

  // Distinct forms of 5 MiB each: the page's 32 MiB of form decoding runs out
  // and what is left unread counts as raster.
  FixtureDoc d;
  std::string page = "", names;
  for (int k = 0; k < 8; ++k) {
    page += "/F" + std::to_string(k) + " Do\n";
    names += "/F" + std::to_string(k) + " " + std::to_string(501 + k) + " 0 R ";
  }
  d.pages.push_back({page, "<< /XObject << " + names + ">> >>"});
  // The line of percent signs is a content-stream comment, so each form decodes to a little over 5
  // MiB but paints just one rectangle. Six forms come to about 30 MiB and the seventh passes 32.
  // With no picture in any of them, only the unread remainder can make the page raster.
  // Compression keeps the file small, since it is the decoded size that has to run out.
  const std::string filler = "0 0 1 1 re f\n" + std::string(5 << 20, '%') + "\n";
  const std::string packed = testing::flate_compress(filler);
  for (int k = 0; k < 8; ++k)
    d.streams.push_back({501 + k, "/Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode", packed});
  const PageScan scan = detect_pages(fixture_document(d), page_detectors());
  EXPECT_EQ(scan.raster_pages, std::vector<size_t>{0});
}

TEST(DetectPages, ContentThatIsNotReadInFullIsListed) {
  {
    // The bytes of a stream that declares external data are searched, and
    // the page is still listed.
    FixtureDoc d;
    d.pages.push_back({kSsnLine});
    d.pages[0].content_dict = "/F (elsewhere.dat)";
    const PageScan scan = detect_pages(fixture_document(d), page_detectors());
    EXPECT_EQ(scan.unreadable_pages, std::vector<size_t>{0});
    ASSERT_EQ(scan.hits.size(), 1u);
    EXPECT_EQ(scan.hits[0].kind, "ssn");
  }
  {
    // The array is never closed, so parsing fails even though the text object before it is
    // complete. The page is listed as unreadable and yields no hits.
    const PageScan scan = detect_pages(one_page("BT /F1 12 Tf 72 700 Td (x) Tj ET [ 1 2"), page_detectors());
    EXPECT_EQ(scan.unreadable_pages, std::vector<size_t>{0}) << "unparsable";
    EXPECT_TRUE(scan.hits.empty());
  }
  {
    // A page written as a direct dictionary: the page list cannot vouch for
    // itself, and the number of pages it did list comes first.
    FixtureDoc d;
    d.pages.push_back({kSsnLine});
    d.pages.push_back({"", "<< >>"});
    // Replaces the generated /Kids: the two normal pages at objects 10 and 12, then a page
    // dictionary written in place where a reference belongs. /Count stays 2, because the builder
    // takes it from the number of fixture pages.
    d.kids = "10 0 R 12 0 R << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    const Document doc = fixture_document(d);
    ASSERT_TRUE(page_list(doc).incomplete);
    const PageScan scan = detect_pages(doc, page_detectors());
    ASSERT_FALSE(scan.unreadable_pages.empty());
    // Indices start at 0, so this one is just past the last listed page. Code that looks up
    // entries of unreadable_pages in the page list has to allow for it.
    EXPECT_EQ(scan.unreadable_pages[0], page_list(doc).pages.size());
  }
}

// The text is "x@" followed by 2000 times "a.", 4002 bytes in all. The same document is scanned
// with the low limit and with the default one, so the listing can only come from the search being
// cut short and not from the page itself.
TEST(DetectPages, ASearchCutShortByItsLimitListsThePage) {
  std::string text = "x@";
  for (int i = 0; i < 2000; ++i) text += "a.";
  RegexLimits low;
  low.match = 1000;
  const Document doc = one_page("BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET");
  EXPECT_EQ(detect_pages(doc, page_detectors(), low).unreadable_pages, std::vector<size_t>{0});
  EXPECT_TRUE(detect_pages(doc, page_detectors()).unreadable_pages.empty());
}

// The bound counts text-showing operators and the bytes of their strings,
// inside TJ arrays too, and nothing else; at the bound a page is still read.
TEST(DetectPages, PageTextBoundCountsShowsAndTheirBytes) {
  auto show = [](std::string op, Array operands) { return ContentOp{std::move(op), std::move(operands)}; };
  const Object word(PdfString{std::string(10, 'w')});
  // One Tj short of the bound, then the double-quote operator reaches it and Td adds nothing. The
  // first check also needs these strings, 10 bytes for each show, to stay within
  // kMaxPageTextBytes, so keep that constant at least ten times kMaxPageTextOperators or shorten
  // the word.
  std::vector<ContentOp> ops(kMaxPageTextOperators - 1, show("Tj", Array{word}));
  ops.push_back(show("\"", Array{Object::integer(0), Object::integer(0), word}));
  ops.push_back(show("Td", Array{Object::integer(0), Object::integer(0)}));
  EXPECT_FALSE(over_page_text_bound(ops)) << "at the operator bound";
  ops.push_back(show("'", Array{word}));
  EXPECT_TRUE(over_page_text_bound(ops)) << "one more show";

  // Two halves make up the byte bound exactly, and the -250 between them adds no bytes. This needs
  // kMaxPageTextBytes to be even: with an odd value the halves would sum to one less, and the
  // extra byte below would only reach the bound, not pass it.
  const Object half(PdfString{std::string(kMaxPageTextBytes / 2, 'w')});
  std::vector<ContentOp> bytes = {show("TJ", Array{Object(Array{half, Object::integer(-250), half})})};
  EXPECT_FALSE(over_page_text_bound(bytes)) << "at the byte bound";
  bytes.push_back(show("Tj", Array{Object(PdfString{"w"})}));
  EXPECT_TRUE(over_page_text_bound(bytes)) << "one more byte";

  // One show with one byte too many, this time through a whole scan. The page goes into both
  // lists: unreadable_pages says it was not read in full and text_bound_pages says why.
  const PageScan scan = detect_pages(
      one_page("BT /F1 12 Tf 72 700 Td (" + std::string(kMaxPageTextBytes + 1, 'w') + ") Tj ET"), page_detectors());
  EXPECT_EQ(scan.unreadable_pages, std::vector<size_t>{0});
  EXPECT_EQ(scan.text_bound_pages, std::vector<size_t>{0});
}

TEST(DetectPages, UnmappedCodesAndFonts) {
  // A Type0 font with a named CMap whose codespace is not verified, and a
  // simple font without any text for its codes.
  FixtureDoc d;
  // Page 0 shows a two-byte code in the Type0 font and page 1 shows code 65, the letter A in
  // ASCII, which /Differences renames to /g123, a glyph name that gives no text.
  d.pages.push_back({"BT /F2 12 Tf 72 700 Td <0041> Tj ET", "<< /Font << /F2 6 0 R >> >>"});
  d.pages.push_back({"BT /F3 12 Tf 72 700 Td (A) Tj ET", "<< /Font << /F3 7 0 R >> >>"});
  d.extra.push_back({6,
                     "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-H "
                     "/DescendantFonts [8 0 R] >>"});
  d.extra.push_back({8,
                     "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Japan1) /Supplement 0 >> >>"});
  d.extra.push_back(
      {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Unknown /Encoding << /Differences [65 /g123] >> >>"});
  const PageScan scan = detect_pages(fixture_document(d), page_detectors());
  EXPECT_TRUE(scan.unverified_codespace);
  EXPECT_TRUE(scan.unmapped_code);
  // The two flags above speak for the whole document, while this list says which pages are
  // affected, in page order.
  EXPECT_EQ(scan.unmapped_pages, (std::vector<size_t>{0, 1}));
}

// Hits on a page Ghostscript makes hold the boxes an independent reader
// gives the same words.
TEST(DetectPages, GhostscriptHitsHoldPdftotextWordBoxes) {
  auto pdf = testing::ps_to_pdf(
      "%!PS\n/Helvetica findfont 12 scalefont setfont\n72 700 moveto (Number 078-05-1120 here) show\n"
      "72 660 moveto (Card 4111 1111 1111 1111 ends) show\nshowpage\n");
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  // Rewrites the same PDF with its objects packed into object streams. The loop below runs the
  // same checks on both forms, so hits and boxes must not depend on how the objects are stored.
  auto packed = testing::qpdf_convert(testing::pdf_bytes(*pdf), {"--object-streams=generate"});
  ASSERT_TRUE(packed.ok()) << packed.error();
  for (const std::string* bytes : {&*pdf, &*packed}) {
    auto doc = Document::load(*bytes);
    ASSERT_TRUE(doc.ok());
    const PageScan scan = detect_pages(*doc, page_detectors());
    auto pages = testing::pdftotext_words(testing::pdf_bytes(*bytes));
    ASSERT_TRUE(pages.ok()) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    const testing::TextPage& page = (*pages)[0];
    ASSERT_EQ(scan.hits.size(), 2u);
    EXPECT_EQ(scan.hits[0].kind, "ssn");
    EXPECT_EQ(scan.hits[0].text, "078-05-1120");
    EXPECT_EQ(scan.hits[1].kind, "card");
    EXPECT_EQ(scan.hits[1].text, "4111 1111 1111 1111");
    for (const PageHit& hit : scan.hits) {
      size_t held = 0;
      for (const testing::TextWord& w : page.words) {
        // A word belongs to a hit when its text occurs in the hit's text, so the card number takes
        // in its words "4111" and "1111". The match ignores position: if the page also showed
        // "1111" somewhere else, that word would be tested against the card's box and fail, so
        // keep such fragments out of the PostScript above.
        if (hit.text.find(w.text) == std::string::npos) continue;
        // pdftotext measures y down from the top of the page and hits measure it up from the
        // bottom, so the edges are flipped and swap roles. On a page 792 high, a word from 80 to
        // 92 below the top runs from 700 to 712. The comparison then allows 0.5 on each side.
        const double y0 = page.height - w.box.y1, y1 = page.height - w.box.y0;
        const bool inside = w.box.x0 >= hit.x - 0.5 && w.box.x1 <= hit.x + hit.width + 0.5 && y0 >= hit.y - 0.5 &&
                            y1 <= hit.y + hit.height + 0.5;
        EXPECT_TRUE(inside) << hit.kind << ": word " << w.text << " [" << w.box.x0 << ", " << y0 << ", " << w.box.x1
                            << ", " << y1 << "] outside [" << hit.x << ", " << hit.y << ", " << hit.x + hit.width
                            << ", " << hit.y + hit.height << "]";
        ++held;
      }
      // Without this, a hit that matched no word at all would pass, since the box check above
      // would never run.
      EXPECT_GE(held, 1u) << hit.kind;
    }
  }
}

}  // namespace
}  // namespace veskar
