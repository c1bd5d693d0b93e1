// Region verification on pages shaped the way the engine writes them: the
// rewritten content with its black boxes, then the labels drawn by the
// engine's own label writer, saved and loaded again before verification.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../engine/engine_fixtures.hpp"
#include "checkers.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/verify/geom_verify.hpp"
#include "veskar/verify/regions.hpp"

namespace veskar {
namespace {

using testing::load_pdf;
using testing::page_pdf;
using testing::PageFixture;
using testing::save_pdf;

constexpr ObjectId kRegionsPage{3, 0};
constexpr const char* kMismatch =
    "the replacement label the report declares does not match what the page draws, so nothing in this region can "
    "be trusted";

// The rewritten page: text above, the black box of region 0 below it.
const std::string kRewritten = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\nq 0 g 100 500 50 20 re f Q";
// gray_image: a 2 × 2 gray image object whose data is |data|.
std::string gray_image(const std::string& data) {
  return "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct Output {
  std::string bytes;
  Document doc;
};

// engine_output draws |labels| onto the page built from |f| with the
// engine's label writer, lets |tweak| damage the result, saves and reloads.
Output engine_output(const PageFixture& f, const std::vector<RegionSpec>& regions,
                     const std::vector<PlacedLabel>& labels, const std::function<void(Document&)>& tweak = {}) {
  Document doc = load_pdf(page_pdf(f));
  if (!labels.empty()) {
    auto drawn = draw_labels_and_layer(doc, std::vector<ObjectId>{kRegionsPage}, regions, labels, nullptr);
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().message);
  }
  if (tweak) tweak(doc);
  std::string bytes = save_pdf(doc);
  Document reloaded = load_pdf(bytes);
  return Output{std::move(bytes), std::move(reloaded)};
}

PageFixture rewritten_page(std::string content = kRewritten) {
  PageFixture f;
  f.contents = {std::move(content)};
  return f;
}

// set_stream_data replaces the data of stream |id|.
void set_stream_data(Document& doc, ObjectId id, std::string data) {
  auto obj = doc.get_mut(id);
  ASSERT_TRUE(obj.ok());
  Stream* s = (*obj)->as_stream();
  ASSERT_NE(s, nullptr);
  s->dict.set("Length", Object::integer(static_cast<int64_t>(data.size())));
  s->data = std::move(data);
}

const std::vector<PlacedLabel> kLabel{{"REDACTED", 1, 10}};

TEST(RegionVerification, EngineShapedPageIsCleanAndItsLabelExcluded) {
  const std::vector<RegionSpec> regions{{0, 100, 500, 50, 20}, {0, 300, 300, 100, 30}};
  Output out = engine_output(rewritten_page(), regions, kLabel);
  RegionCheck check = verify_regions(out.doc, regions, kLabel);
  ASSERT_EQ(check.region_failures.size(), 2u);
  EXPECT_FALSE(check.region_failures[0]) << *check.region_failures[0];
  EXPECT_FALSE(check.region_failures[1]) << *check.region_failures[1];
  EXPECT_TRUE(check.label_failures.empty());
  EXPECT_EQ(check.excluded_label_regions, (std::vector<uint64_t>{1}));

  // The same verdict after qpdf has rewritten the file with compressed
  // streams and object streams, as the engine's finalisation does.
  auto rewritten =
      testing::qpdf_convert(testing::pdf_bytes(out.bytes), {"--object-streams=generate", "--compress-streams=y"});
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  RegionCheck again = verify_regions(load_pdf(*rewritten), regions, kLabel);
  EXPECT_EQ(again.region_failures, check.region_failures);
  EXPECT_EQ(again.excluded_label_regions, check.excluded_label_regions);

  // An independent reader sees the label inside its region and nothing else
  // there.
  auto pages = testing::pdftotext_words(testing::pdf_bytes(out.bytes));
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  bool label_seen = false;
  for (const testing::TextWord& w : (*pages)[0].words) {
    const Rect page_box{w.box.x0, (*pages)[0].height - w.box.y1, w.box.x1, (*pages)[0].height - w.box.y0};
    const bool inside = page_box.x0 >= 300 && page_box.x1 <= 400 && page_box.y0 >= 300 && page_box.y1 <= 330;
    if (w.text == "REDACTED") label_seen = inside;
    if (w.text == "Hello") {
      EXPECT_FALSE(inside);
    }
  }
  EXPECT_TRUE(label_seen);
}

TEST(RegionVerification, GlyphsAndPathsUnderTheRegion) {
  // Where the page's text ends, measured by the interpreter itself.
  Document plain = load_pdf(page_pdf(rewritten_page()));
  auto ids = plain.page_contents(kRegionsPage);
  ASSERT_TRUE(ids.ok());
  auto measured = verify_page_geometry(plain, kRegionsPage, *ids);
  ASSERT_TRUE(measured.ok());
  ASSERT_EQ(measured->front().kind, GeometryFindingKind::Glyph);
  const Rect last_glyph = (*measured)[4].box;

  const std::vector<RegionSpec> regions{
      {0, 100.2, 500, 50, 20},                           // the black box shifted by 0.2
      {0, 300, 300, 100, 30},                            // labelled
      {0, last_glyph.x1 - 2, last_glyph.y0 + 3, 20, 5},  // over the last glyph's right side
      {0, 90, 490, 100, 100},                            // holds the whole box
      {0, 100, 500, 50, 20},                             // the box's exact rectangle
      // Shares the last glyph's right edge, and reaches over the glyphs'
      // accents: a region there would take none of them, so none is its.
      {0, last_glyph.x1, last_glyph.y0, 20, 5},
      {0, 60, last_glyph.y1 - 1.5, 100, 10},
  };
  Output out = engine_output(rewritten_page(), regions, kLabel);
  RegionCheck check = verify_regions(out.doc, regions, kLabel);
  ASSERT_EQ(check.region_failures.size(), 7u);
  EXPECT_FALSE(check.region_failures[5]) << *check.region_failures[5];
  EXPECT_FALSE(check.region_failures[6]) << *check.region_failures[6];
  // The recorded fill matches region 4 exactly, so it is accepted in every
  // region it meets, also in region 0 whose own rectangle is 0.2 away.
  EXPECT_FALSE(check.region_failures[0]);
  EXPECT_FALSE(check.region_failures[1]);
  ASSERT_TRUE(check.region_failures[2]);
  EXPECT_EQ(*check.region_failures[2], "extractable text renders into the region (page content: Tj @op 4)");
  EXPECT_FALSE(check.region_failures[3]);
  EXPECT_FALSE(check.region_failures[4]);

  // Without a region that matches the box, the shifted rectangle fails.
  const std::vector<RegionSpec> shifted{{0, 100.2, 500, 50, 20}, {0, 300, 300, 100, 30}};
  Output out2 = engine_output(rewritten_page(), shifted, kLabel);
  RegionCheck check2 = verify_regions(out2.doc, shifted, kLabel);
  ASSERT_TRUE(check2.region_failures[0]);
  EXPECT_EQ(*check2.region_failures[0],
            "a vector path paints into the region and is not the recorded sanitization fill for it (page content: f "
            "@op 9)");
  EXPECT_FALSE(check2.region_failures[1]);
}

TEST(RegionVerification, ImagesAreCleanOnlyUprightAndBlack) {
  struct Case {
    std::string name;
    std::string placement;
    std::string pixels;
    bool clean;
  };
  const std::string black(4, '\0');
  const std::vector<Case> cases = {
      {"upright black", "100 0 0 50 200 300", black, true},
      {"flipped black", "100 0 0 -50 200 350", black, false},
      {"rotated black", "0 50 -100 0 300 300", black, false},
      {"upright with one light pixel", "100 0 0 50 200 300", std::string("\0\0\0\x80", 4), false},
      // Black pixels, but the data goes on past them: no reader draws those
      // bytes, yet they are still in the file.
      {"upright black with a tail", "100 0 0 50 200 300", black + "4111111111111111", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageFixture f = rewritten_page("q " + c.placement + " cm /Im1 Do Q");
    f.resources = "<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >>";
    f.extra_objects = {{6, gray_image(c.pixels)}};
    const std::vector<RegionSpec> regions{{0, 210, 310, 80, 30}};
    Output out = engine_output(f, regions, {});
    RegionCheck check = verify_regions(out.doc, regions, {});
    if (c.clean) {
      EXPECT_FALSE(check.region_failures[0]) << *check.region_failures[0];
    } else {
      ASSERT_TRUE(check.region_failures[0]);
      EXPECT_EQ(*check.region_failures[0],
                "image still renders recoverable content into the region (page content: Do /Im1 @op 2)");
    }
  }

  // An image with /Alternates is never clean.
  PageFixture f = rewritten_page("q 100 0 0 50 200 300 cm /Im1 Do Q");
  f.resources = "<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >>";
  f.extra_objects = {{6,
                      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Alternates [] /Length 4 >>\nstream\n" +
                          black + "\nendstream"}};
  const std::vector<RegionSpec> regions{{0, 210, 310, 80, 30}};
  RegionCheck check = verify_regions(engine_output(f, regions, {}).doc, regions, {});
  ASSERT_TRUE(check.region_failures[0]);
  EXPECT_EQ(*check.region_failures[0],
            "image has an /Alternates alternate-image array that may retain recoverable content (page content: Do "
            "/Im1 @op 2)");
}

TEST(RegionVerification, LabelsMustBeDrawnExactlyAndOnce) {
  const std::vector<RegionSpec> regions{{0, 100, 500, 50, 20}, {0, 300, 300, 100, 30}, {0, 300, 300, 20, 10}};
  const std::vector<PlacedLabel> labels = kLabel;
  const std::string drawing = *label_drawing(labels[0], 300, 300, 100, 30);

  // A neighbour region reached by the label: a finding there, not in its own.
  RegionCheck reach = verify_regions(engine_output(rewritten_page(), regions, labels).doc, regions, labels);
  EXPECT_FALSE(reach.region_failures[1]);
  ASSERT_TRUE(reach.region_failures[2]);
  // One message per label glyph that reaches in: R, E and D.
  const std::string reached =
      "the replacement label of another region renders into this region (declared replacement label: Tj @op 4)";
  EXPECT_EQ(*reach.region_failures[2], reached + "; " + reached + "; " + reached);
  EXPECT_EQ(reach.excluded_label_regions, (std::vector<uint64_t>{1}));

  // The label stream one byte off: not found, and the mismatch wins over the
  // label glyphs that now count as page text.
  auto one_byte_off = [&](Document& doc) {
    auto ids = doc.page_contents(kRegionsPage);
    ASSERT_TRUE(ids.ok());
    set_stream_data(doc, ids->back(), drawing.substr(0, drawing.size() - 1) + " \n");
  };
  const std::vector<RegionSpec> two(regions.begin(), regions.begin() + 2);
  RegionCheck off = verify_regions(engine_output(rewritten_page(), two, labels, one_byte_off).doc, two, labels);
  EXPECT_EQ(off.label_failures, (std::vector<LabelFailure>{{1, false}}));
  ASSERT_TRUE(off.region_failures[1]);
  EXPECT_EQ(*off.region_failures[1], kMismatch);
  EXPECT_FALSE(off.region_failures[0]);
  EXPECT_TRUE(off.excluded_label_regions.empty());

  // The same drawing also inside the balanced content: ambiguous.
  auto repeated = [&](Document& doc) {
    auto ids = doc.page_contents(kRegionsPage);
    ASSERT_TRUE(ids.ok());
    std::vector<ObjectId> list = *ids;
    Stream copy;
    copy.data = drawing;
    copy.dict.set("Length", Object::integer(static_cast<int64_t>(drawing.size())));
    auto added = doc.add(Object(std::move(copy)));
    ASSERT_TRUE(added.ok());
    list.insert(list.begin() + 1, *added);
    Array refs;
    for (ObjectId id : list) refs.push_back(Object(id));
    (*doc.get_mut(kRegionsPage))->as_dict()->set("Contents", Object(std::move(refs)));
  };
  RegionCheck twice = verify_regions(engine_output(rewritten_page(), two, labels, repeated).doc, two, labels);
  EXPECT_EQ(twice.label_failures, (std::vector<LabelFailure>{{1, true}}));
  ASSERT_TRUE(twice.region_failures[1]);
  EXPECT_EQ(*twice.region_failures[1], kMismatch);

  // A label naming no region and one on a page that does not exist.
  const std::vector<RegionSpec> far{{0, 100, 500, 50, 20}, {5, 0, 0, 10, 10}};
  const std::vector<PlacedLabel> stray{{"X", 9, 10}};
  RegionCheck missing = verify_regions(engine_output(rewritten_page(), far, {}).doc, far, stray);
  EXPECT_EQ(missing.label_failures, (std::vector<LabelFailure>{{9, false}}));
  EXPECT_FALSE(missing.region_failures[0]);
  ASSERT_TRUE(missing.region_failures[1]);
  EXPECT_EQ(*missing.region_failures[1], "page out of range");
}

TEST(RegionVerification, AnnotationsMeetingARegion) {
  PageFixture f = rewritten_page();
  f.page_entries +=
      " /Annots [<< /Subtype /Link /Contents (note) /Rect [300 300 310 310] >> "
      "<< /Subtype /Widget /FT /Tx /V (x) /Rect [500 500 510 510] >>]";
  const std::vector<RegionSpec> regions{{0, 305, 305, 10, 10}, {0, 505, 505, 1, 1}, {0, 10, 10, 5, 5}};
  RegionCheck check = verify_regions(engine_output(f, regions, {}).doc, regions, {});
  ASSERT_TRUE(check.region_failures[0]);
  EXPECT_EQ(*check.region_failures[0],
            "annotation content intersects the region and could not be geometrically verified (annotation carries a "
            "non-appearance recoverable payload (/Contents, /RC or /FS) this verifier cannot content-inspect)");
  ASSERT_TRUE(check.region_failures[1]);
  EXPECT_EQ(*check.region_failures[1],
            "field value present; Rect-based check only (no /AP to interpret) — content geometry cannot be verified, "
            "region not safely redacted");
  EXPECT_FALSE(check.region_failures[2]);
}

TEST(RegionVerification, LabelsListedOutOfRegionOrderMatchTheDrawing) {
  // The engine draws a page's labels by region; the list may come in any
  // order.
  const std::vector<RegionSpec> regions{{0, 300, 300, 100, 30}, {0, 300, 100, 100, 30}};
  const std::vector<PlacedLabel> labels{{"SECOND", 1, 10}, {"FIRST", 0, 10}};
  RegionCheck check = verify_regions(engine_output(rewritten_page(), regions, labels).doc, regions, labels);
  EXPECT_TRUE(check.label_failures.empty());
  EXPECT_FALSE(check.region_failures[0]);
  EXPECT_FALSE(check.region_failures[1]);
  EXPECT_EQ(check.excluded_label_regions, (std::vector<uint64_t>{0, 1}));
}

TEST(RegionVerification, NineFindingsGiveEightMessagesAndACount) {
  std::string content;
  for (int i = 0; i < 9; ++i) content += std::to_string(10 + i) + " 10 1 1 re f\n";
  const std::vector<RegionSpec> regions{{0, 0, 0, 50, 50}};
  RegionCheck check = verify_regions(engine_output(rewritten_page(content), regions, {}).doc, regions, {});
  ASSERT_TRUE(check.region_failures[0]);
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) expected += "; ";
    expected +=
        "a vector path paints into the region and is not the recorded sanitization fill for it (page "
        "content: f @op " +
        std::to_string(2 * i + 1) + ")";
  }
  EXPECT_EQ(*check.region_failures[0], expected + " (+1 more)");
}

TEST(RegionVerification, UnreadablePagesFailEveryRegion) {
  const std::vector<RegionSpec> regions{{0, 100, 500, 50, 20}, {0, 300, 300, 100, 30}};
  auto dangling_kid = [](Document& doc) {
    Array kids;
    kids.push_back(Object(kRegionsPage));
    kids.push_back(Object::reference(99));
    (*doc.get_mut(ObjectId{2, 0}))->as_dict()->set("Kids", Object(std::move(kids)));
  };
  RegionCheck check =
      verify_regions(engine_output(rewritten_page(), regions, kLabel, dangling_kid).doc, regions, kLabel);
  for (const auto& f : check.region_failures) {
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, "page tree could not be fully read");
  }

  // Content the interpreter refuses fails the page's regions with its reason.
  RegionCheck refused = verify_regions(engine_output(rewritten_page("0 0 d0"), regions, kLabel).doc, regions, kLabel);
  for (const auto& f : refused.region_failures) {
    ASSERT_TRUE(f);
    EXPECT_EQ(*f,
              "page content could not be geometrically re-verified: unmodeled operator 'd0' — cannot prove the "
              "region is empty past it");
  }
  EXPECT_TRUE(refused.label_failures.empty());
}

}  // namespace
}  // namespace veskar
