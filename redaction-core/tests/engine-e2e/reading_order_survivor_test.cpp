// Removed text that still reads whole on its page, through the engine's own
// check and the candidate's proof: a copy of a name drawn last word first is
// read by every extractor as the name, though its bytes never spell it; a
// name drawn with a ligature glyph reads as its letters; a name drawn with
// glyphs that have no text of ours (numbered glyph names) reads as the name,
// and since neither check can look for it the region is not said searched.
// pdftotext judges each output; ordinary redactions of a single-spaced
// Ghostscript letter must still pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/detect/reader_fold.hpp"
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
  std::vector<bool> too_short;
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
  back.too_short = evidence->region_too_short;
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
  const std::optional<std::string> read_whole{reading_survivor_sentence(0, ReadPlace::page_content)};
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

// independent_read: what poppler's pdftotext, as the proof runs it, still
// reads of |regions|' removed text in |output|.
std::vector<std::optional<ReadingSurvivor>> independent_read(const std::string& output,
                                                             const std::vector<RegionSpec>& regions,
                                                             const RemovedTexts& removed,
                                                             const std::vector<PlacedLabel>& labels,
                                                             const QpdfConfig& qpdf = engine_qpdf()) {
  auto doc = Document::load(output);
  EXPECT_TRUE(doc.ok());
  auto dir = make_work_dir("veskar-reading-order-test-");
  EXPECT_TRUE(dir.ok());
  if (!doc.ok() || !dir.ok()) return {};
  const std::string path = dir->file("output.pdf");
  EXPECT_TRUE(write_new_private_file(path, bytes_of(output)).ok());
  auto read = find_independent_reader_survivors(*doc, path, regions, removed, labels, qpdf);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : engine_error_text(read.error()));
  return read.ok() ? *read : std::vector<std::optional<ReadingSurvivor>>{};
}

// CopyPlace: where the second copy of the marked name stands.
enum class CopyPlace { page, form, nested_form, form_on_page_two, annotation };

// copy_document: page 0 draws "Alice Smith" at 700 (the copy the mark
// removes) and a line at 600; |copy| is a second copy's text-showing
// operators (font /F1, non-embedded Helvetica), drawn at 400 where |place|
// says: in the page's own content, in a form the page draws, in a form a
// form draws, in a form page 1 draws, or in a link's appearance.
std::string copy_document(std::string_view copy, CopyPlace place) {
  const std::string font = "/Font << /F1 5 0 R >>";
  const std::string form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 400 40] /Resources << " + font;
  const std::string shown = "BT /F1 14 Tf 0 10 Td " + std::string(copy) + " ET\n";
  std::string page0 = "BT /F1 18 Tf 72 700 Td (Alice Smith) Tj ET\nBT /F1 12 Tf 72 600 Td (Nothing else here) Tj ET\n";
  std::string page1 = "BT /F1 12 Tf 72 600 Td (A second page) Tj ET\n";
  std::string annots;
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>");
  switch (place) {
    case CopyPlace::page:
      page0 += "BT /F1 14 Tf 72 410 Td " + std::string(copy) + " ET\n";
      break;
    case CopyPlace::form:
    case CopyPlace::nested_form:
      page0 += "q 1 0 0 1 72 400 cm /Fm1 Do Q\n";
      break;
    case CopyPlace::form_on_page_two:
      page1 += "q 1 0 0 1 72 400 cm /Fm1 Do Q\n";
      break;
    case CopyPlace::annotation:
      annots = " /Annots [10 0 R]";
      break;
  }
  const std::string resources = "/Resources << " + font + " /XObject << /Fm1 6 0 R >> >>";
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 4 0 R" + annots + " >>");
  pdf.stream(4, "", page0);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  if (place == CopyPlace::nested_form) {
    pdf.stream(6, form_dict + " /XObject << /Fm2 7 0 R >> >>", "q 1 0 0 1 0 0 cm /Fm2 Do Q\n");
    pdf.stream(7, form_dict + " >>", shown);
  } else {
    pdf.stream(6, form_dict + " >>", shown);
    pdf.stream(7, form_dict + " >>", "");
  }
  pdf.object(8, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 9 0 R >>");
  pdf.stream(9, "", page1);
  // A link that leads somewhere is no comment: the engine keeps it, and
  // viewers draw its appearance over the page.
  pdf.object(10,
             "<< /Type /Annot /Subtype /Link /Rect [72 400 472 440] /F 4 /Border [0 0 0] /Dest [8 0 R /Fit] /AP << /N "
             "11 0 R >> >>");
  pdf.stream(11, form_dict + " >>", shown);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// lower_ascii: |text| with its ASCII capitals in lower case.
std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ReadingOrderSurvivor, ACopyAReaderReadsAnywhereInTheOutputFailsTheRegion) {
  struct Case {
    const char* name;
    const char* copy;  // the second copy's text-showing operators
    CopyPlace place;
    // Where the proof reads the copy: its page and what draws it; none
    // when no copy of the name is left to read.
    std::optional<std::pair<uint64_t, ReadPlace>> read;
  };
  const Case cases[] = {
      {"a hex string in a form", "<416C69636520536D697468> Tj", CopyPlace::form, {{0, ReadPlace::form}}},
      {"a TJ array split inside the words, in a form",
       "[(Al) -20 (ice S) 15 (mi) (th)] TJ",
       CopyPlace::form,
       {{0, ReadPlace::form}}},
      {"a form drawn by a form", "<416C69636520536D697468> Tj", CopyPlace::nested_form, {{0, ReadPlace::form}}},
      {"a form drawn on another page", "(Alice Smith) Tj", CopyPlace::form_on_page_two, {{1, ReadPlace::form}}},
      {"capitals on the page", "(ALICE SMITH) Tj", CopyPlace::page, {{0, ReadPlace::page_content}}},
      {"capitals split in a form on another page",
       "[(ALI) 30 (CE) ( SMITH)] TJ",
       CopyPlace::form_on_page_two,
       {{1, ReadPlace::form}}},
      {"an annotation's appearance",
       "<416C69636520536D697468> Tj",
       CopyPlace::annotation,
       {{0, ReadPlace::annotation}}},
      // The name's letters inside other words are no copy of it.
      {"the letters inside longer words", "(Malice Smithers) Tj", CopyPlace::form, std::nullopt},
      {"other words in a form", "(Bob Jones) Tj", CopyPlace::form_on_page_two, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = copy_document(c.copy, c.place);
    auto mark = line_region(input, 700);
    ASSERT_TRUE(mark);
    std::string output;
    auto back = redact_and_read(input, {*mark}, &output);
    ASSERT_TRUE(back);
    // The proof's second reader, poppler's own, reads the copy on the same
    // page.
    auto outcome = redact(input, {*mark});
    ASSERT_TRUE(outcome.ok());
    const std::vector<std::optional<ReadingSurvivor>> independent =
        independent_read(text_of(outcome->output), {*mark}, outcome->removed_texts, outcome->labels);
    wipe_removed_texts(outcome->removed_texts);
    EXPECT_EQ(
        independent,
        (std::vector<std::optional<ReadingSurvivor>>{
            c.read ? std::optional<ReadingSurvivor>(ReadingSurvivor{
                         reading_survivor_sentence(c.read->first, ReadPlace::independent_reader), {c.read->first}})
                   : std::nullopt}));
    // The independent reader is the judge: it reads the name wherever the
    // proof says it still reads, and nowhere else.
    EXPECT_EQ(std::regex_search(lower_ascii(back->text), std::regex("\\balice smith\\b")), c.read.has_value())
        << back->text;
    const std::optional<std::string> failure =
        c.read ? std::optional<std::string>(reading_survivor_sentence(c.read->first, c.read->second)) : std::nullopt;
    EXPECT_EQ(back->all_passed, !c.read);
    if (failure) {
      // The byte search may find a literal copy first; either way the
      // region fails.
      ASSERT_EQ(back->engine_failures.size(), 1u);
      EXPECT_TRUE(back->engine_failures[0].has_value());
      ASSERT_EQ(back->survivors.size(), 1u);
      EXPECT_TRUE(back->survivors[0].has_value());
      ASSERT_EQ(back->locations.size(), 1u);
      EXPECT_NE(std::find(back->locations[0].pages.begin(), back->locations[0].pages.end(), c.read->first),
                back->locations[0].pages.end());
    } else {
      EXPECT_EQ(back->engine_failures, (std::vector<std::optional<std::string>>(1)));
      EXPECT_EQ(back->survivors, (std::vector<std::optional<std::string>>(1)));
    }
  }
}

// "Grifith" drawn letter by letter on the first page, and on the second a
// form Ghostscript writes for execform draws it with the glyph named "fi"
// and, below, in capitals.
std::string ligature_form_document() {
  return ps_prelude() +
         "/F << /FormType 1 /BBox [0 0 300 60] /Matrix [1 0 0 1 0 0] /PaintProc { pop 18 T1 0 40 moveto (Gri) show "
         "/fi glyphshow (th) show 0 10 moveto (GRIFITH) show } >> def\n"
         "18 T1 72 700 moveto (Grifith) show\n"
         "18 T1 72 600 moveto (Nothing else here) show\n"
         "showpage\n"
         "gsave 72 500 translate F execform grestore\n"
         "showpage\n";
}

TEST(ReadingOrderSurvivor, ACopyWithALigatureOrInCapitalsInAFormOnAnotherPageFails) {
  const std::string input = make_pdf(ligature_form_document());
  ASSERT_FALSE(input.empty());
  auto mark = line_region(input, 700);
  ASSERT_TRUE(mark);
  auto back = redact_and_read(input, {*mark});
  ASSERT_TRUE(back);
  EXPECT_NE(back->text.find("Grifith"), std::string::npos) << back->text;
  EXPECT_NE(back->text.find("GRIFITH"), std::string::npos) << back->text;
  EXPECT_FALSE(back->all_passed);
  EXPECT_EQ(back->engine_failures,
            (std::vector<std::optional<std::string>>{reading_survivor_sentence(1, ReadPlace::form)}));
  ASSERT_EQ(back->survivors.size(), 1u);
  EXPECT_TRUE(back->survivors[0].has_value());
  ASSERT_EQ(back->locations.size(), 1u);
  EXPECT_EQ(back->locations[0].pages, std::vector<uint64_t>{1});
}

TEST(ReadingOrderSurvivor, TheSentenceNamesThePageAndWhatDrawsTheCopy) {
  const std::string input = copy_document("<416C69636520536D697468> Tj", CopyPlace::form_on_page_two);
  auto mark = line_region(input, 700);
  ASSERT_TRUE(mark);
  auto outcome = redact(input, {*mark});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  auto doc = Document::load(text_of(outcome->output));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(find_reading_order_survivors(*doc, std::vector<RegionSpec>{*mark}, outcome->removed_texts, {}),
            (std::vector<std::optional<ReadingSurvivor>>{ReadingSurvivor{
                "the removed text can still be read on page 2, in text a form drawn on the page shows: the page's "
                "text, read in reading order (or in the order it is drawn), still holds it",
                {1}}}));
  ASSERT_EQ(outcome->entries.size(), 1u);
  EXPECT_EQ(outcome->entries[0].failure, reading_survivor_sentence(1, ReadPlace::form));
  wipe_removed_texts(outcome->removed_texts);
}

TEST(ReadingOrderSurvivor, AnOutputTheIndependentReaderCannotReadIsNotProven) {
  const std::string input = copy_document("(Bob Jones) Tj", CopyPlace::form);
  auto mark = line_region(input, 700);
  ASSERT_TRUE(mark);
  auto outcome = redact(input, {*mark});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  EXPECT_TRUE(outcome->all_passed) << warnings_of(*outcome);
  auto dir = make_work_dir("veskar-reading-order-test-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->file("candidate.pdf");
  ASSERT_TRUE(write_new_private_file(path, outcome->output).ok());
  QpdfConfig no_reader = engine_qpdf();
  no_reader.poppler_dir = dir->file("no-such-folder");
  auto evidence = verify_candidate(path, {*mark}, outcome->removed_texts, no_reader, outcome->labels,
                                   outcome->text_layer, outcome->clean_search);
  ASSERT_FALSE(evidence.ok());
  EXPECT_EQ(evidence.error().kind, EngineErrorKind::Verification);
  EXPECT_TRUE(
      evidence.error().message.starts_with("the output's text could not be read by an independent reader "
                                           "(pdftotext: spawn "))
      << evidence.error().message;
  EXPECT_TRUE(evidence.error().message.ends_with("), so nothing about it is proven")) << evidence.error().message;
  // With the reader in place the same output is proven clean.
  auto proven = verify_candidate(path, {*mark}, outcome->removed_texts, engine_qpdf(), outcome->labels,
                                 outcome->text_layer, outcome->clean_search);
  ASSERT_TRUE(proven.ok()) << engine_error_text(proven.error());
  EXPECT_EQ(proven->region_survivors, (std::vector<std::optional<std::string>>(1)));
  wipe_removed_texts(outcome->removed_texts);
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
            (std::vector<std::optional<ReadingSurvivor>>(1)));
  EXPECT_EQ(find_reading_order_survivors(*doc, regions, outcome->removed_texts, {}),
            (std::vector<std::optional<ReadingSurvivor>>{
                ReadingSurvivor{reading_survivor_sentence(0, ReadPlace::page_content), {0}}}));
  // pdftotext reads the label too; the words inside the labelled region are
  // left out of its reading as well.
  EXPECT_EQ(independent_read(output, regions, outcome->removed_texts, outcome->labels),
            (std::vector<std::optional<ReadingSurvivor>>(1)));
  EXPECT_EQ(independent_read(output, regions, outcome->removed_texts, {}),
            (std::vector<std::optional<ReadingSurvivor>>{
                ReadingSurvivor{reading_survivor_sentence(0, ReadPlace::independent_reader), {0}}}));
  wipe_removed_texts(outcome->removed_texts);
}

// The fonts of the folding fixtures: /F1 Helvetica in WinAnsi; /F2 the same
// with a /ToUnicode that reads code AD as the hyphen U+2010 and code 80 as
// the combining acute accent; /F3 the same whose letters read as their
// full-width forms, as CJK documents write Latin names.
constexpr std::string_view kFoldFontF2ToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Fold-UCS def /CMapType 2 def\n"
    "1 begincodespacerange <00> <FF> endcodespacerange\n"
    "1 beginbfrange <20> <7E> <0020> endbfrange\n"
    "3 beginbfchar <AD> <2010> <80> <0301> <85> <0130> endbfchar\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";
constexpr std::string_view kFoldFontF3ToUnicode =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Wide-UCS def /CMapType 2 def\n"
    "1 begincodespacerange <00> <FF> endcodespacerange\n"
    "3 beginbfrange <20> <20> <3000> <41> <5A> <FF21> <61> <7A> <FF41> endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// FoldPages: what each of three pages draws (text operators; the form
// /Fm1, 400 by 60, is drawn on page 0 at 72 300 when |form| has any).
struct FoldPages {
  std::string page0;
  std::string form;
  std::string page1;
  std::string page2;
};

std::string fold_document(const FoldPages& pages) {
  const std::string fonts = "/Font << /F1 5 0 R /F2 12 0 R /F3 14 0 R >>";
  const std::string resources = "/Resources << " + fonts + " /XObject << /Fm1 6 0 R >> >>";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 7 0 R 9 0 R] /Count 3 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 4 0 R >>");
  pdf.stream(4, "", pages.page0 + (pages.form.empty() ? "" : "q 1 0 0 1 72 300 cm /Fm1 Do Q\n"));
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 400 60] /Resources << " + fonts + " >>", pages.form);
  pdf.object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 8 0 R >>");
  pdf.stream(8, "", pages.page1);
  pdf.object(9, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents 10 0 R >>");
  pdf.stream(10, "", pages.page2);
  pdf.object(11, "<< >>");
  pdf.object(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 13 0 R >>");
  pdf.stream(13, "", kFoldFontF2ToUnicode);
  pdf.object(14, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 15 0 R >>");
  pdf.stream(15, "", kFoldFontF3ToUnicode);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// reader_reads: whether |text| (what pdftotext prints) reads |name| as a
// reader does: both folded (reader_fold.hpp), white space and hyphens read
// past, a name of one or two letters only as a word of its own.
bool reader_reads(const std::string& text, std::string_view name) {
  auto compact = [](std::string_view t) {
    std::string out;
    for (const char c : folded_for_reading(t)) {
      if (c != '-') out += c;
    }
    return out;
  };
  const std::string read = compact(text), wanted = compact(name);
  if (wanted.size() >= 3) {
    std::string unspaced = read;
    std::erase(unspaced, ' ');
    return unspaced.find(wanted) != std::string::npos;
  }
  auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = read.find(wanted); at != std::string::npos; at = read.find(wanted, at + 1)) {
    if ((at == 0 || !letter(read[at - 1])) && (at + wanted.size() == read.size() || !letter(read[at + wanted.size()])))
      return true;
  }
  return false;
}

// What the proof says of a marked name whose copy a reader still reads.
enum class Copy { fails, too_short, gone };

TEST(ReadingOrderSurvivor, ACopyReadOnlyAsAReaderFoldsTextFailsTheRegion) {
  struct Case {
    const char* name;
    FoldPages pages;
    const char* marked;  // the word the region covers on page 0, as pdftotext reads it
    const char* read;    // the text a reader still reads of the output
    Copy copy;
    std::vector<uint64_t> pages_read;
    // What a reader reads past between the halves of a copy (a page's
    // number and running title), which pdftotext prints between them.
    std::vector<std::string> read_past = {};
  };
  const std::string marked_line = "BT /F1 18 Tf 72 700 Td (Dear Mr Ng and Kestrel and Zo\\351 wrote) Tj ET\n";
  const std::vector<Case> cases = {
      {"hyphenated at a line end on the page",
       {marked_line + "BT /F1 12 Tf 72 410 Td (We wrote to Kes-) Tj 0 -14 Td (trel on Monday.) Tj ET\n"},
       "Kestrel",
       "Kestrel",
       Copy::fails,
       {0}},
      {"hyphenated with U+2010 at a line end in a form",
       {marked_line, "BT /F2 12 Tf 0 30 Td (We wrote to Kes\\255) Tj 0 -14 Td (trel on Monday.) Tj ET\n"},
       "Kestrel",
       "Kestrel",
       Copy::fails,
       {0}},
      {"hyphenated over a page break",
       {marked_line, "", "BT /F1 12 Tf 72 60 Td (Signed by Kes-) Tj ET\n",
        "BT /F1 12 Tf 72 720 Td (trel on Monday.) Tj ET\n"},
       "Kestrel",
       "Kestrel",
       Copy::fails,
       {1, 2}},
      {"decomposed",
       {marked_line + "BT /F2 12 Tf 72 410 Td (Zoe\\200 signed.) Tj ET\n"},
       "Zo\xC3\xA9",
       "Zo\xC3\xA9",
       Copy::fails,
       {0}},
      {"full-width",
       {marked_line, "", "BT /F3 12 Tf 72 600 Td (To Kestrel) Tj ET\n"},
       "Kestrel",
       "Kestrel",
       Copy::fails,
       {1}},
      {"a two-letter name read as a word",
       {marked_line, "", "BT /F1 12 Tf 72 600 Td (Signed: NG) Tj ET\n"},
       "Ng",
       "Ng",
       Copy::too_short,
       {}},
      {"hyphenated over a page break with a page number and a running title between",
       {marked_line, "", "BT /F1 12 Tf 72 400 Td (Signed by Kes-) Tj ET BT /F1 9 Tf 300 30 Td (Page 2) Tj ET\n",
        "BT /F1 9 Tf 72 760 Td (Annual Report) Tj ET BT /F1 12 Tf 72 720 Td (trel on Monday.) Tj ET\n"},
       "Kestrel",
       "Kestrel",
       Copy::fails,
       {1, 2},
       {"Page 2", "Annual Report"}},
      {"marked with a dotted capital I, copy in plain capitals",
       {"BT /F2 18 Tf 72 700 Td (Dear \\205lker wrote) Tj ET\n", "", "BT /F1 12 Tf 72 600 Td (Signed: ILKER) Tj ET\n"},
       "\xC4\xB0lker",
       "ILKER",
       Copy::fails,
       {1}},
      {"a two-letter name only inside longer words",
       {marked_line, "", "BT /F1 12 Tf 72 600 Td (Nguyen sang along) Tj ET\n"},
       "Ng",
       "",
       Copy::gone,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = fold_document(c.pages);
    auto mark = word_region(input, 0, c.marked);
    ASSERT_TRUE(mark);
    auto back = redact_and_read(input, {*mark});
    ASSERT_TRUE(back);
    // The judge: pdftotext of the output reads the name, folded, exactly
    // where the proof says it still reads.
    std::string read = back->text;
    for (const std::string& past : c.read_past) {
      const size_t at = read.find(past);
      ASSERT_NE(at, std::string::npos) << read;
      read.erase(at, past.size());
    }
    EXPECT_EQ(reader_reads(read, c.marked), c.copy != Copy::gone) << back->text;
    EXPECT_EQ(back->survivors.at(0).has_value(), c.copy == Copy::fails);
    EXPECT_EQ(back->engine_failures.at(0).has_value(), c.copy == Copy::fails);
    EXPECT_EQ(back->all_passed, c.copy != Copy::fails);
    EXPECT_EQ(back->too_short, std::vector<bool>{c.copy == Copy::too_short});
    EXPECT_EQ(back->searched, std::vector<bool>{true});
    if (c.copy == Copy::fails) {
      ASSERT_EQ(back->locations.size(), 1u);
      EXPECT_EQ(back->locations[0].pages, c.pages_read);
    }
  }
}

// A name hyphenated at a line end and marked with a region over each half,
// while a whole copy stays elsewhere: neither half alone reads in the copy,
// the word they make does, and both regions fail.
TEST(ReadingOrderSurvivor, ANameMarkedInTwoHalvesFailsBothWhileAWholeCopyStays) {
  const std::string input =
      fold_document({"BT /F1 14 Tf 72 700 Td (We wrote to Kes-) Tj 0 -16 Td (trel on Monday.) Tj ET\n"
                     "BT /F1 12 Tf 72 500 Td (Kestrel replied.) Tj ET\n"});
  auto first = word_region(input, 0, "Kes-");
  auto second = word_region(input, 0, "trel");
  ASSERT_TRUE(first && second);
  auto back = redact_and_read(input, {*first, *second});
  ASSERT_TRUE(back);
  EXPECT_TRUE(reader_reads(back->text, "Kestrel")) << back->text;
  EXPECT_FALSE(back->all_passed);
  ASSERT_EQ(back->survivors.size(), 2u);
  EXPECT_TRUE(back->survivors[0].has_value());
  EXPECT_TRUE(back->survivors[1].has_value());
  EXPECT_TRUE(back->engine_failures[0].has_value());
  EXPECT_TRUE(back->engine_failures[1].has_value());
}

}  // namespace
}  // namespace veskar::testing
