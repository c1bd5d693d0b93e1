// Raw object carving: headers found without any cross-reference data,
// repeated definitions read as layers, nested headers dropped, indirect
// lengths confirmed, object stream members read one by one, and the freed
// numbers of classic tables and cross-reference streams.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "veskar/detect/raw_carving.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

// /Length counts only |data|, not the newline put before endstream. |dict_extra| lands directly
// behind the number, so it has to begin with a space.
std::string stream_object(int num, std::string_view dict_extra, std::string_view data) {
  return std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(data.size()) + std::string(dict_extra) +
         " >>\nstream\n" + std::string(data) + "\nendstream\nendobj\n";
}

// object_stream writes an uncompressed object stream holding |members|
// (number, bytes) with the header numbers given by |header| when not empty.
std::string object_stream(int num, const std::vector<std::pair<int, std::string>>& members, int n_value,
                          std::string header = {}) {
  std::string body;
  std::string table;
  for (const auto& [number, bytes] : members) {
    // The offset must be taken before the member is appended, as it is where the member starts in
    // the body. For (a) and (b) under 21 and 22 the table becomes "21 0 22 4 ": three bytes and a
    // space put the second member at 4.
    table += std::to_string(number) + " " + std::to_string(body.size()) + " ";
    body += bytes + " ";
  }
  // A given header replaces the number table but leaves the members alone. /First is measured
  // afterwards, so it still points at the first member and the header is the only thing that is
  // wrong.
  if (!header.empty()) table = header;
  const std::string extra = " /Type /ObjStm /N " + std::to_string(n_value) + " /First " + std::to_string(table.size());
  return stream_object(num, extra, table + body);
}

// Returns the first object with the number, or nullptr. The pointer leads into |c|, so |c| must
// outlive it.
const CarvedObject* find_carved(const CarvedIncrement& c, uint32_t number) {
  for (const CarvedObject& o : c.objects)
    if (o.number == number) return &o;
  return nullptr;
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<uint32_t, uint16_t>> expected;  // (number, generation) in order
};

TEST(RawCarving, FindsHeadersByTheirOwnShape) {
  // White space and comments may stand between the parts, and a bracket may touch the first
  // number, but a letter may not. The limits are those of the result types: 65536 does not fit the
  // 16-bit generation, and 4294967295 is the largest 32-bit number. A rejected header is skipped,
  // not clamped.
  const std::vector<HeaderCase> cases = {
      {"plain", "1 0 obj\n<< >>\nendobj\n", {{1, 0}}},
      {"comment before obj", "7 2 % a remark\nobj\n(x)\nendobj", {{7, 2}}},
      {"comment between the numbers", "8 %c\n3 obj (x) endobj", {{8, 3}}},
      {"letter before the number", "x1 0 obj (x) endobj", {}},
      {"after a closing bracket", "]12 0 obj 5 endobj", {{12, 0}}},
      {"obj followed by a letter", "1 0 objx", {}},
      {"obj at the end", "4 0 obj", {{4, 0}}},
      {"generation too large", "1 65536 obj 1 endobj", {}},
      {"number overflows", "4294967296 0 obj 1 endobj", {}},
      {"largest number", "4294967295 0 obj 1 endobj", {{4294967295u, 0}}},
      {"endobj is no header", "(a) endobj obj", {}},
  };
  for (const HeaderCase& c : cases) {
    const auto headers = find_object_headers(c.bytes);
    std::vector<std::pair<uint32_t, uint16_t>> got;
    for (const ObjectHeader& h : headers) got.emplace_back(h.number, h.generation);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Both positions are byte offsets into the text: the 1 of "12" is at 3, behind "xx ", and the o
  // of "obj" is at 8.
  const auto h = find_object_headers("xx 12 3 obj");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].start, 3u);
  EXPECT_EQ(h[0].keyword, 8u);
}

TEST(RawCarving, RepeatedDefinitionsBecomeLayersEachLoaded) {
  const std::string slice =
      "5 0 obj\n(first 111-22-3333)\nendobj\n6 0 obj\n(six)\nendobj\n"
      "5 0 obj\n(second)\nendobj\n5 0 obj\n(third)\nendobj\n";
  // A number that the current layer already holds opens the next layer. The headers 5, 6, 5, 5
  // therefore fall into {5, 6}, {5} and {5}.
  const auto layers = split_into_layers(find_object_headers(slice));
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].size(), 2u);
  const CarvedIncrement carved = carve_increment_objects(slice, nullptr);
  EXPECT_TRUE(carved.reasons.empty());
  ASSERT_EQ(carved.objects.size(), 4u);
  std::vector<std::string> texts;
  for (const CarvedObject& o : carved.objects) texts.push_back(o.value.as_string()->bytes);
  EXPECT_EQ(texts, (std::vector<std::string>{"first 111-22-3333", "six", "second", "third"}));
  // Layers count from zero, so the third definition of object 5, the fourth object in the list, is
  // in layer 2.
  EXPECT_EQ(carved.objects[3].layer, 2u);
  EXPECT_EQ(carved.layers.size(), 3u);
}

TEST(RawCarving, WrappedFileLoadsWithOffsetsIntoTheSlice) {
  const std::string slice = "garbage 3 0 obj\n<< /A 1 >>\nendobj\n";
  const auto headers = find_object_headers(slice);
  const std::string wrapped = wrap_objects_as_pdf(slice, headers);
  // The header is at byte 8 of the slice, behind "garbage ", and is listed at 17, so the wrapped
  // file moves the slice by nine bytes. The /Size of 4 is the highest object number plus one.
  EXPECT_NE(wrapped.find("0000000017 00000 n \n"), std::string::npos);
  EXPECT_NE(wrapped.find("trailer\n<< /Size 4 >>"), std::string::npos);
  auto doc = Document::load(wrapped);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc->find(ObjectId{3, 0}), nullptr);
}

TEST(RawCarving, HeaderQuotedInsideAStreamIsDropped) {
  // The stream data quotes two headers, one of them with the number of the stream itself. Taken as
  // real, "9 0 obj" would define object 9 again and "12 0 obj" would add an object that does not
  // exist.
  const std::string slice =
      stream_object(9, "", "BT (9 0 obj) Tj 12 0 obj\n(quoted) ET") + "10 0 obj\n(after)\nendobj\n";
  const CarvedIncrement carved = carve_increment_objects(slice, nullptr);
  EXPECT_TRUE(carved.reasons.empty());
  ASSERT_EQ(carved.objects.size(), 2u);
  EXPECT_EQ(carved.objects[0].number, 9u);
  EXPECT_EQ(carved.objects[1].number, 10u);
}

TEST(RawCarving, IndirectLengthIsConfirmedAgainstTheEarlierRevision) {
  const std::string data = "BT (078-05-1120) Tj ET";
  // Builds a small complete PDF, the earlier revision, whose object 1 is the bare number that the
  // slice's /Length refers to.
  const auto make = [&](int length) {
    std::string prefix = "%PDF-1.7\n";
    const size_t at = prefix.size();
    prefix += "1 0 obj\n" + std::to_string(length) + "\nendobj\n";
    // Object 1 starts at 9, padded here to the ten digits of a cross-reference row. The right side
    // is evaluated before anything is appended, so prefix.size() is still the offset of "xref", as
    // startxref needs.
    prefix += "xref\n0 2\n0000000000 65535 f \n" + std::string(10 - std::to_string(at).size(), '0') +
              std::to_string(at) + " 00000 n \ntrailer\n<< /Size 2 >>\nstartxref\n" + std::to_string(prefix.size()) +
              "\n%%EOF\n";
    return prefix;
  };
  const std::string slice = "4 0 obj\n<< /Length 1 0 R >>\nstream\n" + data + "\nendstream\nendobj\n";
  {
    auto resolver = Document::load(make(static_cast<int>(data.size())));
    ASSERT_TRUE(resolver.ok()) << resolver.error().text();
    const CarvedIncrement carved = carve_increment_objects(slice, &*resolver);
    EXPECT_TRUE(carved.reasons.empty());
    ASSERT_EQ(carved.objects.size(), 1u);
    EXPECT_EQ(carved.objects[0].value.as_stream()->data, data);
  }
  {
    // Three bytes too few end the data before endstream. The length is not taken on trust: the
    // object is reported as unreadable instead of being cut short.
    auto resolver = Document::load(make(static_cast<int>(data.size()) - 3));
    ASSERT_TRUE(resolver.ok());
    const CarvedIncrement carved = carve_increment_objects(slice, &*resolver);
    EXPECT_EQ(carved.reasons, RevisionReasons{RevisionReason::Unreadable});
  }
  // Object 1 is not in the slice, so without an earlier revision the length cannot be resolved,
  // with the same result as a wrong one.
  const CarvedIncrement without = carve_increment_objects(slice, nullptr);
  EXPECT_EQ(without.reasons, RevisionReasons{RevisionReason::Unreadable});
}

TEST(RawCarving, ObjectStreamMembersAreReadWithTheirOwnNumbers) {
  const std::string slice =
      object_stream(20, {{21, "(alice@example.com)"}, {22, "<< /V (078-05-1120) >>"}, {23, "[(Jo) 5 (hn)]"}}, 3);
  const CarvedIncrement carved = carve_increment_objects(slice, nullptr);
  EXPECT_TRUE(carved.reasons.empty());
  // The container, object 20, is not listed itself; its members are, and each names it as their
  // container. Strings inside a dictionary or an array turn up in extra_strings, with the pieces
  // of one array joined to "John".
  ASSERT_EQ(carved.objects.size(), 3u);
  EXPECT_EQ(find_carved(carved, 21)->value.as_string()->bytes, "alice@example.com");
  EXPECT_EQ(find_carved(carved, 22)->container, std::optional<uint32_t>(20));
  EXPECT_EQ(find_carved(carved, 22)->extra_strings, std::vector<std::string>{"078-05-1120"});
  EXPECT_EQ(find_carved(carved, 23)->extra_strings, std::vector<std::string>{"John"});
  EXPECT_FALSE(find_carved(carved, 23)->lexing_failed);
}

TEST(RawCarving, MalformedObjectStreamYieldsNoMembers) {
  struct Case {
    const char* name;
    std::string slice;
  };
  // Three members need six header numbers, and offsets have to rise. One bad member spoils the
  // whole stream: the sound (a) beside it is not returned either, so a caller gets all members or
  // none.
  const std::vector<Case> cases = {
      {"N 3 with five numbers", object_stream(20, {{21, "(a)"}, {22, "(b)"}, {23, "(c)"}}, 3, "21 0 22 4 23 ")},
      {"offsets not increasing", object_stream(20, {{21, "(a)"}, {22, "(b)"}}, 2, "21 4 22 0 ")},
      {"member count differs from N", object_stream(20, {{21, "(a)"}, {22, "(b)"}}, 3)},
      // Our loader reads no object with bytes after its value.
      {"bytes after a member's value", object_stream(20, {{21, "(a)"}, {22, "5 (tail)"}}, 2)},
      {"member that is a stream", object_stream(20, {{21, "<< /Length 1 >> stream\nx\nendstream"}}, 1)},
  };
  for (const Case& c : cases) {
    const CarvedIncrement carved = carve_increment_objects(c.slice, nullptr);
    EXPECT_EQ(carved.reasons, RevisionReasons{RevisionReason::Unreadable}) << c.name;
    EXPECT_TRUE(carved.objects.empty()) << c.name;
  }
}

TEST(RawCarving, LexesStringLiterals) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::vector<std::string> strings;
  };
  // In the escapes row \101 is octal for A, and a backslash before a line end removes both.
  // Numbers between the strings of an array are passed over, and 4A6F686E are the hex codes of
  // "John".
  const std::vector<Case> cases = {
      {"array joined", "[(Jo) -120 (hn)] TJ", true, {"John"}},
      {"nested parentheses kept", "(a (b) c)", true, {"a (b) c"}},
      {"unterminated", "(abc", false, {}},
      {"escapes", "(a\\n\\101\\)\\\nb)", true, {"a\nA)b"}},
      {"hex and dictionary", "<< /K <4A6F686E> >>", true, {"John"}},
      {"empty array emits nothing", "[ ] (x)", true, {"x"}},
      {"nested arrays join at the outermost", "[(a) [(b)] (c)]", true, {"abc"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    EXPECT_EQ(lex_string_literals(c.bytes, out), c.ok) << c.name;
    // What a failed run leaves in |out| is not part of the contract, so it is compared only after
    // success.
    if (c.ok) {
      EXPECT_EQ(out, c.strings) << c.name;
    }
  }
}

TEST(RawCarving, ReadsFreedNumbers) {
  // The data contains zero bytes, so the length 6 is given; without it the string would end at the
  // first one. /W names two widths where a cross-reference stream needs three, so the result is
  // marked incomplete.
  const std::string xref_stream_w2 =
      stream_object(30, " /Type /XRef /W [1 2] /Size 2", std::string("\x00\x00\x00\x01\x00\x10", 6));
  // Widths 1, 2 and 1 make rows of four bytes, so eight bytes are two rows, numbered 7 and 8 by
  // /Index. The first has type 0, which is free, and the second type 1, which is in use, so 7 is
  // the only freed number.
  const std::string xref_stream_ok = stream_object(31, " /Type /XRef /W [1 2 1] /Index [7 2] /Size 9",
                                                   std::string("\x00\x00\x00\x00\x01\x00\x10\x00", 8));
  struct Case {
    const char* name;
    std::string slice;
    std::set<uint32_t> freed;
    bool complete;
  };
  // A table that breaks off still counts as complete: the rows read so far are kept and the cut
  // one is ignored, giving 3 and 4 out of three announced. Rows of short numbers such as "0 1 f"
  // are accepted too.
  const std::vector<Case> cases = {
      {"object 0 free row", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer", {0}, true},
      {"startxref starts no table", "startxref\n0 1\n0000000000 65535 f \n", {}, true},
      {"cut table", "xref\n3 3\n0000000000 00001 f \n0000000000 00001 f \n00000", {3, 4}, true},
      {"tokens that are not numbers", "xref\n5 2\n0000000000 00001 f \nfoo", {5}, true},
      {"two subsections", "xref\n0 1\n0 65535 f \n9 1\n0 1 f \ntrailer", {0, 9}, true},
      {"W with two widths", xref_stream_w2, {}, false},
      {"free entry of a stream", xref_stream_ok, {7}, true},
  };
  for (const Case& c : cases) {
    const FreedNumbers freed = read_freed_numbers(c.slice);
    EXPECT_EQ(freed.numbers, c.freed) << c.name;
    EXPECT_EQ(freed.complete, c.complete) << c.name;
  }
}

}  // namespace
}  // namespace veskar
