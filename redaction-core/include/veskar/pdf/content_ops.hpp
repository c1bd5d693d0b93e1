// Content streams as operations of our own object model: a strict decoder
// that accepts an input only when it reads all of it, a lenient reader that
// returns the operations before the first unreadable token, and an encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// ContentOp: one operation, its operator (such as "Tj", "cm", "'", "d0") and
// its operands. An inline image is one operation "BI" with two operands: the
// image dictionary (keys as written, abbreviations kept) and a string
// holding the image data between "ID" and "EI".
struct ContentOp {
  std::string op;
  Array operands;
  bool operator==(const ContentOp&) const = default;
};

// op_key returns a number naming operator |op| for a switch: distinct for
// distinct operators of one to three bytes (every operator the content
// syntax defines), 0 for any other.
constexpr uint32_t op_key(std::string_view op) {
  if (op.empty() || op.size() > 3) return 0;
  uint32_t key = static_cast<uint32_t>(op.size()) << 24;
  for (size_t i = 0; i < op.size(); ++i) key |= static_cast<uint32_t>(static_cast<uint8_t>(op[i])) << (8 * (2 - i));
  return key;
}

// kMaxContentOperations: the most operations one reading of content may
// hold. Counted as it tokenizes, so that a short stream of millions of
// one-byte operators stops before it is held.
inline constexpr size_t kMaxContentOperations = 1'048'576;

// content_operations_error returns the Limit error of content that holds
// more than kMaxContentOperations operations.
PdfError content_operations_error();

// content_deadline_error returns the Limit error of content whose reading
// the calling thread's work deadline ended (checked every few thousand
// operations).
PdfError content_deadline_error();

// content_work_error returns the Limit error of content whose reading the
// calling thread's work meter ended (see work_meter.hpp).
PdfError content_work_error();

// content_reading_bound is true for the errors above: a bound that holds for
// every reading alike, which no reader may read past.
bool content_reading_bound(const PdfError& e);

// decode_content returns the operations of |bytes|. Fails with a Parse error
// ("couldn't parse input: ...") naming the offset of the first token it
// cannot read, or when operands are left without an operator at the end,
// and with content_operations_error() (the lenient readers too) at the
// operation past kMaxContentOperations, or content_deadline_error() once the
// work deadline has passed.
Result<std::vector<ContentOp>, PdfError> decode_content(std::string_view bytes);

// decode_content_lenient returns the operations before the first token that
// cannot be read (operands waiting for an operator there are dropped).
Result<std::vector<ContentOp>, PdfError> decode_content_lenient(std::string_view bytes);

// decode_marked_content and decode_marked_content_lenient read |bytes| as
// decode_content and decode_content_lenient do, with the same operations and
// the same failures, but keep the operands of BDC and DP operations and of
// inline images only: for readers that look at marked content alone.
Result<std::vector<ContentOp>, PdfError> decode_marked_content(std::string_view bytes);
Result<std::vector<ContentOp>, PdfError> decode_marked_content_lenient(std::string_view bytes);

// encode_content returns the operations in content syntax, one operation a
// line: operands separated by spaces, then the operator. Strings keep their
// form (new strings are literal), reals are written as format_real does.
// Fails with a Type error for a reference or stream operand, an operator
// that is empty or holds white space or delimiters, or a malformed inline
// image operation.
Result<std::string, PdfError> encode_content(const std::vector<ContentOp>& ops);

}  // namespace veskar
