// Type 1 programs: the PFB/PFA split, the built-in encoding's glyph names and
// the glyph names of the eexec-encrypted /CharStrings dictionary.
#include <optional>
#include <variant>

#include "font/ps_tokens.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/font/program.hpp"

namespace veskar {
namespace {

// The cipher's starting state, from which eexec_plain derives the state for each later byte.
constexpr uint16_t kEexecKey = 55665;
constexpr size_t kEexecPlainSkip = 4;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

using ps_tokens::ps_next_token;
using ps_tokens::PsToken;
using ps_tokens::TokenStatus;

// decimal_count reads a non-negative decimal number, or none.
std::optional<uint64_t> decimal_count(std::string_view token) {
  // Eighteen digits stay below 10 to the 18th, so neither the sum here nor the callers' addition
  // of 1 can overflow 64 bits.
  if (token.empty() || token.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// eexec_plain decrypts the private part (hexadecimal when its first four
// bytes are hexadecimal digits) and drops the leading plain bytes.
std::string eexec_plain(std::string_view encrypted) {
  std::string cipher;
  if (encrypted.size() >= 4 && hex_digit(encrypted[0]) && hex_digit(encrypted[1]) && hex_digit(encrypted[2]) &&
      hex_digit(encrypted[3])) {
    std::string digits;
    for (char c : encrypted) {
      // White space and other characters that are not hexadecimal digits are left out before
      // pairing, so line breaks may fall between the two digits of a byte.
      if (hex_digit(c)) digits.push_back(c);
    }
    cipher.reserve(digits.size() / 2);
    // A last digit without a partner is dropped: five digits give two bytes.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      cipher.push_back(static_cast<char>(*hex_pair_byte(digits[i], digits[i + 1])));
  } else {
    cipher.assign(encrypted);
  }
  std::string plain;
  plain.reserve(cipher.size());
  uint16_t r = kEexecKey;
  for (char ch : cipher) {
    const auto c = static_cast<uint8_t>(ch);
    // Each byte is combined with the high byte of the state. The state starts at 0xD971, so a
    // first cipher byte of 0xD9 decrypts to 0.
    plain.push_back(static_cast<char>(c ^ (r >> 8)));
    // The next state depends on the cipher byte, not the plain one, so bytes must be taken in
    // order from the very first. The unsigned factors matter: the product can exceed the range of
    // int, and the cast keeps its low 16 bits.
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  if (plain.size() <= kEexecPlainSkip) return {};
  return plain.substr(kEexecPlainSkip);
}

using Outcome = CharStringNames::Outcome;

// charstrings_position runs the first pass over the private part: braces
// balance, binary sections are skipped, and exactly one /CharStrings at depth
// 0 is found. Returns the offset after it, or the outcome that ends reading.
std::variant<size_t, Outcome> charstrings_position(std::string_view d) {
  // This pass covers the private part up to closefile before any name is read, so a second
  // /CharStrings is noticed even when it follows a complete first one.
  size_t at = 0;
  size_t depth = 0;
  std::optional<size_t> found;
  std::string_view previous;
  PsToken tok;
  while (true) {
    const TokenStatus status = ps_next_token(d, at, tok);
    if (status == TokenStatus::Unterminated) return Outcome::Broken;
    if (status == TokenStatus::End) break;
    if (tok.text == "{") {
      ++depth;
    } else if (tok.text == "}") {
      if (depth == 0) return Outcome::Broken;
      --depth;
    } else if (tok.text == "RD" || tok.text == "-|") {
      // The binary length is the token just before the operator. If that token is not a number,
      // the operator is treated as an ordinary word and nothing is skipped.
      if (auto n = decimal_count(previous)) {
        // The skip covers the binary bytes and the one separator after the operator: with tok.end
        // at 100 and a count of 5, reading resumes at 106. Without it, charstring bytes would be
        // read as braces or strings.
        if (*n + 1 > d.size() - tok.end) return Outcome::Broken;
        at = tok.end + static_cast<size_t>(*n) + 1;
      }
    } else if (tok.text == "closefile" && depth == 0) {
      // What follows closefile is not part of the private program, so its bytes are not tokenized.
      break;
    } else if (tok.text == "/CharStrings") {
      if (found || depth != 0) return Outcome::Broken;
      found = tok.end;
    }
    previous = tok.text;
  }
  if (!found) return Outcome::NoNames;
  return *found;
}

}  // namespace

namespace ps_tokens {
namespace {

bool ps_space(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// These end a running token without white space, so "/a/b" is read as two tokens.
bool ps_delim(char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

}  // namespace

// On End and Unterminated the output token is left as it was, so callers must look at the status
// before using it.
TokenStatus ps_next_token(std::string_view d, size_t& at, PsToken& out) {
  const size_t n = d.size();
  while (at < n) {
    if (ps_space(d[at])) {
      ++at;
    } else if (d[at] == '%') {
      while (at < n && d[at] != '\n' && d[at] != '\r') ++at;
    } else {
      break;
    }
  }
  if (at >= n) return TokenStatus::End;
  const size_t start = at;
  const char c = d[at];
  if (c == '(') {
    size_t depth = 1;
    ++at;
    while (at < n && depth > 0) {
      if (d[at] == '\\') {
        // An escaped parenthesis must not change the depth. A backslash as the last byte moves the
        // position past the end, but the depth is then still above zero, so the function returns
        // before taking a substring.
        at += 2;
        continue;
      }
      if (d[at] == '(') ++depth;
      if (d[at] == ')') --depth;
      ++at;
    }
    if (depth > 0) return TokenStatus::Unterminated;
  } else if (c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
    ++at;
  } else {
    // Taking the first character unconditionally guarantees progress and a non-empty token, on
    // which type1_clear_tokens relies when it looks at the front character.
    ++at;  // a leading "/" belongs to the token
    while (at < n && !ps_space(d[at]) && !ps_delim(d[at])) ++at;
  }
  out = {d.substr(start, at - start), at};
  return TokenStatus::Token;
}

}  // namespace ps_tokens

// Tries three ways to separate clear text from encrypted data: PFB segment headers, then the given
// clear-text length, then a search for "eexec".
std::optional<Type1Program> split_type1_program(std::string_view p, std::optional<int64_t> length1) {
  Type1Program out;
  if (!p.empty() && static_cast<uint8_t>(p[0]) == 0x80) {
    // Too short for one six-byte segment header, this gives an empty program, not a failure.
    if (p.size() <= 5) return out;
    size_t at = 0;
    // Segments of one kind are appended in file order, so an encrypted part split over several
    // segments is joined again. Reading ends at a type 3 segment, at a byte other than the marker,
    // or when fewer than six bytes remain.
    while (p.size() - at >= 6 && static_cast<uint8_t>(p[at]) == 0x80) {
      const uint8_t type = static_cast<uint8_t>(p[at + 1]);
      if (type == 3) break;
      if (type != 1 && type != 2) return std::nullopt;
      // The length is stored low byte first: 34 12 00 00 means 0x1234, or 4660 bytes.
      const uint64_t length = static_cast<uint64_t>(static_cast<uint8_t>(p[at + 2])) |
                              static_cast<uint64_t>(static_cast<uint8_t>(p[at + 3])) << 8 |
                              static_cast<uint64_t>(static_cast<uint8_t>(p[at + 4])) << 16 |
                              static_cast<uint64_t>(static_cast<uint8_t>(p[at + 5])) << 24;
      // The loop condition guarantees six bytes after the position, so the subtraction cannot
      // wrap.
      if (length > p.size() - at - 6) return std::nullopt;
      (type == 1 ? out.clear : out.encrypted).append(p.substr(at + 6, length));
      at += 6 + length;
    }
    return out;
  }
  // A length that is missing, not positive or not less than the program's size is ignored, and the
  // search below takes over.
  if (length1 && *length1 > 0 && static_cast<uint64_t>(*length1) < p.size()) {
    out.clear.assign(p.substr(0, static_cast<size_t>(*length1)));
    out.encrypted.assign(p.substr(static_cast<size_t>(*length1)));
    return out;
  }
  if (p.size() < 5) return std::nullopt;
  size_t end = p.find("eexec");
  if (end == std::string_view::npos) return std::nullopt;
  // The word "eexec" stays in the clear part, because type1_clear_tokens gives no result without
  // it. The white space after it goes there too, so that eexec_plain starts on the data.
  end += 5;
  while (end < p.size() && (p[end] == '\t' || p[end] == '\n' || p[end] == '\r' || p[end] == ' ')) ++end;
  out.clear.assign(p.substr(0, end));
  out.encrypted.assign(p.substr(end));
  return out;
}

std::optional<GlyphNames> type1_builtin_encoding(const std::vector<std::string>& tokens) {
  // Passing postscript_integer in makes radix numbers such as 8#101 available to the encoding
  // reader.
  return type1_encoding_names(tokens, [](std::string_view token) { return postscript_integer(token); });
}

// Reads in two passes: charstrings_position checks the private part and finds the dictionary, then
// the loop below walks its entries. Broken can come only from the first pass; a malformed entry in
// the second discards the names gathered so far and gives NoNames.
CharStringNames type1_charstring_names(std::string_view encrypted) {
  const std::string plain = eexec_plain(encrypted);
  const std::string_view d = plain;
  const auto position = charstrings_position(d);
  if (const Outcome* outcome = std::get_if<Outcome>(&position)) return {*outcome, {}};
  size_t at = std::get<size_t>(position);
  const CharStringNames no_names{Outcome::NoNames, {}};
  PsToken tok;
  // Advances the shared position and token; tok.end is needed later to find where the binary data
  // begins.
  auto next = [&]() -> std::optional<std::string_view> {
    if (ps_next_token(d, at, tok) != TokenStatus::Token) return std::nullopt;
    return tok.text;
  };
  // Skips the dictionary's size and setup words up to "begin".
  while (true) {
    auto t = next();
    if (!t) return no_names;
    if (*t == "begin") break;
  }
  CharStringNames out{Outcome::Names, {}};
  size_t entries = 0;
  while (true) {
    auto t = next();
    if (!t) return no_names;
    // A dictionary that ends at once still counts as Names, with an empty set.
    if (*t == "end") return out;
    if (t->empty() || (*t)[0] != '/') return no_names;
    std::string name(t->substr(1));
    auto length = next();
    const auto n = length ? decimal_count(*length) : std::nullopt;
    if (!n || !next()) return no_names;  // the RD operator itself is not compared
    if (*n + 1 > d.size() - tok.end) return no_names;
    // For "/A 3 RD xyz ND" the operator ends at offset 7, so reading resumes at 11, right after
    // the three bytes.
    at = tok.end + static_cast<size_t>(*n) + 1;
    auto close = next();
    if (!close) return no_names;
    // An entry must close with "noaccess def", "ND" or "|-"; another word suggests that the length
    // was wrong and the position is lost.
    if (*close == "noaccess") {
      auto def = next();
      if (!def || *def != "def") return no_names;
    } else if (*close != "ND" && *close != "|-") {
      return no_names;
    }
    // Counts entries, not distinct names, so repeated names also use up the limit.
    if (++entries > kMaxProgramNames) return no_names;
    out.names.insert(std::move(name));
  }
}

}  // namespace veskar
