// JSON values, the one strict reader every module shares, and the writers.
//
// Values are nlohmann::json with std::map objects, so keys iterate in ascending
// byte order. Numbers keep three kinds apart: unsigned 64-bit (non-negative
// integers), signed 64-bit (negative integers) and 64-bit floats.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veskar/base/result.hpp"

namespace veskar {

using Json = nlohmann::json;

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
};

// JsonError: where and why reading stopped. |line| and |column| are 1-based and
// point at the offending byte (at end of input: the last byte read; column 0
// for empty input). |key| holds the repeated key of DuplicateKey.
struct JsonError {
  JsonErrorKind kind;
  size_t line = 1;
  size_t column = 0;
  std::string key;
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

// write_json_compact returns |value| without whitespace, keys sorted.
std::string write_json_compact(const Json& value);

// write_json_pretty returns |value| indented by two spaces, keys sorted, with
// ": " after keys; empty containers print as [] and {}.
std::string write_json_pretty(const Json& value);

// write_json_number_f64 returns the shortest text that reads back as |v|:
// "1.0", "0.1", "1e-7", "1.5e300", integers below 1e16 in full with ".0";
// non-finite values are "null".
std::string write_json_number_f64(double v);

}  // namespace veskar
