/*
 * Tests how content streams are joined, parsed and repaired, using a small tokenizer and an
 * in-memory stream store in place of the PDF object model. The code under test is generic: it asks
 * the store what each entry is, decodes it within a byte budget, then hands the text to the
 * decoder's strict and lenient readers. Its results are variants, and the helper that unpacks them
 * fails the test if another alternative is held. The remaining tests cover status merging, operand
 * conversion and turning path shapes into points.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "veskar/base/digest.hpp"
#include "veskar/content/read.hpp"

namespace veskar {
namespace {

// Operand: a number as the object model holds it (integer or 32-bit real),
// or anything else.
struct Operand {
  // The tokenizer fills in the integer, the real or the text. Reals are kept as 32-bit floats, so
  // rounding shows up in the operand tests.
  std::optional<int64_t> integer;
  std::optional<float> real;
  std::string other;
  std::optional<int64_t> as_integer() const { return integer; }
  std::optional<float> as_real() const { return real; }
};

struct Op {
  std::string op;
  std::vector<Operand> operands;
};

// ScriptDecoder: a small content tokenizer with the contract of the object
// model's decoder: strict reads all input or fails; lenient returns the
// operations before the first unreadable token. Like the model's, it reads
// "d0" as the operator "d" followed by the number 0, and it counts only
// space, tab, CR and LF as white space (NUL is an unreadable byte here).
// Input containing "@@" makes even the lenient reader fail.
struct ScriptDecoder {
  using Operation = Op;
  // Mutable because strict is const; the count proves that a caller did not try to parse at all.
  mutable int strict_calls = 0;

  static std::string_view operator_text(const Op& op) { return op.op; }

  // read returns the operations, whether all input was read, and whether
  // operands were left dangling at the end.
  static std::vector<Op> read(std::string_view s, bool& complete) {
    std::vector<Op> ops;
    std::vector<Operand> pending;
    size_t i = 0;
    // Starts out false so that the early returns for an unreadable token or an unclosed string
    // report unfinished input.
    complete = false;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Digits are not operator characters, which is what splits "d0" into d and 0.
    auto is_op = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '*' || c == '\''; };
    while (true) {
      while (i < s.size() && is_space(s[i])) ++i;
      if (i == s.size()) break;
      const char c = s[i];
      if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
        size_t start = i++;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        std::string text(s.substr(start, i - start));
        Operand o;
        if (text.find('.') != std::string::npos) {
          o.real = std::stof(text);
        } else {
          o.integer = std::stoll(text);
        }
        pending.push_back(o);
      } else if (c == '(') {
        // A string ends at the first closing parenthesis; nesting and escapes are not handled.
        size_t close = s.find(')', i);
        if (close == std::string_view::npos) return ops;
        pending.push_back(Operand{std::nullopt, std::nullopt, std::string(s.substr(i + 1, close - i - 1))});
        i = close + 1;
      } else if (is_op(c)) {
        size_t start = i;
        while (i < s.size() && is_op(s[i])) ++i;
        ops.push_back(Op{std::string(s.substr(start, i - start)), std::move(pending)});
        // A moved-from vector is valid but its contents are unspecified, so it is cleared before
        // collecting the next operands.
        pending.clear();
      } else {
        return ops;  // unreadable token
      }
    }
    // Operands with no operator after them count as unfinished. "500 0 d0" reads as d with two
    // operands and then a stray 0, so the strict reader rejects it.
    complete = pending.empty();
    return ops;
  }

  Result<std::vector<Op>> strict(std::string_view s) const {
    ++strict_calls;
    bool complete = false;
    std::vector<Op> ops = read(s, complete);
    if (!complete) return fail("couldn't parse input: unexpected token");
    return ops;
  }
  // Whether the input was fully read is dropped here, so a short list can mean that reading
  // stopped early.
  Result<std::vector<Op>> lenient(std::string_view s) const {
    if (s.find("@@") != std::string_view::npos) return fail("couldn't parse input: nothing readable");
    bool complete = false;
    return read(s, complete);
  }
};

// MemoryStreams: content entries by number; decode cuts data to the cap the
// way the stream decoder does (Incomplete when cut).
struct MemoryStreams {
  using Id = int;
  struct Entry {
    ContentEntry kind = ContentEntry::Stream;
    std::string data;
    DecodeStatus status = DecodeStatus::Complete;
  };
  std::map<int, Entry> entries;

  // An id that was not added answers NotStream, the same as an entry that exists but holds no
  // stream.
  ContentEntry entry(int id) const {
    auto it = entries.find(id);
    return it == entries.end() ? ContentEntry::NotStream : it->second.kind;
  }
  DecodedStream decode(int id, size_t cap) const {
    // Throws for an unknown id, so the entry's kind has to be checked before decoding.
    const Entry& e = entries.at(id);
    // Data of exactly the cap's length is not cut and keeps its own status.
    if (e.data.size() > cap) return DecodedStream{e.data.substr(0, cap), DecodeStatus::Incomplete};
    return DecodedStream{e.data, e.status};
  }
  void add(int id, std::string data, DecodeStatus status = DecodeStatus::Complete) {
    entries[id] = Entry{ContentEntry::Stream, std::move(data), status};
  }
};

// as returns the alternative T of |v| (by value: the reads are temporaries).
template <class T, class V>
T as(V v) {
  EXPECT_TRUE(std::holds_alternative<T>(v));
  // Returning an empty T after the recorded failure lets the test continue, which requires T to be
  // default constructible.
  if (!std::holds_alternative<T>(v)) return T{};
  return std::get<T>(std::move(v));
}

ContentRead<Op> page(const MemoryStreams& s, std::vector<int> ids) {
  return page_content_ops(ScriptDecoder{}, s, std::span<const int>(ids));
}

TEST(PageContent, JoinsStreams) {
  MemoryStreams s;
  EXPECT_TRUE(as<ContentParsed<Op>>(page(s, {})).operations.empty());

  s.add(1, "q");
  s.add(2, "Q");
  const std::vector<int> ids = {1, 2};
  // A newline follows each stream, including the last.
  EXPECT_EQ(concat_page_content(s, std::span<const int>(ids)).data, "q\nQ\n");
  const auto two = as<ContentParsed<Op>>(page(s, ids)).operations;
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].op, "q");
  EXPECT_EQ(two[1].op, "Q");

  // A token split across two streams stays two tokens.
  s.add(3, "0 0 m 10");
  s.add(4, "0 l");
  const auto split = as<ContentParsed<Op>>(page(s, {3, 4})).operations;
  ASSERT_EQ(split.size(), 2u);
  // The newline keeps 10 and 0 apart, so l has two operands. Joined directly they would read as
  // 100, leaving only one.
  EXPECT_EQ(split[1].operands.size(), 2u);

  // A reference to the null object is skipped; one to a dictionary is not content.
  s.entries[5] = {ContentEntry::NullObject, "", DecodeStatus::Complete};
  s.entries[6] = {ContentEntry::NotStream, "", DecodeStatus::Complete};
  EXPECT_EQ(as<ContentParsed<Op>>(page(s, {5, 1})).operations.size(), 1u);
  // One entry that is not content rejects the whole page, even between two good streams.
  EXPECT_EQ(as<ContentUndecoded>(page(s, {1, 6, 2})).status, DecodeStatus::Encoded);
  EXPECT_EQ(as<ContentUndecoded>(page(s, {99})).status, DecodeStatus::Encoded);

  s.add(7, "q", DecodeStatus::External);
  s.add(8, "q", DecodeStatus::Incomplete);
  EXPECT_EQ(as<ContentUndecoded>(page(s, {7, 1})).status, DecodeStatus::External);
  // Incomplete replaces External here, while in the line above a good stream leaves External
  // standing.
  EXPECT_EQ(as<ContentUndecoded>(page(s, {7, 8})).status, DecodeStatus::Incomplete);
}

TEST(PageContent, Bounds) {
  MemoryStreams s;
  s.add(1, "q");
  // The same stream is listed repeatedly, since the limit counts references and not distinct
  // objects.
  std::vector<int> ids(kMaxPageContentStreams, 1);
  EXPECT_EQ(as<ContentParsed<Op>>(page(s, ids)).operations.size(), kMaxPageContentStreams);
  ids.push_back(1);
  EXPECT_EQ(as<ContentUndecoded>(page(s, ids)).status, DecodeStatus::Encoded);

  // The 32 MiB budget: a stream that fills it ends the join as Incomplete.
  s.add(2, std::string(kPageContentBudget, ' '));
  EXPECT_EQ(as<ContentUndecoded>(page(s, {2})).status, DecodeStatus::Incomplete);
  // Two bytes short of the budget, plus a newline, leaves one byte, which the q uses up. Although
  // nothing was lost, a stream that reaches the budget cannot be told from one that was cut.
  s.add(3, std::string(kPageContentBudget - 2, ' '));
  const std::vector<int> near = {3, 1};
  const DecodedStream joined = concat_page_content(s, std::span<const int>(near));
  EXPECT_EQ(joined.status, DecodeStatus::Incomplete);
  EXPECT_EQ(joined.data.size(), kPageContentBudget);  // the second stream fills the budget, no newline
  // With one byte less, the q ends one short of the budget and only its newline fills the last
  // byte, so the join is complete.
  s.add(4, std::string(kPageContentBudget - 3, ' '));
  EXPECT_EQ(as<ContentParsed<Op>>(page(s, {4, 1})).operations.size(), 1u);
}

TEST(PageContent, Repairs) {
  ScriptDecoder d;
  // The explicit length of 6 keeps the three NUL bytes, which a plain C string conversion would
  // drop. The strict reader rejects them, so success depends on trimming the end.
  auto ops = parse_content(d, std::string("q Q\0\0\0", 6));  // through the whitespace repair
  ASSERT_TRUE(ops.ok());
  EXPECT_EQ(ops->size(), 2u);

  ops = parse_content(d, "500 0 d0\n");
  ASSERT_TRUE(ops.ok()) << ops.error();
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].op, "d");
  // After the repair the operator is plain d with its two real operands, 500 and 0; the digit of
  // d0 is not left behind as a third.
  ASSERT_EQ((*ops)[0].operands.size(), 2u);
  EXPECT_EQ(*(*ops)[0].operands[0].integer, 500);

  ops = parse_content(d, "0 0 m 750 0 0 0 750 750 d1");
  ASSERT_TRUE(ops.ok());
  EXPECT_EQ(ops->back().operands.size(), 6u);

  // Twelve operations, then a malformed token: no operations, the count in the sentence.
  std::string twelve;
  for (int i = 0; i < 6; ++i) twelve += "q Q ";
  ops = parse_content(d, twelve + "# 1 0 0 1 0 0 cm");
  // Six rounds of "q Q" are the 12 operations in the message. The lenient reader supplies that
  // count but its operations are not returned, and the cm after the bad token is not reached.
  ASSERT_FALSE(ops.ok());
  EXPECT_EQ(ops.error(),
            "invalid stream: content stream stopped parsing after 12 operation(s) at a malformed token; the rest of "
            "the stream was not read");

  ops = parse_content(d, "q @@");
  ASSERT_FALSE(ops.ok());
  // When the lenient reader fails as well there is no count to give, so its own error is passed
  // on.
  EXPECT_EQ(ops.error(), "couldn't parse input: nothing readable");

  // content_parses_cleanly does not parse content that was not fully decoded.
  ScriptDecoder counting;
  EXPECT_FALSE(content_parses_cleanly(counting, "q", DecodeStatus::Incomplete));
  EXPECT_EQ(counting.strict_calls, 0);
  EXPECT_TRUE(content_parses_cleanly(counting, "q", DecodeStatus::Complete));
  EXPECT_FALSE(content_parses_cleanly(counting, "q #", DecodeStatus::Complete));
}

TEST(PageContent, WidthOperatorCandidates) {
  struct Case {
    const char* bytes;
    size_t position;
    bool want;
  };
  // The check looks only at neighbouring bytes: a letter before or a letter or digit after rules a
  // position out. It knows nothing of strings or names, so "(d0)" and "/d0" still count as
  // candidates.
  const Case cases[] = {
      {"d0", 0, true},   {"5 d1", 2, true}, {"(d0)", 1, true}, {"/d0", 1, true},    {"xd0", 1, false},
      {"d01", 0, false}, {"d2", 0, false},  {"d0x", 0, false}, {"0 d0%c", 2, true},
  };
  for (const auto& c : cases) {
    const std::string_view b(c.bytes);
    EXPECT_EQ(is_type3_width_op_at(b, b.size(), c.position), c.want) << c.bytes;
  }
  // The matches are at 0, 3, 6, 9 and 12. They come back last first and stop at four, so 0 is left
  // out, and the d0 inside xd0 does not qualify.
  EXPECT_EQ(width_op_repair_positions("d0 d0 d0 d0 d0 xd0"), (std::vector<size_t>{12, 9, 6, 3}));
  EXPECT_TRUE(width_op_repair_positions("d").empty());
  EXPECT_EQ(trim_trailing_whitespace(std::string("a \t\r\n\0\f", 7)), "a");
}

TEST(StreamContent, Statuses) {
  MemoryStreams s;
  ScriptDecoder d;
  s.add(1, "q Q");
  s.add(2, "q #");
  s.add(3, std::string(5 * 1024 * 1024, 'x'), DecodeStatus::Incomplete);
  // Exactly at the limit, so the partial data is still kept; the 5 MiB stream above is over it and
  // loses its data.
  s.add(4, std::string(kMaxPartialStreamBytes, 'x'), DecodeStatus::Incomplete);
  s.add(5, "raw", DecodeStatus::Encoded);
  s.add(6, "q", DecodeStatus::External);
  s.entries[7] = {ContentEntry::NullObject, "", DecodeStatus::Complete};

  EXPECT_EQ(as<ContentParsed<Op>>(stream_content_ops(d, s, 1)).operations.size(), 2u);
  EXPECT_NE(as<ContentUnparsable>(stream_content_ops(d, s, 2)).error.find("after 1 operation(s)"), std::string::npos);
  const auto big = as<StreamUndecoded>(stream_content_ops(d, s, 3));
  EXPECT_EQ(big.status, DecodeStatus::Incomplete);
  EXPECT_FALSE(big.partial.has_value());
  const auto edge = as<StreamUndecoded>(stream_content_ops(d, s, 4));
  ASSERT_TRUE(edge.partial.has_value());
  EXPECT_EQ(edge.partial->size(), kMaxPartialStreamBytes);
  // Bytes that are still encoded are not offered as partial content, whereas the External stream
  // below does hand over what it decoded.
  EXPECT_FALSE(as<StreamUndecoded>(stream_content_ops(d, s, 5)).partial.has_value());
  EXPECT_EQ(as<StreamUndecoded>(stream_content_ops(d, s, 6)).partial, "q");
  // The check happens inside the helper, so the result can be ignored. A null object counts as
  // missing here, while a page's content list skips it.
  as<StreamMissing>(stream_content_ops(d, s, 7));
  as<StreamMissing>(stream_content_ops(d, s, 99));
}

TEST(ContentHelpers, CombineStatus) {
  using enum DecodeStatus;
  struct Case {
    DecodeStatus so_far, stream, want;
  };
  // Encoded outranks the others whichever side it is on, Incomplete outranks External, and
  // Complete gives way to any of them.
  const Case cases[] = {
      {Complete, Incomplete, Incomplete}, {Complete, External, External},     {Incomplete, Complete, Incomplete},
      {External, Incomplete, Incomplete}, {Incomplete, External, Incomplete}, {External, External, External},
      {Encoded, Incomplete, Encoded},     {External, Encoded, Encoded},       {Complete, Complete, Complete},
  };
  for (const auto& c : cases) EXPECT_EQ(combine_decode_status(c.so_far, c.stream), c.want);
}

TEST(ContentHelpers, Operands) {
  const std::vector<Operand> ops = {Operand{std::nullopt, 0.1f, ""}, Operand{16777217, std::nullopt, ""},
                                    Operand{std::nullopt, std::nullopt, "name"}};
  const std::span<const Operand> all(ops);
  EXPECT_EQ(operand_f32(all, 0), 0.10000000149011612);
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it becomes 16777216. Integers are
  // thus rounded through the same width as reals.
  EXPECT_EQ(operand_f32(all, 1), 16777216.0);
  EXPECT_EQ(operand_f32(all, 2), 0.0);
  EXPECT_EQ(operand_f32(std::span<const Operand>(), 0), 0.0);  // no such operand

  NumberOperands<Operand> numbers(all.subspan(0, 2));
  EXPECT_EQ(numbers.next_number_operand(), 0.10000000149011612);
  EXPECT_EQ(numbers.next_number_operand(), 16777216.0);
  EXPECT_EQ(numbers.next_number_operand(), std::nullopt);
  EXPECT_FALSE(numbers.failed());
  // Starts at the integer, so the second read meets the name. Both the end of the list and a
  // non-number give no value; only the failed flag tells them apart.
  NumberOperands<Operand> broken(all.subspan(1));
  EXPECT_TRUE(broken.next_number_operand().has_value());
  EXPECT_EQ(broken.next_number_operand(), std::nullopt);
  EXPECT_TRUE(broken.failed());

  EXPECT_EQ(hex_pair_byte('4', '1'), 0x41);
  EXPECT_EQ(hex_pair_byte('f', 'F'), 0xFF);
  EXPECT_EQ(hex_pair_byte('g', '0'), std::nullopt);
  EXPECT_EQ(hex_pair_byte('0', ' '), std::nullopt);
}

TEST(ContentHelpers, ShapesToPoints) {
  // Maps x to 2x + 10 and y to 3y + 20. The rectangle's corner (1, 1) becomes (12, 23) and the
  // opposite corner (3, 2) becomes (16, 26).
  const Matrix m{2, 0, 0, 3, 10, 20};
  using P = std::vector<PathPoint>;
  EXPECT_EQ(transform_to_points(PathRectangle{1, 1, 2, 1}, m), (P{{12, 23}, {16, 23}, {16, 26}, {12, 26}}));
  EXPECT_EQ(transform_to_points(PathPoints{{{0, 0}, {1, 1}}}, m), (P{{10, 20}, {12, 23}}));
  // Curve points come back unchanged, so they must already be in the target space when the list is
  // built.
  EXPECT_EQ(transform_to_points(PathCurveList{{{5, 5}}}, m), (P{{5, 5}}));
}

}  // namespace
}  // namespace veskar
