// Single-revision proof: one revision passes (hand-made and qpdf-written,
// classic and stream cross-references, with or without a seal tail that
// ends the file exactly as written);
// every malformed tail, surviving update and unprovable shape gives its
// sentence and says whether an earlier revision survives.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../provenance_fixture.hpp"
#include "veskar/pdf/single_revision.hpp"

namespace veskar {
namespace {

using testing::classic_file;
using testing::incremental_file;
using testing::object_stream_file;
using testing::startxref_tail;

constexpr std::string_view kBody = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";

// classic_section returns kBody with a classic table listing object 1 and
// stores where the table starts.
std::string classic_section(std::string_view trailer_extra, size_t* xref_at) {
  std::string s(kBody);
  *xref_at = s.size();
  s += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R";
  if (!trailer_extra.empty()) s += " " + std::string(trailer_extra);
  s += " >>\n";
  return s;
}

std::string classic_with_tail(std::string_view tail) {
  size_t at = 0;
  return classic_section("", &at) + std::string(tail);
}

}  // namespace

void PrintTo(const RevisionProofFailure& f, std::ostream* os) {
  *os << "{\"" << f.message << "\", earlier_revision=" << f.earlier_revision << "}";
}

namespace {

struct ProofCase {
  const char* name;
  std::string bytes;
  std::optional<RevisionProofFailure> expected;  // none: the proof succeeds
};

RevisionProofFailure not_proven(std::string message) { return RevisionProofFailure{std::move(message), false}; }
RevisionProofFailure survived(std::string message) { return RevisionProofFailure{std::move(message), true}; }

std::vector<ProofCase> proof_cases() {
  std::vector<ProofCase> cases;
  size_t at = 0;
  const std::string one = classic_section("", &at);
  const std::string good = one + startxref_tail(at);
  cases.push_back({"classic table", good, std::nullopt});
  cases.push_back({"fixture classic", classic_file(), std::nullopt});
  cases.push_back({"cross-reference stream", object_stream_file(), std::nullopt});
  cases.push_back({"trailing NUL bytes", good + std::string(3, '\0'), std::nullopt});
  const std::string v1_line = "%%VESKAR-SEAL v1 " + std::string(64, 'a') + " " + std::string(128, '0') + "\n";
  cases.push_back({"version-2 seal tail", good + "%%VESKAR-SEAL v2 1234 16384\n", std::nullopt});
  cases.push_back({"version-1 seal tail", good + v1_line, std::nullopt});
  cases.push_back({"startxref inside data pointing nowhere",
                   [&] {
                     std::string s(kBody);
                     s += "2 0 obj\n<< /Length 22 >>\nstream\nstartxref\n5\n%%EOF\n\nendstream\nendobj\n";
                     const size_t x = s.size();
                     s += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root 1 0 R >>\n" + startxref_tail(x);
                     return s;
                   }(),
                   std::nullopt});

  cases.push_back({"no header", "  " + good, not_proven("file does not start with the %PDF- header")});
  cases.push_back({"short", "%PDF", not_proven("file does not start with the %PDF- header")});
  cases.push_back({"trailing comment", good + "% note\n",
                   not_proven("no %%EOF at end of file (truncated file or trailing junk after the final EOF marker)")});
  // A seal line counts only as the file's own last line, exactly as written:
  // any other form is content, and the bytes after it are the file's too.
  const RevisionProofFailure junk =
      not_proven("no %%EOF at end of file (truncated file or trailing junk after the final EOF marker)");
  for (const auto& [name, line] : std::vector<std::pair<const char*, std::string>>{
           {"nine-character seal version", "%%VESKAR-SEAL 123456789 QUJD\n"},
           {"seal line of an unknown version", "%%VESKAR-SEAL 2.0.1.ab x\n"},
           {"version-2 tail with a token after it", "%%VESKAR-SEAL v2 1234 16384 x\n"},
           {"version-2 tail that is not a number", "%%VESKAR-SEAL v2 QUJD 16384\n"},
           {"version-2 tail with a leading zero", "%%VESKAR-SEAL v2 01234 16384\n"},
           {"version-1 tail with an extra token", v1_line.substr(0, v1_line.size() - 1) + " x\n"},
           {"version-1 tail in upper case",
            "%%VESKAR-SEAL v1 " + std::string(64, 'A') + " " + std::string(128, '0') + "\n"},
           {"version-1 tail ended by CR LF", v1_line.substr(0, v1_line.size() - 1) + "\r\n"},
           {"version-1 tail and a comment line", v1_line + "% more\n"},
           {"version-1 tail without its line feed", v1_line.substr(0, v1_line.size() - 1)}}) {
    cases.push_back({name, good + line, junk});
  }
  {
    // A seal line between two revisions does not cut the second one off.
    size_t first = 0;
    std::string s = classic_section("", &first) + startxref_tail(first) + "%%VESKAR-SEAL v2 1234 16384\n";
    const size_t second = s.size();
    s += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Root 1 0 R /Prev " + std::to_string(first) + " >>\n" +
         startxref_tail(second);
    cases.push_back({"seal line between two revisions", s,
                     survived("trailer carries /Prev — a prior incremental revision survived")});
    cases.push_back({"seal line between two revisions, sealed again", s + "%%VESKAR-SEAL v2 1234 16384\n",
                     survived("trailer carries /Prev — a prior incremental revision survived")});
  }
  cases.push_back({"no offset digits", classic_with_tail("startxref\n%%EOF\n"),
                   not_proven("malformed startxref tail: no offset digits before the final %%EOF")});
  cases.push_back({"21 digits", classic_with_tail("startxref\n" + std::string(21, '1') + "\n%%EOF\n"),
                   not_proven("malformed startxref tail: startxref offset exceeds 20 digits")});
  cases.push_back({"no white space before offset", classic_with_tail("startxref1234\n%%EOF\n"),
                   not_proven("malformed startxref tail: no whitespace between startxref and its offset")});
  cases.push_back({"keyword missing", classic_with_tail("startxrex\n1234\n%%EOF\n"),
                   not_proven("malformed startxref tail: startxref keyword missing before the final %%EOF")});
  cases.push_back({"offset overflows", classic_with_tail("startxref\n18446744073709551616\n%%EOF\n"),
                   not_proven("malformed startxref tail: startxref offset overflows size_t")});
  {
    std::string s = classic_with_tail("startxref\n99999\n%%EOF\n");
    cases.push_back(
        {"offset past end", s,
         not_proven("startxref offset 99999 points past end of file (" + std::to_string(s.size()) + " bytes)")});
  }
  cases.push_back({"offset at an object without stream", std::string(kBody) + startxref_tail(9),
                   not_proven("object at startxref offset 9 has no stream keyword")});
  cases.push_back({"offset at neither", std::string(kBody) + startxref_tail(3),
                   not_proven("startxref offset 3 does not point at an xref table or xref stream")});
  {
    std::string s(kBody);
    const size_t x = s.size();
    s += "2 0 obj\n<< /Type /Metadata /Length 0 >>\nstream\n\nendstream\nendobj\n" + startxref_tail(x);
    cases.push_back({"stream that is not /XRef", s,
                     not_proven("startxref does not point at an xref structure (object at offset " + std::to_string(x) +
                                " lacks /Type /XRef)")});
  }
  {
    std::string s(kBody);
    const size_t x = s.size();
    s += "xref\n0 1\n0000000000 65535 f \n" + startxref_tail(x);
    cases.push_back({"classic without trailer", s, not_proven("classic xref section has no trailer")});
  }
  {
    size_t x = 0;
    std::string s = classic_section("/XRefStm 9", &x);
    s += startxref_tail(x);
    cases.push_back(
        {"hybrid", s, not_proven("trailer carries /XRefStm — hybrid-reference file, cannot prove single revision")});
  }
  {
    size_t x = 0;
    std::string s = classic_section("/Prev 9", &x);
    s += startxref_tail(x);
    cases.push_back({"trailer /Prev", s, survived("trailer carries /Prev — a prior incremental revision survived")});
  }
  cases.push_back({"incremental update", incremental_file(),
                   survived("trailer carries /Prev — a prior incremental revision survived")});
  {
    // The stream's data holds no "stream" keyword of its own after "endstream".
    std::string s(kBody);
    const size_t x = s.size();
    s += "2 0 obj\n<< /Type /XRef /Size 3 /W [1 1 1] /Prev 9 /Length 0 >>\nstream\n\nendstream\nendobj\n" +
         startxref_tail(x);
    cases.push_back(
        {"xref stream /Prev", s, survived("xref stream carries /Prev — a prior incremental revision survived")});
  }
  {
    // An update whose trailer lacks /Prev: both frames are terminators.
    size_t first = 0;
    std::string s = classic_section("", &first);
    s += startxref_tail(first);
    const size_t second = s.size();
    s += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Root 1 0 R >>\n" + startxref_tail(second);
    cases.push_back(
        {"update without /Prev", s, survived("2 revision terminators found — incremental revisions survived")});
  }
  cases.push_back({"final frame without white space after the offset",
                   classic_with_tail("startxref\n" + std::to_string(at) + "%%EOF"),
                   not_proven("no valid revision terminator found in file")});
  return cases;
}

TEST(SingleRevision, ProofCases) {
  for (const ProofCase& c : proof_cases()) {
    SCOPED_TRACE(c.name);
    auto r = prove_single_revision(c.bytes);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), *c.expected);
  }
}

TEST(SingleRevision, ToolWrittenFiles) {
  const std::string& made = testing::tool_made_pdf();
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(prove_single_revision(testing::qpdf_packed(made)).ok());
  auto plain = testing::qpdf_convert(testing::pdf_bytes(made), {"--object-streams=disable"});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_TRUE(prove_single_revision(*plain).ok());

  // A linearized file has two tables, the first page's naming the main one
  // with /Prev: one revision all the same. An update appended to it, a
  // length that is not the file's, or an object listed in both tables is not.
  auto linear = testing::qpdf_convert(testing::pdf_bytes(*plain), {"--linearize"});
  ASSERT_TRUE(linear.ok()) << linear.error();
  auto r = prove_single_revision(*linear);
  EXPECT_TRUE(r.ok()) << r.error().message;
  // Its sections as cross-reference streams: the same layout.
  auto streams = testing::qpdf_convert(testing::pdf_bytes(*plain), {"--linearize", "--object-streams=generate"});
  ASSERT_TRUE(streams.ok()) << streams.error();
  auto s = prove_single_revision(*streams);
  EXPECT_TRUE(s.ok()) << s.error().message;

  const size_t length_at = linear->find("/L ");
  ASSERT_NE(length_at, std::string::npos);
  const size_t length_end = linear->find_first_of(" /", length_at + 3);
  std::string longer = *linear;
  longer.replace(length_at + 3, length_end - (length_at + 3),
                 std::to_string(std::stoull(linear->substr(length_at + 3, length_end - length_at - 3)) + 1));
  const size_t first_table = linear->find("xref\n");
  ASSERT_NE(first_table, std::string::npos);
  std::string updated = *linear;
  const size_t object_at = updated.size();
  updated += "99 0 obj\n<< /Updated true >>\nendobj\n";
  const size_t update_table = updated.size();
  char row[32];
  std::snprintf(row, sizeof row, "%010zu 00000 n \n", object_at);
  updated += "xref\n99 1\n" + std::string(row) + "trailer\n<< /Size 100 /Prev " + std::to_string(first_table) +
             " >>\nstartxref\n" + std::to_string(update_table) + "\n%%EOF\n";
  // The first page's table renumbered (same width) to start at object 1,
  // which the main table lists too.
  std::string shared = *linear;
  const size_t header = first_table + 5;
  const size_t space = linear->find(' ', header);
  shared.replace(header, space - header, std::string(space - header - 1, '0') + "1");
  for (const std::string* bytes : {&longer, &updated, &shared}) {
    auto refused = prove_single_revision(*bytes);
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) {
      EXPECT_TRUE(refused.error().earlier_revision) << refused.error().message;
    }
  }
}

// LinearLayout: a hand-laid file with a linearization dictionary whose
// length and hint offset are patched in once the file is whole.
struct LinearLayout {
  std::string text;
  void patch(std::string_view mark, size_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010zu", value);
    const size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    text.replace(at, mark.size(), digits);
  }
};

std::string table_row(size_t offset) {
  char row[32];
  std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
  return row;
}

constexpr std::string_view kLinearDict =
    "%PDF-1.7\n1 0 obj\n<< /Linearized 1 /L LLLLLLLLLL /H [ HHHHHHHHHH 10 ] /O 4 /E 0 /N 1 /T 0 >>\nendobj\n";

// linearized_as_laid: the first page's table right after the
// linearization dictionary, the pages, the content and the hint object,
// then the main table and the file's frame; |hint| is the hint object.
std::string linearized_as_laid(std::string_view hint) {
  LinearLayout f{std::string(kLinearDict)};
  const size_t first_page = f.text.size();
  std::vector<size_t> at(7);
  std::string objects;
  const auto object = [&](int n, std::string_view body, size_t base) {
    at[n] = base + objects.size();
    objects += std::to_string(n) + " 0 obj\n" + std::string(body) + "\nendobj\n";
  };
  // The first page's table lists objects 1 to 4; their offsets follow it.
  const std::string head_tail = "trailer\n<< /Size 7 /Root 2 0 R /Prev PPPPPPPPPP >>\nstartxref\n0\n%%EOF\n";
  const size_t table_size = std::string("xref\n1 4\n").size() + 4 * 20 + head_tail.size();
  const size_t base = first_page + table_size;
  object(2, "<< /Type /Catalog /Pages 3 0 R >>", base);
  object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", base);
  object(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>", base);
  object(5, "<< /Length 8 >>\nstream\n(Kept) Tj\nendstream", base);
  object(6, hint, base);
  f.text += "xref\n1 4\n" + table_row(9) + table_row(at[2]) + table_row(at[3]) + table_row(at[4]) + head_tail + objects;
  const size_t main = f.text.size();
  f.text += "xref\n0 1\n0000000000 65535 f \n5 2\n" + table_row(at[5]) + table_row(at[6]) +
            "trailer\n<< /Size 7 >>\nstartxref\n" + std::to_string(first_page) + "\n%%EOF\n";
  f.patch("PPPPPPPPPP", main);
  f.patch("HHHHHHHHHH", at[6]);
  f.patch("LLLLLLLLLL", f.text.size());
  return f.text;
}

// disguised_update: an ordinary file whose page shows "Old secret" (its
// own frame blanked to offset 0), then an update laid out as a first-page
// table naming that file's table with /Prev and a new page; the first
// object claims the file is linearized.
std::string disguised_update() {
  LinearLayout f{std::string(kLinearDict)};
  std::vector<size_t> at(11);
  const auto object = [&](int n, std::string_view body) {
    at[n] = f.text.size();
    f.text += std::to_string(n) + " 0 obj\n" + std::string(body) + "\nendobj\n";
  };
  at[1] = 9;
  object(2, "<< /Type /Catalog /Pages 3 0 R >>");
  object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  object(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
  object(5, "<< /Length 14 >>\nstream\n(Old secret) Tj\nendstream");
  object(6, "<< /Length 4 >>\nstream\nhint\nendstream");
  const size_t main = f.text.size();
  f.text += "xref\n0 7\n0000000000 65535 f \n";
  for (int n = 1; n <= 6; ++n) f.text += table_row(at[n]);
  f.text += "trailer\n<< /Size 7 /Root 2 0 R >>\nstartxref\n0\n%%EOF\n";
  object(7, "<< /Length 7 >>\nstream\n(New) Tj\nendstream");
  object(8, "<< /Type /Page /Parent 9 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>");
  object(9, "<< /Type /Pages /Kids [8 0 R] /Count 1 >>");
  object(10, "<< /Type /Catalog /Pages 9 0 R >>");
  const size_t update = f.text.size();
  f.text += "xref\n7 4\n" + table_row(at[7]) + table_row(at[8]) + table_row(at[9]) + table_row(at[10]) +
            "trailer\n<< /Size 11 /Root 10 0 R /Prev " + std::to_string(main) + " >>\nstartxref\n" +
            std::to_string(update) + "\n%%EOF\n";
  f.patch("HHHHHHHHHH", at[6]);
  f.patch("LLLLLLLLLL", f.text.size());
  return f.text;
}

// A linearized layout is one revision only when it is laid out as
// linearization lays it: a hint object that is no stream, or a "first-page"
// table appended after an earlier file, is a second revision in disguise,
// and qpdf still reads the earlier page's text out of the disguised file.
TEST(SingleRevision, LinearizedLayoutOnlyWhenItIsOne) {
  const std::string laid = linearized_as_laid("<< /Length 4 >>\nstream\nhint\nendstream");
  auto checked = testing::qpdf_check(testing::pdf_bytes(laid));
  ASSERT_TRUE(checked.ok()) << checked.error();
  auto r = prove_single_revision(laid);
  EXPECT_TRUE(r.ok()) << r.error().message;

  const std::string disguised = disguised_update();
  auto old = testing::qpdf_show_object(testing::pdf_bytes(disguised), 5);
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_NE(old->find("Old secret"), std::string::npos) << *old;
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"a hint object that is no stream", linearized_as_laid("<< /Hint (none) >>")},
      {"an update laid out as a first page", disguised},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto proof = prove_single_revision(c.bytes);
    ASSERT_FALSE(proof.ok());
    EXPECT_EQ(proof.error(), survived("trailer carries /Prev — a prior incremental revision survived"));
  }
}

TEST(SingleRevision, Helpers) {
  EXPECT_EQ(obj_header_end("12 0 obj<<"), 8u);
  EXPECT_EQ(obj_header_end("12\n\n0  obj"), 10u);
  EXPECT_EQ(obj_header_end("12 0 obj /x"), 8u);
  EXPECT_FALSE(obj_header_end("12 0 objx"));
  EXPECT_FALSE(obj_header_end("12 obj"));
  EXPECT_FALSE(obj_header_end(" 12 0 obj"));
  EXPECT_FALSE(obj_header_end("12 0obj"));
  EXPECT_EQ(skip_pdf_white(std::string_view("\0\t\n\f\r x", 7), 0), 6u);
  EXPECT_EQ(skip_pdf_white("ab", 5), 2u);
  EXPECT_EQ(find_bytes("abcabc", "bc", 2), 4u);
  EXPECT_FALSE(find_bytes("abc", "d"));

  size_t at = 0;
  std::string good = classic_section("", &at);
  good += startxref_tail(at);
  const size_t frame = good.rfind("startxref");
  EXPECT_TRUE(is_revision_terminator(good, frame));
  EXPECT_FALSE(is_revision_terminator(good, frame + 1));
  // The offset must lead to a table or a cross-reference stream.
  const std::string elsewhere = classic_section("", &at) + startxref_tail(2);
  EXPECT_FALSE(is_revision_terminator(elsewhere, elsewhere.rfind("startxref")));
}

TEST(SingleRevision, ManyFramesIntoOneLongRun) {
  // Thousands of frames inside the data whose offsets all land in one long
  // run of digits: none of them is a terminator, so the file stays a single
  // revision. The run is scanned once, not once per frame.
  std::string s(kBody);
  const size_t run = s.size();
  s += std::string(2'000'000, '7') + "\n";
  for (uint64_t i = 0; i < 20'000; ++i) s += startxref_tail(run + i * 50);
  const size_t x = s.size();
  s += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n" + startxref_tail(x);
  auto r = prove_single_revision(s);
  EXPECT_TRUE(r.ok()) << r.error().message;
}

}  // namespace
}  // namespace veskar
