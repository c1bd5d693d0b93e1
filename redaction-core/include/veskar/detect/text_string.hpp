// PDF text strings and the comparison normal form shared by the label and
// string sweeps: decoding a text string into Unicode (UTF-16 or UTF-8 with a
// byte-order mark, else PDFDocEncoding), the lossy reading used where every
// string must be searched, and the normalisation under which removed text and
// document text are compared. All texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/wiping_allocator.hpp"

#include "veskar/base/utf8.hpp"

namespace veskar {

class Document;
class Object;

// DecodedText: what a text-string entry holds.
struct DecodedText {
  enum class Kind {
    Text,        // |text| holds the decoded text, invisible characters kept
    Unreadable,  // present, but not a text string that decodes
    Absent,      // nothing to read: no entry, null, empty or blank
  };
  Kind kind = Kind::Absent;
  std::string text;

  static DecodedText of(std::string t) { return {Kind::Text, std::move(t)}; }
  static DecodedText unreadable() { return {Kind::Unreadable, {}}; }
  static DecodedText absent() { return {Kind::Absent, {}}; }
  bool operator==(const DecodedText&) const = default;
};

// pdfdoc_char returns the Unicode character of a PDFDocEncoding byte, or none
// for an undefined code.
std::optional<char32_t> pdfdoc_char(uint8_t byte);

// decode_text_bytes decodes the bytes of a PDF string as a text string:
// FE FF / FF FE start strict UTF-16 (big / little endian), EF BB BF starts
// strict UTF-8, anything else (a single byte included) is PDFDocEncoding;
// strings without a mark are never read as UTF-8.
// An empty string, or one that is blank once invisible characters are taken
// out, is Absent; bytes that do not decode are Unreadable.
DecodedText decode_text_bytes(std::string_view bytes);

// decode_text_string decodes the value of a dictionary entry (|value| null
// when the entry is absent), a reference resolved as resolve_object does: a
// reference that does not resolve, or any value other than null or a string,
// is Unreadable; null is Absent; a string is read by decode_text_bytes.
DecodedText decode_text_string(const Document& doc, const Object* value);

// string_text decodes string bytes for the document sweep and never fails:
// UTF-16 after FE FF or FF FE (unpaired surrogates and an odd last byte give
// U+FFFD), UTF-8 after EF BB BF (invalid sequences replaced), else
// PDFDocEncoding with undefined codes replaced by U+FFFD.
std::string string_text(std::string_view bytes);

// name_text returns a name's bytes unchanged when they are valid UTF-8, else
// string_text of them.
std::string name_text(std::string_view bytes);

// is_invisible_char returns true for a character of general category Cf or
// with the Default_Ignorable_Code_Point property.
bool is_invisible_char(char32_t c);
// is_nonspacing_mark returns true for a character of general category Mn.
bool is_nonspacing_mark(char32_t c);
// is_alphanumeric returns true for a character with the Alphabetic property
// or of general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// is_white_space returns true for a character with the White_Space property.
bool is_white_space(char32_t c);

// is_blank_text returns true when |text| is empty after trimming Unicode
// white space (the White_Space property) from both ends.
bool is_blank_text(std::string_view text);

// trim_white_space returns |text| without the Unicode white space (the
// White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

// LatinFold: one row of the Latin folding table: a lower-case Latin letter
// and the one or two ASCII letters it is compared as.
struct LatinFold {
  char32_t letter;
  std::string_view replacement;
};

// latin_fold_table returns the 260 rows, sorted by code point.
const std::vector<LatinFold>& latin_fold_table();

// normalise_for_matching returns |text| folded as a reader compares it
// (reader_fold.hpp: invisible characters deleted, compatibility forms and
// compositions of NFKC, case folded, apostrophes and hyphens folded, white
// space runs as one space), then Latin letters folded by the table and
// nonspacing marks deleted. Invalid UTF-8 reads as U+FFFD.
std::string normalise_for_matching(std::string_view text);
// normalise_for_matching_into appends the same normal form to |out|, with
// every working buffer wiped before release (for removed text).
void normalise_for_matching_into(SensitiveText& out, std::string_view text);

// compact_alphanumeric returns |text| with every non-alphanumeric character
// removed.
std::string compact_alphanumeric(std::string_view text);
void compact_alphanumeric_into(SensitiveText& out, std::string_view text);

// next_code_point reads one UTF-8 character of |text| at |pos| and moves
// |pos| past it; an invalid sequence reads as U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, size_t& pos);

}  // namespace veskar
