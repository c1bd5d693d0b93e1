#include "veskar/detect/reader_fold.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "veskar/detect/text_string.hpp"

namespace veskar {
namespace reader_fold_detail {
namespace {

using WipedUtf16 = std::basic_string<UChar, std::char_traits<UChar>, WipingAllocator<UChar>>;

// UnitBuffer: UTF-16 working text, on the stack while it fits there and in a
// wiped heap block beyond; both are wiped when it goes.
class UnitBuffer {
 public:
  UnitBuffer() = default;
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;
  ~UnitBuffer() { secure_wipe(inline_, sizeof inline_); }
  // reserve makes room for at least |units| (what the buffer held is lost).
  void reserve(int32_t units) {
    if (units > capacity()) heap_.assign(static_cast<size_t>(units), u'\0');
  }
  UChar* data() { return heap_.empty() ? inline_ : heap_.data(); }
  int32_t capacity() const { return heap_.empty() ? kInline : static_cast<int32_t>(heap_.size()); }

 private:
  static constexpr int32_t kInline = 64;
  UChar inline_[kInline] = {};
  WipedUtf16 heap_;
};

const UNormalizer2* nfkc() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status) || n == nullptr) {
      std::fprintf(stderr, "the compatibility composition data must load\n");
      std::abort();
    }
    return n;
  }();
  return instance;
}

// The characters a reader takes for an apostrophe: the typewriter one, the
// quotation marks set for it, the modifier letters and primes that stand in
// for it, the grave and acute accents typed for it.
bool is_apostrophe(char32_t c) {
  switch (c) {
    case 0x0027:
    case 0x0060:
    case 0x00B4:
    case 0x02B9:
    case 0x02BB:
    case 0x02BC:
    case 0x02BD:
    case 0x2018:
    case 0x2019:
    case 0x201B:
    case 0x2032:
    case 0xFF07:
      return true;
    default:
      return false;
  }
}

// The characters a reader takes for a hyphen: the hyphen-minus, the Unicode
// hyphens (the non-breaking one included), the dashes, the minus sign and
// the hyphens of other scripts names are written in.
bool is_hyphen(char32_t c) {
  switch (c) {
    case 0x002D:
    case 0x058A:
    case 0x05BE:
    case 0x1806:
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2043:
    case 0x2212:
    case 0x2E17:
    case 0x2E1A:
    case 0x2E3A:
    case 0x2E3B:
    case 0xFE58:
    case 0xFE63:
    case 0xFF0D:
      return true;
    default:
      return false;
  }
}

// punctuation_folded: |c| with apostrophes, hyphens and white space folded.
char32_t punctuation_folded(char32_t c) {
  if (is_apostrophe(c)) return kFoldedApostrophe;
  if (is_hyphen(c)) return kFoldedHyphen;
  if (u_isUWhiteSpace(static_cast<UChar32>(c))) return kFoldedSpace;
  return c;
}

// case_mapped writes the full, locale-independent lower-case (or upper-case)
// mapping of the UTF-16 text |in| to |out| and returns its length.
int32_t case_mapped(const UChar* in, int32_t in_size, bool upper, UChar (&out)[32]) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      upper ? u_strToUpper(out, 32, in, in_size, "", &status) : u_strToLower(out, 32, in, in_size, "", &status);
  if (U_FAILURE(status) || n > 32) {
    // No character maps to more than three; keep what came in.
    std::copy(in, in + in_size, out);
    return in_size;
  }
  return n;
}

// append_case_folded appends the fold of one character: the lower-case
// mapping of the upper-case mapping of its lower-case mapping.
void append_case_folded(UChar32 c, FoldedChars& out) {
  UChar one[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(one, n, c);
  UChar lower[32], upper[32], again[32];
  const int32_t nl = case_mapped(one, n, false, lower);
  const int32_t nu = case_mapped(lower, nl, true, upper);
  const int32_t na = case_mapped(upper, nu, false, again);
  for (int32_t i = 0; i < na;) {
    UChar32 folded;
    U16_NEXT(again, i, na, folded);
    out.push_back(punctuation_folded(static_cast<char32_t>(folded)));
  }
  secure_wipe(one, sizeof one);
  secure_wipe(lower, sizeof lower);
  secure_wipe(upper, sizeof upper);
  secure_wipe(again, sizeof again);
}

}  // namespace

char32_t next_char(std::string_view text, size_t& pos) { return next_code_point(text, pos); }

bool continues_segment(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if ((U_GET_GC_MASK(u) & U_GC_M_MASK) != 0) return true;
  // Hangul vowels and finals compose with the syllable before them.
  if ((c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2)) return true;
  return is_invisible_char(c);
}

void fold_segment(std::string_view segment, FoldCase fold_case, FoldedChars& out) {
  // Most segments are one character: their working text stays on the stack.
  UnitBuffer source;
  source.reserve(static_cast<int32_t>(segment.size()));
  int32_t size = 0;
  for (size_t pos = 0; pos < segment.size();) {
    const char32_t c = next_code_point(segment, pos);
    if (is_invisible_char(c)) continue;
    U16_APPEND_UNSAFE(source.data(), size, static_cast<UChar32>(punctuation_folded(c)));
  }
  if (size == 0) return;
  UnitBuffer composed;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unorm2_normalize(nfkc(), source.data(), size, composed.data(), composed.capacity(), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    composed.reserve(length);
    status = U_ZERO_ERROR;
    length = unorm2_normalize(nfkc(), source.data(), size, composed.data(), composed.capacity(), &status);
  }
  const UChar* folded = composed.data();
  if (U_FAILURE(status)) {
    // Normalisation never fails on well-formed text; were it to, the
    // characters are compared as they came.
    folded = source.data();
    length = size;
  }
  const size_t begin = out.size();
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(folded, i, length, c);
    if (fold_case == FoldCase::fold) {
      append_case_folded(c, out);
    } else {
      out.push_back(punctuation_folded(static_cast<char32_t>(c)));
    }
  }
  // A dot above on a letter that has its dot already (the i that the
  // capital dotted I lower-cases to, or an i written with the mark) adds
  // nothing a reader sees: "İlker" and "ILKER" read as the same name.
  size_t kept = begin;
  for (size_t k = begin; k < out.size(); ++k) {
    if (out[k] == 0x0307 && kept > begin && u_hasBinaryProperty(static_cast<UChar32>(out[kept - 1]), UCHAR_SOFT_DOTTED))
      continue;
    out[kept++] = out[k];
  }
  out.resize(kept);
}

}  // namespace reader_fold_detail

bool continues_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (!is_alphanumeric(c)) return false;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return false;
    default:
      return true;
  }
}

std::string folded_for_reading(std::string_view text, FoldCase fold_case) {
  std::string out;
  out.reserve(text.size());
  fold_for_reading(
      text, [&](char32_t c, size_t) { append_utf8(out, c); }, fold_case);
  return out;
}

void folded_for_reading_into(SensitiveText& out, std::string_view text, FoldCase fold_case) {
  fold_for_reading(
      text, [&](char32_t c, size_t) { append_utf8(out, c); }, fold_case);
}

}  // namespace veskar
