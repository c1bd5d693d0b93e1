/*
 * Checks JSON reading and writing through exact results: error kinds and sentences, number types,
 * key order and written text. Whole texts go through parse_json, which yields a value or an error
 * with its position, and the writers turn values back into text. JsonCursor covers the same
 * grammar step by step, with the caller entering containers, asking for each key or element and
 * then reading or skipping its value. Several refusals appear for both readers with the same
 * sentence and column, so a change to one reader's positions must be matched in the other.
 */
#include "veskar/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace veskar {
namespace {

struct Refusal {
  const char* input;
  JsonErrorKind kind;
  const char* text;
};

TEST(JsonReader, RefusesWithKindAndPosition) {
  const Refusal cases[] = {
      {R"({"a":1,"a":2})", JsonErrorKind::DuplicateKey, "duplicate field `a` at line 1 column 10"},
      {R"({"a":1,"\u0061":2})", JsonErrorKind::DuplicateKey, "duplicate field `a` at line 1 column 15"},
      {"{\"k\":1,\n \"k\":2}", JsonErrorKind::DuplicateKey, "duplicate field `k` at line 2 column 4"},
      {"1 2", JsonErrorKind::TrailingCharacters, "trailing characters at line 1 column 3"},
      {"{} x", JsonErrorKind::TrailingCharacters, "trailing characters at line 1 column 4"},
      {"", JsonErrorKind::EofWhileParsingValue, "EOF while parsing a value at line 1 column 0"},
      {"[1,", JsonErrorKind::EofWhileParsingValue, "EOF while parsing a value at line 1 column 3"},
      {"[1", JsonErrorKind::EofWhileParsingList, "EOF while parsing a list at line 1 column 2"},
      {"[1,]", JsonErrorKind::TrailingComma, "trailing comma at line 1 column 4"},
      {R"({"a":1,})", JsonErrorKind::TrailingComma, "trailing comma at line 1 column 8"},
      {"{1:2}", JsonErrorKind::KeyMustBeString, "key must be a string at line 1 column 2"},
      {R"({"a" 1})", JsonErrorKind::ExpectedColon, "expected `:` at line 1 column 6"},
      {"[1 2]", JsonErrorKind::ExpectedListCommaOrEnd, "expected `,` or `]` at line 1 column 4"},
      {"\"abc", JsonErrorKind::EofWhileParsingString, "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", JsonErrorKind::ControlCharacterInString,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", JsonErrorKind::InvalidEscape, "invalid escape at line 1 column 3"},
      {R"("\ud800")", JsonErrorKind::LoneLeadingSurrogate, "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\udc00")", JsonErrorKind::InvalidUnicodeCodePoint, "invalid unicode code point at line 1 column 7"},
      {"\"\xC3\x28\"", JsonErrorKind::InvalidUtf8, "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", JsonErrorKind::InvalidUtf8, "invalid UTF-8 in string at line 1 column 2"},
      {"01", JsonErrorKind::InvalidNumber, "invalid number at line 1 column 2"},
      {"1.", JsonErrorKind::EofWhileParsingValue, "EOF while parsing a value at line 1 column 2"},
      {"-x", JsonErrorKind::InvalidNumber, "invalid number at line 1 column 2"},
      {"1e400", JsonErrorKind::NumberOutOfRange, "number out of range at line 1 column 5"},
      {"tru", JsonErrorKind::EofWhileParsingValue, "EOF while parsing a value at line 1 column 3"},
      {"nul1", JsonErrorKind::ExpectedValue, "expected value at line 1 column 4"},
      {"NaN", JsonErrorKind::ExpectedValue, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
    EXPECT_EQ(json_error_text(r.error()), c.text) << c.input;
  }
}

TEST(JsonReader, DepthLimitAllowsExactlyTheLimit) {
  // Each level is one pair of brackets, so nested(4) is [[[[]]]] and passes a limit of 4, while
  // five pairs are refused.
  const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  for (size_t limit : {1u, 4u, 127u}) {
    JsonReadOptions opt;
    opt.max_depth = limit;
    EXPECT_TRUE(parse_json(nested(limit), opt).ok()) << limit;
    auto r = parse_json(nested(limit + 1), opt);
    ASSERT_FALSE(r.ok()) << limit;
    EXPECT_EQ(r.error().kind, JsonErrorKind::RecursionLimitExceeded);
    EXPECT_EQ(json_error_description(r.error()), "recursion limit exceeded");
  }
  // Objects count like arrays, and the default is 127 levels.
  std::string deep;
  for (int i = 0; i < 128; ++i) deep += "{\"a\":";
  deep += "1" + std::string(128, '}');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JsonErrorKind::RecursionLimitExceeded);
  // Cutting the first five bytes, one {"a": opening, and the last brace leaves 127 objects around
  // the 1, just within the default.
  EXPECT_TRUE(parse_json(deep.substr(5, deep.size() - 6)).ok());
}

TEST(JsonReader, KeepsTheThreeNumberKindsApart) {
  // Whole numbers stay integers as long as 64 bits hold them; one step past either end they become
  // floats instead of being refused. Minus zero becomes a float because an integer cannot carry
  // its sign. A number too small for a double, 1e-400, is accepted, unlike 1e400, which the reader
  // refuses as out of range.
  struct Case {
    const char* text;
    Json::value_t kind;
  } cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-1", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"-0", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"1e-400", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->type(), c.kind) << c.text;
  }
  EXPECT_EQ(parse_json("18446744073709551615")->get<uint64_t>(), UINT64_MAX);
  // The sign bit is tested because -0.0 and 0.0 compare equal.
  EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
}

TEST(JsonReader, KeysIterateInAscendingByteOrderAndDuplicatesCanBeKept) {
  auto r = parse_json(R"({"b":1,"\u00e9":2,"B":3,"a":4})");
  ASSERT_TRUE(r.ok());
  std::string order;
  for (const auto& [k, v] : r->items()) order += k + ",";
  // The order follows the decoded UTF-8 bytes: B is 0x42, a 0x61, b 0x62, and the escaped é begins
  // with 0xC3, so it comes last.
  EXPECT_EQ(order, "B,a,b,\xC3\xA9,");

  JsonReadOptions keep;
  keep.duplicate_keys = DuplicateKeys::KeepLast;
  auto kept = parse_json(R"({"a":1,"a":2})", keep);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)["a"], 2);
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  auto r = parse_json(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(r.ok());
  // The two surrogates join into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
  // takes four bytes in UTF-8.
  EXPECT_EQ(r->get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonWriter, GoldenCompactAndPretty) {
  auto v = parse_json(R"({"z":[1,-2,0.5,true,null,"\u0001\"é"],"a":{},"m":{"y":[],"x":1e-7}})");
  ASSERT_TRUE(v.ok());
  // Keys come out sorted at each level whatever their order in the input. Control characters and
  // quotes are escaped, but é is written as its own bytes.
  EXPECT_EQ(write_json_compact(*v), R"({"a":{},"m":{"x":1e-7,"y":[]},"z":[1,-2,0.5,true,null,"\u0001\"é"]})");
  EXPECT_EQ(write_json_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"m\": {\n"
            "    \"x\": 1e-7,\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"z\": [\n"
            "    1,\n"
            "    -2,\n"
            "    0.5,\n"
            "    true,\n"
            "    null,\n"
            "    \"\\u0001\\\"é\"\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, FloatsUseShortestRoundTripForms) {
  // A whole float keeps its .0, so that it reads back as a float and not as an integer. The cases
  // on both sides of each switch to exponent form fix where it happens: 1e15 is written out and
  // 1e16 is not, 0.00001 is and 1e-6 is not. JSON has no form for NaN or infinity, so both become
  // null.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {-0.0, "-0.0"},
      {NAN, "null"},
      {INFINITY, "null"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json_number_f64(c.v), c.text) << c.v;
  // Every float written reads back as the same value.
  for (double d : {0.1, 1.0 / 3, 6.02214076e23, 5e-324, 1.7976931348623157e308}) {
    auto back = parse_json(write_json_number_f64(d));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get<double>(), d);
  }
}

TEST(JsonWriter, OrderedValuesKeepTheirInsertionOrder) {
  // Here z stays ahead of a, where a Json value would have sorted them.
  OrderedJson v = OrderedJson::object();
  v["z"] = 1;
  v["a"] = OrderedJson::array({2.0, nullptr});
  v["m"] = OrderedJson::object();
  EXPECT_EQ(write_json_pretty_ordered(v), "{\n  \"z\": 1,\n  \"a\": [\n    2.0,\n    null\n  ],\n  \"m\": {}\n}");
}

TEST(JsonCursor, StepsThroughObjectsAndArraysWithTheirOwnDuplicatePolicy) {
  JsonCursor c(R"( {"a": [1, {"k": 1, "k": 2}]} )");
  ASSERT_EQ(*c.peek(), JsonToken::Object);
  ASSERT_TRUE(c.begin_object().ok());
  auto key = c.next_key();
  // Two questions are asked in turn: whether the step succeeded, and whether it found a key. At an
  // object's end the step succeeds but holds no key.
  ASSERT_TRUE(key.ok() && *key);
  EXPECT_EQ(**key, "a");
  ASSERT_EQ(*c.peek(), JsonToken::Array);
  ASSERT_TRUE(c.begin_array().ok());
  ASSERT_TRUE(*c.next_element());
  EXPECT_EQ(*c.value(), Json(1));
  ASSERT_TRUE(*c.next_element());
  // A value read whole refuses repeated keys as the options say.
  auto inner = c.value();
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(json_error_text(inner.error()), "duplicate field `k` at line 1 column 23");

  // A skipped value is checked for form only.
  JsonCursor s(R"({"skip": {"d": 1, "d": 2}, "n": null})");
  ASSERT_TRUE(s.begin_object().ok());
  EXPECT_EQ(**s.next_key(), "skip");
  EXPECT_TRUE(s.skip().ok());
  EXPECT_EQ(**s.next_key(), "n");
  // Cursor positions are byte offsets from zero, unlike the columns in error texts: 29 is the
  // closing quote of "n", and 36 below is the object's closing brace.
  EXPECT_EQ(s.key_last(), 29u);
  EXPECT_EQ(*s.peek(), JsonToken::Null);
  EXPECT_TRUE(s.value().ok());
  auto end = s.next_key();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  EXPECT_EQ(s.last(), 36u);
  EXPECT_TRUE(s.finish().ok());
}

TEST(JsonCursor, RefusesBadFormAtTheOffendingByte) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    JsonCursor cur(c.text);
    // Walks any document generically: containers by hand, scalars whole.
    std::function<Result<void, JsonError>()> walk = [&]() -> Result<void, JsonError> {
      // Peeking does not consume the token, so the branch chosen here can still enter the
      // container or read the scalar from its first byte.
      auto t = cur.peek();
      if (!t) return fail(t.take_error());
      if (*t == JsonToken::Array) {
        if (auto r = cur.begin_array(); !r) return r;
        for (;;) {
          auto more = cur.next_element();
          if (!more) return fail(more.take_error());
          if (!*more) return {};
          if (auto r = walk(); !r) return r;
        }
      }
      if (*t == JsonToken::Object) {
        if (auto r = cur.begin_object(); !r) return r;
        for (;;) {
          auto key = cur.next_key();
          if (!key) return fail(key.take_error());
          if (!*key) return {};
          if (auto r = walk(); !r) return r;
        }
      }
      auto v = cur.value();
      if (!v) return fail(v.take_error());
      return {};
    };
    auto r = walk();
    // A complete walk does not prove that the text ends there: [] x walks without error, and only
    // finish() refuses the x.
    if (r.ok()) r = cur.finish();
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(json_error_text(r.error()), c.error) << c.text;
  }
  // Containers entered by hand count towards the depth limit.
  JsonReadOptions shallow;
  shallow.max_depth = 2;
  JsonCursor deep("[[[1]]]", shallow);
  ASSERT_TRUE(deep.begin_array().ok());
  ASSERT_TRUE(*deep.next_element());
  // The array entered by hand is level one, so the value read whole starts at level two and its
  // inner bracket, at column 3, goes over the limit.
  auto r = deep.value();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(json_error_text(r.error()), "recursion limit exceeded at line 1 column 3");
  JsonCursor deep2("[[[1]]]", shallow);
  ASSERT_TRUE(deep2.begin_array().ok());
  ASSERT_TRUE(*deep2.next_element());
  ASSERT_TRUE(deep2.begin_array().ok());
  ASSERT_TRUE(*deep2.next_element());
  auto r2 = deep2.begin_array();
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(json_error_description(r2.error()), "recursion limit exceeded");
}

}  // namespace
}  // namespace veskar
