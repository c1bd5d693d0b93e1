// Geometric re-reading: the interpreter's boxes, the sanitisation-fill
// shape, every refusal with its sentence, the bounds, and the annotation pass
// with appearance streams and coarse rectangle fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../engine/engine_fixtures.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {
namespace {

using testing::load_pdf;
using testing::page_pdf;
using testing::PageFixture;

// Both builders here rely on the page being object 3, generation 0. A fixture that numbers its
// page differently needs another constant.
constexpr ObjectId kPage{3, 0};

// one_page builds the fixture's page (font /F1 is Helvetica, object 5) with
// |content|, extra resources and objects.
Document one_page(std::string content, std::string resources_extra = "",
                  std::vector<std::pair<int, std::string>> extra = {}, std::string page_entries = "",
                  std::string pages_entries = "") {
  // The defaults of PageFixture stay in force except where set below. |page_entries| is appended
  // to what the fixture already has, while |pages_entries| replaces the entries of the parent
  // /Pages node, which is how a test supplies inherited resources.
  PageFixture f;
  f.contents = {std::move(content)};
  // |resources_extra| lands after the /Font entry inside the same dictionary, so it has to be
  // complete key and value pairs. A test that passes its own /Font there repeats the key.
  f.resources = "<< /Font << /F1 5 0 R >> " + resources_extra + " >>";
  f.extra_objects = std::move(extra);
  f.page_entries += " " + page_entries;
  f.pages_entries = std::move(pages_entries);
  return load_pdf(page_pdf(f));
}

GeometryResult measure(const Document& doc) {
  // This helper returns a value, so the fatal ASSERT macros cannot be used. A failed lookup is
  // recorded as a test failure and the measuring goes on with no content streams.
  auto ids = doc.page_contents(kPage);
  EXPECT_TRUE(ids.ok());
  return verify_page_geometry(doc, kPage, ids.ok() ? *ids : std::vector<ObjectId>{});
}

// Unwraps a measurement that should succeed. On failure it returns an empty list, but the failed
// expectation above has already been recorded, so a test that expects no findings cannot pass by
// way of an error.
std::vector<GeometryFinding> findings_of(const Document& doc) {
  GeometryResult r = measure(doc);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : std::vector<GeometryFinding>{};
}

// The tolerance absorbs rounding from transforms and square roots. A mismatch is reported at these
// lines and not at the caller, which is why loops over cases set a SCOPED_TRACE first.
void expect_box(const Rect& box, double x0, double y0, double x1, double y1) {
  EXPECT_NEAR(box.x0, x0, 1e-3);
  EXPECT_NEAR(box.y0, y0, 1e-3);
  EXPECT_NEAR(box.x1, x1, 1e-3);
  EXPECT_NEAR(box.y1, y1, 1e-3);
}

// Eight spellings of one rectangle give the same path box, and just the flag differs. This keeps
// the recognition of the fill shape separate from the measuring: a rectangle that misses the shape
// is still reported.
TEST(GeometryInterpreter, PathBoxesAndTheSanitisationFill) {
  struct Case {
    std::string content;
    // Expected value of the flag, which depends on the exact operator sequence and not on the
    // painted colour.
    bool sanitisation;
  };
  // The shape is q, a grey level of practically zero set by g, one re, f, then Q. 0.0005 still
  // counts as black and 0.5 does not. Black set through rg, the operators f* and F, a missing q
  // and an extra n before Q each break it, although several of them paint the same black box.
  const std::vector<Case> cases = {
      {"q 0 g 10 10 50 20 re f Q", true},       {"q 0.0005 g 10 10 50 20 re f Q", true},
      {"q 0 0 0 rg 10 10 50 20 re f Q", false}, {"q 0 g 10 10 50 20 re f* Q", false},
      {"q 0 g 10 10 50 20 re F Q", false},      {"q 0.5 g 10 10 50 20 re f Q", false},
      {"0 g 10 10 50 20 re f Q", false},        {"q 0 g 10 10 50 20 re f n Q", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto found = findings_of(one_page(c.content));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, GeometryFindingKind::Path);
    // The operands of re are a corner and a size, so 10 10 50 20 spans x from 10 to 10 + 50 = 60
    // and y from 10 to 10 + 20 = 30.
    expect_box(found[0].box, 10, 10, 60, 30);
    EXPECT_EQ(found[0].sanitisation_fill, c.sanitisation);
  }
}

TEST(GeometryInterpreter, StrokesWidenByLineWidthAndMiterFillsDoNot) {
  auto stroke = findings_of(one_page("2 w 10 10 m 20 20 l S"));
  ASSERT_EQ(stroke.size(), 1u);
  // Half the line width (1) times the default miter limit (10) times sqrt(2). The same margin of
  // about 14.14 is added on all four sides, whatever the direction of the line, so the box is a
  // generous bound and not the exact outline.
  const double e = std::sqrt(2.0) * 10;
  expect_box(stroke[0].box, 10 - e, 10 - e, 20 + e, 20 + e);
  // Operator numbers count from zero over operators, not operands: w is 0, m is 1, l is 2 and S is
  // 3.
  EXPECT_EQ(stroke[0].label, "page content: S (stroke) @op 3");

  auto both = findings_of(one_page("2 w 10 10 m 20 20 l B"));
  ASSERT_EQ(both.size(), 1u);
  expect_box(both[0].box, 10, 10, 20, 20);
  EXPECT_EQ(both[0].label, "page content: B @op 3");

  // The current transform scales the points and the widening alike; a
  // path cleared by n or never painted adds nothing.
  auto scaled = findings_of(one_page("2 0 0 2 0 0 cm 1 w 1 M 0 0 m 5 0 l S 0 0 9 9 re n 1 1 m"));
  ASSERT_EQ(scaled.size(), 1u);
  // Half width 0.5 times the miter limit 1 set by M, times sqrt(8). Both expected margins fit
  // sqrt(a*a + b*b + c*c + d*d) of the current matrix as the last factor: sqrt(2) for the identity
  // and sqrt(8) for a doubling. The points themselves go from 0..5 to 0..10.
  const double e2 = 0.5 * std::sqrt(8.0);
  expect_box(scaled[0].box, -e2, -e2, 10 + e2, e2);
}

TEST(GeometryInterpreter, ImagesGlyphsHiddenTextAndForms) {
  auto image = findings_of(
      one_page("q 100 0 0 50 200 300 cm /Im1 Do Q", "/XObject << /Im1 6 0 R >>",
               {{6, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\nX\nendstream"}}));
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].kind, GeometryFindingKind::Image);
  // An image fills the unit square, so its box is that square sent through the matrix: x from 200
  // to 200 + 100, y from 300 to 300 + 50.
  expect_box(image[0].box, 200, 300, 300, 350);
  ASSERT_TRUE(image[0].image.has_value());
  EXPECT_EQ(image[0].image->id, (ObjectId{6, 0}));
  EXPECT_EQ(image[0].image->matrix, (Matrix{100, 0, 0, 50, 200, 300}));
  EXPECT_EQ(image[0].label, "page content: Do /Im1 @op 2");

  // Invisible text and text after a clip still count; Tz and Ts move glyphs.
  auto text = findings_of(one_page("BT /F1 10 Tf 3 Tr 100 100 Td (AB) Tj ET 0 0 5 5 re W n BT /F1 10 Tf (C) Tj ET"));
  // One finding per glyph, not per string: A and B from the first Tj, C from the second. The
  // clipping path ended by n adds none.
  ASSERT_EQ(text.size(), 3u);
  for (const auto& f : text) EXPECT_EQ(f.kind, GeometryFindingKind::Glyph);
  EXPECT_EQ(text[0].label, "page content: Tj @op 4");
  // The count runs on across text objects: ET is 5, re, W and n are 6 to 8, BT and Tf are 9 and
  // 10, which makes the second Tj 11.
  EXPECT_EQ(text[2].label, "page content: Tj @op 11");
  EXPECT_NEAR(text[0].box.x0, 100, 1e-3);
  // At size 10 the glyph box reaches from 3 units below the baseline at y 100 to 9 units above it.
  EXPECT_NEAR(text[0].box.y0, 97, 1e-3);
  EXPECT_NEAR(text[0].box.y1, 109, 1e-3);
  // B starts where A's advance ends, so neighbouring glyph boxes leave no gap between them.
  EXPECT_NEAR(text[1].box.x0, text[0].box.x1, 1e-3);

  // A form is placed by its /Matrix and the CTM; the same form twice in a row
  // is measured twice, and a soft mask's group is measured as a form.
  auto forms = findings_of(one_page(
      "q 1 0 0 1 100 0 cm /Fm0 Do /Fm0 Do Q /GS0 gs", "/XObject << /Fm0 7 0 R >> /ExtGState << /GS0 8 0 R >>",
      {{7,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [2 0 0 2 0 0] /Length 12 >>\nstream\n"
        "0 0 5 5 re f\nendstream"},
       {8, "<< /Type /ExtGState /SMask << /S /Luminosity /G 20 0 R >> >>"},
       {20, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 12 >>\nstream\n0 0 7 7 re f\nendstream"}}));
  ASSERT_EQ(forms.size(), 3u);
  // The form's own matrix applies first, then the page's: 0..5 doubles to 0..10, and the shift by
  // 100 gives x from 100 to 110. The square exceeds the form's /BBox of 0..1 and is still reported
  // in full.
  expect_box(forms[0].box, 100, 0, 110, 10);
  // Inside a form the operator count starts again at zero, so f is operator 1 there although Do is
  // operator 2 of the page.
  EXPECT_EQ(forms[0].label, "form /Fm0: f @op 1");
  expect_box(forms[1].box, 100, 0, 110, 10);
  // The gs follows the Q, so the mask's group is placed by the identity matrix and the shift by
  // 100 no longer applies.
  expect_box(forms[2].box, 0, 0, 7, 7);
  EXPECT_EQ(forms[2].label, "gs /GS0 SMask/G: f @op 1");
}

// A caller that judges only what meets some rectangles may have the rest
// left out: what is kept must be exactly the findings of the full measuring
// that meet one of them, in their order, with the same labels and the
// sanitisation-fill mark, content, forms and annotations alike; and a page
// that cannot be measured fails the same either way.
TEST(GeometryInterpreter, KeepingOnlyWhatMeetsTheRectangles) {
  // Two separate rectangles, so that each kind of finding in the content below has at least one
  // instance that meets one of them and one that meets neither.
  const std::vector<Rect> keep = {{100, 100, 200, 200}, {400, 400, 450, 450}};
  // Of the form's squares, the one at 60 lands at 410..415 and is kept, while the one at 0 lands
  // at 350..355 and is left out. The first stroke widens by 14.14, from y 90 up to 104.14, and so
  // reaches the rectangle starting at 100. The second widens by 7.07 and stops at y 97.07. The
  // upper text line starts at x 60 and crosses into the first rectangle, while the lower one at y
  // 50 stays below it.
  const std::string content =
      "BT /F1 10 Tf 60 150 Td (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj 0 -100 Td [(AB) -9000 (CD)] TJ ET "
      "q 0 g 110 110 50 50 re f Q q 0 g 300 300 10 10 re f Q "
      "2 w 200 50 m 200 90 l S 1 w 201.5 50 m 201.5 90 l S "
      "q 1 0 0 1 350 350 cm /Fm0 Do Q q 20 0 0 20 0 0 cm /Im1 Do Q q 20 0 0 20 420 420 cm /Im1 Do Q";
  const Document doc =
      one_page(content, "/XObject << /Fm0 7 0 R /Im1 6 0 R >>",
               {{6, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\nX\nendstream"},
                {7,
                 "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length 27 >>\nstream\n"
                 "0 0 5 5 re f 60 60 5 5 re f\nendstream"},
                {8, "<< /Subtype /Link /Contents (note) /Rect [150 150 160 160] >>"},
                {9, "<< /Subtype /Link /Contents (note) /Rect [500 500 510 510] >>"}},
               "/Annots [8 0 R 9 0 R]");
  // The unfiltered run serves as the reference. The expected list is derived from it and not
  // written out by hand, so the check follows any change in how boxes are computed.
  const std::vector<GeometryFinding> all = findings_of(doc);
  auto ids = doc.page_contents(kPage);
  ASSERT_TRUE(ids.ok());
  GeometryResult kept = verify_page_geometry(doc, kPage, *ids, keep);
  ASSERT_TRUE(kept.ok()) << kept.error().message();

  // Pointers into |all|, which is const and outlives them.
  std::vector<const GeometryFinding*> expected;
  for (const GeometryFinding& f : all) {
    if (keep[0].touches(f.box) || keep[1].touches(f.box)) expected.push_back(&f);
  }
  // Proves that the filter has something to drop. If every finding met a rectangle, the comparison
  // below would hold even for a filter that is ignored.
  ASSERT_LT(expected.size(), all.size());
  ASSERT_EQ(kept->size(), expected.size());
  // These flags guard against a lopsided match: the two lists could agree while a whole kind of
  // finding was absent from both.
  bool fill_kept = false, edge_stroke_kept = false, form_kept = false, annotation_kept = false, image_kept = false;
  for (size_t i = 0; i < kept->size(); ++i) {
    const GeometryFinding& got = (*kept)[i];
    EXPECT_EQ(got.kind, expected[i]->kind);
    EXPECT_EQ(got.label, expected[i]->label);
    // Compared exactly, without the tolerance of expect_box: filtering may omit a finding but must
    // not alter how a box is calculated.
    EXPECT_EQ(got.box, expected[i]->box);
    EXPECT_EQ(got.sanitisation_fill, expected[i]->sanitisation_fill);
    EXPECT_EQ(got.image.has_value(), expected[i]->image.has_value());
    fill_kept |= got.sanitisation_fill;
    // Operator 20 is the S of the 2 unit wide line. The thinner line's S, operator 24, must be
    // missing.
    edge_stroke_kept |= got.label == "page content: S (stroke) @op 20";
    form_kept |= got.label == "form /Fm0: f @op 3";
    annotation_kept |= got.kind == GeometryFindingKind::AnnotationRect;
    image_kept |= got.kind == GeometryFindingKind::Image;
  }
  EXPECT_TRUE(fill_kept);
  EXPECT_TRUE(edge_stroke_kept);  // a stroke whose widening just touches the edge
  EXPECT_TRUE(form_kept);
  EXPECT_TRUE(annotation_kept);
  EXPECT_TRUE(image_kept);

  // Past an operator it cannot model the page fails, kept rectangles or not.
  const Document broken = one_page(content + " 1 0 0 RG 5 5 m 6 6 l zz");
  auto broken_ids = broken.page_contents(kPage);
  ASSERT_TRUE(broken_ids.ok());
  GeometryResult whole = verify_page_geometry(broken, kPage, *broken_ids);
  GeometryResult part = verify_page_geometry(broken, kPage, *broken_ids, keep);
  ASSERT_FALSE(whole.ok());
  ASSERT_FALSE(part.ok());
  EXPECT_EQ(part.error().message(), whole.error().message());
}

// Builds |levels| forms as objects 30, 31 and so on, each drawing the following one as /Next
// through its own /Resources; the last paints a unit square. form_chain(2) gives object 30 with
// "/Next Do" and object 31 with the square. A document using it must keep those numbers free.
std::vector<std::pair<int, std::string>> form_chain(int levels) {
  std::vector<std::pair<int, std::string>> objects;
  for (int k = 0; k < levels; ++k) {
    const int num = 30 + k;
    std::string content = k + 1 < levels ? "/Next Do" : "0 0 1 1 re f";
    std::string next =
        k + 1 < levels ? "/Resources << /XObject << /Next " + std::to_string(num + 1) + " 0 R >> >>" : "";
    objects.push_back({num, "<< /Subtype /Form /BBox [0 0 1 1] " + next + " /Length " + std::to_string(content.size()) +
                                " >>\nstream\n" + content + "\nendstream"});
  }
  return objects;
}

TEST(GeometryInterpreter, EveryFailureKindWithItsSentence) {
  struct Case {
    std::string name;
    Document doc;
    GeometryFailureKind kind;
    // Left empty where just the kind is compared.
    std::string message;
  };
  // Without a /Subtype a font is taken for Type 3 by its /FontMatrix.
  const std::string t3 = "<< /Type /Font /BaseFont /X /FontMatrix [0.001 0 0 0.001 0 0] >>";
  const std::string vertical =
      "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts "
      "[<< /Subtype /CIDFontType2 /BaseFont /V >>] >>";
  // The order matters: a check after the loop picks the Type 3 case by its index.
  std::vector<Case> cases;
  cases.push_back({"unparsable", one_page("q (unterminated"), GeometryFailureKind::Unparsable, ""});
  cases.push_back({"unmodeled", one_page("0 0 d0"), GeometryFailureKind::UnmodeledOperator,
                   "unmodeled operator 'd0' — cannot prove the region is empty past it"});
  cases.push_back({"nesting", one_page("/Fm Do", "/XObject << /Fm 30 0 R >>", form_chain(5)),
                   GeometryFailureKind::NestingTooDeep, "Form XObject nesting exceeded the depth bound (4)"});
  // The form's resources name the form itself. It is refused on re-entry as recursion, before the
  // nesting bound of 4 is reached, so the two failures stay distinct.
  cases.push_back({"recursion",
                   one_page("/Fm0 Do", "/XObject << /Fm0 7 0 R >>",
                            {{7,
                              "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm0 7 0 R >> >> "
                              "/Length 7 >>\nstream\n/Fm0 Do\nendstream"}}),
                   GeometryFailureKind::FormRecursion, "Form XObject (7, 0) recurses into itself"});
  cases.push_back({"unresolved", one_page("/Nope Do"), GeometryFailureKind::UnresolvedXObject,
                   "XObject /Nope could not be resolved or classified"});
  // The rectangle before the image is measurable, yet the result is an error and not a partial
  // list of findings.
  cases.push_back({"inline image", one_page("0 0 1 1 re f BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI"),
                   GeometryFailureKind::InlineImage,
                   "inline image (BI/ID/EI) present — cannot trust stream re-sync past it"});
  // The numeric scn comes first to show that a plain colour operand is accepted. What triggers the
  // refusal is the name operand.
  cases.push_back({"pattern name", one_page("0.5 scn /P0 scn"), GeometryFailureKind::PatternNotInterpreted,
                   "tiling/shading pattern via 'scn with a pattern-name operand' is not interpreted"});
  cases.push_back({"pattern space", one_page("/Pattern CS"), GeometryFailureKind::PatternNotInterpreted,
                   "tiling/shading pattern via 'CS /Pattern colour space' is not interpreted"});
  cases.push_back({"shading", one_page("/Sh0 sh"), GeometryFailureKind::PatternNotInterpreted,
                   "tiling/shading pattern via 'sh' is not interpreted"});
  // The font resource comes from a second /Font key in the same dictionary, and the expected
  // sentence depends on /T3 being found there.
  cases.push_back({"type3 by FontMatrix", one_page("BT /T3 12 Tf (a) Tj ET", "/Font << /T3 8 0 R >>", {{8, t3}}),
                   GeometryFailureKind::Type3Font, "Type3 font /T3 glyphs are not measured, not verified"});
  cases.push_back({"vertical writing", one_page("BT /V 12 Tf <0001> Tj ET", "/Font << /V 8 0 R >>", {{8, vertical}}),
                   GeometryFailureKind::VerticalFont,
                   "vertical-writing font /V glyphs are not measured, not verified"});
  cases.push_back({"moveto", one_page("10 10 l"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (l before any moveto)"});
  cases.push_back({"curve", one_page("1 2 3 4 5 6 c"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (c before any moveto)"});
  cases.push_back({"no font", one_page("(x) Tj"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (Tj shown with an unresolved/undefined font (op 0))"});
  // /F9 is not in the resources. Selecting it with Tf (operator 1) is tolerated, and the failure
  // comes when TJ (operator 2) shows text with it.
  cases.push_back({"no font TJ", one_page("BT /F9 1 Tf [(x)] TJ ET"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (TJ shown with an unresolved/undefined font (op 2))"});
  // The operand index counts from zero: five numbers fill 0 to 4, and the sixth, index 5, is
  // missing.
  cases.push_back({"cm operands", one_page("1 0 0 1 0 cm"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (cm: missing/non-numeric operand 5)"});
  cases.push_back({"gs missing", one_page("/G9 gs"), GeometryFailureKind::MalformedGeometry,
                   "malformed geometry (gs /G9: not found in /ExtGState)"});
  cases.push_back(
      {"smask G direct", one_page("/GS0 gs", "/ExtGState << /GS0 << /SMask << /S /Luminosity /G << >> >> >> >>"),
       GeometryFailureKind::MalformedGeometry, "malformed geometry (gs /GS0: /SMask /G is not an indirect reference)"});
  // Built by hand because the stream needs a /Filter entry of its own. A stream left encoded has
  // to be an error, since reading it as empty content would report a page with nothing on it.
  cases.push_back({"undecodable content",
                   [] {
                     testing::FixturePdf pdf;
                     pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                         .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
                         .stream(4, "/Filter /NoSuchFilter", "0 0 1 1 re f")
                         .xref_table()
                         .trailer()
                         .startxref();
                     return load_pdf(pdf.str());
                   }(),
                   GeometryFailureKind::SafetyBound,
                   "content exceeded a safety bound (page content stream: left compressed/encoded (a filter this "
                   "build does not decode, or a /Filter entry it cannot resolve))"});
  // The dangling /Font sits on the parent /Pages node. The page's own fonts are usable and its
  // content shows no text, but the page is refused all the same.
  cases.push_back({"font resources", one_page("0 0 1 1 re f", "", {}, "", "/Resources << /Font 99 0 R >>"),
                   GeometryFailureKind::FontResourcesUnresolved, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeometryResult r = measure(c.doc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
    // Font resources and unparsable content have no fixed sentence here, so the kind alone decides
    // for them.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // Index 9 is the Type 3 case. A case inserted before it shifts the index and must be matched
  // here.
  GeometryResult t3r = measure(cases[9].doc);
  ASSERT_FALSE(t3r.ok());
  EXPECT_EQ(t3r.error().text, "T3");  // the name the engine's refusal shows
}

// The accepting side of the depth bound: four nested forms are measured, while the chain of five
// in the failure table is refused. The label names the innermost form and not the path that led to
// it.
TEST(GeometryInterpreter, FormNestingReachesFourLevels) {
  auto found = findings_of(one_page("/Fm Do", "/XObject << /Fm 30 0 R >>", form_chain(4)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "form /Next: f @op 1");
}

TEST(GeometryInterpreter, OperatorCapAndSharedBudget) {
  Document doc = one_page("");
  const Dictionary resources = page_geometry_resources(doc, kPage);
  const FontMap fonts;
  // Exactly at the cap, which must still pass. The operator n needs no operands, font or resource,
  // so nothing but the count can make this fail.
  std::vector<ContentOp> ops(kGeometryStreamOpCap, ContentOp{"n", {}});
  std::vector<GeometryFinding> out;
  GeometryWalk walk{&doc, kGeometryWalkBudget, {}};
  EXPECT_TRUE(interpret_geometry(walk, ops, resources, fonts, Matrix::identity(), 0, "page content", out).ok());
  // Each operator costs one unit, so 4194304 - 1048576 = 3145728 remain.
  EXPECT_EQ(walk.budget, kGeometryWalkBudget - kGeometryStreamOpCap);

  ops.push_back(ContentOp{"n", {}});
  // A new walk is needed because the first one's budget has been partly spent, and the check below
  // compares against the full amount.
  GeometryWalk fresh{&doc, kGeometryWalkBudget, {}};
  auto over = interpret_geometry(fresh, ops, resources, fonts, Matrix::identity(), 0, "page content", out);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(),
            "content exceeded a safety bound (page content: 1048577 operators exceeds the per-stream cap (1048576))");
  EXPECT_EQ(fresh.budget, kGeometryWalkBudget);  // refused before the first operation

  // The budget is shared with forms: running out inside one names the form.
  Document with_form = one_page("/Fm0 Do", "/XObject << /Fm0 7 0 R >>",
                                {{7, "<< /Subtype /Form /BBox [0 0 1 1] /Length 5 >>\nstream\nn n n\nendstream"}});
  const Dictionary form_resources = page_geometry_resources(with_form, kPage);
  // Do takes one of the three units and the first two n of the form take the rest, so the third n
  // runs out. The sentence quotes the configured limit, not the 3 given here.
  GeometryWalk small{&with_form, 3, {}};
  std::vector<ContentOp> page_ops = {ContentOp{"Do", {Object::name("Fm0")}}};
  auto exhausted =
      interpret_geometry(small, page_ops, form_resources, fonts, Matrix::identity(), 0, "page content", out);
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().message(),
            "content exceeded a safety bound (form /Fm0: exceeded the document-wide operator budget (4194304))");
}

TEST(GeometryInterpreter, PageResourcesMergeNearestFirst) {
  Document doc =
      one_page("", "/XObject << /A 6 0 R >>",
               {{6, "<< /Subtype /Image >>"}, {40, "<< /XObject << /A 7 0 R /B 8 0 R >> /ExtGState << /G 9 0 R >> >>"}},
               "", "/Resources 40 0 R");
  Dictionary merged = page_geometry_resources(doc, kPage);
  // Font and XObject come from the page, ExtGState from the parent. Merging works name by name
  // within a category: the page's /A (object 6) hides the parent's /A (object 7), while the
  // parent's /B survives beside it.
  ASSERT_EQ(merged.size(), 3u);
  const Dictionary* xobjects = merged.get("XObject")->as_dict();
  ASSERT_NE(xobjects, nullptr);
  EXPECT_EQ(xobjects->get("A")->as_reference(), (ObjectId{6, 0}));
  EXPECT_EQ(xobjects->get("B")->as_reference(), (ObjectId{8, 0}));
  EXPECT_TRUE(merged.get("ExtGState")->as_dict()->has("G"));
  EXPECT_TRUE(merged.get("Font")->as_dict()->has("F1"));
}

// annotated builds a page without content whose /Annots holds |annots|.
Document annotated(const std::string& annots, std::vector<std::pair<int, std::string>> extra = {},
                   bool need_appearances = false) {
  // Objects 1 to 3 are taken by the catalog, the page tree and the page, so |extra| has to use
  // other numbers.
  testing::FixturePdf pdf;
  pdf.object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") +
                    (need_appearances ? "/AcroForm << /NeedAppearances true >> " : "") + ">>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
  for (const auto& [num, body] : extra) pdf.object(num, body);
  pdf.xref_table().trailer().startxref();
  return load_pdf(pdf.str());
}

// Wraps |content| as a form stream. /Length is computed here, so |dict| must not bring its own; it
// is the place for /BBox, /Matrix and /Resources.
std::string appearance(const std::string& dict, const std::string& content) {
  return "<< /Subtype /Form " + dict + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

TEST(AnnotationGeometry, PayloadsRectanglesAndFieldValues) {
  const std::string payload =
      "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) this verifier cannot "
      "content-inspect";
  auto link = findings_of(annotated("<< /Subtype /Link /Contents (note) /Rect [200 700 100 650] >>"));
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].kind, GeometryFindingKind::AnnotationRect);
  EXPECT_EQ(link[0].label, payload);
  // The corners were given as 200 700 and 100 650. They are put in order, so x0 <= x1 and y0 <= y1
  // hold for the box.
  expect_box(link[0].box, 100, 650, 200, 700);

  // Too few numbers, too many, not an array, and a non-numeric member. Each makes the page fail,
  // because a payload that cannot be placed could lie anywhere on it.
  for (const std::string rect : {"[200 700 100]", "[1 2 3 4 5]", "/Name", "[1 2 3 (x)]"}) {
    SCOPED_TRACE(rect);
    GeometryResult r = measure(annotated("<< /Subtype /Link /Contents (note) /Rect " + rect + " >>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "malformed geometry (annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) "
              "and has no usable /Rect to scope a coarse fallback to)");
  }

  // An empty /Contents is no payload, any /FS is one.
  EXPECT_TRUE(findings_of(annotated("<< /Subtype /Link /Contents () /Rect [0 0 1 1] >>")).empty());
  EXPECT_EQ(findings_of(annotated("<< /Subtype /FileAttachment /FS null /Rect [0 0 1 1] >>")).size(), 1u);

  // A widget without /AP: no value and no NeedAppearances gives nothing.
  EXPECT_TRUE(findings_of(annotated("<< /Subtype /Widget /FT /Tx /Rect [0 0 10 10] >>")).empty());
  // With NeedAppearances set, a viewer draws the field by itself, so a widget with neither value
  // nor appearance is still reported by its rectangle.
  auto needs = findings_of(annotated("<< /Subtype /Widget /FT /Tx /Rect [0 0 10 10] >>", {}, true));
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0].kind, GeometryFindingKind::FieldValue);
  EXPECT_EQ(needs[0].label, "field value present; Rect-based check only (no /AP to interpret)");
  GeometryResult no_rect = measure(annotated("<< /Subtype /Widget /FT /Tx /V (secret) >>"));
  ASSERT_FALSE(no_rect.ok());
  EXPECT_EQ(no_rect.error().message(),
            "malformed geometry (field carries a /V or /DV value, has no /AP to interpret, and has no usable /Rect to "
            "scope a coarse fallback to)");

  // A field with a value and a baked appearance: the appearance's own
  // findings, then the field-value finding.
  auto baked = findings_of(annotated("<< /Subtype /Widget /FT /Tx /V (x) /Rect [50 700 150 720] /AP << /N 8 0 R >> >>",
                                     {{8, appearance("/BBox [0 0 100 20]", "0 0 100 20 re f")}}));
  // The 100 by 20 /BBox has the size of the rectangle, so the appearance is just moved by (50,
  // 700). The value is reported in addition, since measuring the drawing says nothing about the
  // stored /V.
  ASSERT_EQ(baked.size(), 2u);
  EXPECT_EQ(baked[0].kind, GeometryFindingKind::Path);
  EXPECT_EQ(baked[0].label, "annotation appearance: f @op 1");
  expect_box(baked[0].box, 50, 700, 150, 720);
  EXPECT_EQ(baked[1].kind, GeometryFindingKind::FieldValue);
  EXPECT_EQ(baked[1].label,
            "field carries a /V or /DV value alongside a baked /AP appearance stream — the appearance's rendered "
            "geometry does not, by itself, prove the value is not recoverable");
}

TEST(AnnotationGeometry, AppearanceStreamsAndCoarseFallbacks) {
  const std::string rect = "/Rect [50 700 150 720]";
  struct Case {
    std::string name;
    std::string ap;
    std::vector<std::pair<int, std::string>> objects;
    std::vector<std::string> labels;
  };
  // Each case lists its labels in the order found. Both states of a state dictionary are measured,
  // in the order written, and /D is read when /N is absent. An appearance that cannot be
  // interpreted becomes one coarse finding that quotes the inner failure.
  const std::vector<Case> cases = {
      {"rotated matrix",
       "<< /N 8 0 R >>",
       {{8, appearance("/BBox [0 0 100 20] /Matrix [0 1 -1 0 0 0]", "0 0 100 20 re f")}},
       {"annotation appearance: f @op 1"}},
      {"only D",
       "<< /D 8 0 R >>",
       {{8, appearance("/BBox [0 0 1 1]", "0 0 1 1 re f")}},
       {"annotation appearance: f @op 1"}},
      {"states",
       "<< /N << /On 8 0 R /Off 9 0 R >> >>",
       {{8, appearance("/BBox [0 0 1 1]", "0 0 1 1 re f")}, {9, appearance("/BBox [0 0 1 1]", "0 0 1 1 re S")}},
       {"annotation appearance: f @op 1", "annotation appearance: S (stroke) @op 1"}},
      {"none of N R D", "<< >>", {}, {"annotation /AP dictionary is present but has none of /N, /R, /D"}},
      {"number",
       "<< /N 5 >>",
       {},
       {"/AP entry could not be resolved to a stream or state dictionary (dangling reference or malformed entry)"}},
      {"malformed AP", "7", {}, {"annotation /AP is present but malformed"}},
      {"empty state dict", "<< /N << >> >>", {}, {"annotation appearance state dictionary is empty (no sub-states)"}},
      {"degenerate bbox",
       "<< /N 8 0 R >>",
       {{8, appearance("/BBox [0 0 100 0]", "0 0 1 1 re f")}},
       {"annotation appearance stream could not be safely interpreted (malformed geometry (appearance BBox is "
        "degenerate (zero width/height after /Matrix))); Rect-based coarse fallback"}},
      {"self invoking",
       "<< /N 8 0 R >>",
       {{8, appearance("/BBox [0 0 1 1] /Resources << /XObject << /X 8 0 R >> >>", "/X Do")}},
       {"annotation appearance stream could not be safely interpreted (Form XObject (8, 0) recurses into itself); "
        "Rect-based coarse fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = findings_of(annotated("<< /Subtype /Stamp " + rect + " /AP " + c.ap + " >>", c.objects));
    ASSERT_EQ(found.size(), c.labels.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].label, c.labels[i]);
      // Findings other than paths are the coarse fallbacks, and they must cover the whole
      // annotation rectangle. Path boxes vary by case and are not compared here.
      if (found[i].kind != GeometryFindingKind::Path) expect_box(found[i].box, 50, 700, 150, 720);
    }
  }
  // The rotated appearance still fills the rectangle.
  auto rotated =
      findings_of(annotated("<< /Subtype /Stamp " + rect + " /AP << /N 8 0 R >> >>",
                            {{8, appearance("/BBox [0 0 100 20] /Matrix [0 1 -1 0 0 0]", "0 0 100 20 re f")}}));
  ASSERT_EQ(rotated.size(), 1u);
  // The matrix sends (x, y) to (-y, x), turning the 100 by 20 box into x -20..0 and y 0..100.
  // Fitting that to the rectangle scales x by 100 / 20 = 5 and y by 20 / 100 = 0.2, then shifts
  // it, which gives 50..150 by 700..720 again.
  expect_box(rotated[0].box, 50, 700, 150, 720);

  // Measured directly, the self-invoking stream is refused as recursion.
  Document self = annotated("", {{8, appearance("/BBox [0 0 1 1] /Resources << /XObject << /X 8 0 R >> >>", "/X Do")}});
  // The stream's own id is passed in, so its /X Do counts as re-entry. Here the failure comes back
  // as it is, whereas the annotation pass above turned the same one into a coarse finding.
  auto direct = interpret_appearance_stream(self, Object(ObjectId{8, 0}), ObjectId{8, 0}, Rect{0, 0, 1, 1});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().kind, GeometryFailureKind::FormRecursion);

  // Without a usable rectangle the coarse fallbacks fail the page.
  GeometryResult bare = measure(annotated("<< /Subtype /Stamp /AP << >> >>"));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message(),
            "malformed geometry (annotation /AP dictionary is present but has none of /N, /R, /D, and the annotation "
            "has no usable /Rect to scope a coarse fallback to)");

  // Content that cannot be measured fails before any annotation is read.
  Document both = one_page("BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI", "", {}, "/Annots [<< /Subtype /Stamp /AP 7 >>]");
  // The annotation has a malformed /AP and no /Rect, so it would fail the page too, with a
  // different kind. Getting InlineImage shows which of the two was reached first.
  GeometryResult first = measure(both);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, GeometryFailureKind::InlineImage);

  // An empty /Annots array on a page without content is a valid measurement, not an error.
  GeometryResult annots_bad = measure(annotated("", {}, false));
  EXPECT_TRUE(annots_bad.ok());
}

TEST(SentenceFragment, EscapesControlsAndBidiAndCutsLongNames) {
  EXPECT_EQ(sentence_fragment("Fm0"), "Fm0");
  // Control characters are written as \x and two hex digits, so a name cannot break the sentence
  // over several lines.
  EXPECT_EQ(sentence_fragment("a\nb\x1B"), "a\\x0Ab\\x1B");
  EXPECT_EQ(sentence_fragment("x\u202Eevil\u2066"), "x\\u{202E}evil\\u{2066}");
  // 0xFF cannot occur in valid UTF-8, so it is escaped as a single byte and reading resumes with
  // the next character.
  EXPECT_EQ(sentence_fragment("\xFF"
                              "ok"),
            "\\xFFok");
  // 64 characters are kept and "..." is added after them, which makes 67 in all.
  EXPECT_EQ(sentence_fragment(std::string(100, 'n')), std::string(64, 'n') + "...");

  // A hostile XObject name reaches the failure sentence escaped and cut.
  GeometryResult r = measure(one_page("/A#0A#E2#80#AEB Do"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "XObject /A\\x0A\\u{202E}B could not be resolved or classified");
}

}  // namespace
}  // namespace veskar
