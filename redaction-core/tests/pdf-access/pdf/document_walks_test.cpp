// Document walks: form fields and their values, the untestable-values note,
// signature and widget tests, inherited resources, dictionary walks, and the
// embedded-file name tree with its refusals and the names of file
// specifications.
#include <gtest/gtest.h>

#include "../doc_fixture.hpp"
#include "veskar/pdf/document_walks.hpp"

namespace veskar {
namespace {

using testing::doc_of;
using testing::FixturePdf;
using testing::ObjectText;
using testing::oid;
using testing::value_of;
using namespace std::string_view_literals;

TEST(DocumentWalks, WidgetFieldAndSignatureTests) {
  Document doc = doc_of({{1, "<< >>"}, {2, "/Widget"}, {3, "/Sig"}});
  struct Case {
    const char* dict;
    bool widget_or_field, signature;
  };
  const Case cases[] = {
      {"<< /Subtype /Widget >>", true, false},
      {"<< /Subtype 2 0 R >>", true, false},
      {"<< /Subtype /Link >>", false, false},
      {"<< /FT /Tx >>", true, false},
      {"<< /V null >>", true, false},  // the key counts, whatever its value
      {"<< /Type /Sig >>", false, true},
      {"<< /Type 3 0 R >>", false, true},
      {"<< /Type /DocTimeStamp >>", false, true},
      {"<< /ByteRange [0 1 2 3] /Contents <00> >>", false, true},
      {"<< /ByteRange [0 1 2 3] >>", false, false},
      {"<< /Type (Sig) >>", false, false},
  };
  for (const Case& c : cases) {
    const Object d = value_of(c.dict);
    EXPECT_EQ(is_widget_or_field(doc, *d.as_dict()), c.widget_or_field) << c.dict;
    EXPECT_EQ(is_signature_dict(doc, *d.as_dict()), c.signature) << c.dict;
  }
}

TEST(DocumentWalks, AnyDictWalksDirectObjectsInOrderWithoutFollowingReferences) {
  Document doc = doc_of({{1, "<< /Type /Sig >>"}});
  std::vector<std::string> seen;
  auto record = [&](const Dictionary& d) {
    const Object* n = d.get("N");
    seen.push_back(n != nullptr && n->as_string() != nullptr ? n->as_string()->bytes : "?");
    return d.has("Stop");
  };
  const Object nested = value_of("[<< /N (a) /K << /N (b) /L [<< /N (c) >>] >> >> [[<< /N (d) >>]] << /N (e) >>]");
  EXPECT_FALSE(any_dict_in_object(doc, nested, record));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  seen.clear();
  const Object stops = value_of("[<< /N (a) >> << /N (b) /Stop true /K << /N (c) >> >> << /N (d) >>]");
  EXPECT_TRUE(any_dict_in_object(doc, stops, record));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  auto sig = [&](const Dictionary& d) { return is_signature_dict(doc, d); };
  EXPECT_FALSE(any_dict_in_object(doc, value_of("[1 0 R]"), sig));  // references are not followed
  EXPECT_TRUE(any_dict_in_dict(doc, *value_of("<< /V << /Type /Sig >> >>").as_dict(), sig));
  EXPECT_FALSE(any_dict_in_object(doc, Object::integer(3), sig));
  Stream s;
  s.dict.set("Type", Object::name("Sig"));
  EXPECT_TRUE(any_dict_in_object(doc, Object(s), sig));  // a stream's dictionary is tested

  // Nesting far beyond what the parser reads costs no call stack.
  Object deep = value_of("<< /Type /Sig >>");
  for (int i = 0; i < 200'000; ++i) {
    Array wrap;
    wrap.push_back(std::move(deep));
    deep = Object(std::move(wrap));
  }
  EXPECT_TRUE(any_dict_in_object(doc, deep, sig));
  // Tear the chain down from the top so that destruction does not recurse.
  while (Array* a = deep.as_array()) {
    Object inner = std::move(a->front());
    deep = std::move(inner);
  }
}

TEST(DocumentWalks, FieldValuesTable) {
  // Objects 10 .. 26: a chain of fields, each the child of the next; only
  // object 26 carries a value.
  std::vector<ObjectText> objects = {{1, "<< /Type /Catalog >>"}, {2, "/Off"}, {3, "(set)"}, {4, "null"}};
  for (int n = 10; n < 26; ++n) objects.push_back({n, "<< /Parent " + std::to_string(n + 1) + " 0 R >>"});
  objects.push_back({26, "<< /V (deep) >>"});
  Document doc = doc_of(objects);

  struct Case {
    const char* value;
    bool set;
  };
  const Case values[] = {
      {"null", false},  {"/Off", false}, {"/On", true},    {"()", false},    {"<>", false},
      {"(x)", true},    {"false", true}, {"0", true},      {"[]", true},     {"<< >>", true},
      {"2 0 R", false}, {"3 0 R", true}, {"4 0 R", false}, {"99 0 R", true},  // unresolvable counts as set
  };
  for (const Case& c : values) EXPECT_EQ(value_is_set(doc, value_of(c.value)), c.set) << c.value;

  const Case fields[] = {
      {"<< /V /Off /DV () >>", false},
      {"<< /V 99 0 R >>", true},
      {"<< /V /Off /DV (x) >>", true},
      {"<< /RV (rich) >>", true},
      {"<< /V null /Parent << /DV /Yes >> >>", true},  // a direct parent dictionary
      {"<< /Parent 3 0 R >>", false},                  // a parent that is no dictionary
      {"<< /Parent 99 0 R >>", false},
      {"<< /Parent [10 0 R] >>", false},
      {"<< /Parent 12 0 R >>", true},   // 12 .. 26: the value on the field's 15th ancestor
      {"<< /Parent 11 0 R >>", false},  // 11 .. 25 examined; 26 is the 16th ancestor
  };
  for (const Case& c : fields) EXPECT_EQ(field_has_value(doc, *value_of(c.value).as_dict()), c.set) << c.value;
}

TEST(DocumentWalks, UntestableFieldValuesCountFieldsNoPageAnnotationCarries) {
  // 10: a widget field on the page (not counted); 11: its kid, carried
  // through /Parent of annotation 12; 13: a field only in /Fields (counted);
  // 14: a field whose value is off (not counted); the direct field and its
  // direct kid with values (counted, 2); 15 listed twice (counted once).
  Document doc = doc_of({
      {1,
       "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 13 0 R 14 0 R 13 0 R "
       "<< /V (a) /Kids [<< /V (b) >>] >> 15 0 R 15 0 R 99 0 R 5] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] >>"},
      {3, "<< /Type /Page /Annots [10 0 R 12 0 R] >>"},
      {10, "<< /FT /Tx /V (on page) /Subtype /Widget /Kids [11 0 R] >>"},
      {11, "<< /V (kid) >>"},
      {12, "<< /Subtype /Widget /Parent 11 0 R >>"},
      {13, "<< /FT /Tx /V (only in the form) >>"},
      {14, "<< /FT /Btn /V /Off >>"},
      {15, "<< /FT /Tx /DV (default) >>"},
  });
  // 13 (once: the second visit finds its id in the set), the two direct
  // fields, and 15 once.
  EXPECT_EQ(untestable_field_values(doc),
            (std::vector<std::string>{"4 form-field value(s) exist that are not geometrically testable against "
                                      "redaction regions; document-wide recoverability is out of this "
                                      "verification's scope"}));

  Document none = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>"},
                          {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                          {3, "<< /Type /Page /FT /Tx /V (x) /Annots [3 0 R] >>"}});
  EXPECT_TRUE(untestable_field_values(none).empty());
  Document no_form = doc_of({{1, "<< /Type /Catalog /AcroForm 5 0 R >>"}});
  EXPECT_TRUE(untestable_field_values(no_form).empty());
}

TEST(DocumentWalks, UntestableFieldValuesStopAfter65536Objects) {
  // 70,000 direct fields with values: only the first 65,536 are examined.
  std::string fields = "[";
  for (int i = 0; i < 70'000; ++i) fields += "<</V(y)>>";
  fields += "]";
  Document wide = doc_of({{1, "<< /Type /Catalog /AcroForm << /Fields 2 0 R >> >>"}, {2, fields}});
  ASSERT_EQ(untestable_field_values(wide).size(), 1u);
  EXPECT_EQ(untestable_field_values(wide)[0].substr(0, 24), "65536 form-field value(s");

  // A field whose /Kids lists itself thousands of times is popped at most
  // 65,536 times and counted once; the walk holds one frame per pop at most.
  std::string kids = "[";
  for (int i = 0; i < 70'000; ++i) kids += "3 0 R ";
  kids += "]";
  Document loop = doc_of({{1, "<< /Type /Catalog /AcroForm << /Fields [3 0 R << /V (z) >>] >> >>"},
                          {3, "<< /V (x) /Kids " + kids + " >>"}});
  // The direct field after 3 0 R is never reached: the bound is spent inside 3.
  ASSERT_EQ(untestable_field_values(loop).size(), 1u);
  EXPECT_EQ(untestable_field_values(loop)[0].substr(0, 2), "1 ");
}

TEST(DocumentWalks, InheritedResourcesInnermostFirstWithALoopGuard) {
  Document doc = doc_of({
      {1, "<< /Type /Catalog >>"},
      {2, "<< /Type /Pages /Resources << /Font << /F2 7 0 R >> >> /Parent 4 0 R >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>"},
      {4, "<< /Type /Pages /Resources 6 0 R /Parent 3 0 R >>"},  // loops back to the page
      {5, "<< /Font << /F1 7 0 R >> >>"},
      {6, "(not a dictionary)"},
      {7, "<< /Type /Font >>"},
  });
  std::vector<Dictionary> chain = inherited_resources_chain(doc, oid(3));
  ASSERT_EQ(chain.size(), 2u);  // the page's own, the parent's; 4's is skipped; no repeat of 3
  EXPECT_TRUE(chain[0].get("Font")->as_dict()->has("F1"));
  EXPECT_TRUE(chain[1].get("Font")->as_dict()->has("F2"));
  EXPECT_TRUE(inherited_resources_chain(doc, oid(99)).empty());
  EXPECT_TRUE(inherited_resources_chain(doc, oid(6)).empty());

  // A chain of 70 ancestors: 65 nodes are examined.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  for (int n = 10; n < 80; ++n) {
    pdf.object(n, "<< /Resources << /Level " + std::to_string(n) + " >> /Parent " + std::to_string(n + 1) + " 0 R >>");
  }
  Document deep = testing::finish_and_load(pdf);
  auto long_chain = inherited_resources_chain(deep, oid(10));
  ASSERT_EQ(long_chain.size(), 65u);
  EXPECT_EQ(long_chain.back().get("Level")->as_integer(), 74);
}

TEST(DocumentWalks, NextXObjectDictTakesTheFirstThatResolves) {
  Document doc = doc_of({{1, "<< /Im1 5 0 R >>"}, {2, "[1]"}});
  const std::vector<Dictionary> dicts = {
      *value_of("<< /Font << >> >>").as_dict(), *value_of("<< /XObject 9 0 R >>").as_dict(),
      *value_of("<< /XObject 2 0 R >>").as_dict(), *value_of("<< /XObject 1 0 R >>").as_dict(),
      *value_of("<< /XObject << /Im2 6 0 R >> >>").as_dict()};
  auto x = next_xobject_dict(doc, dicts);
  ASSERT_TRUE(x.has_value());
  EXPECT_TRUE(x->has("Im1"));
  EXPECT_FALSE(next_xobject_dict(doc, std::span(dicts).first(3)).has_value());
}

// tree_doc: a catalog whose names dictionary's /EmbeddedFiles is |root|, plus
// |more| objects.
Document tree_doc(const std::string& root, std::vector<ObjectText> more = {}) {
  std::vector<ObjectText> objects = {{1, "<< /Type /Catalog /Names << /EmbeddedFiles " + root + " >> >>"}};
  objects.insert(objects.end(), more.begin(), more.end());
  return doc_of(objects);
}

TEST(DocumentWalks, EmbeddedFilesTreeAndItsRefusals) {
  struct Case {
    const char* name;
    Document doc;
    std::string error;  // empty: the walk succeeds
  };
  // A chain of |n| levels below the root, each a reference to the next.
  auto chain = [](int levels) {
    std::vector<ObjectText> objects;
    for (int i = 0; i < levels; ++i) objects.push_back({10 + i, "<< /Kids [" + std::to_string(11 + i) + " 0 R] >>"});
    objects.push_back({10 + levels, "<< /Names [(deep.txt) 5 0 R] >>"});
    return tree_doc("10 0 R", objects);
  };
  std::vector<Case> cases;
  cases.push_back({"cyclic", tree_doc("2 0 R", {{2, "<< /Kids [3 0 R] >>"}, {3, "<< /Kids [2 0 R] >>"}}),
                   "cyclic EmbeddedFiles name tree"});
  cases.push_back({"a kid listed twice", tree_doc("<< /Kids [3 0 R 3 0 R] >>", {{3, "<< /Names [] >>"}}),
                   "cyclic EmbeddedFiles name tree"});
  cases.push_back({"32 levels below the root", chain(32), ""});
  cases.push_back({"33 levels below the root", chain(33), "EmbeddedFiles name tree exceeds maximum depth"});
  cases.push_back(
      {"odd-length /Names", tree_doc("<< /Names [(a) 5 0 R (b)] >>"), "odd-length EmbeddedFiles /Names array"});
  cases.push_back({"/Names not an array", tree_doc("<< /Names (a) >>"), "invalid EmbeddedFiles /Names array"});
  cases.push_back({"/Names null", tree_doc("<< /Names null >>"), "invalid EmbeddedFiles /Names array"});
  cases.push_back({"/Kids not an array", tree_doc("<< /Kids 4 >>"), "invalid EmbeddedFiles /Kids array"});
  cases.push_back(
      {"a node that is no dictionary", tree_doc("<< /Kids [[1]] >>"), "invalid EmbeddedFiles name-tree node"});
  cases.push_back({"a root that does not resolve", tree_doc("9 0 R"), "invalid EmbeddedFiles name-tree node"});
  for (const Case& c : cases) {
    auto got = collect_embedded_files(c.doc, oid(1));
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << (got.ok() ? "" : got.error().message);
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), EngineError::pdf(c.error)) << c.name;
    EXPECT_EQ(engine_error_text(got.error()), "pdf parse/edit failed: " + c.error) << c.name;
  }
}

TEST(DocumentWalks, EmbeddedFilesEntriesInTreeOrder) {
  Document doc = tree_doc("2 0 R", {{2, "<< /Names [(root.txt) 6 0 R] /Kids [3 0 R << /Names 4 0 R >>] >>"},
                                    {3, "<< /Names [(a.txt) 5 0 R (b.txt) << /F (b.txt) >>] >>"},
                                    {4, "[(c.txt) 7 0 R]"}});
  auto got = collect_embedded_files(doc, oid(1));
  ASSERT_TRUE(got.ok()) << got.error().message;
  ASSERT_EQ(got->size(), 8u);
  EXPECT_EQ((*got)[0], Object::string("root.txt"));
  EXPECT_EQ((*got)[1], Object::reference(6));  // entries are kept as written
  EXPECT_EQ((*got)[2], Object::string("a.txt"));
  EXPECT_EQ((*got)[4], Object::string("b.txt"));
  EXPECT_NE((*got)[5].as_dict(), nullptr);
  EXPECT_EQ((*got)[6], Object::string("c.txt"));

  for (const char* catalog : {"<< /Type /Catalog >>", "<< /Names << /Dests << >> >> >>", "<< /Names 5 >>"}) {
    Document empty = doc_of({{1, catalog}});
    auto none = collect_embedded_files(empty, oid(1));
    ASSERT_TRUE(none.ok()) << catalog;
    EXPECT_TRUE(none->empty()) << catalog;
  }
  EXPECT_TRUE(collect_embedded_files(doc, oid(99))->empty());
  EXPECT_FALSE(catalog_names_dict(doc, oid(2)).has_value());
  ASSERT_TRUE(catalog_names_dict(doc, oid(1)).has_value());
  EXPECT_TRUE(catalog_names_dict(doc, oid(1))->has("EmbeddedFiles"));
}

TEST(DocumentWalks, SharedNameTreeArraysAreWalkedOnce) {
  // Two thousand leaves share one /Names array: its entries are taken once.
  std::string kids;
  std::vector<ObjectText> leaves = {{5, "[(a.txt) 6 0 R (b.txt) 7 0 R]"}};
  for (int n = 10; n < 2010; ++n) {
    kids += std::to_string(n) + " 0 R ";
    leaves.push_back({n, "<< /Names 5 0 R >>"});
  }
  Document shared = tree_doc("<< /Kids [" + kids + "] >>", leaves);
  auto got = collect_embedded_files(shared, oid(1));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->size(), 4u);

  // Thirty levels of direct nodes, each level's two nodes sharing the /Kids
  // array of the next: 2^30 paths, but every array is walked once.
  std::vector<ObjectText> levels;
  for (int n = 20; n < 50; ++n)
    levels.push_back(
        {n, "[<< /Kids " + std::to_string(n + 1) + " 0 R >> << /Kids " + std::to_string(n + 1) + " 0 R >>]"});
  levels.push_back({50, "[<< /Names [(deep.txt) 6 0 R] >>]"});
  Document doubling = tree_doc("<< /Kids 20 0 R >>", levels);
  auto deep = collect_embedded_files(doubling, oid(1));
  ASSERT_TRUE(deep.ok()) << deep.error().message;
  EXPECT_EQ(deep->size(), 2u);

  // Entries past the bound are refused, not gathered.
  Document huge = tree_doc("<< /Kids [3 0 R 4 0 R] >>", {{3, "<< /Names [(a.txt) 6 0 R] >>"}});
  huge.set(oid(4), Object(Dictionary{}));
  Dictionary leaf;
  leaf.set("Names", Object(Array(kEmbeddedFilesMaxEntries, Object::string("x"))));
  huge.set(oid(4), Object(std::move(leaf)));
  auto refused = collect_embedded_files(huge, oid(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EngineError::pdf("EmbeddedFiles name tree holds more than 1048576 entries"));
}

TEST(DocumentWalks, TextStringReadingsTable) {
  Document doc = doc_of({{1, "(report.pdf)"}, {2, "1 0 R"}});
  struct Case {
    Object obj;
    const char* name;
    bool equal;
  };
  const Case cases[] = {
      {Object::string("report.pdf"), "report.pdf", true},
      {Object::string("\xFE\xFF\x00r\x00"
                      "e\x00p"sv,
                      true),
       "rep", true},  // big-endian UTF-16
      {Object::string("\x00r\x00"
                      "e\x00p"sv),
       "rep", false},  // the same pairs without the mark
      {Object::string("\xFF\xFEr\x00"
                      "e\x00p\x00"sv,
                      true),
       "rep", true},  // little-endian UTF-16
      {Object::string("\xFE\xFF\x00r\x00"
                      "e\x00"sv,
                      true),
       "re", true},                                                                    // a final odd byte is ignored
      {Object::string("\xFE\xFF\xD8\x3D\xDE\x00"sv, true), "\xF0\x9F\x98\x80", true},  // a surrogate pair
      {Object::string("\xFE\xFF\xD8\x3D\x00"
                      "a"sv,
                      true),
       "\xEF\xBF\xBD"
       "a",
       true},                                                                // unpaired: U+FFFD
      {Object::string("\xEF\xBB\xBFna\xC3\xAFve"sv), "na\xC3\xAFve", true},  // UTF-8 after its mark
      {Object::string("caf\xE9"sv), "caf\xEF\xBF\xBD", true},                // invalid UTF-8 replaced
      {Object::string("caf\xE9"sv), "caf\xC3\xA9", false},                   // no Latin-1 reading
      {Object::reference(1), "report.pdf", true},
      {Object::reference(2), "report.pdf", false},  // raw lookup: one step only
      {Object::name("report.pdf"), "report.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(text_string_equals(doc, c.obj, c.name), c.equal) << c.name;
}

TEST(DocumentWalks, FileSpecificationNames) {
  Document doc = doc_of({{1, "<< /Type /Filespec /F (old.txt) /UF (new.txt) >>"}});
  struct Case {
    const char* spec;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"<< /UF (a.txt) /F (b.txt) >>", "a.txt", true},
      {"<< /UF (a.txt) /F (b.txt) >>", "b.txt", true},
      {"<< /UF 5 /F (b.txt) >>", "b.txt", true},       // a non-string /UF: /F alone decides
      {"<< /UF 1 0 R /F (c.txt) >>", "a.txt", false},  // strings must be direct
      {"<< /F (d\xE9.txt) >>", "d\xEF\xBF\xBD.txt", true},
      {"<< /DOS (a.txt) >>", "a.txt", false},
      {"1 0 R", "new.txt", true},
      {"(a.txt)", "a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filespec_has_name(doc, value_of(c.spec), c.name), c.match) << c.spec;

  const Object pair[] = {Object::string("veskar-audit.json"), Object::reference(7)};
  EXPECT_TRUE(names_pair_key_is(pair, "veskar-audit.json"));
  EXPECT_FALSE(names_pair_key_is(std::span(pair).first(1), "veskar-audit.json"));
  const Object name_key[] = {Object::name("veskar-audit.json"), Object::reference(7)};
  EXPECT_FALSE(names_pair_key_is(name_key, "veskar-audit.json"));

  const std::vector<Object> specs = {value_of("<< /UF (keep.pdf) >>"), value_of("<< /F (veskar-seal.env) >>"),
                                     value_of("1 0 R"), value_of("<< /UF (veskar-audit.json) >>")};
  const std::vector<std::string> names = {"veskar-audit.json", "veskar-seal.env"};
  auto [unnamed, named] = partition_filespecs(doc, specs, names);
  EXPECT_EQ(unnamed, (std::vector<Object>{specs[0], specs[2]}));
  EXPECT_EQ(named, (std::vector<Object>{specs[1], specs[3]}));
}

}  // namespace
}  // namespace veskar
