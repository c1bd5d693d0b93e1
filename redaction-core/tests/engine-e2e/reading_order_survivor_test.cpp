// Removed text that still reads whole on its page, through the engine's own
// check and the candidate's proof: a copy of a name drawn last word first is
// read by every extractor as the name, though its bytes never spell it; a
// name drawn with a ligature glyph reads as its letters; a name drawn with
// glyphs that have no text of ours (numbered glyph names) reads as the name,
// and since neither check can look for it the region is not said searched.
// pdftotext judges each output; ordinary redactions of a single-spaced
// Ghostscript letter must still pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/evidence/reading_order_survivors.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar::testing {
namespace {

// line_region: a region just inside the words pdftotext reads on page 0 of
// |pdf| whose boxes' bottoms lie within 6 pt of |baseline| (PDF space), from
// the first such word's left to the last one's right.
std::optional<RegionSpec> line_region(std::string_view pdf, double baseline) {
  auto pages = pdftotext_words(pdf_bytes(pdf));
  if (!pages.ok() || pages->empty()) return std::nullopt;
  const TextPage& p = (*pages)[0];
  std::optional<Rect> line;
  for (const TextWord& w : p.words) {
    const double bottom = p.height - w.box.y1;
    if (bottom < baseline - 6 || bottom > baseline + 6) continue;
    const Rect box{w.box.x0, p.height - w.box.y1, w.box.x1, p.height - w.box.y0};
    line = line ? Rect{std::min(line->x0, box.x0), std::min(line->y0, box.y0), std::max(line->x1, box.x1),
                       std::max(line->y1, box.y1)}
                : box;
  }
  if (!line) return std::nullopt;
  return box(0, line->x0 + 0.3, line->y0 + 0.5, line->x1 - line->x0 - 0.6, line->y1 - line->y0 - 1.0);
}

// ReadBack: the engine's verdicts, the candidate proof's survivors, the
// regions it says were searched and the survivors' locations, and what
// pdftotext reads of the output.
struct ReadBack {
  std::vector<std::optional<std::string>> engine_failures;
  bool all_passed = false;
  std::vector<std::optional<std::string>> survivors;
  std::vector<bool> searched;
  std::vector<SurvivorLocation> locations;
  std::string text;
};

std::optional<ReadBack> redact_and_read(const std::string& input, const std::vector<RegionSpec>& regions,
                                        std::string* output_bytes = nullptr) {
  auto outcome = redact(input, regions);
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : engine_error_text(outcome.error()));
  if (!outcome.ok()) return std::nullopt;
  ReadBack back;
  for (const RegionRecord& r : outcome->entries) back.engine_failures.push_back(r.failure);
  back.all_passed = outcome->all_passed;
  const std::string output = text_of(outcome->output);
  if (output_bytes != nullptr) *output_bytes = output;
  auto dir = make_work_dir("veskar-reading-order-test-");
  EXPECT_TRUE(dir.ok());
  if (!dir.ok()) return std::nullopt;
  const std::string path = dir->file("candidate.pdf");
  EXPECT_TRUE(write_new_private_file(path, bytes_of(output)).ok());
  auto evidence = verify_candidate(path, regions, outcome->removed_texts, engine_qpdf(), outcome->labels,
                                   outcome->text_layer, outcome->clean_search);
  EXPECT_TRUE(evidence.ok()) << (evidence.ok() ? "" : engine_error_text(evidence.error()));
  wipe_removed_texts(outcome->removed_texts);
  if (!evidence.ok()) return std::nullopt;
  back.survivors = evidence->region_survivors;
  back.searched = evidence->region_searched;
  EXPECT_EQ(evidence->region_removed_text, std::vector<bool>(regions.size(), true));
  back.locations = evidence->survivor_locations;
  auto text = pdftotext_text(pdf_bytes(output));
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
  back.text = text.ok() ? *text : std::string();
  return back;
}

// A name with a ligature glyph: "Grifith" drawn with the glyph named "fi"
// (Ghostscript writes no /ToUnicode for it; every reader reads "fi"), and
// below it the same name drawn letter by letter.
std::string ligature_name_document() {
  return ps_prelude() +
         "18 T1 72 700 moveto (Gri) show /fi glyphshow (th) show\n"
         "18 T1 72 650 moveto (Grifith) show\n"
         "18 T1 72 600 moveto (Nothing else here) show\n"
         "showpage\n";
}

// "Alice" drawn twice in non-embedded Helvetica: at 700 through a font
// whose /Differences name its glyphs by number (/C65 is "A"), with no
// /ToUnicode, and at 500 in WinAnsi. pdftotext reads both as "Alice"; our
// font reader gives the numbered glyphs no text.
std::string numbered_glyph_name_document() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
             "/Contents 4 0 R >>");
  pdf.stream(4, "", "BT /F1 18 Tf 72 700 Td (\\001\\002\\003\\004\\005) Tj ET\nBT /F2 18 Tf 72 500 Td (Alice) Tj ET\n");
  pdf.object(5,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 5 "
             "/Widths [667 222 222 500 556] /Encoding << /Differences [1 /C65 /C108 /C105 /C99 /C101] >> >>");
  pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

TEST(ReadingOrderSurvivor, ANameStillReadWholeOnItsPageIsNeverPassedSilently) {
  const std::string reordered = make_pdf(reordered_name_document());
  const std::string ligature = make_pdf(ligature_name_document());
  const std::string numbered = numbered_glyph_name_document();
  ASSERT_FALSE(reordered.empty() || ligature.empty());
  const std::optional<std::string> read_whole{kReadingOrderSurvivorSentence};
  struct Case {
    const char* name;
    const std::string& input;
    double baseline;   // of the line the mark covers
    const char* read;  // what pdftotext still reads of the output
    // What the engine and the proof say of the region: the copy found, or
    // nothing found and the region not searched.
    std::optional<std::string> found;
  };
  const Case cases[] = {
      // The independent reader still reads the name from the line drawn
      // last word first.
      {"the copy drawn in order is marked", reordered, 650, "Alice Smith", read_whole},
      // The marked glyphs were drawn "Smith" then "Alice"; the copy left
      // elsewhere reads "Alice Smith", which is what the mark took away.
      {"the copy drawn last word first is marked", reordered, 700, "Alice Smith", read_whole},
      // The removed glyphs' text holds the ligature character, the copy
      // left holds its letters: both read "Grifith".
      {"the copy with a ligature is marked", ligature, 700, "Grifith", read_whole},
      {"the copy drawn letter by letter is marked", ligature, 650, "Grifith", read_whole},
      // The removed glyphs have no text and their codes are not the copy's:
      // neither check can look for "Alice", so the region is said not
      // searched (the report's "region_not_byte_searched").
      {"the copy with numbered glyph names is marked", numbered, 700, "Alice", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mark = line_region(c.input, c.baseline);
    ASSERT_TRUE(mark);
    auto back = redact_and_read(c.input, {*mark});
    ASSERT_TRUE(back);
    EXPECT_NE(back->text.find(c.read), std::string::npos) << back->text;
    // The removal is never passed silently: the engine and the proof fail
    // it, or the proof says its region was not searched.
    EXPECT_EQ(back->engine_failures, (std::vector<std::optional<std::string>>{c.found}));
    EXPECT_EQ(back->all_passed, !c.found);
    EXPECT_EQ(back->survivors, (std::vector<std::optional<std::string>>{c.found}));
    EXPECT_EQ(back->searched, (std::vector<bool>{c.found.has_value()}));
    ASSERT_EQ(back->locations.size(), 1u);
    EXPECT_EQ(back->locations[0].pages, c.found ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
  }
}

TEST(ReadingOrderSurvivor, BothCopiesRemovedPass) {
  const std::string input = make_pdf(reordered_name_document());
  ASSERT_FALSE(input.empty());
  auto reordered = line_region(input, 700);
  auto in_order = line_region(input, 650);
  ASSERT_TRUE(reordered && in_order);
  auto back = redact_and_read(input, {*in_order, *reordered});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text.find("Alice"), std::string::npos) << back->text;
  EXPECT_EQ(back->text.find("Smith"), std::string::npos) << back->text;
  EXPECT_NE(back->text.find("Nothing else here"), std::string::npos) << back->text;
  EXPECT_EQ(back->engine_failures, (std::vector<std::optional<std::string>>(2)));
  EXPECT_EQ(back->survivors, (std::vector<std::optional<std::string>>(2)));
}

// A single-spaced letter as Ghostscript writes it, 12 pt on 14 pt.
std::string letter_document() {
  return ps_prelude() +
         "12 T1 72 700 moveto (Dear Jane Doe and family,) show\n"
         "12 T1 72 686 moveto (Thank you for the seeds you sent in May.) show\n"
         "12 T1 72 672 moveto (Do enjoy the garden while the weather holds.) show\n"
         "12 T1 72 658 moveto (Yours sincerely, Quentin Harlow) show\n"
         "showpage\n";
}

TEST(ReadingOrderSurvivor, OrdinaryRedactionsOfALetterStillPass) {
  const std::string input = make_pdf(letter_document());
  ASSERT_FALSE(input.empty());
  struct Case {
    const char* name;
    std::vector<const char*> words;  // each removed by a region of its own
    bool partly = false;             // the region covers only the word's left half
  };
  const Case cases[] = {
      {"one name", {"Quentin", "Harlow"}},
      // Its letters begin the words "Do enjoy" of a later line: read
      // without spaces they follow, but no word there is "Doe".
      {"a surname whose letters begin a later phrase", {"Doe"}},
      {"a word partly covered", {"garden"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegionSpec> regions;
    for (const char* word : c.words) {
      auto region = word_region(input, 0, word);
      ASSERT_TRUE(region) << word;
      if (c.partly) region->width /= 2;
      regions.push_back(*region);
    }
    std::string output;
    auto back = redact_and_read(input, regions, &output);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->engine_failures, (std::vector<std::optional<std::string>>(regions.size())));
    EXPECT_EQ(back->survivors, (std::vector<std::optional<std::string>>(regions.size())));
    if (!c.partly) {
      expect_words_kept(input, output, std::vector<std::string>(c.words.begin(), c.words.end()));
    } else {
      EXPECT_EQ(back->text.find("garden"), std::string::npos) << back->text;
      EXPECT_NE(back->text.find("weather holds"), std::string::npos) << back->text;
    }
  }
}

TEST(ReadingOrderSurvivor, AReplacementLabelThatRepeatsTheNameIsNotASurvivor) {
  const std::string input = make_pdf(letter_document());
  ASSERT_FALSE(input.empty());
  auto harlow = word_region(input, 0, "Harlow");
  ASSERT_TRUE(harlow);
  const std::vector<RegionSpec> regions = {*harlow};
  auto outcome = redact(input, regions, {}, {LabelSpec{"Harlow Esq", 0, true}});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  ASSERT_EQ(outcome->labels.size(), 1u);
  const std::string output = text_of(outcome->output);
  auto doc = Document::load(output);
  ASSERT_TRUE(doc.ok());
  // The label reads "Harlow" where the user put it; read as any other text
  // it would be the removed name.
  EXPECT_EQ(find_reading_order_survivors(*doc, regions, outcome->removed_texts, outcome->labels),
            (std::vector<std::optional<std::string>>(1)));
  EXPECT_EQ(find_reading_order_survivors(*doc, regions, outcome->removed_texts, {}),
            (std::vector<std::optional<std::string>>{std::string(kReadingOrderSurvivorSentence)}));
  wipe_removed_texts(outcome->removed_texts);
}

}  // namespace
}  // namespace veskar::testing
