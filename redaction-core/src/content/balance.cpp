/*
 * Works out how page content leaves its saves, text objects, marked content and compatibility
 * sections, and what must be put around it to even them out. content_balance joins the streams and
 * reads the operators twice, with parse_content and with the strict tokeniser here, and gives up
 * as Ambiguous when the two differ. BalanceWalk then tracks the depths operator by operator, and
 * balance_padding turns the lowest and final depths into counts to add before and after.
 */
#include "veskar/content/balance.hpp"

#include <algorithm>

#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/font/encoding_facts.hpp"

namespace veskar {

namespace {

// A stream decoded to this many bytes or more may have been cut at the cap.
constexpr size_t kSingleStreamLimit = kStreamContentCap - 1;

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

bool is_regular(unsigned char c) { return !is_white(c) && !is_delimiter(c); }

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes a sign, digits and at most one point, with at least one digit: "-.5" and "4." pass, while
// "." and "1e3" do not and are then read as operators.
bool is_number_token(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool digit = false;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digit = true;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

DecodedStream read_content_stream(const Document& doc, ObjectId id, DecodeBudget* budget) {
  const ModelContentStreams streams{&doc, budget};
  switch (streams.entry(id)) {
    case ContentEntry::NullObject:
      // A null object counts as empty content, while another object that is no stream is reported
      // as Encoded, so callers asking for Complete refuse it.
      return DecodedStream{{}, DecodeStatus::Complete};
    case ContentEntry::NotStream:
      return DecodedStream{{}, DecodeStatus::Encoded};
    case ContentEntry::Stream:
      break;
  }
  DecodedStream out = streams.decode(id, kStreamContentCap);
  if (out.data.size() >= kSingleStreamLimit) {
    if (out.status != DecodeStatus::Encoded) out.status = DecodeStatus::Incomplete;
    return out;
  }
  // The line end keeps the last token of this stream apart from whatever follows it.
  // content_balance takes it off again before it tokenises a stream alone.
  out.data += '\n';
  return out;
}

DecodedStream join_content_streams(const Document& doc, std::span<const ObjectId> ids) {
  return concat_page_content(ModelContentStreams{&doc}, ids);
}

// Returns the operators in order and drops their operands. Doubtful syntax is an error and not
// skipped, because a misread string or comment could hide or invent a q or Q.
Result<OperatorNames> content_operator_names(std::string_view text) {
  OperatorNames out;
  // Open arrays and dictionaries, innermost last: '[' or '<'.
  std::string open;
  size_t i = 0;
  const size_t n = text.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (is_white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && at(i) != '\n' && at(i) != '\r') ++i;
      // No line end was found, so text appended here would become part of the comment.
      if (i == n) out.ends_in_comment = true;
    } else if (c == '/') {
      ++i;
      while (i < n && is_regular(at(i))) {
        if (at(i) == '#') {
          if (i + 2 >= n || !is_hex(at(i + 1)) || !is_hex(at(i + 2))) {
            return fail("a name holds a # without two hexadecimal digits");
          }
          i += 3;
        } else {
          ++i;
        }
      }
    } else if (c == '(') {
      size_t depth = 1;
      ++i;
      while (i < n && depth > 0) {
        const unsigned char s = at(i);
        if (s == '\\') {
          // Skipping the escaped byte keeps "\)" from closing the string. A backslash at the very
          // end moves i past n, which ends the loop with depth above zero and so fails below.
          i += 2;
          continue;
        }
        if (s == '(') ++depth;
        if (s == ')') --depth;
        ++i;
      }
      if (depth > 0) return fail("a literal string is not terminated");
    } else if (c == ')') {
      return fail("a ) closes no string");
    } else if (c == '<') {
      if (i + 1 < n && at(i + 1) == '<') {
        open += '<';
        i += 2;
        continue;
      }
      ++i;
      while (i < n && at(i) != '>') {
        if (!is_hex(at(i)) && !is_white(at(i))) return fail("a hexadecimal string holds a byte that is not a digit");
        ++i;
      }
      if (i == n) return fail("a hexadecimal string is not terminated");
      ++i;
    } else if (c == '>') {
      // The pair closes a dictionary only when that is the innermost open item, so "[ >>" is
      // refused.
      if (i + 1 < n && at(i + 1) == '>' && !open.empty() && open.back() == '<') {
        open.pop_back();
        i += 2;
        continue;
      }
      return fail("a > closes no dictionary");
    } else if (c == '[') {
      open += '[';
      ++i;
    } else if (c == ']') {
      if (open.empty() || open.back() != '[') return fail("a ] closes no array");
      open.pop_back();
      ++i;
    } else if (c == '{' || c == '}') {
      return fail("braces are not content syntax");
    } else {
      const size_t start = i;
      while (i < n && is_regular(at(i))) ++i;
      const std::string_view token = text.substr(start, i - start);
      if (is_number_token(token) || token == "null" || token == "true" || token == "false") continue;
      if (!open.empty()) return fail("an operator stands inside an array or a dictionary");
      // Raw image bytes follow an inline image's dictionary, and this tokeniser would read them as
      // syntax.
      if (token == "BI") return fail("an inline image is not accepted");
      if (!font_facts_detail::utf8_well_formed(token)) return fail("an operator is not UTF-8");
      out.names.emplace_back(token);
    }
  }
  if (!open.empty()) return fail("an array or a dictionary is still open at the end");
  return out;
}

void BalanceWalk::add(std::string_view name) {
  if (name == "q") {
    ++save_;
    return;
  }
  if (name == "Q") {
    --save_;
    // The lowest depth is noted after the decrement. Counting from 0, "Q q" ends at 0 but has a
    // lowest depth of -1, which the final depth alone would hide.
    b_.min_save_depth = std::min(b_.min_save_depth, save_);
    return;
  }
  // Operators other than q and Q that run at depth zero or below lie outside the content's own
  // saves. One is enough, since later operators do not reset the status.
  if (save_ <= 0) b_.status = BalanceStatus::Exposed;
  if (name == "BT") {
    b_.open_text = true;
  } else if (name == "ET") {
    b_.open_text = false;
  } else if (name == "BX") {
    ++compat_;
  } else if (name == "EX") {
    --compat_;
    b_.min_compat_depth = std::min(b_.min_compat_depth, compat_);
  } else if (name == "BMC" || name == "BDC") {
    ++marked_;
  } else if (name == "EMC") {
    --marked_;
    b_.min_marked_depth = std::min(b_.min_marked_depth, marked_);
  }
}

ContentBalance BalanceWalk::result() const {
  ContentBalance b = b_;
  b.end_save_depth = save_;
  b.end_marked_depth = marked_;
  b.end_compat_depth = compat_;
  return b;
}

// The save counts keep the content at least one level deep and end at zero. For "Q q q" the lowest
// depth is -1 and the final one 1: 2 saves go before, the depth runs 2, 1, 2, 3, and 3 restores
// follow. Marked content and compatibility sections get no such extra level.
BalancePadding balance_padding(const ContentBalance& b) {
  BalancePadding p;
  p.saves_before = 1 - b.min_save_depth;
  p.marked_before = -b.min_marked_depth;
  p.compat_before = -b.min_compat_depth;
  p.end_text = b.open_text;
  p.compat_after = b.end_compat_depth - b.min_compat_depth;
  p.marked_after = b.end_marked_depth - b.min_marked_depth;
  p.saves_after = b.end_save_depth - b.min_save_depth + 1;
  return p;
}

ContentBalance content_balance(const Document& doc, std::span<const ObjectId> ids) {
  ContentBalance ambiguous;
  ambiguous.status = BalanceStatus::Ambiguous;

  const DecodedStream joined = join_content_streams(doc, ids);
  // Operators lost from incomplete data could change the depths, so no balance is worked out from
  // it.
  if (joined.status != DecodeStatus::Complete) return ambiguous;
  auto ops = parse_content(joined.data);
  if (!ops.ok()) return ambiguous;
  auto names = content_operator_names(joined.data);
  if (!names.ok() || names->ends_in_comment) return ambiguous;
  if (ops->size() != names->names.size()) return ambiguous;
  for (size_t k = 0; k < ops->size(); ++k) {
    if ((*ops)[k].op != names->names[k]) return ambiguous;
  }

  BalanceWalk walk;
  for (const std::string& name : names->names) walk.add(name);
  ContentBalance b = walk.result();
  b.joined_size = joined.data.size();

  // Each stream must read alone to the same names: then no string, array,
  // dictionary or comment runs across a stream boundary.
  std::vector<std::string> per_stream;
  per_stream.reserve(names->names.size());
  for (const ObjectId& id : ids) {
    DecodedStream one = read_content_stream(doc, id);
    if (one.status != DecodeStatus::Complete) return ambiguous;
    std::string_view data = one.data;
    // Without the added line end, a comment on the stream's last line shows up as ends_in_comment.
    if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    auto own = content_operator_names(data);
    if (!own.ok() || own->ends_in_comment) return ambiguous;
    for (std::string& name : own->names) {
      // Stops as soon as the streams hold more operators than the joined text, which also bounds
      // the list.
      if (per_stream.size() == names->names.size()) return ambiguous;
      per_stream.push_back(std::move(name));
    }
  }
  if (per_stream != names->names) return ambiguous;
  return b;
}

}  // namespace veskar
