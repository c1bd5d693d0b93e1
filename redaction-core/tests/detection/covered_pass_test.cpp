/*
 * Checks which text find_covered_text reports as lying under paint, which it reports as hidden in
 * other ways, and which pages it declares unproven. Most tests are tables: a row's page content
 * goes into a small document built in memory, and the runs, cover classes and unproven pages that
 * come back are compared with the row. Others call the line-following rule directly, or compare a
 * page made by Ghostscript with the words pdftotext places on it. Coordinates in the rows are
 * chosen against the Helvetica widths noted at the top, so a changed font size or start point
 * means working out the rectangles again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkers.hpp"
#include "page_fixtures.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

// Must stay outside the unnamed namespace: the test library finds it by looking in the namespace
// of PageHit. The int cast makes the class print as a number even if its type is as narrow as a
// character.
void PrintTo(const PageHit& h, std::ostream* os) {
  *os << "{" << h.kind << " \"" << h.text << "\" page " << h.page << " class " << int(h.cover_class) << "}";
}

namespace {

using testing::fixture_document;
using testing::FixtureDoc;
using testing::FixturePage;

const std::vector<Detector>& detectors() { return compile_detectors(); }

// Helvetica 12 from x 72: "Alpha" ends near 102.7, "Bravo" runs from 106.0 to
// 137.4, "Charlie" from 140.7 to 178.7.
constexpr const char* kLine = "BT /F1 12 Tf 72 700 Td (Alpha Bravo Charlie) Tj ET\n";
// Spans x 70 to 190 and y 690 to 720, which takes in the whole of kLine on its baseline at 700.
constexpr const char* kBlack = "0 g 70 690 120 30 re f\n";

struct CoveredRun {
  std::string text;
  int cover_class;
  // The kind a run has when no detector matches it.
  std::string kind = "text";
};

void expect_runs(const CoveredText& found, const std::vector<CoveredRun>& runs, const std::string& name) {
  // Guards the indexing below. A failed ASSERT returns from this helper alone, so the caller goes
  // on to its next case.
  ASSERT_EQ(found.hits.size(), runs.size()) << name;
  for (size_t k = 0; k < runs.size(); ++k) {
    EXPECT_EQ(found.hits[k].text, runs[k].text) << name;
    EXPECT_EQ(found.hits[k].cover_class, runs[k].cover_class) << name;
    EXPECT_EQ(found.hits[k].kind, runs[k].kind) << name;
    EXPECT_TRUE(found.hits[k].under_cover) << name;
  }
}

// Paint order is what counts: the same black bar gives a run after the line and none before it.
// The expected class is 3 for black and 1 for white, and where both lie over the line the darker
// wins, although the white was painted last.
TEST(CoveredText, PageContentCovers) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<CoveredRun> runs;
    bool unproven = false;
    // One row replaces this with a box of zero width. Its rectangle is the one that gets class 0
    // on a normal page, where it fills 392 of 792 points of height, about 49 percent; without a
    // usable page size it gets 3.
    std::string entries = "/MediaBox [0 0 612 792]";
  };
  // In the split case the bars span x 70 to 102 and 141 to 186. Alpha ends near 102.7 and Charlie
  // starts at 140.7, so a glyph slightly wider than its bar still counts, while Bravo, from 106.0
  // to 137.4, lies free between them. In the turned cases the matrix puts the start of the text at
  // (400, 300) running up, and at (300, 500) running down.
  const std::vector<Case> cases = {
      {"black rectangle after the line", std::string(kLine) + kBlack, {{"Alpha Bravo Charlie", 3}}},
      {"black rectangle before the line", std::string(kBlack) + kLine, {}},
      {"white rectangle", std::string(kLine) + "1 g 70 690 120 30 re f\n", {{"Alpha Bravo Charlie", 1}}},
      {"mid-gray rectangle does not hide", std::string(kLine) + "0.6 g 70 690 120 30 re f\n", {}},
      {"a quarter of the page", std::string(kLine) + "0 g 0 400 612 392 re f\n", {{"Alpha Bravo Charlie", 0}}},
      {"a quarter of a page without a usable /MediaBox",
       std::string(kLine) + "0 g 0 400 612 392 re f\n",
       {{"Alpha Bravo Charlie", 3}},
       false,
       "/MediaBox [0 0 0 792]"},
      {"two lines give two runs",
       "BT /F1 12 Tf 72 700 Td (Alpha Bravo) Tj 0 -20 Td (Charlie Delta) Tj ET\n0 g 70 670 120 50 re f\n",
       {{"Alpha Bravo", 3}, {"Charlie Delta", 3}}},
      {"an uncovered word splits the run",
       std::string(kLine) + "0 g 70 690 32 30 re f 0 g 141 690 45 30 re f\n",
       {{"Alpha", 3}, {"Charlie", 3}}},
      {"the darkest cover decides the class",
       std::string(kLine) + kBlack + "1 g 70 690 120 30 re f\n",
       {{"Alpha Bravo Charlie", 3}}},
      {"one letter", "BT /F1 12 Tf 72 700 Td (x) Tj ET\n" + std::string(kBlack), {{"x", 3}}},
      {"punctuation only", "BT /F1 12 Tf 72 700 Td (.,;!) Tj ET\n" + std::string(kBlack), {}},
      {"one digit between spaces", "BT /F1 12 Tf 72 700 Td ( 7 ) Tj ET\n" + std::string(kBlack), {{"7", 3}}},
      {"a line running up the page",
       "q 0 1 -1 0 0 0 cm BT /F1 12 Tf 300 -400 Td (Alpha Bravo) Tj ET Q 0 g 380 290 30 90 re f\n",
       {{"Alpha Bravo", 3}}},
      {"a line running down the page",
       "q 0 -1 1 0 0 0 cm BT /F1 12 Tf -500 300 Td (Alpha Bravo) Tj ET Q 0 g 290 420 30 90 re f\n",
       {{"Alpha Bravo", 3}}},
      {"a line shown a glyph at a time",
       "BT /F1 12 Tf 72 700 Td (A) Tj (l) Tj (p) Tj (h) Tj (a) Tj ET\n" + std::string(kBlack),
       {{"Alpha", 3}}},
      {"a line set a glyph a text line",
       "BT /F1 12 Tf 72 700 Td (A) Tj 8 0 Td (l) Tj 3 0 Td (p) Tj ET\n" + std::string(kBlack),
       {{"Alp", 3}}},
      {"a letter and a digit", "BT /F1 12 Tf 72 700 Td (A1) Tj ET\n" + std::string(kBlack), {{"A1", 3}}},
      {"a detector's kind",
       "BT /F1 12 Tf 72 700 Td (078-05-1120) Tj ET\n" + std::string(kBlack),
       {{"078-05-1120", 3, "ssn"}}},
      {"no paint", kLine, {}},
      {"unparsable content", std::string(kLine) + kBlack + "[ (", {}, true},
  };
  for (const Case& c : cases) {
    FixtureDoc d;
    d.pages.push_back({c.content});
    d.pages[0].entries = c.entries;
    const CoveredText found = find_covered_text(fixture_document(d), detectors());
    expect_runs(found, c.runs, c.name);
    // Unparsable content expects no runs along with this, although the line and the bar stand
    // before the broken part.
    EXPECT_EQ(found.unproven_pages, c.unproven ? std::vector<size_t>{0} : std::vector<size_t>{}) << c.name;
    for (const PageHit& h : found.hits) EXPECT_GT(h.width, 0) << c.name;
  }
}

TEST(CoveredText, LinesGoOnWhicheverWayTheyRun) {
  // A glyph box 7 wide and 14.4 high with its lower left corner at (x, y); (dx, dy) is the
  // direction of its baseline.
  auto line = [](double x, double y, double dx, double dy) {
    return GlyphLine{Rect{x, y, x + 7, y + 14.4}, dx, dy, 12, 14.4};
  };
  struct Case {
    const char* name;
    GlyphLine last, next;
    bool goes_on;
  };
  // Read each row as a step from last to next, along and across the baseline. In the slanted row
  // the step is (6, 3.5): along it is 6 * 0.866 + 3.5 * 0.5 = 6.95, across it is 3.5 * 0.866 - 6 *
  // 0.5 = 0.03, so the line goes on. A rise of 4 stays on the line and a drop of 14 leaves it; 80
  // forward goes on, 80 back does not.
  const std::vector<Case> cases = {
      {"the next letter to the right", line(100, 700, 1, 0), line(107, 700, 1, 0), true},
      {"a word further along", line(100, 700, 1, 0), line(180, 700, 1, 0), true},
      {"the next line down", line(100, 700, 1, 0), line(100, 686, 1, 0), false},
      {"a raised figure", line(100, 700, 1, 0), line(107, 704, 1, 0), true},
      {"back to the line's start", line(180, 700, 1, 0), line(100, 700, 1, 0), false},
      {"an accent over the letter before", line(100, 700, 1, 0), line(101, 700, 1, 0), true},
      {"up the page", line(100, 700, 0, 1), line(100, 707, 0, 1), true},
      {"up the page, the next column", line(100, 700, 0, 1), line(86, 700, 0, 1), false},
      {"down the page", line(100, 700, 0, -1), line(100, 693, 0, -1), true},
      {"aslant", line(100, 700, 0.866, 0.5), line(106, 703.5, 0.866, 0.5), true},
      {"turning the other way", line(100, 700, 1, 0), line(107, 700, 0, 1), false},
      {"a baseline collapsed to a point", line(100, 700, 0, 0), line(107, 700, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(continues_line(c.last, c.next), c.goes_on) << c.name;
}

// Nothing is painted over the text here. It is hidden by being white on an unpainted page, or by
// lying outside the page, and so is expected in |hidden| rather than in |hits|.
TEST(CoveredText, HiddenRunsFollowTheirLinesAndCountOneLetter) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> runs;
    uint8_t kind = kHiddenSameColour;
  };
  // In the edge rows an x is 6 wide at size 12. Started at -8, a single x ends at -2 and the A
  // after it reaches over the edge, so that lone letter is not reported. Started at -14, two
  // letters lie wholly outside, and xx is.
  const std::vector<Case> cases = {
      {"along the page", "BT 1 g /F1 12 Tf 72 700 Td (Alpha Bravo) Tj ET", {"Alpha Bravo"}},
      {"up the page", "q 0 1 -1 0 0 0 cm BT 1 g /F1 12 Tf 300 -400 Td (Alpha Bravo) Tj ET Q", {"Alpha Bravo"}},
      {"down the page", "q 0 -1 1 0 0 0 cm BT 1 g /F1 12 Tf -500 300 Td (Alpha Bravo) Tj ET Q", {"Alpha Bravo"}},
      {"aslant", "q 0.866 0.5 -0.5 0.866 0 0 cm BT 1 g /F1 12 Tf 300 200 Td (Alpha Bravo) Tj ET Q", {"Alpha Bravo"}},
      {"a glyph at a time", "BT 1 g /F1 12 Tf 72 700 Td (A) Tj (l) Tj (p) Tj ET", {"Alp"}},
      {"two lines", "BT 1 g /F1 12 Tf 72 700 Td (Alpha) Tj 0 -20 Td (Bravo) Tj ET", {"Alpha", "Bravo"}},
      {"one letter", "BT 1 g /F1 12 Tf 72 700 Td (x) Tj ET", {"x"}},
      {"punctuation only", "BT 1 g /F1 12 Tf 72 700 Td (.;) Tj ET", {}},
      {"one letter well off the page", "BT 0 g /F1 12 Tf -200 700 Td (x) Tj ET", {"x"}, kHiddenOffPage},
      // A margin note set against the page's edge loses its first letter.
      {"one letter the page's edge cuts from its word", "BT 0 g /F1 12 Tf -8 700 Td (xAlpha) Tj ET", {}},
      {"two letters the page's edge cuts", "BT 0 g /F1 12 Tf -14 700 Td (xxAlpha) Tj ET", {"xx"}, kHiddenOffPage},
  };
  for (const Case& c : cases) {
    FixtureDoc d;
    d.pages.push_back({c.content});
    const CoveredText found = find_covered_text(fixture_document(d), detectors());
    std::vector<std::string> runs;
    for (const HiddenText& h : found.hidden) {
      EXPECT_EQ(h.kind, c.kind) << c.name;
      runs.push_back(h.text);
    }
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

// A tint keeps at least half of what lies under it showing, in every
// colour part: a highlighter's yellow or a note's card multiplied onto the
// page, a wash of half opacity. Alone it hides nothing; tints stacked until
// too little shows through cover as paint of a colour not established does.
TEST(CoveredText, TintsKeepTextShowingUntilStacked) {
  // Worked on the weakest colour part: the highlight's blue of 0.23 at opacity 0.4 leaves 1 - 0.4
  // * 0.77 = 0.69 of the page showing, and the card's 0.75 at full opacity leaves 0.75. One black
  // wash leaves 0.5, two leave 0.25, and black multiplied at full opacity leaves nothing. The soft
  // mask row has the same half opacity as the single wash but is expected to cover.
  const std::string resources =
      "<< /Font << /F1 5 0 R >> /ExtGState << /Hl << /ca 0.4 /CA 0.4 /BM /Multiply >> /Hm << /BM /Multiply >> "
      "/Hh << /ca 0.5 >> /Hs << /ca 0.5 /SMask << /S /Luminosity >> >> >> >>";
  // Ends with Q, so a row must open with its own q; the graphics state set by gs then does not
  // carry over into a second tint.
  const std::string box = " 70 690 120 30 re f Q\n";
  const struct {
    const char* name;
    std::string content;
    std::vector<CoveredRun> runs;
  } cases[] = {
      {"a yellow highlight multiplied at 0.4", std::string(kLine) + "q /Hl gs 1 0.92 0.23 rg" + box, {}},
      {"a note's card multiplied at full opacity", std::string(kLine) + "q /Hm gs 1 0.97 0.75 rg" + box, {}},
      {"a black wash at half opacity", std::string(kLine) + "q /Hh gs 0 g" + box, {}},
      {"a yellow stroke multiplied over the line",
       std::string(kLine) + "q /Hl gs 1 0.92 0.23 RG 20 w 70 704 m 190 704 l S Q\n",
       {}},
      {"black multiplied at full opacity", std::string(kLine) + "q /Hm gs 0 g" + box, {{"Alpha Bravo Charlie", 2}}},
      {"two black washes at half opacity",
       std::string(kLine) + "q /Hh gs 0 g" + box + "q /Hh gs 0 g" + box,
       {{"Alpha Bravo Charlie", 2}}},
      {"a black wash through a soft mask", std::string(kLine) + "q /Hs gs 0 g" + box, {{"Alpha Bravo Charlie", 2}}},
  };
  for (const auto& c : cases) {
    FixtureDoc d;
    d.pages.push_back({c.content, resources});
    const CoveredText found = find_covered_text(fixture_document(d), detectors());
    expect_runs(found, c.runs, c.name);
    EXPECT_EQ(found.unproven_pages, std::vector<size_t>{}) << c.name;
    // A tint alone is no later paint hiding the text either.
    if (c.runs.empty()) EXPECT_TRUE(found.hidden.empty()) << c.name;
  }
}

// A viewer fits the form's 100 by 30 /BBox to the 120 by 30 /Rect, stretching it by 1.2 across, so
// the black appearance covers the line just as kBlack does.
TEST(CoveredText, AnnotationAppearancesCover) {
  const std::string square_ap = "/Type /XObject /Subtype /Form /BBox [0 0 100 30]";
  struct Case {
    const char* name;
    std::string annot;   // object 600
    std::string annots;  // the page's /Annots
    std::vector<CoveredRun> runs;
    bool unproven;
  };
  const std::string square = "<< /Type /Annot /Subtype /Square /Rect [70 690 190 720] /AP << /N 601 0 R >> ";
  // The same annotation 513 times. One entry alone would cover the line, yet a list this long is
  // expected to give no hit and an unproven page.
  std::string many = "[";
  for (int k = 0; k < 513; ++k) many += "600 0 R ";
  many += "]";
  // Flag value 2 is Hidden and 32 is NoView, so neither row covers anything. With several states
  // under /N, a missing /AS leaves open which one shows, and the page is unproven; an /AS that
  // names an absent state settles that nothing shows. A stray 7 in the list makes the page
  // unproven but does not lose the good entry beside it.
  const std::vector<Case> cases = {
      {"a black Square", square + ">>", "[600 0 R]", {{"Alpha Bravo Charlie", 3}}, false},
      {"hidden", square + "/F 2 >>", "[600 0 R]", {}, false},
      {"not viewed", square + "/F 32 >>", "[600 0 R]", {}, false},
      {"a Highlight",
       "<< /Type /Annot /Subtype /Highlight /Rect [70 690 190 720] /AP << /N 601 0 R >> >>",
       "[600 0 R]",
       {},
       false},
      {"513 annotations", square + ">>", many, {}, true},
      {"states without /AS",
       "<< /Subtype /Square /Rect [70 690 190 720] /AP << /N << /On 601 0 R >> >> >>",
       "[600 0 R]",
       {},
       true},
      {"/AS naming a state /N lacks",
       "<< /Subtype /Square /Rect [70 690 190 720] /AS /Off /AP << /N << /On 601 0 R >> >> >>",
       "[600 0 R]",
       {},
       false},
      {"/AS naming a state /N has",
       "<< /Subtype /Square /Rect [70 690 190 720] /AS /On /AP << /N << /On 601 0 R >> >> >>",
       "[600 0 R]",
       {{"Alpha Bravo Charlie", 3}},
       false},
      {"no /Rect", "<< /Subtype /Square /AP << /N 601 0 R >> >>", "[600 0 R]", {}, true},
      {"no appearance", "<< /Subtype /Square /Rect [70 690 190 720] >>", "[600 0 R]", {}, false},
      {"an entry that is not a dictionary", square + ">>", "[600 0 R 7]", {{"Alpha Bravo Charlie", 3}}, true},
  };
  for (const Case& c : cases) {
    FixtureDoc d;
    d.pages.push_back({kLine});
    d.pages[0].entries = "/MediaBox [0 0 612 792] /Annots " + c.annots;
    d.extra.push_back({600, c.annot});
    d.streams.push_back({601, square_ap, "0 g 0 0 100 30 re f"});
    const CoveredText found = find_covered_text(fixture_document(d), detectors());
    expect_runs(found, c.runs, c.name);
    EXPECT_EQ(found.unproven_pages, c.unproven ? std::vector<size_t>{0} : std::vector<size_t>{}) << c.name;
  }
}

// On the first page the white form runs last but paints at y 290 to 320, far from the line at 700,
// so the class stays 3 from the page's own black bar. On the second page the same form falls on
// the text at 300 and gives class 1.
TEST(CoveredText, FormTextAndPaintOrderThroughForms) {
  FixtureDoc d;
  // The form draws the text; the page paints over it afterwards.
  d.pages.push_back({"/Fm Do 0 g 70 690 120 30 re f /Cover Do",
                     "<< /Font << /F1 5 0 R >> /XObject << /Fm 501 0 R /Cover 502 0 R >> >>"});
  d.pages.push_back({"BT /F1 12 Tf 72 300 Td (Echo Foxtrot) Tj ET /Cover Do",
                     "<< /Font << /F1 5 0 R >> /XObject << /Cover 502 0 R >> >>"});
  d.streams.push_back({501, "/Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>", kLine});
  d.streams.push_back({502, "/Subtype /Form /BBox [0 0 612 792] /Resources << >>", "1 g 70 290 120 30 re f"});
  const CoveredText found = find_covered_text(fixture_document(d), detectors());
  ASSERT_EQ(found.hits.size(), 2u);
  EXPECT_EQ(found.hits[0].text, "Alpha Bravo Charlie");
  EXPECT_EQ(found.hits[0].page, 0u);
  EXPECT_EQ(found.hits[0].cover_class, 3);
  EXPECT_EQ(found.hits[1].text, "Echo Foxtrot");
  EXPECT_EQ(found.hits[1].page, 1u);
  EXPECT_EQ(found.hits[1].cover_class, 1) << "a form's paint";
  EXPECT_TRUE(found.unproven_pages.empty());
}

TEST(CoveredText, ACardSplitByAZeroWidthSpaceKeepsItsText) {
  // Code 1 maps to U+200B ZERO WIDTH SPACE.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfrange <20> <20> <0020> <30> <39> <0030> endbfrange\n"
      "1 beginbfchar <01> <200B> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  FixtureDoc d;
  // Code 1 sits in the middle of a number that passes the card check without it, so the detector
  // has to see past it while the reported text keeps it.
  d.pages.push_back({"BT /F2 12 Tf 72 700 Td (4111 1111 11\001\061\061 1111) Tj ET\n0 g 70 690 300 30 re f\n",
                     "<< /Font << /F2 6 0 R >> >>"});
  d.extra.push_back({6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>"});
  d.streams.push_back({7, "", cmap});
  const CoveredText found = find_covered_text(fixture_document(d), detectors());
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ(found.hits[0].kind, "card");
  // The literal is cut in two because a hex escape takes in the hex digits that follow: written
  // together, \x8B11 would be one escape.
  EXPECT_EQ(found.hits[0].text,
            "4111 1111 11\xE2\x80\x8B"
            "11 1111");
}

TEST(CoveredText, UnprovenPages) {
  {
    // The page list cannot vouch for itself.
    FixtureDoc d;
    d.pages.push_back({std::string(kLine) + kBlack});
    d.kids = "10 0 R << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    const Document doc = fixture_document(d);
    const CoveredText found = find_covered_text(doc, detectors());
    // An incomplete page list is reported as the index one past the last listed page. The page
    // that was listed still gives its hit.
    EXPECT_EQ(found.unproven_pages, std::vector<size_t>{page_list(doc).pages.size()});
    EXPECT_EQ(found.hits.size(), 1u);
  }
  {
    // A detector search cut short by its limit leaves the kind unproven.
    std::string text = "x@";
    // Nowhere do two letters follow a dot, so the email pattern takes in the whole run after the @
    // and then backs up dot by dot without success. That outruns a limit of 1000 and fits within
    // the default one.
    for (int i = 0; i < 2000; ++i) text += "a.";
    RegexLimits low;
    low.match = 1000;
    FixtureDoc d;
    // At size 1 the 4002 characters come to about 1670 points, so the wide page and its cover hold
    // them all.
    d.pages.push_back({"BT /F1 1 Tf 0 700 Td (" + text + ") Tj ET 0 g 0 0 5000 792 re f"});
    d.pages[0].entries = "/MediaBox [0 0 5000 792]";
    const Document doc = fixture_document(d);
    EXPECT_EQ(find_covered_text(doc, detectors(), low).unproven_pages, std::vector<size_t>{0});
    EXPECT_TRUE(find_covered_text(doc, detectors()).unproven_pages.empty());
  }
  {
    // A form that cannot be read may hold text under the cover.
    FixtureDoc d;
    d.pages.push_back({"/Fm Do 0 g 0 0 612 792 re f", "<< /XObject << /Fm 501 0 R >> >>"});
    d.streams.push_back({501, "/Subtype /Form /Filter /NoSuchFilter", "zz"});
    EXPECT_EQ(find_covered_text(fixture_document(d), detectors()).unproven_pages, std::vector<size_t>{0});
  }
}

// A page Ghostscript makes, with a black bar drawn over two words of a line:
// the covered run is exactly the words an independent reader places under it.
TEST(CoveredText, GhostscriptBarCoversTheWordsPdftotextPlacesUnderIt) {
  // The bar's ends are read from the current point before and after the two words are shown, so it
  // fits their advance widths without any font metrics written here.
  auto pdf = testing::ps_to_pdf(
      "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
      "72 700 moveto (Alpha ) show currentpoint pop /x0 exch def (Bravo Charlie) show currentpoint pop /x1 exch def\n"
      "( Delta) show\n0 setgray x0 695 x1 x0 sub 18 rectfill\nshowpage\n");
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  auto doc = Document::load(*pdf);
  ASSERT_TRUE(doc.ok());
  const CoveredText found = find_covered_text(*doc, detectors());
  ASSERT_EQ(found.hits.size(), 1u);
  const PageHit& hit = found.hits[0];
  EXPECT_EQ(hit.cover_class, 3);

  auto pages = testing::pdftotext_words(testing::pdf_bytes(*pdf));
  ASSERT_TRUE(pages.ok()) << pages.error();
  std::string under;
  for (const testing::TextWord& w : (*pages)[0].words) {
    // Words are picked by their midpoint, so a neighbour that merely touches the bar is left out;
    // the picked ones must then lie inside the hit, give or take half a point.
    const double mid = (w.box.x0 + w.box.x1) / 2;
    if (mid < hit.x || mid > hit.x + hit.width) continue;
    EXPECT_GE(w.box.x0, hit.x - 0.5) << w.text;
    EXPECT_LE(w.box.x1, hit.x + hit.width + 0.5) << w.text;
    under += (under.empty() ? "" : " ") + w.text;
  }
  // The fixed text on the next line keeps this from passing when both readers agree on the wrong
  // words.
  EXPECT_EQ(hit.text, under);
  EXPECT_EQ(hit.text, "Bravo Charlie");
}

}  // namespace
}  // namespace veskar
