/*
 * Plans an invisible layer of recognised words from their boxes, draws it into a one-page PDF and
 * reads the saved file back. The planning tests feed a spec, redaction regions and page geometry
 * to plan_text_layer and check the refusal text or the resulting words and declaration. The
 * drawing tests pass the same plan to draw_labels_and_layer, then compare what pdftotext, qpdf,
 * the renderer and rederive_text_layer find. Geometry given to the planner and the /Rotate written
 * into the fixture are set separately, so a test that turns the page has to keep the two in step.
 */
#include "veskar/content/ocr_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "../../engine/engine_fixtures.hpp"
#include "checkers.hpp"
#include "veskar/content/balance.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar::testing {
namespace {

// Object id of the fixture's page, used both to say where to draw and to look up the page's
// contents afterwards.
const ObjectId kPage{3, 0};
// A Letter page in points, 612 by 792, with its corner at the origin and no rotation. Tests that
// turn the page copy it and set quarter_turns.
const PageGeometry kLetter{0, 0, 612, 792, 0};

// Passes valid_ocr_assertion as it stands, so a test can change one field and know that field
// decided the verdict.
OcrAssertion good_assertion() { return OcrAssertion{"tesseract.js", "7.0.0", "eng", std::string(64, 'a'), 2, 60}; }

TextLayerSpec spec_of(std::vector<OcrPageSpec> pages) { return TextLayerSpec{good_assertion(), std::move(pages)}; }

// Page numbers here count from zero, while error messages count from one. An empty word list still
// means the page was examined; an unexamined page has no list at all and gives a reason instead.
OcrPageSpec examined(size_t page, std::vector<OcrWord> words) { return OcrPageSpec{page, std::move(words), false, {}}; }

// The page count is taken from the geometry list, so a test passing a single geometry plans a
// one-page document, and the default stands for three pages.
Result<TextLayerPlan, TextLayerError> plan(const TextLayerSpec& spec, std::vector<RegionSpec> regions = {},
                                           std::vector<std::optional<PageGeometry>> geometry = {kLetter, kLetter,
                                                                                                kLetter}) {
  return plan_text_layer(spec, regions, geometry, geometry.size());
}

TEST(TextLayerPlan, Refusals) {
  // A NaN fails ordinary range comparisons in both directions, so it has to be caught as an
  // unusable box rather than slip through to placement.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An ordinary word that could be placed. It fills out cases where something else is at fault,
  // such as 100,001 copies for the word limit, or first place before the NaN box so that the
  // message must say word 2.
  const OcrWord word{100, 100, 50, 10, "word"};
  struct Case {
    std::string name;
    TextLayerSpec spec;
    std::vector<RegionSpec> regions;
    std::vector<std::optional<PageGeometry>> geometry;
    std::string message;
  };
  // The capital letter alone makes this assertion invalid; the spec has no pages, so no page rule
  // can be the one that refuses it.
  TextLayerSpec bad = spec_of({});
  bad.assertion.lang = "Eng";
  const std::vector<std::optional<PageGeometry>> three{kLetter, kLetter, kLetter};
  // Covers x 100 to 200 and y 100 to 120 on the first page. A word starting at x 200.9 is outside
  // it but only 0.9 away, and is refused all the same, since text must keep one unit clear.
  const std::vector<RegionSpec> region{{0, 100, 100, 100, 20}};
  // Some cases also fix the order of the checks: the zero-width box lies in the region too, yet
  // the unusable box is what gets reported. The geometry case passes two pages with the second
  // unreadable, and the refusal is expected because a word is to be placed there.
  const std::vector<Case> cases = {
      {"assertion", bad, {}, three, "the recogniser description is not in the allowed form"},
      {"order", spec_of({examined(2, {}), examined(1, {})}), {}, three, "text-layer pages are not in order"},
      {"twice", spec_of({examined(1, {}), examined(1, {})}), {}, three, "text-layer page 2 is listed twice"},
      {"missing", spec_of({examined(3, {})}), {}, three, "text-layer page 4 does not exist"},
      {"unexamined with low coverage",
       spec_of({OcrPageSpec{0, std::nullopt, true, "timeout"}}),
       {},
       three,
       "text-layer page 1 mixes examined and unexamined fields"},
      {"unexamined without reason",
       spec_of({OcrPageSpec{0, std::nullopt, false, std::nullopt}}),
       {},
       three,
       "text-layer page 1 mixes examined and unexamined fields"},
      {"examined with reason",
       spec_of({OcrPageSpec{0, std::vector<OcrWord>{}, false, "unknown"}}),
       {},
       three,
       "text-layer page 1 mixes examined and unexamined fields"},
      {"too many words",
       spec_of({examined(0, std::vector<OcrWord>(100'001, word))}),
       {},
       three,
       "text-layer page 1 has too many words"},
      {"geometry",
       spec_of({examined(1, {word})}),
       {},
       {kLetter, std::nullopt},
       "page 2 box or rotation could not be read"},
      {"zero width, in a region too", spec_of({examined(0, {{100, 100, 0, 10, "w"}})}), region, three,
       "recognised word 1 on page 1 has no usable box"},
      {"not a number",
       spec_of({examined(0, {word, {nan, 100, 5, 10, "w"}})}),
       {},
       three,
       "recognised word 2 on page 1 has no usable box"},
      {"outside",
       spec_of({examined(0, {{600, 100, 50, 10, "w"}})}),
       {},
       three,
       "recognised word 1 on page 1 lies outside the page"},
      {"in a region", spec_of({examined(0, {{120, 105, 20, 10, "w"}})}), region, three,
       "recognised word 1 on page 1 lies inside a redaction region, so no text layer can be written"},
      {"0.9 right of a region", spec_of({examined(0, {{200.9, 105, 20, 10, "w"}})}), region, three,
       "recognised word 1 on page 1 lies inside a redaction region, so no text layer can be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = plan_text_layer(c.spec, c.regions, c.geometry, c.geometry.size());
    ASSERT_FALSE(planned.ok());
    // Compares the whole sentence, so a case refused for a different reason than the one intended
    // fails here.
    EXPECT_EQ(text_layer_error_text(planned.error()), c.message);
  }
}

TEST(TextLayerPlan, AssertionForm) {
  EXPECT_TRUE(valid_ocr_assertion(good_assertion()));
  // Applies a change to a fresh copy of the good assertion, so no case inherits an edit from the
  // one before it.
  auto with = [](auto change) {
    OcrAssertion a = good_assertion();
    change(a);
    return valid_ocr_assertion(a);
  };
  EXPECT_FALSE(with([](OcrAssertion& a) { a.engine = "tess ract"; }));
  EXPECT_FALSE(with([](OcrAssertion& a) { a.version = std::string(33, '1'); }));
  // Plus and underscore are allowed in the language, unlike the capital refused in the plan test;
  // a length of 17 is too long.
  EXPECT_TRUE(with([](OcrAssertion& a) { a.lang = "eng+deu_frak"; }));
  EXPECT_FALSE(with([](OcrAssertion& a) { a.lang = std::string(17, 'e'); }));
  // The confidence limit is inclusive: 100 passes in the next check, 101 does not.
  EXPECT_FALSE(with([](OcrAssertion& a) { a.min_confidence = 101; }));
  EXPECT_TRUE(with([](OcrAssertion& a) { a.min_confidence = 100; }));
  EXPECT_FALSE(with([](OcrAssertion& a) { a.render_scale = 0; }));
  EXPECT_FALSE(with([](OcrAssertion& a) { a.render_scale = std::numeric_limits<double>::infinity(); }));
  // The digest must be 64 characters in lower case; the right length in capitals is refused, as is
  // one character too few.
  EXPECT_FALSE(with([](OcrAssertion& a) { a.candidate_sha256 = std::string(64, 'A'); }));
  EXPECT_FALSE(with([](OcrAssertion& a) { a.candidate_sha256 = std::string(63, 'a'); }));
}

TEST(TextLayerPlan, PlacementPerQuarterTurn) {
  struct Case {
    int turns;
    double font_size, scale;
    std::array<double, 6> matrix;
  };
  // Size is the box's extent across the line: 10 unturned, 50 when the line runs along the short
  // side. The baseline sits a fifth of that size in from the box's foot as read. Unturned, that
  // gives x 100 + 1 = 101 and y 200 + 2 = 202. At one turn the inset is 10 / 4 = 2.5, as a tenth
  // of 50 would be more, so y is 202.5 and x is 150 - 10 = 140.
  const std::vector<Case> cases = {
      // Along the line the word stops a tenth of its size short of each end
      // (a quarter of the box's length at most).
      {0, 10, 508.4746, {1, 0, 0, 1, 101, 202}},
      {1, 50, 10.5932, {0, 1, -1, 0, 140, 202.5}},
      {2, 10, 508.4746, {-1, 0, 0, -1, 149, 208}},
      {3, 50, 10.5932, {0, -1, 1, 0, 110, 207.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    PageGeometry g = kLetter;
    g.quarter_turns = c.turns;
    auto planned = plan(spec_of({examined(0, {{100, 200, 50, 10, "Hi"}})}), {}, {g});
    ASSERT_TRUE(planned.ok()) << text_layer_error_text(planned.error());
    ASSERT_EQ(planned->pages.size(), 1u);
    const LayerWord& w = planned->pages[0].words.at(0);
    EXPECT_EQ(w.code, "Hi");
    EXPECT_EQ(w.font_size, c.font_size);
    // Compared exactly, so the scale must come out rounded to four decimals. "Hi" is 0.944 of its
    // size wide: at size 10 that is 9.44, and the 48 units left between the insets give 48 / 9.44,
    // or 508.4746 percent.
    EXPECT_EQ(w.horizontal_scale, c.scale);
    EXPECT_EQ(w.matrix, c.matrix);
  }
}

TEST(TextLayerPlan, WordsSkippedSizedAndDeclared) {
  const std::vector<OcrWord> words = {
      {100, 100, 50, 10, "Hello"},
      {100, 130, 50, 10, "\xE6\xBC\xA2"},         // not WinAnsi: skipped
      {100, 160, 50, 10, ""},                     // empty: skipped
      {100, 190, 50, 10, std::string(257, 'x')},  // too long: skipped
      {100, 220, 50, 10, std::string(256, 'x')},  // placed
      {100, 250, 50, 10, "w\xC3\xB6rld"},
      {210.0, 405, 20, 10, "next"},  // exactly 1.0 right of the region: placed
  };
  // The three pages cover the states a page can be in here: examined with low coverage, not
  // examined with a reason, and examined with nothing found.
  TextLayerSpec spec =
      spec_of({OcrPageSpec{0, words, true, {}}, OcrPageSpec{1, std::nullopt, false, "timeout"}, examined(2, {})});
  // The region spans x 150 to 209 and y 400 to 420. The last word starts at x 210, exactly one
  // unit away, which is just enough; the refusal test shows 0.9 is not.
  auto planned = plan(spec, {{0, 150, 400, 59, 20}});
  ASSERT_TRUE(planned.ok()) << text_layer_error_text(planned.error());
  // Words that cannot be written are counted and left out without failing the plan: of the seven,
  // the non-WinAnsi, the empty and the 257-character one are skipped.
  EXPECT_EQ(planned->words_written, 4u);
  EXPECT_EQ(planned->words_skipped, 3u);
  ASSERT_EQ(planned->pages.size(), 2u);  // the unexamined page gets no plan entry
  // The texts come back as UTF-8 in their input order, and the skipped words leave no gap.
  EXPECT_EQ(layer_word_texts(planned->pages[0].words),
            (std::vector<std::string>{"Hello", std::string(256, 'x'), "w\xC3\xB6rld", "next"}));
  EXPECT_TRUE(planned->pages[1].words.empty());

  // Unlike the plan's pages, the declaration keeps an entry for the unexamined page, so an index
  // into one list does not fit the other.
  const auto& pages = planned->declaration.pages;
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(planned->declaration.assertion, good_assertion());
  EXPECT_TRUE(pages[0].examined);
  EXPECT_EQ(pages[0].words, 4u);
  EXPECT_EQ(pages[0].low_coverage, true);
  // The digest covers only the words written, so it must be computed from the list without the
  // skipped ones.
  EXPECT_EQ(pages[0].text_sha256,
            layer_text_sha256(0, std::vector<std::string>{"Hello", std::string(256, 'x'), "w\xC3\xB6rld", "next"}));
  EXPECT_EQ(pages[1], (LayerPageDeclaration{1, false, std::nullopt, std::nullopt, std::nullopt, "timeout"}));
  EXPECT_EQ(pages[2].words, 0u);
  // Low coverage is declared only when set: a false flag in the spec becomes an absent value here,
  // not false.
  EXPECT_EQ(pages[2].low_coverage, std::nullopt);
  // An examined page without words still gets a digest, which tells it apart from the unexamined
  // page, where the digest is absent.
  EXPECT_EQ(pages[2].text_sha256, "70745536d335873c978185d88b1ce3b49d57c8d0821765624b886e5d281fba9c");

  // Digest vector made by an independent SHA-256 over the documented layout.
  EXPECT_EQ(layer_text_sha256(0, std::vector<std::string>{"Hello", "w\xC3\xB6rld"}),
            "e4ca86792816e79ec3eb1d881937ef18913df10c6c2896fccee0e321aa82a2db");

  // A spec without pages is valid and yields an empty plan, not an error.
  auto empty = plan(spec_of({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->declaration.pages.empty());
  EXPECT_TRUE(empty->pages.empty());
  EXPECT_EQ(empty->words_written + empty->words_skipped, 0u);
}

TEST(TextLayerPlan, FontSizeClampsAndWordLimit) {
  // Large enough to hold a box 2000 units high, which a Letter page would refuse as lying outside
  // before any size was chosen.
  const PageGeometry tall{0, 0, 3000, 3000, 0};
  auto big = plan(spec_of({examined(0, {{100, 100, 500, 2000, "Big"}, {100, 2500, 50, 0.5, "tiny"}})}), {}, {tall});
  ASSERT_TRUE(big.ok()) << text_layer_error_text(big.error());
  // Sizes follow the box height but are held between 1 and 1000: a height of 2000 comes down to
  // 1000 and one of 0.5 goes up to 1.
  EXPECT_EQ(big->pages[0].words[0].font_size, 1000);
  EXPECT_EQ(big->pages[0].words[1].font_size, 1);

  // Exactly at the limit, one word fewer than the refused case. The words are identical and share
  // one box, so this also shows that repeats are all written.
  std::vector<OcrWord> many(100'000, OcrWord{100, 100, 50, 10, "w"});
  auto full = plan(spec_of({examined(0, many)}));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->words_written, 100'000u);
}

TEST(TextLayerText, ContentTextAndHelpers) {
  LayerWord w{"Hi", "Hi", 10, 529.661, {1, 0, 0, 1, 100, 202}};
  // The writer prints the word's numbers as given, with no trailing zeros. Mode 3 of Tr neither
  // fills nor strokes the glyphs, which keeps the text invisible, and q/Q stops the mode and
  // scaling from leaking into later content.
  EXPECT_EQ(write_text_layer(std::vector{w}, "tesseract.js", "7.0.0", "eng"),
            "q\n/VeskarOCR <</Engine (tesseract.js) /Ver (7.0.0) /Lang (eng)>> BDC\n"
            "BT /VeskarOcr 10 Tf 3 Tr 529.661 Tz 1 0 0 1 100 202 Tm (Hi) Tj ET\nEMC\nQ\n");
  EXPECT_EQ(copy_layer_words(std::vector{w}), std::vector{w});

  // Bytes 0x80 to 0x9F differ between WinAnsi and Latin-1, so they need a table: 0x80 is the euro
  // sign and 0x9F a capital Y with diaeresis, while 0xE4 maps straight to its code point.
  EXPECT_EQ(decode_winansi("Ab \x80\x9F\xE4"), "Ab \xE2\x82\xAC\xC5\xB8\xC3\xA4");
  // Control codes and the unassigned byte 0x81 have no text, and one such byte makes the result
  // empty instead of being dropped or replaced.
  EXPECT_EQ(decode_winansi("\x1F"), std::nullopt);
  EXPECT_EQ(decode_winansi("\x7F"), std::nullopt);
  EXPECT_EQ(decode_winansi("\x81"), std::nullopt);

  Dictionary d;
  d.set("S", Object::string("abc"));
  d.set("N", Object::name("abc"));
  EXPECT_EQ(dict_string(d, "S"), "abc");
  // A name with the same characters is not taken for a string; a wrong type and a missing key look
  // alike to the caller.
  EXPECT_EQ(dict_string(d, "N"), std::nullopt);
  EXPECT_EQ(dict_string(d, "X"), std::nullopt);
  EXPECT_TRUE(is_finite_number(Object::integer(3)));
  EXPECT_TRUE(is_finite_number(Object::real(2.5f)));
  EXPECT_FALSE(is_finite_number(Object::real(std::numeric_limits<float>::infinity())));
  EXPECT_FALSE(is_finite_number(Object::name("1")));

  // Boxes are given as x, y, width and height, with the clearance last. A gap of 0.5 is less than
  // 1 and counts as overlap; a gap of exactly 1 does not, matching the limit seen in the planner
  // tests.
  EXPECT_TRUE(boxes_overlap({0, 0, 10, 10}, {10.5, 0, 5, 5}, 1));
  EXPECT_FALSE(boxes_overlap({0, 0, 10, 10}, {11, 0, 5, 5}, 1));
  const std::vector<RegionSpec> regions{{1, 0, 0, 1, 1}, {0, 0, 0, 1, 1}, {1, 5, 5, 1, 1}};
  const auto on_one = regions_on_page(regions, 1);
  ASSERT_EQ(on_one.size(), 2u);
  // The result points into the caller's vector, in its order, so that vector has to outlive the
  // pointers and must not be resized while they are in use.
  EXPECT_EQ(on_one[0], &regions[0]);
  EXPECT_EQ(on_one[1], &regions[2]);
}

// A page with text on its upper half; the layer goes onto the lower half.
PageFixture layer_page() {
  // Tests below filter this text out when reading back, by the words "Hello" and "world" or by its
  // position high on the page. Changing the wording or the place means changing those filters too.
  PageFixture f;
  f.contents = {"BT /F1 24 Tf 72 700 Td (Hello world) Tj ET"};
  return f;
}

TEST(TextLayerDrawing, InvisibleButFoundAtItsBoxes) {
  const std::string original = page_pdf(layer_page());
  Document doc = load_pdf(original);
  auto planned =
      plan(spec_of({examined(0, {{100, 200, 80, 14, "Invisible"}, {300, 200, 60, 14, "Words"}})}), {}, {kLetter});
  ASSERT_TRUE(planned.ok());
  // The plan is passed by address, so the planned result has to stay alive through the call.
  ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, {}, {}, &*planned).ok());
  const std::string out = save_pdf(doc);

  auto check = qpdf_check(pdf_bytes(out));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;

  auto pages = pdftotext_words(pdf_bytes(out));
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  std::map<std::string, Rect> found;
  // Keyed by text, so two words alike would leave only the last box; the words in this test are
  // all different.
  for (const TextWord& w : pages->front().words) found[w.text] = w.box;
  ASSERT_TRUE(found.count("Invisible")) << "layer word not found";
  ASSERT_TRUE(found.count("Words"));
  // pdftotext measures from the top: the box 200-214 is 578-592 there.
  for (const auto& [word, x0, x1] : {std::tuple{"Invisible", 100.0, 180.0}, std::tuple{"Words", 300.0, 360.0}}) {
    const Rect& box = found[word];
    // The tolerance has little to spare: at size 14 the text starts a tenth of its size, 1.4
    // units, inside the box, and 1.5 is allowed.
    EXPECT_NEAR(box.x0, x0, 1.5) << word;
    EXPECT_NEAR(box.x1, x1, 1.5) << word;
    EXPECT_NEAR(box.y0, 792 - 214, 3) << word;
    EXPECT_NEAR(box.y1, 792 - 200, 3) << word;
  }

  auto before = render_gray(original);
  auto after = render_gray(out);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_TRUE(after.ok()) << after.error();
  // Every pixel must match, so a single mark left by the layer fails the test.
  EXPECT_EQ(before->pixels, after->pixels);
}

// The recogniser's boxes of neighbouring words touch, or overlap by its
// margin; a reader still takes each as a word of its own.
TEST(TextLayerDrawing, NeighbouringWordsReadApart) {
  // Boxes as a 10 pt line gives them at 100 dpi: cap height, a pixel of
  // margin on each side, one word's box reaching into the next.
  for (const double gap : {1.4, 0.0, -0.5}) {
    // Placed text stays clear even where boxes overlap: at size 8.6 it stops 0.86 short of each
    // end, so a gap of -0.5 still leaves 0.86 + 0.86 - 0.5 = 1.22 units between two words.
    SCOPED_TRACE(gap);
    std::vector<OcrWord> words;
    double x = 72;
    for (const auto& [text, width] : {std::pair{"letter", 26.0}, std::pair{"for", 13.0}, std::pair{"of", 10.0},
                                      std::pair{"the", 15.0}, std::pair{"a", 5.6}, std::pair{"window", 33.0}}) {
      words.push_back({x, 200, width, 8.6, text});
      x += width + gap;
    }
    Document doc = load_pdf(page_pdf(layer_page()));
    auto planned = plan(spec_of({examined(0, words)}), {}, {kLetter});
    ASSERT_TRUE(planned.ok());
    ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, {}, {}, &*planned).ok());
    auto pages = pdftotext_words(pdf_bytes(save_pdf(doc)));
    ASSERT_TRUE(pages.ok()) << pages.error();
    std::vector<std::string> read;
    for (const TextWord& w : pages->front().words) {
      // Measured from the top, the layer's words lie near 583 to 592 and the page's own text near
      // 90, so 500 separates them.
      if (w.box.y0 > 500) read.push_back(w.text);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"letter", "for", "of", "the", "a", "window"}));
  }
}

TEST(TextLayerDrawing, LayerAndLabelsOnOnePage) {
  const std::string original = page_pdf(layer_page());
  Document doc = load_pdf(original);
  // Spans x 300 to 500 and y 400 to 429. On the rendered page, counted from the top, that is rows
  // 792 - 429 = 363 to 792 - 400 = 392, the window used in the pixel counts below.
  const std::vector<RegionSpec> regions{{0, 300, 400, 200, 29}};
  auto planned = plan(spec_of({examined(0, {{100, 200, 80, 14, "Searchable"}})}), regions, {kLetter});
  ASSERT_TRUE(planned.ok());
  const std::vector<PlacedLabel> labels{{"REDACTED", 0, 20}};
  ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, regions, labels, &*planned).ok());

  auto ids = doc.page_contents(kPage);
  ASSERT_EQ(ids->size(), 5u);  // prefix, content, suffix, layer, labels
  const OcrAssertion& a = planned->declaration.assertion;
  // The order matters: the layer comes fourth and the labels last. Each stream is compared with
  // what its writer returns plus one closing newline.
  EXPECT_EQ(read_content_stream(doc, (*ids)[3]).data,
            write_text_layer(planned->pages[0].words, a.engine, a.version, a.lang) + "\n");
  EXPECT_EQ(read_content_stream(doc, (*ids)[4]).data, *label_drawing(labels[0], 300, 400, 200, 29) + "\n");
  // Read as one sequence, the five streams must leave no graphics state saved, or later additions
  // to the page would start in the wrong state.
  const ContentBalance after_balance = content_balance(doc, *ids);
  EXPECT_NE(after_balance.status, BalanceStatus::Ambiguous);
  EXPECT_EQ(after_balance.end_save_depth, 0);
  const Dictionary* fonts = doc.get_dict(kPage).value()->get("Resources")->as_dict()->get("Font")->as_dict();
  // Layer and labels use separate resource names on the same page, and both entries must be
  // recognised as the label font.
  EXPECT_TRUE(is_label_font(*fonts->get("VeskarOcr")->as_dict()));
  EXPECT_TRUE(is_label_font(*fonts->get("VeskarLabel")->as_dict()));

  const std::string out = save_pdf(doc);
  auto text = pdftotext_text(pdf_bytes(out));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Searchable"), std::string::npos);
  EXPECT_NE(text->find("REDACTED"), std::string::npos);
  // The label is drawn visibly after the invisible layer.
  auto before = render_gray(original);
  auto after = render_gray(out);
  ASSERT_TRUE(before.ok() && after.ok());
  // The area must be blank beforehand, otherwise the count after drawing would not show that the
  // label put the dark pixels there.
  EXPECT_EQ(dark_pixels(*before, 300, 363, 500, 392), 0u);
  EXPECT_GT(dark_pixels(*after, 300, 363, 500, 392), 20u);
  // ... and the layer's area stays as it was.
  EXPECT_EQ(dark_pixels(*after, 95, 572, 190, 598), dark_pixels(*before, 95, 572, 190, 598));
}

TEST(TextLayerDrawing, FontNameInUseNamesTheLayer) {
  PageFixture f = layer_page();
  // The layer's font name is already taken, here by the same font object as /F1. Reusing or
  // overwriting the entry could change how existing text is drawn, so the page is refused.
  f.resources = "<< /Font << /F1 5 0 R /VeskarOcr 5 0 R >> >>";
  Document doc = load_pdf(page_pdf(f));
  // No words are planned, yet drawing must still fail: the clash of names is reported even for an
  // examined page with nothing on it.
  auto planned = plan(spec_of({examined(0, {})}), {}, {kLetter});
  ASSERT_TRUE(planned.ok());
  auto drawn = draw_labels_and_layer(doc, std::vector{kPage}, {}, {}, &*planned);
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error().message,
            "page 1 already uses a font named /VeskarOcr, so a recognised-text layer cannot be drawn on it");
}

// A word at the page's edge, its box holding the recogniser's margin past it,
// is written, on every edge and every quarter turn: pdftotext finds it on
// the page, and the delivery's own re-derivation finds every glyph on it.
TEST(TextLayerPlan, WordsAtThePageEdgeAreWrittenOnThePage) {
  struct Case {
    const char* name;
    int turns;
    OcrWord word;
  };
  // Longer than even the narrowest scaling fits in its box; no letter twice,
  // as pdftotext drops a letter drawn over its own kind.
  const std::string long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One unit past an edge is accepted: at the top 783 + 10 = 793 against 792, at the right 553 +
  // 60 = 613 against 612. For odd turns the box is 10 wide and 60 high, as the line then runs up
  // or down the unrotated page. The thin box, 0.4 high, is smaller than the least font size of 1,
  // so its text has to be fitted onto the page as well.
  const std::vector<Case> cases = {
      {"touching the top", 0, {100, 782, 60, 10, "Folio"}},
      {"a unit past the top", 0, {100, 783, 60, 10, "Folio"}},
      {"a unit past the foot", 0, {100, -1, 60, 10, "Folio"}},
      {"a unit past the left", 0, {-1, 300, 60, 10, "Folio"}},
      {"a unit past the right", 0, {553, 300, 60, 10, "Folio"}},
      {"a thin box on the top", 0, {100, 791.6, 60, 0.4, "Folio"}},
      {"a long text in a short box at the right", 0, {606, 300, 6, 10, long_text}},
      {"turned a quarter, a unit past the right", 1, {603, 300, 10, 60, "Folio"}},
      {"turned a quarter, a unit past the left", 1, {-1, 300, 10, 60, "Folio"}},
      {"turned three quarters, a unit past the left", 3, {-1, 300, 10, 60, "Folio"}},
      {"turned half, a unit past the foot", 2, {100, -1, 60, 10, "Folio"}},
      {"turned half, in the corner", 2, {-1, -1, 60, 10, "Folio"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageGeometry g = kLetter;
    g.quarter_turns = c.turns;
    // Clear of all the words above. It is there so that planning, drawing and re-derivation run
    // with a region present, and all three must be given the same one.
    const std::vector<RegionSpec> regions{{0, 200, 400, 100, 20}};
    auto planned = plan(spec_of({examined(0, {c.word})}), regions, {g});
    ASSERT_TRUE(planned.ok()) << text_layer_error_text(planned.error());
    ASSERT_EQ(planned->words_written, 1u);

    PageFixture f = layer_page();
    // Must agree with the quarter_turns given to the planner; otherwise the text would be laid out
    // for another orientation than the one pdftotext reads.
    f.page_entries += " /Rotate " + std::to_string(90 * c.turns);
    Document doc = load_pdf(page_pdf(f));
    ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, regions, {}, &*planned).ok());
    const std::string out = save_pdf(doc);

    // Works from the saved and reloaded file and the declaration, not from the plan's words, so an
    // error in drawing or saving shows up here.
    const TextLayerEvidence evidence = rederive_text_layer(load_pdf(out), planned->declaration, regions);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(evidence.problems.empty()) << "rule " << int(evidence.problems.front().rule);
    EXPECT_EQ(evidence.words_verified, 1u);

    auto pages = pdftotext_words(pdf_bytes(out));
    ASSERT_TRUE(pages.ok()) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    // Read beside the page's own "Hello world"; squeezed to a twentieth of
    // its width, a long word may come out in pieces.
    const TextPage& page = pages->front();
    std::string read;
    for (const TextWord& w : page.words) {
      if (w.text == "Hello" || w.text == "world") continue;
      read += w.text;
      // Bounds are those of the page as pdftotext reports it, with 0.01 allowed for rounding in
      // its output.
      EXPECT_GE(w.box.x0, -0.01) << w.text;
      EXPECT_GE(w.box.y0, -0.01) << w.text;
      EXPECT_LE(w.box.x1, page.width + 0.01) << w.text;
      EXPECT_LE(w.box.y1, page.height + 0.01) << w.text;
    }
    // Joining the pieces in reading order accepts a word split in several, but a lost, repeated or
    // misplaced letter still fails.
    EXPECT_EQ(read, c.word.text);
  }
}

// A word on the line under or over a bar, or just before it, whose box is
// clear of the bar while the text placed at its size would reach it: written,
// inside its own box, so that pdftotext reads it and the delivery's own
// re-derivation finds every glyph clear of the bar. The bar is x 100-300,
// y 400-420.
TEST(TextLayerPlan, WordsBesideABarAreKept) {
  struct Case {
    const char* name;
    int turns;
    OcrWord word;
  };
  // The boxes keep more than the required one unit from the bar: the line under it ends at 378.5 +
  // 20 = 398.5, the line over it starts at 421.5, both 1.5 away, and the narrow box ends at 97, 3
  // before it. None may therefore be refused, even where unfitted glyphs would reach the bar.
  const std::vector<Case> cases = {
      {"the line under the bar", 0, {150, 378.5, 40, 20, "Under"}},
      {"the line over the bar", 0, {150, 421.5, 40, 20, "Over"}},
      // Squeezed into its box: no letter twice, as pdftotext drops a letter drawn over its own kind.
      {"a narrow box just before the bar", 0, {95, 400, 2, 20, "Next"}},
      {"turned a quarter, the line beside the bar", 1, {301.5, 380, 20, 40, "Turned"}},
      {"turned half, the line under the bar as shown", 2, {150, 421.5, 40, 20, "Half"}},
  };
  const std::vector<RegionSpec> regions{{0, 100, 400, 200, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageGeometry g = kLetter;
    g.quarter_turns = c.turns;
    auto planned = plan(spec_of({examined(0, {c.word})}), regions, {g});
    ASSERT_TRUE(planned.ok()) << text_layer_error_text(planned.error());
    // A plan that succeeded by skipping the word would pass the check above, so the count is
    // needed as well.
    ASSERT_EQ(planned->words_written, 1u);

    PageFixture f = layer_page();
    f.page_entries += " /Rotate " + std::to_string(90 * c.turns);
    Document doc = load_pdf(page_pdf(f));
    ASSERT_TRUE(draw_labels_and_layer(doc, std::vector{kPage}, regions, {}, &*planned).ok());
    const std::string out = save_pdf(doc);

    const TextLayerEvidence evidence = rederive_text_layer(load_pdf(out), planned->declaration, regions);
    EXPECT_TRUE(evidence.problems.empty()) << "rule " << int(evidence.problems.front().rule);
    EXPECT_EQ(evidence.words_verified, 1u);

    auto pages = pdftotext_words(pdf_bytes(out));
    ASSERT_TRUE(pages.ok()) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    std::string read;
    for (const TextWord& w : pages->front().words) {
      if (w.text != "Hello" && w.text != "world") read += w.text;
    }
    EXPECT_EQ(read, c.word.text);
  }
}

// Near the edge, what stays refused: a box further past it than a
// recogniser's margin (measured on another page), and a word at the edge
// touching a region, however it would be fitted.
TEST(TextLayerPlan, WordsPastTheEdgeOrOverARegionStayRefused) {
  struct Case {
    const char* name;
    OcrWord word;
    std::vector<RegionSpec> regions;
    std::string message;
  };
  // The first two boxes reach 2.5 units past the edge (784.5 + 10 = 794.5 against 792), where the
  // edge test accepts 1. The third is within that margin but overlaps a region. The last ends at
  // -1 + 50 = 49, half a unit before the region at 49.5, so it is too close although the boxes do
  // not touch.
  const std::vector<Case> cases = {
      {"past the top", {100, 784.5, 50, 10, "w"}, {}, "recognised word 1 on page 1 lies outside the page"},
      {"past the left", {-2.5, 300, 50, 10, "w"}, {}, "recognised word 1 on page 1 lies outside the page"},
      {"at the top, over a region",
       {120, 783, 20, 10, "w"},
       {{0, 100, 785, 100, 7}},
       "recognised word 1 on page 1 lies inside a redaction region, so no text layer can be written"},
      {"at the left, within a unit of a region beside it",
       {-1, 300, 50, 10, "w"},
       {{0, 49.5, 290, 40, 30}},
       "recognised word 1 on page 1 lies inside a redaction region, so no text layer can be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = plan(spec_of({examined(0, {c.word})}), c.regions, {kLetter});
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(text_layer_error_text(planned.error()), c.message);
  }
}

}  // namespace
}  // namespace veskar::testing
