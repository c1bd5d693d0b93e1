// Content decoding (strict and lenient) and encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "veskar/pdf/content_ops.hpp"

namespace veskar {
namespace {

// Checks that content text turns into a list of operations, each an operator with the operands
// before it, and that such a list turns back into text. Strict decoding must refuse input it can't
// read to the end, while lenient decoding returns the operations completed before the trouble. The
// marked-content readings are held against these two on the same inputs, so a change to one reader
// must be matched in the other. The encoder is tested by decoding its own output and comparing the
// operations. The helper here reduces a decoded list to its operator names, so a test can check
// sequence without spelling out operands.
std::vector<std::string> operators(const std::vector<ContentOp>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.op);
  return out;
}

TEST(ContentDecode, StrictReadsWholeInputsOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> ops;  // empty with ok=false: must fail
    bool ok;
  };
  // A comment ends at a bare carriage return as well as at a newline: in "q % note\rQ" the Q is
  // still read. A comment cut off by the end of input is accepted, unlike a string or array cut
  // off there.
  const Case cases[] = {
      {"q\nQ\n", {"q", "Q"}, true},
      {"", {}, true},
      {"% only a comment\n", {}, true},
      {"q % note\rQ\f\t1 w % the last line, unended", {"q", "Q", "w"}, true},
      {"BT /F1 12 Tf 1 0 0 1 72 720 Tm (Hi) Tj [(a) -120 (b)] TJ ET", {"BT", "Tf", "Tm", "Tj", "TJ", "ET"}, true},
      {"500 0 d0", {"d0"}, true},  // the width operator is read whole
      {"0 0 1 1 re f* T* 1 2 (x) \" (y) '", {"re", "f*", "T*", "\"", "'"}, true},
      {"/OC << /MCID 3 /Tag [1 2] >> BDC EMC", {"BDC", "EMC"}, true},
      {"true false null 3 SomeOp", {"SomeOp"}, true},
      {"1 2", {}, false},        // operands without an operator
      {"q ) Q", {}, false},      // unbalanced parenthesis
      {"q 1.2.3 Q", {}, false},  // malformed number
      {"q (open", {}, false},    // unterminated string
      {"[1 2", {}, false},       // unterminated array
      {"q <zz> Tj", {}, false},  // bad hexadecimal string
      {"q ] Q", {}, false},
      {"q { Q", {}, false},
      {"1 0 R", {"R"}, true},  // no references in content: R is an operator
  };
  for (const Case& c : cases) {
    auto r = decode_content(c.text);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
      EXPECT_EQ(operators(*r), c.ops) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with this prefix.
      EXPECT_EQ(r.error().text().rfind("couldn't parse input: ", 0), 0u) << r.error().text();
    }
  }
  // NUL is white space too: a run of them separates tokens like any other.
  auto nul = decode_content(std::string("q\0\0\0Q", 5));
  ASSERT_TRUE(nul.ok()) << nul.error().text();
  EXPECT_EQ(operators(*nul), (std::vector<std::string>{"q", "Q"}));
  auto tj = decode_content("[(a) -120.5 (b)] TJ");
  ASSERT_TRUE(tj.ok());
  const Array& arr = *tj->at(0).operands.at(0).as_array();
  // -120.5 is exact in binary floating point, so equality needs no tolerance.
  EXPECT_EQ(arr.at(1).as_real(), -120.5f);
  auto d0 = decode_content("500 0 d0");
  // Whole numbers must come back as integer objects, in the order written.
  EXPECT_EQ(d0->at(0).operands, (Array{Object::integer(500), Object::integer(0)}));
}

TEST(ContentDecode, LenientStopsBeforeTheFirstUnreadableToken) {
  struct Case {
    const char* text;
    size_t ops;
  };
  // The count covers completed operations only. In "q 0 0 1 1 re f 1.2.3 Q" they are q, re and f,
  // and the Q after the malformed number is not reached. Operands still waiting for an operator
  // are dropped, so "1 2" gives 0. The two-operand re counts too: decoding doesn't check how many
  // operands an operator takes.
  const Case cases[] = {
      {"q Q ) Q", 2}, {"q 1 2 re ]", 2}, {"1 2", 0}, {"q 0 0 1 1 re f 1.2.3 Q", 3}, {"BI /W 1 ID abc", 0},
  };
  for (const Case& c : cases) {
    auto r = decode_content_lenient(c.text);
    // Lenient reading reports success even when it stops early, so a caller can't tell from ok()
    // that input was left unread.
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->size(), c.ops) << c.text;
  }
}

TEST(ContentDecode, InlineImageIsOneOperation) {
  // Binary data holding "EI" inside a longer token, and bytes that look like
  // delimiters; the image ends at the white space before the standalone EI.
  const std::string data = std::string("\x00\xFFxEIy)(", 8);
  const std::string content = "q BI /W 2 /H 2 /BPC 8 /CS /G /F [/AHx] ID " + data + "\nEI Q";
  auto r = decode_content(content);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(operators(*r), (std::vector<std::string>{"q", "BI", "Q"}));
  const ContentOp& bi = r->at(1);
  // An inline image is carried as a BI operation with two operands, the dictionary and then the
  // data as a string; ID and EI don't appear as operations.
  ASSERT_EQ(bi.operands.size(), 2u);
  const Dictionary* dict = bi.operands[0].as_dict();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->get("W")->as_integer(), 2);
  EXPECT_TRUE(dict->get("CS")->is_name("G"));
  // The bytes come back as stored, although the dictionary names a filter. The space after ID and
  // the newline before EI are not part of them.
  EXPECT_EQ(bi.operands[1].as_string()->bytes, data);

  // With /L the data may itself hold " EI ".
  const std::string tricky = "ab EI cd";
  // The data is exactly 8 bytes, matching /L. The standalone EI inside it would otherwise satisfy
  // the end rule tested above.
  auto withlen = decode_content("BI /W 1 /L 8 ID " + tricky + "\nEI");
  ASSERT_TRUE(withlen.ok()) << withlen.error().text();
  EXPECT_EQ(withlen->at(0).operands[1].as_string()->bytes, tricky);

  EXPECT_FALSE(decode_content("BI /W 1 ID abc").ok());  // no EI
  EXPECT_FALSE(decode_content("BI 1 ID abc EI").ok());  // key not a name
}

TEST(ContentDecode, NumbersReadAsTheNearestValue) {
  // Reals read as the float nearest the double nearest their digits, the
  // way strtod reads them, however many digits they have; integers keep
  // every digit up to the 64-bit limits.
  const char* reals[] = {"0.1",
                         "135.51600647",
                         "-.5",
                         "+.5",
                         "5.",
                         "-0.0",
                         "37.70600128",
                         "999999999999999.",
                         "0.000001",
                         "12345678901234.5",
                         "0.1234567890123456",
                         "1234567890123456789.5",
                         "-0.00000000000000000000000000000001"};
  for (const char* text : reals) {
    auto r = decode_content(std::string(text) + " w");
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().text();
    const auto got = r->at(0).operands.at(0).as_real();
    ASSERT_TRUE(got.has_value()) << text;
    // Rounding goes to double first and then to float. Parsing straight to float can differ in the
    // last bit for some digit strings, so strtof is no substitute here.
    const float want = static_cast<float>(std::strtod(text, nullptr));
    // Comparing bits also checks the sign of zero: -0.0 == 0.0 holds, yet their bytes differ.
    EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << text << ": " << *got << " != " << want;
  }
  struct IntegerCase {
    const char* text;
    int64_t value;
  };
  // The limit applies to the value, not the digit count: leading zeros are accepted however many
  // there are.
  const IntegerCase integers[] = {{"0", 0},
                                  {"-17", -17},
                                  {"+42", 42},
                                  {"999999999999999999", 999999999999999999},
                                  {"9223372036854775807", INT64_MAX},
                                  {"-9223372036854775808", INT64_MIN},
                                  {"00000000000000000000012", 12}};
  for (const IntegerCase& c : integers) {
    auto r = decode_content(std::string(c.text) + " w");
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->at(0).operands.at(0).as_integer(), c.value) << c.text;
  }
  // The first two lie one past each 64-bit limit and must fail rather than wrap or turn into
  // reals. Exponents are refused, and so are a sign or a point with no digits.
  for (const char* bad : {"9223372036854775808 w", "-9223372036854775809 w", "1e5 w", "1.2.3 w", "- w", ". w"}) {
    EXPECT_FALSE(decode_content(bad).ok()) << bad;
  }
}

TEST(ContentDecode, NestedOperandsKeepTheirShape) {
  const std::string first = "an actual text longer than fifteen bytes";
  const std::string second = "a second string that is long as well";
  auto r = decode_content("/Span <</ActualText (" + first + ") /K [1 [2 (x)] <</N /V>>] /E []>> BDC (" + second +
                          ") (b) Tj EMC");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(operators(*r), (std::vector<std::string>{"BDC", "Tj", "EMC"}));
  Dictionary inner;
  inner.set("N", Object::name("V"));
  Dictionary props;
  props.set("ActualText", Object::string(first));
  props.set("K", Object(Array{Object::integer(1), Object(Array{Object::integer(2), Object::string("x")}),
                              Object(std::move(inner))}));
  props.set("E", Object(Array{}));
  EXPECT_EQ(r->at(0).operands, (Array{Object::name("Span"), Object(std::move(props))}));
  EXPECT_EQ(r->at(1).operands, (Array{Object::string(second), Object::string("b")}));
  // Operands belong to the next operator only; the strings taken by Tj must not carry over to EMC.
  EXPECT_TRUE(r->at(2).operands.empty());

  // A failure deep inside an operand leaves nothing of it behind.
  auto lenient = decode_content_lenient("q [1 [2 ) 3] Q");
  ASSERT_TRUE(lenient.ok());
  // Only q was complete when the stray parenthesis was met, and the later Q is not read.
  EXPECT_EQ(operators(*lenient), (std::vector<std::string>{"q"}));
  EXPECT_TRUE(lenient->at(0).operands.empty());
  // Operands before an inline image are refused, after the image is read.
  auto before_image = decode_content("1 [2 3] BI /W 1 ID x\nEI");
  ASSERT_FALSE(before_image.ok());
  EXPECT_NE(before_image.error().text().find("operands before an inline image"), std::string::npos)
      << before_image.error().text();
}

TEST(ContentDecode, MarkedReadingFailsAndKeepsMarkedOperandsAlike) {
  // The marked-content reading takes the same operations and fails in the
  // same words; only BDC, DP and inline images keep their operands.
  const char* texts[] = {
      "/P <</MCID 1 /Alt (x)>> BDC [(a) -5 (b)] TJ EMC /Q <</E (y)>> DP",
      "q BI /W 1 /H 1 ID z\nEI Q 1 0 0 1 0 0 cm",
      "q [1 [2 ) 3] Q",
      "/P <</Alt (x) 1 2>> BDC",
      "1 2 re",
      "BT /F1 9 Tf 1 2",
      "[(a) <</K [1 2]>>] TJ BI /W 1 /F [/AHx] /D <</K 1>> ID z\nEI",
      "<</A 1 2>> x",
      "<</A [1 (open>> x",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Nests arrays one level deeper than kMaxNesting. The loop doesn't say whether that must fail,
  // only that both readers agree on it.
  all.push_back(std::string(kMaxNesting + 1, '[') + std::string(kMaxNesting + 1, ']') + " x");
  for (const std::string& text : all) {
    auto full = decode_content(text);
    auto marked = decode_marked_content(text);
    ASSERT_EQ(full.ok(), marked.ok()) << text;
    if (!full.ok()) {
      EXPECT_EQ(full.error().text(), marked.error().text()) << text;
    } else {
      // Equal operator lists also mean equal lengths, which keeps the indexing of the marked list
      // below in range.
      ASSERT_EQ(operators(*full), operators(*marked)) << text;
      for (size_t i = 0; i < full->size(); ++i) {
        const std::string& op = full->at(i).op;
        const bool kept = op == "BDC" || op == "DP" || op == "BI";
        // For the first text, BDC and DP must match in full, while TJ must have an empty list
        // although the full reading holds its array.
        EXPECT_EQ(marked->at(i).operands, kept ? full->at(i).operands : Array{}) << text << " " << op;
      }
    }
    auto full_lenient = decode_content_lenient(text);
    auto marked_lenient = decode_marked_content_lenient(text);
    ASSERT_TRUE(full_lenient.ok() && marked_lenient.ok()) << text;
    // Only operators are compared here; the operands of the lenient readings are not checked.
    EXPECT_EQ(operators(*full_lenient), operators(*marked_lenient)) << text;
  }
}

TEST(ContentEncode, RoundTripsAndRefusesWhatContentCannotHold) {
  std::vector<ContentOp> ops;
  ops.push_back({"cm",
                 {Object::real(0.1f), Object::integer(0), Object::integer(0), Object::real(1e-7f), Object::real(72.5f),
                  Object::integer(-3)}});
  ops.push_back({"Tj", {Object::string("a (nested) \\ string")}});
  // The second argument selects the hexadecimal form, seen below as <0102>.
  ops.push_back({"Tj", {Object::string("\x01\x02", true)}});
  ops.push_back({"BDC", {Object::name("Span"), Object(Dictionary{})}});
  Dictionary img;
  img.set("W", Object::integer(1));
  img.set("H", Object::integer(1));
  ops.push_back({"BI", {Object(img), Object::string(std::string("\x00\xFF\x10", 3))}});
  ops.push_back({"Q", {}});
  auto text = encode_content(ops);
  ASSERT_TRUE(text.ok()) << text.error().text();
  // Reals are written without an exponent, since decoding refuses forms such as 1e5: 1e-7f becomes
  // 0.0000001. 0.1f is written as 0.1, which reads back to the same float.
  EXPECT_NE(text->find("0.1 0 0 0.0000001 72.5 -3 cm\n"), std::string::npos) << *text;
  // Parentheses are escaped even when they balance.
  EXPECT_NE(text->find("(a \\(nested\\) \\\\ string) Tj"), std::string::npos) << *text;
  EXPECT_NE(text->find("<0102> Tj"), std::string::npos) << *text;
  auto back = decode_content(*text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, ops);

  // Each list holds one operation that could not be read back as itself. A reference would return
  // as two numbers and the operator R, "T j" as two operators, and the slash in "a/b" would start
  // a name. BI needs its dictionary and data, not a number.
  const std::vector<std::vector<ContentOp>> bad = {
      {{"Do", {Object::reference(3)}}}, {{"", {}}}, {{"T j", {}}}, {{"a/b", {}}}, {{"BI", {Object::integer(1)}}},
  };
  for (const auto& b : bad) {
    auto r = encode_content(b);
    ASSERT_FALSE(r.ok()) << b[0].op;
    EXPECT_EQ(r.error().kind, PdfErrorKind::Type);
  }
}

}  // namespace
}  // namespace veskar
