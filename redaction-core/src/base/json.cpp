/*
 * Reads JSON text strictly into Json values and writes such values back as text. One
 * recursive-descent reader keeps a byte position in the input and is used in two ways: parse_json
 * consumes a whole document, while JsonCursor lets a caller enter containers by hand and read
 * single values inside them. Both share the same stepping code for commas, keys and brackets, so
 * they accept the same grammar. Parsing functions return false after storing the error in err_,
 * which the public calls then hand out. Writing goes through one template for compact and indented
 * output, with its own layout for floating point numbers.
 */
#include "veskar/base/json.hpp"

#include "veskar/base/json_string.hpp"
#include "veskar/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace veskar {

// The one strict reader: parse_json runs it over a whole document, JsonCursor
// steps it value by value.
class JsonReader {
 public:
  // Only a view of |text| is kept, so the buffer must outlive the reader.
  JsonReader(std::string_view text, const JsonReadOptions& options)
      : s_(text), opt_(options), duplicates_(options.duplicate_keys) {}

  Result<Json, JsonError> run() {
    Json value;
    if (!parse_value(value, 0)) return fail(std::move(err_));
    skip_ws();
    // A complete value may be followed by whitespace and nothing else; "1 2" fails at the 2.
    if (pos_ < s_.size()) return failure_at(JsonErrorKind::TrailingCharacters, pos_);
    return value;
  }

 private:
  friend class JsonCursor;

  std::string_view s_;
  JsonReadOptions opt_;
  // Held apart from opt_ so that JsonCursor::skip can relax it for one value and put it back.
  DuplicateKeys duplicates_;
  size_t pos_ = 0;
  size_t depth_ = 0;  // containers a JsonCursor has entered and not closed
  // One flag per container entered through open(), innermost last, telling whether a member or
  // element has been reached. depth_ follows its size.
  std::vector<bool> open_;
  size_t key_last_ = 0;  // closing quote of the key next_member read last
  JsonError err_{JsonErrorKind::ExpectedValue};

  // Sets the error at byte |at| (or the last byte when |at| is past the end).
  Failure<JsonError> failure_at(JsonErrorKind kind, size_t at, std::string key = {}) {
    set_error(kind, at, std::move(key));
    return fail(err_);
  }

  // The result is false in each case, so a parser can record an error and leave in one return
  // statement.
  bool set_error(JsonErrorKind kind, size_t at, std::string key = {}) {
    err_ = error_at(kind, at, std::move(key));
    return false;
  }

  JsonError error_at(JsonErrorKind kind, size_t at, std::string key = {}, std::string message = {}) const {
    size_t line = 1, column = 0;
    const size_t end = std::min(at + 1, s_.size());
    for (size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return JsonError{kind, line, column, std::move(key), std::move(message)};
  }

  bool eof_error(JsonErrorKind kind) { return set_error(kind, s_.empty() ? 0 : s_.size() - 1); }

  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // |depth| is the number of containers already open around this value. A nested container is
  // parsed at depth + 1, while scalars do not touch the limit.
  bool parse_value(Json& out, size_t depth) {
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
    const char c = s_[pos_];
    switch (c) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string str;
        if (!parse_string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case 't':
        return parse_literal("true", Json(true), out);
      case 'f':
        return parse_literal("false", Json(false), out);
      case 'n':
        return parse_literal("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return set_error(JsonErrorKind::ExpectedValue, pos_);
    }
  }

  // A mismatch is reported at the first differing byte. What follows the word is not examined
  // here: in "truex" the literal is read, and the x is left for the caller's next step to refuse.
  bool parse_literal(std::string_view word, Json value, Json& out) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
      if (s_[pos_ + i] != word[i]) return set_error(JsonErrorKind::ExpectedValue, pos_ + i);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool enter(size_t depth) {
    // Checked before the bracket is consumed, so the error points at it. The limit also bounds the
    // recursion: with max_depth 127, the 127th nested container is accepted and the 128th refused.
    if (depth > opt_.max_depth) return set_error(JsonErrorKind::RecursionLimitExceeded, pos_);
    return true;
  }

  // The steps between members and elements, shared by the whole-value
  // parsers and by JsonCursor. |started| is false right after the opening
  // bracket and true once a member or element has been reached.

  // array_next reads up to the next element (its "," included), answering
  // |more|, or reads the closing "]".
  bool array_next(bool& started, bool& more) {
    more = false;
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingList);
    if (s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    // The first element has no comma before it. For "[,1]" this step still answers |more|, and
    // reading the value then fails at the comma.
    if (started) {
      if (s_[pos_] != ',') return set_error(JsonErrorKind::ExpectedListCommaOrEnd, pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
      // "[]" was accepted above, so a bracket seen here follows a comma, as in "[1,]".
      if (s_[pos_] == ']') return set_error(JsonErrorKind::TrailingComma, pos_);
    }
    started = true;
    more = true;
    return true;
  }

  // object_next reads up to the next member's key and its ":" into |key|, or
  // reads the closing "}" and leaves |key| empty.
  bool object_next(bool& started, std::optional<std::string>& key) {
    key.reset();
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
    // Before the first member a comma is not looked for, so "{,"  falls through to the key check
    // and fails as a non-string key.
    if (started && s_[pos_] != '}') {
      if (s_[pos_] != ',') return set_error(JsonErrorKind::ExpectedObjectCommaOrEnd, pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
      if (s_[pos_] == '}') return set_error(JsonErrorKind::TrailingComma, pos_);
    } else if (s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    if (s_[pos_] != '"') return set_error(JsonErrorKind::KeyMustBeString, pos_);
    started = true;
    // Read into a local so that |key| stays empty if the string or its colon turns out to be bad.
    std::string text;
    if (!parse_string(text)) return false;
    key_last_ = pos_ - 1;
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
    if (s_[pos_] != ':') return set_error(JsonErrorKind::ExpectedColon, pos_);
    ++pos_;
    // A member named "" still engages |key|; callers must test the optional, not the string, to
    // detect the closing brace.
    key = std::move(text);
    return true;
  }

  // Containers a JsonCursor steps through by hand, one entry each: whether
  // it has been started.
  bool open(char bracket) {
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
    if (s_[pos_] != bracket) return set_error(JsonErrorKind::ExpectedValue, pos_);
    // Entered containers count towards the same depth limit as nested values, this one included.
    if (!enter(open_.size() + 1)) return false;
    open_.push_back(false);
    depth_ = open_.size();
    ++pos_;
    return true;
  }

  // Needs an object entered with open() and not yet closed, since back() on an empty vector is
  // undefined.
  bool next_member(std::optional<std::string>& key) {
    // vector<bool> hands out a proxy, which cannot bind to the bool& that object_next takes, hence
    // the copy out and back.
    bool started = open_.back();
    if (!object_next(started, key)) return false;
    open_.back() = started;
    // Reaching the brace pops this level, so the next step applies to the enclosing container.
    if (!key) close();
    return true;
  }

  // The array counterpart of next_member, with the same need for a container that is still open.
  bool next_in_array(bool& more) {
    bool started = open_.back();
    if (!array_next(started, more)) return false;
    open_.back() = started;
    if (!more) close();
    return true;
  }

  void close() {
    open_.pop_back();
    depth_ = open_.size();
  }

  bool parse_array(Json& out, size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;  // '['
    out = Json::array();
    bool started = false, more = false;
    for (;;) {
      if (!array_next(started, more)) return false;
      if (!more) return true;
      Json element;
      // The elements get this array's own depth; parse_value adds one if an element is itself a
      // container.
      if (!parse_value(element, depth)) return false;
      out.push_back(std::move(element));
    }
  }

  bool parse_object(Json& out, size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;  // '{'
    out = Json::object();
    bool started = false;
    std::optional<std::string> key;
    for (;;) {
      if (!object_next(started, key)) return false;
      if (!key) return true;
      // Saved before the value is read, because an object nested in that value overwrites
      // key_last_.
      const size_t key_end = key_last_;
      Json value;
      // The value is parsed before the duplicate check, so a syntax error inside it is reported in
      // preference to the repeated key.
      if (!parse_value(value, depth)) return false;
      auto& obj = out.get_ref<Json::object_t&>();
      // With {"a":1,"a":2}, the second insertion finds the existing entry. Refuse reports the
      // closing quote of the second key; otherwise the assignment below leaves a = 2.
      auto [it, inserted] = obj.try_emplace(*key);
      if (!inserted && duplicates_ == DuplicateKeys::Refuse)
        return set_error(JsonErrorKind::DuplicateKey, key_end, std::move(*key));
      it->second = std::move(value);
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits at pos_ into |unit|.
  bool read_hex4(uint32_t& unit) {
    // On success pos_ ends one past the fourth digit, which is why callers report a bad unit at
    // pos_ - 1.
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
      const int d = hex_digit(s_[pos_]);
      if (d < 0) return set_error(JsonErrorKind::InvalidEscape, pos_);
      unit = unit * 16 + uint32_t(d);
      ++pos_;
    }
    return true;
  }

  // Length of the valid UTF-8 sequence starting at |i|, or 0.
  size_t utf8_length(size_t i) const {
    char32_t cp;
    size_t bad;
    return decode_utf8_at(s_, i, cp, bad);
  }

  // Expects pos_ at the opening quote and leaves it after the closing one. Decoded text is
  // appended to |out|, which may hold a partial string on failure.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
      // Unsigned, because with a signed char the bytes of multi-byte sequences would be negative
      // and be taken for control characters.
      const uint8_t c = static_cast<uint8_t>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return set_error(JsonErrorKind::ControlCharacterInString, pos_);
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
        // Steps past the escape letter at once, so the default case goes back one byte to point at
        // it.
        const char e = s_[pos_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t unit;
            if (!read_hex4(unit)) return false;
            // A trailing surrogate is valid only as the second half of a pair, so meeting one
            // first is an error.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return set_error(JsonErrorKind::InvalidUnicodeCodePoint, pos_ - 1);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
                return set_error(JsonErrorKind::LoneLeadingSurrogate, pos_);
              }
              pos_ += 2;
              uint32_t low;
              if (!read_hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return set_error(JsonErrorKind::InvalidUnicodeCodePoint, pos_ - 1);
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, unit);
            break;
          }
          default:
            return set_error(JsonErrorKind::InvalidEscape, pos_ - 1);
        }
        continue;
      }
      if (c < 0x80) {
        out += char(c);
        ++pos_;
        continue;
      }
      // Raw multi-byte text is validated one sequence at a time and then copied unchanged.
      const size_t n = utf8_length(pos_);
      if (n == 0) return set_error(JsonErrorKind::InvalidUtf8, pos_);
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  // First walks the JSON number grammar to find the end of the token, then converts it.
  // Non-negative integers become uint64, negative ones int64, and anything with a fraction or
  // exponent becomes a double, so "1" and "1.0" yield different Json types.
  bool parse_number(Json& out) {
    const size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
    // A leading zero must stand alone: "0.5" passes, "01" fails at the 1.
    if (s_[pos_] == '0') {
      ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') return set_error(JsonErrorKind::InvalidNumber, pos_);
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      return set_error(JsonErrorKind::InvalidNumber, pos_);
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return set_error(JsonErrorKind::InvalidNumber, pos_);
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return set_error(JsonErrorKind::InvalidNumber, pos_);
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // An integer too large for its 64-bit type is not an error; it falls through to the double
    // conversion. 18446744073709551616, one above the uint64 maximum, is therefore read as a
    // float.
    if (!is_float) {
      if (!negative) {
        uint64_t u;
        auto r = std::from_chars(first, last, u);
        if (r.ec == std::errc() && r.ptr == last) {
          out = Json(u);
          return true;
        }
      } else {
        int64_t i;
        auto r = std::from_chars(first, last, i);
        // "-0" is excluded because an int64 cannot hold the sign; the double path below yields
        // -0.0.
        if (r.ec == std::errc() && r.ptr == last && i != 0) {
          out = Json(i);
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    // from_chars gives the same code for too large and too small and leaves |d| unset, so strtod
    // tells them apart: 1e400 becomes HUGE_VAL, 1e-400 becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow to zero is an ordinary value; only overflow is refused.
      if (std::fabs(std::strtod(std::string(first, last).c_str(), nullptr)) == HUGE_VAL)
        return set_error(JsonErrorKind::NumberOutOfRange, pos_ - 1);
      // Keeps the sign of an underflowed number, so -1e-400 reads as -0.0.
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return set_error(JsonErrorKind::InvalidNumber, start);
    }
    if (!std::isfinite(d)) return set_error(JsonErrorKind::NumberOutOfRange, pos_ - 1);
    out = Json(d);
    return true;
  }
};

namespace {

template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  // |level| is the depth of the value being written. With indent 2, the 1 in {"a":[1]} is at level
  // 2 and gets four spaces. An indent of 0 turns line breaks off altogether.
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(size_t(indent * lvl), ' ');
  };
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      out += "null";
      break;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      break;
    case J::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      break;
    case J::value_t::number_float:
      // Uses the layout that marks floats with a point or an exponent, so finite ones read back as
      // floats and not as integers.
      out += write_json_number_f64(v.template get<double>());
      break;
    case J::value_t::string:
      append_json_string(out, v.template get_ref<const std::string&>());
      break;
    case J::value_t::binary: {
      // Bytes travel as arrays of numbers.
      out += '[';
      bool first = true;
      for (const auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(unsigned(b));
      }
      out += ']';
      break;
    }
    case J::value_t::array: {
      // Empty containers stay on one line even in indented output.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        write_value(out, e, indent, level + 1);
      }
      if (indent) newline(level);
      out += ']';
      break;
    }
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        append_json_string(out, it.key());
        // The space after the colon belongs to the indented form only.
        out += indent ? ": " : ":";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent) newline(level);
      out += '}';
      break;
    }
  }
}

}  // namespace

// Most kinds have a fixed text. DuplicateKey also quotes the stored key, and Invalid passes on the
// message its creator supplied.
std::string json_error_description(const JsonError& e) {
  switch (e.kind) {
    case JsonErrorKind::EofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonErrorKind::EofWhileParsingString:
      return "EOF while parsing a string";
    case JsonErrorKind::EofWhileParsingList:
      return "EOF while parsing a list";
    case JsonErrorKind::EofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonErrorKind::ExpectedValue:
      return "expected value";
    case JsonErrorKind::ExpectedColon:
      return "expected `:`";
    case JsonErrorKind::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case JsonErrorKind::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonErrorKind::KeyMustBeString:
      return "key must be a string";
    case JsonErrorKind::TrailingComma:
      return "trailing comma";
    case JsonErrorKind::InvalidEscape:
      return "invalid escape";
    case JsonErrorKind::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case JsonErrorKind::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case JsonErrorKind::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrorKind::InvalidUtf8:
      return "invalid UTF-8 in string";
    case JsonErrorKind::InvalidNumber:
      return "invalid number";
    case JsonErrorKind::NumberOutOfRange:
      return "number out of range";
    case JsonErrorKind::DuplicateKey:
      return "duplicate field `" + e.key + "`";
    case JsonErrorKind::RecursionLimitExceeded:
      return "recursion limit exceeded";
    case JsonErrorKind::TrailingCharacters:
      return "trailing characters";
    case JsonErrorKind::Invalid:
      return e.message;
  }
  return "invalid JSON";
}

std::string json_error_text(const JsonError& e) {
  return json_error_description(e) + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
}

Result<Json, JsonError> parse_json(std::string_view text, const JsonReadOptions& options) {
  return JsonReader(text, options).run();
}

// The cursor keeps a view of |text|, so the buffer must stay alive as long as the cursor.
JsonCursor::JsonCursor(std::string_view text, const JsonReadOptions& options)
    : reader_(std::make_unique<JsonReader>(text, options)) {}

// Defined here because destroying the unique_ptr needs the complete JsonReader type.
JsonCursor::~JsonCursor() = default;

// Consumes whitespace only, so it can be repeated. The token is judged by its first byte: "nul"
// peeks as Null and fails later, in value().
Result<JsonToken, JsonError> JsonCursor::peek() {
  auto& r = *reader_;
  r.skip_ws();
  if (r.pos_ >= r.s_.size()) {
    r.eof_error(JsonErrorKind::EofWhileParsingValue);
    return fail(r.err_);
  }
  switch (r.s_[r.pos_]) {
    case '{':
      return JsonToken::Object;
    case '[':
      return JsonToken::Array;
    case '"':
      return JsonToken::String;
    case 'n':
      return JsonToken::Null;
    case 't':
      return JsonToken::True;
    case 'f':
      return JsonToken::False;
    default:
      if (r.s_[r.pos_] == '-' || (r.s_[r.pos_] >= '0' && r.s_[r.pos_] <= '9')) return JsonToken::Number;
      return r.failure_at(JsonErrorKind::ExpectedValue, r.pos_);
  }
}

// Reads one whole value at the current position. Starting from depth_ makes containers entered by
// hand count towards the limit. Inside a container, next_key or next_element must come first,
// since commas and keys are not handled here.
Result<Json, JsonError> JsonCursor::value() {
  Json out;
  if (!reader_->parse_value(out, reader_->depth_)) return fail(reader_->err_);
  return out;
}

// The value is parsed in full and then dropped, so its syntax and nesting are still checked.
// Repeated keys inside it are tolerated, because nobody will read them.
Result<void, JsonError> JsonCursor::skip() {
  auto& r = *reader_;
  const DuplicateKeys kept = r.duplicates_;
  r.duplicates_ = DuplicateKeys::KeepLast;
  Json dropped;
  const bool ok = r.parse_value(dropped, r.depth_);
  // Restored before the result is tested, so a failure does not leave the relaxed setting behind.
  r.duplicates_ = kept;
  if (!ok) return fail(r.err_);
  return {};
}

Result<void, JsonError> JsonCursor::begin_object() {
  return reader_->open('{') ? Result<void, JsonError>() : fail(reader_->err_);
}

Result<void, JsonError> JsonCursor::begin_array() {
  return reader_->open('[') ? Result<void, JsonError>() : fail(reader_->err_);
}

// An empty optional means the closing brace was read and the object left. Otherwise the colon is
// consumed too, and the member's value must be read or skipped before the next call.
Result<std::optional<std::string>, JsonError> JsonCursor::next_key() {
  auto& r = *reader_;
  std::optional<std::string> key;
  if (!r.next_member(key)) return fail(r.err_);
  return key;
}

// False means the closing bracket was read; after true, the element must be consumed before asking
// again.
Result<bool, JsonError> JsonCursor::next_element() {
  auto& r = *reader_;
  bool more = false;
  if (!r.next_in_array(more)) return fail(r.err_);
  return more;
}

Result<void, JsonError> JsonCursor::finish() {
  auto& r = *reader_;
  r.skip_ws();
  if (r.pos_ < r.s_.size()) return r.failure_at(JsonErrorKind::TrailingCharacters, r.pos_);
  return {};
}

// Right after peek() this is the first byte of the upcoming value.
size_t JsonCursor::offset() const { return reader_->pos_; }

size_t JsonCursor::key_last() const { return reader_->key_last_; }

// The last byte consumed, or 0 when nothing has been read.
size_t JsonCursor::last() const { return reader_->pos_ == 0 ? 0 : reader_->pos_ - 1; }

// Builds an error for the caller without changing the cursor's position or its stored error.
JsonError JsonCursor::error_at(JsonErrorKind kind, size_t at, std::string message) const {
  return reader_->error_at(kind, at, {}, std::move(message));
}

std::string write_json_number_f64(double v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out as a fixed point number while the
  // decimal exponent stays within [-5, 16), in exponent form beyond.
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double. That takes at most 24 characters in this format, well inside the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const size_t e_pos = sci.find('e');
  // Splits the number into bare digits and an exponent: 1234.5 arrives as "1.2345e+03", giving
  // digits "12345", length 5 and kk 4, the number of digits before the point.
  std::string digits;
  for (size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits += sci[k];
  const int exp10 = std::atoi(sci.c_str() + e_pos + 1);  // v = d.ddd × 10^exp10
  const int length = int(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  if (kk > length && kk <= 16) {
    // Whole number with fewer digits than places: 1.5e10 has digits "15" and kk 11, so nine zeros
    // and ".0" follow.
    out += digits;
    out.append(size_t(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside or right after the digits: "12345" with kk 4 gives 1234.5, and "123"
    // with kk 3 gives 123.0.
    out += digits.substr(0, size_t(kk));
    out += '.';
    if (kk < length) {
      out += digits.substr(size_t(kk));
    } else {
      out += '0';
    }
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00012 has digits "12" and kk -3, so three zeros go between the point and
    // the digits.
    out += "0.";
    out.append(size_t(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // No plus sign or padding is written: 1e16 has kk 17 and prints as "1e16", and 1.5e-7 prints
    // as "1.5e-7".
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string write_json_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

// Indents by two spaces and adds no newline at the end.
std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string write_json_pretty_ordered(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string write_json_compact_ordered(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

}  // namespace veskar
