// Full-page expansion, the Type 3 pre-check, page copies of XObjects and the
// orphan clean-up with its bounds and warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_page_fixtures.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {
namespace {

// ---- Full-page expansion -----------------------------------------------------------

TEST(ExpandFullPageRegions, Cases) {
  struct Case {
    const char* name;
    std::string pages_entries;  // on the page tree node
    std::string page_entries;   // on the page
    std::string reason;
    size_t page;
    Rect expected;  // x, y, x + width, y + height
    bool warned;
  };
  // The corners of the region built below: 10 + 30 is 40 and 20 + 40 is 60. A case expecting
  // |caller| says the region came back unchanged.
  const Rect caller{10, 20, 40, 60};
  // The reason must match FULL_PAGE exactly, in case and length. A box that cannot be read leaves
  // the caller's bounds and gives a warning, while a page index past the list leaves them without
  // one. The reversed box comes back with its smaller corner first.
  const std::vector<Case> cases = {
      {"reversed media box", "", "/MediaBox [612 792 0 0]", "FULL_PAGE", 0, {0, 0, 612, 792}, false},
      {"inherited from the page tree node", "/MediaBox [0 0 200 100]", "", "FULL_PAGE", 0, {0, 0, 200, 100}, false},
      {"through references", "", "/MediaBox 50 0 R", "FULL_PAGE", 0, {-5, 0, 300, 400}, false},
      {"lower case is not full page", "", "/MediaBox [0 0 612 792]", "full_page", 0, caller, false},
      {"a trailing space is not full page", "", "/MediaBox [0 0 612 792]", "FULL_PAGE ", 0, caller, false},
      {"three numbers", "", "/MediaBox [0 0 612]", "FULL_PAGE", 0, caller, true},
      {"a string element", "", "/MediaBox [0 0 (612) 792]", "FULL_PAGE", 0, caller, true},
      {"no media box anywhere", "", "", "FULL_PAGE", 0, caller, true},
      {"page beyond the list", "", "/MediaBox [0 0 612 792]", "FULL_PAGE", 3, caller, false},
      {"crop box and rotation are not consulted",
       "",
       "/MediaBox [0 0 612 792] /CropBox [10 10 20 20] /Rotate 90",
       "FULL_PAGE",
       0,
       {0, 0, 612, 792},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    // Replaces the fixture's default, which puts a /MediaBox on the tree node; if it stayed, the
    // pages without a box of their own would inherit it and the warning cases would fail.
    f.pages_entries = c.pages_entries;
    f.contents = {""};
    f.page_extra = {c.page_entries};
    // Used by "through references" only: the box is object 50 and its first number is object 51,
    // so both levels must be followed to reach -5.
    f.objects = {{50, "[51 0 R 0 300 400]"}, {51, "-5"}};
    Document doc = load_pdf(doc_pdf(f));
    const PageList pages = page_list(doc);
    RegionSpec region{c.page, 10, 20, 30, 40, c.reason};
    std::vector<EngineWarning> warnings;
    const std::vector<RegionSpec> out = expand_full_page_regions(std::vector<RegionSpec>{region}, pages, doc, warnings);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].reason_code, c.reason);
    EXPECT_EQ(out[0].page, c.page);
    EXPECT_EQ((Rect{out[0].x, out[0].y, out[0].x + out[0].width, out[0].y + out[0].height}), c.expected);
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u);
      // The warning holds the page as index 0, while its text counts from 1 and says "page 1".
      EXPECT_EQ(warnings[0],
                (EngineWarning{0,
                               "page 1: full-page redaction requested but /MediaBox could not be read; redacted "
                               "only the client-supplied bounds — review manually",
                               EngineWarningKind::engine_full_page_media_box_unreadable}));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// The page and 63 ancestors are searched: a box on the 63rd ancestor is
// found, one on the 64th is not.
TEST(ExpandFullPageRegions, AncestorLimit) {
  // With 63 levels the nodes are objects 10 to 72 and the page is 73, so node 10, which alone has
  // a box, is the 63rd ancestor. One level more makes the page 74 and node 10 the 64th.
  for (const int levels : {63, 64}) {
    SCOPED_TRACE(levels);
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
    // Node 10 + k is the k-th ancestor's parent chain; node 10 is the top.
    for (int k = 0; k < levels; ++k) {
      std::string node = "<< /Type /Pages /Count 1 /Kids [" + std::to_string(11 + k) + " 0 R]";
      if (k == 0) node += " /MediaBox [0 0 300 200]";
      if (k > 0) node += " /Parent " + std::to_string(9 + k) + " 0 R";
      pdf.object(10 + k, node + " >>");
    }
    pdf.object(10 + levels, "<< /Type /Page /Parent " + std::to_string(9 + levels) + " 0 R >>");
    pdf.xref_table().trailer().startxref();
    Document doc = load_pdf(pdf.str());
    // The list is written by hand, so the result rests on the upward search from the page and not
    // on how page_list walks the tree.
    const PageList pages{{id(static_cast<uint32_t>(10 + levels))}, false};
    std::vector<EngineWarning> warnings;
    const auto out =
        expand_full_page_regions(std::vector<RegionSpec>{{0, 1, 2, 3, 4, "FULL_PAGE"}}, pages, doc, warnings);
    // 300 is the width of the box on node 10; the 3 in the other branch is the caller's own width,
    // kept because the box was out of reach.
    if (levels == 63) {
      EXPECT_EQ(out[0].width, 300);
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(out[0].width, 3);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].kind, EngineWarningKind::engine_full_page_media_box_unreadable);
    }
  }
}

// ---- Type 3 pre-check ------------------------------------------------------------------

TEST(PrecheckPage, NamesTheFontThatCannotBeLocated) {
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 60 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
      "/Widths [1000] >>";
  const std::string descendant =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /V /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
      "/Supplement 0 >> >>";
  using Kind = UnlocatableFont::Kind;
  struct Case {
    const char* name;
    std::string content;
    std::optional<UnlocatableFont> expected;
  };
  // The page's resources are the same in each case, so the answer has to come from the fonts the
  // content selects. /F4 shows that a /FontMatrix does not make a font Type 3. Vertical writing is
  // found in three ways: the name Identity-V, another predefined CMap name, and /WMode 1 on an
  // embedded CMap. A different failure ahead of the Type 3 text yields no font at all.
  const std::vector<Case> cases = {
      {"selected and shown", "BT /F3 12 Tf 72 700 Td (a) Tj ET", UnlocatableFont{Kind::Type3, "F3"}},
      {"only the Helvetica font selected", "BT /F1 12 Tf 72 700 Td (a) Tj ET", std::nullopt},
      {"another failure comes first", "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI BT /F3 12 Tf (a) Tj ET", std::nullopt},
      {"Type 1 font with a stray /FontMatrix", "BT /F4 12 Tf 72 700 Td (a) Tj ET", std::nullopt},
      {"Identity-V", "BT /F5 12 Tf 72 700 Td <0001> Tj ET", UnlocatableFont{Kind::Vertical, "F5"}},
      {"embedded CMap with /WMode 1", "BT /F6 12 Tf 72 700 Td <0001> Tj ET", UnlocatableFont{Kind::Vertical, "F6"}},
      {"named vertical CMap", "BT /F7 12 Tf 72 700 Td <0001> Tj ET", UnlocatableFont{Kind::Vertical, "F7"}},
      {"Identity-H", "BT /F8 12 Tf 72 700 Td <0001> Tj ET", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    f.contents = {c.content};
    f.resources = {"<< /Font << /F1 5 0 R /F3 6 0 R /F4 7 0 R /F5 8 0 R /F6 9 0 R /F7 11 0 R /F8 12 0 R >> >>"};
    f.objects = {
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {6, type3},
        {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontMatrix [0.001 0 0 0.001 0 0] >>"},
        {8, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [13 0 R] >>"},
        {9, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding 61 0 R /DescendantFonts [13 0 R] >>"},
        {11, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /UniJIS-UCS2-V /DescendantFonts [13 0 R] >>"},
        {12, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-H /DescendantFonts [13 0 R] >>"},
        {13, descendant}};
    // The CMap's program text does not mention a writing mode; only the stream dictionary's /WMode
    // 1 marks /F6 as vertical.
    f.streams = {{60, "", "1000 0 d0 0 0 1000 1000 re f"},
                 {61, "/Type /CMap /CMapName /V-Embedded /WMode 1",
                  "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange endcmap"}};
    Document doc = load_pdf(doc_pdf(f));
    EXPECT_EQ(precheck_page(doc, id(3)), c.expected);
  }
  // The page is passed as index 1 and named "page 2" in the text, which is compared word for word.
  EXPECT_EQ(unlocatable_font_refusal(1, UnlocatableFont{Kind::Vertical, "F5"}),
            "page 2 uses the vertical-writing font /F5, whose characters Veskar cannot locate, so it cannot confirm "
            "that the text under the redaction box is gone; the document cannot be redacted safely, and no file was "
            "written");
}

// ---- XObject copies ----------------------------------------------------------------------

// Each shape of resources: the copy is seen by this page only.
TEST(CopyXObjectForPage, RewiresOnlyThisPage) {
  struct Case {
    const char* name;
    std::string page1_resources;
    std::string page2_resources;
    std::string pages_entries;
  };
  // In the last three cases the two pages share a dictionary: the /XObject dictionary 30, the
  // resources 31 that lead to it, or the same 31 inherited from the tree. Renaming the image's
  // target in a shared dictionary would change page 2 as well, so page 1 needs its own copy of
  // whatever it shares.
  const std::vector<Case> cases = {
      {"direct resources, direct XObject", "<< /XObject << /Im1 20 0 R >> >>", "<< /XObject << /Im1 20 0 R >> >>", ""},
      {"direct resources, referenced XObject dictionary", "<< /XObject 30 0 R >>", "<< /XObject 30 0 R >>", ""},
      {"shared resources object", "31 0 R", "31 0 R", ""},
      {"resources inherited from the tree", "", "", "/Resources 31 0 R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f;
    f.contents = {"q 10 0 0 10 0 0 cm /Im1 Do Q", "q 10 0 0 10 0 0 cm /Im1 Do Q"};
    f.resources = {c.page1_resources, c.page2_resources};
    // Appended, not assigned, so that the default /MediaBox stays on the tree node.
    f.pages_entries += " " + c.pages_entries;
    f.objects = {{30, "<< /Im1 20 0 R >>"}, {31, "<< /XObject 30 0 R >>"}};
    f.streams = {{20, gray_image_entries(), gray_image_data()}};
    Document doc = load_pdf(doc_pdf(f));
    // Held by value, since the call below adds to and rewires the document; the later comparison
    // needs the image as it was before.
    const Object original = *doc.find(id(20));

    const std::optional<XObjectCopy> copy = copy_xobject_for_page(doc, id(3), "Im1");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->source, id(20));
    EXPECT_NE(copy->copy, id(20));
    EXPECT_EQ(*doc.find(copy->copy), original);
    // Page 1 must name the copy and no longer the source; the next line checks that page 2 still
    // names the source.
    EXPECT_EQ(page_resource_refs(doc, id(3), "XObject"), (ObjectIdSet{copy->copy}));
    EXPECT_EQ(page_resource_refs(doc, id(4), "XObject"), (ObjectIdSet{id(20)}));
    // A name the page does not have gives no copy, which callers must allow for before using the
    // result.
    EXPECT_FALSE(copy_xobject_for_page(doc, id(3), "Missing").has_value());
    EXPECT_TRUE(qpdf_check(pdf_bytes(save_pdf(doc))).value().clean());
  }
}

// ---- Orphan clean-up -----------------------------------------------------------------------

// Runs the clean-up after page 1 took its own copy of /Im1, and returns
// whether the source (object 20) was nulled.
struct CleanupRun {
  bool source_nulled = false;
  bool copy_nulled = false;
  std::vector<EngineWarning> warnings;
};

CleanupRun clean_after_copy(const DocFixture& f, size_t region_count = 1) {
  Document doc = load_pdf(doc_pdf(f));
  const PageList pages = page_list(doc);
  PageStageLists lists;
  const std::optional<XObjectCopy> copy = copy_xobject_for_page(doc, id(3), "Im1");
  EXPECT_TRUE(copy.has_value());
  if (!copy) return {};
  // The source becomes a candidate only after page 1 has been rewired to the copy; before that,
  // page 1 itself would still reach it.
  lists.candidates.push_back(copy->source);
  lists.candidates.push_back(copy->source);  // a second copy on another page repeats the id
  CleanupRun run;
  clean_up_orphans(doc, pages, region_count, lists, run.warnings);
  run.source_nulled = is_null_object(doc, 20);
  run.copy_nulled = is_null_object(doc, copy->copy.number);
  // The saved document goes through qpdf after the nulling, so a clean-up that left a broken
  // structure behind would fail here in each case that uses this helper.
  EXPECT_TRUE(qpdf_check(pdf_bytes(save_pdf(doc))).value().clean());
  return run;
}

DocFixture two_pages_with_image() {
  DocFixture f;
  f.contents = {"q 10 0 0 10 0 0 cm /Im1 Do Q", "0 0 1 1 re f"};
  // Page 1 places object 20 as /Im1. Page 2 starts with empty resources, and the tests replace
  // entry 1 to choose how it reaches the image, if at all.
  f.resources = {"<< /XObject << /Im1 20 0 R >> >>", "<< >>"};
  f.streams = {{20, gray_image_entries(), gray_image_data()}};
  return f;
}

TEST(CleanUpOrphans, NullsOnlyWhatNothingReaches) {
  struct Case {
    const char* name;
    std::string page2_resources;
    std::string page2_extra;
    std::vector<std::pair<int, std::string>> objects;
    std::vector<DocFixture::StreamObject> streams;
    bool kept;
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 10 10] ";
  // Once page 1 has its copy, only page 2 can keep object 20 alive. Each kept case leads there by
  // another road: the page's own resources, a form, a soft mask, a graphics state, a pattern, a
  // Type 3 font or an annotation. A road the walk did not follow would null an object that is
  // still in use.
  const std::vector<Case> cases = {
      {"used by page 1 only", "<< >>", "", {}, {}, false},
      {"also drawn by page 2", "<< /XObject << /Im1 20 0 R >> >>", "", {}, {}, true},
      {"inside a form of page 2",
       "<< /XObject << /Fm 21 0 R >> >>",
       "",
       {},
       {{21, form + "/Resources << /XObject << /X 20 0 R >> >>", "/X Do"}},
       true},
      {"soft mask of an image of page 2",
       "<< /XObject << /Other 22 0 R >> >>",
       "",
       {},
       {{22, gray_image_entries() + " /SMask 20 0 R", gray_image_data()}},
       true},
      {"group of an ExtGState soft mask of page 2",
       "<< /ExtGState << /G1 << /SMask << /S /Luminosity /G 20 0 R >> >> >> >>",
       "",
       {},
       {},
       true},
      {"inside a tiling pattern of page 2",
       "<< /Pattern << /P1 23 0 R >> >>",
       "",
       {},
       {{23,
         "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
         "/Resources << /XObject << /X 20 0 R >> >>",
         "/X Do"}},
       true},
      {"in a Type 3 glyph's resources",
       "<< /Font << /T3 24 0 R >> >>",
       "",
       {{24,
         "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
         "/Resources << /XObject << /X 20 0 R >> >> >>"}},
       {},
       true},
      {"an annotation's normal appearance",
       "<< >>",
       "/Annots [<< /Subtype /Square /Rect [0 0 9 9] /AP << /N 25 0 R >> >>]",
       {},
       {{25, "/BBox [0 0 9 9] /Resources << /XObject << /X 20 0 R >> >>", "/X Do"}},
       true},
      {"an appearance state",
       "<< >>",
       "/Annots [<< /Subtype /Widget /Rect [0 0 9 9] /AP << /N << /On 20 0 R >> >> >>]",
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocFixture f = two_pages_with_image();
    f.resources[1] = c.page2_resources;
    f.page_extra = {"", c.page2_extra};
    f.objects = c.objects;
    // Added to the fixture's list instead of replacing it, because object 20 itself is in there.
    for (const auto& s : c.streams) f.streams.push_back(s);
    const CleanupRun run = clean_after_copy(f);
    EXPECT_EQ(run.source_nulled, !c.kept);
    // Page 1 draws the copy in each case, so it must survive whatever happens to the source.
    EXPECT_FALSE(run.copy_nulled);
    EXPECT_TRUE(run.warnings.empty());
  }
}

// A source reachable only through forms nested 40 deep is beyond the walk's
// depth: it is kept, and one warning says so whatever the number of
// candidates.
TEST(CleanUpOrphans, DeepGraphKeepsCandidatesAndWarnsOnce) {
  for (const int depth : {20, 40}) {
    SCOPED_TRACE(depth);
    DocFixture f = two_pages_with_image();
    f.resources[1] = "<< /XObject << /F 200 0 R >> >>";
    for (int k = 0; k < depth; ++k) {
      // With a |depth| of 20 the forms are objects 200 to 219: each names the next as /N, and 219
      // names the image, object 20.
      const std::string next = k + 1 < depth ? std::to_string(201 + k) + " 0 R" : "20 0 R";
      f.streams.push_back(
          {200 + k, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N " + next + " >> >>", "/N Do"});
    }
    const CleanupRun run = clean_after_copy(f);
    // The source is kept at both depths, but for different reasons: at 20 the walk reaches it, at
    // 40 the walk stops short and cannot prove it unreachable. Only the second calls for a
    // warning.
    EXPECT_FALSE(run.source_nulled);
    if (depth == 20) {
      EXPECT_TRUE(run.warnings.empty());
    } else {
      // The candidate list holds the source twice, so a warning for each candidate would make two
      // here.
      ASSERT_EQ(run.warnings.size(), 1u);
      EXPECT_EQ(run.warnings[0].kind, EngineWarningKind::engine_orphanhood_unprovable);
      // The warning concerns the whole document and therefore has no page.
      EXPECT_FALSE(run.warnings[0].page.has_value());
      EXPECT_EQ(run.warnings[0].text,
                "this document's PDF resource graph is deeper or larger than the reachability check can fully "
                "expand, so one or more pre-redaction original image objects could not be PROVEN unreachable; "
                "they were left in place rather than removed (nothing that might still be needed was destroyed, "
                "but an original may remain recoverable) — review manually");
    }
  }
}

// A page whose resources cannot be collected stops every candidate from
// being nulled; the copies the per-page stage dropped are nulled anyway.
TEST(CleanUpOrphans, UnresolvablePageResources) {
  // With a region the kept candidate is explained by a warning; with a count of 0 it is kept as
  // well, but nothing is said.
  for (const size_t regions : {size_t{1}, size_t{0}}) {
    SCOPED_TRACE(regions);
    DocFixture f = two_pages_with_image();
    f.resources[1] = "7";  // neither a dictionary nor a reference to one
    Document doc = load_pdf(doc_pdf(f));
    const PageList pages = page_list(doc);
    PageStageLists lists;
    const std::optional<XObjectCopy> copy = copy_xobject_for_page(doc, id(3), "Im1");
    ASSERT_TRUE(copy.has_value());
    lists.candidates.push_back(copy->source);
    // The delete list is carried out without asking whether anything reaches its objects: page 1
    // still names the copy here, and the copy is nulled all the same.
    lists.add_to_delete_list(copy->copy);
    std::vector<EngineWarning> warnings;
    clean_up_orphans(doc, pages, regions, lists, warnings);
    EXPECT_FALSE(is_null_object(doc, 20));
    EXPECT_TRUE(is_null_object(doc, copy->copy.number));
    if (regions == 0) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              (EngineWarning{std::nullopt,
                             "one or more pages' PDF resource dictionaries could not be resolved; skipped the "
                             "shared-image orphan cleanup for this document as a precaution (nothing was nulled "
                             "that a full resolution might have shown is still needed) — review manually",
                             EngineWarningKind::engine_page_resources_unresolved}));
  }
}

// A resource dictionary shared by many forms that all place each other is
// walked once per depth, not once per form: the walk stays fast and proves
// the source reachable.
TEST(ReachableResourceIds, SharedResourcesReachEverything) {
  DocFixture f = two_pages_with_image();
  constexpr int kForms = 3000;
  std::string names;
  for (int k = 0; k < kForms; ++k) names += "/F" + std::to_string(k) + " " + std::to_string(1000 + k) + " 0 R ";
  // Each of the 3,000 forms has object 40 as its resources, and object 40 names those same 3,000
  // forms. Walking it again for each form would multiply the work by 3,000 at each level, and the
  // forms lead back to themselves without end.
  f.objects = {{40, "<< /XObject << " + names + "/X 20 0 R >> >>"}};
  f.resources[1] = "40 0 R";
  for (int k = 0; k < kForms; ++k)
    f.streams.push_back({1000 + k, "/Subtype /Form /BBox [0 0 1 1] /Resources 40 0 R", ""});
  Document doc = load_pdf(doc_pdf(f));
  const ReachableResources reach = reachable_resource_ids(doc, page_list(doc));
  // The loop through object 40 must not count as a graph too deep to expand; otherwise sharing
  // resources would be enough to block the clean-up.
  EXPECT_FALSE(reach.incomplete);
  EXPECT_EQ(reach.reached.count(id(20)), 1u);
  // The 3,000 forms and the image make 3,001. Object 40 is walked but not counted, and object 20
  // counts once although page 1 names it as well.
  EXPECT_EQ(reach.reached.size(), static_cast<size_t>(kForms + 1));
}

}  // namespace
}  // namespace veskar::testing
