// Text the file reaches but no page draws: a content stream under a key of
// its own, a page outside the page tree, a form or a pattern cell the page
// offers but never paints, the appearance of a hidden annotation. pdftotext
// never shows it and qpdf reads it out of the file all the same, so the
// Check asks a person to look, whether or not the detector recognises a
// value in it; what the page does draw stays Safe to Send.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kUndrawn = "Quiet ledger remark";
constexpr std::string_view kStoredLine =
    "The file stores text that nothing in it uses or shows, usually left over from an earlier save, which a "
    "recipient can recover.";

std::string shows(std::string_view text) { return "BT /F1 12 Tf 72 500 Td (" + std::string(text) + ") Tj ET"; }

// OneStream: one page showing a plain line with |resources| and
// |page_extra|, the catalog extended by |catalog_extra|, and object 100 a
// stream with |dict| and |data| (whose text is what may go undrawn).
struct OneStream {
  const char* name;
  std::string content;
  std::string resources;
  std::string page_extra;
  std::string catalog_extra;
  std::string dict;
  std::string data;
  bool drawn;
};

std::string one_stream_pdf(const OneStream& c) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
      .object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> " +
                      c.resources + " >> /Contents 11 0 R " + c.page_extra + " >>")
      .stream(11, "", "BT /F1 12 Tf 72 700 Td (Plain page words) Tj ET " + c.content)
      .stream(100, c.dict, c.data)
      .object(101, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 100 0 R >>")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

std::vector<OneStream> one_stream_cases() {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>";
  const std::string pattern =
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] "
      "/XStep 612 /YStep 792 /Resources << /Font << /F1 3 0 R >> >>";
  const std::string text = shows(kUndrawn);
  return {
      {"a content stream under a key of its own", "", "", "", "/Notes 100 0 R", "", text, false},
      {"a page outside the page tree", "", "", "", "/Spare 101 0 R", "", text, false},
      {"a form the page offers and never paints", "", "/XObject << /Fx 100 0 R >>", "", "", form, text, false},
      {"a pattern cell the page never paints", "", "/Pattern << /P1 100 0 R >>", "", "", pattern, text, false},
      {"a hidden annotation's appearance", "", "",
       "/Annots [<< /Type /Annot /Subtype /Square /F 2 /Rect [72 480 300 520] /AP << /N 100 0 R >> >>]", "",
       "/Type /XObject /Subtype /Form /BBox [72 480 300 520] /Resources << /Font << /F1 3 0 R >> >>", text, false},
      {"a form the page paints", "/Fx Do", "/XObject << /Fx 100 0 R >>", "", "", form, text, true},
      {"a pattern cell the page fills with", "/Pattern cs /P1 scn 72 480 300 40 re f", "/Pattern << /P1 100 0 R >>", "",
       "", pattern, text, true},
  };
}

TEST(CheckUndrawnText, TextNoPageDrawsNeedsReview) {
  for (const OneStream& c : one_stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string pdf = one_stream_pdf(c);
    auto checked = testing::qpdf_check(testing::pdf_bytes(pdf));
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_TRUE(checked->clean()) << checked->output;
    auto stored = testing::qpdf_show_object(testing::pdf_bytes(pdf), 100);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_NE(stored->find(kUndrawn), std::string::npos) << *stored;

    const PdfCheckOutcome out = outcome_of(pdf, context());
    const bool stored_line = std::any_of(out.view.review.begin(), out.view.review.end(),
                                         [](const ResultNote& n) { return n.text == kStoredLine; });
    if (c.drawn) {
      EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
      EXPECT_FALSE(stored_line);
    } else {
      EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
      EXPECT_TRUE(stored_line) << view_text(out.view);
      auto shown = testing::pdftotext_text(testing::pdf_bytes(pdf));
      ASSERT_TRUE(shown.ok()) << shown.error();
      EXPECT_EQ(shown->find(kUndrawn), std::string::npos) << *shown;
    }
  }
}

}  // namespace
}  // namespace veskar
