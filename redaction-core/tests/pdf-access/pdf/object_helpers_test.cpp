// Object-model helpers: typed resolution that never fails, the two number
// readings, collectors that stop at the first unusable element, and the
// operand readers of content operations with their sentences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../doc_fixture.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

using testing::doc_of;
using testing::oid;
using testing::value_of;

// helper_doc: one object of each kind a helper meets, a reference chain, and
// a reference to an object that is not there.
Document helper_doc() {
  // Objects 8, 9 and 2 form the chain (8 names 9, 9 names 2, 2 is the integer), while 10 leads to
  // the absent 99. The tests address these by number, so renumbering one changes what they
  // exercise.
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog >>")
      .object(2, "16777217")
      .object(3, "3 0 R")  // refers to itself: more than 128 hops
      .object(4, "[1 2.5 5 0 R]")
      .object(5, "/Named")
      .stream(6, "/Kind /S", "data")
      .object(7, "null")
      .object(8, "9 0 R")
      .object(9, "2 0 R")
      .object(10, "99 0 R");  // 99 is missing
  return testing::finish_and_load(pdf);
}

// Runs the same set of references through each resolver, so a stored object, a chain, a loop and a
// dangling reference are compared side by side. Pointer results borrow from the document, and the
// owned variants must agree with them.
TEST(ObjectHelpers, ResolutionGivesTypedResultsOrNone) {
  Document doc = helper_doc();
  const Object ref_int = Object::reference(2);
  const Object ref_chain = Object::reference(8);
  const Object ref_loop = Object::reference(3);
  const Object ref_missing = Object::reference(10);
  const Object ref_dict = Object::reference(1);
  const Object ref_stream = Object::reference(6);
  const Object ref_name = Object::reference(5);
  const Object ref_array = Object::reference(4);
  const Object ref_null = Object::reference(7);
  const Object direct = Object::integer(4);

  // resolve_object: direct unchanged, references followed, none when broken.
  EXPECT_EQ(resolve_object(doc, &direct), &direct);
  // ASSERT rather than EXPECT, because the next statements dereference the result and a null
  // pointer would crash the test instead of failing it.
  ASSERT_NE(resolve_object(doc, &ref_int), nullptr);
  EXPECT_EQ(resolve_object(doc, &ref_int)->as_integer(), 16777217);
  EXPECT_EQ(resolve_object(doc, &ref_chain)->as_integer(), 16777217);
  EXPECT_EQ(resolve_object(doc, &ref_loop), nullptr);
  EXPECT_EQ(resolve_object(doc, &ref_missing), nullptr);
  EXPECT_EQ(resolve_object(doc, nullptr), nullptr);
  ASSERT_NE(resolve_object(doc, &ref_null), nullptr);  // null is an object, not a missing one
  EXPECT_TRUE(resolve_object(doc, &ref_null)->is_null());

  // Each flag says whether the resolver for that kind should accept the value. At most one flag is
  // set in a row, so a resolver that accepts a neighbouring kind is caught.
  struct Case {
    const Object* obj;
    bool dict, array, name;
  };
  // The stream row expects none from all three resolvers: a stream carries a dictionary but does
  // not count as one here. dict_copy_of, checked further down, is the call that does accept a
  // stream.
  const Case cases[] = {
      {&ref_dict, true, false, false}, {&ref_stream, false, false, false},  {&ref_array, false, true, false},
      {&ref_name, false, false, true}, {&ref_missing, false, false, false}, {&ref_null, false, false, false},
      {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_dict(doc, c.obj) != nullptr, c.dict);
    EXPECT_EQ(resolve_array(doc, c.obj) != nullptr, c.array);
    EXPECT_EQ(resolve_name(doc, c.obj).has_value(), c.name);
    // The owning variants are held to the same flags as the borrowing ones, so the two families
    // cannot drift apart in what they accept.
    EXPECT_EQ(resolve_dict_owned(doc, c.obj).has_value(), c.dict);
    EXPECT_EQ(resolve_array_owned(doc, c.obj).has_value(), c.array);
  }
  // Comparing the optional directly needs no guard: an empty optional is unequal to the text, so
  // it fails cleanly.
  EXPECT_EQ(resolve_name(doc, &ref_name), "Named");

  // Owned copies outlive the document.
  std::optional<Array> owned;
  {
    // tmp is destroyed at the end of this block, before owned is read. A result that still pointed
    // into the document would dangle by then.
    Document tmp = helper_doc();
    owned = resolve_array_owned(tmp, &ref_array);
  }
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(owned->size(), 3u);

  // resolve_owned fails only on a broken reference.
  auto missing = resolve_owned(doc, ref_missing);
  // error() is read next, so the test has to stop here if the call unexpectedly succeeded.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, PdfErrorKind::Missing);
  // The two kinds of broken reference stay distinguishable: object 10 ends at the absent 99 and
  // gives Missing, while the self-reference in object 3 runs into the hop bound and gives Limit.
  EXPECT_EQ(resolve_owned(doc, ref_loop).error().kind, PdfErrorKind::Limit);
  EXPECT_EQ(resolve_owned(doc, ref_int).value(), Object::integer(16777217));

  // dict_copy_of: a dictionary, a stream's dictionary, none otherwise.
  EXPECT_TRUE(dict_copy_of(doc, oid(1)).has_value());
  // Guards the dereference that follows. Reading /Kind shows that the copy is the stream's own
  // dictionary and not an empty one.
  ASSERT_TRUE(dict_copy_of(doc, oid(6)).has_value());
  EXPECT_TRUE(dict_copy_of(doc, oid(6))->get("Kind")->is_name("S"));
  EXPECT_FALSE(dict_copy_of(doc, oid(2)).has_value());
  EXPECT_FALSE(dict_copy_of(doc, oid(99)).has_value());
  EXPECT_FALSE(dict_copy_of(doc, oid(10)).has_value());
}

// 16,777,217 is 2^24 + 1, the first positive integer a 32-bit float cannot hold; it rounds to
// 16,777,216. A double holds it exactly, so this one value tells which reading a helper uses.
TEST(ObjectHelpers, TwoNumberReadingsDifferAboveTwoToTheTwentyFour) {
  Document doc = helper_doc();
  const Object big = Object::reference(2);  // 16,777,217
  EXPECT_EQ(resolve_number(doc, &big), 16777217.0);
  EXPECT_EQ(resolve_f32(doc, &big), 16777216.0f);
  // The collected 16777216.0 shows that collect_numbers takes the 32-bit reading even though it
  // returns doubles. next_finite_number, given the same reference, keeps 16777217.0.
  auto collected = collect_numbers(doc, *value_of("[2 0 R 0.5 -3]").as_array());
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(*collected, (std::vector<double>{16777216.0, 0.5, -3.0}));
  EXPECT_EQ(next_finite_number(doc, big), 16777217.0);

  const Object name = Object::name("N");
  EXPECT_FALSE(resolve_number(doc, &name).has_value());
  EXPECT_FALSE(resolve_f32(doc, nullptr).has_value());
  // Infinity separates two otherwise similar helpers: resolve_number passes it through,
  // next_finite_number refuses it. Code that needs a usable coordinate cannot swap one for the
  // other.
  const Object inf = Object::real(std::numeric_limits<float>::infinity());
  EXPECT_FALSE(next_finite_number(doc, inf).has_value());
  EXPECT_TRUE(std::isinf(*resolve_number(doc, &inf)));
}

// A collector gives the whole list or none, not the part read so far: [1 /N] has a readable 1 but
// yields no value.
TEST(ObjectHelpers, CollectorsStopAtTheFirstUnusableElement) {
  Document doc = helper_doc();
  struct Case {
    const char* array;
    bool numbers, unsigned_ints;
  };
  // An empty array is a success with an empty list, which callers must tell apart from none. In
  // these rows the unsigned collector accepts a subset of what the number collector accepts.
  const Case cases[] = {
      {"[]", true, true},       {"[1 2 3]", true, true},      {"[1 2.5]", true, false},  // a Real is no integer
      {"[1 -1]", true, false},                                                           // below 0
      {"[1 /N]", false, false}, {"[1 10 0 R]", false, false},  // a broken reference stops both
      {"[2 0 R]", true, true},                                 // a reference to an Integer resolves
  };
  for (const Case& c : cases) {
    // Held in a local because as_array() points into it and both collectors read it.
    const Object a = value_of(c.array);
    EXPECT_EQ(collect_numbers(doc, *a.as_array()).has_value(), c.numbers) << c.array;
    EXPECT_EQ(collect_unsigned_integers(doc, *a.as_array()).has_value(), c.unsigned_ints) << c.array;
  }
  // Integers keep full precision here: the reference to object 2 yields 16777217, where
  // collect_numbers rounds it to 16777216.
  EXPECT_EQ(collect_unsigned_integers(doc, *value_of("[0 7 2 0 R]").as_array()),
            (std::vector<uint64_t>{0, 7, 16777217}));

  // Names are taken as written; a reference is not a Name.
  EXPECT_EQ(next_name_owned(Object::name("F1")).value(), "F1");
  // Object 5 of the fixture is a Name, but next_name_owned receives no document and so cannot
  // follow the reference. The caller has to resolve first.
  auto not_name = next_name_owned(Object::reference(5));
  ASSERT_FALSE(not_name.ok());
  EXPECT_EQ(not_name.error().text(), "type mismatch: expected Name, found Reference");
  EXPECT_EQ(next_name_owned(Object::integer(1)).error().detail, "expected Name, found Integer");

  // Starting with one element shows that the strings are appended after existing content rather
  // than replacing it. The empty string still takes a slot, hence size 3.
  Array out{Object::integer(1)};
  push_literal_strings(out, {"a", ""});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], Object::string("a"));
  // The strings must be marked as literal, the parenthesised form, and not as hexadecimal.
  EXPECT_FALSE(out[1].as_string()->hex);
  EXPECT_EQ(out[2], Object::string(""));
}

// The text is split at white space and each token must be a whole unsigned number with at most one
// leading plus. One bad token rejects the entire list.
TEST(ObjectHelpers, ParseUnsignedListTable) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<uint64_t>> want;
  };
  // Blank text gives an empty list, not none. The NUL row passes length 3 explicitly, since
  // construction from a plain C string would stop at the NUL, and splits its literal so that the 6
  // is not absorbed into the octal escape.
  const Case cases[] = {
      {"", std::vector<uint64_t>{}},
      {"  \r\n", std::vector<uint64_t>{}},
      {"1 2\t+3\n\f4", std::vector<uint64_t>{1, 2, 3, 4}},
      {std::string_view("5\0"
                        "6",
                        3),
       std::vector<uint64_t>{5, 6}},  // NUL separates
      {"18446744073709551615", std::vector<uint64_t>{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},  // one beyond 64 bits
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 x", std::nullopt},
      {"1.0", std::nullopt},
      {"++1", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_list(c.text), c.want) << c.text;
}

TEST(ObjectHelpers, UseLimitKeepsIdsUsedAtMost99TimesInBothTallies) {
  // Object 4 probes overflow: a wrapping 64-bit sum of the maximum and 5 would be 4 and slip under
  // the limit. Saturating keeps it far above 99, so it is dropped.
  const UseTally first{{oid(1), 50}, {oid(2), 50}, {oid(4), std::numeric_limits<uint64_t>::max()}};
  // For object 1 the sum is 50 + 49 = 99, the highest value kept; for object 2 it is 50 + 50 =
  // 100, the lowest dropped. The result keeps input order and repeats, so object 1 appears twice.
  const UseTally second{{oid(1), 49}, {oid(2), 50}, {oid(4), 5}, {oid(5), 99}};
  // 1: 99 kept; 2: 100 dropped; 3: absent from both, 0; 4: saturates; 5: 99.
  EXPECT_EQ(next_within_use_limit({oid(1), oid(2), oid(3), oid(4), oid(5), oid(1)}, first, second),
            (std::vector<ObjectId>{oid(1), oid(3), oid(5), oid(1)}));
}

TEST(ObjectHelpers, OperandReadersAndTheirSentences) {
  // One operand short of the six that cm takes, so index 4 reads 5 and index 5 falls just past the
  // end.
  const Array cm5 = *value_of("[1 0 0 1 5]").as_array();
  // An empty value means that a failure with exactly the given error sentence is expected.
  struct Case {
    Array operands;
    size_t index;
    std::string_view op;
    std::optional<double> value;
    std::string error;
  };
  // A missing operand and a non-number share one sentence, while infinity and NaN get another.
  // Numbers pass through a 32-bit float before widening, so the 0.1 row expects the widened float,
  // which differs from the double 0.1.
  const Case cases[] = {
      {cm5, 4, "cm", 5.0, ""},
      {cm5, 5, "cm", std::nullopt, "cm: missing/non-numeric operand 5"},
      {*value_of("[(x)]").as_array(), 0, "Tj", std::nullopt, "Tj: missing/non-numeric operand 0"},
      {Array{Object::real(std::numeric_limits<float>::infinity())}, 0, "w", std::nullopt, "w: operand 0 is not finite"},
      {Array{Object::real(std::numeric_limits<float>::quiet_NaN())}, 0, "w", std::nullopt,
       "w: operand 0 is not finite"},
      {Array{Object::integer(16777217)}, 0, "w", 16777216.0, ""},  // rounded to a 32-bit float
      {Array{Object::real(0.1f)}, 0, "w", static_cast<double>(0.1f), ""},
  };
  for (const Case& c : cases) {
    auto r = operand_finite(c.operands, c.index, c.op);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The operator name is not passed in, so the sentence shows that next_cm_operand supplies "cm"
  // itself.
  EXPECT_EQ(next_cm_operand(cm5, 5).error(), "cm: missing/non-numeric operand 5");

  auto tm = collect_tm_operands(*value_of("[2 0 0 2 10.5 -3]").as_array());
  ASSERT_TRUE(tm.ok());
  EXPECT_EQ(tm.value(), (std::array<double, 6>{2, 0, 0, 2, 10.5, -3}));
  // The first error stops: operand 2 here, not the missing operand 5.
  EXPECT_EQ(collect_tm_operands(*value_of("[1 0 /x 1 0]").as_array()).error(), "Tm: missing/non-numeric operand 2");
}

// The answer depends on the exact operator, on a dictionary standing directly among the operands,
// and on a text key in it whose value is a direct String. Each negative row breaks one of these
// conditions.
TEST(ObjectHelpers, SemanticTextOfMarkedContentTable) {
  struct Case {
    const char* op;
    const char* operands;
    bool want;
  };
  const Case cases[] = {
      {"BDC", "[/Span << /ActualText (Hidden) >>]", true},
      {"BDC", "[/Figure << /Alt <416c74> >>]", true},
      {"DP", "[/X << /E (abbr) >>]", true},
      {"BDC", "[/Span << /ActualText 5 0 R >>]", false},  // not a direct String
      {"BDC", "[/Span << /ActualText /Name >>]", false},
      {"BDC", "[/Span /Props1]", false},  // named properties are not looked up
      {"BDC", "[/Span << /Lang (en) >>]", false},
      {"BMC", "[/Span]", false},
      {"bdc", "[/Span << /ActualText (x) >>]", false},  // operators are exact
      {"BDC", "[[<< /ActualText (x) >>]]", false},      // only direct dictionary operands
  };
  for (const Case& c : cases) {
    // No document is passed along, which is why neither a referenced string nor a named property
    // list can be looked up.
    ContentOp op{c.op, *value_of(c.operands).as_array()};
    EXPECT_EQ(marked_content_semantic_text(op), c.want) << c.op << " " << c.operands;
  }
}

}  // namespace
}  // namespace veskar
