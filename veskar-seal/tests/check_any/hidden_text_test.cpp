// The Check of any PDF on the ways badly redacted files hide text that a
// reader still extracts (under images and shadings, in the colour of the
// ground, invisible, clipped, off the page, too small), on files whose text
// must stay visible and Safe to Send, and on navigation that is not active
// content. pdftotext, an independent reader, shows the hidden text is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

// The text has no parentheses or backslashes, so it can stand unescaped in a PDF literal string.
// At 12 points in Helvetica it is about 144 points wide, from x 72 to about 216, which the boxes
// of "70 695 200 20 re" (x 70 to 270, y 695 to 715) cover fully.
constexpr std::string_view kSecret = "Witness ana@example.org";
// Only the start of the note, for matching with has_line. The hidden cases demand its absence, and
// the table of visible files demands it or its absence case by case.
constexpr std::string_view kVisibleNote = "Sensitive-looking text is visible";

// |setup| lands between BT and the font operator, so shown("1 g") gives "BT 1 g /F1 12 Tf 72 700
// Td (...) Tj ET". Colour, line width and render mode belong to the graphics state and outlast ET:
// whatever a caller appends inherits them unless it sets its own, as the "0 Tr" and "0 g" in later
// cases do.
std::string shown(std::string_view setup = {}, std::string_view at = "72 700", std::string_view size = "12") {
  return "BT " + std::string(setup) + " /F1 " + std::string(size) + " Tf " + std::string(at) + " Td (" +
         std::string(kSecret) + ") Tj ET";
}

// Extra: an object of a fixture page's file, numbered from 100 on; a
// stream when |data| is given.
struct Extra {
  // For a stream this holds bare entries such as "/Type /XObject ...", without the double angle
  // brackets; for a plain object it is the whole object, brackets included.
  std::string dict;
  // What counts is whether a value is present, not whether it is empty: an empty string still
  // makes a stream, while leaving it out makes a plain object.
  std::optional<std::string> data;
};

// page_pdf: one Letter page drawing |content| with Helvetica as /F1, its
// resources extended by |resources|, its dictionary by |page_extra|.
std::string page_pdf(std::string_view content, std::string_view resources = {}, const std::vector<Extra>& extra = {},
                     std::string_view page_extra = {}, std::string_view catalog_extra = {},
                     std::string_view trailer = "/Root 1 0 R") {
  // Numbers 1, 2, 3, 10 and 11 are taken here, so a caller may refer to 3 0 R for Helvetica and 10
  // 0 R for the page from any extra entry, annotation or destination.
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> " +
                     std::string(resources) + " >> /Contents 11 0 R " + std::string(page_extra) + " >>");
  pdf.stream(11, "", content);
  // An entry's place in |extra| is its object number: the first is 100, the second 101. The
  // references written in |resources|, |page_extra|, |catalog_extra| and other entries rely on
  // that, so inserting or reordering entries means renumbering them.
  for (size_t i = 0; i < extra.size(); ++i) {
    const int num = static_cast<int>(100 + i);
    if (extra[i].data) {
      pdf.stream(num, extra[i].dict, *extra[i].data);
    } else {
      pdf.object(num, extra[i].dict);
    }
  }
  // A cross-reference table records byte offsets, so it follows the last object. |trailer|
  // replaces the default entries instead of adding to them; a caller that wants /Info must repeat
  // /Root.
  pdf.xref_table().trailer(trailer).startxref();
  return pdf.str();
}

// One 8-bit gray sample makes the whole picture: 0x00 is black, 0xff white. The default pixel
// needs its explicit length of 1, because a view made from the bare literal would stop at the zero
// byte and be empty. |more| adds dictionary entries such as /SMask or /Decode.
Extra gray_image(std::string_view more = {}, std::string_view pixel = std::string_view("\x00", 1)) {
  return {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
              std::string(more),
          std::string(pixel)};
}

const std::string& black_image_over_text() {
  static const std::string pdf =
      page_pdf(shown() + " q 200 20 0 0 70 695 cm /Im1 Do Q", "/XObject << /Im1 100 0 R >>", {gray_image()});
  return pdf;
}

// Matches the beginning of a line, case included, so a phrase further inside a line does not
// count. An empty |start| matches the first line there is, which is why the table of states tests
// for an empty line before it calls this.
bool has_line(const CheckResultView& view, std::string_view start) {
  for (const std::string& line : all_lines(view)) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// Shared by the test of the Check and the test of the independent reader, so a new case must
// satisfy both: the Check reports it, and pdftotext still extracts the text. |blocking| defaults
// to true; cases that end in false are reported for review without blocking.
struct HiddenCase {
  const char* name;
  std::string pdf;
  std::string_view line;  // the start of the finding's line
  bool blocking = true;
};

// Builds the whole list afresh at each call. The |line| views point into string literals, so they
// stay valid after the local constants here go out of scope.
std::vector<HiddenCase> hidden_cases() {
  constexpr std::string_view kUnderImage =
      "Text is still in the file under an image or shading painted over it on page 1";
  constexpr std::string_view kSameColour = "Text is drawn in the same colour as its background on page 1";
  constexpr std::string_view kInvisible = "Text is drawn invisibly on page 1";
  constexpr std::string_view kClipped = "Text is clipped away so that it does not show on page 1";
  std::vector<HiddenCase> out;
  out.push_back({"black image XObject over the text", black_image_over_text(), kUnderImage});
  // The one byte between ID and EI is the entire image, a black sample. It is appended as a string
  // of length 1, since a zero byte inside a literal would cut the text short when converted.
  out.push_back(
      {"black inline image over the text",
       page_pdf(shown() + " q 200 20 0 0 70 695 cm BI /W 1 /H 1 /CS /G /BPC 8 ID " + std::string(1, '\0') + " EI Q"),
       kUnderImage});
  // The function runs from gray 0 to gray 0, so the shading is black throughout. sh paints the
  // whole clip region, so the rectangle is made the clip first; without it the shading would fill
  // the page.
  out.push_back({"shading over the text",
                 page_pdf(shown() + " q 70 695 200 20 re W n /Sh1 sh Q", "/Shading << /Sh1 100 0 R >>",
                          {{"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 "
                            "/Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >>"}}),
                 kUnderImage});
  // The order decides the finding. The box comes first and is the ground the text stands on, so
  // this is a matter of colour; the same box drawn after the text is a cover, as the "real box
  // over live text" case expects.
  out.push_back(
      {"black text on a black box painted first", page_pdf("0 g 70 695 200 20 re f " + shown("0 g")), kSameColour});
  out.push_back({"dark blue text on the same blue box",
                 page_pdf("0 0 0.5 rg 70 695 200 20 re f " + shown("0 0 0.5 rg")), kSameColour});
  // Nothing is painted before the text, so its ground is the bare page, which counts as white.
  out.push_back({"white text on the bare page", page_pdf(shown("1 g")), kSameColour});
  // Mode 2 fills the glyphs and then strokes them. A 20-point line reaches 10 points to either
  // side of the outline, more than the strokes of 12-point letters can survive, so white buries
  // the black fill. The visible cases hold the counterpart, a 0.3-point outline that eats only
  // 0.15 points inward.
  out.push_back({"a wide white stroke over the glyphs' black fill", page_pdf(shown("0 g 1 G 2 Tr 20 w")), kSameColour});
  // Here the text differs from the white ground by 0.03 in each component, so the comparison has
  // to allow a tolerance: a test for exact equality would miss it.
  out.push_back({"near-white text on the bare page", page_pdf(shown("0.97 0.97 0.97 rg")), kSameColour});
  // Mode 3 neither fills nor strokes. Mode 7, in the next case, paints nothing either and only
  // adds the glyphs to the clipping path.
  out.push_back({"render mode 3", page_pdf(shown("3 Tr")), kInvisible});
  out.push_back({"render mode 7", page_pdf(shown("7 Tr")), kInvisible});
  // A widget is no comment to review: readers extract what its appearance
  // draws as the page's own text.
  out.push_back({"white text in a widget's appearance",
                 page_pdf("BT /F1 12 Tf 72 600 Td (Application form) Tj ET", {},
                          {{"<< /Type /Annot /Subtype /Widget /Rect [70 695 290 715] /AP << /N 101 0 R >> >>"},
                           {"/Type /XObject /Subtype /Form /BBox [0 0 220 20] /Resources << /Font << /F1 3 0 R >> >>",
                            shown("1 g", "2 5")}},
                          "/Annots [100 0 R]"),
                 kSameColour});
  // A widget's appearance is scaled so that its box fits /Rect. Here 220 by 20 is squeezed into 1
  // by 1, so 12-point letters end up 12 / 20 = 0.6 points high: the size on the page counts, not
  // the one given to Tf.
  out.push_back({"a widget's appearance fitted to a one-point box",
                 page_pdf("BT /F1 12 Tf 72 600 Td (Application form) Tj ET", {},
                          {{"<< /Type /Annot /Subtype /Widget /Rect [70 695 71 696] /AP << /N 101 0 R >> >>"},
                           {"/Type /XObject /Subtype /Form /BBox [0 0 220 20] /Resources << /Font << /F1 3 0 R >> >>",
                            shown({}, "2 5")}},
                          "/Annots [100 0 R]"),
                 "Text is too small to read on page 1"});
  // /Rect is as large as the appearance box, so nothing is scaled. The words start at x 300 while
  // the box ends at x 220, and an appearance is clipped to its box.
  out.push_back({"a widget's words beyond its appearance box",
                 page_pdf("BT /F1 12 Tf 72 600 Td (Application form) Tj ET", {},
                          {{"<< /Type /Annot /Subtype /Widget /Rect [70 695 290 715] /AP << /N 101 0 R >> >>"},
                           {"/Type /XObject /Subtype /Form /BBox [0 0 220 20] /Resources << /Font << /F1 3 0 R >> >>",
                            shown({}, "300 5")}},
                          "/Annots [100 0 R]"),
                 kClipped});
  // The clip covers only the corner from 0 0 to 10 10, while the text starts at 72 700.
  out.push_back({"clipped to nothing", page_pdf("q 0 0 10 10 re W n " + shown() + " Q"), kClipped});
  out.push_back(
      {"inside a form whose box leaves it out",
       page_pdf("/Fm1 Do", "/XObject << /Fm1 100 0 R >>",
                {{"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /Font << /F1 3 0 R >> >>", shown()}}),
       kClipped});
  // Mode 4 fills the glyphs and also adds them to the clip, which takes effect at ET. From then on
  // only the dot of a 1-point full stop near 500 10 can be painted, and the text at 72 700 misses
  // it. No q and Q may come between the two, because Q would restore the wider clip.
  out.push_back({"clipped to the glyphs of an earlier text object",
                 page_pdf("BT /F1 1 Tf 4 Tr 500 10 Td (.) Tj ET " + shown("0 Tr")), kClipped});
  // The text lies at y 700, inside the media box but above the crop box, which ends at y 300. The
  // name of this case is also a key: the pdftotext test compares against it to leave out the one
  // case that reader cannot see.
  out.push_back({"off the crop box", page_pdf(shown(), {}, {}, "/CropBox [0 0 300 300]"),
                 "Text is placed outside the visible page on page 1"});
  out.push_back({"at half a point", page_pdf(shown({}, "72 700", "0.5")), "Text is too small to read on page 1"});
  // The second entry becomes object 101, the mask that the first one names. Its sample 0x80 is 128
  // of 255, about half opaque, so the image is not proven to be a cover and the finding does not
  // block.
  out.push_back({"under a soft-masked image",
                 page_pdf(shown() + " q 200 20 0 0 70 695 cm /Im1 Do Q", "/XObject << /Im1 100 0 R >>",
                          {gray_image("/SMask 101 0 R"), gray_image({}, "\x80")}),
                 "Text lies under a masked or partly transparent image on page 1", false});
  // /Decode [1 0] turns sample 0xff into gray 0, so the image paints black although its data reads
  // as white. The expected finding is the one for masked images, and it does not block.
  out.push_back({"under a decode-inverted image",
                 page_pdf(shown() + " q 200 20 0 0 70 695 cm /Im1 Do Q", "/XObject << /Im1 100 0 R >>",
                          {gray_image("/Decode [1 0]", "\xff")}),
                 "Text lies under a masked or partly transparent image on page 1", false});
  // The same render mode 3 blocks when it stands on a bare page. Here an image of 612 by 792 fills
  // the page first, which is what a scan with recognised text looks like, so the finding has its
  // own wording and only asks for review.
  out.push_back({"a scan's invisible text over its page image",
                 page_pdf("q 612 0 0 792 0 0 cm /Im1 Do Q " + shown("3 Tr"), "/XObject << /Im1 100 0 R >>",
                          {gray_image({}, "\xf0")}),
                 "A scanned page carries invisible searchable text on page 1", false});
  // What is not proven either way is reviewed, with what was not proven.
  out.push_back({"text in a pattern colour",
                 page_pdf(shown("/Pattern cs /P1 scn"), "/Pattern << /P1 100 0 R >>",
                          {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
                            "/Resources << >>",
                            "0 g 0 0 4 4 re f"}}),
                 "Text is drawn in a colour or by a Type 3 font that Veskar cannot evaluate on page 1", false});
  // Fonts the text model does not follow: a size a graphics state sets, and
  // blank glyphs drawn where ToUnicode gives a reader words.
  out.push_back({"a graphics state setting the font size to 0",
                 page_pdf("BT /F1 12 Tf /Gf gs 72 700 Td (" + std::string(kSecret) + ") Tj ET",
                          "/ExtGState << /Gf << /Font [3 0 R 0] >> >>"),
                 "Text is drawn in a colour or by a Type 3 font that Veskar cannot evaluate on page 1", false});
  // Codes 33 to 126 draw blanks, while ToUnicode maps 0x20 to 0x7E onto themselves: code 0x57
  // shows nothing but is extracted as "W". What is drawn and what is read part ways, and the
  // font's encoding alone tells it.
  out.push_back(
      {"letters drawn as space glyphs that ToUnicode reads as text",
       page_pdf("BT /F2 12 Tf 72 700 Td (" + std::string(kSecret) + ") Tj ET", "/Font << /F1 3 0 R /F2 100 0 R >>",
                {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                  "/WinAnsiEncoding /Differences [33" +
                  [] {
                    // /Differences numbers names upward from its starting code 33, so 94 names are
                    // needed to reach 126.
                    std::string names;
                    for (int code = 33; code <= 126; ++code) names += " /space";
                    return names;
                  }() +
                  "] >> /ToUnicode 101 0 R >>"},
                 {"",
                  "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
                  "begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> "
                  "endbfrange endcmap CMapName currentdict /CMap defineresource pop end end"}}),
       "Text is drawn in a colour or by a Type 3 font that Veskar cannot evaluate on page 1", false});
  // With a /DefaultGray resource, the g operator paints through that colour space. Its function
  // gives 1 for any input, so "0 g" comes out white. Judging by the operand alone would take this
  // text for black and visible.
  out.push_back({"black text a default gray space turns white",
                 page_pdf(shown("0 g"),
                          "/ColorSpace << /DefaultGray [/Separation /Ink /DeviceGray << /FunctionType 2 /Domain [0 1] "
                          "/C0 [1] /C1 [1] /N 1 >>] >>"),
                 "Text is drawn in a colour or by a Type 3 font that Veskar cannot evaluate on page 1", false});
  out.push_back({"half-transparent text", page_pdf(shown("/Ga gs"), "/ExtGState << /Ga << /ca 0.5 >> >>"),
                 "Text is drawn partly transparent, through a soft mask or with a blend mode on page 1", false});
  // The shading is painted before the text, unlike in the earlier case where it comes after. White
  // letters might well show on it, but the ground's colour is not established, so the case asks
  // for review and does not block.
  out.push_back({"text on a shading",
                 page_pdf("q 70 695 200 20 re W n /Sh1 sh Q " + shown("1 g"), "/Shading << /Sh1 100 0 R >>",
                          {{"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 "
                            "/Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >>"}}),
                 "Text stands on an image, a shading, a pattern or a colour close to its own on page 1", false});
  // Paint that keeps too little of what lies under it is a cover, however
  // it is composited: black multiplied at full opacity, or washes of half
  // opacity stacked until a tenth shows through.
  constexpr std::string_view kUnderBox = "Text is still in the file under a painted box on page 1";
  // Multiplying by black gives 0 whatever lies beneath, so nothing of the text remains although
  // the blend mode is not Normal.
  out.push_back({"black multiplied over the text",
                 page_pdf(shown() + " q /Gm gs 0 g 70 695 200 20 re f Q", "/ExtGState << /Gm << /BM /Multiply >> >>"),
                 kUnderBox});
  // Every wash at opacity 0.5 lets half of what is below through: 0.5, then 0.25, then 0.125 after
  // the third. One wash alone would leave the text readable, so the layers have to be judged
  // together.
  out.push_back({"three half-opacity black washes stacked over the text",
                 page_pdf(shown() + " q /Gh gs 0 g 70 695 200 20 re f 70 695 200 20 re f 70 695 200 20 re f Q",
                          "/ExtGState << /Gh << /ca 0.5 >> >>"),
                 kUnderBox});
  out.push_back({"a mid-gray box painted over the text", page_pdf(shown() + " 0.5 g 70 695 200 20 re f"),
                 "Something drawn after the text lies over it on page 1", false});
  // A Type 3 font whose one glyph is a filled square, drawn by an
  // annotation's appearance over the line.
  out.push_back(
      {"block glyphs of an annotation's appearance over the text",
       page_pdf(shown(), {},
                {{"<< /Type /Annot /Subtype /Widget /Rect [70 695 290 715] /AP << /N 101 0 R >> >>"},
                 {"/Type /XObject /Subtype /Form /BBox [0 0 220 20] /Resources << /Font << /FB 102 0 R >> >>",
                  "BT 0 g /FB 16 Tf 0 3 Td (AAAAAAAAAAAAAA) Tj ET"},
                 {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                  "/FirstChar 65 /LastChar 65 /Widths [1000] /Encoding << /Differences [65 /blk] >> "
                  "/CharProcs << /blk 103 0 R >> /Resources << >> >>"},
                 {"", "1000 0 0 -300 1000 900 d1 0 -300 1000 1200 re f"}},
                "/Annots [100 0 R]"),
       "Something drawn after the text lies over it on page 1", false});
  // The third number of the box is a string, so it has no usable width. The expected result is a
  // finding of its own, rather than a silent fall back to the media box that would call the text
  // visible.
  out.push_back({"a page whose visible box cannot be read", page_pdf(shown(), {}, {}, "/CropBox [0 0 (a) 9]"),
                 "The visible area of the page could not be read on page 1", false});
  return out;
}

// State and |blocking| are checked separately because every case needs review and only |blocking|
// tells proven hiding from doubt. The last check guards against a contradiction: a view that
// reports the hiding and also lists the text as visible.
TEST(CheckHiddenText, EveryHidingIsAFindingNeverSafeNorVisible) {
  for (const HiddenCase& c : hidden_cases()) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
    EXPECT_EQ(out.blocking, c.blocking) << view_text(out.view);
    EXPECT_TRUE(has_line(out.view, c.line)) << view_text(out.view);
    EXPECT_FALSE(has_line(out.view, kVisibleNote)) << view_text(out.view);
  }
}

// Text in a layer hidden when the file opens: the layer blocks, and none of
// the page's text is called visible, whichever way the layer is named.
// (pdftotext leaves such layers out; a viewer shows them with one click.)
TEST(CheckHiddenText, TextInAHiddenLayerIsNeverCalledVisible) {
  // The two files differ in how the content names its layer and how the layer is turned off. The
  // first refers to the layer itself, listed under /OFF. The second goes through a membership
  // dictionary, written inline, whose only layer is off because /BaseState turns all layers off.
  const std::pair<const char*, std::string> cases[] = {
      {"a layer hidden when the file opens",
       page_pdf("/OC /L1 BDC " + shown() + " EMC", "/Properties << /L1 100 0 R >>",
                {{"<< /Type /OCG /Name (Notes) >>"}}, {},
                "/OCProperties << /OCGs [100 0 R] /D << /OFF [100 0 R] >> >>")},
      {"a membership dictionary whose layers are all off",
       page_pdf("/OC /M1 BDC " + shown() + " EMC", "/Properties << /M1 << /Type /OCMD /OCGs [100 0 R] >> >>",
                {{"<< /Type /OCG /Name (Notes) >>"}}, {},
                "/OCProperties << /OCGs [100 0 R] /D << /BaseState /OFF >> >>")},
  };
  for (const auto& [name, pdf] : cases) {
    SCOPED_TRACE(name);
    const PdfCheckOutcome out = outcome_of(pdf, context());
    EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
    EXPECT_TRUE(out.blocking) << view_text(out.view);
    EXPECT_TRUE(has_line(out.view, "The file has a layer that is hidden when it opens.")) << view_text(out.view);
    EXPECT_FALSE(has_line(out.view, kVisibleNote)) << view_text(out.view);
  }
}

// The independent reader recovers what the Check calls hidden: these are
// not false alarms about text that is not there.
TEST(CheckHiddenText, AReaderRecoversTheHiddenText) {
  // A case that pdftotext cannot recover would prove nothing about hiding, so this runs over the
  // same list as the test of the Check.
  for (const HiddenCase& c : hidden_cases()) {
    SCOPED_TRACE(c.name);
    auto text = testing::pdftotext_text(testing::pdf_bytes(c.pdf), {"-nopgbrk", "-nodiag"});
    ASSERT_TRUE(text.ok()) << text.error();
    // Comes after the ASSERT, so even for this case pdftotext must run without error. The
    // comparison is by exact name; renaming the case in hidden_cases without changing it here
    // makes this test fail.
    if (std::string_view(c.name) == "off the crop box") continue;  // pdftotext reads the crop box alone
    EXPECT_NE(text->find("ana@example.org"), std::string::npos) << *text;
  }
}

// Text is proven to show only by a drawing of its page: where no renderer
// can run, plain black text is not proven, and the Check says why.
TEST(CheckHiddenText, WithoutARendererTextIsNotProvenToShow) {
  // A copy, so the missing directory set on the next line applies to this check alone.
  CheckContext without = context();
  without.renderer.poppler_dir = "/nonexistent-veskar-renderer";
  const PdfCheckOutcome out = outcome_of(page_pdf(shown()), without);
  EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
  EXPECT_TRUE(has_line(out.view, "The page could not be drawn to confirm that its text shows on page 1"))
      << view_text(out.view);
  EXPECT_FALSE(has_line(out.view, "Sensitive-looking text is visible")) << view_text(out.view);
  // The control: the same page with an unchanged context is Safe to Send, so the difference above
  // comes from the renderer and not from the page.
  EXPECT_EQ(outcome_of(page_pdf(shown()), context()).state, CheckState::SafeToSend);
}

// jbig2_page_of: JBIG2 data whose page declares |side| pixels square.
std::string jbig2_page_of(uint32_t side) {
  // Writes the highest byte first; each cast keeps only the low 8 bits of the shifted value.
  // 120,000 is 0x0001D4C0 and becomes 00 01 D4 C0.
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Four 32-bit numbers and three zero bytes, 19 bytes in all. The segment's length field is taken
  // from info.size(), so it stays right if this changes. The literal in front of it needs its
  // explicit length of 3 because its middle byte is zero.
  const std::string info = be32(side) + be32(side) + be32(0) + be32(0) + std::string(3, '\0');
  return be32(0) + std::string("\x30\x00\x01", 3) + be32(static_cast<uint32_t>(info.size())) + info;
}

// A page whose drawing would hold more memory than a run of the renderer is
// given (an image whose JBIG2 data declares a page of 120,000 pixels square)
// is not drawn: it is named as a page that could not be drawn, while the
// file's other page is drawn and its text shown.
TEST(CheckHiddenText, APageTooLargeToDrawIsNamedAndTheOthersAreDrawn) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The image occupies x 300 to 400 and y 100 to 200, well away from the text at y 700, so it
  // cannot be taken for a cover: the only thing in question is whether the page can be drawn.
  pdf.stream(4, "", "q 100 0 0 100 300 100 cm /Im Do Q " + shown());
  pdf.stream(5, "", shown());
  // The dictionary claims a modest 100 by 100 pixels; the size is only in the JBIG2 data. At one
  // bit per pixel, 120,000 squared is 14.4 billion bits, or 1.8 GB, so a limit based on the
  // dictionary would let the page through.
  pdf.stream(6,
             "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 1 "
             "/Filter /JBIG2Decode",
             jbig2_page_of(120'000));
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
             "/XObject << /Im 6 0 R >> >> /Contents 4 0 R >>");
  pdf.object(11,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents 5 0 R >>");
  pdf.xref_table().trailer().startxref();
  const PdfCheckOutcome out = outcome_of(pdf.str(), context());
  EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
  // The comma is part of the match: a line that goes on to "page 12" or speaks of "pages 1" does
  // not satisfy it.
  EXPECT_TRUE(has_line(out.view, "The page could not be drawn to confirm that its text shows on page 1,"))
      << view_text(out.view);
}

// The counterweight to the hidden cases: many of these files use the same means (white text,
// outlines, blend modes, ToUnicode, forms) in a way that leaves the text readable, so a detector
// made too eager fails here.
TEST(CheckHiddenText, VisibleTextStaysSafeToSend) {
  struct Clean {
    const char* name;
    std::string pdf;
    bool noted_visible = true;  // page text the detector reads (a form's text is swept apart)
  };
  // A page whose text is short beside an image counts as image-only.
  const std::string letter_body =
      " BT /F1 10 Tf 72 600 Td (Dear Ms Roe, thank you for your letter of the fourth about the harbour office "
      "ledger and its accounts.) Tj ET";
  // The highlight shows why a tint is harmless. Multiplied at opacity 0.4, its blue of 0.23 takes
  // white paper to 1 - 0.4 * 0.77 = 0.69, while black letters stay 0, so the contrast remains. In
  // the em space case the blank glyph is read as a blank, and the other codes read as what they
  // draw.
  const Clean cases[] = {
      {"black on the bare page", page_pdf(shown())},
      {"black text on a white panel", page_pdf("1 g 60 680 300 60 re f " + shown("0 g"))},
      {"white text on a black bar", page_pdf("0 g 70 695 200 20 re f " + shown("1 g"))},
      {"black glyphs with a thin white outline", page_pdf(shown("0 g 1 G 2 Tr 0.3 w"))},
      {"a space glyph its ToUnicode reads as an em space",
       page_pdf("BT /F2 12 Tf 72 700 Td (" + std::string(kSecret) + ") Tj ET", "/Font << /F1 3 0 R /F2 100 0 R >>",
                {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [32 /space] >> "
                  "/ToUnicode 101 0 R >>"},
                 {"",
                  "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
                  "begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <20> <2003> endbfchar 1 "
                  "beginbfrange <21> <7E> <0021> endbfrange endcmap CMapName currentdict /CMap defineresource "
                  "pop end end"}})},
      // A tint keeps what lies under it showing: a highlighter's yellow
      // multiplied over the line, the text of a note on a card multiplied
      // under it.
      {"a highlight multiplied over the text", page_pdf(shown() + " q /Hl gs 1 0.92 0.23 rg 70 695 200 20 re f Q",
                                                        "/ExtGState << /Hl << /ca 0.4 /CA 0.4 /BM /Multiply >> >>")},
      {"text on a note card multiplied onto the page",
       page_pdf("q /Hc gs 1 0.97 0.75 rg 60 680 300 60 re f Q " + shown("0 g"),
                "/ExtGState << /Hc << /BM /Multiply >> >>")},
      {"text over a letterhead image", page_pdf("q 200 20 0 0 70 695 cm /Im1 Do Q " + shown() + letter_body,
                                                "/XObject << /Im1 100 0 R >>", {gray_image({}, "\xe0")})},
      {"text in a drawn form",
       page_pdf(
           "/Fm1 Do", "/XObject << /Fm1 100 0 R >>",
           {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>", shown()}}),
       false},
  };
  for (const Clean& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
    // Compared for equality, so the case marked false must lack the note just as the others must
    // carry it.
    EXPECT_EQ(has_line(out.view, kVisibleNote), c.noted_visible) << view_text(out.view);
  }
}

// ---- One table of files and the state each must keep -----------------------

const std::string& ghostscript_letter() {
  // Ghostscript runs once, at the first call, and later calls share the result. A failure is
  // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and the
  // empty string is then kept for the rest of the run.
  static const std::string pdf = [] {
    auto made = testing::ps_to_pdf(
        "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 12 scalefont setfont\n"
        "72 700 moveto (Dear Ms Roe, thank you for your letter about the harbour office ledger.) show\n"
        "72 680 moveto (The accounts for the fourth quarter are enclosed.) show showpage\n");
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : std::string();
  }();
  return pdf;
}

// hyperref_like: bookmarks and links as a LaTeX hyperref build writes them:
// /GoTo actions in the outline and in links, a /URI link, and an
// /OpenAction destination.
std::string hyperref_like() {
  // By position, 100 is the outline, 101 its one entry, 102 the web link and 103 the link within
  // the document. /Annots and /Outlines rely on these numbers.
  return page_pdf(shown(), {},
                  {{"<< /Type /Outlines /First 101 0 R /Last 101 0 R /Count 1 >>"},
                   {"<< /Title (Introduction) /Parent 100 0 R /A << /S /GoTo /D (section.1) >> >>"},
                   {"<< /Type /Annot /Subtype /Link /Rect [72 690 300 714] /Border [0 0 0] /A << /S /URI "
                    "/URI (https://example.org/) >> >>"},
                   {"<< /Type /Annot /Subtype /Link /Rect [72 650 300 674] /Border [0 0 0] /A << /S /GoTo "
                    "/D [10 0 R /XYZ 0 792 null] >> >>"}},
                  "/Annots [102 0 R 103 0 R]", "/Outlines 100 0 R /OpenAction [10 0 R /Fit] /PageMode /UseOutlines");
}

// incremental_update: a page whose text a later revision replaced.
std::string incremental_update() {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents 11 0 R >>");
  pdf.stream(11, "", shown());
  pdf.xref_table().trailer().startxref();
  // Object 11 is written a second time, after a file that was already complete. The newer table
  // leads readers to this stream, while the bytes of the old one, with the secret, stay in the
  // file.
  pdf.stream(11, "", "BT /F1 12 Tf 72 700 Td (Witness name withheld) Tj ET");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

struct StateCase {
  const char* name;
  std::string pdf;
  CheckState state;
  bool blocking;
  // Left empty, it means that no particular line is asked for, as for files that are Safe to Send.
  std::string_view line = {};  // a line the view must hold
};

TEST(CheckHiddenText, EveryKindOfFileKeepsItsHonestState) {
  // The same letter, with its objects packed into compressed object streams and laid out anew. The
  // ASSERT that follows must stay ahead of the table, which dereferences the result.
  auto linearized =
      testing::qpdf_convert(testing::pdf_bytes(ghostscript_letter()), {"--linearize", "--object-streams=generate"});
  ASSERT_TRUE(linearized.ok()) << linearized.error();
  // Where the secret sits outside the page, the page draws only "Quarterly statement", so the
  // finding can come from nowhere else. The Redact annotation paints nothing, so it counts as a
  // mark to review and not as a cover over the text.
  const StateCase cases[] = {
      {"a plain Ghostscript letter", ghostscript_letter(), CheckState::SafeToSend, false},
      {"the letter linearized by qpdf, with object streams", *linearized, CheckState::SafeToSend, false},
      // Bookmark titles are labels a person reviews; their actions are not
      // active content.
      {"bookmarks and links as hyperref writes them", hyperref_like(), CheckState::NeedsReview, false,
       "The file has links"},
      {"a real box over live text", page_pdf(shown() + " 0 g 70 695 200 20 re f"), CheckState::NeedsReview, true,
       "Text is still in the file under a painted box on page 1"},
      {"an unapplied Redact annotation",
       page_pdf(shown(), {}, {{"<< /Type /Annot /Subtype /Redact /Rect [70 695 270 715] >>"}}, "/Annots [100 0 R]"),
       CheckState::NeedsReview, false, "The file has comments or other markup annotations"},
      {"an incremental update", incremental_update(), CheckState::NeedsReview, false,
       "The file keeps an earlier version of itself"},
      {"a layer hidden when the file opens",
       page_pdf("/OC /L1 BDC " + shown() + " EMC", "/Properties << /L1 100 0 R >>",
                {{"<< /Type /OCG /Name (Notes) >>"}}, {},
                "/OCProperties << /OCGs [100 0 R] /D << /OFF [100 0 R] >> >>"),
       CheckState::NeedsReview, true, "The file has a layer that is hidden when it opens."},
      {"a secret only in the document properties",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {}, {{"<< /Author (ana@example.org) >>"}}, {}, {},
                "/Root 1 0 R /Info 100 0 R"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      {"a secret only in a layer's name, which a viewer lists beside the page",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {},
                {{"<< /Type /OCG /Name (ana@example.org) >>"}}, {},
                "/OCProperties << /OCGs [100 0 R] /D << /Order [100 0 R] >> >>"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      {"a secret only in a field's default value, which a reset puts back",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {},
                {{"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V () /DV (ana@example.org) /F 4 /Rect [72 600 272 "
                  "620] /P 10 0 R >>"}},
                "/Annots [100 0 R]", "/AcroForm << /Fields [100 0 R] >>"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      {"a secret only in a page's private data",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {}, {},
                "/PieceInfo << /App << /Private (ana@example.org) >> >>"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      // A reader decodes a private stream behind a crypt filter as it does
      // one without: both are judged the same.
      {"a secret in a page's private compressed stream",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {},
                {{"/Filter /FlateDecode", testing::flate_compress("Witness ana@example.org")}},
                "/PieceInfo << /App << /Private 100 0 R >> >>"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      {"the same stream behind a crypt filter",
       page_pdf("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", {},
                {{"/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null]",
                  testing::flate_compress("Witness ana@example.org")}},
                "/PieceInfo << /App << /Private 100 0 R >> >>"),
       CheckState::NeedsReview, false, "Document properties, metadata or data a viewer does not show hold"},
      {"a Form XObject that nothing draws",
       page_pdf(
           "BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET", "/XObject << /Fm1 100 0 R >>",
           {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>", shown()}}),
       CheckState::NeedsReview, false, "A drawing object in the file is never shown on a page"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(c.pdf, context());
    EXPECT_EQ(out.state, c.state) << view_text(out.view);
    EXPECT_EQ(out.blocking, c.blocking) << view_text(out.view);
    if (!c.line.empty()) EXPECT_TRUE(has_line(out.view, c.line)) << view_text(out.view);
    // None of these files carries a script. The bookmarks file does have an /OpenAction and /GoTo
    // actions, and this makes sure that mere navigation is not reported as active content.
    EXPECT_FALSE(has_line(out.view, "The file has a script, an automatic action")) << view_text(out.view);
  }
}

// pdfTeX documents installed with the system's packages, where there are
// any: their bookmarks and links navigate, so they never block; and every
// glyph their pages draw draws writing, so the drawing reviews none.
TEST(CheckHiddenText, InstalledPdfTeXDocumentsAreNotBlockedByTheirBookmarks) {
  // With an error code the directory calls do not throw. If the directory is missing, the loop
  // ends at once and the test is skipped. An error on a single file does not end the walk, because
  // increment sets the code anew before the condition reads it.
  std::error_code error;
  size_t checked = 0;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // A file over 8 MiB (8 << 20 bytes) is passed over to bound the work. If the size cannot be
    // read, file_size returns the largest value there is, so that file is passed over too.
    if (!it->is_regular_file(error) || it->path().extension() != ".pdf" || it->file_size(error) > (8u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searches the raw bytes, so a document that names pdfTeX only inside a compressed stream is
    // not picked up.
    if (pdf.find("pdfTeX") == std::string::npos) continue;
    SCOPED_TRACE(it->path().string());
    const PdfCheckOutcome out = outcome_of(pdf, context());
    EXPECT_FALSE(out.blocking) << view_text(out.view);
    EXPECT_FALSE(has_line(out.view, "The file has a script, an automatic action")) << view_text(out.view);
    for (const char* drawn : {"Text draws nothing", "Text is drawn as solid blocks", "Letters of the text are drawn",
                              "A letter drawn on the page", "The page could not be drawn"})
      EXPECT_FALSE(has_line(out.view, drawn)) << view_text(out.view);
    // Stops after four documents, which keeps the time bounded on systems with many.
    if (++checked == 4) break;
  }
  // Without a single document nothing was checked, so the test reports itself as skipped instead
  // of passed.
  if (checked == 0) GTEST_SKIP() << "no pdfTeX document under /usr/share/doc";
}

}  // namespace
}  // namespace veskar
