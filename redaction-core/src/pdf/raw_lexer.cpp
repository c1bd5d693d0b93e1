/*
 * Scans raw PDF bytes without building objects, then uses those scans to judge whether a file has
 * a plain linearized layout. The small scanners take a byte view and a position and report where
 * they stopped, so larger ones chain them: scan_raw_value steps over one value, read_xref_links
 * uses it to pick links out of a dictionary, and is_plain_structure walks a byte range item by
 * item. is_linearized_file combines these with the cross-reference entries of a loaded Document.
 * No state is kept between calls, and input that does not fit the expected form gives an empty
 * result or false.
 */
#include "veskar/pdf/raw_lexer.hpp"

#include <algorithm>
#include <unordered_set>

#include "veskar/base/utf8.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// digit_run returns the length of the run of ASCII digits at |pos|.
size_t digit_run(std::string_view b, size_t pos) {
  size_t k = pos;
  while (k < b.size() && is_digit(at(b, k))) ++k;
  return k - pos;
}

}  // namespace

// Records the offset just past the marker, so one found at 100 is stored as 105, in ascending
// order. is_linearized_file uses such an end directly as a prefix length, and line ends after the
// marker are not counted in it.
EofSections find_eof_markers(std::string_view bytes) {
  EofSections found;
  for (size_t at = bytes.find("%%EOF"); at != std::string_view::npos; at = bytes.find("%%EOF", at + 5)) {
    found.ends.push_back(at + 5);
  }
  return found;
}

// A position at or past the end comes back unchanged, so callers must still check bounds before
// they index. A comment stops before its CR or LF, which the next turn takes as white space. Lines
// such as "%%EOF" vanish here as comments too.
size_t skip_ws_comments(std::string_view bytes, size_t pos) {
  while (pos < bytes.size()) {
    uint8_t c = at(bytes, pos);
    if (is_pdf_white(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

bool is_pdf_delimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// A slash followed directly by white space or a delimiter gives an empty name, not none. The raw
// text still holds its "#" escapes, so compare it through unescape_name where an escaped spelling
// matters.
std::optional<NameToken> scan_name_token(std::string_view bytes, size_t pos) {
  if (pos >= bytes.size() || bytes[pos] != '/') return std::nullopt;
  size_t k = pos + 1;
  while (k < bytes.size() && !is_pdf_white(at(bytes, k)) && !is_pdf_delimiter(at(bytes, k))) ++k;
  return NameToken{bytes.substr(pos + 1, k - pos - 1), k};
}

// In "Pr#65v" the pair "65" gives h = 6 and l = 5, so byte 0x65 is added and the result is "Prev".
// An escape cut short, as in "A#4", or one with other characters fails the whole name.
std::optional<std::string> unescape_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '#') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    std::string_view pair = raw.substr(i + 1, 2);
    if (pair.size() < 2 || !valid_utf8(pair)) return std::nullopt;
    int h = hex_digit(at(pair, 0)), l = hex_digit(at(pair, 1));
    // A plus sign counts as the sign of a one-digit number, so "#+5" gives byte 5. It needs its
    // own branch because hex_digit returns -1 for it; parse_raw_value follows the same rule.
    if (pair[0] == '+' && l >= 0) {
      out.push_back(static_cast<char>(l));
    } else if (h >= 0 && l >= 0) {
      out.push_back(static_cast<char>((h << 4) | l));
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  return out;
}

std::optional<std::pair<uint32_t, size_t>> parse_u32_digits(std::string_view bytes, size_t pos) {
  size_t n = digit_run(bytes, pos);
  // UINT32_MAX has ten digits, and any ten-digit number fits the 64-bit accumulator, so the loop
  // needs no overflow test. Leading zeros count towards the ten.
  if (n == 0 || n > 10) return std::nullopt;
  uint64_t v = 0;
  for (size_t k = pos; k < pos + n; ++k) v = v * 10 + (at(bytes, k) - '0');
  if (v > UINT32_MAX) return std::nullopt;
  return std::make_pair(static_cast<uint32_t>(v), pos + n);
}

// The end is relative to the view passed in, so a caller that passes a substring must add its own
// start. For "12 0 obj" the number ends at 2, the generation at 4, and the result's end is 8. Both
// gaps need white space, and a comment there is not accepted.
std::optional<HeaderParse> parse_obj_header(std::string_view bytes) {
  auto num = parse_u32_digits(bytes, 0);
  if (!num) return std::nullopt;
  size_t p = num->second;
  size_t ws = p;
  while (p < bytes.size() && is_pdf_white(at(bytes, p))) ++p;
  if (p == ws) return std::nullopt;
  auto gen = parse_u32_digits(bytes, p);
  // The generation is narrowed to 16 bits below; without this limit 65536 would turn into 0.
  if (!gen || gen->first >= 65536) return std::nullopt;
  p = gen->second;
  ws = p;
  while (p < bytes.size() && is_pdf_white(at(bytes, p))) ++p;
  if (p == ws) return std::nullopt;
  if (!starts_at(bytes, p, "obj")) return std::nullopt;
  return HeaderParse{num->first, static_cast<uint16_t>(gen->first), p + 3};
}

// Looks at the bytes alone, so text shaped like a header inside a stream or string is listed as
// well. Offsets are relative to the start of the view and ascend.
std::vector<ObjHeader> find_obj_headers(std::string_view bytes) {
  std::vector<ObjHeader> out;
  size_t i = 0;
  while (i < bytes.size()) {
    // Requiring white space before the digit stops a match from starting inside a number. In "5 1
    // 0 obj" the try at 0 fails because "0" stands where "obj" should, and the try at 2 finds
    // object 1.
    if (is_digit(at(bytes, i)) && (i == 0 || is_pdf_white(at(bytes, i - 1)))) {
      if (auto h = parse_obj_header(bytes.substr(i))) {
        out.push_back(ObjHeader{h->number, h->generation, i});
        i += h->end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// Expects the opening parenthesis at the given position and returns the offset after its partner.
// In "(a(b)\)c)" the depth goes 1, 2, 1, the backslash hides the next parenthesis, and the last
// one brings it to 0, giving 9. An unclosed string gives none.
std::optional<size_t> literal_string_end(std::string_view bytes, size_t pos) {
  size_t nesting = 0;
  for (size_t k = pos; k < bytes.size(); ++k) {
    const char x = bytes[k];
    if (x == '\\') {
      ++k;
    } else if (x == '(') {
      ++nesting;
    } else if (x == ')' && nesting > 0 && --nesting == 0) {
      return k + 1;
    }
  }
  return std::nullopt;
}

// Callers skip white space and comments first, since the byte at the position picks the kind of
// value. Only a plain non-negative integer comes back as Unsigned with its number; other values
// are reported as Other with just their end. Nested containers recurse with a greater depth, and
// depth 17 is malformed, which bounds the stack use.
RawValueScan scan_raw_value(std::string_view b, size_t pos, size_t depth) {
  const RawValueScan malformed{};
  if (depth >= 17 || pos >= b.size()) return malformed;
  const uint8_t c = at(b, pos);
  if (c == '(') {
    const std::optional<size_t> end = literal_string_end(b, pos);
    return end ? RawValueScan{RawValueScan::Kind::Other, 0, *end} : malformed;
  }
  // The byte is known to be a slash, so the scan cannot return none and the dereference holds.
  if (c == '/') return RawValueScan{RawValueScan::Kind::Other, 0, scan_name_token(b, pos)->end};
  // This has to come before the single "<" case, which would otherwise read a dictionary as a
  // hexadecimal string and stop at the first ">".
  if (c == '<' && starts_at(b, pos, "<<")) {
    size_t p = pos + 2;
    for (;;) {
      p = skip_ws_comments(b, p);
      if (starts_at(b, p, ">>")) return RawValueScan{RawValueScan::Kind::Other, 0, p + 2};
      auto key = scan_name_token(b, p);
      if (!key) return malformed;
      auto v = scan_raw_value(b, skip_ws_comments(b, key->end), depth + 1);
      if (v.kind == RawValueScan::Kind::Malformed) return malformed;
      p = v.end;
    }
  }
  if (c == '<') {
    size_t close = b.find('>', pos + 1);
    if (close == std::string_view::npos) return malformed;
    return RawValueScan{RawValueScan::Kind::Other, 0, close + 1};
  }
  if (c == '[') {
    size_t p = pos + 1;
    for (;;) {
      p = skip_ws_comments(b, p);
      if (p < b.size() && b[p] == ']') return RawValueScan{RawValueScan::Kind::Other, 0, p + 1};
      auto v = scan_raw_value(b, p, depth + 1);
      if (v.kind == RawValueScan::Kind::Malformed) return malformed;
      p = v.end;
    }
  }
  size_t end = pos;
  while (end < b.size() && !is_pdf_white(at(b, end)) && !is_pdf_delimiter(at(b, end))) ++end;
  // A stray closing delimiter or a brace leaves the token empty. Failing here also keeps the
  // container loops from turning without moving forward.
  if (end == pos) return malformed;
  std::string_view tok = b.substr(pos, end - pos);
  const RawValueScan other{RawValueScan::Kind::Other, 0, end};
  if (!valid_utf8(tok)) return other;
  std::string_view digits = tok;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digit_run(digits, 0) != digits.size()) return other;
  uint64_t v = 0;
  for (char d : digits) {
    uint64_t dv = static_cast<uint64_t>(d - '0');
    // Tests before multiplying, so the sum cannot wrap. With v = 1844674407370955161 a next digit
    // 5 still fits, while 6 exceeds UINT64_MAX and the token becomes Other.
    if (v > (UINT64_MAX - dv) / 10) return other;
    v = v * 10 + dv;
  }
  // A reference "N G R" is one value.
  size_t p = skip_ws_comments(b, end);
  // Looks ahead without committing. "12 0 R" is consumed whole as Other, but in "[1 2 3]" no R
  // follows the 2, so the first value is Unsigned 1 and ends right after its own digit.
  size_t g = digit_run(b, p);
  if (g > 0) {
    size_t q = skip_ws_comments(b, p + g);
    if (q < b.size() && b[q] == 'R' &&
        (q + 1 == b.size() || is_pdf_white(at(b, q + 1)) || is_pdf_delimiter(at(b, q + 1)))) {
      return RawValueScan{RawValueScan::Kind::Other, 0, q + 1};
    }
  }
  return RawValueScan{RawValueScan::Kind::Unsigned, v, end};
}

// Moves the position past the digits even when it returns none, so a caller that may need to back
// up must pass a copy.
std::optional<uint64_t> next_table_number(std::string_view bytes, size_t& pos) {
  pos = skip_ws_comments(bytes, pos);
  size_t n = digit_run(bytes, pos);
  size_t start = pos;
  pos += n;
  if (n == 0 || n > 10) return std::nullopt;
  uint64_t v = 0;
  for (size_t k = start; k < start + n; ++k) v = v * 10 + (at(bytes, k) - '0');
  return v;
}

// Starts just after the "xref" keyword and reads subsections, each a first number, a count and
// that many rows. It stops quietly where no further pair of numbers follows, usually at the
// trailer, but a bad row fails the whole table. A table without a subsection is not ok.
XrefTableSkip skip_xref_table(std::string_view bytes, size_t pos) {
  XrefTableSkip result;
  size_t p = pos;
  for (;;) {
    // Works on a copy, so a half-read subsection header leaves the end of the last complete
    // subsection intact.
    size_t q = p;
    auto start = next_table_number(bytes, q);
    if (!start) break;
    auto count = next_table_number(bytes, q);
    if (!count) break;
    if (*count > 1'000'000) return XrefTableSkip{};
    for (uint64_t r = 0; r < *count; ++r) {
      q = skip_ws_comments(bytes, q);
      // Checks the 18 bytes with meaning: ten digits, space, five digits, space, then n or f. The
      // line end is left to the skip at the next row, so its length may vary.
      if (q + 18 > bytes.size()) return XrefTableSkip{};
      std::string_view row = bytes.substr(q, 18);
      for (size_t k = 0; k < 10; ++k) {
        if (!is_digit(at(row, k))) return XrefTableSkip{};
      }
      if (row[10] != ' ' || row[16] != ' ') return XrefTableSkip{};
      for (size_t k = 11; k < 16; ++k) {
        if (!is_digit(at(row, k))) return XrefTableSkip{};
      }
      if (row[17] != 'n' && row[17] != 'f') return XrefTableSkip{};
      q += 18;
    }
    result.ok = true;
    result.end = q;
    p = q;
  }
  return result;
}

// Accepts either a classic table with its trailer or an object header followed by a dictionary,
// and then reads both dictionaries with the same loop. Only the links are gathered; the offsets
// they hold are not checked against the file size here.
std::optional<XrefLinks> read_xref_links(std::string_view bytes, size_t offset) {
  size_t p = skip_ws_comments(bytes, offset);
  if (starts_at(bytes, p, "xref")) {
    auto t = skip_xref_table(bytes, p + 4);
    if (!t.ok) return std::nullopt;
    p = skip_ws_comments(bytes, t.end);
    if (!starts_at(bytes, p, "trailer")) return std::nullopt;
    p += 7;
  } else {
    // An offset beyond the file passes through skip_ws_comments unchanged, and substr would throw
    // on it.
    if (p > bytes.size()) return std::nullopt;
    auto h = parse_obj_header(bytes.substr(p));
    if (!h) return std::nullopt;
    p += h->end;
  }
  p = skip_ws_comments(bytes, p);
  if (!starts_at(bytes, p, "<<")) return std::nullopt;
  p += 2;
  XrefLinks links;
  bool seen_prev = false, seen_stm = false;
  for (;;) {
    p = skip_ws_comments(bytes, p);
    if (p >= bytes.size()) return std::nullopt;
    if (starts_at(bytes, p, ">>")) return links;
    auto key = scan_name_token(bytes, p);
    if (!key) return std::nullopt;
    // Names are compared after decoding, so "/Pr#65v" counts as Prev and cannot slip past the
    // duplicate test.
    auto name = unescape_name(key->raw);
    if (!name) return std::nullopt;
    auto v = scan_raw_value(bytes, skip_ws_comments(bytes, key->end), 0);
    if (v.kind == RawValueScan::Kind::Malformed) return std::nullopt;
    if (*name == "Prev") {
      if (v.kind != RawValueScan::Kind::Unsigned || seen_prev) return std::nullopt;
      seen_prev = true;
      links.prev = v.value;
    } else if (*name == "XRefStm") {
      if (v.kind != RawValueScan::Kind::Unsigned || seen_stm) return std::nullopt;
      seen_stm = true;
      links.xref_stm = v.value;
    }
    p = v.end;
  }
}

namespace {

// plain_trailer reads "trailer << ... >>" at |p| under the plain-key rules;
// returns the end position or none.
std::optional<size_t> plain_trailer(std::string_view b, size_t p) {
  p = skip_ws_comments(b, p + 7);
  if (!starts_at(b, p, "<<")) return std::nullopt;
  p += 2;
  std::vector<std::string> seen;
  auto digits = [&](size_t& q) {
    size_t n = digit_run(b, q);
    if (n == 0 || n > 20) return false;
    q += n;
    return true;
  };
  for (;;) {
    p = skip_ws_comments(b, p);
    if (starts_at(b, p, ">>")) return p + 2;
    auto key = scan_name_token(b, p);
    if (!key) return std::nullopt;
    auto name = unescape_name(key->raw);
    if (!name) return std::nullopt;
    // Compares decoded names, so "/Root" and "/R#6Fot" count as the same key. The list stays short
    // because a key outside the seven handled below ends the scan.
    if (std::find(seen.begin(), seen.end(), *name) != seen.end()) return std::nullopt;
    seen.push_back(*name);
    size_t q = skip_ws_comments(b, key->end);
    if (*name == "ID") {
      if (q >= b.size() || b[q] != '[') return std::nullopt;
      ++q;
      for (int k = 0; k < 2; ++k) {
        q = skip_ws_comments(b, q);
        // ID must hold exactly two strings, literal or hexadecimal. A dictionary also starts with
        // "<", so it is ruled out separately.
        if (q >= b.size() || (b[q] != '(' && b[q] != '<') || starts_at(b, q, "<<")) return std::nullopt;
        auto s = scan_raw_value(b, q, 0);
        if (s.kind == RawValueScan::Kind::Malformed) return std::nullopt;
        q = s.end;
      }
      q = skip_ws_comments(b, q);
      if (q >= b.size() || b[q] != ']') return std::nullopt;
      p = q + 1;
    } else if (*name == "Info" || *name == "Root" || *name == "Encrypt") {
      if (!digits(q)) return std::nullopt;
      q = skip_ws_comments(b, q);
      if (!digits(q)) return std::nullopt;
      q = skip_ws_comments(b, q);
      if (q >= b.size() || b[q] != 'R') return std::nullopt;
      p = q + 1;
    } else if (*name == "Prev" || *name == "Size" || *name == "XRefStm") {
      if (!digits(q)) return std::nullopt;
      p = q;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

// Requires the range to be made up of nothing but objects, tables, startxref entries, comments,
// white space and at most one trailer. The headers should come from find_obj_headers on the same
// bytes, since their offsets are compared with positions in this view. An empty range is plain.
bool is_plain_structure(std::string_view b, const std::vector<ObjHeader>& headers) {
  std::unordered_set<uint64_t> allowed;
  for (const ObjHeader& h : headers) allowed.insert(h.offset);
  bool trailer_seen = false;
  size_t p = 0;
  for (;;) {
    p = skip_ws_comments(b, p);
    if (p >= b.size()) return true;
    if (is_digit(at(b, p))) {
      auto h = parse_obj_header(b.substr(p));
      // A header that parses may still be missing from the list: in "endobj2 0 obj" the 2 has no
      // white space before it, so find_obj_headers passes over it and the range is refused.
      if (!h || allowed.count(p) == 0) return false;
      size_t after = p + h->end;
      // The object's content is not parsed; the first "endobj" after the header ends it, and what
      // follows must again be a top-level item.
      size_t e = b.find("endobj", after);
      if (e == std::string_view::npos) return false;
      p = e + 6;
    } else if (starts_at(b, p, "xref")) {
      auto t = skip_xref_table(b, p + 4);
      if (!t.ok) return false;
      p = t.end;
    } else if (starts_at(b, p, "startxref")) {
      size_t q = skip_ws_comments(b, p + 9);
      size_t n = digit_run(b, q);
      if (n == 0) return false;
      p = q + n;
    } else if (starts_at(b, p, "trailer")) {
      if (trailer_seen) return false;
      trailer_seen = true;
      auto end = plain_trailer(b, p);
      if (!end) return false;
      p = *end;
    } else {
      return false;
    }
  }
}

// Checks the file in stages: the first object must be a dictionary with Linearized and an integer
// L, L must agree with the second end marker, and the part up to the first marker must be plain
// with its headers matching the document's table. A null document or fewer than two markers gives
// false.
bool is_linearized_file(const Document* doc, std::string_view bytes, const EofSections& eofs) {
  if (doc == nullptr || eofs.ends.size() < 2) return false;
  if (eofs.ends[0] > bytes.size()) return false;
  std::string_view first = bytes.substr(0, static_cast<size_t>(eofs.ends[0]));
  const uint64_t e2 = eofs.ends[1];
  size_t p = skip_ws_comments(first, 0);
  auto h = parse_obj_header(first.substr(std::min(p, first.size())));
  if (!h) return false;
  p = skip_ws_comments(first, p + h->end);
  if (!starts_at(first, p, "<<")) return false;
  p += 2;
  bool linearized = false;
  std::optional<RawValueScan> l_value;
  for (;;) {
    p = skip_ws_comments(first, p);
    if (starts_at(first, p, ">>")) break;
    auto key = scan_name_token(first, p);
    if (!key) return false;
    auto v = scan_raw_value(first, skip_ws_comments(first, key->end), 0);
    if (v.kind == RawValueScan::Kind::Malformed) return false;
    if (key->raw == "Linearized") linearized = true;
    if (key->raw == "L") l_value = v;
    p = v.end;
  }
  if (!linearized || !l_value || l_value->kind != RawValueScan::Kind::Unsigned) return false;
  const uint64_t l = l_value->value;
  // L may lie up to four bytes past the second marker, and the loop requires that gap to be white
  // space. With the marker ending at 5000, L = 5002 passes over a CR LF pair and 5005 fails. Bytes
  // beyond L are not examined here. The first test also keeps the loop inside the view.
  if (l > bytes.size() || l < e2 || l > e2 + 4) return false;
  for (uint64_t k = e2; k < l; ++k) {
    if (!is_pdf_white(at(bytes, static_cast<size_t>(k)))) return false;
  }
  std::vector<ObjHeader> headers = find_obj_headers(first);
  for (const ObjHeader& hd : headers) {
    // The prefix starts at byte 0, so header offsets can be compared directly with file offsets. A
    // header whose object is free, or whose entry names another place or generation, makes the
    // answer false.
    auto it = doc->xref().find(hd.number);
    if (it == doc->xref().end() || it->second.kind != XrefEntry::Kind::InUse || it->second.offset != hd.offset ||
        it->second.generation != hd.generation) {
      return false;
    }
  }
  return is_plain_structure(first, headers);
}

}  // namespace veskar
