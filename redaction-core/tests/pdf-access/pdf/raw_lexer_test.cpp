// The raw PDF lexer over bytes as stored.
#include <gtest/gtest.h>

#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {
namespace {

using Kind = RawValueScan::Kind;

// Checks the raw lexer mostly through tables of input text and expected result, from single tokens
// up to whole file layouts. The early tests cover object headers, names, digits and values, where
// the end offset matters as much as the value because a caller continues from it. The later ones
// cover cross-reference tables, their links and the judgement whether a file is plain or
// linearized. Only the last test also loads its bytes as a Document, since is_linearized_file
// takes one.
TEST(RawLexer, ObjectHeaders) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t number;
    uint16_t generation;
  };
  // The largest 32-bit number and 16-bit generation pass and one more of either fails. White space
  // of any length may separate the parts, but a comment may not, and nothing may come before the
  // first digit.
  const Case cases[] = {
      {"12 0 obj", true, 12, 0},         {"12  0  obj", true, 12, 0},
      {"12\r\n3\tobj<<", true, 12, 3},   {"4294967295 65535 obj", true, 4294967295u, 65535},
      {"12 0obj", false, 0, 0},          {"12 0 %c\nobj", false, 0, 0},
      {"4294967296 0 obj", false, 0, 0}, {"1 65536 obj", false, 0, 0},
      {"12 0 ob", false, 0, 0},          {" 12 0 obj", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto h = parse_obj_header(c.text);
    ASSERT_EQ(h.has_value(), c.ok) << c.text;
    if (h) {
      EXPECT_EQ(h->number, c.number) << c.text;
      EXPECT_EQ(h->generation, c.generation) << c.text;
      // end lies just past the keyword: in "12\r\n3\tobj<<" it is 9, so the three bytes from
      // offset 6 are "obj".
      EXPECT_EQ(c.text.substr(h->end - 3, 3), "obj");
    }
  }
  EXPECT_TRUE(find_obj_headers("x12 0 obj").empty());
  EXPECT_EQ(find_obj_headers("\n12 0 obj"), (std::vector<ObjHeader>{{12, 0, 1}}));
  // The third field is the offset of the header's first digit. The second header starts at 8 + 5 +
  // 7 = 20, after the lines "1 0 obj", "<<>>" and "endobj"; the third follows it on the same line,
  // so a header need not start a line.
  EXPECT_EQ(find_obj_headers("1 0 obj\n<<>>\nendobj\n2 0 obj 3 0 obj"),
            (std::vector<ObjHeader>{{1, 0, 0}, {2, 0, 20}, {3, 0, 28}}));
}

TEST(RawLexer, NamesAndDigits) {
  auto tok = scan_name_token("/Type/Page", 0);
  ASSERT_TRUE(tok);
  EXPECT_EQ(tok->raw, "Type");
  EXPECT_EQ(tok->end, 5u);
  // A lone slash is a valid, empty name, unlike text without a slash, which gives no token.
  EXPECT_EQ(scan_name_token("/ x", 0)->raw, "");
  EXPECT_FALSE(scan_name_token("Type", 0));

  struct Esc {
    std::string raw;
    std::optional<std::string> out;
  };
  // An escape needs two characters after the #, and a bad one fails the whole name instead of
  // being kept as text. A plus sign is taken in the first place, so "#+F" reads as 15.
  const Esc esc[] = {
      {"A#42", "AB"},         {"A#4", std::nullopt}, {"A#+F", std::string("A\x0F")},
      {"A#zz", std::nullopt}, {"caf#e9", "caf\xE9"}, {"#", std::nullopt},
      {"plain", "plain"},
  };
  for (const Esc& e : esc) EXPECT_EQ(unescape_name(e.raw), e.out) << e.raw;

  // The pair holds the value and the offset after its last digit.
  EXPECT_EQ(parse_u32_digits("4294967295x", 0), std::make_pair(4294967295u, size_t{10}));
  EXPECT_FALSE(parse_u32_digits("4294967296", 0));
  // The run's length is limited as well as its value: this one is worth only 1.
  EXPECT_FALSE(parse_u32_digits("00000000001", 0));  // eleven digits
  EXPECT_FALSE(parse_u32_digits("x", 0));

  size_t pos = 0;
  EXPECT_EQ(next_table_number(" % c\n 42 7", pos), 42u);
  // The comment and blanks take offsets 0 to 5 and "42" takes 6 and 7, leaving the cursor at 8.
  EXPECT_EQ(pos, 8u);
  size_t long_pos = 0;
  EXPECT_FALSE(next_table_number("12345678901 5", long_pos));
  EXPECT_EQ(long_pos, 11u);  // moved past the too-long run
  EXPECT_EQ(skip_ws_comments("  %x\r\n%y\nz", 0), 9u);
  EXPECT_TRUE(is_pdf_delimiter('%'));
  EXPECT_FALSE(is_pdf_delimiter(' '));
}

TEST(RawLexer, ScanRawValue) {
  struct Case {
    std::string text;
    Kind kind;
    uint64_t value;
    size_t end;
  };
  // "12 0 R" is consumed as one reference, but in "12 0 Rx" the R does not end its token, so the
  // scan falls back to the number 12 and ends at 2. An unsigned value goes up to 2^64 - 1; one
  // more is still consumed whole, as Other with value 0. Parentheses nest inside a string unless a
  // backslash escapes them.
  const Case cases[] = {
      {"12 0 R", Kind::Other, 0, 6},
      {"12 0 Rx", Kind::Unsigned, 12, 2},
      {"12 0 R/", Kind::Other, 0, 6},
      {"+7", Kind::Unsigned, 7, 2},
      {"-7", Kind::Other, 0, 2},
      {"1.5", Kind::Other, 0, 3},
      {"18446744073709551615", Kind::Unsigned, 18446744073709551615ull, 20},
      {"18446744073709551616", Kind::Other, 0, 20},
      {"(a(b)c\\)) x", Kind::Other, 0, 9},
      {"(open", Kind::Malformed, 0, 0},
      {"(a\\\\) b)", Kind::Other, 0, 5},  // an escaped backslash: the next ) closes
      {"(tail\\", Kind::Malformed, 0, 0},
      {"<< /A [1 2] /B << /C (x) >> >>", Kind::Other, 0, 30},
      {"<< 1 2 >>", Kind::Malformed, 0, 0},
      {"<< /A", Kind::Malformed, 0, 0},
      {"<abz>", Kind::Other, 0, 5},
      {"<ab", Kind::Malformed, 0, 0},
      {"[1 % c\n 2]", Kind::Other, 0, 10},
      {"[1 2", Kind::Malformed, 0, 0},
      {"/Name x", Kind::Other, 0, 5},
      {")", Kind::Malformed, 0, 0},
      {"", Kind::Malformed, 0, 0},
      {"true", Kind::Other, 0, 4},
      {"\xC3(", Kind::Other, 0, 1},  // not UTF-8: some other token
  };
  for (const Case& c : cases) {
    RawValueScan s = scan_raw_value(c.text, 0, 0);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    // A malformed scan promises no end or value, so neither is compared.
    if (c.kind != Kind::Malformed) {
      EXPECT_EQ(s.end, c.end) << c.text;
      EXPECT_EQ(s.value, c.value) << c.text;
    }
  }
  // Seventeen nested arrays are scanned; eighteen, or anything inside the
  // seventeenth, are not.
  const std::string a17 = std::string(17, '[') + std::string(17, ']');
  const std::string a18 = std::string(18, '[') + std::string(18, ']');
  const std::string a17x = std::string(17, '[') + "1" + std::string(17, ']');
  EXPECT_EQ(scan_raw_value(a17, 0, 0).kind, Kind::Other);
  EXPECT_EQ(scan_raw_value(a18, 0, 0).kind, Kind::Malformed);
  EXPECT_EQ(scan_raw_value(a17x, 0, 0).kind, Kind::Malformed);
}

TEST(RawLexer, XrefTablesAndLinks) {
  const std::string table = "xref\n0 2\n0000000000 65535 f \n0000000017 00000 n \n3 1\n0000000099 00000 n\r\ntrailer";
  auto skip = skip_xref_table(table, 4);
  EXPECT_TRUE(skip.ok);
  // The scan starts at 4, just past "xref", and stops right after the last entry's kind letter,
  // leaving the line end unread.
  EXPECT_EQ(table.substr(skip.end, 2), "\r\n");
  EXPECT_FALSE(skip_xref_table("xref\n0 1\n000000000 65535 f \n", 4).ok);   // nine digits
  EXPECT_FALSE(skip_xref_table("xref\n0 1\n0000000000 65535 x \n", 4).ok);  // bad kind
  EXPECT_FALSE(skip_xref_table("xref\n0 1000001\n", 4).ok);
  EXPECT_FALSE(skip_xref_table("xref\ntrailer", 4).ok);

  struct Case {
    std::string text;
    std::optional<XrefLinks> links;
  };
  const std::string head = "xref\n0 1\n0000000000 65535 f \ntrailer\n";
  // An XrefLinks with both fields empty means the section was read and has no links; nullopt means
  // it could not be read. A repeated /Prev or one that is a reference makes it unreadable. Keys
  // are compared unescaped: #72 is "r", so /P#72ev counts as /Prev.
  const Case cases[] = {
      {head + "<< /Size 1 /Prev 123 /XRefStm 456 >>", XrefLinks{123, 456}},
      {head + "<< /Size 1 >>", XrefLinks{}},
      {head + "<< /Prev 1 /Prev 2 >>", std::nullopt},
      {head + "<< /Prev 12 0 R >>", std::nullopt},
      {head + "<< /P#72ev 5 >>", XrefLinks{5, std::nullopt}},
      {head + "<< /Size 1", std::nullopt},
      {"7 0 obj\n<< /Type /XRef /Prev 9 /W [1 2 1] >>\nstream", XrefLinks{9, std::nullopt}},
      {"7 0 obj\n[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_xref_links(c.text, 0), c.links) << c.text;
}

TEST(RawLexer, PlainStructure) {
  const std::string obj = "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const std::vector<ObjHeader> headers = {{1, 0, 0}};
  const std::string xref = "xref\n0 2\n0000000000 65535 f \n0000000000 00000 n \n";
  struct Case {
    std::string trailer;
    bool plain;
  };
  // The trailer may hold only known keys, each once and with the expected shape: /ID needs two
  // strings, and /Root needs a reference, not "1 0 obj". A second trailer also fails.
  const Case cases[] = {
      {"trailer\n<< /ID [<a1> <b2>] /Size 9 >>\n", true},
      {"trailer\n<< /Root 1 0 R /Info 2 0 R /Prev 10 /XRefStm 20 /Encrypt 3 0 R /ID [(a)(b)] >>\n", true},
      {"trailer\n<< /ID [<a1>] >>\n", false},
      {"trailer\n<< /Foo 1 >>\n", false},
      {"trailer\n<< /Size 1 /Size 2 >>\n", false},
      {"trailer\n<< /Size 1 >>\ntrailer\n<< /Size 1 >>\n", false},
      {"trailer\n<< /Root 1 0 obj >>\n", false},
  };
  for (const Case& c : cases) {
    // The table starts at 36, so 42 does not point at it, yet the plain cases pass: the check is
    // about form, not where the offset leads.
    const std::string bytes = obj + xref + c.trailer + "startxref\n42\n%%EOF\n";
    EXPECT_EQ(is_plain_structure(bytes, headers), c.plain) << c.trailer;
  }
  const std::string good = obj + xref + "trailer\n<< /Size 2 >>\nstartxref\n42\n%%EOF\n";
  EXPECT_FALSE(is_plain_structure(good, {}));                          // header not in the list
  EXPECT_FALSE(is_plain_structure("1 0 obj\n<< >>\nendob", headers));  // no endobj
  EXPECT_FALSE(is_plain_structure(good + "garbage", headers));
  EXPECT_FALSE(is_plain_structure("startxref\nx", headers));
}

// linearized_file builds a file whose first object is a /Linearized
// dictionary with /L set to |l_delta| bytes past the second "%%EOF", followed
// by |pad| white-space bytes.
struct Linearized {
  // eofs holds the offset where each of the two sections in bytes ends.
  std::string bytes;
  EofSections eofs;
};

Linearized linearized_file(int64_t l_delta, size_t pad) {
  // The /L digits are patched after the layout is known; the width stays fixed.
  std::string first =
      "%PDF-1.7\n1 0 obj\n<< /Linearized 1 /L 0000000000 >>\nendobj\n"
      "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 3 /Root 2 0 R >>\n"
      "startxref\n0\n%%EOF\n";
  // Counts the line feed after the first "%%EOF", so it is also the offset of object 2.
  const size_t e1 = first.size();
  std::string second = "2 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const size_t obj2 = e1;
  char row[32];
  std::snprintf(row, sizeof row, "%010zu 00000 n \n", obj2);
  second += "xref\n2 1\n" + std::string(row) + "trailer\n<< /Size 3 /Root 2 0 R /Prev " +
            std::to_string(first.find("xref")) + " >>\nstartxref\n";
  const size_t xref2 = e1 + second.find("xref");
  second += std::to_string(xref2) + "\n%%EOF";
  std::string bytes = first + second;
  // Taken before the padding is added, so it lies directly after the second "%%EOF".
  const size_t e2 = bytes.size();
  bytes += std::string(pad, '\n');
  char lnum[16];
  std::snprintf(lnum, sizeof lnum, "%010lld", static_cast<long long>(e2 + l_delta));
  // The free entry's ten zeros are followed by " 65535", so this search finds only the /L
  // placeholder. Ten digits replace ten, which keeps every offset already written valid.
  bytes.replace(bytes.find("0000000000 >>"), 10, lnum);
  return {bytes, EofSections{{e1, e2}}};
}

TEST(RawLexer, LinearizedFileToleratesFourWhiteSpaceBytes) {
  struct Case {
    int64_t delta;
    size_t pad;
    bool linearized;
  };
  // With delta 4 and pad 4, /L equals the file size and the four extra bytes are tolerated; five
  // are not. With delta -1, /L stops one byte short of the second "%%EOF" end.
  const Case cases[] = {
      {0, 0, true}, {4, 4, true}, {5, 5, false}, {-1, 0, false}, {2, 1, false},  // /L beyond the file
  };
  for (const Case& c : cases) {
    Linearized f = linearized_file(c.delta, c.pad);
    auto doc = Document::load(f.bytes);
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    EXPECT_EQ(is_linearized_file(&doc.value(), f.bytes, f.eofs), c.linearized) << c.delta << " " << c.pad;
  }
  Linearized f = linearized_file(0, 0);
  EXPECT_FALSE(is_linearized_file(nullptr, f.bytes, f.eofs));
  auto doc = Document::load(f.bytes);
  ASSERT_TRUE(doc.ok());
  // The same document and bytes fail when only the first section end is given.
  EXPECT_FALSE(is_linearized_file(&doc.value(), f.bytes, EofSections{{f.eofs.ends[0]}}));
}

}  // namespace
}  // namespace veskar
