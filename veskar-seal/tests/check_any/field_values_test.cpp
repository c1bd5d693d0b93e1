// A form field's value is what readers extract; its widget's appearance is
// what a person sees. A value that no visible widget shows (the widget
// hidden, without an appearance, or showing other text) needs a person,
// while qpdf reads the value straight out of the field; a widget that
// shows its value keeps the file Safe to Send.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kValue = "Account 7731";
constexpr std::string_view kUnshownLine = "A form field holds a value that is not shown on any page.";

// field_pdf: one page whose /Annots holds the text field 20 (a field and
// its widget in one) when |on_page|; the widget carries |widget_extra| and,
// with |appearance| not empty, a normal appearance showing that text.
std::string field_pdf(std::string_view widget_extra, std::string_view appearance, bool on_page = true) {
  testing::FixturePdf pdf;
  pdf.object(1,
             "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] /DR << /Font << /Helv 3 0 R >> >> "
             "/DA (/Helv 12 Tf 0 g) >> >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
      .object(10,
              std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents 11 0 R ") +
                  (on_page ? "/Annots [20 0 R] " : "") + ">>")
      .stream(11, "", "BT /F1 12 Tf 72 700 Td (Application form) Tj ET")
      .object(20, "<< /FT /Tx /T (account) /V (" + std::string(kValue) +
                      ") /DA (/Helv 12 Tf 0 g) /Type /Annot /Subtype /Widget /Rect [72 600 300 620] /P 10 0 R " +
                      (appearance.empty() ? std::string() : "/AP << /N 21 0 R >> ") + std::string(widget_extra) +
                      " >>");
  if (!appearance.empty()) {
    pdf.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /Helv 3 0 R >> >>",
               "/Tx BMC BT /Helv 12 Tf 2 5 Td (" + std::string(appearance) + ") Tj ET EMC");
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

TEST(CheckFieldValues, AValueNoVisibleWidgetShowsNeedsReview) {
  const struct {
    const char* name;
    std::string pdf;
    CheckState state;
  } cases[] = {
      {"a widget showing its value", field_pdf("", kValue), CheckState::SafeToSend},
      {"a hidden widget", field_pdf("/F 2", kValue), CheckState::NeedsReview},
      {"a widget that does not print or show", field_pdf("/F 32", kValue), CheckState::NeedsReview},
      {"a widget without an appearance", field_pdf("", ""), CheckState::NeedsReview},
      {"an appearance showing other text", field_pdf("", "Account 0000"), CheckState::NeedsReview},
      {"no widget on any page", field_pdf("", kValue, false), CheckState::NeedsReview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = testing::qpdf_check(testing::pdf_bytes(c.pdf));
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_TRUE(checked->clean()) << checked->output;
    auto field = testing::qpdf_show_object(testing::pdf_bytes(c.pdf), 20);
    ASSERT_TRUE(field.ok()) << field.error();
    EXPECT_NE(field->find(kValue), std::string::npos) << *field;

    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(out.state, c.state) << view_text(out.view);
    const std::vector<std::string> lines = all_lines(out.view);
    const bool unshown = std::find(lines.begin(), lines.end(), kUnshownLine) != lines.end();
    EXPECT_EQ(unshown, c.state != CheckState::SafeToSend) << view_text(out.view);
    const bool proven = std::any_of(out.view.checked.begin(), out.view.checked.end(), [](const ResultNote& n) {
      return n.text == "No form field holds a value that is not shown on a page";
    });
    EXPECT_EQ(proven, c.state == CheckState::SafeToSend) << view_text(out.view);
  }
}

}  // namespace
}  // namespace veskar
