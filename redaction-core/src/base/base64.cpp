/*
 * Turns bytes into padded Base64 and back. The decoder reads symbols through an inverse of the
 * encoder's alphabet, built at compile time, and accepts only the exact form the encoder writes:
 * missing padding and non-zero leftover bits are errors. It decodes the leading groups in one loop
 * and the last group apart, because padding may stand only there.
 */
#include "veskar/base/base64.hpp"

#include <array>

namespace veskar {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPad = '=';

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  // Entries not set here stay kInvalid, '=' among them, so padding inside an earlier group fails
  // the ordinary symbol lookup.
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

Failure<std::string> invalid_symbol(size_t offset, uint8_t byte) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing low bytes stay zero, which is what lets the decoder's leftover-bit check accept
    // the result. One byte gives two symbols and "==", two give three and "=".
    uint32_t v = uint32_t(data[i]) << 16;
    if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  const auto byte_at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const size_t n = text.size();
  const size_t rem = n % 4;
  // A lone final symbol that is no symbol at all (a line break, say) is
  // named before anything else.
  if (rem == 1 && byte_at(n - 1) != kPad && kTable[byte_at(n - 1)] == kInvalid)
    return invalid_symbol(n - 1, byte_at(n - 1));
  // Every group but the last is plain symbols; the last may carry padding.
  size_t body = n - rem;
  // With a length divisible by four, the final complete group is held back too, since it may be
  // padded.
  if (rem == 0) body = body >= 4 ? body - 4 : 0;
  std::vector<uint8_t> out;
  out.reserve(n / 4 * 3 + 3);
  for (size_t k = 0; k < body; k += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      const uint8_t m = kTable[byte_at(k + j)];
      if (m == kInvalid) return invalid_symbol(k + j, byte_at(k + j));
      v = (v << 6) | m;
    }
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  // The last group: up to four symbols, then only padding.
  uint8_t morsels[4] = {0, 0, 0, 0};
  size_t count = 0;
  size_t padding = 0;
  size_t first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t k = body; k < n; ++k) {
    const size_t index = k - body;
    const uint8_t b = byte_at(k);
    if (b == kPad) {
      // A group needs two symbols to yield one byte, so padding cannot come earlier.
      if (index < 2) return invalid_symbol(k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding is reported at the first '=', not at the symbol itself.
    if (padding > 0) return invalid_symbol(first_pad, kPad);
    const uint8_t m = kTable[b];
    if (m == kInvalid) return invalid_symbol(k, b);
    if (count == 4) return invalid_symbol(k, b);  // cannot happen: at most four bytes remain
    morsels[count++] = m;
    last_symbol = b;
  }
  if (n > 0 && count < 2) return fail("Invalid input length: " + std::to_string(body + count));
  // Unpadded input stops here: "QQ" has count 2 and padding 0, while "QQ==" adds up to 4.
  if ((padding + count) % 4 != 0) return fail("Invalid padding");
  const size_t bytes = count * 6 / 8;
  // The symbols are packed from bit 31 down, so the first output byte is the top eight bits.
  const uint32_t v = (uint32_t(morsels[0]) << 26) | (uint32_t(morsels[1]) << 20) | (uint32_t(morsels[2]) << 14) |
                     (uint32_t(morsels[3]) << 8);
  const uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  // Bits below the last whole byte must be zero, so that one byte string has one spelling. "QQ=="
  // gives 0x41000000 and decodes to 0x41; "QR==" leaves bit 20 set and fails at offset 1.
  if ((v & mask) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " + std::to_string(body + count - 1) +
                ".");
  }
  for (size_t j = 0; j < bytes; ++j) out.push_back(uint8_t(v >> (24 - 8 * j)));
  return out;
}

}  // namespace veskar
