// Object-graph walks: reachability from the trailer, the name-tree walk with
// its bounds and errors, the action/name/string id sets and the annotation
// filters.
#include <gtest/gtest.h>

#include <algorithm>

#include "../pdf-access/doc_fixture.hpp"
#include "veskar/pdf/object_walks.hpp"

namespace veskar {
namespace {

using testing::doc_of;
using testing::finish_and_load;
using testing::FixturePdf;
using testing::oid;
using testing::value_of;

// Puts the ids in ascending order so that set results can be compared with a written list, without
// relying on the iteration order of IdSet.
std::vector<ObjectId> sorted(const IdSet& set) {
  std::vector<ObjectId> v(set.begin(), set.end());
  std::sort(v.begin(), v.end());
  return v;
}

// Drops the values but keeps the order and any repeats, so a comparison also checks the order in
// which the walk met the entries.
std::vector<std::string> names_of(const std::vector<NameTreeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ObjectWalks, ReachableFromTrailerFollowsReferencesAndKeepsDanglingIds) {
  // /Parent and /Back close cycles, so the walk ends only if it skips ids already seen. Object 4
  // is reached through a direct dictionary inside an array. Object 9 is named by the trailer but
  // not defined, and its id still counts; 7 and 8 have no path from the trailer.
  Document doc = doc_of(
      {
          {1, "<< /Type /Catalog /Pages 2 0 R /Extra [<< /Deep 4 0 R >>] >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Back 1 0 R >>"},
          {4, "<< /Next 5 0 R >>"},
          {5, "[6 0 R]"},
          {6, "(end)"},
          {7, "<< /Unreachable 8 0 R >>"},
          {8, "42"},
      },
      "/Root 1 0 R /Info 9 0 R");
  EXPECT_EQ(sorted(reachable_object_ids(doc)),
            (std::vector<ObjectId>{oid(1), oid(2), oid(3), oid(4), oid(5), oid(6), oid(9)}));
}

// A walk that recursed once per link could exhaust the stack on a chain this long, so this guards
// the way the traversal is done as well as its result.
TEST(ObjectWalks, ReachableWalkSurvivesLongReferenceChains) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Next 2 0 R >>");
  constexpr int kChain = 20'000;
  // Objects 2 to 20,000 each name the next one. With the catalog that makes 20,000 objects, and
  // the missing 20,001 named by the last brings the expected size to 20,001.
  for (int n = 2; n <= kChain; ++n) pdf.object(n, "[" + std::to_string(n + 1) + " 0 R]");
  Document doc = finish_and_load(pdf);
  EXPECT_EQ(reachable_object_ids(doc).size(), static_cast<size_t>(kChain + 1));  // the last names a missing object
}

// A name-tree fixture: object 10 is the root; the others are its nodes.
struct TreeCase {
  // The expected error and names are independent: a case can have both, because entries gathered
  // around an error stay in the output.
  const char* label;
  std::vector<testing::ObjectText> objects;
  std::optional<std::string> error;
  std::vector<std::string> names;
};

TEST(ObjectWalks, NameTreeEntriesAndErrors) {
  // An error does not end the walk: the remaining siblings and pairs are still read, and the first
  // error is the one returned. Name bytes that are not valid text come out as the replacement
  // character, so \xFF becomes \xEF\xBF\xBD.
  const TreeCase cases[] = {
      {"names before kids, kids in order",
       {{10, "<< /Names [(root) 1] /Kids [11 0 R 12 0 R] >>"},
        {11, "<< /Names [(a) 2 (b) 3] >>"},
        {12, "<< /Kids [13 0 R] >>"},
        {13, "<< /Names [(c\xFF) 4] >>"}},
       std::nullopt,
       {"root", "a", "b", "c\xEF\xBF\xBD"}},
      {"kids pointing back at the root",
       {{10, "<< /Kids [11 0 R] >>"}, {11, "<< /Kids [10 0 R] >>"}},
       "cyclic name tree",
       {}},
      {"kid that is not a dictionary",
       {{10, "<< /Names [(a) 1] /Kids [11 0 R] >>"}, {11, "7"}},
       "invalid name-tree node",
       {"a"}},
      {"kid that does not resolve", {{10, "<< /Kids [99 0 R] >>"}}, "invalid name-tree node", {}},
      {"/Names behind a reference", {{10, "<< /Names 11 0 R >>"}, {11, "[(a) 1]"}}, "invalid /Names array", {}},
      {"odd-length /Names keeps its whole pairs", {{10, "<< /Names [(a) 1 (b)] >>"}}, "odd-length /Names array", {"a"}},
      {"name key skipped, the pairs after it read",
       {{10, "<< /Names [(a) 1 /b 2 (c) 3] >>"}},
       "non-string name in name tree",
       {"a", "c"}},
      {"/Kids not an array", {{10, "<< /Names [(a) 1] /Kids 11 0 R >>"}, {11, "[]"}}, "invalid /Kids array", {"a"}},
      {"entries after a broken sibling are kept",
       {{10, "<< /Kids [11 0 R 12 0 R] >>"}, {11, "(not a node)"}, {12, "<< /Names [(b) 2] >>"}},
       "invalid name-tree node",
       {"b"}},
      {"the first of two errors is reported",
       {{10, "<< /Kids [11 0 R 12 0 R] >>"}, {11, "<< /Names 5 >>"}, {12, "<< /Names [(b) 2 (c)] >>"}},
       "invalid /Names array",
       {"b"}},
      {"entries before an error are kept",
       {{10, "<< /Kids [11 0 R 12 0 R] >>"}, {11, "<< /Names [(a) 1] >>"}, {12, "<< /Names [(b)] >>"}},
       "odd-length /Names array",
       {"a"}},
  };
  for (const TreeCase& c : cases) {
    // The rows list only tree nodes, so the catalog is added here. It does not point at the tree;
    // the walk is handed a reference to object 10 directly.
    std::vector<testing::ObjectText> objects{{1, "<< /Type /Catalog >>"}};
    objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    Document doc = doc_of(objects);
    // A fresh set for each case, because every case reuses object 10 and ids left from an earlier
    // document would look already visited.
    IdSet visited;
    std::vector<NameTreeEntry> entries;
    // The entries are compared even when an error is expected, which pins what a caller may still
    // use after a failed walk.
    EXPECT_EQ(walk_name_tree(doc, Object(oid(10)), 0, visited, entries), c.error) << c.label;
    EXPECT_EQ(names_of(entries), c.names) << c.label;
  }
}

TEST(ObjectWalks, NameTreeDepthBound) {
  // Levels 0 .. |levels|-1, each node but the last a single kid of the one above.
  auto chain = [](int levels) {
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog >>");
    for (int i = 0; i < levels; ++i) {
      const int n = 10 + i;
      // The last node, at i = levels - 1, holds the only entry, so an entry is found exactly when
      // the walk gets to the bottom of the chain.
      pdf.object(n, i + 1 < levels ? "<< /Kids [" + std::to_string(n + 1) + " 0 R] >>" : "<< /Names [(leaf) 1] >>");
    }
    return finish_and_load(pdf);
  };
  struct Case {
    int levels;
    std::optional<std::string> error;
    size_t entries;
  };
  // The root is level 0, so 33 levels end at depth 32, the deepest allowed, and 34 put the leaf at
  // depth 33, which is refused. The 10,000 case must give the same error as one level too many.
  for (const Case& c : {Case{33, std::nullopt, 1}, Case{34, "name tree exceeds maximum depth", 0},
                        Case{10'000, "name tree exceeds maximum depth", 0}}) {
    Document doc = chain(c.levels);
    IdSet visited;
    std::vector<NameTreeEntry> entries;
    EXPECT_EQ(walk_name_tree(doc, Object(oid(10)), 0, visited, entries), c.error) << c.levels;
    EXPECT_EQ(entries.size(), c.entries) << c.levels;
  }
}

// The lookup goes from the catalog through /Names to /EmbeddedFiles, and /Names may be direct or a
// reference.
TEST(ObjectWalks, EmbeddedFilesRoot) {
  struct Case {
    const char* catalog;
    bool found;
  };
  const Case cases[] = {
      {"<< /Type /Catalog /Names << /EmbeddedFiles << /Names [] >> >> >>", true},
      {"<< /Type /Catalog /Names 5 0 R >>", true},
      {"<< /Type /Catalog /Names << /Dests 5 0 R >> >>", false},
      {"<< /Type /Catalog /Names 7 >>", false},
      {"<< /Type /Catalog >>", false},
  };
  for (const Case& c : cases) {
    // Object 5 would satisfy the lookup, yet the row that names it under /Dests expects none: only
    // the /Names dictionary itself is consulted, not the values of its other keys.
    Document doc = doc_of({{1, c.catalog}, {5, "<< /EmbeddedFiles 6 0 R >>"}, {6, "<< /Names [] >>"}});
    EXPECT_EQ(embedded_files_root(doc).has_value(), c.found) << c.catalog;
  }
}

TEST(ObjectWalks, ActionNameAndStringSetsAndActionShapes) {
  // Object 3 counts as an action because its /S leads to a name through object 4, while the string
  // under /S in object 6 does not qualify. Only 4 is itself a name object and only 5 a string
  // object; values nested in dictionaries do not count.
  Document doc = doc_of({
      {1, "<< /Type /Catalog >>"},
      {2, "<< /S /URI /URI (x) >>"},
      {3, "<< /S 4 0 R >>"},
      {4, "/JavaScript"},
      {5, "(a string)"},
      {6, "<< /S (not a name) >>"},
  });
  EXPECT_EQ(sorted(action_object_ids(doc)), (std::vector<ObjectId>{oid(2), oid(3)}));
  EXPECT_EQ(sorted(name_object_ids(doc)), (std::vector<ObjectId>{oid(4)}));
  EXPECT_EQ(sorted(string_object_ids(doc)), (std::vector<ObjectId>{oid(5)}));

  // is_action_like takes no document, so these sets answer for references: 2 0 R passes as a
  // member of actions, and /S 4 0 R passes because 4 is in names. The sets must therefore come
  // from the same document as the value.
  const IdSet actions = action_object_ids(doc), names = name_object_ids(doc);
  struct Case {
    const char* value;
    bool action_like;
  };
  const Case cases[] = {
      {"2 0 R", true},          {"6 0 R", false},          {"<< /S /GoTo >>", true},
      {"<< /S 4 0 R >>", true}, {"<< /S 5 0 R >>", false}, {"<< /D [1 0 R] >>", false},
      {"/GoTo", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_action_like(value_of(c.value), actions, names), c.action_like) << c.value;
}

TEST(ObjectWalks, AnnotationFilters) {
  // Object 3 lands in neither list, since it has a subtype but not a markup one. Object 6 has a
  // markup subtype and is still excluded by its own /Type.
  Document doc = doc_of({
      {1, "<< /Type /Catalog >>"},
      {2, "<< /Type /Annot /Subtype 9 0 R >>"},      // markup through a name object
      {3, "<< /Subtype /Link >>"},                   // no /Type, not markup
      {4, "<< /Type /Annot >>"},                     // no subtype
      {5, "<< /Subtype /Ink >>"},                    // no /Type, markup
      {6, "<< /Type /XObject /Subtype /Square >>"},  // another type
      {7, "<< /Type (Annot) /Subtype /Stamp >>"},    // /Type not a name still counts
      {8, "<< /Type /Annot /Subtype (Text) >>"},     // subtype not a name
      {9, "/Highlight"},
  });
  // These filters return vectors, compared here without sorting, so ascending id order is part of
  // what is tested.
  EXPECT_EQ(markup_annotation_ids(doc), (std::vector<ObjectId>{oid(2), oid(5), oid(7)}));
  // A subtype that is present but is not a name, as in object 8, is treated like an absent one.
  EXPECT_EQ(subtypeless_annotation_ids(doc), (std::vector<ObjectId>{oid(4), oid(8)}));
  // The result is the resolved name: object 2 stores only a reference to object 9. An unresolvable
  // annotation gives none, and a direct dictionary works as well as a reference.
  EXPECT_EQ(annotation_subtype(doc, Object(oid(2))), "Highlight");
  EXPECT_EQ(annotation_subtype(doc, Object(oid(4))), std::nullopt);
  EXPECT_EQ(annotation_subtype(doc, Object(oid(99))), std::nullopt);
  EXPECT_EQ(annotation_subtype(doc, value_of("<< /Subtype /Square >>")), "Square");
}

TEST(ObjectWalks, PageAnnotsArrayAndMetadataStream) {
  Document doc = doc_of({{1, "<< /Type /Catalog >>"}, {2, "[3 0 R]"}, {3, "<< /Type /Metadata >>"}, {4, "7"}});
  struct Case {
    const char* page;
    bool array;
  };
  // Both a direct array and a reference to one are accepted. A reference to a number, a dangling
  // reference and an absent key all give a null pointer.
  for (const Case& c :
       {Case{"<< /Annots [3 0 R] >>", true}, Case{"<< /Annots 2 0 R >>", true}, Case{"<< /Annots 4 0 R >>", false},
        Case{"<< /Annots 99 0 R >>", false}, Case{"<< >>", false}}) {
    // The page stays in a local because as_dict() points into it while the call runs.
    const Object page = value_of(c.page);
    EXPECT_EQ(page_annots_array(doc, *page.as_dict()) != nullptr, c.array) << c.page;
  }
  Stream meta;
  meta.dict.set("Type", Object::name("Metadata"));
  Stream other;
  // Makes /Type a reference to object 3, a dictionary whose own /Type is Metadata. The check must
  // want a name at the end of the reference and not look one level deeper.
  other.dict.set("Type", Object(oid(3)));
  EXPECT_TRUE(is_metadata_stream(doc, Object(meta)));
  EXPECT_FALSE(is_metadata_stream(doc, Object(other)));  // a /Type naming a dictionary
  EXPECT_FALSE(is_metadata_stream(doc, value_of("<< /Type /Metadata >>")));
}

}  // namespace
}  // namespace veskar
