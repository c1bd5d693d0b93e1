// Raw value reader of the inflate module: a cursor over raw PDF bytes and a
// parser that turns a raw PDF value into a JSON value shaped like the qpdf
// JSON description (names as strings beginning with "/", references as
// "N G R" strings, strings as null), plus the conversion of such values into
// objects of our object model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// is_white_or_delimiter returns true for the six white-space bytes and
// ( ) < > [ ] { } / %.
bool is_white_or_delimiter(uint8_t byte);

// RawCursor: borrowed file bytes and a position; lives for one read.
struct RawCursor {
  std::string_view bytes;
  size_t pos = 0;

  RawCursor() = default;
  explicit RawCursor(std::string_view b, size_t p = 0) : bytes(b), pos(p) {}

  size_t len() const { return bytes.size(); }
  bool at_end() const { return pos >= bytes.size(); }
  // skip_blank moves past white space and comments.
  void skip_blank();
  // next_token returns the bytes from the position up to the next white
  // space or delimiter (or the end), possibly empty, and moves past them.
  std::string_view next_token();
  // next_unsigned: skip_blank, then a token of 1 to 18 ASCII digits gives its
  // value; any other token gives none. The cursor stays after the token.
  std::optional<uint64_t> next_unsigned();
};

// parse_raw_value reads one value at the cursor (the outermost at depth 0,
// deeper than 16 fails) and leaves the cursor after it; none on failure.
std::optional<Json> parse_raw_value(RawCursor& cursor, size_t depth);

// json_to_object converts a JSON value of that shape into an object; it
// cannot fail (a string it cannot read becomes null).
Object json_to_object(const Json& value);

// parse_reference_text reads "N G R" (single spaces, optional "+" signs,
// number fitting 32 bits, generation 16 bits), or none.
std::optional<ObjectId> parse_reference_text(std::string_view text);

}  // namespace veskar
