// Re-deriving the recognised-text layer from an output the engine's own
// drawing made on a Ghostscript page that also carries a label: clean as
// written and after qpdf rewrites it, then one mutation at a time with its
// exact problem list; and the unreadable-content counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../engine/engine_fixtures.hpp"
#include "../pdf-access/doc_fixture.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/content/balance.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/verify/applicability.hpp"
#include "veskar/verify/text_layer.hpp"

namespace veskar {
namespace {

using testing::load_pdf;
using testing::pdf_bytes;
using testing::save_pdf;

// PostScript source for a single 612 by 792 page: a line of visible text at y 700 and a black
// rectangle from (300, 400) to (500, 429), which stands in for a redaction box already painted on
// the page.
constexpr const char* kScannedPage =
    "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
    "/Helvetica findfont 20 scalefont setfont 72 700 moveto (A scanned page) show\n"
    "0 setgray 300 400 200 29 rectfill showpage\n";

// The region has the same corner and size as the rectfill in kScannedPage (300 400 200 29), so the
// two must be changed together.
const std::vector<RegionSpec> kRegions{{0, 300, 400, 200, 29, "pii"}};
const std::vector<PlacedLabel> kLabels{{"REDACTED", 0, 20}};

// EngineOutput: the saved output, the layer as the engine declared it and
// drew it.
struct EngineOutput {
  std::string bytes;
  TextLayerDeclaration declared;
  // Kept so that a test can alter one word and run the engine's writer again, which changes the
  // drawing but keeps its canonical form.
  std::vector<LayerWord> words;
};

// Built once on first use and shared by the tests. Each test loads its own Document from |bytes|
// and copies the declaration before changing it, so no mutation reaches another case.
const EngineOutput& layer_engine_output() {
  static const EngineOutput out = [] {
    auto page = testing::ps_to_pdf(kScannedPage);
    EXPECT_TRUE(page.ok()) << page.error();
    Document doc = load_pdf(page.ok() ? *page : "");
    const PageList pages = page_list(doc);
    EXPECT_EQ(pages.pages.size(), 1u);
    const std::vector<std::optional<PageGeometry>> geometry{page_box_and_rotation(doc, pages.pages.at(0))};
    // Both words sit near y 200, well below the region at y 400 to 429, so the unmodified layer
    // conflicts with no region.
    const TextLayerSpec spec{
        OcrAssertion{"tesseract.js", "7.0.0", "eng", std::string(64, 'a'), 2, 60},
        {OcrPageSpec{
            0, std::vector<OcrWord>{{100, 200, 80, 14, "Invisible"}, {300, 200, 60, 14, "Words"}}, false, {}}}};
    // The plan comes before the drawing because draw_labels_and_layer takes it as input. The
    // declaration and the words returned below come from this same plan, so they describe what was
    // drawn.
    auto plan = plan_text_layer(spec, kRegions, geometry, 1);
    EXPECT_TRUE(plan.ok());
    auto drawn = draw_labels_and_layer(doc, pages.pages, kRegions, kLabels, &*plan);
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().message);
    return EngineOutput{save_pdf(doc), plan->declaration, plan->pages.at(0).words};
  }();
  return out;
}

ObjectId first_page(const Document& doc) { return page_list(doc).pages.at(0); }

// layer_position returns the index of the layer stream in the page's /Contents.
size_t layer_position(const Document& doc, const std::vector<ObjectId>& ids) {
  for (size_t k = 0; k < ids.size(); ++k) {
    // The layer is recognised by its tag in the stream data and not by a fixed index, as other
    // streams share the /Contents array.
    if (has_text_layer_tag(read_content_stream(doc, ids[k]).data)) return k;
  }
  ADD_FAILURE() << "no layer stream";
  return 0;
}

std::vector<ObjectId> contents_of(const Document& doc) { return doc.page_contents(first_page(doc)).value(); }

ObjectId layer_id(const Document& doc) {
  const auto ids = contents_of(doc);
  return ids.at(layer_position(doc, ids));
}

void set_stream(Document& doc, ObjectId id, std::string data) {
  // The whole object is replaced, dictionary included, so no filter entry of the old stream is
  // left to be applied to the plain bytes in |data|.
  doc.set(id, testing::stream_of("<<>>", std::move(data)));
}

void redraw_layer(Document& doc, const std::vector<LayerWord>& words, const LayerAssertion& a) {
  set_stream(doc, layer_id(doc), write_text_layer(words, a.engine, a.version, a.lang));
}

// word_right_edge returns the right edge of word |k|'s glyphs as the
// interpreter places them on the page.
double word_box_edge(const Document& doc, size_t k, bool right) {
  std::string data = read_content_stream(doc, layer_id(doc)).data;
  auto ops = parse_content(data);
  EXPECT_TRUE(ops.ok());
  const ExtractedText text = extract_page_text(*ops, page_font_map(doc, first_page(doc)).fonts);
  // The search starts beyond any page coordinate on the opposite side, so the first glyph box
  // always replaces it.
  double edge = right ? -1e9 : 1e9;
  // Relies on the layer showing one word per text-showing operation, in order, so that entry |k|
  // is word |k|.
  for (const ShownItem& item : text.shown.at(k).items) {
    const Rect box = std::get<PlacedGlyph>(item).box.normalized();
    edge = right ? std::max(edge, box.x1) : std::min(edge, box.x0);
  }
  return edge;
}

using P = TextLayerProblem;

// Each qpdf conversion starts from the engine's bytes, not from the previous result, so a failure
// points to one kind of rewriting.
TEST(TextLayerRederivation, EngineOutputIsCleanAsWrittenAndAfterQpdf) {
  const EngineOutput& out = layer_engine_output();
  std::vector<std::pair<std::string, std::string>> files{{"as written", out.bytes}};
  for (const std::string arg : {"--object-streams=generate", "--linearize"}) {
    auto converted = testing::qpdf_convert(pdf_bytes(out.bytes), {arg});
    ASSERT_TRUE(converted.ok()) << converted.error();
    files.emplace_back(arg, *converted);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Document doc = load_pdf(bytes);
    const TextLayerEvidence ev = rederive_text_layer(doc, out.declared, kRegions);
    EXPECT_EQ(ev.problems, std::vector<P>{});
    EXPECT_EQ(ev.words_verified, 2u);
    EXPECT_EQ(ev.layer_pages, std::vector<size_t>{0});
    EXPECT_EQ(ev.layer_unreadable_pages, std::vector<size_t>{});
    EXPECT_EQ(ev.unreadable_embedded_streams, 0u);
    EXPECT_FALSE(ev.page_list_incomplete);
    // This scan gets no declaration: it must find the tag from the document alone, also once qpdf
    // has rewritten the streams.
    EXPECT_EQ(scan_content_streams(doc, has_text_layer_tag), ContentScan::Found);
  }
}

// Each case changes the drawing, the declaration or the regions and leaves the other parts as the
// engine made them, so the expected problems follow from that one disagreement.
TEST(TextLayerRederivation, EachMutationGivesItsProblems) {
  const EngineOutput& out = layer_engine_output();
  struct Case {
    std::string name;
    std::function<void(Document&, std::optional<TextLayerDeclaration>&, std::vector<RegionSpec>&)> mutate;
    // Each entry is a zero-based page, or nullopt for the whole document, and a code. In the cases
    // below, 1 is a layer or page record that does not fit the document, 2 a drawing that is not
    // in canonical form or context, 3 the language, 4 the text hash or word count, 5 a word's
    // position and 6 a malformed assertion.
    std::vector<P> problems;
    // Zero suits the cases where page 0's own layer is rejected. Cases that leave its words
    // verifiable state 2, even when they expect a problem.
    uint64_t words_verified = 0;
  };
  const LayerAssertion& a = out.declared.assertion;
  const auto unexamined = [](size_t page) { return LayerPageDeclaration{page, false, {}, {}, {}, "ocr_failed"}; };
  const auto move_word = [&](double past_right_edge) {
    // The distance is captured by value because the returned lambda runs in the loop below, long
    // after this call has ended.
    return [&, past_right_edge](Document& doc, auto&, auto&) {
      const double page_x1 = page_box_and_rotation(doc, first_page(doc))->x1;
      std::vector<LayerWord> words = out.words;
      // Element 4 of the matrix is the horizontal offset. With a page edge of 612 and a distance
      // of 0.06, a word ending at x 180 moves by 432.06 and ends at 612.06. The cases at 0.06 and
      // 0.04 bracket the accepted tolerance.
      words[0].matrix[4] += page_x1 + past_right_edge - word_box_edge(doc, 0, true);
      redraw_layer(doc, words, a);
    };
  };
  const std::vector<Case> cases = {
      {"no layer declared", [](auto&, auto& d, auto&) { d.reset(); }, {{0, 1}}},
      {"declared not examined but present", [&](auto&, auto& d, auto&) { d->pages = {unexamined(0)}; }, {{0, 1}}},
      {"examined but absent",
       [](Document& doc, auto&, auto&) {
         auto ids = contents_of(doc);
         // Only the reference is dropped from /Contents; the stream object itself stays in the
         // document.
         ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(layer_position(doc, ids)));
         Array refs;
         for (ObjectId id : ids) refs.push_back(Object(id));
         doc.find_mut(first_page(doc))->as_dict()->set("Contents", Object(std::move(refs)));
       },
       {{0, 1}}},
      {"pages listed 3, 2",
       [&](auto&, auto& d, auto&) {
         // The list becomes 0, 3, 2, and the problem falls on page 2, which breaks the ascending
         // order. Page 3 is not reported although the document has one page, because its record
         // claims no examination.
         d->pages.push_back(unexamined(3));
         d->pages.push_back(unexamined(2));
       },
       {{2, 1}},
       2},
      {"a page listed twice", [](auto&, auto& d, auto&) { d->pages.push_back(d->pages[0]); }, {{0, 1}}, 2},
      {"an examined page beyond the document",
       [&](auto&, auto& d, auto&) {
         LayerPageDeclaration beyond = d->pages[0];
         // Index 1 is the first one past this one-page document. Unlike the unexamined records
         // above, this copy claims an examined page, so it is reported.
         beyond.page = 1;
         d->pages.push_back(beyond);
       },
       {{1, 1}},
       2},
      {"an inconsistent record", [](auto&, auto& d, auto&) { d->pages[0].reason = "extra"; }, {{0, 1}}, 2},
      {"Tz written 100.0",
       [&](Document& doc, auto&, auto&) {
         std::vector<LayerWord> words = out.words;
         // Fixes the scale so that the writer emits exactly " 100 Tz", the seven characters
         // replaced below. The new spelling has the same numeric value, so the case shows that the
         // layer is held to its exact written form.
         words[0].horizontal_scale = 100;
         std::string layer = write_text_layer(words, a.engine, a.version, a.lang);
         const size_t at = layer.find(" 100 Tz");
         ASSERT_NE(at, std::string::npos);
         layer.replace(at, 7, " 100.0 Tz");
         set_stream(doc, layer_id(doc), layer);
       },
       {{0, 2}}},
      {"unclosed q before the layer",
       [](Document& doc, auto&, auto&) {
         const auto ids = contents_of(doc);
         // The layer's own bytes stay as they were; only the stream before it loses its operators.
         // The layer must not be the first stream, or the index would wrap around and at() would
         // throw.
         set_stream(doc, ids.at(layer_position(doc, ids) - 1), "\n");
       },
       {{0, 2}}},
      {"missing /VeskarOcr font",
       [](Document& doc, auto&, auto&) {
         Dictionary* page = doc.find_mut(first_page(doc))->as_dict();
         // The layer stream still selects the font by this name, so its text no longer resolves
         // although its bytes are unchanged.
         page->get("Resources")->as_dict()->get("Font")->as_dict()->remove("VeskarOcr");
       },
       {{0, 2}}},
      {"/Lang differs", [](auto&, auto& d, auto&) { d->assertion.lang = "deu"; }, {{0, 3}}},
      {"text hash differs", [](auto&, auto& d, auto&) { d->pages[0].text_sha256 = std::string(64, '0'); }, {{0, 4}}},
      {"/Lang and hash differ",
       [](auto&, auto& d, auto&) {
         d->assertion.lang = "deu";
         // Sixty-four zeros have the length of a SHA-256 in hex, so this is a well-formed hash
         // that differs, not a malformed one. Both disagreements must be listed, in code order.
         d->pages[0].text_sha256 = std::string(64, '0');
       },
       {{0, 3}, {0, 4}}},
      {"word count differs", [](auto&, auto& d, auto&) { d->pages[0].words = 3; }, {{0, 4}}},
      {"a word 0.06 past the right edge", move_word(0.06), {{0, 5}}},
      {"a word 0.04 past the right edge", move_word(0.04), {}, 2},
      {"0.4 from a region",
       [](Document& doc, auto&, std::vector<RegionSpec>& regions) {
         // The region is 10 wide, so its right side ends 0.4 left of the second word: edge - 10.4
         // + 10. Its y range of 180 to 220 covers the word's height. With the 0.6 case below, this
         // brackets the clearance a word needs.
         regions.push_back(RegionSpec{0, word_box_edge(doc, 1, false) - 10.4, 180, 10, 40, "pii"});
       },
       {{0, 5}}},
      {"0.6 from a region",
       [](Document& doc, auto&, std::vector<RegionSpec>& regions) {
         regions.push_back(RegionSpec{0, word_box_edge(doc, 1, false) - 10.6, 180, 10, 40, "pii"});
       },
       {},
       2},
      {"the tag inside a Form XObject",
       [](Document& doc, auto&, auto&) {
         // The form is in no page's /Contents, so the problem has no page number, and the words of
         // the real layer still verify.
         ASSERT_TRUE(
             doc.add(testing::stream_of("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "/VeskarOCR BMC EMC"))
                 .ok());
       },
       {{std::nullopt, 1}},
       2},
      {"a malformed assertion",
       [](auto&, auto& d, auto&) { d->assertion.candidate_sha256 = "xyz"; },
       {{std::nullopt, 6}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document and fresh copies for each case keep the mutations from adding up.
    Document doc = load_pdf(out.bytes);
    std::optional<TextLayerDeclaration> declared = out.declared;
    std::vector<RegionSpec> regions = kRegions;
    c.mutate(doc, declared, regions);
    const TextLayerEvidence ev = rederive_text_layer(doc, declared, regions);
    EXPECT_EQ(ev.problems, c.problems);
    EXPECT_EQ(ev.words_verified, c.words_verified);
  }
}

// The object model keeps reals as 32-bit floats; on a poster-sized page they
// cannot carry the four decimals the engine writes, and an honest layer must
// still read back as its own canonical form.
TEST(TextLayerRederivation, LargePageNumbersKeepTheirDecimals) {
  // Between 2048 and 4096 a 32-bit float has steps of about 0.000244, so 2987.1234 is stored as
  // 2987.12329 and would be printed as 2987.1233.
  LayerWord word{"Word", "Word", 10.1234, 97.4321, {1, 0, 0, 1, 2987.1234, 2500.4321}};
  const std::string layer = write_text_layer(std::vector{word}, "tesseract.js", "7.0.0", "eng");
  Document doc = testing::memory_doc(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3100 3100] /Contents [10 0 R] /Resources << /Font << "
        "/VeskarOcr << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> >>"}},
      {{10, testing::stream_of("<<>>", layer)}});
  // The declaration is built by hand to agree with the single word drawn, so any problem reported
  // comes from reading the numbers back.
  TextLayerDeclaration declared{
      OcrAssertion{"tesseract.js", "7.0.0", "eng", std::string(64, 'a'), 2, 60},
      {LayerPageDeclaration{0, true, 1, layer_text_sha256(0, std::vector<std::string>{"Word"}), {}, {}}}};
  const TextLayerEvidence ev = rederive_text_layer(doc, declared, {});
  EXPECT_EQ(ev.problems, std::vector<P>{});
  EXPECT_EQ(ev.words_verified, 1u);
}

TEST(TextLayerRederivation, UnreadableStreamsAreCounted) {
  std::string truncated = testing::flate_compress(std::string(4000, ' ') + "BT ET");
  // Half of the compressed data is missing, so the stream cannot be decoded to its end.
  truncated.resize(truncated.size() / 2);
  Document doc = testing::memory_doc(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [10 0 R 11 0 R] /Annots [4 0 R] >>"},
       {4, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AP << /N 14 0 R >> >>"}},
      {{10, testing::stream_of("<< /Filter /FlateDecode >>", truncated)},
       {11, testing::stream_of("<<>>", "/VeskarOCR BMC EMC")},
       {12, testing::stream_of("<< /Subtype /Form >>", "(unclosed")},
       {13, testing::stream_of("<< /Subtype /Form >>", "0 0 m 1 1 l S")}});
  const TextLayerEvidence ev = rederive_text_layer(doc, std::nullopt, {});
  EXPECT_EQ(ev.layer_pages, std::vector<size_t>{0});
  // Page 0 is in both lists: stream 11 carries the tag, while stream 10 of the same /Contents
  // cannot be read.
  EXPECT_EQ(ev.layer_unreadable_pages, std::vector<size_t>{0});
  EXPECT_EQ(ev.unreadable_embedded_streams, 2u);  // the form that does not parse and the missing appearance
  // With no declaration, the tag in stream 11 alone is enough for a problem on page 0, and there
  // are no declared words to verify.
  EXPECT_EQ(ev.problems, (std::vector<P>{{0, 1}}));
  EXPECT_EQ(ev.words_verified, 0u);
}

}  // namespace
}  // namespace veskar
