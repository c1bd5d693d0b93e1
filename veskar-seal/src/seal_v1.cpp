#include "veskar/seal_v1.hpp"

#include <sodium.h>

#include <cstdlib>
#include <string_view>

#include "veskar/base/digest.hpp"
#include "veskar/seal_v2/constants.hpp"

namespace veskar {
namespace {

constexpr std::string_view kMarker = seal_v2::kV1TailMarker;

// ensure_sodium initialises libsodium once per process. It cannot fail on a
// working system; if it does, no Ed25519 answer could be trusted.
void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) std::abort();
}

// decode_utf8 appends the code points of |text| to |out|; false when the text
// is not well-formed UTF-8 (overlongs, surrogates and values above U+10FFFF
// included).
bool decode_utf8(std::string_view text, std::vector<char32_t>& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += n;
  }
  return true;
}

// is_unicode_whitespace tells whether |c| has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// first_two_tokens splits |line| at Unicode whitespace and returns its first
// two tokens as code points; false when there are fewer than two.
bool first_two_tokens(const std::vector<char32_t>& line, std::u32string& first, std::u32string& second) {
  std::u32string* slots[2] = {&first, &second};
  size_t found = 0;
  size_t i = 0;
  while (i < line.size() && found < 2) {
    while (i < line.size() && is_unicode_whitespace(line[i])) ++i;
    if (i == line.size()) break;
    while (i < line.size() && !is_unicode_whitespace(line[i])) slots[found]->push_back(line[i++]);
    ++found;
  }
  return found == 2;
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// decode_hex_exact decodes |token| (hex digits of either case) into |out|;
// false unless it is exactly 2 * out.size() digits.
bool decode_hex_exact(const std::u32string& token, std::span<uint8_t> out) {
  if (token.size() % 2 != 0 || token.size() / 2 != out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(token[2 * i]);
    const int lo = hex_value(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string to_ascii(const std::u32string& token) {
  // Only called on tokens that decoded as hexadecimal, which are ASCII.
  std::string out;
  out.reserve(token.size());
  for (char32_t c : token) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace

Ed25519SigningKey Ed25519SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  unsigned char expanded[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(key.public_key_.data(), expanded, key.seed_.data());
  sodium_memzero(expanded, sizeof expanded);
  return key;
}

Ed25519SigningKey::~Ed25519SigningKey() { secure_wipe(seed_.data(), seed_.size()); }

std::vector<uint8_t> append_v1_seal(std::span<const uint8_t> content, const Ed25519SigningKey& key) {
  ensure_sodium();
  unsigned char expanded[crypto_sign_SECRETKEYBYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(public_key, expanded, key.seed().data());
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), expanded);
  sodium_memzero(expanded, sizeof expanded);

  std::vector<uint8_t> out;
  out.reserve(content.size() + seal_v2::kV1TailLength);
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), kMarker.begin(), kMarker.end());
  const std::string key_hex = hex_lower(public_key);
  const std::string signature_hex = hex_lower(signature);
  out.insert(out.end(), key_hex.begin(), key_hex.end());
  out.push_back(' ');
  out.insert(out.end(), signature_hex.begin(), signature_hex.end());
  out.push_back('\n');
  return out;
}

std::optional<V1SealCheck> check_v1_seal(std::span<const uint8_t> file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t marker = text.rfind(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;

  const size_t line_start = marker + kMarker.size();
  size_t line_end = text.find('\n', line_start);
  std::string_view rest;
  if (line_end == std::string_view::npos) {
    line_end = text.size();
  } else if (line_end > line_start && text[line_end - 1] == '\r') {
    --line_end;
  }
  rest = text.substr(line_end);
  std::vector<char32_t> line;
  if (!decode_utf8(text.substr(line_start, line_end - line_start), line)) return std::nullopt;

  if (!rest.empty() && rest != "\n" && rest != "\r\n") {
    // Something was appended after the seal: the tail no longer ends the file,
    // so it proves nothing about it.
    return V1SealCheck{};
  }

  std::u32string key_token;
  std::u32string signature_token;
  if (!first_two_tokens(line, key_token, signature_token)) return std::nullopt;
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  if (!decode_hex_exact(key_token, public_key) || !decode_hex_exact(signature_token, signature)) {
    return std::nullopt;
  }

  ensure_sodium();
  V1SealCheck check;
  check.public_key = to_ascii(key_token);
  check.fingerprint = ed25519_key_fingerprint(public_key);
  // libsodium refuses a key that does not decompress, a small-order key or R,
  // and a non-canonical S; each of these is simply "not valid" here.
  check.valid = crypto_sign_verify_detached(signature.data(), file.data(), marker, public_key.data()) == 0;
  return check;
}

std::string ed25519_key_fingerprint(std::span<const uint8_t, 32> public_key) {
  const Sha256 digest = sha256(std::span<const uint8_t>(public_key));
  const std::string hex = hex_lower(std::span<const uint8_t>(digest).first(16));
  std::string out;
  out.reserve(47);
  for (size_t i = 0; i < 16; ++i) {
    if (i != 0) out.push_back(':');
    out.append(hex, 2 * i, 2);
  }
  return out;
}

}  // namespace veskar
