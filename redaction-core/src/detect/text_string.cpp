/*
 * Turns the bytes of PDF strings and names into UTF-8 text and reduces text to the forms used for
 * matching. String bytes are decoded by their leading byte-order mark, or as PDFDocEncoding
 * without one; decode_text_bytes refuses what it cannot decode, while string_text decodes
 * leniently. Normalising folds accented Latin letters through a sorted table and drops nonspacing
 * marks, and compacting keeps only letters and digits. The table and the character sets are built
 * on first use and shared by later calls, and the process aborts if the Unicode data behind them
 * fails to load.
 */
#include "veskar/detect/text_string.hpp"

#include "veskar/base/utf8.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "veskar/detect/reader_fold.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

using WipedU16 = std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>>;

constexpr char32_t kReplacement = 0xFFFD;

// kPdfDocHigh: PDFDocEncoding 0x80-0xA0 (0 marks an undefined code).
constexpr std::array<char32_t, 33> kPdfDocHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 80-87
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 88-8F
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 90-97
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,       // 98-9F
    0x20AC,                                                          // A0
};

// kPdfDocAccents: 0x18-0x1F, the spacing accents.
constexpr std::array<char32_t, 8> kPdfDocAccents = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// A fixed pattern that must compile; failing to is an internal fault.
const icu::UnicodeSet& compiled_set(const char* pattern, const char* fault) {
  UErrorCode status = U_ZERO_ERROR;
  auto* set = new icu::UnicodeSet(icu::UnicodeString(pattern, -1, US_INV), status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "%s\n", fault);
    std::abort();
  }
  // Freezing makes the set read-only, which lets threads share it. It is never deleted, so the
  // static references to it hold until exit.
  set->freeze();
  return *set;
}

const icu::UnicodeSet& invisible_characters() {
  static const icu::UnicodeSet& set =
      compiled_set("[\\p{Cf}\\p{Default_Ignorable_Code_Point}]", "invisible-character regex must compile");
  return set;
}

const icu::UnicodeSet& nonspacing_marks() {
  static const icu::UnicodeSet& set = compiled_set("[\\p{Mn}]", "mark regex must compile");
  return set;
}

// Derives rows from canonical decompositions: U+00E9 splits into e and U+0301 and gets a row with
// "e", and U+1EA5, which carries two marks, gets "a". Letters with an upper-case base, such as
// U+00C9, get no row, so the table serves text already in lower case.
std::vector<LatinFold> build_latin_fold_table() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) {
    std::fprintf(stderr, "the canonical decomposition data must load\n");
    std::abort();
  }
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::vector<LatinFold> rows;
  auto scan = [&](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      icu::UnicodeString d;
      if (!nfd->getDecomposition(static_cast<UChar32>(c), d) || d.length() < 2) continue;
      UChar32 head = d.char32At(0);
      if (head < 'a' || head > 'z') continue;
      bool marks_only = true;
      for (int32_t i = U16_LENGTH(head); i < d.length();) {
        UChar32 m = d.char32At(i);
        if ((U_GET_GC_MASK(m) & U_GC_M_MASK) == 0) {
          marks_only = false;
          break;
        }
        i += U16_LENGTH(m);
      }
      if (marks_only) rows.push_back({c, kLetters.substr(static_cast<size_t>(head - 'a'), 1)});
    }
  };
  scan(0x00C0, 0x024F);
  scan(0x1E00, 0x1EFF);
  // These letters have no canonical decomposition, or one whose base is not a to z, as with
  // U+01E3, which splits into U+00E6 and a macron. The scan adds no rows for them, so no letter
  // appears twice.
  const LatinFold extra[] = {
      {0x00DF, "ss"}, {0x00E6, "ae"}, {0x00F0, "d"}, {0x00F8, "o"},  {0x00FE, "th"}, {0x0111, "d"},  {0x0127, "h"},
      {0x0131, "i"},  {0x0140, "l"},  {0x0142, "l"}, {0x0153, "oe"}, {0x01E3, "ae"}, {0x01FD, "ae"}, {0x01FF, "o"},
  };
  rows.insert(rows.end(), std::begin(extra), std::end(extra));
  // find_fold does a binary search and needs the rows in ascending order.
  std::sort(rows.begin(), rows.end(), [](const LatinFold& a, const LatinFold& b) { return a.letter < b.letter; });
  return rows;
}

const LatinFold* find_fold(char32_t c) {
  const auto& table = latin_fold_table();
  auto it =
      std::lower_bound(table.begin(), table.end(), c, [](const LatinFold& row, char32_t v) { return row.letter < v; });
  return it != table.end() && it->letter == c ? &*it : nullptr;
}

// read_utf8 reads one UTF-8 sequence at |pos| and moves past it (past the
// longest ill-formed prefix when it is invalid); negative when invalid.
int32_t read_utf8(std::string_view bytes, size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
  // A UTF-8 sequence has at most four bytes, and the bound also keeps the length of a large view
  // within int32_t. |pos| must be below bytes.size().
  const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size() - pos, 4));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  pos += static_cast<size_t>(i);
  return c;
}

bool utf8_decode(std::string& out, std::string_view bytes, bool strict) {
  if (strict && !valid_utf8(bytes)) return false;
  out += utf8_lossy(bytes);
  return true;
}

bool pdfdoc_decode(std::string& out, std::string_view bytes, bool strict) {
  for (char b : bytes) {
    std::optional<char32_t> c = pdfdoc_char(static_cast<uint8_t>(b));
    if (!c) {
      // Characters decoded before the failure stay in |out|, so a strict caller has to discard it.
      if (strict) return false;
      c = kReplacement;
    }
    append_utf8(out, *c);
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <class Out>
void emit_folded(Out& out, char32_t c) {
  // Composed and decomposed spellings meet here: U+00E9 becomes "e" by the table, and e followed
  // by U+0301 becomes "e" because the mark is left out.
  if (const LatinFold* fold = find_fold(c)) {
    out.append(fold->replacement.data(), fold->replacement.size());
  } else if (!nonspacing_marks().contains(static_cast<UChar32>(c))) {
    append_utf8(out, c);
  }
}

// normalise_impl builds on how a reader compares text (reader_fold.hpp):
// the folded text, its Latin letters folded by the table and its
// nonspacing marks left out, so that removed text is found in a label
// however it was accented.
template <class Out>
void normalise_impl(Out& out, std::string_view text) {
  fold_for_reading(text, [&](char32_t c, size_t) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      emit_folded(out, c);
    }
  });
}

// Copies the original bytes of each kept character, so case and accents stay: "Ab-12 c" gives
// "Ab12c". An ill-formed byte reads as U+FFFD, which is not alphanumeric, and drops out.
template <class Out>
void compact_impl(Out& out, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = next_code_point(text, pos);
    if (is_alphanumeric(c)) out.append(text.data() + start, pos - start);
  }
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Codes from 0xA1 up, apart from 0xAD, equal their Unicode values, so 0xE9 gives U+00E9, while
// 0x92 goes through the table at index 18 and gives U+2122.
std::optional<char32_t> pdfdoc_char(uint8_t byte) {
  if (byte == 0x09 || byte == 0x0A || byte == 0x0D) return byte;
  if (byte < 0x18) return std::nullopt;
  if (byte < 0x20) return kPdfDocAccents[byte - 0x18];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F || byte == 0xAD) return std::nullopt;
  if (byte >= 0x80 && byte <= 0xA0) {
    char32_t c = kPdfDocHigh[byte - 0x80];
    if (c == 0) return std::nullopt;
    return c;
  }
  return byte;
}

// Tells three results apart: absent for bytes that are empty or hold only white space and
// invisible characters, unreadable for bytes that break their encoding, and otherwise the text,
// untrimmed. A byte-order mark with nothing after it is absent.
DecodedText decode_text_bytes(std::string_view bytes) {
  if (bytes.empty()) return DecodedText::absent();
  std::string text;
  bool ok;
  if (starts_with(bytes, "\xFE\xFF")) {
    ok = append_utf16(text, bytes.substr(2), true, true);
  } else if (starts_with(bytes, "\xFF\xFE")) {
    ok = append_utf16(text, bytes.substr(2), false, true);
  } else if (bytes.size() >= 3 && starts_with(bytes, "\xEF\xBB\xBF")) {
    ok = utf8_decode(text, bytes.substr(3), true);
  } else {
    ok = pdfdoc_decode(text, bytes, true);
  }
  if (!ok) return DecodedText::unreadable();
  bool blank = true;
  for (size_t pos = 0; pos < text.size() && blank;) {
    char32_t c = next_code_point(text, pos);
    if (!is_invisible_char(c) && !is_white_space(c)) blank = false;
  }
  if (blank) return DecodedText::absent();
  return DecodedText::of(std::move(text));
}

// A missing value or a null object is absent, while a reference that does not resolve or an object
// of another type is unreadable, so a caller can tell a damaged entry from an empty one.
DecodedText decode_text_string(const Document& doc, const Object* value) {
  if (value == nullptr) return DecodedText::absent();
  value = resolve_object(doc, value);
  if (value == nullptr) return DecodedText::unreadable();
  if (value->is_null()) return DecodedText::absent();
  const PdfString* s = value->as_string();
  if (s == nullptr) return DecodedText::unreadable();
  return decode_text_bytes(s->bytes);
}

// The lenient counterpart of decode_text_bytes: one undefined code does not hide the rest of the
// string from a search.
std::string string_text(std::string_view bytes) {
  std::string text;
  if (starts_with(bytes, "\xFE\xFF")) {
    append_utf16(text, bytes.substr(2), true, false);
  } else if (starts_with(bytes, "\xFF\xFE")) {
    append_utf16(text, bytes.substr(2), false, false);
  } else if (bytes.size() >= 3 && starts_with(bytes, "\xEF\xBB\xBF")) {
    utf8_decode(text, bytes.substr(3), false);
  } else {
    pdfdoc_decode(text, bytes, false);
  }
  return text;
}

// The bytes C3 A9 are valid UTF-8 and give U+00E9, where string_text would read two PDFDocEncoding
// characters. A lone E9 is not valid UTF-8 and goes to string_text, which also gives U+00E9.
std::string name_text(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  return string_text(bytes);
}

bool is_invisible_char(char32_t c) { return invisible_characters().contains(static_cast<UChar32>(c)); }

bool is_nonspacing_mark(char32_t c) { return nonspacing_marks().contains(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// True for empty text. An invisible character that is not white space, such as U+200B, makes the
// text non-blank here, unlike in decode_text_bytes.
bool is_blank_text(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_code_point(text, pos))) return false;
  }
  return true;
}

// Returns a view into |text|, whose bytes must outlive it. Ill-formed bytes at either end stop the
// trimming and are kept.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t length = decode_utf8_at(text, begin, cp, bad);
    if (length == 0 || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the start of the last character, at most four bytes in
    // all. For a final U+3000, stored as E3 80 80, it goes from the last byte to E3.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp = 0;
    size_t bad = 0;
    const size_t length = decode_utf8_at(text, start, cp, bad);
    if (length == 0 || start + length != end || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

const std::vector<LatinFold>& latin_fold_table() {
  static const std::vector<LatinFold> table = build_latin_fold_table();
  return table;
}

std::string normalise_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  normalise_impl(out, text);
  return out;
}

void normalise_for_matching_into(SensitiveText& out, std::string_view text) { normalise_impl(out, text); }

std::string compact_alphanumeric(std::string_view text) {
  std::string out;
  compact_impl(out, text);
  return out;
}

// Appends to |out| without clearing it, so earlier contents stay in front.
void compact_alphanumeric_into(SensitiveText& out, std::string_view text) { compact_impl(out, text); }

// Ill-formed input moves |pos| by one byte, not past the whole broken prefix, so calling loops
// still advance: E2 82 before "A" gives U+FFFD twice, then "A". |pos| must be below text.size().
char32_t next_code_point(std::string_view text, size_t& pos) {
  size_t at = pos;
  int32_t c = read_utf8(text, at);
  if (c < 0) {
    pos += 1;
    return kReplacement;
  }
  pos = at;
  return static_cast<char32_t>(c);
}

}  // namespace veskar
