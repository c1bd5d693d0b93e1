// Fuzz target: the one strict JSON reader every module shares, whole and
// stepped by its cursor. What it accepts must write and read back as the same
// value, and a cursor walk must agree with the whole read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/utf8.hpp"

namespace {

// walk steps through the next value of |cursor| by hand; false on a refusal.
bool walk(veskar::JsonCursor& cursor, int depth) {
  auto token = cursor.peek();
  if (!token.ok()) return false;
  if (*token == veskar::JsonToken::Object && depth < 8) {
    if (!cursor.begin_object().ok()) return false;
    for (;;) {
      auto key = cursor.next_key();
      if (!key.ok()) return false;
      if (!key->has_value()) return true;
      if (!veskar::valid_utf8(**key) || !walk(cursor, depth + 1)) return false;
    }
  }
  if (*token == veskar::JsonToken::Array && depth < 8) {
    if (!cursor.begin_array().ok()) return false;
    for (;;) {
      auto more = cursor.next_element();
      if (!more.ok()) return false;
      if (!*more) return true;
      if (!walk(cursor, depth + 1)) return false;
    }
  }
  return (depth % 2 == 0 ? cursor.value().ok() : cursor.skip().ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = veskar::parse_json(text);
  if (value.ok()) {
    const std::string compact = veskar::write_json_compact(*value);
    auto again = veskar::parse_json(compact);
    if (!again.ok() || *again != *value || veskar::write_json_compact(*again) != compact) __builtin_trap();
    auto pretty = veskar::parse_json(veskar::write_json_pretty(*value));
    if (!pretty.ok() || *pretty != *value) __builtin_trap();
  } else {
    (void)veskar::json_error_text(value.error());
  }
  veskar::JsonCursor cursor(text);
  const bool walked = walk(cursor, 0) && cursor.finish().ok();
  // The cursor skips some nested values without comparing their keys, so it
  // may accept what the whole read refuses for a repeated key, never more.
  if (value.ok() && !walked) __builtin_trap();
  return 0;
}
