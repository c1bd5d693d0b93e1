#include "veskar/base/json.hpp"

#include "veskar/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace veskar {
namespace {

class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& options) : s_(text), opt_(options) {}

  Result<Json, JsonError> run() {
    Json value;
    if (!parse_value(value, 0)) return fail(std::move(err_));
    skip_ws();
    if (pos_ < s_.size()) return failure_at(JsonErrorKind::TrailingCharacters, pos_);
    return value;
  }

 private:
  std::string_view s_;
  const JsonReadOptions& opt_;
  size_t pos_ = 0;
  JsonError err_{JsonErrorKind::ExpectedValue};

  // Sets the error at byte |at| (or the last byte when |at| is past the end).
  Failure<JsonError> failure_at(JsonErrorKind kind, size_t at, std::string key = {}) {
    set_error(kind, at, std::move(key));
    return fail(err_);
  }

  bool set_error(JsonErrorKind kind, size_t at, std::string key = {}) {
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
    err_ = JsonError{kind, line, column, std::move(key)};
    return false;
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

  bool parse_value(Json& out, size_t depth) {
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
    const char c = s_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string str;
        if (!parse_string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case 't': return parse_literal("true", Json(true), out);
      case 'f': return parse_literal("false", Json(false), out);
      case 'n': return parse_literal("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return set_error(JsonErrorKind::ExpectedValue, pos_);
    }
  }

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
    if (depth > opt_.max_depth) return set_error(JsonErrorKind::RecursionLimitExceeded, pos_);
    return true;
  }

  bool parse_array(Json& out, size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;  // '['
    out = Json::array();
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingList);
    if (s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Json element;
      if (!parse_value(element, depth)) return false;
      out.push_back(std::move(element));
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingList);
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != ',') return set_error(JsonErrorKind::ExpectedListCommaOrEnd, pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
      if (s_[pos_] == ']') return set_error(JsonErrorKind::TrailingComma, pos_);
    }
  }

  bool parse_object(Json& out, size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;  // '{'
    out = Json::object();
    skip_ws();
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
    if (s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
      if (s_[pos_] != '"') {
        if (s_[pos_] == '}') return set_error(JsonErrorKind::TrailingComma, pos_);
        return set_error(JsonErrorKind::KeyMustBeString, pos_);
      }
      std::string key;
      if (!parse_string(key)) return false;
      const size_t key_end = pos_ - 1;
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
      if (s_[pos_] != ':') return set_error(JsonErrorKind::ExpectedColon, pos_);
      ++pos_;
      Json value;
      if (!parse_value(value, depth)) return false;
      auto& obj = out.get_ref<Json::object_t&>();
      auto [it, inserted] = obj.try_emplace(key);
      if (!inserted && opt_.duplicate_keys == DuplicateKeys::Refuse)
        return set_error(JsonErrorKind::DuplicateKey, key_end, std::move(key));
      it->second = std::move(value);
      skip_ws();
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingObject);
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (s_[pos_] != ',') return set_error(JsonErrorKind::ExpectedObjectCommaOrEnd, pos_);
      ++pos_;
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
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s_[k]); };
    const uint8_t c = b(i);
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (i + n > s_.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    return n;
  }

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
      const uint8_t c = static_cast<uint8_t>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return set_error(JsonErrorKind::ControlCharacterInString, pos_);
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingString);
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            uint32_t unit;
            if (!read_hex4(unit)) return false;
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
          default: return set_error(JsonErrorKind::InvalidEscape, pos_ - 1);
        }
        continue;
      }
      if (c < 0x80) {
        out += char(c);
        ++pos_;
        continue;
      }
      const size_t n = utf8_length(pos_);
      if (n == 0) return set_error(JsonErrorKind::InvalidUtf8, pos_);
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool parse_number(Json& out) {
    const size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= s_.size()) return eof_error(JsonErrorKind::EofWhileParsingValue);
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
        if (r.ec == std::errc() && r.ptr == last && i != 0) {
          out = Json(i);
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow to zero is an ordinary value; only overflow is refused.
      if (std::fabs(std::strtod(std::string(first, last).c_str(), nullptr)) == HUGE_VAL)
        return set_error(JsonErrorKind::NumberOutOfRange, pos_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return set_error(JsonErrorKind::InvalidNumber, start);
    }
    if (!std::isfinite(d)) return set_error(JsonErrorKind::NumberOutOfRange, pos_ - 1);
    out = Json(d);
    return true;
  }
};

void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& v, int indent, int level) {
  const auto newline = [&](int lvl) {
    out += '\n';
    out.append(size_t(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_float: out += write_json_number_f64(v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::binary: {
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
    case Json::value_t::array: {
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
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (indent) newline(level + 1);
        write_string(out, key);
        out += indent ? ": " : ":";
        write_value(out, e, indent, level + 1);
      }
      if (indent) newline(level);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string json_error_description(const JsonError& e) {
  switch (e.kind) {
    case JsonErrorKind::EofWhileParsingValue: return "EOF while parsing a value";
    case JsonErrorKind::EofWhileParsingString: return "EOF while parsing a string";
    case JsonErrorKind::EofWhileParsingList: return "EOF while parsing a list";
    case JsonErrorKind::EofWhileParsingObject: return "EOF while parsing an object";
    case JsonErrorKind::ExpectedValue: return "expected value";
    case JsonErrorKind::ExpectedColon: return "expected `:`";
    case JsonErrorKind::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case JsonErrorKind::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case JsonErrorKind::KeyMustBeString: return "key must be a string";
    case JsonErrorKind::TrailingComma: return "trailing comma";
    case JsonErrorKind::InvalidEscape: return "invalid escape";
    case JsonErrorKind::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case JsonErrorKind::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case JsonErrorKind::ControlCharacterInString: return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonErrorKind::InvalidUtf8: return "invalid UTF-8 in string";
    case JsonErrorKind::InvalidNumber: return "invalid number";
    case JsonErrorKind::NumberOutOfRange: return "number out of range";
    case JsonErrorKind::DuplicateKey: return "duplicate field `" + e.key + "`";
    case JsonErrorKind::RecursionLimitExceeded: return "recursion limit exceeded";
    case JsonErrorKind::TrailingCharacters: return "trailing characters";
  }
  return "invalid JSON";
}

std::string json_error_text(const JsonError& e) {
  return json_error_description(e) + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
}

Result<Json, JsonError> parse_json(std::string_view text, const JsonReadOptions& options) {
  return Reader(text, options).run();
}

std::string write_json_number_f64(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out as a fixed point number while the
  // decimal exponent stays within [-5, 16), in exponent form beyond.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits += sci[k];
  const int exp10 = std::atoi(sci.c_str() + e_pos + 1);  // v = d.ddd × 10^exp10
  const int length = int(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  if (kk > length && kk <= 16) {
    out += digits;
    out.append(size_t(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, size_t(kk));
    out += '.';
    if (kk < length) {
      out += digits.substr(size_t(kk));
    } else {
      out += '0';
    }
  } else if (kk > -5 && kk <= 0) {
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
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string write_json_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace veskar
