/*
 * Checks how a PDF page's resources are looked up and how the paint walker uses them. One fixture
 * document feeds direct lookups of colour spaces, graphics states and forms, and then a walk whose
 * records must carry the right keys and boxes. The last test runs the whole path on a real
 * rendering: PostScript becomes a PDF, its operations are walked into paint records, and those are
 * compared with word boxes from a separate reader. The walker needs the page's operations, its
 * resources, an empty form stack and an output object, and callers read the output's incomplete
 * flag as well as its records.
 */
#include "veskar/content/paint_resources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/content/covered_text.hpp"
#include "veskar/content/model.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// Any outcome other than a full parse fails the test and yields an empty list, so the caller
// carries on with no operations. The operations are moved out of the local read result rather than
// copied.
std::vector<ContentOp> page_ops(const Document& doc, ObjectId page) {
  auto ids = doc.page_contents(page);
  EXPECT_TRUE(ids.ok());
  ContentRead<ContentOp> read = page_content_ops(doc, *ids);
  auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  EXPECT_TRUE(parsed);
  return parsed ? std::move(parsed->operations) : std::vector<ContentOp>{};
}

// EXPECT is used because gtest's fatal ASSERT macros return without a value and only work in void
// functions. The conditional asks for the error text only when there is an error.
Document load(const std::string& bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return std::move(doc).value();
}

// A page whose resources exercise every lookup; its parent holds a second
// resource dictionary that lookups fall back to.
std::string resource_fixture() {
  // Several objects serve two roles. Object 5, a bare name, is a valid colour space under /Ref but
  // not a dictionary under /NotDict. Object 9, a plain dictionary, is a valid graphics state but
  // not a form under /Dict. Object 15 lists itself in its own resources, which makes the loop for
  // the walking test.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2,
              "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /ColorSpace << /Inherited /DeviceCMYK >> "
              "/XObject << /Parent 11 0 R >> >> >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >>")
      .object(
          4,
          "<< /ColorSpace << /Gray /DeviceGray /RgbArr [/DeviceRGB] /Ref 5 0 R /Icc [/ICCBased 6 0 R] "
          "/Indexed [/Indexed /DeviceRGB 1 <000000FFFFFF>] /Odd 7 >> "
          "/ExtGState << /Plain << /ca 1 /CA 1.0 /BM /Normal /SMask /None /TR /Identity >> "
          "/Half << /ca 0.5 /CA 0 >> /Blend << /BM [/Compatible /Normal] >> /Multiply << /BM [/Normal /Multiply] >> "
          "/Mask << /SMask 8 0 R >> /Tr2 << /TR2 /Default >> /TrFn << /TR 8 0 R >> /Tr2Fn << /TR2 8 0 R >> "
          "/Ref 9 0 R /NotDict 5 0 R >> "
          "/XObject << /Fm1 10 0 R /Im1 12 0 R /NoSub 13 0 R /Bad 14 0 R /Dict 9 0 R /Loop 15 0 R >> >>")
      .object(5, "/DeviceRGB")
      .object(6, "<< /N 3 >>")
      .object(8, "<< /FunctionType 2 >>")
      .object(9, "<< /ca 0.2 >>")
      .stream(10,
              "/Type /XObject /Subtype /Form /BBox [0 0 50 20] /Matrix [2 0 0 2 10 10] "
              "/Resources << /ColorSpace << /Gray /DeviceRGB /Own /DeviceCMYK >> >>",
              "0 g 0 0 50 20 re f", testing::Compress::Flate)
      .stream(11, "/Subtype /Form", "0 0 1 1 re f")
      .stream(12, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80")
      .stream(13, "/Type /XObject", "0 0 1 1 re f")
      .stream(14, "/Subtype /Form", "0 0 1 1 re f (unterminated")
      .stream(15, "/Subtype /Form /Resources << /XObject << /Loop 15 0 R >> >>", "0 0 1 1 re f /Loop Do")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

TEST(DocumentPaintResources, LooksUpThePageChain) {
  const Document doc = load(resource_fixture());
  int reads = 0;
  // Wraps the real reader so that the test can tell a fresh read from a cached one. The counter is
  // captured by reference, so resetting it later takes effect here.
  auto counting_reader = [&](const Document& d, ObjectId id) {
    ++reads;
    return read_form_content(d, id);
  };
  auto res = DocumentPaintResources::for_page(doc, ObjectId{3, 0}, counting_reader);
  ASSERT_TRUE(res.ok());
  DocumentPaintResources& r = **res;

  // Pattern doubles as the answer for a space that cannot be judged: ICC-based, indexed, a number,
  // or an absent name. /Inherited shows that the fallback works name by name, since the page has a
  // /ColorSpace dictionary of its own that simply lacks this entry.
  const std::vector<std::pair<std::string, ColourFamily>> spaces = {
      {"Gray", ColourFamily::Gray},       {"RgbArr", ColourFamily::Rgb},      {"Ref", ColourFamily::Rgb},
      {"Icc", ColourFamily::Pattern},     {"Indexed", ColourFamily::Pattern}, {"Odd", ColourFamily::Pattern},
      {"Missing", ColourFamily::Pattern}, {"Inherited", ColourFamily::Cmyk},
  };
  for (const auto& [name, family] : spaces) EXPECT_EQ(r.colour_space(name), family) << name;

  // Two levels of absence matter here. An empty optional means that no graphics state dictionary
  // was found, while an empty flag inside a present value means that the dictionary lacks that
  // key.
  struct GsCase {
    std::string name;
    std::optional<ExtGStateFlags> want;
  };
  // A blend mode array counts as normal only if its entries allow it: [/Compatible /Normal]
  // passes, but [/Normal /Multiply] does not, although its first entry is normal. A transfer
  // function under either /TR or /TR2 clears the identity flag.
  const std::vector<GsCase> gstates = {
      {"Plain", ExtGStateFlags{true, true, true, true, true}},
      {"Half", ExtGStateFlags{false, false, std::nullopt, std::nullopt, std::nullopt}},
      {"Blend", ExtGStateFlags{.normal_blend = true}},
      {"Multiply", ExtGStateFlags{.normal_blend = false}},
      {"Mask", ExtGStateFlags{.no_soft_mask = false}},
      {"Tr2", ExtGStateFlags{.identity_transfer = true}},
      {"TrFn", ExtGStateFlags{.identity_transfer = false}},
      {"Tr2Fn", ExtGStateFlags{.identity_transfer = false}},
      {"Ref", ExtGStateFlags{.fill_opaque = false}},
      {"NotDict", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const GsCase& c : gstates) {
    SCOPED_TRACE(c.name);
    const std::optional<ExtGStateFlags> got = r.ext_gstate(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // The assertion above has shown that both sides agree, so an empty result is the expected one
    // and there are no flags to compare.
    if (!got) continue;
    EXPECT_EQ(got->fill_opaque, c.want->fill_opaque);
    EXPECT_EQ(got->stroke_opaque, c.want->stroke_opaque);
    EXPECT_EQ(got->normal_blend, c.want->normal_blend);
    EXPECT_EQ(got->no_soft_mask, c.want->no_soft_mask);
    EXPECT_EQ(got->identity_transfer, c.want->identity_transfer);
  }
  EXPECT_FALSE(r.default_spaces());

  // Forms.
  EXPECT_TRUE(std::holds_alternative<FormNotPaintable>(r.form_xobject("Missing", true)));
  EXPECT_TRUE(std::holds_alternative<FormNotPaintable>(r.form_xobject("Im1", true)));
  EXPECT_TRUE(std::holds_alternative<FormNotPaintable>(r.form_xobject("Dict", true)));
  // A stream without /Subtype might still be a form, so it is reported as unreadable and not as
  // something that paints nothing.
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("NoSub", true)));
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Bad", true)));
  // The refusal must not be remembered: the same name is read successfully further down, once
  // reading is allowed.
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Fm1", false))) << "budget spent";
  EXPECT_TRUE(std::holds_alternative<FormXObject>(r.form_xobject("Parent", true))) << "falls back to the parent";

  // Lookups above may already have used the reader, so the count restarts just before the first
  // permitted read of Fm1.
  reads = 0;
  FormLookup first = r.form_xobject("Fm1", true);
  ASSERT_TRUE(std::holds_alternative<FormXObject>(first));
  const FormXObject& fm = std::get<FormXObject>(first);
  EXPECT_EQ(fm.bbox, (Rect{0, 0, 50, 20}));
  EXPECT_EQ(fm.matrix, (Matrix{2, 0, 0, 2, 10, 10}));
  EXPECT_EQ(fm.id, (ObjectId{10, 0}));
  EXPECT_TRUE(fm.indirect);
  EXPECT_FALSE(fm.partial);
  ASSERT_TRUE(fm.operations);
  // The content decodes to three operations: g, re and f.
  EXPECT_EQ(fm.operations->size(), 3u);
  // The form's own resources come first, then the page's.
  EXPECT_EQ(fm.resources->colour_space("Gray"), ColourFamily::Rgb);
  EXPECT_EQ(fm.resources->colour_space("Own"), ColourFamily::Cmyk);
  EXPECT_EQ(fm.resources->colour_space("RgbArr"), ColourFamily::Rgb);
  // Parsed once per object and shared.
  FormLookup again = fm.resources->form_xobject("Fm1", true);
  ASSERT_TRUE(std::holds_alternative<FormXObject>(again));
  // Comparing the pointers, not the contents, proves that the second lookup returned the same
  // parsed list. That lookup went through the form's resources, which have no /XObject entry, and
  // so reached the page's.
  EXPECT_EQ(std::get<FormXObject>(again).operations.get(), fm.operations.get());
  EXPECT_EQ(reads, 1);

  EXPECT_FALSE(r.incomplete());
  fm.resources->mark_incomplete();
  EXPECT_TRUE(r.incomplete()) << "a form's resources mark the page";
}

TEST(DocumentPaintResources, DefaultColourSpaces) {
  struct Case {
    std::string resources;
    bool defaults;
  };
  // The mere presence of a Default name is enough, even where /DefaultRGB maps to plain
  // /DeviceRGB. A /ColorSpace that is not a dictionary also counts as having defaults, the
  // cautious answer when its names cannot be listed.
  const std::vector<Case> cases = {
      {"<< >>", false},
      {"<< /ColorSpace << /CS0 /DeviceRGB >> >>", false},
      {"<< /ColorSpace << /DefaultRGB /DeviceRGB >> >>", true},
      {"<< /ColorSpace << /DefaultGray /DeviceGray >> >>", true},
      {"<< /ColorSpace << /DefaultCMYK /DeviceCMYK >> >>", true},
      {"<< /ColorSpace /DeviceRGB >>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + c.resources + " >>")
        .xref_table()
        .trailer()
        .startxref();
    const Document doc = load(pdf.str());
    auto res = DocumentPaintResources::for_page(doc, ObjectId{3, 0});
    ASSERT_TRUE(res.ok());
    EXPECT_EQ((*res)->default_spaces(), c.defaults);
  }
}

TEST(DocumentPaintResources, WalkedFormLoopIsCaughtAndMarked) {
  const Document doc = load(resource_fixture());
  auto res = DocumentPaintResources::for_page(doc, ObjectId{3, 0});
  ASSERT_TRUE(res.ok());
  WalkOutput out;
  std::vector<ObjectId> stack;
  const std::vector<ContentOp> ops = *decode_content("/Loop Do /Fm1 Do");
  walk_paint_coverage(ops, **res, WalkState{}, {}, 0, stack, out);
  // Operation 0 invokes Loop, whose fill is its operation 1, giving key {0, 1}; the nested Loop
  // adds no record. Fm1 gives the second record, with x from 0*2+10 to 50*2+10 and y from 0*2+10
  // to 20*2+10.
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].key, (PaintKey{0, 1}));
  EXPECT_EQ(out.records[1].box, (Rect{10, 10, 110, 50}));  // the form's box under its matrix
  EXPECT_TRUE(out.incomplete);
  // Each form entered must also be left, even when a nested invocation was refused.
  EXPECT_TRUE(stack.empty());
}

// Text drawn by Ghostscript from PostScript, then a rectangle painted over
// it (or before it). The words' boxes come from pdftotext, an independent
// reader; the paint from our walker over the page's own resources.
TEST(CoveredTextRealCase, GhostscriptRectangleOverText) {
  // Each showpage ends one page, in the order of the table below. The box spans y 690 to 730
  // around a baseline at 700, while the band on the last page stops at 698, just under it.
  const std::string ps = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/text { /Helvetica findfont 24 scalefont setfont 72 700 moveto (Sealed settlement figure) show } def
/box { 60 690 340 40 rectfill } def
text 0 setgray box showpage
text 1 setgray box showpage
text 0.5 setgray box showpage
0 setgray box text showpage
0 0 1 setrgbcolor text 0.2 setgray 60 690 340 8 rectfill showpage
)";
  auto pdf = testing::ps_to_pdf(ps);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  auto words = testing::pdftotext_words(testing::pdf_bytes(*pdf));
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), 5u);

  const Document doc = load(*pdf);
  auto pages = doc.page_ids();
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages->size(), 5u);

  struct Want {
    std::string name;
    bool covered;
  };
  const std::vector<Want> want = {
      {"black rectangle after the text", true},
      {"white rectangle after the text (light paint hides text too)", true},
      {"mid-gray rectangle after the text", false},
      {"black rectangle before the text", false},
      {"dark band under the baseline", false},
  };
  for (size_t p = 0; p < want.size(); ++p) {
    SCOPED_TRACE(want[p].name);
    const std::vector<ContentOp> ops = page_ops(doc, (*pages)[p]);
    auto res = DocumentPaintResources::for_page(doc, (*pages)[p]);
    ASSERT_TRUE(res.ok());
    WalkOutput out;
    std::vector<ObjectId> stack;
    walk_paint_coverage(ops, **res, WalkState{}, {}, 0, stack, out);
    EXPECT_FALSE(out.incomplete);

    // The text key: the page's text-showing operation.
    std::optional<uint64_t> shown;
    // The index of the operation in the page's list is its key. If there were several text
    // operations, the last would win.
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].op == "Tj" || ops[i].op == "TJ" || ops[i].op == "'" || ops[i].op == "\"") shown = i;
    }
    ASSERT_TRUE(shown);
    const PaintKey text_key = {*shown};

    const testing::TextPage& page = (*words)[p];
    ASSERT_EQ(page.words.size(), 3u);
    for (const testing::TextWord& w : page.words) {
      SCOPED_TRACE(w.text);
      // The word boxes are measured down from the top of the page and PDF space runs up from the
      // bottom, so the edges swap. On a page 792 high, a word from 70 to 94 would become 698 to
      // 722.
      const Rect box{w.box.x0, page.height - w.box.y1, w.box.x1, page.height - w.box.y0};
      bool covered = false;
      // Records are tested one at a time, so a word counts as covered only if a single record
      // covers it. The key lets the check tell paint laid before the text from paint laid after
      // it.
      for (const PaintRecord& r : out.records) covered = covered || paint_covers_text(r, box, text_key);
      EXPECT_EQ(covered, want[p].covered);
    }
  }
}

}  // namespace
}  // namespace veskar
