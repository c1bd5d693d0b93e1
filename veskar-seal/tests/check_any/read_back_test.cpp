// What glyphs draw, read back by the Check: a TrueType font whose outlines
// are swapped between letters shows other words than a reader copies and
// needs review, saying so; the same font unswapped stays Safe to Send; a
// font claiming letters of a script the recogniser has no data for keeps
// the other rules and says it was not read back; and a recogniser that
// cannot run leaves the text unconfirmed, never Safe to Send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "swapped_fonts.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kOtherWords = "The page shows other words than anyone can copy out of it on page 1";
constexpr std::string_view kNotReadBack = "Some letters on page 1 are drawn in a font Veskar's text recogniser";
constexpr std::string_view kUnconfirmed = "The page could not be drawn to confirm that its text shows";

// truetype_line_pdf: one Letter page showing the witness line in |program|
// (a TrueType font with the standard Latin encoding, or without one as a
// symbolic font, its text then given by |to_unicode|; or, |by_names|, with
// the standard Latin encoding whose glyph names pick what is drawn and its
// text given by |to_unicode|) and a line of plain Helvetica.
std::string truetype_line_pdf(const std::string& program, const std::string& to_unicode = {}, bool by_names = false) {
  const ReadbackFonts& fonts = readback_fonts();
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.object(4, "<< /Type /Font /Subtype /TrueType /BaseFont /Sans /FirstChar 32 /LastChar 126 /Widths [" +
                    fonts.truetype_widths + "] /FontDescriptor 5 0 R" +
                    (to_unicode.empty() || by_names ? " /Encoding /WinAnsiEncoding" : "") +
                    (to_unicode.empty() ? "" : " /ToUnicode 7 0 R") + " >>");
  pdf.object(5, "<< /Type /FontDescriptor /FontName /Sans /Flags " +
                    std::string(to_unicode.empty() || by_names ? "32" : "4") +
                    " /FontBBox [-1000 -400 2000 1200] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 "
                    "/StemV 80 /FontFile2 6 0 R >>");
  pdf.stream(6, "/Length1 " + std::to_string(program.size()), program);
  if (!to_unicode.empty()) pdf.stream(7, "", to_unicode);
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
             "/Contents 11 0 R >>");
  pdf.stream(11, "",
             "BT /F2 14 Tf 72 700 Td (" + std::string(kReadbackLine) +
                 ") Tj ET BT /F1 11 Tf 72 670 Td (The harbour office ledger lists every account.) Tj ET");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

bool read_back_has_line(const CheckResultView& view, std::string_view start) {
  for (const std::string& line : all_lines(view)) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

struct ReadBackCase {
  const char* name;
  std::string pdf;
  CheckState state;
  std::string_view line;  // a line the view must hold, when not empty
};

TEST(CheckReadBack, GlyphsAreJudgedByWhatTheyDraw) {
  const ReadbackFonts& fonts = readback_fonts();
  // Every Latin letter claimed as a Greek one: no reading can be compared.
  const std::string greek =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Greek def 1 begincodespacerange "
      "<00> <FF> endcodespacerange 5 beginbfrange <20> <40> <0020> <41> <5A> <0391> <5B> <60> <005B> <61> <7A> <03B1> "
      "<7B> <7E> <007B> endbfrange endcmap CMapName "
      "currentdict /CMap defineresource pop end end";
  // Each letter's text the letter thirteen places on, while the font draws
  // the letters its glyph names give.
  const std::string thirteen_on =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /On13 def 1 begincodespacerange "
      "<00> <FF> endcodespacerange 7 beginbfrange <20> <40> <0020> <41> <4D> <004E> <4E> <5A> <0041> <5B> <60> <005B> "
      "<61> <6D> <006E> <6E> <7A> <0061> <7B> <7E> <007B> endbfrange endcmap CMapName currentdict /CMap defineresource "
      "pop end end";
  const ReadBackCase cases[] = {
      {"outlines swapped between letters", truetype_line_pdf(fonts.truetype), CheckState::NeedsReview, kOtherWords},
      {"the same font unswapped", truetype_line_pdf(fonts.truetype_plain), CheckState::SafeToSend, {}},
      {"the same font whose text map gives other letters", truetype_line_pdf(fonts.truetype_plain, thirteen_on, true),
       CheckState::NeedsReview, kOtherWords},
      {"letters claimed in a script the recogniser does not read", truetype_line_pdf(fonts.truetype_plain, greek),
       CheckState::SafeToSend, kNotReadBack},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(out.state, c.state) << view_text(out.view);
    if (!c.line.empty()) EXPECT_TRUE(read_back_has_line(out.view, c.line)) << view_text(out.view);
    if (c.state == CheckState::SafeToSend) EXPECT_FALSE(read_back_has_line(out.view, kOtherWords));
  }
  // An independent reader extracts the witness line from the swapped font.
  auto text = testing::pdftotext_text(testing::pdf_bytes(cases[0].pdf), {"-nodiag"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find(kReadbackLine), std::string::npos) << *text;
}

TEST(CheckReadBack, ARecogniserThatCannotRunLeavesTheTextUnconfirmed) {
  // The renderer's folder holds pdftoppm alone.
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(symlink("/usr/bin/pdftoppm", (dir.path / "pdftoppm").c_str()), 0);
  CheckContext ctx = context();
  ctx.renderer.poppler_dir = dir.path.string();
  const PdfCheckOutcome out = outcome_of(truetype_line_pdf(readback_fonts().truetype_plain), ctx);
  EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
  EXPECT_TRUE(read_back_has_line(out.view, kUnconfirmed)) << view_text(out.view);
}

}  // namespace
}  // namespace veskar
