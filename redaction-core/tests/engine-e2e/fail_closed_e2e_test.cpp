// Faults once found on real documents, each run end to end through
// redact_document on a small document and judged by poppler (its text and
// word boxes) or by the raw bytes of the output: a redaction either removes
// what it must and keeps the rest in place, or says it could not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {
namespace {

// page_pdf: one Letter page drawing |content| with the resources
// |resources|, and |extra| objects numbered from 10 on.
std::string page_pdf(std::string_view content, std::string_view resources, const std::vector<std::string>& extra = {},
                     std::string_view catalog_extra = {}) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + std::string(resources) +
                    " /Contents 4 0 R >>");
  pdf.stream(4, "", content);
  for (size_t i = 0; i < extra.size(); ++i) pdf.object(static_cast<int>(10 + i), extra[i]);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// poppler_word: the box poppler gives |word| on the first page.
std::optional<Rect> poppler_word(std::string_view pdf, std::string_view word) {
  auto pages = pdftotext_words(pdf_bytes(pdf));
  if (!pages.ok() || pages->empty()) return std::nullopt;
  for (const TextWord& w : (*pages)[0].words) {
    if (w.text == word) return w.box;
  }
  return std::nullopt;
}

// A vertical-writing font on a page with a region is refused with its own
// sentence before anything is written; the same page without a region is
// not examined.
TEST(FailClosed, VerticalWritingFontRefused) {
  const std::string font =
      "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-V /DescendantFonts [11 0 R] >>";
  const std::string cid =
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /DW 1000 >>";
  const std::string input =
      page_pdf("BT /F1 20 Tf 300 700 Td <00410042> Tj ET", "<< /Font << /F1 10 0 R >> >>", {font, cid});
  const std::vector<std::string> before = work_dirs();
  auto outcome = redact(input, {box(0, 290, 600, 40, 120)});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(),
            EngineError::pdf("page 1 uses the vertical-writing font /F1, whose characters Veskar cannot locate, so it "
                             "cannot confirm that the text under the redaction box is gone; the document cannot be "
                             "redacted safely, and no file was written"));
  EXPECT_EQ(work_dirs(), before);
}

// A font whose /FirstChar and descriptor are indirect objects: the word
// under the region goes, its neighbours keep their places.
TEST(FailClosed, IndirectFontNumbersPlaceGlyphsRight) {
  // Widths that differ from code to code, so that reading them from the
  // wrong first code moves every glyph.
  std::string widths;
  for (int code = 32; code <= 122; ++code) widths += std::to_string(350 + (code * 37) % 400) + " ";
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
      "/FirstChar 11 0 R /LastChar 122 /Widths 12 0 R /FontDescriptor 13 0 R >>";
  const std::string input =
      page_pdf("BT /F1 14 Tf 72 700 Td (Alpha Bravo Charlie Delta) Tj ET", "<< /Font << /F1 10 0 R >> >>",
               {font, "32", "[" + widths + "]",
                "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 "
                "1000] /ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 "
                "/MissingWidth 14 0 R >>",
                "250"});
  auto bravo = word_region(input, 0, "Bravo");
  ASSERT_TRUE(bravo);
  auto outcome = redact(input, {*bravo});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  auto text = pdftotext_text(pdf_bytes(output));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Bravo"), std::string::npos) << *text;
  for (const char* kept : {"Alpha", "Charlie", "Delta"}) EXPECT_NE(text->find(kept), std::string::npos) << kept;
  expect_words_kept(input, output, {"Bravo"});
  wipe_removed_texts(outcome->removed_texts);

  // A number that still cannot be read leaves the places unknown: a
  // warning, never a clean pass.
  const std::string unreadable =
      page_pdf("BT /F1 14 Tf 72 700 Td (Alpha Bravo Charlie Delta) Tj ET", "<< /Font << /F1 10 0 R >> >>",
               {font, "(not a number)", "[" + widths + "]",
                "<< /Type /FontDescriptor /FontName /Helvetica /MissingWidth 250 >>"});
  auto doubtful = redact(unreadable, {*bravo});
  ASSERT_TRUE(doubtful.ok()) << engine_error_text(doubtful.error());
  EXPECT_FALSE(doubtful->all_passed);
  EXPECT_TRUE(has_kind(*doubtful, EngineWarningKind::engine_glyph_position_estimated)) << warnings_of(*doubtful);
  wipe_removed_texts(doubtful->removed_texts);
}

// glyph_left_edges: the left edge of every glyph the page shows, in order.
std::vector<double> glyph_left_edges(std::string_view pdf) {
  std::vector<double> edges;
  for (const PlacedGlyph& glyph : page_glyphs(pdf)) edges.push_back(glyph.box.x0);
  return edges;
}

// The number that replaces removed glyphs keeps the glyphs after it where
// they were: a region ending a hair before a kept glyph passes.
TEST(FailClosed, KeptGlyphsDoNotMove) {
  // At this size and spacing one 32-bit number would move the C about
  // 5e-7 pt to the left, into the region.
  const std::string input = page_pdf("BT /F1 9 Tf 0.37 Tc 100 700 Td (AB C) Tj ET", "<< /Font << /F1 10 0 R >> >>",
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  const std::vector<double> before = glyph_left_edges(input);
  ASSERT_EQ(before.size(), 4u);
  const double c_left = before[3];
  RegionSpec region = box(0, before[1] + 0.5, 690, 0, 30);
  region.width = (c_left - 1e-8) - region.x;
  auto outcome = redact(input, {region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  const std::vector<double> after = glyph_left_edges(output);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NEAR(after[0], before[0], 1e-9);
  EXPECT_NEAR(after[1], c_left, 1e-9);
  EXPECT_LT(after[1] - c_left, 1e-8);  // never into the region
  auto text = pdftotext_text(pdf_bytes(output));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find('B'), std::string::npos) << *text;
  auto c_before = poppler_word(input, "C");
  auto c_after = poppler_word(output, "C");
  ASSERT_TRUE(c_before && c_after);
  EXPECT_EQ(c_after->x0, c_before->x0);
  EXPECT_EQ(c_after->x1, c_before->x1);
  wipe_removed_texts(outcome->removed_texts);
}

// A Ghostscript page with 200 regions, each exactly poppler's box of a word
// (so that a kept space may end a hair from a region): every word under a
// region goes and no region fails.
TEST(FailClosed, TwoHundredWordBoxesAllPass) {
  std::string ps = ps_prelude() + "9.7 TT\n";
  static const char* const kWords[] = {"lorem", "ipsum", "dolor", "amet", "quasi", "verba", "nodus", "flux"};
  for (int line = 0; line < 40; ++line) {
    std::string text;
    for (int w = 0; w < 10; ++w) text += std::string(w ? " " : "") + kWords[(line * 3 + w) % 8] + std::to_string(w);
    // Extra word spacing: a number that replaces a space and a word is
    // then no whole number of glyph units.
    ps += "40 " + std::to_string(760 - line * 17) + " moveto 0.37 0 32 (" + text + ") widthshow\n";
  }
  ps += "showpage\n";
  const std::string input = make_pdf(ps);
  ASSERT_FALSE(input.empty());
  auto pages = pdftotext_words(pdf_bytes(input));
  ASSERT_TRUE(pages.ok() && pages->size() == 1u);
  const TextPage& page = (*pages)[0];
  std::vector<RegionSpec> regions;
  std::vector<std::string> removed;
  for (size_t i = 0; i < page.words.size() && regions.size() < 200; i += 2) {
    const TextWord& w = page.words[i];
    regions.push_back(box(0, w.box.x0, page.height - w.box.y1, w.box.x1 - w.box.x0, w.box.y1 - w.box.y0));
    removed.push_back(w.text);
  }
  ASSERT_EQ(regions.size(), 200u);
  auto outcome = redact(input, regions);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  size_t failed = 0;
  for (const RegionRecord& r : outcome->entries) failed += r.failure.has_value() ? 1 : 0;
  EXPECT_EQ(failed, 0u) << warnings_of(*outcome);
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  auto after = pdftotext_words(pdf_bytes(text_of(outcome->output)));
  ASSERT_TRUE(after.ok() && after->size() == 1u);
  EXPECT_EQ((*after)[0].words.size(), page.words.size() - 200);
  wipe_removed_texts(outcome->removed_texts);
}

// A region whose numbers are not finite is refused, naming the region,
// before any directory exists.
TEST(FailClosed, NonFiniteRegionsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string input = page_pdf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET", "<< /Font << /F1 10 0 R >> >>",
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  struct Case {
    const char* name;
    RegionSpec region;
  };
  const Case cases[] = {
      {"NaN x", box(0, nan, 690, 40, 20)},
      {"infinite width from minus infinity", box(0, -inf, 690, inf, 20)},
      {"infinite height", box(0, 72, 690, 40, inf)},
      {"far edge beyond any number", box(0, 1.7e308, 690, 1.7e308, 20)},
  };
  const std::vector<std::string> before = work_dirs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = redact(input, {box(0, 72, 690, 30, 20), c.region});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              EngineError::pdf("redaction region 2 (on page 1) has a position or size that is not a finite number, so "
                               "the area it covers is unknown; the document cannot be redacted safely, and no file "
                               "was written"));
    EXPECT_EQ(work_dirs(), before);
  }
}

// Replacement text inside a widget's appearance stream that has no
// /Subtype is stripped like any other.
TEST(FailClosed, SemanticTextInSubtypelessAppearanceGone) {
  const std::string widget =
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (field) /Rect [300 300 400 320] /AP << /N 11 0 R >> >>";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R /Annots [10 0 R] >>");
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Public Secretword) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.object(10, widget);
  pdf.stream(11, "/BBox [0 0 100 20]", "/Tx BMC /Span << /ActualText (Kilo-payload) >> BDC EMC EMC");
  pdf.xref_table().trailer().startxref();
  const std::string input = pdf.str();
  ASSERT_NE(decoded_streams(input).find("Kilo-payload"), std::string::npos);

  auto region = word_region(input, 0, "Secretword");
  ASSERT_TRUE(region);
  auto outcome = redact(input, {*region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  const std::string output = text_of(outcome->output);
  EXPECT_EQ(decoded_streams(output).find("Kilo-payload"), std::string::npos);
  auto text = pdftotext_text(pdf_bytes(output));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Secretword"), std::string::npos);
  EXPECT_NE(text->find("Public"), std::string::npos);
  wipe_removed_texts(outcome->removed_texts);
}

// An attachment listed after a part of the embedded-files tree that cannot
// be read is still found, and its data does not survive the redaction.
TEST(FailClosed, AttachmentAfterBrokenSiblingFound) {
  // Object 12 is the broken sibling; the file specification is also
  // reachable through a reference XObject, so it outlives the tree.
  const std::vector<std::string> extra = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Kids [12 0 R 13 0 R] >>",
      "(not a node)",
      "<< /Names [(secret.txt) 14 0 R] >>",
      "<< /Type /Filespec /F (secret.txt) /UF (secret.txt) /EF << /F 15 0 R >> >>",
  };
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 11 0 R >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 10 0 R >> "
             "/XObject << /R 16 0 R >> >> /Contents 4 0 R >>");
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Public Secretword) Tj ET");
  for (size_t i = 0; i < extra.size(); ++i) pdf.object(static_cast<int>(10 + i), extra[i]);
  pdf.stream(15, "/Type /EmbeddedFile", "Lima-attachment-data");
  pdf.stream(16, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F 14 0 R /Page 0 >>", "");
  pdf.xref_table().trailer().startxref();
  const std::string input = pdf.str();
  EXPECT_TRUE(has_attachment(input, "secret.txt"));

  auto region = word_region(input, 0, "Secretword");
  ASSERT_TRUE(region);
  auto outcome = redact(input, {*region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_FALSE(outcome->all_passed);
  EXPECT_TRUE(has_kind(*outcome, EngineWarningKind::engine_embedded_files_uninspectable)) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  EXPECT_EQ(decoded_streams(output).find("Lima-attachment-data"), std::string::npos);
  auto listed = pdfdetach_list(pdf_bytes(output));
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  wipe_removed_texts(outcome->removed_texts);
}

// A name from the file stands in a warning escaped and cut.
TEST(FailClosed, FileNamesInWarningsEscapedAndCut) {
  const std::string long_name = "it's#0Aa" + std::string(300, 'n');
  const std::string input = page_pdf(
      "BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 50 0 0 50 72 690 cm /" + long_name + " Do Q",
      "<< /Font << /F1 10 0 R >> /XObject << >> >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  auto outcome = redact(input, {box(0, 70, 680, 60, 70)});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_FALSE(outcome->all_passed);
  ASSERT_TRUE(has_kind(*outcome, EngineWarningKind::engine_xobject_unresolvable)) << warnings_of(*outcome);
  for (const EngineWarning& w : outcome->engine_warnings) {
    if (w.kind != EngineWarningKind::engine_xobject_unresolvable) continue;
    EXPECT_EQ(w.text, "page 1: XObject /it's\\x0Aa" + std::string(58, 'n') +
                          "... could not be resolved or safely bounded; its Do operator was dropped — review manually");
  }
  wipe_removed_texts(outcome->removed_texts);
}

// A full-page form that cannot be rewritten (it draws itself) goes whole:
// the covered word is gone, and so is the text around it, which the report
// says instead of passing.
TEST(FailClosed, FormThatCannotBeRewrittenDoesNotPass) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 11 0 R >> >> "
             "/Contents 4 0 R >>");
  pdf.stream(4, "", "/Fm Do");
  pdf.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.stream(11,
             "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
             "/Resources << /Font << /F1 10 0 R >> /XObject << /Fm 11 0 R >> >>",
             "BT /F1 12 Tf 72 700 Td (Public Secretword) Tj ET q 1 0 0 1 0 -20 cm /Fm Do Q");
  pdf.xref_table().trailer().startxref();
  const std::string looped = pdf.str();
  auto region = word_region(looped, 0, "Secretword");
  ASSERT_TRUE(region);
  auto outcome = redact(looped, {*region});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_FALSE(outcome->all_passed);
  bool said = false;
  for (const EngineWarning& w : outcome->engine_warnings) {
    said = said || (w.kind == EngineWarningKind::engine_xobject_unresolvable &&
                    w.text.find("could not be rewritten (it draws itself)") != std::string::npos);
  }
  EXPECT_TRUE(said) << warnings_of(*outcome);
  auto text = pdftotext_text(pdf_bytes(text_of(outcome->output)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Secretword"), std::string::npos);
  EXPECT_EQ(text->find("Public"), std::string::npos);
  wipe_removed_texts(outcome->removed_texts);
}

// A Type 1 font that carries a stray /FontMatrix is a Type 1 font: its text
// is redacted, not refused as Type 3.
TEST(FailClosed, StrayFontMatrixOnType1Redacted) {
  const std::string input =
      page_pdf("BT /F1 14 Tf 72 700 Td (Alpha Bravo Charlie) Tj ET", "<< /Font << /F1 10 0 R >> >>",
               {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontMatrix [0.01 0 0 0.01 0 0] >>"});
  auto bravo = word_region(input, 0, "Bravo");
  ASSERT_TRUE(bravo);
  auto outcome = redact(input, {*bravo});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  const std::string output = text_of(outcome->output);
  auto text = pdftotext_text(pdf_bytes(output));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Bravo"), std::string::npos);
  expect_words_kept(input, output, {"Bravo"});
  wipe_removed_texts(outcome->removed_texts);
}

// An image whose data runs on past its declared pixels: the redaction paints
// the pixels and writes back only them, so nothing of the tail reaches the
// output, and the output check passes what it then finds.
TEST(FailClosed, BytesPastAnImagesPixelsAreNotWrittenBack) {
  const std::string pixels = "abcdefghijklmnop";                  // 4 x 4 gray
  const std::string tail = "card 4111-1111-1111-1111 exp 12/29";  // 34 bytes past them
  ASSERT_EQ(tail.size(), 34u);
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 50 >>\nstream\n" +
      pixels + tail + "\nendstream";
  const std::string input = page_pdf("q 100 0 0 100 200 400 cm /Im1 Do Q", "<< /XObject << /Im1 10 0 R >> >>", {image});
  ASSERT_NE(decoded_streams(input).find(tail), std::string::npos);
  auto outcome = redact(input, {box(0, 190, 390, 120, 120)});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  const std::string output = decoded_streams(text_of(outcome->output));
  ASSERT_FALSE(output.empty());
  for (size_t at = 0; at + 5 <= tail.size(); ++at) {
    EXPECT_EQ(output.find(tail.substr(at, 5)), std::string::npos) << tail.substr(at, 5);
  }
  wipe_removed_texts(outcome->removed_texts);
}

}  // namespace
}  // namespace veskar::testing
