/*
 * Checks the path a replacement label takes onto a page: its text is encoded to WinAnsi, its size
 * is fitted to a box, it is written as PDF text operators, and those are added to a page's
 * content. The early tests compare the text, size, number and token helpers with exact values. The
 * later ones load a small generated PDF, draw into the document in memory, and then look at the
 * joined content, the resources or the saved file. Refusals are compared by their whole message,
 * so a change of wording in the engine has to be matched here.
 */
#include "veskar/content/replacement_label.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../engine/engine_fixtures.hpp"
#include "checkers.hpp"
#include "veskar/content/balance.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar::testing {
namespace {

// The page is object 3 in the generated fixtures, and the PDF built by hand further down keeps
// that number so the same id works there.
const ObjectId kPage{3, 0};

TEST(LabelText, EncodeWinAnsi) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // The euro sign (U+20AC) becomes byte 80, while U+0080 itself is refused, so code points cannot
  // simply be copied to bytes of the same value. Empty text encodes to an empty string here; it is
  // fit_label that turns an empty label away.
  const std::vector<Case> cases = {
      {"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC", std::string("\xE4\xF6\xFC\x20\x80")},  // äöü €
      {"Ab~ \xC2\xA0\xC3\xBF", std::string("Ab~ \xA0\xFF")},
      {"\xC5\xB8\xE2\x80\x94\xC5\xBD", std::string("\x9F\x97\x8E")},  // Ÿ — Ž
      {"", std::string()},
      {"a\tb", std::nullopt},
      {"\x7F", std::nullopt},
      {"\xC2\x80", std::nullopt},      // U+0080
      {"\xE6\xBC\xA2", std::nullopt},  // a CJK character
      {"\xC3", std::nullopt},          // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_winansi(c.text), c.bytes);
  }
}

TEST(LabelText, FitLabel) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string text;
    bool fit;
    double width, height;
    LabelFit expected;
  };
  // The size is the height divided by 1.45: 29 gives 20, and 17.9012345 gives 12.3457 after
  // rounding to four decimals. A smaller result, or a NaN height, is raised to 4. With fit set,
  // one unit of the width is kept back: a width of 10 leaves 9, which would need 20 × 9 / 81.12 =
  // 2.2, below 4 and so refused. Text of 256 letters still passes, 257 does not.
  const std::vector<Case> cases = {
      {"SECRET", false, 500, 29, LabelFitted{20}},
      {"SECRET", false, 500, 4, LabelFitted{4}},
      {"SECRET", false, 500, nan, LabelFitted{4}},
      {"SECRET", false, 500, 2000, LabelRefusal::Unfit},  // 1379.3103 is above 1000
      {"SECRET", false, 1, 29, LabelFitted{20}},          // without fit a label never shrinks
      {"SECRET", false, 500, 17.9012345, LabelFitted{12.3457}},
      {"SECRET", true, 1, 29, LabelRefusal::Unfit},  // nothing available
      {"SECRET", true, nan, 29, LabelRefusal::Unfit},
      {"SECRET", true, 10, 29, LabelRefusal::Unfit},  // would shrink below 4
      {"i", true, 500, 29, LabelFitted{20}},          // narrower than available: kept
      // "SECRET" needs 4056/1000 × 20 = 81.12 units; 40.56 available halves it.
      {"SECRET", true, 41.56, 29, LabelFitted{10}},
      {"", false, 500, 29, LabelRefusal::Unencodable},
      {"a\tb", false, 500, 29, LabelRefusal::Unencodable},
      {"\xC2\x80", false, 500, 29, LabelRefusal::Unencodable},
      {"\xE6\xBC\xA2", false, 500, 29, LabelRefusal::Unencodable},
      {std::string(257, 'x'), false, 500, 29, LabelRefusal::Unencodable},
      {std::string(256, 'x'), false, 500, 29, LabelFitted{20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16) + " fit=" + std::to_string(c.fit) + " w=" + std::to_string(c.width));
    EXPECT_EQ(fit_label(c.text, c.fit, c.width, c.height), c.expected);
  }
}

TEST(LabelText, WritePdfNumberAndLiteralString) {
  // Numbers are rounded to four decimals and lose their trailing zeros. Halves go away from zero,
  // so 0.00005 becomes 0.0001, and a value that rounds to nothing is written "0" without a minus
  // sign.
  const std::vector<std::pair<double, std::string>> numbers = {
      {12.5, "12.5"},
      {10, "10"},
      {0.00004, "0"},
      {-0.00004, "0"},
      {-0.0, "0"},
      {12.34567, "12.3457"},
      {0.00005, "0.0001"},
      {-0.00005, "-0.0001"},
      {-2.5, "-2.5"},
      {206, "206"},
      {1000.10001, "1000.1"},
      {123456789.25, "123456789.25"},
  };
  for (const auto& [v, text] : numbers) EXPECT_EQ(write_pdf_number(v), text) << v;

  std::string out = "x";
  // The starting "x" must survive, since the function appends to the string it is given.
  // Parentheses and the backslash get a backslash in front, while the newline and the byte E4 go
  // through unchanged.
  write_literal_string(out, std::string("a(b)c\\d\n\xE4", 9));
  EXPECT_EQ(out, std::string("x(a\\(b\\)c\\\\d\n\xE4)", 15));
}

TEST(LabelText, LabelDrawingFontAndTokens) {
  // The text starts one unit inside the left edge, 100 + 1 = 101. The baseline rises with the box
  // height, not the font size: 29 × 6/29 = 6 above 200 here, and 10 × 6/29 = 2.069 above 10 in the
  // next case, whatever its size of 12.34567.
  EXPECT_EQ(label_drawing(PlacedLabel{"SECRET", 0, 20}, 100, 200, 50, 29),
            "BT /VeskarLabel 20 Tf 0 g 101 206 Td (SECRET) Tj ET\n");
  EXPECT_EQ(label_drawing(PlacedLabel{"(a\\b)", 0, 12.34567}, 0.5, 10, 50, 10),
            "BT /VeskarLabel 12.3457 Tf 0 g 1.5 12.069 Td (\\(a\\\\b\\)) Tj ET\n");
  EXPECT_EQ(label_drawing(PlacedLabel{"\xE6\xBC\xA2", 0, 20}, 0, 0, 10, 10), std::nullopt);

  const Dictionary font = label_font_dict();
  ASSERT_EQ(font.size(), 4u);
  EXPECT_EQ(font.entries()[0].key, "Type");
  EXPECT_EQ(font.entries()[3].key, "Encoding");
  // The font is recognised only as an exact match: one more key, another base font, or the right
  // name stored as a string instead of a name object each makes it a different font.
  EXPECT_TRUE(is_label_font(font));
  Dictionary extra = font;
  extra.set("FirstChar", Object::integer(32));
  EXPECT_FALSE(is_label_font(extra));
  Dictionary other = font;
  other.set("BaseFont", Object::name("Courier"));
  EXPECT_FALSE(is_label_font(other));
  Dictionary as_string = font;
  as_string.set("BaseFont", Object::string("Helvetica"));
  EXPECT_FALSE(is_label_font(as_string));

  // The second argument is the greatest length still accepted: 32 letters pass a limit of 32 and
  // 33 do not.
  EXPECT_TRUE(is_plain_token("tesseract.js-7_0", 64));
  EXPECT_FALSE(is_plain_token("", 64));
  EXPECT_FALSE(is_plain_token("a b", 64));
  EXPECT_FALSE(is_plain_token(std::string(33, 'a'), 32));
  EXPECT_TRUE(is_plain_token(std::string(32, 'a'), 32));
}

// content_of returns the joined content of the page after drawing.
std::string content_of(const Document& doc) {
  // EXPECT is used because ASSERT can return only from a void function, and this one returns a
  // string.
  auto ids = doc.page_contents(kPage);
  EXPECT_TRUE(ids.ok());
  return join_content_streams(doc, *ids).data;
}

TEST(LabelDrawing, BalancesTheExistingContent) {
  PageFixture f;
  // The two leading Q would close states the page never opened, so two q are put in front, plus
  // one that encloses everything. The depth then runs 3, 2, 1 and back to 2 after the page's own
  // q, which is why two Q follow before the label.
  f.contents = {"Q Q q"};
  Document doc = load_pdf(page_pdf(f));
  const std::vector<ObjectId> pages{kPage};
  // A region holds an index into the page list, then x, y, width and height. A label holds its
  // text, an index into the regions, and its font size.
  const std::vector<RegionSpec> regions{{0, 100, 200, 50, 29}};
  const std::vector<PlacedLabel> labels{{"SECRET", 0, 20}};
  auto drawn = draw_labels_and_layer(doc, pages, regions, labels, nullptr);
  ASSERT_TRUE(drawn.ok()) << drawn.error().message;
  EXPECT_EQ(content_of(doc), "q\nq\nq\n\nQ Q q\n\nQ\nQ\n\nBT /VeskarLabel 20 Tf 0 g 101 206 Td (SECRET) Tj ET\n\n");

  // Open text, an unmatched EMC and open marked content.
  f.contents = {"q EMC /P BMC BT"};
  // The document is loaded afresh because the first drawing changed it. The unmatched EMC now
  // closes the /VeskarPad opened in front, and what the page leaves open is closed from the inside
  // out: text, then marked content, then the two saved states.
  doc = load_pdf(page_pdf(f));
  ASSERT_TRUE(draw_labels_and_layer(doc, pages, regions, labels, nullptr).ok());
  EXPECT_EQ(content_of(doc),
            "q\n/VeskarPad BMC\n\nq EMC /P BMC BT\n\nET\nEMC\nQ\nQ\n\n"
            "BT /VeskarLabel 20 Tf 0 g 101 206 Td (SECRET) Tj ET\n\n");
  // The result reads in one way and leaves nothing open.
  auto ids = doc.page_contents(kPage);
  const ContentBalance after = content_balance(doc, *ids);
  EXPECT_NE(after.status, BalanceStatus::Ambiguous);
  EXPECT_EQ(after.end_save_depth, 0);
  EXPECT_EQ(after.end_marked_depth, 0);
  EXPECT_FALSE(after.open_text);
}

TEST(LabelDrawing, IndependentReadersSeeTheLabels) {
  PageFixture f;
  f.contents = {"0 0 1 rg 50 50 200 100 re f", "BT /F1 24 Tf 72 700 Td (Hello world) Tj ET"};
  const std::string original = page_pdf(f);
  Document doc = load_pdf(original);
  const std::vector<ObjectId> pages{kPage};
  // Two labels on one page: drawn in one stream, lower region index first.
  const std::vector<RegionSpec> regions{{0, 300, 400, 200, 29}, {0, 300, 500, 200, 29}};
  // The labels are given in the reverse of their region order, so the expected content shows that
  // they are sorted before drawing.
  const std::vector<PlacedLabel> labels{{"Beta", 1, 20}, {"Alpha", 0, 20}};
  ASSERT_TRUE(draw_labels_and_layer(doc, pages, regions, labels, nullptr).ok());
  const std::string out = save_pdf(doc);

  auto contents = doc.page_contents(kPage);
  ASSERT_EQ(contents->size(), 5u);  // prefix, two existing, suffix, labels
  const DecodedStream last = read_content_stream(doc, contents->back());
  EXPECT_EQ(last.data,
            "BT /VeskarLabel 20 Tf 0 g 301 406 Td (Alpha) Tj ET\n"
            "BT /VeskarLabel 20 Tf 0 g 301 506 Td (Beta) Tj ET\n\n");

  auto check = qpdf_check(pdf_bytes(out));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;
  auto text = pdftotext_text(pdf_bytes(out));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Hello world"), std::string::npos);
  EXPECT_NE(text->find("Alpha"), std::string::npos);
  EXPECT_NE(text->find("Beta"), std::string::npos);

  // The original is rendered too, to show that the box was blank before. The filled rectangle ends
  // at y 150 and the text sits at 700, so ink found in the box afterwards comes from the label.
  auto before = render_gray(original);
  auto after = render_gray(out);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_TRUE(after.ok()) << after.error();
  // Region 0 spans y 400-429, so from the top 792-429 = 363 to 392.
  EXPECT_EQ(dark_pixels(*before, 300, 363, 500, 392), 0u);
  EXPECT_GT(dark_pixels(*after, 300, 363, 500, 392), 20u);
}

TEST(LabelDrawing, InheritedResourcesAreCopiedIntoThePage) {
  PageFixture f;
  // The page has no /Resources of its own and takes them from its parent. A page's own dictionary
  // replaces the inherited one entirely, so one holding just the label font would cut the existing
  // text off from /F1.
  f.resources.clear();
  f.pages_entries = "/Resources << /Font << /F1 5 0 R >> >>";
  Document doc = load_pdf(page_pdf(f));
  const std::vector<RegionSpec> regions{{0, 100, 200, 50, 29}};
  const std::vector<PlacedLabel> labels{{"X", 0, 20}};
  ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, regions, labels, nullptr).ok());
  const Dictionary* page = doc.get_dict(kPage).value();
  const Dictionary* fonts = page->get("Resources")->as_dict()->get("Font")->as_dict();
  ASSERT_NE(fonts, nullptr);
  EXPECT_TRUE(fonts->has("F1"));
  EXPECT_TRUE(is_label_font(*fonts->get("VeskarLabel")->as_dict()));
  const Dictionary* parent_fonts =
      doc.get_dict(ObjectId{2, 0}).value()->get("Resources")->as_dict()->get("Font")->as_dict();
  // The parent must keep its single font: the label font goes into the page's copy, not into a
  // dictionary that other pages could inherit.
  EXPECT_EQ(parent_fonts->size(), 1u);
  auto check = qpdf_check(pdf_bytes(save_pdf(doc)));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
}

TEST(LabelDrawing, Refusals) {
  struct Case {
    std::string name;
    PageFixture fixture;
    std::vector<RegionSpec> regions;
    std::vector<PlacedLabel> labels;
    std::string message;
  };
  const std::vector<RegionSpec> one{{0, 100, 200, 50, 29}};
  const std::vector<PlacedLabel> label{{"SECRET", 0, 20}};
  PageFixture plain;
  // Returns a default fixture with one change applied, so each case differs from a drawable page
  // in one thing.
  auto with = [](auto change) {
    PageFixture f;
    change(f);
    return f;
  };
  // The first two cases use index 1 where the list has a single entry. A page that already has a
  // font under the label's name is refused, since replacing the entry would change the font of
  // text that uses it.
  const std::vector<Case> cases = {
      {"no region", plain, one, {{"SECRET", 1, 20}}, "a label names no region"},
      {"page out of range", plain, {{1, 100, 200, 50, 29}}, label, "a drawn stream's page is out of range"},
      {"not WinAnsi", plain, one, {{"\xE6\xBC\xA2", 0, 20}}, "a label cannot be encoded"},
      {"resources missing object", with([](PageFixture& f) { f.resources = "77 0 R"; }), one, label,
       "label page resources: object not found: object 77 0 R not found"},
      {"resources malformed", with([](PageFixture& f) { f.resources = "5"; }), one, label,
       "page resources are malformed"},
      {"fonts missing object", with([](PageFixture& f) { f.resources = "<< /Font 78 0 R >>"; }), one, label,
       "page fonts: object not found: object 78 0 R not found"},
      {"fonts malformed", with([](PageFixture& f) { f.resources = "<< /Font [1] >>"; }), one, label,
       "page font resources are malformed"},
      {"font in use", with([](PageFixture& f) { f.resources = "<< /Font << /VeskarLabel 5 0 R >> >>"; }), one, label,
       "page 1 already uses a font named /VeskarLabel, so a replacement label cannot be drawn on it"},
      {"ambiguous", with([](PageFixture& f) {
         // The string is still open where the first stream ends, so the Q in the second could be
         // text or an operator.
         f.contents = {"q (open", "Q"};
       }),
       one, label, "page 1 content could not be read unambiguously, so a replacement label cannot be placed on it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load_pdf(page_pdf(c.fixture));
    auto drawn = draw_labels_and_layer(doc, std::vector{kPage}, c.regions, c.labels, nullptr);
    ASSERT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.error().kind, EngineErrorKind::Pdf);
    EXPECT_EQ(drawn.error().message, c.message);
  }
}

TEST(LabelDrawing, RefusalsOfTheDocumentStructure) {
  const std::vector<RegionSpec> one{{0, 100, 200, 50, 29}};
  const std::vector<PlacedLabel> label{{"SECRET", 0, 20}};

  // A page id that does not name a dictionary.
  Document doc = load_pdf(page_pdf(PageFixture{}));
  auto drawn = draw_labels_and_layer(doc, std::vector{ObjectId{90, 0}}, one, label, nullptr);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message, "label page resources: object not found: object 90 0 R not found");

  // A /Parent chain of 64 dictionaries without /Resources.
  PageFixture deep;
  deep.resources.clear();
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 100 0 R >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R >>");
  // Objects 100 to 169 each name the next as parent and 170 ends the chain, so it is long but not
  // a loop, and no dictionary on the way up from the page has /Resources.
  for (int k = 100; k < 170; ++k) pdf.object(k, "<< /Type /Pages /Parent " + std::to_string(k + 1) + " 0 R >>");
  pdf.object(170, "<< /Type /Pages >>");
  pdf.stream(10, "", "q Q");
  pdf.xref_table().trailer().startxref();
  doc = load_pdf(pdf.str());
  drawn = draw_labels_and_layer(doc, std::vector{kPage}, one, label, nullptr);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message, "page resources could not be found");

  // Content too large: 32 MiB of joined content leaves no room.
  PageFixture big;
  // This is 32 bytes short of 32 MiB, and the label's drawing line alone takes 52. Compression
  // keeps the generated file small, so it is the decoded size that counts.
  big.contents = {std::string(33'554'400, ' ')};
  big.compress = Compress::Flate;
  doc = load_pdf(page_pdf(big));
  drawn = draw_labels_and_layer(doc, std::vector{kPage}, one, label, nullptr);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message, "page 1 content is too large to place a replacement label on it");
}

}  // namespace
}  // namespace veskar::testing
