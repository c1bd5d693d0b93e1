// Reading qpdf's JSON description of a document and holding it against the
// file's own bytes, so that a file different PDF readers would read
// differently is refused before any work is done.
//
// In the description a name is a string beginning with "/", an indirect
// reference a string "N G R", and the object table (element 1 of the "qpdf"
// array) holds one entry "obj:N G R" per object, with "value" or with
// "stream" whose "dict" is the stream dictionary.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

inline constexpr const char* kDescriptionBadShape = "qpdf's description of the document had an unexpected shape";
inline constexpr const char* kDescriptionChainUnreadable = "the file's cross-reference chain could not be read";

// DescriptionCheck: the outcome of cross_check_description. |text| is the
// sentence of Refused, or the label of FilterShape ("12 0 R", or
// "(cross-reference stream at byte N)").
struct DescriptionCheck {
  enum class Kind { Passed, Refused, FilterShape };
  Kind kind = Kind::Passed;
  std::string text;

  bool operator==(const DescriptionCheck&) const = default;
};

// DescriptionResolver: follows a value to what it refers to, borrowed from
// the value or the description (never a copy).
using DescriptionResolver = std::function<const Json&(const Json&)>;

// cross_check_description holds |description| against |file| (the input file
// exactly as stored): stream dictionaries whose /Filter and /DecodeParms
// differ in shape while a predictor is involved are refused, and so is a file
// whose own cross-reference chain, followed from its last "startxref", a
// strict reader cannot walk. Never fails; every problem is an outcome.
DescriptionCheck cross_check_description(const Json& description, std::span<const uint8_t> file);

// check_qpdf_description returns success when the check passes, else
// EngineError kind Pdf with "{sentence}; it cannot be redacted safely" or the
// filter-shape sentence naming the stream.
Result<void, EngineError> check_qpdf_description(const Json& description, std::span<const uint8_t> file);

// filter_parms_disagree is true when |dict| (a stream dictionary) pairs an
// array of filters with one parameter dictionary, or one filter with an array
// of parameter dictionaries, and the filter side passes |filter_test| and the
// parameter side |parms_test|.
bool filter_parms_disagree(const Json& dict, const DescriptionResolver& resolve,
                           const std::function<bool(const Json&)>& filter_test,
                           const std::function<bool(const Json&, const DescriptionResolver&)>& parms_test);

// filter_takes_predictor is false for the filters that take no predictor
// parameters (by their exact names), true for every other value.
bool filter_takes_predictor(const Json& value);

// parms_use_predictor is true when |value| is an object with "/Predictor"
// whose resolved value is not null and not the non-negative integer 1.
bool parms_use_predictor(const Json& value, const DescriptionResolver& resolve);

// resolve_description_value follows references ("N G R" strings) through
// |table|'s "value" entries, at most 8 lookups, and returns the value
// reached, borrowed from |value| or |table|; a reference to a missing or
// value-less entry gives a null that lives as long as the process.
const Json& resolve_description_value(const Json& table, const Json& value);

// QpdfJsonTarget: the outcome of resolve_qpdf_json_ref. |value| borrows from
// the value or table given (nullptr for Unresolvable).
struct QpdfJsonTarget {
  enum class Kind { Direct, StreamDict, Unresolvable };
  Kind kind = Kind::Unresolvable;
  const Json* value = nullptr;
};

// resolve_qpdf_json_ref follows |value| through |table| while it is a
// reference: to a value that is not one (Direct), to a stream's dictionary
// (StreamDict), or Unresolvable for a missing entry, an entry of another
// shape, or a chain needing more than 128 lookups after the first.
QpdfJsonTarget resolve_qpdf_json_ref(const Json& table, const Json& value);

}  // namespace veskar
