/*
 * Reads typed records from JSON text and words its errors by what was expected and what was found.
 * Reader drives a JsonCursor: each read peeks at the next token, refuses a wrong type, and
 * otherwise consumes exactly one value. Composite reads such as list and record take callbacks
 * that call back into the same Reader, so the shared cursor moves forward through nested data
 * without building a tree first. The first failure is passed straight up, and finish() belongs
 * after the outermost value.
 */
#include "veskar/base/json_record.hpp"

#include <algorithm>
#include <limits>

namespace veskar::json_record {

// The wording depends on the count: no keys give "nothing", two give "`a` or `b`", and three give
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> keys) {
  const auto quoted = [](std::string_view k) { return "`" + std::string(k) + "`"; };
  if (keys.empty()) return "nothing";
  if (keys.size() == 1) return quoted(keys[0]);
  if (keys.size() == 2) return quoted(keys[0]) + " or " + quoted(keys[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += quoted(keys[i]);
  }
  return out;
}

// Refuse covers objects that the cursor reads as whole values. Objects stepped through key by key
// are not checked by the cursor, so record() does its own test.
Reader::Reader(std::string_view text) : cursor_(text, JsonReadOptions{127, DuplicateKeys::Refuse}) {}

Failure<JsonError> Reader::invalid(size_t at, std::string sentence) const {
  return fail(cursor_.error_at(JsonErrorKind::Invalid, at, std::move(sentence)));
}

std::string Reader::describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + write_json_number_f64(v.get<double>()) + "`";
    case Json::value_t::string:
      // Written as JSON so that quotes and control characters in the text appear escaped.
      return "string " + write_json_compact(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Must be called while the offending value is still unread, because it inspects that value itself.
Failure<JsonError> Reader::invalid_type(std::string_view expected) {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  const std::string tail = ", expected " + std::string(expected);
  // A container is refused at its opening bracket, unread.
  if (*token == JsonToken::Array) return invalid(cursor_.offset(), "invalid type: sequence" + tail);
  if (*token == JsonToken::Object) return invalid(cursor_.offset(), "invalid type: map" + tail);
  // A scalar is read first so the message can show it. If it is malformed, its syntax error is
  // returned in place of the type error.
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  return invalid(cursor_.last(), "invalid type: " + describe(*value) + tail);
}

// On false nothing but whitespace has been consumed, so the caller can go on to read the same
// value as another type. This is what the optional_ readers rely on.
Read<bool> Reader::null() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Null) return false;
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  return true;
}

Read<std::string> Reader::text() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::String) return invalid_type("a string");
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  return std::move(value->get_ref<std::string&>());
}

Read<uint64_t> Reader::count() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Number) return invalid_type("u64");
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  // Must be tested before is_number_integer, which is also true for unsigned values.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  // Negative integers are of the right kind but out of range; fractions,
  // exponents and integers beyond 64 bits read as floats.
  if (value->is_number_integer())
    return invalid(cursor_.last(), "invalid value: " + describe(*value) + ", expected u64");
  return invalid(cursor_.last(), "invalid type: " + describe(*value) + ", expected u64");
}

Read<uint32_t> Reader::small_count() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Number) return invalid_type("u32");
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  // 4294967295 is the largest accepted count. 4294967296 is reported as an invalid value, while
  // 1.0 is an invalid type because it was read as a float.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return uint32_t(value->get<uint64_t>());
  if (value->is_number_unsigned() || value->is_number_integer())
    return invalid(cursor_.last(), "invalid value: " + describe(*value) + ", expected u32");
  return invalid(cursor_.last(), "invalid type: " + describe(*value) + ", expected u32");
}

Read<double> Reader::number() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Number) return invalid_type("f64");
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  // Integers are accepted and converted; beyond 2^53 they may be rounded.
  return value->get<double>();
}

Read<bool> Reader::flag() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::True && *token != JsonToken::False) return invalid_type("a boolean");
  auto value = cursor_.value();
  if (!value) return fail(value.take_error());
  return value->get<bool>();
}

// |element| is called once per element, with the cursor at its first byte, and must consume
// exactly that value. Otherwise the next step does not find the comma or bracket it needs.
Read<void> Reader::list(const std::function<Read<void>()>& element) {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Array) return invalid_type("a sequence");
  if (auto r = cursor_.begin_array(); !r) return r;
  for (;;) {
    auto more = cursor_.next_element();
    if (!more) return fail(more.take_error());
    if (!*more) return {};
    if (auto r = element(); !r) return r;
  }
}

Read<std::vector<std::string>> Reader::texts() {
  std::vector<std::string> out;
  auto r = list([&]() -> Read<void> {
    auto t = text();
    // Failing inside the callback stops list() at once, and the elements gathered so far are
    // discarded.
    if (!t) return fail(t.take_error());
    out.push_back(std::move(*t));
    return {};
  });
  if (!r) return fail(r.take_error());
  return out;
}

Read<std::map<std::string, uint64_t>> Reader::count_map() {
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Object) return invalid_type("a map");
  if (auto r = cursor_.begin_object(); !r) return fail(r.take_error());
  std::map<std::string, uint64_t> out;
  for (;;) {
    auto key = cursor_.next_key();
    if (!key) return fail(key.take_error());
    if (!*key) return out;
    auto n = count();
    if (!n) return fail(n.take_error());
    // A repeated key is not refused here; the later count replaces the earlier one.
    out[std::move(**key)] = *n;
  }
}

// Returns the position of the matched name in |names|. Both "x" and {"x": null} select x; |what|
// is used only in error messages.
Read<size_t> Reader::variant(std::span<const std::string_view> names, std::string_view what) {
  const auto index_of = [&](const std::string& name) -> std::optional<size_t> {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return size_t(it - names.begin());
  };
  const auto unknown = [&](const std::string& name, size_t at) {
    return invalid(at, "unknown variant `" + name + "`, expected " + expected_list(names));
  };
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token == JsonToken::String) {
    auto value = cursor_.value();
    if (!value) return fail(value.take_error());
    const auto index = index_of(value->get_ref<const std::string&>());
    if (!index) return unknown(value->get_ref<const std::string&>(), cursor_.last());
    return *index;
  }
  if (*token != JsonToken::Object) return invalid_type("enum " + std::string(what));
  // The one-member form {"name": null}.
  const size_t open = cursor_.offset();
  if (auto r = cursor_.begin_object(); !r) return fail(r.take_error());
  auto key = cursor_.next_key();
  if (!key) return fail(key.take_error());
  if (!*key) return invalid(open, "invalid value: map, expected map with a single key");
  const auto index = index_of(**key);
  // Checked before the value is looked at, so an unknown name is reported ahead of a wrong
  // payload.
  if (!index) return unknown(**key, cursor_.key_last());
  auto token2 = cursor_.peek();
  if (!token2) return fail(token2.take_error());
  if (*token2 != JsonToken::Null) return invalid_type("unit variant " + std::string(what) + "::" + **key);
  if (auto n = null(); !n) return fail(n.take_error());
  // Asking for another key proves that the member was the only one, and also consumes the closing
  // brace.
  auto more = cursor_.next_key();
  if (!more) return fail(more.take_error());
  if (*more) return invalid(cursor_.key_last(), "invalid value: map, expected map with a single key");
  return *index;
}

// Reads a record given as an object or, unless the shape forbids it, as an array. |field| receives
// the index of a field and must consume its value. The returned flags follow the order of
// shape.fields and let the caller tell an absent optional field from one that was given.
Read<std::vector<bool>> Reader::record(const Shape& shape, const std::function<Read<void>(size_t)>& field,
                                       const OtherKey& other) {
  std::vector<bool> given(shape.fields.size(), false);
  auto token = cursor_.peek();
  if (!token) return fail(token.take_error());
  if (*token == JsonToken::Array && !shape.objects_only) {
    // The array form: the values in declaration order.
    if (auto r = cursor_.begin_array(); !r) return fail(r.take_error());
    size_t i = 0;
    for (;; ++i) {
      auto more = cursor_.next_element();
      if (!more) return fail(more.take_error());
      if (!*more) break;
      // The cursor already stands on the surplus element, so the error points at its first byte.
      if (i == shape.fields.size()) return fail(cursor_.error_at(JsonErrorKind::TrailingCharacters, cursor_.offset()));
      if (auto r = field(i); !r) return fail(r.take_error());
      given[i] = true;
    }
    // An array may stop early as long as the fields left over are optional. With three fields and
    // the last one required, [1,2] fails with "invalid length 2".
    for (size_t k = i; k < shape.fields.size(); ++k) {
      if (shape.fields[k].required)
        return invalid(cursor_.last(), "invalid length " + std::to_string(i) + ", expected " + std::string(shape.name) +
                                           " with " + std::to_string(shape.fields.size()) + " elements");
    }
    return given;
  }
  if (*token != JsonToken::Object) return invalid_type(shape.name);
  if (auto r = cursor_.begin_object(); !r) return fail(r.take_error());
  for (;;) {
    auto key = cursor_.next_key();
    if (!key) return fail(key.take_error());
    if (!*key) break;
    const auto it =
        std::find_if(shape.fields.begin(), shape.fields.end(), [&](const Field& f) { return f.key == **key; });
    if (it == shape.fields.end()) {
      // A strict shape refuses an unknown key at its closing quote, before its value is read, and
      // lists the known ones.
      if (shape.strict) {
        std::vector<std::string_view> keys;
        for (const auto& f : shape.fields) keys.push_back(f.key);
        return invalid(cursor_.key_last(), "unknown field `" + **key + "`, expected " + expected_list(keys));
      }
      // The key and colon are already consumed, so |other| has to read the value itself; without a
      // handler the value is skipped.
      if (other) {
        if (auto r = other(std::move(**key)); !r) return fail(r.take_error());
      } else if (auto r = cursor_.skip(); !r) {
        return fail(r.take_error());
      }
      continue;
    }
    const size_t index = size_t(it - shape.fields.begin());
    // Tested before the value is read, so the second occurrence never reaches |field|.
    if (given[index]) {
      JsonError e = cursor_.error_at(JsonErrorKind::DuplicateKey, cursor_.key_last());
      e.key = **key;
      return fail(std::move(e));
    }
    given[index] = true;
    if (auto r = field(index); !r) return fail(r.take_error());
  }
  // Runs only once the closing brace is read, since members may come in any order. The first
  // missing field in declaration order is the one reported.
  for (size_t k = 0; k < shape.fields.size(); ++k) {
    if (shape.fields[k].required && !given[k])
      return invalid(cursor_.last(), "missing field `" + std::string(shape.fields[k].key) + "`");
  }
  return given;
}

// An explicit null gives an empty optional. A key that is absent altogether does not get here;
// record() shows that in its flags.
Read<std::optional<std::string>> Reader::optional_text() {
  auto n = null();
  if (!n) return fail(n.take_error());
  if (*n) return std::optional<std::string>();
  auto t = text();
  if (!t) return fail(t.take_error());
  return std::optional<std::string>(std::move(*t));
}

Read<std::optional<uint64_t>> Reader::optional_count() {
  auto n = null();
  if (!n) return fail(n.take_error());
  if (*n) return std::optional<uint64_t>();
  auto c = count();
  if (!c) return fail(c.take_error());
  return std::optional<uint64_t>(*c);
}

Read<std::optional<bool>> Reader::optional_flag() {
  auto n = null();
  if (!n) return fail(n.take_error());
  if (*n) return std::optional<bool>();
  auto f = flag();
  if (!f) return fail(f.take_error());
  return std::optional<bool>(*f);
}

// Call it after the last read: it fails if anything but whitespace remains.
Read<void> Reader::finish() { return cursor_.finish(); }

}  // namespace veskar::json_record
