/*
 * Turns the bytes of an XMP packet into separate pieces of text: attribute values, element text,
 * comments and processing instructions. The packet is decoded to UTF-8, checked for an encoding
 * declaration that contradicts it and for markup that is not handled, then scanned with a stack of
 * open elements. A shared UnitReader collects the pieces and enforces the limits. A problem at any
 * stage fails the whole packet, so a caller does not get a partial list.
 */
#include "veskar/detect/xmp_text.hpp"

#include <optional>

#include "veskar/detect/text_string.hpp"

namespace veskar {
namespace {

bool has_prefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// The text of the packet after the byte-order checks, and what the bytes
// said about their order.
struct Decoded {
  std::string text;
  bool mark = false;     // a byte-order mark was present
  bool utf16be = false;  // read as UTF-16 big-endian (by mark or by 00 3C)
  bool utf16le = false;
};

// Appends the decoded text to |out|. On failure |out| may already hold the part before the error,
// so the result must be checked before it is used.
Result<void> utf16_to_utf8(std::string& out, std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return fail("odd-length UTF-16");
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> char32_t {
    auto a = static_cast<uint8_t>(bytes[2 * i]);
    auto b = static_cast<uint8_t>(bytes[2 * i + 1]);
    return big_endian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  for (size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    // A high and a low surrogate form one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. The test on i + 1 comes before the reads of the next unit, so a high
    // surrogate at the very end is not paired past the buffer but falls to the error below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return fail("invalid UTF-16");
    } else {
      append_utf8(out, u);
    }
  }
  return {};
}

Result<void> utf8_checked(std::string& out, std::string_view bytes) {
  if (!valid_utf8(bytes)) return fail("invalid UTF-8");
  out.assign(bytes);
  return {};
}

Result<Decoded> decode_packet(std::string_view b) {
  Decoded d;
  Result<void> r;
  // Must precede the UTF-16 tests, as FF FE 00 00 also begins with the UTF-16 little-endian mark.
  // The lengths are explicit because a plain literal would be cut at its first zero byte.
  if (b.size() > 3 && (has_prefix(b, std::string_view("\xFF\xFE\x00\x00", 4)) ||
                       has_prefix(b, std::string_view("\x00\x00\xFE\xFF", 4)))) {
    return fail("UTF-32 is not handled");
  }
  if (b.size() >= 3 && has_prefix(b, "\xEF\xBB\xBF")) {
    d.mark = true;
    r = utf8_checked(d.text, b.substr(3));
  } else if (has_prefix(b, "\xFE\xFF")) {
    d.mark = d.utf16be = true;
    r = utf16_to_utf8(d.text, b.substr(2), true);
  } else if (has_prefix(b, "\xFF\xFE")) {
    d.mark = d.utf16le = true;
    r = utf16_to_utf8(d.text, b.substr(2), false);
  } else if (has_prefix(b, std::string_view("\x00\x3C", 2))) {
    // Without a mark, a leading '<' shows the byte order: 00 3C is big-endian and 3C 00
    // little-endian. Those bytes are text, so nothing is stripped, unlike a mark.
    d.utf16be = true;
    r = utf16_to_utf8(d.text, b, true);
  } else if (has_prefix(b, std::string_view("\x3C\x00", 2))) {
    d.utf16le = true;
    r = utf16_to_utf8(d.text, b, false);
  } else {
    r = utf8_checked(d.text, b);
  }
  if (!r) return fail(r.error());
  return d;
}

// declared_encoding reads the encoding pseudo-attribute of the declaration
// at the start of |text|; none when it cannot be read that way.
std::optional<std::string> declared_encoding(std::string_view text) {
  size_t end = text.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view decl = text.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  // Steps over the 8 letters of "encoding"; white space is allowed on both sides of the equals
  // sign.
  size_t i = at + 8;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return std::nullopt;
  ++i;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
  const char quote = decl[i++];
  size_t close = decl.find(quote, i);
  if (close == std::string_view::npos) return std::nullopt;
  std::string value(decl.substr(i, close - i));
  // Lower-cased so that the caller can compare exactly: "UTF-8" becomes "utf-8".
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return value;
}

Result<void> check_declaration(const Decoded& d) {
  const std::string& text = d.text;
  // Text without a declaration has nothing to contradict its bytes and passes.
  if (!has_prefix(text, "<?xml")) return {};
  std::optional<std::string> enc = declared_encoding(text);
  if (!enc) {
    if (text.find("encoding") != std::string::npos) return fail("an unreadable encoding declaration");
    return {};
  }
  if (*enc == "utf-8" || *enc == "utf-16") return {};
  // A byte order named in the declaration must be the one the bytes show.
  if (*enc == "utf-16be" || *enc == "utf-16le") {
    // The flags come from the bytes, not from the declaration. A packet that starts with 3C 00
    // sets utf16le, so declaring utf-16be fails.
    const bool matches = *enc == "utf-16be" ? d.utf16be : d.utf16le;
    if (matches) return {};
    return fail("the declared encoding does not match the bytes");
  }
  return fail("an encoding other than UTF-8 or UTF-16 is declared");
}

bool is_xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

Result<uint32_t> parse_char_reference(std::string_view body) {
  // |body| is what stands between "&#" and ";".
  uint32_t base = 10;
  // For "x41" the base becomes 16 and the digits give 4, then 4 * 16 + 1 = 65, the letter A.
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty()) return fail("a bad character reference");
  uint64_t value = 0;
  for (char c : body) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fail("a bad character reference");
    }
    value = value * base + digit;
    // Tested after each digit, so the value is at most 0x10FFFF before the next multiplication and
    // a long run of digits cannot wrap around.
    if (value > 0x10FFFF) return fail("a bad character reference");
  }
  if (value >= 0xD800 && value <= 0xDFFF) return fail("a bad character reference");
  if (!is_xml_char(static_cast<uint32_t>(value))) return fail("a character reference to a character XML forbids");
  return static_cast<uint32_t>(value);
}

// Collects the units under two limits, the total bytes and the number of units. Going over either
// is an error, not a silent cut.
class UnitReader {
 public:
  explicit UnitReader(uint64_t allowance) : allowance_(allowance) {}

  // add appends one unit under the bounds.
  Result<void> add(std::string unit) {
    if (is_blank_text(unit)) return {};
    // Blank units return above and cost nothing. Text inside nested elements is charged each time
    // it appears in a unit, so the total can exceed the packet's own text.
    total_ += unit.size();
    if (total_ > allowance_) return fail("more text than the sweep's byte budget");
    if (units_.size() >= kMaxXmpTextUnits) return fail("more text units than the sweep's bound");
    units_.push_back(std::move(unit));
    return {};
  }

  std::vector<std::string> take() { return std::move(units_); }

 private:
  uint64_t allowance_;
  uint64_t total_ = 0;
  std::vector<std::string> units_;
};

// An open element. For <a>x<b>y</b>z</a>, the direct text of a is "xz" and its full text "xyz";
// keeping both lets a match succeed on a word that inner markup splits.
struct Frame {
  std::string name;
  std::string direct_text;
  std::string full_text;
};

std::string_view first_word(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && !is_xml_space(s[n]) && s[n] != '/') ++n;
  return s.substr(0, n);
}

// read_tag handles the text between "<" and ">" of a start, end or empty tag.
Result<void> read_tag(std::string_view tag, std::vector<Frame>& stack, UnitReader& units) {
  // Takes quoted values in pairs and jumps to the closing quote, so in a="it's" the apostrophe
  // does not open a value. References are decoded after the value is cut out, so &quot; cannot end
  // it early.
  for (size_t i = 0; i < tag.size(); ++i) {
    if (tag[i] != '"' && tag[i] != '\'') continue;
    size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return fail("an unterminated attribute value");
    auto value = decode_xml_references(tag.substr(i + 1, close - i - 1));
    if (!value) return fail(value.error());
    if (auto r = units.add(std::move(value.value())); !r) return r;
    i = close;
  }
  if (has_prefix(tag, "/")) {
    // The bottom frame belongs to scan() and is not an element, so a stack of one has nothing to
    // close.
    if (stack.size() == 1) return fail("a close tag that closes nothing");
    Frame frame = std::move(stack.back());
    stack.pop_back();
    std::string_view closing = trim_xml_space(tag.substr(1));
    size_t n = 0;
    while (n < closing.size() && !is_xml_space(closing[n])) ++n;
    if (closing.substr(0, n) != frame.name) return fail("a close tag that does not match the open element");
    // Compared before either string is moved from. Equal texts, as in an element without child
    // text, give one unit instead of two.
    const bool differ = frame.full_text != frame.direct_text;
    if (auto r = units.add(std::move(frame.direct_text)); !r) return r;
    // Only the full text goes up, so the parent's direct text stays free of its children's. It has
    // to be copied before the move below.
    stack.back().full_text += frame.full_text;
    if (differ) {
      if (auto r = units.add(std::move(frame.full_text)); !r) return r;
    }
    return {};
  }
  // An empty tag opens no frame; its attribute values were already added above.
  if (!tag.empty() && tag.back() == '/') return {};
  stack.push_back(Frame{std::string(first_word(tag)), {}, {}});
  return {};
}

Result<std::vector<std::string>> scan(std::string_view text, UnitReader& units) {
  // Starts with one unnamed frame for text outside the elements, so stack.back() is valid
  // throughout the scan.
  std::vector<Frame> stack(1);
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '<') {
      size_t next = text.find('<', pos);
      if (next == std::string_view::npos) next = text.size();
      auto data = decode_xml_references(text.substr(pos, next - pos));
      if (!data) return fail(data.error());
      stack.back().direct_text += data.value();
      stack.back().full_text += data.value();
      pos = next;
      continue;
    }
    std::string_view rest = text.substr(pos);
    // Tested before the general "<!" case, which shares its first two characters and is refused.
    // The body is added undecoded, since XML does not expand references inside comments or
    // processing instructions.
    if (has_prefix(rest, "<!--")) {
      size_t end = text.find("-->", pos + 4);
      if (end == std::string_view::npos) return fail("an unterminated comment");
      if (auto r = units.add(std::string(text.substr(pos + 4, end - pos - 4))); !r) return fail(r.error());
      pos = end + 3;
    } else if (has_prefix(rest, "<?")) {
      size_t end = text.find("?>", pos + 2);
      if (end == std::string_view::npos) return fail("an unterminated processing instruction");
      if (auto r = units.add(std::string(text.substr(pos + 2, end - pos - 2))); !r) return fail(r.error());
      pos = end + 2;
    } else if (has_prefix(rest, "<!")) {
      return fail("a markup declaration is not handled");
    } else {
      size_t end = text.find('>', pos + 1);
      if (end == std::string_view::npos) return fail("an unterminated tag");
      if (auto r = read_tag(text.substr(pos + 1, end - pos - 1), stack, units); !r) return fail(r.error());
      pos = end + 1;
    }
  }
  if (stack.size() > 1) return fail("an element left open");
  // Only the direct text of the bottom frame is added; its full text would run the text of the
  // whole packet together into one more unit.
  if (auto r = units.add(std::move(stack.front().direct_text)); !r) return fail(r.error());
  return units.take();
}

}  // namespace

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". A bare ampersand with no later semicolon is an error.
Result<std::string> decode_xml_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return fail("an unterminated reference");
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    if (has_prefix(name, "#")) {
      auto c = parse_char_reference(name.substr(1));
      if (!c) return fail(c.error());
      append_utf8(out, c.value());
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else {
      // Just the five names XML predefines are known. Others would need a declaration, and packets
      // with declarations are refused.
      return fail("an undeclared entity reference");
    }
    pos = semi + 1;
  }
  return out;
}

Result<std::vector<std::string>> read_xmp_text_units(std::string_view bytes, uint64_t byte_allowance) {
  auto decoded = decode_packet(bytes);
  if (!decoded) return fail(decoded.error());
  const std::string& text = decoded->text;
  // UTF-16 text with neither a mark nor a leading '<' is read as UTF-8, where its zero bytes are
  // valid; this is where it gets caught.
  if (text.find('\0') != std::string::npos) return fail("a NUL character (wrong encoding)");
  if (auto r = check_declaration(decoded.value()); !r) return fail(r.error());
  // Searched for in the whole text, so these words refuse the packet even inside a comment, which
  // scan() itself would accept.
  if (text.find("<!DOCTYPE") != std::string::npos || text.find("<!ENTITY") != std::string::npos) {
    return fail("a DOCTYPE or entity declaration is not handled");
  }
  if (text.find("<![CDATA[") != std::string::npos) return fail("a CDATA section is not handled");
  UnitReader units(byte_allowance);
  return scan(text, units);
}

}  // namespace veskar
