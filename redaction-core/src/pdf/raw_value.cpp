/*
 * Parses PDF values from raw bytes into Json and turns such Json into Object values.
 * parse_raw_value moves a shared RawCursor forward and calls itself for arrays and dictionaries,
 * while json_to_object hands its input to convert, which recurses in the same way. The two halves
 * agree on a text form: a name is a string starting with "/", a reference is a string such as "12
 * 0 R", and PDF strings become null, so their content is not carried over.
 */
#include "veskar/pdf/raw_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

namespace {

int hex_digit_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one byte as the UTF-8 form of the code point with the same value, so the Json text stays
// valid UTF-8. 0xE9 becomes 0xC3 0xA9; latin1_bytes undoes this.
void append_latin1(std::string& out, uint8_t b) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else {
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
}

// parse_decimal_integer reads an optional sign and digits fitting signed 64
// bits.
std::optional<int64_t> parse_decimal_integer(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return std::nullopt;
  uint64_t mag = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(t[k] - '0');
    if (mag > (UINT64_MAX - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (!neg && mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative range reaches one further than the positive, so "-9223372036854775808" is
  // accepted. Subtracting from zero in unsigned arithmetic then avoids negating a signed value
  // that has no positive partner.
  if (neg && mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

// parse_decimal_float reads sign, digits, decimal point and exponent; none
// for anything else or a value that is not finite.
std::optional<double> parse_decimal_float(std::string_view t) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  // The sign is taken off here and put back at the end, because from_chars does not accept a
  // leading plus.
  std::string_view body = t.substr(i);
  size_t k = 0, mant_digits = 0;
  while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++mant_digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++mant_digits;
  }
  // The mantissa needs a digit on at least one side of the point: "5." and ".5" pass this test,
  // while "." and "+" do not. Checking the form by hand also keeps out words such as "inf" and
  // "nan", which from_chars would read.
  if (mant_digits == 0) return std::nullopt;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    size_t exp_digits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (k != body.size()) return std::nullopt;
  std::string text(body);
  if (text[0] == '.') text.insert(text.begin(), '0');  // from_chars wants a digit first on some paths
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not finite.
    bool big = false;
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || text[e + 1] != '-') big = true;
    if (big) return std::nullopt;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

}  // namespace

bool is_white_or_delimiter(uint8_t c) { return is_pdf_white(c) || is_pdf_delimiter(c); }

void RawCursor::skip_blank() { pos = skip_ws_comments(bytes, pos); }

// Does not skip white space first, so at a blank or a delimiter it returns an empty token and the
// cursor stays put. The start is clamped because substr throws when the position lies past the
// end.
std::string_view RawCursor::next_token() {
  size_t start = std::min(pos, bytes.size());
  size_t k = start;
  while (k < bytes.size() && !is_white_or_delimiter(static_cast<uint8_t>(bytes[k]))) ++k;
  pos = k;
  return bytes.substr(start, k - start);
}

std::optional<uint64_t> RawCursor::next_unsigned() {
  skip_blank();
  std::string_view t = next_token();
  // Eighteen digits stay well below the 64-bit limit, so the loop needs no overflow test. The
  // cursor has already moved past the token when this fails, and parse_raw_value restores it.
  if (t.empty() || t.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Leaves the cursor just after the value on success; after a failure its position has no meaning,
// and enclosing calls give up as well. Depth 16 is the last one accepted, the same limit as in
// scan_raw_value.
std::optional<Json> parse_raw_value(RawCursor& cur, size_t depth) {
  if (depth > 16) return std::nullopt;
  cur.skip_blank();
  if (cur.at_end()) return std::nullopt;
  const std::string_view b = cur.bytes;
  const uint8_t c = static_cast<uint8_t>(b[cur.pos]);
  switch (c) {
    // The content is dropped, but the end must still be found correctly for the next value to be
    // read. A backslash skips the byte after it, so an escaped parenthesis does not change the
    // nesting count.
    case '(': {
      int nest = 0;
      for (size_t k = cur.pos; k < b.size(); ++k) {
        char x = b[k];
        if (x == '\\') {
          ++k;
        } else if (x == '(') {
          ++nest;
        } else if (x == ')' && --nest == 0) {
          cur.pos = k + 1;
          return Json(nullptr);
        }
      }
      return std::nullopt;
    }
    case '/': {
      ++cur.pos;
      std::string_view raw = cur.next_token();
      // The slash stays in the result, as it is what sets a name apart from a reference once both
      // are Json strings.
      std::string out = "/";
      for (size_t i = 0; i < raw.size(); ++i) {
        uint8_t x = static_cast<uint8_t>(raw[i]);
        if (x != '#') {
          append_latin1(out, x);
          continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        uint8_t h = static_cast<uint8_t>(raw[i + 1]), l = static_cast<uint8_t>(raw[i + 2]);
        int hv = hex_digit_value(h), lv = hex_digit_value(l);
        if (h == '+' && lv >= 0) {
          append_latin1(out, static_cast<uint8_t>(lv));
        } else if (hv >= 0 && lv >= 0) {
          // The decoded byte goes through append_latin1 like an unescaped one, so "#E9" and a raw
          // 0xE9 byte give the same key text.
          append_latin1(out, static_cast<uint8_t>((hv << 4) | lv));
        } else {
          return std::nullopt;
        }
        i += 2;
      }
      return Json(std::move(out));
    }
    case '[': {
      ++cur.pos;
      Json arr = Json::array();
      for (;;) {
        cur.skip_blank();
        if (cur.at_end()) return std::nullopt;
        if (b[cur.pos] == ']') {
          ++cur.pos;
          return arr;
        }
        auto v = parse_raw_value(cur, depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
      }
    }
    case '<': {
      // Two opening brackets start a dictionary and must be told apart from a hexadecimal string,
      // which would end at the first ">".
      if (cur.pos + 1 < b.size() && b[cur.pos + 1] == '<') {
        cur.pos += 2;
        Json obj = Json::object();
        for (;;) {
          cur.skip_blank();
          if (cur.at_end()) return std::nullopt;
          if (b.substr(cur.pos, 2) == ">>") {
            cur.pos += 2;
            return obj;
          }
          auto key = parse_raw_value(cur, depth + 1);
          // A reference is returned as a string too, so the type test alone would accept "12 0 R"
          // as a key; the test for the leading slash rules it out.
          if (!key || !key->is_string()) return std::nullopt;
          const std::string& k = key->get_ref<const std::string&>();
          if (k.empty() || k[0] != '/') return std::nullopt;
          auto v = parse_raw_value(cur, depth + 1);
          if (!v) return std::nullopt;
          // A repeated key overwrites the earlier value, so the last one in the dictionary counts.
          obj[k] = std::move(*v);
        }
      }
      size_t close = b.find('>', cur.pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      cur.pos = close + 1;
      return Json(nullptr);
    }
    case ')':
    case '>':
    case ']':
    case '{':
    case '}':
      return std::nullopt;
    default:
      break;
  }
  std::string_view tok = cur.next_token();
  if (tok == "null") return Json(nullptr);
  if (tok == "true") return Json(true);
  if (tok == "false") return Json(false);
  // Integers are tried before floats so that whole numbers stay exact. One too large for signed 64
  // bits, such as 9223372036854775808, falls through and is read as a float.
  if (auto iv = parse_decimal_integer(tok)) {
    if (*iv < 0) return Json(static_cast<int64_t>(*iv));
    // Remembers the place after the first number, since reading a possible reference moves the
    // cursor. For "[1 2 3]" the 2 is read and "3" is not R, so the cursor returns to just after
    // the 1 and the 2 is parsed again as its own element.
    const size_t after = cur.pos;
    if (auto gen = cur.next_unsigned()) {
      cur.skip_blank();
      if (cur.next_token() == "R") {
        // Rebuilding the text from the numbers drops leading zeros, comments and extra blanks,
        // leaving the single spaces that parse_reference_text insists on.
        return Json(std::to_string(*iv) + " " + std::to_string(*gen) + " R");
      }
    }
    cur.pos = after;
    return Json(static_cast<uint64_t>(*iv));
  }
  if (auto fv = parse_decimal_float(tok)) return Json(*fv);
  return std::nullopt;
}

namespace {

// latin1_bytes decodes UTF-8 |s| and cuts each code point to its low 8 bits.
std::string latin1_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp = c;
    size_t n = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 1;
    }
    // Stops at the end of the text, so a sequence cut short cannot read past it. For 0xC3 0xA9 the
    // value starts as 3 and becomes 0xE9. A code point such as U+0141 is cut to 0x41.
    for (size_t k = 1; k <= n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out.push_back(static_cast<char>(cp & 0xFF));
    i += n + 1;
  }
  return out;
}

// Never fails: input without a matching Object form becomes null.
Object convert(const Json& v, size_t depth) {
  switch (v.type()) {
    case Json::value_t::null:
      return Object::null();
    case Json::value_t::boolean:
      return Object::boolean(v.get<bool>());
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // Object integers are signed, so a larger unsigned value is kept as an approximate real
      // instead of wrapping to a negative number.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Object::integer(static_cast<int64_t>(u));
      return Object::real(static_cast<float>(u));
    }
    case Json::value_t::number_integer:
      return Object::integer(v.get<int64_t>());
    case Json::value_t::number_float: {
      // Rounded to single precision; a magnitude beyond the float range is
      // held at the largest float rather than becoming infinite.
      double d = v.get<double>();
      const double fmax = static_cast<double>(std::numeric_limits<float>::max());
      // NaN is unequal to itself, and both range tests below are false for it, so it has to be
      // caught before them.
      if (!(d == d)) return Object::null();
      if (d > fmax) d = fmax;
      if (d < -fmax) d = -fmax;
      return Object::real(static_cast<float>(d));
    }
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (!s.empty() && s[0] == '/') return Object::name(latin1_bytes(std::string_view(s).substr(1)));
      // A string that is neither a name nor a readable reference ends up as null. That includes "1
      // 70000 R", which parse_raw_value accepts but whose generation does not fit 16 bits.
      if (auto id = parse_reference_text(s)) return Object(*id);
      return Object::null();
    }
    case Json::value_t::array: {
      Array arr;
      arr.reserve(v.size());
      // Elements nested too deep become null instead of being left out, so the array keeps its
      // length and positions.
      for (const Json& e : v) arr.push_back(depth < kMaxNesting ? convert(e, depth + 1) : Object::null());
      return Object(std::move(arr));
    }
    case Json::value_t::object: {
      Dictionary d;
      for (auto it = v.begin(); it != v.end(); ++it) {
        std::string_view key = it.key();
        if (!key.empty() && key[0] == '/') key.remove_prefix(1);
        d.set(latin1_bytes(key), depth < kMaxNesting ? convert(it.value(), depth + 1) : Object::null());
      }
      return Object(std::move(d));
    }
    default:
      return Object::null();
  }
}

// parse_field reads decimal digits with an optional leading "+" up to |max|.
std::optional<uint64_t> parse_field(std::string_view f, uint64_t max) {
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the value small before the next multiplication. With the
    // 16-bit and 32-bit limits used below, the 64-bit value cannot overflow, however many digits
    // are given.
    if (v > max) return std::nullopt;
  }
  return v;
}

}  // namespace

Object json_to_object(const Json& value) { return convert(value, 0); }

std::optional<ObjectId> parse_reference_text(std::string_view text) {
  // The length test comes first because the subtraction would wrap on a shorter text.
  if (text.size() < 2 || text.substr(text.size() - 2) != " R") return std::nullopt;
  std::string_view rest = text.substr(0, text.size() - 2);
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view a = rest.substr(0, sp), g = rest.substr(sp + 1);
  // Exactly one space may separate the two numbers. "12 0 R" splits into "12" and "0", while a
  // doubled space or a third number leaves a space in the second part and gives none.
  if (a.empty() || g.empty() || g.find(' ') != std::string_view::npos) return std::nullopt;
  auto num = parse_field(a, UINT32_MAX);
  auto gen = parse_field(g, UINT16_MAX);
  if (!num || !gen) return std::nullopt;
  return ObjectId{static_cast<uint32_t>(*num), static_cast<uint16_t>(*gen)};
}

}  // namespace veskar
