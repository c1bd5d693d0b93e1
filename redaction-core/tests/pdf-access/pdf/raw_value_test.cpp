// The raw value reader (JSON values shaped like the qpdf description) and
// the conversion into objects.
#include <gtest/gtest.h>

#include <limits>

#include "veskar/pdf/raw_value.hpp"

namespace veskar {
namespace {

// Checks the two steps from PDF text to objects: parse_raw_value reads text at a cursor into a
// Json value, and json_to_object turns that into an Object. In between, names are strings with
// their slash, references are strings such as "12 0 R", and PDF strings are reduced to null. This
// helper starts a read at depth 0 and reports the cursor position even when the read fails.
std::optional<Json> read(std::string_view text, size_t* end = nullptr) {
  RawCursor cur(text);
  auto v = parse_raw_value(cur, 0);
  if (end != nullptr) *end = cur.pos;
  return v;
}

TEST(RawValueReader, Values) {
  struct Case {
    std::string text;
    std::optional<Json> value;
    size_t end;  // checked when the read succeeds
  };
  // A name byte above 127 becomes the UTF-8 form of the character with that code, so E9 is stored
  // as C3 A9 whether escaped or raw. References are normalised, "007 00 R" to "7 0 R", and a
  // failed reference leaves only its first number consumed. An integer too large for 64 bits
  // becomes a double, while 1e999, beyond a double, fails. The last of two equal keys wins.
  const Case cases[] = {
      {"/A#42", Json("/AB"), 5},
      {"/A#4", std::nullopt, 0},
      {"/A#+F", Json(std::string("/A\x0F")), 5},
      {"/A#zz", std::nullopt, 0},
      {"/caf#E9", Json("/caf\xC3\xA9"), 7},
      {"/caf\xE9 x", Json("/caf\xC3\xA9"), 5},
      {"/", Json("/"), 1},
      {"12 0 R", Json("12 0 R"), 6},
      {"12 0 obj", Json(uint64_t{12}), 2},
      {"-3 0 R", Json(int64_t{-3}), 2},
      {"007 00 R", Json("7 0 R"), 8},
      {"12 1234567890123456789 R", Json(uint64_t{12}), 2},  // generation of 19 digits
      {"+5", Json(uint64_t{5}), 2},
      {"1.5", Json(1.5), 3},
      {".5", Json(0.5), 2},
      {"-3.", Json(-3.0), 3},
      {"1e3", Json(1000.0), 3},
      {"99999999999999999999", Json(1e20), 20},
      {"abc", std::nullopt, 0},
      {"inf", std::nullopt, 0},
      {"1e999", std::nullopt, 0},
      {"null", Json(nullptr), 4},
      {"true", Json(true), 4},
      {"false", Json(false), 5},
      {"(a(b)c)", Json(nullptr), 7},
      {"(a\\)b)", Json(nullptr), 6},
      {"(abc", std::nullopt, 0},
      {"<4142>", Json(nullptr), 6},
      {"<41", std::nullopt, 0},
      {"[1 /B [true] (s)]", Json::parse(R"([1, "/B", [true], null])"), 17},
      {"[1 2", std::nullopt, 0},
      {"<< /B 2 /A 1 /B 3 >>", Json::parse(R"({"/A": 1, "/B": 3})"), 20},
      {"<< 1 2 >>", std::nullopt, 0},
      {"<< /A >>", std::nullopt, 0},
      {"<< /A 1", std::nullopt, 0},
      {"  % comment\n /X", Json("/X"), 15},
      {")", std::nullopt, 0},
      {"}", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    size_t end = 0;
    auto v = read(c.text, &end);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (!v) continue;
    EXPECT_EQ(*v, *c.value) << c.text << " gave " << v->dump();
    EXPECT_EQ(v->type(), c.value->type()) << c.text;  // number kinds stay apart
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(RawValueReader, DepthLimit) {
  const std::string a17 = std::string(17, '[') + std::string(17, ']');
  const std::string a18 = std::string(18, '[') + std::string(18, ']');
  // The outermost array is at depth 0 and the seventeenth at 16, so the number inside it would be
  // at 17, past the limit.
  const std::string a17x = std::string(17, '[') + "1" + std::string(17, ']');
  EXPECT_TRUE(read(a17).has_value());
  EXPECT_FALSE(read(a18).has_value());
  EXPECT_FALSE(read(a17x).has_value());
}

TEST(RawValueReader, Cursor) {
  RawCursor cur("  %c\n 123456789012345678 1234567890123456789 12a /N");
  EXPECT_EQ(cur.next_unsigned(), 123456789012345678u);
  // The limit is on digits, not on value: this number would fit in 64 bits.
  EXPECT_FALSE(cur.next_unsigned());  // nineteen digits
  EXPECT_EQ(cur.bytes.substr(cur.pos, 4), " 12a");
  // "12a" is refused as a whole and consumed, instead of yielding 12.
  EXPECT_FALSE(cur.next_unsigned());
  EXPECT_EQ(cur.bytes.substr(cur.pos, 3), " /N");  // after the token either way
  cur.skip_blank();
  EXPECT_EQ(cur.next_token(), "");  // "/" is a delimiter
  EXPECT_TRUE(is_white_or_delimiter('\0'));
  EXPECT_TRUE(is_white_or_delimiter('}'));
  EXPECT_FALSE(is_white_or_delimiter('#'));
}

TEST(RawValueReader, JsonToObject) {
  EXPECT_EQ(json_to_object(Json("/Type")), Object::name("Type"));
  EXPECT_EQ(json_to_object(Json("/")), Object::name(""));
  EXPECT_EQ(json_to_object(Json("12 0 R")), Object::reference(12, 0));
  // A string that is neither a name nor a reference becomes null.
  EXPECT_EQ(json_to_object(Json("u:text")), Object::null());
  EXPECT_EQ(json_to_object(Json(uint64_t{9223372036854775807ull})), Object::integer(9223372036854775807ll));
  // One above the largest signed 64-bit integer, so it changes to a real instead of wrapping to a
  // negative number.
  EXPECT_EQ(json_to_object(Json(uint64_t{9223372036854775808ull})), Object::real(9223372036854775808.0f));
  EXPECT_EQ(json_to_object(Json(int64_t{-4})), Object::integer(-4));
  EXPECT_EQ(json_to_object(Json(0.1)), Object::real(0.1f));  // rounded to single precision
  // Beyond the float range the value is held at the largest float, never infinite.
  EXPECT_EQ(json_to_object(Json(1e300)), Object::real(std::numeric_limits<float>::max()));
  EXPECT_EQ(json_to_object(Json(-1e300)), Object::real(-std::numeric_limits<float>::max()));
  EXPECT_EQ(json_to_object(Json(true)), Object::boolean(true));
  EXPECT_EQ(json_to_object(Json(nullptr)), Object::null());

  // A name read from the file comes back as its bytes.
  auto cafe = read("/caf#E9");
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->get<std::string>().size(), 6u);  // "/" and five characters in UTF-8
  // The conversion undoes the reader's UTF-8 step, so C3 A9 becomes the single byte E9 again.
  EXPECT_EQ(json_to_object(*cafe), Object::name("caf\xE9"));

  auto dict = read("<< /Z 1 /A [/N 3 0 R] /K << /x#20y null >> >>");
  ASSERT_TRUE(dict);
  Object obj = json_to_object(*dict);
  const Dictionary* d = obj.as_dict();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->size(), 3u);
  // The text lists Z, A, K, but the entries come out sorted as A, K, Z.
  EXPECT_EQ(d->entries()[0].key, "A");  // the object's key order
  EXPECT_EQ(d->entries()[2].key, "Z");
  EXPECT_EQ(*d->get("A"), Object(Array{Object::name("N"), Object::reference(3, 0)}));
  // The entry is found although its value is null: null entries are kept, not dropped.
  ASSERT_NE(d->get("K")->as_dict()->get("x y"), nullptr);
  // A key without its slash is taken whole.
  Json plain = Json::object();
  plain["Size"] = 3;
  EXPECT_TRUE(json_to_object(plain).as_dict()->has("Size"));
}

TEST(RawValueReader, ReferenceText) {
  struct Case {
    const char* text;
    std::optional<ObjectId> id;
  };
  // Stricter than the reader: exactly one space between parts and nothing after the R. A plus sign
  // is allowed but needs digits after it, and both numbers must fit the 32-bit and 16-bit fields.
  const Case cases[] = {
      {"12 0 R", ObjectId{12, 0}},
      {"+12 +0 R", ObjectId{12, 0}},
      {"4294967295 65535 R", ObjectId{4294967295u, 65535}},
      {"12  0 R", std::nullopt},
      {"12 0 R ", std::nullopt},
      {"-1 0 R", std::nullopt},
      {"12 70000 R", std::nullopt},
      {"4294967296 0 R", std::nullopt},
      {"12 0", std::nullopt},
      {" R", std::nullopt},
      {"1 2 3 R", std::nullopt},
      {"+ 0 R", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_reference_text(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace veskar
