// Content balance: proves that a page's existing content reads in exactly one
// way (joined or stream by stream, by the object model's parser and by a
// strict tokenizer of our own) and says what nesting it leaves open or closes
// too often, so that drawing appended after it can start from the page's
// initial state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// BalanceStatus: Enclosed when every operator other than q and Q stands
// inside at least one q…Q pair; Exposed when one stands at depth 0 or below;
// Ambiguous when the content cannot be read in exactly one way (the depths
// then mean nothing).
enum class BalanceStatus { Enclosed, Exposed, Ambiguous };

// ContentBalance: the nesting depths of a page's content, counted from 0.
struct ContentBalance {
  int64_t min_save_depth = 0;    // lowest q/Q depth reached (0 or below)
  int64_t end_save_depth = 0;    // q/Q depth after the last operator
  int64_t min_marked_depth = 0;  // BMC/BDC open, EMC closes
  int64_t end_marked_depth = 0;
  int64_t min_compat_depth = 0;  // BX/EX
  int64_t end_compat_depth = 0;
  bool open_text = false;  // a BT is not followed by its ET
  BalanceStatus status = BalanceStatus::Ambiguous;
  // joined_size: bytes of the joined content (each stream with its line
  // feed); what the appended drawing's size check counts.
  size_t joined_size = 0;
};

// BalanceWalk: the nesting depths of operator names met in order; the walk
// behind content_balance, also run over operation lists built in memory.
// result() has status Enclosed or Exposed and no joined_size.
class BalanceWalk {
 public:
  void add(std::string_view name);
  ContentBalance result() const;

 private:
  ContentBalance b_{.status = BalanceStatus::Enclosed};
  int64_t save_ = 0, marked_ = 0, compat_ = 0;
};

// BalancePadding: what wraps content so that drawing appended after it starts
// from the page's initial state: q (one more than the content closes
// unopened), padding marked-content sequences and BX before it; ET, EX, EMC
// and Q after it, closing whatever it leaves open and the wrapping q.
struct BalancePadding {
  int64_t saves_before = 1;
  int64_t marked_before = 0;
  int64_t compat_before = 0;
  bool end_text = false;
  int64_t compat_after = 0;
  int64_t marked_after = 0;
  int64_t saves_after = 1;
};

// The tag of the marked-content sequences that padding opens.
inline constexpr std::string_view kPaddingTag = "VeskarPad";

// balance_padding returns the padding of content with balance |b| (not
// Ambiguous).
BalancePadding balance_padding(const ContentBalance& b);

// OperatorNames: the operator names of content text in order, and whether
// the text ends inside a comment.
struct OperatorNames {
  std::vector<std::string> names;
  bool ends_in_comment = false;
};

// read_content_stream returns the decoded bytes of content stream |id| with
// a line feed appended: no bytes and Complete for the null object, no bytes
// and Encoded for a missing or non-stream object, Incomplete for a stream of
// 33,554,431 bytes or more. With |budget| the bytes are drawn from it.
DecodedStream read_content_stream(const Document& doc, ObjectId id, DecodeBudget* budget = nullptr);

// join_content_streams returns the streams |ids| decoded and joined, each
// followed by a line feed, within 4,096 streams and 32 MiB; Complete only
// when every stream decoded completely.
DecodedStream join_content_streams(const Document& doc, std::span<const ObjectId> ids);

// content_operator_names returns the operator names of |text|, or a refusal
// as soon as the text holds anything the strict tokenizer does not fully
// understand: a malformed name, string or hexadecimal string, an unbalanced
// array or dictionary, braces, an operator inside an array or dictionary, an
// inline image (BI), or an operator that is not UTF-8.
Result<OperatorNames> content_operator_names(std::string_view text);

// content_balance returns the balance of a page's content streams |ids| (the
// references of its /Contents, in order). Never fails: every doubt is
// Ambiguous.
ContentBalance content_balance(const Document& doc, std::span<const ObjectId> ids);

}  // namespace veskar
