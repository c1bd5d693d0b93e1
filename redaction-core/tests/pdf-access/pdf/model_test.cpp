// Values and document edits of our object model: dictionaries, equality,
// reference resolution with its hop limit, missing objects against null.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/write_trace.hpp"

namespace veskar {
namespace {

TEST(PdfDictionary, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d;
  d.set("Type", Object::name("Page"));
  d.set("MediaBox", Object(Array{Object::integer(0), Object::integer(0)}));
  d.set("Key", Object::null());
  d.set("Type", Object::name("Pages"));  // replaced where it stood
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.entries()[0].key, "Type");
  EXPECT_TRUE(d.entries()[0].value.is_name("Pages"));
  EXPECT_EQ(d.entries()[2].key, "Key");

  // A present /Key null is there; an absent key is not.
  ASSERT_NE(d.get("Key"), nullptr);
  EXPECT_TRUE(d.get("Key")->is_null());
  EXPECT_EQ(d.get("Absent"), nullptr);

  EXPECT_TRUE(d.remove("MediaBox"));
  EXPECT_FALSE(d.remove("MediaBox"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries()[1].key, "Key");
  EXPECT_TRUE(d.type_is("Pages"));
}

TEST(PdfDictionary, LargeDictionariesStayConsistentThroughEdits) {
  // Beyond a dozen keys lookups go through an index; edits must keep it right.
  Dictionary d;
  for (int i = 0; i < 40; ++i) d.set("K" + std::to_string(i), Object::integer(i));
  EXPECT_EQ(d.get("K39")->as_integer(), 39);
  EXPECT_TRUE(d.remove("K0"));
  EXPECT_EQ(d.get("K0"), nullptr);
  EXPECT_EQ(d.get("K39")->as_integer(), 39);
  d.set("K0", Object::integer(100));
  EXPECT_EQ(d.entries().back().key, "K0");
  EXPECT_EQ(d.get("K0")->as_integer(), 100);
  Dictionary copy = d;
  copy.set("K5", Object::integer(-5));
  EXPECT_EQ(copy.get("K5")->as_integer(), -5);
  EXPECT_EQ(d.get("K5")->as_integer(), 5);  // copies are deep

  // Edits through entries_mut are seen by lookups.
  auto& entries = d.entries_mut();
  entries.erase(entries.begin());  // K1
  EXPECT_EQ(d.get("K1"), nullptr);
  EXPECT_EQ(d.get("K2")->as_integer(), 2);
  d.set("K1", Object::integer(11));
  EXPECT_EQ(d.get("K1")->as_integer(), 11);
  EXPECT_EQ(d.get("K39")->as_integer(), 39);
}

TEST(PdfObject, KindsAndEquality) {
  EXPECT_EQ(Object().kind(), ObjectKind::Null);
  EXPECT_EQ(Object::integer(3), Object::integer(3));
  EXPECT_NE(Object::integer(3), Object::real(3.0f));  // kinds differ
  EXPECT_EQ(Object::real(0.1f), Object::real(0.1f));
  EXPECT_NE(Object::real(0.0f), Object::real(-0.0f));                  // exact bit equality
  EXPECT_EQ(Object::string("ab", true), Object::string("ab", false));  // the form is not the value
  EXPECT_NE(Object::name("A"), Object::string("A"));
  Stream s;
  s.dict.set("Length", Object::integer(2));
  s.data = "xy";
  Object so(s);
  ASSERT_NE(so.dict_of(), nullptr);
  EXPECT_EQ(so.dict_of()->get("Length")->as_integer(), 2);
  EXPECT_EQ(so.as_dict(), nullptr);  // a stream is not a dictionary
}

// chain_document holds objects 1..n, each a reference to the next, and
// object n+1 holding the integer 7.
Document chain_document(uint32_t n) {
  Document doc;
  for (uint32_t i = 1; i <= n; ++i) doc.set(ObjectId{i, 0}, Object::reference(i + 1));
  doc.set(ObjectId{n + 1, 0}, Object::integer(7));
  return doc;
}

TEST(PdfDocument, GetFollowsAtMost128FurtherReferences) {
  Document ok = chain_document(128);
  auto r = ok.get(ObjectId{1, 0});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value()->as_integer(), 7);

  Document too_long = chain_document(129);
  auto bad = too_long.get(ObjectId{1, 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, PdfErrorKind::Limit);
  // One hop shorter from the second object resolves.
  EXPECT_TRUE(too_long.get(ObjectId{2, 0}).ok());

  // A loop is not followed forever.
  Document loop;
  loop.set(ObjectId{1, 0}, Object::reference(2));
  loop.set(ObjectId{2, 0}, Object::reference(1));
  EXPECT_EQ(loop.get(ObjectId{1, 0}).error().kind, PdfErrorKind::Limit);

  // find does not follow a reference stored under the id.
  ASSERT_NE(ok.find(ObjectId{1, 0}), nullptr);
  EXPECT_EQ(ok.find(ObjectId{1, 0})->as_reference(), (ObjectId{2, 0}));
}

TEST(PdfDocument, MissingObjectIsNotNull) {
  Document doc;
  doc.set(ObjectId{1, 0}, Object::null());
  doc.set(ObjectId{2, 0}, Object::reference(9));

  auto null_obj = doc.get(ObjectId{1, 0});
  ASSERT_TRUE(null_obj.ok());
  EXPECT_TRUE(null_obj.value()->is_null());

  auto dangling = doc.get(ObjectId{2, 0});
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().kind, PdfErrorKind::Missing);
  EXPECT_EQ(dangling.error().text(), "object not found: object 9 0 R (reached from 2 0 R) not found");
  EXPECT_EQ(doc.find(ObjectId{9, 0}), nullptr);
  EXPECT_EQ(doc.get(ObjectId{3, 0}).error().kind, PdfErrorKind::Missing);
  // A generation is part of the id.
  EXPECT_EQ(doc.find(ObjectId{1, 1}), nullptr);
}

TEST(PdfDocument, AddReplaceRemove) {
  Document doc;
  doc.set(ObjectId{5, 2}, Object::integer(1));
  ObjectId added = doc.add(Object::name("X")).value();
  EXPECT_EQ(added, (ObjectId{6, 0}));
  EXPECT_TRUE(doc.replace(added, Object::name("Y")).ok());
  EXPECT_TRUE(doc.find(added)->is_name("Y"));
  EXPECT_EQ(doc.replace(ObjectId{7, 0}, Object()).error().kind, PdfErrorKind::Missing);
  EXPECT_TRUE(doc.remove(ObjectId{5, 2}));
  EXPECT_FALSE(doc.remove(ObjectId{5, 2}));
  EXPECT_EQ(doc.max_object_number(), 6u);
  EXPECT_EQ(doc.objects().size(), 1u);

  // Numbers run out at the format's limit rather than wrapping to 0.
  doc.set(ObjectId{static_cast<uint32_t>(kMaxXrefEntries), 0}, Object());
  auto none_left = doc.add(Object());
  ASSERT_FALSE(none_left.ok());
  EXPECT_EQ(none_left.error().kind, PdfErrorKind::Limit);
}

TEST(PdfDocument, WriteTraceSeesEveryKindOfChange) {
  // Each case changes the document one way while a trace is alive; the
  // trace must report exactly the objects the change may have touched.
  struct Case {
    const char* name;
    void (*change)(Document&);
    std::vector<ObjectId> touched;
  };
  const ObjectId one{1, 0}, two{2, 0}, three{3, 0}, four{4, 0};
  const Case cases[] = {
      {"set",
       [](Document& d) {
         d.set(ObjectId{2, 0}, Object::integer(9));
       },
       {two}},
      {"replace",
       [](Document& d) {
         (void)d.replace(ObjectId{3, 0}, Object::integer(9));
       },
       {three}},
      {"remove",
       [](Document& d) {
         d.remove(ObjectId{3, 0});
       },
       {three}},
      // An added object takes a number a reader may have asked for in vain.
      {"add", [](Document& d) { (void)d.add(Object::integer(9)); }, {four}},
      {"find_mut",
       [](Document& d) {
         d.find_mut(ObjectId{1, 0});
       },
       {one}},
      // get_mut hands out the end of the chain: every object on it counts.
      {"get_mut",
       [](Document& d) {
         (void)d.get_mut(ObjectId{1, 0});
       },
       {one, two}},
      {"trailer", [](Document& d) { d.trailer_mut().set("Info", Object::reference(3)); }, {one, two, three, four}},
      {"version", [](Document& d) { d.set_version("1.4"); }, {one, two, three, four}},
      {"nothing",
       [](Document& d) {
         (void)d.get(ObjectId{1, 0});
       },
       {}},
  };
  for (const Case& c : cases) {
    Document doc;
    doc.set(one, Object::reference(2));
    doc.set(two, Object::integer(7));
    doc.set(three, Object::integer(8));
    const DocumentWriteTrace trace(doc);
    c.change(doc);
    for (ObjectId id : {one, two, three, four}) {
      const bool expected = std::find(c.touched.begin(), c.touched.end(), id) != c.touched.end();
      EXPECT_EQ(trace.changed_any(std::vector<ObjectId>{id}), expected) << c.name << " object " << id.number;
    }
  }
  // A trace sees only its own document and only while it is alive.
  Document a, b;
  {
    const DocumentWriteTrace trace(a);
    b.set(one, Object::integer(1));
    EXPECT_FALSE(trace.changed_any(std::vector<ObjectId>{one}));
  }
  a.set(one, Object::integer(1));
  const DocumentWriteTrace later(a);
  EXPECT_FALSE(later.changed_any(std::vector<ObjectId>{one}));
}

TEST(PdfDocument, ParsePdfValue) {
  auto v = parse_pdf_value("<< /A [1 2.5 (x\\)y) <4142> /N#20ame 3 0 R] /B << /C null >> /D true >>");
  ASSERT_TRUE(v.ok()) << v.error().text();
  const Dictionary* d = v->as_dict();
  ASSERT_NE(d, nullptr);
  const Array* a = d->get("A")->as_array();
  ASSERT_EQ(a->size(), 6u);
  EXPECT_EQ((*a)[0].as_integer(), 1);
  EXPECT_EQ((*a)[1].as_real(), 2.5f);
  EXPECT_EQ((*a)[2].as_string()->bytes, "x)y");
  EXPECT_TRUE((*a)[3].as_string()->hex);
  EXPECT_EQ((*a)[3].as_string()->bytes, "AB");
  EXPECT_TRUE((*a)[4].is_name("N ame"));
  EXPECT_EQ((*a)[5].as_reference(), (ObjectId{3, 0}));
  EXPECT_TRUE(d->get("B")->as_dict()->get("C")->is_null());
  EXPECT_EQ(d->get("D")->as_bool(), true);

  struct Bad {
    const char* text;
    PdfErrorKind kind;
  };
  const Bad bad[] = {
      {"(unterminated", PdfErrorKind::Parse}, {"<< /A 1", PdfErrorKind::Parse},
      {"<< 1 2 >>", PdfErrorKind::Parse},     {"/A#4", PdfErrorKind::Parse},
      {"<12G4>", PdfErrorKind::Parse},        {"99999999999999999999", PdfErrorKind::Parse},
      {"1e5", PdfErrorKind::Parse},           {"1 2", PdfErrorKind::Parse},
  };
  for (const Bad& b : bad) {
    auto r = parse_pdf_value(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().kind, b.kind) << b.text;
  }
  // Nesting is bounded: 100 levels read, 101 do not.
  std::string deep100(100, '['), deep101(101, '[');
  deep100 += std::string(100, ']');
  deep101 += std::string(101, ']');
  EXPECT_TRUE(parse_pdf_value(deep100).ok());
  auto too_deep = parse_pdf_value(deep101);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().kind, PdfErrorKind::Limit);
}

}  // namespace
}  // namespace veskar
