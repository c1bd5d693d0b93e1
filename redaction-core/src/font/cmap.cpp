/*
 * Turns the text of a PDF CMap into tokens and the tokens into lookup data: code to UTF-8 text,
 * codespace ranges, and code to CID entries. tokenize_cmap runs first; the readers then walk its
 * list by index, find a section by its begin keyword and leave it at the first token that does not
 * fit the entry shape. The readers are lenient and pass over entries they cannot use, while
 * cmap_malformed is the strict check that reports a map as damaged. No state is kept between
 * calls.
 */
#include "veskar/font/cmap.hpp"

#include "veskar/base/utf8.hpp"

#include <limits>

namespace veskar {
namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using Tokens = std::vector<CMapToken>;

// An index past the end gives false, so callers may look ahead to i + 1 or i + 2 without a bounds
// check of their own.
bool is_kind(const Tokens& t, size_t i, CMapTokenKind kind) { return i < t.size() && t[i].kind == kind; }
bool is_hex(const Tokens& t, size_t i) { return is_kind(t, i, CMapTokenKind::HexString); }
bool is_word(const Tokens& t, size_t i, std::string_view word) {
  return is_kind(t, i, CMapTokenKind::Word) && t[i].bytes == word;
}

// big_endian returns the value of a 1- to 4-byte string.
uint32_t big_endian(std::string_view bytes) {
  // Each byte shifts the value by eight bits, so the bytes 01 02 give 0x0102 = 258. A fifth byte
  // would push the first one out, which is why callers test code_length_ok beforehand.
  uint32_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

bool code_length_ok(const std::string& bytes) { return !bytes.empty() && bytes.size() <= 4; }

// section_out_of_shape checks one bfchar or bfrange section whose keyword is
// at |k|.
bool section_out_of_shape(const Tokens& t, size_t k) {
  if (k + 1 >= t.size()) return true;
  const bool bfchar = t[k].bytes == "beginbfchar";
  size_t i = k + 1;
  uint64_t entries = 0;
  if (bfchar) {
    // Entries are taken in pairs. With an odd number of strings the loop stops on the last one,
    // the end keyword is not found there, and the section is reported.
    while (is_hex(t, i) && is_hex(t, i + 1)) {
      i += 2;
      ++entries;
    }
    if (!is_word(t, i, "endbfchar")) return true;
  } else {
    while (is_hex(t, i) && is_hex(t, i + 1)) {
      const std::string& low = t[i].bytes;
      const std::string& high = t[i + 1].bytes;
      size_t d = i + 2;
      if (is_hex(t, d)) {
        i = d + 1;
      } else if (is_kind(t, d, CMapTokenKind::ArrayStart)) {
        // The array form needs the numeric span of the codes to count its strings, so the lengths
        // are checked before big_endian is used.
        if (!code_length_ok(low) || !code_length_ok(high)) return true;
        const uint32_t lo = big_endian(low), hi = big_endian(high);
        if (hi < lo) return true;
        size_t j = d + 1;
        uint64_t strings = 0;
        while (is_hex(t, j)) {
          ++strings;
          ++j;
        }
        // The range <01> <03> spans three codes and needs at least three strings; extra ones are
        // accepted. The sum is done in 64 bits because a full 32-bit span plus one would wrap to
        // 0.
        if (strings < static_cast<uint64_t>(hi - lo) + 1) return true;
        if (!is_kind(t, j, CMapTokenKind::ArrayEnd)) return true;
        i = j + 1;
      } else {
        return true;
      }
      ++entries;
    }
    if (!is_word(t, i, "endbfrange")) return true;
  }
  // A number just before the keyword is the declared entry count. Fewer entries than declared is a
  // fault, more is not, and a section without a number is not held to a count.
  if (k > 0 && t[k - 1].kind == CMapTokenKind::Number && entries < t[k - 1].number) return true;
  return false;
}

}  // namespace

// Emits only hex strings, array brackets, unsigned numbers and words; comments, literal strings
// and other punctuation leave no token. An unterminated string clears |complete|, but reading goes
// on to the end.
CMapTokens tokenize_cmap(std::string_view bytes) {
  CMapTokens out;
  const size_t n = bytes.size();
  size_t i = 0;
  auto at = [&](size_t p) { return static_cast<uint8_t>(bytes[p]); };
  while (i < n) {
    const uint8_t c = at(i);
    if (c == '%') {
      while (i < n && at(i) != '\n' && at(i) != '\r') ++i;
    } else if (c == '(') {
      // The opening parenthesis is not consumed yet, so the first pass of the loop raises the
      // depth to 1 and the decrement below starts from at least 1.
      size_t depth = 0;
      bool closed = false;
      while (i < n) {
        const uint8_t b = at(i++);
        if (b == '\\') {
          // The byte after a backslash is skipped unread, so an escaped parenthesis does not
          // change the depth.
          if (i < n) ++i;
        } else if (b == '(') {
          ++depth;
        } else if (b == ')') {
          if (--depth == 0) {
            closed = true;
            break;
          }
        }
      }
      if (!closed) out.complete = false;
    } else if (c == '<' && i + 1 < n && at(i + 1) == '<') {
      // This must be tested before the single '<', or a dictionary opening would be read as a hex
      // string. The closing '>>' falls to the last branch.
      i += 2;
    } else if (c == '<') {
      ++i;
      std::string digits;
      bool closed = false;
      while (i < n) {
        const uint8_t b = at(i++);
        if (b == '>') {
          closed = true;
          break;
        }
        if (hex_value(b) >= 0) digits += static_cast<char>(b);
      }
      if (!closed) out.complete = false;
      // An odd digit count is padded with a zero, so <ABC> becomes the bytes AB C0. The loop below
      // relies on whole pairs.
      if (digits.size() % 2 != 0) digits += '0';
      CMapToken token;
      token.kind = CMapTokenKind::HexString;
      for (size_t d = 0; d < digits.size(); d += 2) {
        const int hi = hex_value(static_cast<uint8_t>(digits[d]));
        const int lo = hex_value(static_cast<uint8_t>(digits[d + 1]));
        token.bytes += static_cast<char>((hi << 4) | lo);
      }
      out.tokens.push_back(std::move(token));
    } else if (c == '[' || c == ']') {
      CMapToken token;
      token.kind = c == '[' ? CMapTokenKind::ArrayStart : CMapTokenKind::ArrayEnd;
      out.tokens.push_back(std::move(token));
      ++i;
    } else if (is_digit(c)) {
      uint64_t value = 0;
      while (i < n && is_digit(at(i))) {
        const uint64_t d = at(i) - '0';
        const uint64_t max = std::numeric_limits<uint64_t>::max();
        // Saturates at the 64-bit maximum instead of wrapping, so a huge number cannot turn into a
        // small, plausible CID or count.
        value = value > (max - d) / 10 ? max : value * 10 + d;
        ++i;
      }
      CMapToken token;
      token.kind = CMapTokenKind::Number;
      token.number = value;
      out.tokens.push_back(std::move(token));
    } else if (is_letter(c)) {
      // Words hold letters and digits only. A name such as /Identity-H therefore arrives as two
      // words, Identity and H, which read_cid_mappings depends on.
      const size_t start = i;
      while (i < n && (is_letter(at(i)) || is_digit(at(i)))) ++i;
      CMapToken token;
      token.kind = CMapTokenKind::Word;
      token.bytes = std::string(bytes.substr(start, i - start));
      out.tokens.push_back(std::move(token));
    } else {
      ++i;
    }
  }
  return out;
}

bool cmap_malformed(std::string_view bytes) {
  const CMapTokens read = tokenize_cmap(bytes);
  if (!read.complete) return true;
  const Tokens& t = read.tokens;
  bool has_end = false;
  for (const CMapToken& token : t) {
    if (token.kind == CMapTokenKind::Word && token.bytes == "endcmap") has_end = true;
  }
  if (!has_end) return true;
  for (size_t k = 0; k < t.size(); ++k) {
    if ((is_word(t, k, "beginbfchar") || is_word(t, k, "beginbfrange")) && section_out_of_shape(t, k)) return true;
  }
  return false;
}

std::vector<uint16_t> utf16be_units(std::string_view bytes) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  // Stops before an unpaired last byte, so three bytes give one unit and a single byte gives none.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<uint16_t>((static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1])));
  }
  return units;
}

std::string utf16_text(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment steps over the low half.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no character, so U+FFFD takes its place.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

ToUnicodeMap read_tounicode(const std::vector<CMapToken>& t) {
  ToUnicodeMap map;
  auto full = [&] { return map.size() >= kMaxToUnicodeEntries; };
  size_t i = 0;
  while (i < t.size() && !full()) {
    if (is_word(t, i, "beginbfchar")) {
      ++i;
      while (is_hex(t, i) && is_hex(t, i + 1) && !full()) {
        // A later entry for the same code replaces an earlier one. The key is the numeric value
        // alone, so <41> and <0041> share one entry.
        if (code_length_ok(t[i].bytes)) map[big_endian(t[i].bytes)] = utf16_text(utf16be_units(t[i + 1].bytes));
        i += 2;
      }
    } else if (is_word(t, i, "beginbfrange")) {
      ++i;
      while (is_hex(t, i) && is_hex(t, i + 1) && i + 2 < t.size() && !full()) {
        const std::string& low = t[i].bytes;
        const std::string& high = t[i + 1].bytes;
        // Breaking leaves |i| on this entry; the outer loop then steps over tokens until the next
        // begin keyword, so the rest of this section is not read.
        if (!code_length_ok(low) || !code_length_ok(high)) break;
        const uint32_t lo = big_endian(low), hi = big_endian(high);
        if (hi < lo || hi - lo >= kMaxToUnicodeEntries) break;
        const size_t d = i + 2;
        if (is_hex(t, d)) {
          const std::vector<uint16_t> units = utf16be_units(t[d].bytes);
          if (!units.empty()) {
            // The counter is 64 bits wide because a 32-bit one would wrap at hi = 0xFFFFFFFF and
            // not end.
            for (uint64_t c = lo; c <= hi && !full(); ++c) {
              std::vector<uint16_t> shifted = units;
              // Only the last UTF-16 unit advances, with no carry into the one before it. <20>
              // <22> <0041> maps 0x20, 0x21 and 0x22 to A, B and C.
              shifted.back() = static_cast<uint16_t>(shifted.back() + static_cast<uint16_t>(c - lo));
              map[static_cast<uint32_t>(c)] = utf16_text(shifted);
            }
          }
          i = d + 1;
        } else if (is_kind(t, d, CMapTokenKind::ArrayStart)) {
          size_t j = d + 1;
          uint64_t code = lo;
          while (is_hex(t, j)) {
            // Strings past the end of the range, or past the entry cap, are stepped over without
            // being stored, so the walk still reaches the closing bracket.
            if (code <= hi && !full()) map[static_cast<uint32_t>(code)] = utf16_text(utf16be_units(t[j].bytes));
            ++code;
            ++j;
          }
          if (is_kind(t, j, CMapTokenKind::ArrayEnd)) ++j;
          i = j;
        } else {
          break;
        }
      }
    } else {
      ++i;
    }
  }
  return map;
}

bool tounicode_has_sections(const std::vector<CMapToken>& tokens) {
  for (const CMapToken& token : tokens) {
    if (token.kind == CMapTokenKind::Word &&
        (token.bytes == "usecmap" || token.bytes == "beginbfrange" || token.bytes == "beginbfchar")) {
      return true;
    }
  }
  return false;
}

std::vector<CodespaceRange> read_codespace(const std::vector<CMapToken>& t) {
  std::vector<CodespaceRange> ranges;
  for (size_t i = 0; i < t.size() && ranges.size() < kMaxCodespaceRanges; ++i) {
    if (!is_word(t, i, "begincodespacerange")) continue;
    size_t j = i + 1;
    while (is_hex(t, j) && is_hex(t, j + 1) && ranges.size() < kMaxCodespaceRanges) {
      const std::string& low = t[j].bytes;
      const std::string& high = t[j + 1].bytes;
      if (low.size() == high.size() && code_length_ok(low)) ranges.push_back({low, high});
      j += 2;
    }
    // The loop's own increment then lands on |j|, the first token after the pairs.
    i = j - 1;
  }
  return ranges;
}

UseCMapRule usecmap_dictionary_rule(bool present, const std::string* name) {
  // A /UseCMap that is present without being a name, such as a stream, reaches the last line and
  // counts as Other.
  if (!present) return UseCMapRule::None;
  if (name != nullptr && (*name == "Identity-H" || *name == "Identity-V")) return UseCMapRule::Identity;
  return UseCMapRule::Other;
}

CidMappings read_cid_mappings(const std::vector<CMapToken>& t, UseCMapRule dictionary_rule) {
  CidMappings out;
  bool saw_usecmap = false;
  // CIDs are stored in 32 bits; larger numbers, including saturated ones, are dropped rather than
  // truncated.
  constexpr uint64_t kCidLimit = uint64_t{1} << 32;
  size_t i = 0;
  while (i < t.size()) {
    const bool cidchar = is_word(t, i, "begincidchar");
    const bool notdefchar = is_word(t, i, "beginnotdefchar");
    const bool cidrange = is_word(t, i, "begincidrange");
    const bool notdefrange = is_word(t, i, "beginnotdefrange");
    if (cidchar || notdefchar) {
      std::vector<CidEntry>& list = cidchar ? out.cid_entries : out.notdef_entries;
      ++i;
      while (is_hex(t, i) && is_kind(t, i + 1, CMapTokenKind::Number)) {
        const std::string& code = t[i].bytes;
        const uint64_t cid = t[i + 1].number;
        if (code_length_ok(code) && cid < kCidLimit && list.size() < kMaxCidEntries) {
          const uint32_t v = big_endian(code);
          // A single code is stored as a range whose first and last code are equal, so one search
          // serves both forms.
          list.push_back({static_cast<uint32_t>(code.size()), v, v, static_cast<uint32_t>(cid)});
        }
        i += 2;
      }
    } else if (cidrange || notdefrange) {
      std::vector<CidEntry>& list = cidrange ? out.cid_entries : out.notdef_entries;
      ++i;
      while (is_hex(t, i) && is_hex(t, i + 1) && is_kind(t, i + 2, CMapTokenKind::Number)) {
        const std::string& low = t[i].bytes;
        const std::string& high = t[i + 1].bytes;
        const uint64_t cid = t[i + 2].number;
        if (low.size() == high.size() && code_length_ok(low) && cid < kCidLimit &&
            big_endian(high) >= big_endian(low) && list.size() < kMaxCidEntries) {
          list.push_back(
              {static_cast<uint32_t>(low.size()), big_endian(low), big_endian(high), static_cast<uint32_t>(cid)});
        }
        i += 3;
      }
    } else {
      if (is_word(t, i, "usecmap")) {
        saw_usecmap = true;
        // The tokenizer drops the slash and hyphen, so "/Identity-H usecmap" is matched as the
        // three words Identity, H, usecmap.
        const bool identity =
            i >= 2 && is_word(t, i - 2, "Identity") && (is_word(t, i - 1, "H") || is_word(t, i - 1, "V"));
        out.usecmap = identity ? UseCMapRule::Identity : UseCMapRule::Other;
      }
      ++i;
    }
  }
  // The operator in the CMap text outranks the dictionary entry, which counts only when no usecmap
  // was read.
  if (!saw_usecmap) out.usecmap = dictionary_rule;
  return out;
}

}  // namespace veskar
