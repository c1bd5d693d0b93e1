// The per-page rewriting stage: XObject decisions (kept, redacted in a copy,
// dropped, removed whole), image sources nulled or kept by the clean-up, the
// Form text walk and its bounds, and the warnings of pages it cannot handle.
// Rewritten pages are read back by poppler and checked by qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_page_fixtures.hpp"
#include "veskar/content/image.hpp"
#include "veskar/content/model.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {
namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// StageRun: one document after the per-page stage on every page that has
// regions and the orphan clean-up.
struct StageRun {
  Document doc;
  PageStageLists lists;
  RemovedTexts page_removed;
  std::vector<EngineWarning> warnings;
  std::optional<EngineError> error;
  std::string saved;
};

// run_stage runs the stage with |regions| (region index, page, rect), each
// page's regions in the order given.
StageRun run_stage(const std::string& pdf, const std::vector<std::pair<size_t, PageRegion>>& regions,
                   bool clean_up = true) {
  StageRun run;
  run.doc = load_pdf(pdf);
  const PageList pages = page_list(run.doc);
  std::map<size_t, std::vector<PageRegion>> by_page;
  for (const auto& [page, region] : regions) by_page[page].push_back(region);
  for (const auto& [page, list] : by_page) {
    auto done =
        rewrite_page(run.doc, page, pages.pages.at(page), list, false, run.lists, run.page_removed, run.warnings);
    if (!done.ok()) {
      run.error = done.error();
      return run;
    }
  }
  if (clean_up) clean_up_orphans(run.doc, pages, regions.size(), run.lists, run.warnings);
  run.saved = save_pdf(run.doc);
  return run;
}

std::string page_content(const Document& doc, uint32_t page) {
  auto ids = doc.page_contents(id(page));
  EXPECT_TRUE(ids.ok());
  std::string out;
  for (const ObjectId& content : ids.value()) out += decode_stream(doc, *doc.find(content)->as_stream(), 1 << 20).data;
  return out;
}

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

std::string joined_codes(const RemovedTexts& removed) {
  std::string out;
  for (const RemovedTextView& r : removed) out += r.code;
  return out;
}

template <class List>
std::string joined_text(const List& removed) {
  std::string out;
  for (const auto& r : removed) out += r.text.value_or("");
  return out;
}

// ---- Forms -----------------------------------------------------------------------------

DocFixture form_page(const std::string& content) {
  DocFixture f;
  f.contents = {content};
  f.resources = {"<< /Font << /F1 5 0 R >> /XObject << /Fm 20 0 R >> >>"};
  f.objects = {{5, kHelvetica}};
  f.streams = {{20, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 5 0 R >> >>",
                "BT /F1 12 Tf 0 5 Td (Secret) Tj ET"}};
  return f;
}

// A form placed three times, one placement meeting a region: only that
// placement draws a rewritten copy, without the glyphs in the region; the
// other two keep drawing the shared form, and nothing is removed whole.
TEST(RewritePage, FormPlacedThreeTimesOneMeetingARegion) {
  const DocFixture f = form_page(
      "q 1 0 0 1 50 700 cm /Fm Do Q q 1 0 0 1 50 500 cm /Fm Do Q q 1 0 0 1 50 300 cm /Fm Do Q "
      "BT /F1 12 Tf 300 100 Td (Visible) Tj ET");
  StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{0, Rect{40, 690, 200, 730}}}});
  ASSERT_FALSE(run.error.has_value());
  EXPECT_TRUE(run.warnings.empty());
  EXPECT_TRUE(run.lists.placement_notices.empty());
  const std::string content = page_content(run.doc, 3);
  EXPECT_EQ(count_of(content, "/Fm_r1 Do"), 1u);
  EXPECT_EQ(count_of(content, "/Fm Do"), 2u);
  EXPECT_EQ(joined_text(run.lists.form_removed), "Secret");
  for (const RemovedText& r : run.lists.form_removed) {
    const auto* at = std::get_if<InContent>(&r.location);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->stream, 1u);
    EXPECT_EQ(r.region, 0u);
    EXPECT_GE(at->box.y0, 690);  // in page space, under the placement
  }
  EXPECT_EQ(run.lists.form_counter, 1u);
  EXPECT_EQ(run.lists.candidates, std::vector<ObjectId>{id(20)});
  EXPECT_TRUE(run.lists.delete_list.empty());
  EXPECT_FALSE(is_null_object(run.doc, 20));  // still drawn twice

  for (const std::string& change : word_changes(pdf_bytes(doc_pdf(f)), pdf_bytes(run.saved), {}, BboxMode::Layout)) {
    if (change != "page 1 word Secret moved or gone") ADD_FAILURE() << change;
  }
  auto words = pdftotext_words(pdf_bytes(run.saved), BboxMode::Layout);
  ASSERT_TRUE(words.ok()) << words.error();
  size_t secrets = 0;
  for (const TextWord& w : (*words)[0].words) secrets += w.text == "Secret" ? 1 : 0;
  EXPECT_EQ(secrets, 2u);
  EXPECT_TRUE(qpdf_check(pdf_bytes(run.saved)).value().clean());
}

// A form's only placement that meets a region draws a rewritten copy under
// a name of its own and the shared form leaves the page; one far from every
// region keeps drawing the shared form.
TEST(RewritePage, FormOnlyPlacementRewrittenOrKept) {
  struct Case {
    const char* name;
    Rect region;
    bool rewritten;
    std::string removed;
  };
  const std::vector<Case> cases = {
      {"the only placement meets the region", {40, 690, 200, 730}, true, "Secret"},
      {"the placement is far from the region", {400, 10, 500, 20}, false, ""},
      {"touching the form box counts", {150, 720, 160, 730}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageRun run = run_stage(doc_pdf(form_page("q 1 0 0 1 50 700 cm /Fm Do Q")), {{0, PageRegion{0, c.region}}});
    ASSERT_FALSE(run.error.has_value());
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_TRUE(run.lists.placement_notices.empty());
    EXPECT_EQ(count_of(page_content(run.doc, 3), c.rewritten ? "/Fm_r1 Do" : "/Fm Do"), 1u);
    EXPECT_EQ(is_null_object(run.doc, 20), c.rewritten);
    EXPECT_EQ(joined_text(run.lists.form_removed), c.removed);
    auto text = pdftotext_text(pdf_bytes(run.saved));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->find("Secret") != std::string::npos, c.removed.empty());
  }
}

// A region on content drawn through forms removes only the words it covers:
// every other word stays where poppler read it before, however the form is
// placed, nested or shared.
TEST(RewritePage, RegionInFormRemovesOnlyWhatItCovers) {
  const std::string lines = "BT /F1 12 Tf 72 700 Td (Alpha Bravo Charlie) Tj 0 -40 Td (Delta Echo) Tj ET";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>";
  struct Case {
    const char* name;
    std::vector<std::string> contents;  // by page
    std::string form_entries;           // added to the form's dictionary
    std::string form_content;           // of object 20
    std::vector<size_t> region_pages;   // a region over "Bravo" on each
    bool shared_form_kept;              // object 20 still drawn by some page
  };
  const std::vector<Case> cases = {
      {"one full-page form", {"/Fm Do"}, "", lines, {0}, false},
      {"scaled and moved placement", {"q 0.5 0 0 0.5 150 200 cm /Fm Do Q"}, "", lines, {0}, false},
      {"form matrix and placement",
       {"q 1 0 0 1 30 -100 cm /Fm Do Q"},
       "/Matrix [0.8 0 0 1.2 10 -20]",
       lines,
       {0},
       false},
      {"nested form",
       {"/Fm Do"},
       "/Resources << /Font << /F1 5 0 R >> /XObject << /In 21 0 R >> >>",
       "q 1 0 0 1 20 -60 cm /In Do Q BT /F1 12 Tf 72 500 Td (Foxtrot Golf) Tj ET",
       {0},
       false},
      {"placed twice on one page, both covered", {"/Fm Do q 1 0 0 1 0 -300 cm /Fm Do Q"}, "", lines, {0}, false},
      {"placed on two pages, covered on the first", {"/Fm Do", "/Fm Do"}, "", lines, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    f.contents = c.contents;
    f.resources.assign(c.contents.size(), "<< /XObject << /Fm 20 0 R >> >>");
    f.objects = {{5, kHelvetica}};
    f.streams = {{20,
                  c.form_entries.starts_with("/Resources")
                      ? "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + c.form_entries
                      : form + " " + c.form_entries,
                  c.form_content},
                 {21, form, lines}};
    const std::string input = doc_pdf(f);
    auto before = pdftotext_words(pdf_bytes(input), BboxMode::Layout);
    ASSERT_TRUE(before.ok()) << before.error();
    std::vector<std::pair<size_t, PageRegion>> regions;
    for (size_t page : c.region_pages) {
      for (const TextWord& w : (*before)[page].words) {
        if (w.text != "Bravo") continue;
        const double height = (*before)[page].height;
        regions.push_back({page, PageRegion{regions.size(), Rect{w.box.x0 + 0.3, height - w.box.y1 + 0.5,
                                                                 w.box.x1 - 0.3, height - w.box.y0 - 0.5}}});
      }
    }
    ASSERT_FALSE(regions.empty());
    StageRun run = run_stage(input, regions);
    ASSERT_FALSE(run.error.has_value());
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_TRUE(run.lists.placement_notices.empty());
    std::string removed;
    for (const RemovedText& r : run.lists.form_removed) {
      if (r.text != " ") removed += r.text.value_or("?");
    }
    std::string expected;
    for (size_t k = 0; k < regions.size(); ++k) expected += "Bravo";
    EXPECT_EQ(removed, expected);

    const std::vector<std::string> changes = word_changes(pdf_bytes(input), pdf_bytes(run.saved), {}, BboxMode::Layout);
    // Every word but those under a region is where it was.
    size_t bravos_gone = 0;
    for (const std::string& change : changes) {
      if (change.ends_with("word Bravo moved or gone")) {
        ++bravos_gone;
      } else {
        ADD_FAILURE() << change;
      }
    }
    EXPECT_EQ(bravos_gone, regions.size());
    EXPECT_EQ(is_null_object(run.doc, 20), !c.shared_form_kept);
    auto text = pdftotext_text(pdf_bytes(run.saved), {"-l", "1"});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->find("Bravo"), std::string::npos);
    EXPECT_TRUE(qpdf_check(pdf_bytes(run.saved)).value().clean());
  }
}

// A form that cannot be rewritten soundly goes whole, as before, and a
// warning says why and how much text outside the regions went with it.
TEST(RewritePage, FormThatCannotBeRewrittenIsRemovedWholeWithAWarning) {
  struct Case {
    const char* name;
    std::string form_entries;
    std::string form_content;
    std::string why;
    std::string outside;  // glyphs outside the region, as the warning says
  };
  const std::vector<Case> cases = {
      {"a form that draws itself", "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 20 0 R >> >>",
       "BT /F1 12 Tf 0 5 Td (Secret) Tj ET BT /F1 12 Tf 0 60 Td (Kept) Tj ET q 1 0 0 1 0 30 cm /Fm Do Q",
       "it draws itself", "at least 4 glyph(s) of text"},
      {"content that cannot be decompressed", "/Filter /JBIG2Decode /Resources << /Font << /F1 5 0 R >> >>", "garbage",
       "its content could not be fully decompressed (" + std::string(decode_status_description(DecodeStatus::Encoded)) +
           ")",
       "text that could not be counted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f = form_page("q 1 0 0 1 50 700 cm /Fm Do Q");
    f.streams = {{20, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + c.form_entries, c.form_content}};
    StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{3, Rect{40, 690, 200, 730}}}});
    ASSERT_FALSE(run.error.has_value());
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0],
              (EngineWarning{0,
                             "page 1: Form XObject /Fm meets a redaction region but could not be rewritten (" + c.why +
                                 "), so every placement of it on this page was removed whole, and with it " +
                                 c.outside + " outside every redaction region — review manually",
                             EngineWarningKind::engine_xobject_unresolvable}));
    EXPECT_EQ(count_of(page_content(run.doc, 3), "Do"), 0u);
    ASSERT_FALSE(run.lists.form_removed.empty());
    EXPECT_EQ(run.lists.form_removed[0].region, 3u);
  }
}

// Dropped placements the stage cannot resolve or bound: kind 17, one
// unplaced record for the page's first region, the Do gone.
TEST(RewritePage, UnresolvablePlacements) {
  struct Case {
    const char* name;
    std::string name_drawn;
    std::string xobject_entries;
    std::string before = "q 1 0 0 1 300 300 cm";
  };
  // Each of these scales by 3e38 and turns by 45 degrees: a few of them
  // overflow to infinities whose differences are not numbers.
  const std::string big = "300000000000000000000000000000000000000.0";
  std::string overflow = "q";
  for (int k = 0; k < 12; ++k) overflow += " " + big + " " + big + " -" + big + " " + big + " 0 0 cm";
  const std::vector<Case> cases = {
      {"not in the resources", "Nope", "/Subtype /Form /BBox [0 0 10 10]"},
      {"PostScript XObject", "Fm", "/Subtype /PS"},
      {"no subtype", "Fm", "/BBox [0 0 10 10]"},
      {"bounding box of three numbers", "Fm", "/Subtype /Form /BBox [0 0 100]"},
      {"matrix of five numbers", "Fm", "/Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0]"},
      {"a box that is not a number", "Fm", "/Subtype /Form /BBox [0 0 10 10]", overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f = form_page(c.before + " /" + c.name_drawn + " Do Q");
    f.streams = {{20, c.xobject_entries, "0 0 1 1 re f"}};
    StageRun run =
        run_stage(doc_pdf(f), {{0, PageRegion{4, Rect{0, 0, 10, 10}}}, {0, PageRegion{7, Rect{0, 0, 5, 5}}}});
    ASSERT_FALSE(run.error.has_value());
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0], (EngineWarning{0,
                                              "page 1: XObject /" + c.name_drawn +
                                                  " could not be resolved or safely bounded; its Do operator was "
                                                  "dropped — review manually",
                                              EngineWarningKind::engine_xobject_unresolvable}));
    ASSERT_EQ(run.lists.form_removed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Unplaced>(run.lists.form_removed[0].location));
    EXPECT_EQ(run.lists.form_removed[0].region, 4u);
    EXPECT_EQ(count_of(page_content(run.doc, 3), "Do"), 0u);
  }
}

// The text walk of a dropped form: nesting is followed to depth 8, a form
// met again in the same walk is recorded once more without position.
TEST(RewritePage, FormTextWalkBounds) {
  struct Case {
    const char* name;
    int nested;      // forms below the placed one
    bool self_loop;  // the innermost form draws itself
    std::string text;
    size_t unplaced;
  };
  const std::vector<Case> cases = {
      {"eight levels below", 8, false, "012345678", 0},
      {"nine levels below", 9, false, "012345678", 1},
      {"a form drawing itself", 0, true, "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f = form_page("q 1 0 0 1 50 700 cm /Fm Do Q");
    f.streams.clear();
    for (int k = 0; k <= c.nested; ++k) {
      const int self = 20 + k;
      const int next = k < c.nested ? self + 1 : (c.self_loop ? self : -1);
      std::string resources = "/Resources << /Font << /F1 5 0 R >>";
      if (next >= 0) resources += " /XObject << /N " + std::to_string(next) + " 0 R >>";
      resources += " >>";
      std::string content = "BT /F1 12 Tf 0 5 Td (" + std::to_string(k) + ") Tj ET";
      if (next >= 0) content += " /N Do";
      f.streams.push_back({self, "/Subtype /Form /BBox [0 0 100 20] " + resources, content});
    }
    StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{2, Rect{40, 690, 200, 730}}}});
    ASSERT_FALSE(run.error.has_value());
    EXPECT_EQ(joined_text(run.lists.form_removed), c.text);
    const size_t unplaced =
        std::count_if(run.lists.form_removed.begin(), run.lists.form_removed.end(),
                      [](const RemovedText& r) { return std::holds_alternative<Unplaced>(r.location); });
    EXPECT_EQ(unplaced, c.unplaced);
    EXPECT_EQ(run.lists.form_counter, c.text.size());
  }
}

// ---- Images ----------------------------------------------------------------------------

// An image used only on the redacted page has its source nulled; one that
// page 2 also draws is kept unchanged, and page 1 draws a redacted copy.
TEST(RewritePage, ImageSourceNulledOrKept) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared with page 2" : "page 1 only");
    DocFixture f;
    f.contents = {"q 100 0 0 100 100 100 cm /Im1 Do Q", shared ? "q 100 0 0 100 100 100 cm /Im1 Do Q" : ""};
    f.resources = {"<< /XObject << /Im1 20 0 R >> >>", shared ? "<< /XObject << /Im1 20 0 R >> >>" : "<< >>"};
    f.streams = {{20, gray_image_entries(), gray_image_data()}};
    StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{0, Rect{100, 100, 140, 140}}}});
    ASSERT_FALSE(run.error.has_value());
    EXPECT_TRUE(run.warnings.empty());
    EXPECT_TRUE(run.lists.placement_notices.empty());
    EXPECT_TRUE(run.lists.delete_list.empty());
    EXPECT_EQ(run.lists.candidates, std::vector<ObjectId>{id(20)});
    EXPECT_EQ(is_null_object(run.doc, 20), !shared);
    if (shared) {
      EXPECT_EQ(decode_image(run.doc, id(20))->samples, gray_image_data());
    }

    const ObjectIdSet page1 = page_resource_refs(run.doc, id(3), "XObject");
    ASSERT_EQ(page1.size(), 1u);
    auto copy = decode_image(run.doc, *page1.begin());
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(copy->samples[12], '\0');   // bottom-left pixel, under the region
    EXPECT_EQ(copy->samples[3], '\x80');  // top-right pixel, outside it
    EXPECT_EQ(count_of(page_content(run.doc, 3), "Do"), 1u);
    EXPECT_TRUE(qpdf_check(pdf_bytes(run.saved)).value().clean());
  }
}

// The same image placed twice, both placements meeting regions: one copy,
// redacted under both.
TEST(RewritePage, ImagePlacedTwiceIsCopiedOnce) {
  DocFixture f;
  f.contents = {"q 100 0 0 100 100 100 cm /Im1 Do Q q 100 0 0 100 300 300 cm /Im1 Do Q"};
  f.resources = {"<< /XObject << /Im1 20 0 R >> >>"};
  f.streams = {{20, gray_image_entries(), gray_image_data()}};
  StageRun run = run_stage(
      doc_pdf(f), {{0, PageRegion{0, Rect{100, 100, 140, 140}}}, {0, PageRegion{1, Rect{360, 360, 400, 400}}}});
  ASSERT_FALSE(run.error.has_value());
  EXPECT_EQ(run.lists.candidates, std::vector<ObjectId>{id(20)});
  const ObjectIdSet page1 = page_resource_refs(run.doc, id(3), "XObject");
  ASSERT_EQ(page1.size(), 1u);
  auto copy = decode_image(run.doc, *page1.begin());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->samples[12], '\0');  // bottom-left, under the first region
  EXPECT_EQ(copy->samples[3], '\0');   // top-right, under the second
  EXPECT_EQ(count_of(page_content(run.doc, 3), "Do"), 2u);
}

// An image the image redaction refuses goes whole, with the notice for its
// placements outside every region.
TEST(RewritePage, ImageThatCannotBeRedactedIsRemovedWhole) {
  DocFixture f;
  f.contents = {"q 100 0 0 100 100 100 cm /Im1 Do Q q 100 0 0 100 300 300 cm /Im1 Do Q"};
  f.resources = {"<< /XObject << /Im1 20 0 R >> >>"};
  f.streams = {{20, gray_image_entries() + " /Decode [1 0]", gray_image_data()}};
  StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{0, Rect{100, 100, 140, 140}}}});
  ASSERT_FALSE(run.error.has_value());
  EXPECT_EQ(count_of(page_content(run.doc, 3), "Do"), 0u);
  EXPECT_EQ(run.lists.placement_notices,
            std::vector<std::string>{
                "page 1: XObject /Im1 is placed 2 times on this page and 1 placement met a redaction region; the "
                "object had to be removed whole, so all 2 placements were removed — 1 of them was never inside a "
                "requested region (over-redaction, never a leak). Re-place the image as a separate object if the "
                "other placement must survive."});
  EXPECT_TRUE(is_null_object(run.doc, 20));
  EXPECT_TRUE(run.lists.form_removed.empty());
}

// ---- Pages the stage cannot handle ------------------------------------------------------

TEST(RewritePage, PageWarnings) {
  struct Case {
    const char* name;
    std::string content;
    std::string content_entries;
    std::string resources;
    EngineWarningKind kind;
    std::string text;  // empty: only the kind is checked
    bool unchanged;
  };
  const std::string res = "<< /Font << /F1 5 0 R >> >>";
  const std::vector<Case> cases = {
      {"compression the decoder does not apply", "garbage", "/Filter /JBIG2Decode", res,
       EngineWarningKind::engine_content_decode_incomplete,
       "page 1: content stream decode was incomplete (" +
           std::string(decode_status_description(DecodeStatus::Encoded)) + "); NOT redacted — review manually",
       true},
      {"unparsable content", "BT /F1 12 Tf 72 700 Td (Secret) Tj ET ] >> {", "", res,
       EngineWarningKind::engine_content_unparseable, "", true},
      {"inline image", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI BT /F1 12 Tf 72 700 Td (Secret) Tj ET", "", res,
       EngineWarningKind::engine_inline_image_on_region_page,
       "page 1: contains an inline image (BI/ID/EI) not covered by automatic redaction — verify manually", false},
      {"unreadable font resources", "BT /F1 12 Tf 72 700 Td (Secret) Tj ET", "", "<< /Font (none) >>",
       EngineWarningKind::engine_font_resources_unresolved,
       "page 1: font resources could not be resolved; glyph widths and multi-byte font detection fall back to "
       "defaults on this page — verify redaction coverage manually",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    f.contents = {c.content};
    f.content_entries = {c.content_entries};
    f.resources = {c.resources};
    f.objects = {{5, kHelvetica}};
    f.page_extra = {"/Annots [<< /Type /Annot /Subtype /Square /Rect [70 690 200 720] /AP << /N 30 0 R >> >>]"};
    f.streams = {{30, "/BBox [0 0 130 30]", "0 0 130 30 re f"}};
    const std::string pdf = doc_pdf(f);
    const Document before = load_pdf(pdf);
    StageRun run = run_stage(pdf, {{0, PageRegion{0, Rect{60, 680, 300, 730}}}}, false);
    ASSERT_FALSE(run.error.has_value());
    ASSERT_FALSE(run.warnings.empty());
    EXPECT_EQ(run.warnings[0].kind, c.kind);
    EXPECT_EQ(run.warnings[0].page, std::optional<uint32_t>(0));
    if (!c.text.empty()) {
      EXPECT_EQ(run.warnings[0].text, c.text);
    }
    if (c.kind == EngineWarningKind::engine_content_unparseable) {
      EXPECT_TRUE(run.warnings[0].text.starts_with("page 1: content could not be parsed ("));
      EXPECT_TRUE(run.warnings[0].text.ends_with("); NOT redacted — review manually"));
    }
    if (c.unchanged) {
      // Nothing on the page changes; its annotations are not even scanned.
      EXPECT_EQ(*run.doc.find(id(100)), *before.find(id(100)));
      EXPECT_TRUE(run.lists.annotation_findings.empty());
      EXPECT_TRUE(run.page_removed.empty());
    } else {
      ASSERT_EQ(run.lists.annotation_findings.size(), 1u);
      EXPECT_EQ(run.lists.annotation_findings[0].page, id(3));
      EXPECT_EQ(run.lists.annotation_findings[0].hits.size(), 1u);
      EXPECT_EQ(joined_codes(run.page_removed), "Secret");
      EXPECT_EQ(count_of(page_content(run.doc, 3), "Secret"), 0u);
    }
  }
}

// Glyphs placed after a glyph of unknown width sit where the stage had to
// guess; the count is reported.
TEST(RewritePage, EstimatedGlyphPositionsAreReported) {
  DocFixture f;
  f.contents = {"BT /F2 10 Tf 100 700 Td (ABCDEFGH) Tj ET"};
  f.resources = {"<< /Font << /F2 6 0 R >> >>"};
  f.objects = {{6,
                "<< /Type /Font /Subtype /Type1 /BaseFont /NotAStandardFont /FirstChar 65 /LastChar 65 "
                "/Widths [500] >>"}};
  StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{0, Rect{120, 690, 125, 720}}}}, false);
  ASSERT_FALSE(run.error.has_value());
  const auto estimated = std::find_if(run.warnings.begin(), run.warnings.end(), [](const EngineWarning& w) {
    return w.kind == EngineWarningKind::engine_glyph_position_estimated;
  });
  ASSERT_NE(estimated, run.warnings.end());
  EXPECT_TRUE(estimated->text.starts_with("page 1: "));
  EXPECT_TRUE(estimated->text.ends_with(
      " glyph(s) sit at a position this build had to estimate, because the font gives no widths for earlier "
      "glyphs on their line — whether they fall inside a redaction region could not be determined, so they may "
      "have been missed (or neighbouring text removed instead). Embed the font's /Widths, or verify this page "
      "visually."));
}

// Only encoding and storing end the redaction: a page without /Contents.
TEST(RewritePage, PageWithoutContentsFailsAtStoring) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .xref_table()
      .trailer()
      .startxref();
  StageRun run = run_stage(pdf.str(), {{0, PageRegion{0, Rect{0, 0, 10, 10}}}});
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->kind, EngineErrorKind::Pdf);
  EXPECT_EQ(run.error->message, "object not found: page 3 0 R has no /Contents");
}

// Text under a region goes, text beside it stays where it was, and the
// output passes qpdf.
TEST(RewritePage, TextUnderTheRegionIsGone) {
  DocFixture f;
  f.contents = {"BT /F1 20 Tf 72 700 Td (Keep) Tj ET BT /F1 20 Tf 72 600 Td (Secret) Tj ET"};
  f.resources = {"<< /Font << /F1 5 0 R >> >>"};
  f.objects = {{5, kHelvetica}};
  StageRun run = run_stage(doc_pdf(f), {{0, PageRegion{3, Rect{60, 590, 300, 625}}}});
  ASSERT_FALSE(run.error.has_value());
  EXPECT_EQ(joined_text(run.page_removed), "Secret");
  for (const RemovedTextView& r : run.page_removed) EXPECT_EQ(r.region, 3u);
  auto words = pdftotext_words(pdf_bytes(run.saved));
  ASSERT_TRUE(words.ok()) << words.error();
  ASSERT_EQ(words->size(), 1u);
  ASSERT_EQ((*words)[0].words.size(), 1u);
  EXPECT_EQ((*words)[0].words[0].text, "Keep");
  EXPECT_NEAR((*words)[0].words[0].box.x0, 72, 0.5);
  EXPECT_TRUE(qpdf_check(pdf_bytes(run.saved)).value().clean());
}

}  // namespace
}  // namespace veskar::testing
