/*
 * Finds embedded font programs in a PDF and reads facts out of them and out of the font
 * dictionary. font_file_stream locates a program's stream and decode_font_program turns it into
 * bytes, which sfnt_table or type1_clear_tokens can then take apart. pdf_glyph_names works from
 * the dictionary alone, laying named encodings and differences over one another. The free
 * functions keep no state between calls, and the optional-returning readers answer malformed input
 * with an empty result instead of a partial one. ModelFontProgramReaders offers three of them as
 * member functions.
 */
#include "veskar/font/program.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "font/bytes.hpp"
#include "font/ps_tokens.hpp"
#include "font/tables.hpp"
#include "veskar/font/encoding_facts.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

using font_bytes::be16;
using font_bytes::be32;

}  // namespace

const Object* font_file_stream(const Document& doc, const Dictionary& font, std::string_view key) {
  const Dictionary* descriptor = resolve_dict(doc, font.get("FontDescriptor"));
  if (descriptor == nullptr) return nullptr;
  const Object* program = resolve_object(doc, descriptor->get(key));
  if (program == nullptr || program->as_stream() == nullptr) return nullptr;
  return program;
}

// The output is kept when decoding ends as Complete; with another status the partial bytes are
// dropped, so later parsers do not mistake a cut program for a whole one.
std::optional<std::string> decode_font_program(const Document& doc, const Object& stream) {
  const Stream* s = stream.as_stream();
  if (s == nullptr) return std::nullopt;
  DecodedStream decoded = decode_stream(doc, *s, kFontProgramCap);
  if (decoded.status != DecodeStatus::Complete) return std::nullopt;
  // decoded.data is a member of a local, which a plain return would copy; the move spares copying
  // a large program.
  return std::move(decoded.data);
}

// Returns the offset and length of a table inside the program, with the range already checked
// against its size. The first record with the tag decides: if its range runs past the end, later
// records with the same tag are not tried.
std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) {
  if (program.size() < 12 || tag.size() != 4) return std::nullopt;
  // The length is given because the literal holds NUL bytes, at which a plain string_view would
  // stop. A program that starts with "OTTO" is refused here.
  if (program.substr(0, 4) != std::string_view("\x00\x01\x00\x00", 4) && program.substr(0, 4) != "true") {
    return std::nullopt;
  }
  const uint32_t tables = be16(program, 4);
  // The directory is a 12-byte header and 16 bytes a record, so two tables need at least 44 bytes.
  // Checking this once lets the loop read records without further bounds checks.
  if (tables < 1 || tables > kMaxSfntTables || program.size() < 12 + 16 * static_cast<size_t>(tables)) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * static_cast<size_t>(i);
    if (program.substr(record, 4) != tag) continue;
    // Both values are 32-bit in the file; held in 64 bits, their sum cannot wrap around and pass
    // the size check.
    const uint64_t offset = be32(program, record + 8);
    const uint64_t length = be32(program, record + 12);
    if (offset + length > program.size()) return std::nullopt;
    return std::make_pair(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  return std::nullopt;
}

// Collects the tokens before "eexec" as copies that do not depend on the text's lifetime. Without
// that token there is no result, even if earlier tokens were read. The word inside a comment or a
// string does not end the list, since the tokenizer never gives it out there as a token.
std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t at = 0;
  ps_tokens::PsToken token;
  while (true) {
    switch (ps_tokens::ps_next_token(text, at, token)) {
      case ps_tokens::TokenStatus::End:
      case ps_tokens::TokenStatus::Unterminated:
        return std::nullopt;
      case ps_tokens::TokenStatus::Token:
        break;
    }
    if (token.text == "eexec") return tokens;
    // The clear text's strings matter only as tokens, never by content.
    tokens.emplace_back(token.text.front() == '(' ? std::string_view("()") : token.text);
  }
}

// Reads plain decimals and radix numbers: "8#101" gives 65 and "16#FF" gives 255. A leading "+" is
// accepted on plain decimals, while "-5" has no value because "-" is not a digit.
std::optional<int64_t> postscript_integer(std::string_view token) {
  auto digits_value = [](std::string_view digits, int base) -> std::optional<int64_t> {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'z') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'Z') {
        d = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      // A digit must be below the base, so "8#9" has no value.
      if (d >= base) return std::nullopt;
      if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, d, &value)) {
        return std::nullopt;
      }
    }
    return value;
  };
  if (const size_t hash = token.find('#'); hash != std::string_view::npos) {
    const auto base = digits_value(token.substr(0, hash), 10);
    if (!base || *base < 2 || *base > 36) return std::nullopt;
    return digits_value(token.substr(hash + 1), static_cast<int>(*base));
  }
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  return digits_value(token, 10);
}

const Object* cff_font_file(const Object* stream) {
  const Stream* s = stream != nullptr ? stream->as_stream() : nullptr;
  if (s == nullptr) return nullptr;
  const auto subtype = s->dict.name_of("Subtype");
  if (subtype != "Type1C" && subtype != "CIDFontType0C") return nullptr;
  return stream;
}

// Builds the code-to-name table in layers: the named base encoding first, then Differences on top,
// so the order matters. A font without Encoding gets the table as constructed, while an Encoding
// that is present but unreadable gives no table.
std::optional<GlyphNames> pdf_glyph_names(const Document& doc, const Dictionary& font) {
  GlyphNames names;
  auto named_table = [&names](const std::string& name) {
    const CodeNames* table = named_encoding_names(name);
    if (table == nullptr) return false;
    for (size_t code = 0; code < 256; ++code) {
      // Codes without a name in the encoding become ".notdef", which keeps them apart from codes
      // that no table has touched.
      names[code] = (*table)[code].empty() ? std::string(".notdef") : std::string((*table)[code]);
    }
    return true;
  };
  const Object* entry = font.get("Encoding");
  if (entry == nullptr) return names;
  const Object* encoding = resolve_object(doc, entry);
  if (encoding == nullptr) return std::nullopt;
  if (const std::string* name = encoding->as_name()) {
    if (!named_table(*name)) return std::nullopt;
    return names;
  }
  const Dictionary* dict = encoding->as_dict();
  if (dict == nullptr) return std::nullopt;
  if (const Object* base_entry = dict->get("BaseEncoding")) {
    const Object* base = resolve_object(doc, base_entry);
    const std::string* base_name = base != nullptr ? base->as_name() : nullptr;
    if (base_name == nullptr || !named_table(*base_name)) return std::nullopt;
  }
  if (const Object* differences_entry = dict->get("Differences")) {
    const Array* differences = resolve_array(doc, differences_entry);
    if (differences == nullptr) return std::nullopt;
    // A number sets the current code and each name takes it and moves on by one: [65 /A /B 200 /x]
    // names 65, 66 and 200. Names before the first number start at 0.
    int64_t code = 0;
    for (const Object& element : *differences) {
      const Object* value = resolve_object(doc, &element);
      if (value == nullptr) return std::nullopt;
      if (auto set = value->as_integer()) {
        code = *set;
      } else if (const std::string* glyph = value->as_name()) {
        // Names for codes outside 0 to 255 are dropped but still advance the counter. The limit on
        // the next line prevents signed overflow after a huge code.
        if (code >= 0 && code < 256) names[static_cast<size_t>(code)] = *glyph;
        if (code < std::numeric_limits<int64_t>::max()) ++code;
      } else {
        return std::nullopt;
      }
    }
  }
  return names;
}

// Gives the code point when the text is exactly one UTF-8 character. For bytes C3 A9 the lead
// gives 3, and 3 shifted by 6 bits plus 0x29 is U+00E9.
std::optional<char32_t> single_char_text(std::string_view text) {
  if (text.empty() || !font_facts_detail::utf8_well_formed(text)) return std::nullopt;
  const auto lead = static_cast<uint8_t>(text[0]);
  // The text is known to be well formed, so the lead byte alone fixes the length and no stray
  // continuation byte can arrive here.
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
  return value;
}

// Reports a digit read as a letter, a letter read as a digit, or two different digits: '0' against
// 'O' and '1' against '7' conflict, 'A' against 'B' and '5' against '-' do not.
bool digit_letter_conflict(char32_t glyph, char32_t text) {
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  auto letter = [](char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
    // U+00AA is the first alphabetic character beyond ASCII, so lower values need no ICU lookup.
    return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
  };
  if (digit(glyph) && digit(text)) return glyph != text;
  if (digit(glyph)) return letter(text);
  if (digit(text)) return letter(glyph);
  return false;
}

bool is_mac_or_winansi(const Object* obj) {
  return obj != nullptr && (obj->is_name("MacRomanEncoding") || obj->is_name("WinAnsiEncoding"));
}

std::vector<size_t> codespace_lengths(const std::vector<CodespaceRange>& ranges) {
  std::vector<size_t> lengths;
  for (const CodespaceRange& range : ranges) lengths.push_back(range.low.size());
  // std::unique drops only adjacent repeats, so sorting must come first: lengths 2, 1, 2 become 1,
  // 2.
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

std::optional<std::vector<std::string>> ModelFontProgramReaders::type1_clear_tokens(std::string_view clear_text) const {
  // The namespace is needed: inside the class the unqualified name would find this member and call
  // itself.
  return veskar::type1_clear_tokens(clear_text);
}

std::optional<int64_t> ModelFontProgramReaders::postscript_integer(std::string_view token) const {
  return veskar::postscript_integer(token);
}

std::optional<std::pair<size_t, size_t>> ModelFontProgramReaders::sfnt_table(std::string_view program,
                                                                             std::string_view tag) const {
  return veskar::sfnt_table(program, tag);
}

}  // namespace veskar
