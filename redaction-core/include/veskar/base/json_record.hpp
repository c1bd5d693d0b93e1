// The one strict reader of typed JSON records, on top of the shared strict
// cursor: every format the program reads field by field (the audit reports,
// the anchor sidecar, proposals, the interface's gate outcomes and regions)
// reads through it. Records in object or array form, counts, numbers,
// enumerations and optional values. Every
// fault is one JsonError positioned at the offending byte: the last byte of a
// refused scalar, the opening bracket of a refused container, a key's closing
// quote, or the "}" or "]" that ends a record lacking a member.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar::json_record {

template <class T>
using Read = Result<T, JsonError>;

struct Field {
  std::string_view key;
  bool required;
};

// Shape: a record's name as the sentences print it ("struct Entry") and its
// members in declaration order. A strict record refuses keys it does not
// have; a lenient one skips them with their values. A record that is
// |objects_only| refuses the array form.
struct Shape {
  std::string_view name;
  std::span<const Field> fields;
  bool strict;
  bool objects_only = false;
};

// OtherKey: reads the value of a key a lenient record does not have, in place
// of skipping it.
using OtherKey = std::function<Read<void>(std::string key)>;

// expected_list names |keys| as the sentences do: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> keys);

class Reader {
 public:
  explicit Reader(std::string_view text);

  JsonCursor& cursor() { return cursor_; }

  Failure<JsonError> invalid(size_t at, std::string sentence) const;
  // invalid_type refuses the next value as not being |expected|.
  Failure<JsonError> invalid_type(std::string_view expected);

  // null reads a null when one comes next and answers whether it did.
  Read<bool> null();
  Read<std::string> text();
  Read<uint64_t> count();
  Read<uint32_t> small_count();
  Read<double> number();
  Read<bool> flag();
  Read<std::vector<std::string>> texts();
  // count_map reads an object from text to count; a repeated key keeps the
  // later value.
  Read<std::map<std::string, uint64_t>> count_map();
  // list calls |element| once per array element.
  Read<void> list(const std::function<Read<void>()>& element);
  // variant reads one of |names| (or a one-member object {name: null}) and
  // answers its index; |what| names the enumeration.
  Read<size_t> variant(std::span<const std::string_view> names, std::string_view what);
  // record reads an object or array form of |shape|, calling |field| with the
  // index of each member whose value comes next; it answers which members
  // were given.
  // |other|, when given, reads the value of each key a lenient record does
  // not have (a repeated one included).
  Read<std::vector<bool>> record(const Shape& shape, const std::function<Read<void>(size_t)>& field,
                                 const OtherKey& other = {});

  // optional_text: absent on null (null accepted).
  Read<std::optional<std::string>> optional_text();
  Read<std::optional<uint64_t>> optional_count();
  Read<std::optional<bool>> optional_flag();

  // finish refuses anything but whitespace after the document.
  Read<void> finish();

  // describe names a value as the "invalid type" sentences do: null,
  // boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
  static std::string describe(const Json& value);

 private:
  JsonCursor cursor_;
};

// take stores a value read into |out|, or passes the fault on.
template <class T, class U>
Read<void> take(Read<T> r, U& out) {
  if (!r) return fail(r.take_error());
  out = std::move(*r);
  return {};
}

// take_list reads an array whose elements |read_one| reads, into |out|.
template <class T, class F>
Read<void> take_list(Reader& rd, std::vector<T>& out, F read_one) {
  return rd.list([&]() -> Read<void> {
    auto element = read_one(rd);
    if (!element) return fail(element.take_error());
    out.push_back(std::move(*element));
    return {};
  });
}

// sentence turns a reader fault into the one sentence the operations answer.
inline std::string sentence(const JsonError& error) { return json_error_text(error); }

}  // namespace veskar::json_record
