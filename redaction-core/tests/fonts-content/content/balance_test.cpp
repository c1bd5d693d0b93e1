/*
 * Checks how deeply a page's content nests its saved graphics states, marked content and
 * compatibility sections, and whether its operators stand inside a q. balance_of turns a fixture
 * into a PDF, looks up the page's streams and measures them, and two tables go through it: one
 * with exact depths, one with content that must be reported as Ambiguous. The remaining tests pass
 * chosen object ids to the stream readers or feed text straight to the strict tokenizer. Each
 * table row builds its own document, so rows do not affect one another.
 */
#include "veskar/content/balance.hpp"

#include <gtest/gtest.h>

#include "../../engine/engine_fixtures.hpp"

namespace veskar::testing {
namespace {

// Object 3 is the page in these fixtures. If the lookup fails, the failure is recorded and an
// empty list is measured, so the error result is never dereferenced.
ContentBalance balance_of(const PageFixture& f) {
  Document doc = load_pdf(page_pdf(f));
  auto ids = doc.page_contents(ObjectId{3, 0});
  EXPECT_TRUE(ids.ok());
  return content_balance(doc, ids.ok() ? *ids : std::vector<ObjectId>{});
}

struct DepthCase {
  std::vector<std::string> streams;
  // Depths start at 0; min is the lowest value reached on the way and end the value after the last
  // operator. "Q Q q" goes 0, -1, -2, -1, which gives min -2 and end -1. Rows fill these fields by
  // position, so their order must not change.
  int64_t min_save, end_save, min_marked, end_marked, min_compat, end_compat;
  bool open_text;
  BalanceStatus status;
};

TEST(ContentBalance, DepthsAndExposure) {
  // Enclosed does not mean balanced: "Q Q q" ends at -1 and is still Enclosed. What makes a row
  // Exposed is an operator such as re, f or BDC at a point where no q is open. Several streams
  // count as one sequence, so "0 g" in a stream of its own is enclosed by the q before it.
  const std::vector<DepthCase> cases = {
      {{"Q Q q"}, -2, -1, 0, 0, 0, 0, false, BalanceStatus::Enclosed},
      {{"q 0 0 10 10 re f Q"}, 0, 0, 0, 0, 0, 0, false, BalanceStatus::Enclosed},
      {{"0 0 10 10 re f q Q"}, 0, 0, 0, 0, 0, 0, false, BalanceStatus::Exposed},
      {{"q BT /F1 12 Tf 1 0 0 1 5 5 Tm (x) Tj"}, 0, 1, 0, 0, 0, 0, true, BalanceStatus::Enclosed},
      {{"q /P BMC q Q"}, 0, 1, 0, 1, 0, 0, false, BalanceStatus::Enclosed},
      {{"q EMC Q /Span <</MCID 0>> BDC"}, 0, 0, -1, 0, 0, 0, false, BalanceStatus::Exposed},
      {{"q BX EX EX Q"}, 0, 0, 0, 0, -1, -1, false, BalanceStatus::Enclosed},
      {{"q", "0 g", "Q"}, 0, 0, 0, 0, 0, 0, false, BalanceStatus::Enclosed},
      {{""}, 0, 0, 0, 0, 0, 0, false, BalanceStatus::Enclosed},
  };
  for (const DepthCase& c : cases) {
    PageFixture f;
    f.contents = c.streams;
    const ContentBalance b = balance_of(f);
    SCOPED_TRACE(c.streams.front());
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.min_save_depth, c.min_save);
    EXPECT_EQ(b.end_save_depth, c.end_save);
    EXPECT_EQ(b.min_marked_depth, c.min_marked);
    EXPECT_EQ(b.end_marked_depth, c.end_marked);
    EXPECT_EQ(b.min_compat_depth, c.min_compat);
    EXPECT_EQ(b.end_compat_depth, c.end_compat);
    EXPECT_EQ(b.open_text, c.open_text);
  }
}

TEST(ContentBalance, ContentThatReadsInMoreThanOneWayIsAmbiguous) {
  // The first stream of each row starts with q, so the status comes from the odd piece after it
  // and not from exposed painting. In the row with the comment, a line break between the streams
  // would leave "q Q" to be read, while joining them directly would make it part of the comment.
  const std::vector<std::vector<std::string>> cases = {
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q"},  // inline image
      {"q [ (a) Tj ] TJ Q"},                          // operator inside an array
      {"q << /A q >> BDC Q"},                         // operator inside a dictionary
      {"q (abc Tj Q"},                                // unterminated string
      {"q <12 Tj Q"},                                 // unterminated hexadecimal string
      {"q <1G> Tj Q"},                                // not a hexadecimal digit
      {"q /a#G1 gs Q"},                               // "#" without two digits
      {"q ) Q"},                                      // lone ")"
      {"q > Q"},                                      // lone ">"
      {"q { } Q"},                                    // braces
      {"q 0 g Q % ends in a comment", "q Q"},         // a stream ends inside a comment
      {"q (a", "b) Tj Q"},                            // a string spans two streams
      {"q [1", "2] 0 d Q"},                           // an array spans two streams
  };
  for (const auto& streams : cases) {
    PageFixture f;
    f.contents = streams;
    SCOPED_TRACE(streams.front());
    EXPECT_EQ(balance_of(f).status, BalanceStatus::Ambiguous);
  }
}

TEST(ContentBalance, NullMissingAndNonStreamContents) {
  PageFixture f;
  f.contents = {"q 0 g Q"};
  f.extra_objects = {{20, "null"}, {21, "<< /A 1 >>"}};
  Document doc = load_pdf(page_pdf(f));
  const ObjectId content{10, 0}, null_obj{20, 0}, dict{21, 0}, missing{99, 0};
  // A null entry counts as empty content, while a missing object or a plain dictionary leaves the
  // page's content unknown and so Ambiguous.
  EXPECT_EQ(content_balance(doc, std::vector{content, null_obj}).status, BalanceStatus::Enclosed);
  EXPECT_EQ(content_balance(doc, std::vector{content, missing}).status, BalanceStatus::Ambiguous);
  EXPECT_EQ(content_balance(doc, std::vector{content, dict}).status, BalanceStatus::Ambiguous);

  const DecodedStream one = read_content_stream(doc, content);
  EXPECT_EQ(one.status, DecodeStatus::Complete);
  EXPECT_EQ(one.data, "q 0 g Q\n");
  EXPECT_EQ(read_content_stream(doc, null_obj).status, DecodeStatus::Complete);
  EXPECT_EQ(read_content_stream(doc, missing).status, DecodeStatus::Encoded);
  // The data of each stream ends in a line break, which keeps the last token of one apart from the
  // first of the next. The null object between them adds nothing, not even an empty line.
  EXPECT_EQ(join_content_streams(doc, std::vector{content, null_obj, content}).data, "q 0 g Q\nq 0 g Q\n");
}

TEST(ContentBalance, OperatorNamesOfTheStrictTokenizer) {
  auto names = content_operator_names("/F1 12 Tf [(a) -3 <41>] TJ << /K [true null] >> BDC % note");
  ASSERT_TRUE(names.ok()) << names.error();
  // Only operators are listed: true and null inside the dictionary are values, although they are
  // bare words too.
  EXPECT_EQ(names->names, (std::vector<std::string>{"Tf", "TJ", "BDC"}));
  EXPECT_TRUE(names->ends_in_comment);

  auto escaped = content_operator_names("(a\\) (b) c) Tj /N#20x BMC\n% done\n");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ(escaped->names, (std::vector<std::string>{"Tj", "BMC"}));
  // The line break after "% done" closes the comment, so content appended here would be read. In
  // the first text above, the comment is still open at the end.
  EXPECT_FALSE(escaped->ends_in_comment);

  EXPECT_FALSE(content_operator_names("1 0 0 1 0 0 cm \xC3").ok());  // operator not UTF-8
  EXPECT_FALSE(content_operator_names("[1 2").ok());
  EXPECT_FALSE(content_operator_names("]").ok());
  EXPECT_FALSE(content_operator_names("(a\\").ok());
}

}  // namespace
}  // namespace veskar::testing
