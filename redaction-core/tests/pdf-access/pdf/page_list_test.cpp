// The page list: our own page-tree walk with its depth and node bounds and
// loop guard, the fallback to the object model's enumeration, inherited
// attributes, page geometry, and the quick probe of PDF bytes.
#include <gtest/gtest.h>

#include "../doc_fixture.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

using testing::doc_of;
using testing::FixturePdf;
using testing::ObjectText;
using testing::oid;
using testing::value_of;

// Each fixture built on this catalog has to supply its tree root as object 2; the "/Pages root
// missing" case works by leaving that object out.
constexpr const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

// Each tree passes the structural walk here, so the list is our own and not the fallback's. The
// flag is then set only where the walk met something it could not give an id for or a /Pages node
// with nothing to descend into.
TEST(PageList, TreeShapesTable) {
  struct Case {
    const char* name;
    std::vector<ObjectText> objects;
    // Expected ids in the order /Kids gives them, which need not be numeric order. In the nested
    // case 6 0 R resolves to [4 0 R 3 0 R], node 4 leads to page 5, and page 3 follows, so the
    // list is 5, 3.
    std::vector<ObjectId> pages;
    // True when the ids alone do not tell the whole story. The direct page has no id to put in the
    // list, so this flag is the one trace it leaves in a PageList.
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"two pages",
       {{1, kCatalog},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"}},
       {oid(3), oid(4)},
       false},
      {"nested, kids array and type given by reference",
       {{1, kCatalog},
        {2, "<< /Type /Pages /Kids 6 0 R >>"},
        {3, "<< /Type 7 0 R >>"},
        {4, "<< /Type /Pages /Kids [5 0 R] >>"},
        {5, "<< /Type /Page >>"},
        {6, "[4 0 R 3 0 R]"},
        {7, "/Page"}},
       {oid(5), oid(3)},
       false},
      {"a node without /Type and without /Kids is a page",
       {{1, kCatalog}, {2, "<< /Kids [3 0 R] >>"}, {3, "<< /MediaBox [0 0 1 1] >>"}},
       {oid(3)},
       false},
      {"a /Type that is not a name counts as absent",
       {{1, kCatalog},
        {2, "<< /Type /Pages /Kids [3 0 R] >>"},
        {3, "<< /Type (Pages) /Kids [4 0 R] >>"},
        {4, "<< /Type /Page >>"}},
       {oid(4)},
       false},
      {"a direct page in /Kids is counted but has no id",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>"}, {3, "<< /Type /Page >>"}},
       {oid(3)},
       true},
      {"/Type /Pages without /Kids has no pages", {{1, kCatalog}, {2, "<< /Type /Pages /Count 0 >>"}}, {}, true},
      {"/Kids null counts as absent", {{1, kCatalog}, {2, "<< /Type /Pages /Kids null >>"}}, {}, true},
      {"/Count that disagrees is not checked here",
       {{1, kCatalog},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Page >>"}},
       {oid(3), oid(4)},
       false},
  };
  for (const Case& c : cases) {
    Document doc = doc_of(c.objects);
    PageList list = page_list(doc);
    EXPECT_EQ(list.pages, c.pages) << c.name;
    EXPECT_EQ(list.incomplete, c.incomplete) << c.name;
    // The standalone query has to agree with the flag in the list, or callers of the two would
    // treat the same document differently.
    EXPECT_EQ(page_tree_incomplete(doc), c.incomplete) << c.name;
  }
}

// One bad kid spoils the whole walk: in most of these cases page 3 comes first and is sound, yet
// no partial list is kept. The pages then come from Document::page_ids(), and the result is marked
// incomplete even if that list happens to be right.
TEST(PageList, FailedWalkFallsBackToTheModelsEnumerationMarkedIncomplete) {
  struct Case {
    const char* name;
    std::vector<ObjectText> objects;
  };
  const std::vector<Case> cases = {
      {"a page listed twice",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>"}, {3, "<< /Type /Page >>"}}},
      {"a kid pointing back to the root",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R 2 0 R] >>"}, {3, "<< /Type /Page >>"}}},
      {"a missing kid", {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R 9 0 R] >>"}, {3, "<< /Type /Page >>"}}},
      {"a kid that is an integer",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R 5] >>"}, {3, "<< /Type /Page >>"}}},
      {"a kid that is an array object",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"}, {3, "<< /Type /Page >>"}, {4, "[1]"}}},
      {"/Kids of a /Pages node that is a name", {{1, kCatalog}, {2, "<< /Type /Pages /Kids /None >>"}}},
      {"/Count that refers to nothing",
       {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 9 0 R >>"}, {3, "<< /Type /Page >>"}}},
      {"no /Pages in the catalog", {{1, "<< /Type /Catalog >>"}}},
      {"/Pages root missing", {{1, kCatalog}}},
  };
  for (const Case& c : cases) {
    Document doc = doc_of(c.objects);
    // Passing false leaves the /Count comparison off, so these failures come from the tree itself.
    // A /Count that refers to a missing object fails even then. The catalog is dereferenced
    // unchecked, so every case needs a readable object 1.
    auto walk = walk_page_tree(doc, *doc.catalog().value(), false);
    EXPECT_FALSE(walk.ok()) << c.name;
    PageList list = page_list(doc);
    auto model = doc.page_ids();
    // The expected list is asked of the model instead of written out, because the model may refuse
    // the tree as well. In that case the list must be empty, with no error passed on to the
    // caller.
    EXPECT_EQ(list.pages, model.ok() ? model.value() : std::vector<ObjectId>{}) << c.name;
    EXPECT_TRUE(list.incomplete) << c.name;
  }
  // The object model lists what its own walk reaches when ours refuses.
  Document doc = doc_of({{1, kCatalog},
                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page >>"},
                         {4, "<< /Type /Page /Kids 8 0 R >>"}});  // an unresolvable /Kids fails our walk only
  // Page 4 names an object that does not exist as its /Kids, so our walk gives up, while the model
  // still lists both pages in order and is not put off by a /Count of 1.
  EXPECT_EQ(page_list(doc).pages, (std::vector<ObjectId>{oid(3), oid(4)}));
  EXPECT_TRUE(page_list(doc).incomplete);
}

TEST(PageList, CountCheckFailsOnAWrongCount) {
  Document doc = doc_of({{1, kCatalog},
                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"},
                         {3, "<< /Type /Page >>"},
                         {4, "<< /Type /Page >>"}});
  const Dictionary& catalog = *doc.catalog().value();
  // The same tree passes with the check off, which pins the failure below on /Count alone: the
  // node says 3 and the walk reaches 2.
  EXPECT_TRUE(walk_page_tree(doc, catalog, false).ok());
  auto checked = walk_page_tree(doc, catalog, true);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "/Count of page tree node 2 0 R does not match its 2 pages");

  // A direct page counts towards /Count just as a referenced one does: one id and one direct page
  // make 2.
  Document right = doc_of(
      {{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>"}, {3, "<< /Type /Page >>"}});
  auto ok = walk_page_tree(right, *right.catalog().value(), true);
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The walk keeps an empty entry where the direct page stands, so positions in its result remain
  // true page positions. PageList drops such entries.
  EXPECT_EQ(ok.value(), (std::vector<std::optional<ObjectId>>{oid(3), std::nullopt}));
  // Object 3 has neither /Type nor /Kids and so is one page. Were 1.0 accepted as the number 1 the
  // check would pass; a count has to be an integer.
  Document real_count = doc_of({{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1.0 >>"}, {3, "<< >>"}});
  EXPECT_FALSE(walk_page_tree(real_count, *real_count.catalog().value(), true).ok());
}

// chain_doc: the root at depth 0 and one /Pages node per level down to a page
// at depth |page_depth|.
Document chain_doc(int page_depth) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
  // Node d is object 10 + d and points to 11 + d. With a page depth of 2, objects 10 and 11 are
  // /Pages nodes and object 12 is the page. No /Parent or /Count is written, as the walk goes down
  // through /Kids and the callers leave the count check off.
  for (int d = 0; d < page_depth; ++d) {
    pdf.object(10 + d, "<< /Type /Pages /Kids [" + std::to_string(11 + d) + " 0 R] >>");
  }
  pdf.object(10 + page_depth, "<< /Type /Page >>");
  return testing::finish_and_load(pdf);
}

TEST(PageList, DepthBoundAcceptsAPageAtDepth64Only) {
  Document at64 = chain_doc(64);
  // The page at depth d is object 10 + d, hence 74 here.
  EXPECT_EQ(page_list(at64).pages, (std::vector<ObjectId>{oid(74)}));
  EXPECT_FALSE(page_list(at64).incomplete);
  Document at65 = chain_doc(65);
  auto walk = walk_page_tree(at65, *at65.catalog().value(), false);
  ASSERT_FALSE(walk.ok());
  // The text is compared so that a tree refused for some other reason cannot pass as a hit on the
  // depth bound.
  EXPECT_EQ(walk.error(), "page tree deeper than 64 levels");
  EXPECT_TRUE(page_list(at65).incomplete);
}

// wide_doc: the root, |intermediates| direct /Pages nodes that all share one
// /Kids array of 1,024 direct pages (the loop guard holds ids only), and
// |extra| direct pages under the root.
Document wide_doc(int intermediates, int extra) {
  std::string leaves = "[";
  // An empty dictionary has no /Type and no /Kids, so it counts as a page; four bytes for each
  // leaf keep the shared array small.
  for (int i = 0; i < 1024; ++i) leaves += "<<>>";
  leaves += "]";
  std::string root = "<< /Type /Pages /Kids [";
  // The nodes are direct and have no id, and the array they share is a reference seen once for
  // each node. If the guard also recorded the ids of /Kids arrays, the second node would look like
  // a loop and the bound would never be reached.
  for (int i = 0; i < intermediates; ++i) root += "<< /Type /Pages /Kids 3 0 R >>";
  for (int i = 0; i < extra; ++i) root += "<<>>";
  root += "] >>";
  return doc_of({{1, kCatalog}, {2, root}, {3, leaves}});
}

TEST(PageList, NodeBoundIs1048576NodesPerWalk) {
  // 1 + 1,023 + 1,023 × 1,024 = 1,048,576 nodes.
  Document at_bound = wide_doc(1023, 0);
  auto walk = walk_page_tree(at_bound, *at_bound.catalog().value(), false);
  ASSERT_TRUE(walk.ok()) << walk.error();
  // Only pages are returned: 1,023 × 1,024 = 1,047,552 entries, all of them without an id. The
  // root and the 1,023 intermediate nodes use up the remaining 1,024 of the bound.
  EXPECT_EQ(walk.value().size(), 1023u * 1024u);
  // A single extra page under the root brings the total to 1,048,577, the smallest count that must
  // be refused.
  Document beyond = wide_doc(1023, 1);
  auto over = walk_page_tree(beyond, *beyond.catalog().value(), false);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "page tree has more than 1048576 nodes");
}

TEST(PageList, NumberedPagesCountFromOne) {
  Document doc = doc_of({{1, kCatalog},
                         {2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"},
                         {3, "<< /Type /Page >>"},
                         {4, "<< /Type /Page >>"}});
  // The number is the place in /Kids order, starting at 1, so object 4 is page 1 although object 3
  // has the lower number.
  EXPECT_EQ(numbered_pages(doc), (std::vector<std::pair<size_t, ObjectId>>{{1, oid(4)}, {2, oid(3)}}));
}

TEST(PageList, InheritedAttributesStopAt64Dictionaries) {
  Document doc = doc_of({{1, kCatalog},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Rotate 90 /MediaBox 5 0 R >>"},
                         {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Rotate 180 >>"},
                         {4, "<< /Type /Page /Parent 3 0 R /CropBox null >>"},
                         {5, "[0 0 10 10]"},
                         {6, "<< /Type /Page /Parent [2 0 R] >>"}});
  // The lookup returns a pointer, null when nothing is found, so this is asserted before the next
  // line dereferences it.
  ASSERT_NE(inherited_page_attr(doc, oid(4), "Rotate"), nullptr);
  EXPECT_EQ(inherited_page_attr(doc, oid(4), "Rotate")->as_integer(), 180);         // the nearest wins
  EXPECT_EQ(inherited_page_attr(doc, oid(4), "MediaBox")->as_reference(), oid(5));  // not resolved
  // The search ends at the first dictionary that has the key, whatever its value. A caller must
  // therefore tell a null pointer (no entry) from a pointer to a null object (entry present).
  EXPECT_TRUE(inherited_page_attr(doc, oid(4), "CropBox")->is_null());              // present null is a value
  EXPECT_EQ(inherited_page_attr(doc, oid(4), "Absent"), nullptr);
  EXPECT_EQ(inherited_page_attr(doc, oid(6), "Rotate"), nullptr);  // /Parent not a reference
  EXPECT_EQ(inherited_page_attr(doc, oid(5), "Rotate"), nullptr);  // not a dictionary
  EXPECT_EQ(inherited_page_attr(doc, oid(9), "Rotate"), nullptr);  // missing

  // A page with 64 ancestors: the 63rd is looked at, the 64th is not.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
  // /Rotate is set on object 10 alone and /UserUnit on object 11 alone, so finding either one
  // proves that the search got as far as that node.
  pdf.object(10, "<< /Type /Pages /Kids [11 0 R] /Rotate 90 >>");
  pdf.object(11, "<< /Type /Pages /Parent 10 0 R /Kids [12 0 R] /UserUnit 2 >>");
  // Ancestor k of page 74 is object 74 - k: the first is 73, the 63rd is 11 and the 64th is 10.
  // The page and 63 ancestors make up the 64 dictionaries that may be read.
  for (int n = 12; n < 74; ++n) {
    pdf.object(
        n, "<< /Type /Pages /Parent " + std::to_string(n - 1) + " 0 R /Kids [" + std::to_string(n + 1) + " 0 R] >>");
  }
  pdf.object(74, "<< /Type /Page /Parent 73 0 R >>");
  Document deep = testing::finish_and_load(pdf);
  EXPECT_NE(inherited_page_attr(deep, oid(74), "UserUnit"), nullptr);  // object 11: the 63rd ancestor
  EXPECT_EQ(inherited_page_attr(deep, oid(74), "Rotate"), nullptr);    // object 10: the 64th
}

TEST(PageList, GeometryTable) {
  struct Case {
    const char* page;  // entries of the page dictionary
    // The first four numbers are the visible box with its corners in order, the last is the
    // rotation in quarter turns from 0 to 3. No value means the geometry cannot be relied on, and
    // no default is put in its place.
    std::optional<PageGeometry> want;
  };
  // Rotation drops the fraction towards zero, then wraps into one turn: 450 - 360 = 90 gives 1,
  // -90 + 360 = 270 gives 3, and -180.5 becomes -180 and gives 2. What is left must be a multiple
  // of 90, which neither saturated limit is. The crop box is cut to the media box, so [-10 -10 700
  // 900] shrinks to the full 612 by 792.
  const Case cases[] = {
      {"/MediaBox [0 0 612 792]", PageGeometry{0, 0, 612, 792, 0}},
      {"/MediaBox [612 792 0 0]", PageGeometry{0, 0, 612, 792, 0}},
      {"/MediaBox [0 0 612 792] /Rotate -90", PageGeometry{0, 0, 612, 792, 3}},
      {"/MediaBox [0 0 612 792] /Rotate 450", PageGeometry{0, 0, 612, 792, 1}},
      {"/MediaBox [0 0 612 792] /Rotate 45", std::nullopt},
      {"/MediaBox [0 0 612 792] /Rotate 90.7", PageGeometry{0, 0, 612, 792, 1}},
      {"/MediaBox [0 0 612 792] /Rotate -180.5", PageGeometry{0, 0, 612, 792, 2}},
      {"/MediaBox [0 0 612 792] /Rotate 99999999999999999999999.0", std::nullopt},   // saturates: 2^63-1
      {"/MediaBox [0 0 612 792] /Rotate -99999999999999999999999.0", std::nullopt},  // saturates: -2^63
      {"/MediaBox [0 0 612 792] /Rotate /R90", std::nullopt},
      {"/MediaBox [0 0 612 792] /Rotate 5 0 R", PageGeometry{0, 0, 612, 792, 2}},  // 5 0 R is 180
      {"/MediaBox [0 0 612 792] /CropBox [10 20 600 700]", PageGeometry{10, 20, 600, 700, 0}},
      {"/MediaBox [0 0 612 792] /CropBox [-10 -10 700 900]", PageGeometry{0, 0, 612, 792, 0}},
      {"/MediaBox [0 0 612 792] /CropBox [700 0 800 100]", std::nullopt},  // no overlap
      {"/MediaBox [0 0 612 792] /CropBox [612 0 700 100]", std::nullopt},  // an edge is no area
      {"/MediaBox [0 0 612 792] /CropBox [0 0 1]", std::nullopt},          // unreadable crop box
      {"/MediaBox [0 0 0 792]", std::nullopt},                             // no width
      {"/MediaBox [0 0 612]", std::nullopt},
      {"/MediaBox [0 0 612 /x]", std::nullopt},
      {"/MediaBox 6 0 R", PageGeometry{-5, 0, 5, 16777217, 0}},
      {"", PageGeometry{0, 0, 100, 200, 0}},  // inherited from the parent
  };
  for (const Case& c : cases) {
    // The parent's box is a usable one, so the rows with a broken /MediaBox also show that a
    // page's own unreadable entry is not replaced by the inherited one. The height 16777217 is
    // 2^24 + 1, which a single-precision float would round to 16777216, so integers must keep
    // their exact value.
    Document doc = doc_of({{1, kCatalog},
                           {2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 100 200] >>"},
                           {3, std::string("<< /Type /Page /Parent 2 0 R ") + c.page + " >>"},
                           {5, "180"},
                           {6, "[5 0 -5 16777217]"}});
    // If the page had failed to load, the rows that expect no geometry would pass for the wrong
    // reason.
    ASSERT_NE(doc.find(oid(3)), nullptr) << c.page;
    EXPECT_EQ(page_box_and_rotation(doc, oid(3)), c.want) << c.page;
  }
  // With no /MediaBox on the page or above it there is no geometry; no standard paper size is
  // assumed.
  Document no_box = doc_of({{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}});
  EXPECT_EQ(page_box_and_rotation(no_box, oid(3)), std::nullopt);
}

TEST(PageList, ParseBoxNormalisesAndRefusesUnreadableBoxes) {
  // An empty document is enough because the boxes hold direct values and nothing has to be
  // resolved through it.
  Document doc;
  struct Case {
    const char* box;
    std::optional<Rect> want;
  };
  // Each axis is put in order by itself: [10 0 0 20.5] swaps its x values and leaves y alone. The
  // box needs exactly four numbers, so a fifth is refused and not ignored.
  const Case cases[] = {
      {"[612 792 0 0]", Rect{0, 0, 612, 792}},
      {"[10 0 0 20.5]", Rect{0, 0, 10, 20.5}},
      {"[0 0 0 0]", Rect{0, 0, 0, 0}},  // degenerate boxes are the geometry's business
      {"[0 0 1 1 1]", std::nullopt},
      {"[0 0 (1) 1]", std::nullopt},
      {"<< >>", std::nullopt},
  };
  for (const Case& c : cases) {
    const Object box = value_of(c.box);
    EXPECT_EQ(parse_box(doc, &box), c.want) << c.box;
  }
  // A null pointer is accepted and means no box, so the result of an attribute lookup can be
  // passed straight in.
  EXPECT_EQ(parse_box(doc, nullptr), std::nullopt);
}

TEST(PageList, ProbeTable) {
  FixturePdf readable;
  readable.object(1, kCatalog)
      .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>")
      .object(3, "<< /Type /Page >>")
      .object(4, "<< /Type /Page >>")
      .xref_table()
      .trailer()
      .startxref();
  // This file loads, and its /Encrypt entry alone decides the kind. The page count stays 0 for
  // every kind except Readable.
  FixturePdf encrypted;
  encrypted.object(1, kCatalog)
      .object(2, "<< /Type /Pages /Kids [] >>")
      .object(5, "<< /Filter /Standard /V 2 /R 3 >>")
      .xref_table()
      .trailer("/Root 1 0 R /Encrypt 5 0 R")
      .startxref();
  FixturePdf no_pages;
  no_pages.object(1, "<< /Type /Catalog >>").xref_table().trailer().startxref();
  struct Case {
    const char* name;
    std::string bytes;
    PdfProbe want;
  };
  // Bytes that do not load are still told apart: if they mention /Encrypt they are reported as
  // encrypted, otherwise as unreadable. A file that loads but has no page tree is Readable with 0
  // pages, so a caller has to look at the count as well as the kind.
  const Case cases[] = {
      {"two pages", readable.str(), {PdfProbe::Kind::Readable, 2}},
      {"no pages", no_pages.str(), {PdfProbe::Kind::Readable, 0}},
      {"loads, with /Encrypt", encrypted.str(), {PdfProbe::Kind::Encrypted, 0}},
      {"does not load, mentions /Encrypt", "%PDF-1.7\ntrailer << /Encrypt 5 0 R >>", {PdfProbe::Kind::Encrypted, 0}},
      {"does not load", "%PDF-1.7\n1 0 obj << >> endobj\n", {PdfProbe::Kind::Unreadable, 0}},
      {"fewer than eight bytes", "%PDF-1.", {PdfProbe::Kind::Unreadable, 0}},
      {"empty", "", {PdfProbe::Kind::Unreadable, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_pdf(c.bytes), c.want) << c.name;
}

}  // namespace
}  // namespace veskar
