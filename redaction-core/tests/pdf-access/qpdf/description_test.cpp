// The description cross-check: filter/parameter shapes in qpdf's description
// and in the file's own cross-reference streams, the strict walk of the
// file's cross-reference chain, and reference resolution inside descriptions.
#include <gtest/gtest.h>

#include <string>

#include "fixture_pdf.hpp"
#include "qpdf_test_support.hpp"
#include "veskar/qpdf/description.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// Checks how a qpdf JSON description is compared with the bytes of the PDF it describes. Small
// helpers assemble descriptions and files from text, and cross_check_description returns a kind
// plus a text naming the offender, which check_qpdf_description turns into an error sentence.
// Because the check looks at both inputs, tests of the description pair it with a file whose chain
// reads, and tests of the chain pair the file with an empty object table. Real qpdf output is then
// run through the same check, and the closing tests pin down how references are followed and where
// following stops.
void PrintTo(const DescriptionCheck& c, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumerators, and a new enumerator needs a name here.
  static const char* kinds[] = {"Passed", "Refused", "FilterShape"};
  *os << kinds[static_cast<int>(c.kind)] << "{" << c.text << "}";
}

namespace {

using testing::FixturePdf;
using Kind = DescriptionCheck::Kind;

// The span does not own the bytes; the string behind it must live until the call that uses it has
// finished.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A parse failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the test then goes on with an empty Json.
Json parse(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// good_file returns a small file whose chain reads.
std::string good_file() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// with_table returns a description whose object table is |table_json|.
Json with_table(std::string_view table_json) {
  // The description is an array of two under "qpdf": a header object, then the object table. The
  // argument must be a complete JSON object with its braces.
  return parse("{\"qpdf\":[{\"jsonversion\":2}," + std::string(table_json) + "]}");
}

// stream_entry returns a table entry of a stream whose dict holds |dict|.
std::string stream_entry(std::string_view key, std::string_view dict) {
  // The key is given without its prefix, so "4 0 R" becomes "obj:4 0 R", the form in which
  // references are looked up. The dict argument is the list of members without the outer braces.
  return "\"obj:" + std::string(key) + "\":{\"stream\":{\"dict\":{" + std::string(dict) + "}}}";
}

TEST(DescriptionCheck, FilterAndParameterShapes) {
  // A case is refused when one of /Filter and /DecodeParms is an array and the other is not, a
  // filter that takes a predictor is involved, and /Predictor is something other than absent, null
  // or the integer 1. So 12, 1.0, -1 and a name all count as a predictor. In a parameter array the
  // first four elements matter: a predictor in the fourth is found, one in the fifth is not.
  struct Case {
    const char* dict;
    const char* extra_entries;  // more table entries, "" for none
    bool refused;
  } cases[] = {
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":12})", "", true},
      {R"("/Filter":"/FlateDecode","/DecodeParms":[{"/Predictor":12}])", "", true},
      {R"("/Filter":["/DCTDecode"],"/DecodeParms":{"/Predictor":2})", "", false},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":1})", "", false},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":1.0})", "", true},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":-1})", "", true},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":"/Up"})", "", true},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":null})", "", false},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Columns":4})", "", false},
      // More than four filters take a predictor whatever they are.
      {R"("/Filter":["/DCT","/DCT","/DCT","/DCT","/DCT"],"/DecodeParms":{"/Predictor":2})", "", true},
      {R"("/Filter":["/DCT","/DCT","/DCT","/DCT"],"/DecodeParms":{"/Predictor":2})", "", false},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":[{"/Predictor":12}])", "", false},
      {R"("/Filter":"/FlateDecode","/DecodeParms":{"/Predictor":12})", "", false},
      {R"("/Filter":["/FlateDecode"])", "", false},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":null)", "", false},
      {R"("/Filter":"/LZWDecode","/DecodeParms":[null,{},{},{"/Predictor":2}])", "", true},
      {R"("/Filter":"/LZWDecode","/DecodeParms":[{},{},{},{},{"/Predictor":2}])", "", false},
      {R"("/Filter":"/DCTDecode","/DecodeParms":[{"/Predictor":2}])", "", false},
      // References are followed through the object table.
      {R"("/Filter":"7 0 R","/DecodeParms":[{"/Predictor":12}])", R"("obj:7 0 R":{"value":"/FlateDecode"})", true},
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":"8 0 R")", R"("obj:8 0 R":{"value":{"/Predictor":"9 0 R"}},
         "obj:9 0 R":{"value":15})",
       true},
      // A reference to nothing is null: no parameters, but a filter that
      // takes a predictor.
      {R"("/Filter":["/FlateDecode"],"/DecodeParms":"99 0 R")", "", false},
      {R"("/Filter":["99 0 R"],"/DecodeParms":{"/Predictor":12})", "", true},
  };
  const std::string file = good_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    std::string table = "{" + stream_entry("4 0 R", c.dict);
    // The extra entries bring no leading comma of their own, so one is added when there are any.
    if (*c.extra_entries != '\0') table += std::string(",") + c.extra_entries;
    table += "}";
    const DescriptionCheck got = cross_check_description(with_table(table), bytes_of(file));
    if (c.refused) {
      // The text is the table key without "obj:", and the stream under test is always stored as 4
      // 0 R.
      EXPECT_EQ(got, (DescriptionCheck{Kind::FilterShape, "4 0 R"}));
    } else {
      EXPECT_EQ(got, (DescriptionCheck{Kind::Passed, ""}));
    }
  }
}

TEST(DescriptionCheck, FirstOffendingStreamInKeyOrderAndSentences) {
  const std::string bad = R"("/Filter":["/FlateDecode"],"/DecodeParms":{"/Predictor":12})";
  // Stream 2 is written first, yet 10 0 R is the one reported: keys are compared as strings, and
  // '1' sorts before '2'.
  const Json d = with_table("{" + stream_entry("2 0 R", bad) + "," + stream_entry("10 0 R", bad) + "}");
  const std::string file = good_file();
  EXPECT_EQ(cross_check_description(d, bytes_of(file)), (DescriptionCheck{Kind::FilterShape, "10 0 R"}));
  auto e = check_qpdf_description(d, bytes_of(file));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), EngineError::pdf("stream 10 0 R has a /Filter and /DecodeParms of different shapes (array vs "
                                        "single dictionary); PDF readers disagree on what it contains, so it cannot "
                                        "be redacted safely"));

  // In turn: an array at the top, "qpdf" as an object, a missing second element, a second element
  // that is an array, and no "qpdf" key. The file is a good one, so the refusal comes from the
  // description.
  for (const char* shape :
       {R"([])", R"({"qpdf":{}})", R"({"qpdf":[{}]})", R"({"qpdf":[{},[]]})", R"({"other":[{},{}]})"}) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(cross_check_description(parse(shape), bytes_of(file)),
              (DescriptionCheck{Kind::Refused, kDescriptionBadShape}));
  }
  auto shape_error = check_qpdf_description(parse("[]"), bytes_of(file));
  ASSERT_FALSE(shape_error.ok());
  EXPECT_EQ(
      shape_error.error(),
      EngineError::pdf("qpdf's description of the document had an unexpected shape; it cannot be redacted safely"));
}

// Chain fixtures: the body of a file up to its cross-reference data.
const std::string kBody = std::string(testing::kFixtureHeader) + "1 0 obj\n<< /Type /Catalog >>\nendobj\n";

// The offset after startxref is the length of the head, which is exactly where "xref" begins. The
// subsection header is fixed at "0 2", so rows must hold two entries, unless a case wants a broken
// table.
std::string classic(std::string_view rows, std::string_view trailer) {
  const std::string head = kBody;
  return head + "xref\n0 2\n" + std::string(rows) + "trailer\n" + std::string(trailer) + "\nstartxref\n" +
         std::to_string(head.size()) + "\n%%EOF\n";
}

// Builds a trailer with the given number of nested containers, counting the dictionary itself as
// the first. It needs at least 2 levels, since the dictionary and the innermost array are always
// written.
std::string nested_trailer(int levels, bool value_inside) {
  std::string open = "<< /Size 2 /Root 1 0 R /A ";
  std::string close = " >>";
  // Adds levels - 2 arrays between the dictionary and the innermost one. For 17 that is 1 + 15 + 1
  // containers.
  for (int i = 1; i < levels - 1; ++i) {
    open += "[";
    close = "]" + close;
  }
  // The innermost (levels-th) container.
  open += value_inside ? "[1" : "[";
  close = "]" + close;
  return open + close;
}

TEST(DescriptionCheck, CrossReferenceChainWalk) {
  // A row takes 20 bytes: 10 digits, a space, 5 digits, a space, the letter and a two-byte line
  // end. With a lone LF it has 19 and the table is refused, while SP LF and SP CR keep the width.
  const std::string rows = "0000000000 65535 f\r\n0000000024 00000 n\r\n";
  const std::string fine_trailer = "<< /Size 2 /Root 1 0 R >>";
  struct Case {
    std::string name;
    std::string file;
    bool readable;
  };
  // A /Prev or /XRefStm that leads back to its own section ends the walk without an error. An
  // empty seventeenth container passes but a value inside it does not, because that value is
  // itself one level deeper. The passing trailers also show that /Root and /Size are not required
  // by this walk. "startxre" is one byte shorter than the keyword.
  std::vector<Case> cases = {
      {"classic table", classic(rows, fine_trailer), true},
      {"row ends SP LF", classic("0000000000 65535 f \n0000000024 00000 n \n", fine_trailer), true},
      {"row ends SP CR", classic("0000000000 65535 f \r0000000024 00000 n \r", fine_trailer), true},
      {"row of 19 bytes", classic("0000000000 65535 f\n0000000024 00000 n\n", fine_trailer), false},
      {"row with a letter", classic("0000000000 65535 f\r\n00000000x4 00000 n\r\n", fine_trailer), false},
      {"bare word in trailer", classic(rows, "<< /Size 2 /Root 1 0 R /Foo bar >>"), false},
      {"trailer words null true false", classic(rows, "<< /Size 2 /Root 1 0 R /A null /B true /C false >>"), true},
      {"trailer nests 17", classic(rows, nested_trailer(17, false)), true},
      {"trailer nests 18", classic(rows, nested_trailer(18, false)), false},
      {"value inside the 17th", classic(rows, nested_trailer(17, true)), false},
      {"/Prev a reference", classic(rows, "<< /Size 2 /Prev 5 0 R >>"), false},
      {"/Prev negative", classic(rows, "<< /Size 2 /Prev -5 >>"), false},
      {"/Prev real", classic(rows, "<< /Size 2 /Prev 9.0 >>"), false},
      {"/Prev beyond the file", classic(rows, "<< /Size 2 /Prev 99999 >>"), false},
      {"/Prev to itself", classic(rows, "<< /Size 2 /Prev " + std::to_string(kBody.size()) + " >>"), true},
      {"/XRefStm to itself", classic(rows, "<< /Size 2 /XRefStm " + std::to_string(kBody.size()) + " >>"), true},
      {"empty subsection", kBody + "xref\n0 0\ntrailer\n<< >>\nstartxref\n" + std::to_string(kBody.size()) + "\n%%EOF",
       true},
      {"no startxref", kBody + "xref\n0 0\ntrailer\n<< >>\n", false},
      {"too short", "startxre", false},
      {"startxref past the end", kBody + "startxref\n99999\n%%EOF\n", false},
      // The last startxref counts, even when an earlier one is fine.
      {"broken last startxref", classic(rows, fine_trailer) + "startxref\nabc\n%%EOF\n", false},
      {"comment before the offset",
       kBody + "xref\n0 0\ntrailer\n<< >>\nstartxref % here\n" + std::to_string(kBody.size()) + "\n%%EOF", true},
  };
  // The table is empty, so no stream of the description can decide the outcome and the result
  // depends on the file alone.
  const Json d = with_table("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DescriptionCheck got = cross_check_description(d, bytes_of(c.file));
    if (c.readable) {
      EXPECT_EQ(got, (DescriptionCheck{Kind::Passed, ""}));
    } else {
      EXPECT_EQ(got, (DescriptionCheck{Kind::Refused, kDescriptionChainUnreadable}));
    }
  }
  // The last case passes on its own, and the added keyword with no offset after it is enough to
  // have it refused. That file has no line break after %%EOF, so the keyword is found even though
  // it does not start a line.
  auto e = check_qpdf_description(d, bytes_of(cases.back().file + "startxref\n"));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(),
            EngineError::pdf("the file's cross-reference chain could not be read; it cannot be redacted safely"));
}

// xref_stream_object returns a cross-reference stream object with |dict|
// (its data is never read by the check) and |after_keyword| after "stream".
std::string xref_stream_object(int num, std::string_view dict, std::string_view after_keyword = "\n") {
  // The extra entries follow /Type /XRef, so a case can supply a second /Type. after_keyword is
  // all that stands between "stream" and "endstream".
  return std::to_string(num) + " 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Length 0 " + std::string(dict) +
         " >>\nstream" + std::string(after_keyword) + "endstream\nendobj\n";
}

TEST(DescriptionCheck, CrossReferenceStreams) {
  const Json d = with_table("{}");
  // The array against a single dictionary, with predictor 12, makes this an offending shape.
  // /Columns 7 is the row width given by /W: 1 + 4 + 2.
  const std::string shape = "/Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 7 >>";
  struct Case {
    std::string name;
    std::string dict;
    std::string after_keyword;
    DescriptionCheck expected;
  };
  const size_t at = kBody.size();
  // A stream reached through the chain is named by its byte offset, not by an object key as the
  // streams in the description are.
  const std::string label = "(cross-reference stream at byte " + std::to_string(at) + ")";
  // The keyword "stream" must be followed by LF or CR LF. With CR alone a reader cannot tell
  // whether a following LF belongs to the data, which is why PDF forbids it and the chain counts
  // as unreadable.
  const std::vector<Case> cases = {
      {"plain", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>", "\n", {Kind::Passed, ""}},
      {"CR LF", "", "\r\n", {Kind::Passed, ""}},
      {"CR alone", "", "\r", {Kind::Refused, kDescriptionChainUnreadable}},
      {"array against dictionary", shape, "\n", {Kind::FilterShape, label}},
      {"not /XRef", "/Type /ObjStm", "\n", {Kind::Refused, kDescriptionChainUnreadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        kBody + xref_stream_object(5, c.dict, c.after_keyword) + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    EXPECT_EQ(cross_check_description(d, bytes_of(file)), c.expected);
  }

  // A classic section whose /XRefStm and /Prev both lead to offending
  // streams: /XRefStm is read first, so its stream is the one named.
  const std::string prev_stream = xref_stream_object(5, shape);
  const std::string stm_stream = xref_stream_object(6, shape);
  // The offsets follow from the order of concatenation: the /Prev stream directly after the body,
  // the /XRefStm stream after that, and the classic section at the end of head. Changing that
  // order means changing these sums.
  const size_t prev_at = kBody.size(), stm_at = prev_at + prev_stream.size();
  const std::string head = kBody + prev_stream + stm_stream;
  // /Prev comes before /XRefStm both in the trailer and in the file, so neither order can explain
  // why the /XRefStm stream is the one reported.
  const std::string file = head + "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 7 /Prev " +
                           std::to_string(prev_at) + " /XRefStm " + std::to_string(stm_at) + " >>\nstartxref\n" +
                           std::to_string(head.size()) + "\n%%EOF\n";
  EXPECT_EQ(cross_check_description(d, bytes_of(file)),
            (DescriptionCheck{Kind::FilterShape, "(cross-reference stream at byte " + std::to_string(stm_at) + ")"}));
}

TEST(DescriptionCheck, RealQpdfDescriptions) {
  testing_qpdf::StubDir dir;
  const QpdfConfig qpdf{"qpdf", true};
  // A file qpdf itself wrote with object and cross-reference streams.
  FixturePdf pdf;
  // The stream's data is not valid Flate data; the dictionary alone carries the mismatch, and qpdf
  // must still be able to describe the file.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .stream(4, "/Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >>", "no real data")
      .xref_table()
      .trailer()
      .startxref();
  // qpdf reads the file from disk while the check takes its bytes from memory, so both must come
  // from the same fixture.
  const std::string mismatched = dir.file("mismatched.pdf", pdf.str());
  auto described = qpdf_describe(qpdf, mismatched);
  ASSERT_TRUE(described.ok()) << described.error().message;
  EXPECT_EQ(cross_check_description(*described, bytes_of(pdf.str())), (DescriptionCheck{Kind::FilterShape, "4 0 R"}));

  const std::string plain = dir.file("plain.pdf", good_file());
  const std::string packed = dir.path("packed.pdf");
  ASSERT_TRUE(qpdf_finalise(qpdf, plain, packed, "1.7").ok());
  const std::string packed_bytes = testing_qpdf::read_text(packed);
  // Without a cross-reference stream in the packed file, the final check would pass without having
  // tested one.
  ASSERT_NE(packed_bytes.find("/XRef"), std::string::npos);
  auto packed_description = qpdf_describe(qpdf, packed);
  ASSERT_TRUE(packed_description.ok()) << packed_description.error().message;
  // Files that qpdf writes itself must pass, with both the description and the bytes taken from
  // the packed file.
  EXPECT_TRUE(check_qpdf_description(*packed_description, bytes_of(packed_bytes)).ok());
}

TEST(DescriptionCheck, SharedFilterArrayIsNotCopiedPerStream) {
  // Twenty thousand streams share one /Filter array of a hundred thousand
  // names; the check reads it in place and reaches the last stream, whose
  // parameters disagree with it.
  Json table = Json::object();
  Json names = Json::array();
  for (int i = 0; i < 100'000; ++i) names.push_back("/FlateDecode");
  // A copy of this array for each of the 20,000 streams would mean two billion names. No time is
  // measured, so a copy would show up as a very slow run or exhausted memory.
  table["obj:5 0 R"] = Json{{"value", std::move(names)}};
  // Parameters in an array match the shape of the filter array, so the 20,000 streams that use
  // this object pass and the check goes on to the next one.
  table["obj:6 0 R"] = Json{{"value", Json::array({nullptr})}};
  for (int n = 10'000; n < 30'000; ++n)
    table["obj:" + std::to_string(n) + " 0 R"] = {
        {"stream", {{"dict", {{"/Filter", "5 0 R"}, {"/DecodeParms", "6 0 R"}}}}}};
  // As a string this key sorts after "obj:10000 0 R" to "obj:29999 0 R", since '9' follows '1' and
  // '2', so it is reached last.
  table["obj:9999999 0 R"] = {{"stream", {{"dict", {{"/Filter", "5 0 R"}, {"/DecodeParms", {{"/Predictor", 12}}}}}}}};
  const Json description = {{"qpdf", Json::array({Json::object(), std::move(table)})}};
  // These four bytes contain no startxref and would be refused as an unreadable chain. The
  // expected error names the stream instead, so the streams of the description are examined before
  // the file.
  const std::vector<uint8_t> file = {'%', 'P', 'D', 'F'};
  auto checked = check_qpdf_description(description, file);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message,
            "stream 9999999 0 R has a /Filter and /DecodeParms of different shapes (array vs single dictionary); PDF "
            "readers disagree on what it contains, so it cannot be redacted safely");
}

TEST(DescriptionResolve, DescriptionValuesFollowAtMostEightLookups) {
  // obj:i holds a reference to i+1; the chain ends in the number 42.
  const auto chain = [](int refs) {
    std::string t = "{";
    for (int i = 1; i <= refs; ++i)
      t += "\"obj:" + std::to_string(i) + " 0 R\":{\"value\":\"" + std::to_string(i + 1) + " 0 R\"},";
    t += "\"obj:" + std::to_string(refs + 1) + " 0 R\":{\"value\":42}}";
    return parse(t);
  };
  // Objects 1 to 7 are references and object 8 holds 42, so the eighth lookup reaches the number.
  EXPECT_EQ(resolve_description_value(chain(7), Json("1 0 R")), Json(42));
  // With one more link the eighth lookup yields "9 0 R", and that reference is returned as it
  // stands, with no error. Callers must expect a result that is still a reference.
  EXPECT_EQ(resolve_description_value(chain(8), Json("1 0 R")), Json("9 0 R"));
  // A reference to an object the table does not hold gives null, as PDF prescribes.
  EXPECT_EQ(resolve_description_value(chain(1), Json("5 0 R")), Json(nullptr));
  EXPECT_EQ(resolve_description_value(chain(1), Json("/Name")), Json("/Name"));
  // An entry that is a stream has no "value", so it too resolves to null.
  EXPECT_EQ(resolve_description_value(parse(R"({"obj:1 0 R":{"stream":{"dict":{}}}})"), Json("1 0 R")), Json(nullptr));
}

TEST(DescriptionResolve, QpdfJsonRefsFollowAtMost128FurtherLookups) {
  // The argument counts the lookups after the first: object 1 is the starting point and object
  // further + 1 holds the number.
  const auto chain = [](int further) {
    Json t = Json::object();
    for (int i = 1; i <= further; ++i) t["obj:" + std::to_string(i) + " 0 R"]["value"] = std::to_string(i + 1) + " 0 R";
    t["obj:" + std::to_string(further + 1) + " 0 R"]["value"] = 42;
    return t;
  };
  // The result carries a pointer, so the table stays in a named variable while that pointer is
  // read. With 128, objects 1 to 128 are references and object 129 holds 42, which makes 129
  // lookups in all.
  const Json ok_chain = chain(128);
  const QpdfJsonTarget reached = resolve_qpdf_json_ref(ok_chain, Json("1 0 R"));
  ASSERT_EQ(reached.kind, QpdfJsonTarget::Kind::Direct);
  EXPECT_EQ(*reached.value, Json(42));
  // Going past the limit is reported as Unresolvable here, whereas resolve_description_value hands
  // back the last reference.
  EXPECT_EQ(resolve_qpdf_json_ref(chain(129), Json("1 0 R")).kind, QpdfJsonTarget::Kind::Unresolvable);

  const Json table = parse(R"({
    "obj:1 0 R": {"stream": {"dict": {"/Length": 3}, "data": null}},
    "obj:2 0 R": {"stream": {"dict": []}},
    "obj:3 0 R": [],
    "obj:4 0 R": {"value": "1 0 R"}
  })");
  // 4 0 R leads through object 1 to a stream. A stream whose dict is an array, an entry that is
  // not an object and a missing entry are all Unresolvable. Text that is not exactly number,
  // space, number, space, R is no reference, so a double space, a final X or a minus sign leaves
  // the value Direct.
  struct Case {
    Json value;
    QpdfJsonTarget::Kind kind;
  } cases[] = {
      {Json("4 0 R"), QpdfJsonTarget::Kind::StreamDict},
      {Json("2 0 R"), QpdfJsonTarget::Kind::Unresolvable},
      {Json("3 0 R"), QpdfJsonTarget::Kind::Unresolvable},
      {Json("9 0 R"), QpdfJsonTarget::Kind::Unresolvable},
      {Json("1  0 R"), QpdfJsonTarget::Kind::Direct},
      {Json("1 0 X"), QpdfJsonTarget::Kind::Direct},
      {Json("-1 0 R"), QpdfJsonTarget::Kind::Direct},
      {Json("/Name"), QpdfJsonTarget::Kind::Direct},
      {Json(7), QpdfJsonTarget::Kind::Direct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const QpdfJsonTarget t = resolve_qpdf_json_ref(table, c.value);
    EXPECT_EQ(t.kind, c.kind);
    if (c.kind == QpdfJsonTarget::Kind::Direct) {
      // Compares addresses, not contents: a value that is no reference must come back as the
      // caller's own object, not a copy. The loop therefore has to take its case by reference.
      EXPECT_EQ(t.value, &c.value);
    }
  }
  // For a stream the target is its "dict" object, reached here through one reference, and not the
  // entry around it that also holds "data".
  EXPECT_EQ(*resolve_qpdf_json_ref(table, Json("4 0 R")).value, parse(R"({"/Length": 3})"));
}

}  // namespace
}  // namespace veskar
