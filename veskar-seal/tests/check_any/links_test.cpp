// Links as producers write them: a description (/Contents) that repeats
// the words drawn under the link is no hidden label, a description saying
// something else is; an /OpenAction that opens the file at a page is no
// link, a link annotation beside it still is. Bookmarks likewise: one named
// by words a page shows where a reader sees them is no hidden label.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "check_any_fixtures.hpp"
#include "fixture_pdf.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kLabelsLine =
    "The file has bookmark titles, form-field tooltips, tag titles or link descriptions";
constexpr std::string_view kLinksLine = "The file has links";

// link_pdf: one page drawing "example.org/harbour" at 72 540, the catalog
// extended by |catalog_extra|, the page listing |link| (a link annotation
// over those words) when there is one.
std::string link_pdf(std::string_view catalog_extra, std::optional<std::string_view> description) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
      .object(10,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
              "/Contents 11 0 R " +
                  std::string(description ? "/Annots [20 0 R]" : "") + " >>")
      .stream(11, "",
              "BT /F1 12 Tf 72 700 Td (Plain page words) Tj ET BT /F1 11 Tf 72 540 Td (example.org/harbour) "
              "Tj ET");
  if (description) {
    pdf.object(20, "<< /Type /Annot /Subtype /Link /Rect [70 536 180 552] /Border [0 0 0] /Contents (" +
                       std::string(*description) + ") /A << /S /URI /URI (https://example.org/harbour) >> >>");
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

bool link_line_present(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

TEST(CheckLinks, DescriptionsAndOpenActions) {
  struct Case {
    const char* name;
    std::string pdf;
    bool labels;
    bool links;
  };
  const Case cases[] = {
      {"a description repeating the words under the link", link_pdf("", "Example.org / Harbour"), false, true},
      {"a description saying something else", link_pdf("", "Quiet ledger remark"), true, true},
      {"an open action going to the first page", link_pdf("/OpenAction [10 0 R /Fit]", std::nullopt), false, false},
      {"an open action going to a page through a GoTo action",
       link_pdf("/OpenAction << /S /GoTo /D [10 0 R /XYZ 0 792 0] >>", std::nullopt), false, false},
      {"an open action beside a link", link_pdf("/OpenAction [10 0 R /Fit]", "Example.org / Harbour"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    const std::vector<std::string> lines = all_lines(out.view);
    EXPECT_EQ(link_line_present(lines, kLabelsLine), c.labels) << view_text(out.view);
    EXPECT_EQ(link_line_present(lines, kLinksLine), c.links) << view_text(out.view);
    EXPECT_EQ(out.state, c.labels ? CheckState::NeedsReview : CheckState::SafeToSend) << view_text(out.view);
  }
}

TEST(CheckLinks, BookmarksNamedByWordsAPageShows) {
  const std::string heading = "BT /F1 16 Tf 72 720 Td (Harbour Office Ledger) Tj ET ";
  const std::string body = "BT /F1 11 Tf 72 690 Td (The balance is due on the first of the month.) Tj ET ";
  // outline: one bookmark titled |title| going to the first page.
  auto outline = [](std::string_view title) {
    return std::vector<std::string>{
        "<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>",
        "<< /Title (" + std::string(title) + ") /Parent 100 0 R /Dest [10 0 R /XYZ 0 792 0] >>"};
  };
  struct Case {
    const char* name;
    std::string pdf;
    bool labels;
  };
  const Case cases[] = {
      {"the heading on the page it goes to",
       text_pdf({heading + body}, "/Outlines 100 0 R", outline("Harbour Office Ledger")), false},
      {"in other case and spacing", text_pdf({heading + body}, "/Outlines 100 0 R", outline("HARBOUR  office-ledger")),
       false},
      {"the heading on another page", text_pdf({body, heading}, "/Outlines 100 0 R", outline("Harbour Office Ledger")),
       false},
      {"the heading on two lines, the lower drawn first",
       text_pdf({"BT /F1 16 Tf 72 700 Td (Ledger) Tj ET BT /F1 16 Tf 72 720 Td (Harbour Office) Tj ET " + body},
                "/Outlines 100 0 R", outline("Harbour Office Ledger")),
       false},
      {"words no page shows", text_pdf({heading + body}, "/Outlines 100 0 R", outline("Witness Ana Roe")), true},
      {"the heading drawn in white",
       text_pdf({"1 g " + heading + "0 g " + body}, "/Outlines 100 0 R", outline("Harbour Office Ledger")), true},
      {"the heading under a black box",
       text_pdf({heading + body + "0 g 70 712 260 26 re f"}, "/Outlines 100 0 R", outline("Harbour Office Ledger")),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(link_line_present(all_lines(out.view), kLabelsLine), c.labels) << view_text(out.view);
    if (!c.labels) EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
  }
}

}  // namespace
}  // namespace veskar
