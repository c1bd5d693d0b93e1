// JSON values, the one strict reader every module shares, and the writers.
//
// Values are nlohmann::json with std::map objects, so keys iterate in ascending
// byte order. Numbers keep three kinds apart: unsigned 64-bit (non-negative
// integers), signed 64-bit (negative integers) and 64-bit floats.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veskar/base/result.hpp"

namespace veskar {

using Json = nlohmann::json;
// OrderedJson keeps object members in the order they were inserted: for
// formats whose members are written in their declaration order.
using OrderedJson = nlohmann::ordered_json;

// An optional member written as its value, or as null when absent: the
// formats that always write their members say "not known" this way.
template <class T>
OrderedJson json_or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

enum class JsonErrorKind {
  EofWhileParsingValue,
  EofWhileParsingString,
  EofWhileParsingList,
  EofWhileParsingObject,
  ExpectedValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  KeyMustBeString,
  TrailingComma,
  InvalidEscape,
  InvalidUnicodeCodePoint,
  LoneLeadingSurrogate,
  ControlCharacterInString,
  InvalidUtf8,
  InvalidNumber,
  NumberOutOfRange,
  DuplicateKey,
  RecursionLimitExceeded,
  TrailingCharacters,
  // A well-formed value that a typed reader refused; the sentence is |message|.
  Invalid,
};

// JsonError: where and why reading stopped. |line| and |column| are 1-based and
// point at the offending byte (at end of input: the last byte read; column 0
// for empty input). |key| holds the repeated key of DuplicateKey, |message|
// the sentence of Invalid.
struct JsonError {
  JsonErrorKind kind;
  size_t line = 1;
  size_t column = 0;
  std::string key;
  std::string message;
};

// json_error_description returns the reader's own words for |error| without
// the position, e.g. "trailing characters" or "duplicate field `a`".
std::string json_error_description(const JsonError& error);

// json_error_text returns the description followed by " at line L column C".
std::string json_error_text(const JsonError& error);

enum class DuplicateKeys { Refuse, KeepLast };

struct JsonReadOptions {
  // Containers may nest |max_depth| levels; one more is RecursionLimitExceeded.
  size_t max_depth = 127;
  DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
};

// parse_json reads exactly one JSON document from |text| (whitespace around it
// allowed, nothing else). Strings must be valid UTF-8; \u escapes are decoded
// before duplicate keys are compared. An integer too large for its 64-bit kind
// and the negative zero integer "-0" become floats; a float beyond the double
// range fails with NumberOutOfRange.
Result<Json, JsonError> parse_json(std::string_view text, const JsonReadOptions& options = {});

// JsonToken: what the next value of a JsonCursor is.
enum class JsonToken { Null, False, True, Number, String, Array, Object };

class JsonReader;

// JsonCursor steps the same strict reader through one document value by
// value, so that typed readers can refuse at the offending byte, keep their
// own duplicate policy per object and skip what they do not read. Containers
// entered by hand count towards the options' depth limit like nested ones.
// After any failure the cursor must not be used further.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text, const JsonReadOptions& options = {});
  ~JsonCursor();
  JsonCursor(const JsonCursor&) = delete;
  JsonCursor& operator=(const JsonCursor&) = delete;

  // peek skips whitespace and names the next value without reading it; it
  // fails at the end of input and on a byte that starts no value.
  Result<JsonToken, JsonError> peek();
  // value reads the next value whole; duplicate keys follow the options.
  Result<Json, JsonError> value();
  // skip reads the next value and drops it: it must still be well-formed and
  // within the depth limit, but repeated keys inside it are not compared.
  Result<void, JsonError> skip();
  // begin_object and begin_array read the opening bracket of the next value,
  // which must be one (peek said so).
  Result<void, JsonError> begin_object();
  Result<void, JsonError> begin_array();
  // next_key reads up to the next member's key and its colon, or the closing
  // "}" (answering no key). After a key, the member's value must be read.
  Result<std::optional<std::string>, JsonError> next_key();
  // next_element answers whether another element follows (reading the ","),
  // or reads the closing "]" and answers false.
  Result<bool, JsonError> next_element();
  // finish accepts only whitespace after the document.
  Result<void, JsonError> finish();

  // offset is the next unread byte (after peek: the first byte of the next
  // value); last is the last byte read.
  size_t offset() const;
  size_t last() const;
  // key_last is the closing quote of the key next_key read last.
  size_t key_last() const;
  // error_at makes an error of |kind| positioned at byte |at|; Invalid takes
  // its sentence in |message|.
  JsonError error_at(JsonErrorKind kind, size_t at, std::string message = {}) const;

 private:
  std::unique_ptr<JsonReader> reader_;
};

// write_json_compact returns |value| without whitespace, keys sorted.
std::string write_json_compact(const Json& value);

// write_json_pretty returns |value| indented by two spaces, keys sorted, with
// ": " after keys; empty containers print as [] and {}.
std::string write_json_pretty(const Json& value);

// write_json_pretty_ordered writes like write_json_pretty with members in
// their insertion order.
std::string write_json_pretty_ordered(const OrderedJson& value);

// write_json_compact_ordered writes like write_json_compact with members in
// their insertion order.
std::string write_json_compact_ordered(const OrderedJson& value);

// write_json_number_f64 returns the shortest text that reads back as |v|:
// "1.0", "0.1", "1e-7", "1.5e300", integers below 1e16 in full with ".0";
// non-finite values are "null".
std::string write_json_number_f64(double v);

}  // namespace veskar
