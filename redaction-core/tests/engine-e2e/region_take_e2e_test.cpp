// Which glyphs a region takes, end to end on Ghostscript pages and judged by
// poppler: a region over one single-spaced line that reaches into the next
// line's glyph boxes, but not into its letters, leaves that line whole; one
// that covers a real part of the letters takes them; and a region drawn
// exactly to a word's edge keeps the hyphen that touches it, on a page
// turned by /Rotate as on an upright one. In every case the region passes
// the engine's own check: what it leaves is not under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"

namespace veskar::testing {
namespace {

// Text of the single-spaced lines: 12 pt DejaVu Sans on 13.8 pt, as a word
// processor sets single spacing, so that the glyph boxes of two lines
// overlap by 0.6.
constexpr double kSize = 12;
constexpr double kLeading = 13.8;
constexpr double kFirstBaseline = 700;

std::string single_spaced_letter() {
  std::string ps = ps_prelude() + "12 TT\n";
  const char* const lines[] = {"Card 4111 1111 1111 1111", "Write to sample@mailbox.org today", "Kind regards"};
  for (size_t k = 0; k < std::size(lines); ++k) {
    ps += "72 " + std::to_string(kFirstBaseline - kLeading * static_cast<double>(k)) + " moveto (" + lines[k] +
          ") show\n";
  }
  return ps + "showpage\n";
}

TEST(RegionTake, SingleSpacedLineBelowStaysWholeUnlessItsLettersAreCovered) {
  const std::string input = make_pdf(single_spaced_letter());
  ASSERT_FALSE(input.empty());
  const double below = kFirstBaseline - kLeading;  // the second line's baseline
  const double box_top_below = below + kGlyphAscent * kSize;
  const double box_top = kFirstBaseline + kGlyphAscent * kSize;
  struct Case {
    const char* name;
    double bottom;            // the region's lower edge
    std::string second_line;  // what poppler reads of the second line after it
  };
  const Case cases[] = {
      // 0.8 into the glyph boxes of the line below, well above its letters.
      {"reaching 0.8 into the next line's glyph boxes", box_top_below - 0.8, "Write to sample@mailbox.org today"},
      // Level with the middle of its lower-case letters.
      {"covering the upper half of the next line's letters", below + 0.3 * kSize, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From left of the first line to the middle of its last group of digits.
    auto outcome = redact(input, {box(0, 66, c.bottom, 165, box_top - c.bottom)});
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
    ASSERT_EQ(outcome->entries.size(), 1u);
    EXPECT_EQ(outcome->entries[0].failure, std::nullopt);
    auto text = pdftotext_text(pdf_bytes(text_of(outcome->output)));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->find("4111"), std::string::npos) << *text;
    EXPECT_NE(text->find("Kind regards"), std::string::npos) << *text;
    if (!c.second_line.empty()) {
      EXPECT_NE(text->find(c.second_line), std::string::npos) << *text;
    } else {
      // What lay under the region is gone; the letters right of it stay.
      EXPECT_EQ(text->find("sample"), std::string::npos) << *text;
      EXPECT_NE(text->find("today"), std::string::npos) << *text;
    }
    wipe_removed_texts(outcome->removed_texts);
  }
}

// "Walrus-keeps" on an upright page, and "Quokka-stays" turned a quarter in
// its user space on a page that /Rotate 90 shows upright: a region is the
// union of the boxes of the first word, so it shares its edge with the
// hyphen's box.
TEST(RegionTake, BoxToAWordsEdgeKeepsTheTouchingHyphenOnAnyTurn) {
  const std::string drawn = make_pdf(ps_prelude() +
                                     "14 TT 72 700 moveto (Walrus-keeps) show showpage\n"
                                     "14 TT gsave 300 200 translate 90 rotate 0 0 moveto (Quokka-stays) show grestore "
                                     "showpage\n");
  ASSERT_FALSE(drawn.empty());
  auto turned = qpdf_convert(pdf_bytes(drawn), {"--rotate=+90:2"});
  ASSERT_TRUE(turned.ok()) << turned.error();
  const std::string input = *turned;
  for (size_t page : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(page);
    const std::vector<PlacedGlyph> glyphs = page_glyphs(input, page);
    ASSERT_EQ(glyphs.size(), 12u);
    Rect word = glyphs[0].box;
    for (size_t k = 1; k < 6; ++k) word = word.united(glyphs[k].box);
    ASSERT_TRUE(word.touches(glyphs[6].box));  // the hyphen shares the word's edge
    auto outcome = redact(input, {box(page, word.x0, word.y0, word.width(), word.height())});
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
    ASSERT_EQ(outcome->entries.size(), 1u);
    EXPECT_EQ(outcome->entries[0].failure, std::nullopt);
    std::string removed;
    for (const RemovedTextView t : outcome->removed_texts) removed += t.text.value_or("?");
    EXPECT_EQ(removed, page == 0 ? "Walrus" : "Quokka");
    auto pages = pdftotext_words(pdf_bytes(text_of(outcome->output)));
    ASSERT_TRUE(pages.ok()) << pages.error();
    ASSERT_EQ(pages->size(), 2u);
    std::vector<std::string> words;
    for (const TextWord& w : (*pages)[page].words) words.push_back(w.text);
    EXPECT_EQ(words, std::vector<std::string>{page == 0 ? "-keeps" : "-stays"});
    wipe_removed_texts(outcome->removed_texts);
  }
}

}  // namespace
}  // namespace veskar::testing
