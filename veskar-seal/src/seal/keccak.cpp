/*
 * Runs the Keccak sponge over a state of 25 lanes of 64 bits. absorb mixes input into the first
 * rate_ bytes and permutes whenever they are full; the first squeeze adds the padding and switches
 * to output. pos_ is the byte position in the current block for both phases, so it is reset at the
 * switch.
 */
#include "seal/keccak.hpp"

#include <cassert>
#include <cstdlib>

#include "veskar/base/digest.hpp"

namespace veskar::keccak {
namespace {

constexpr std::array<uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane order of the combined rho and pi steps.
constexpr std::array<int, 24> kRho = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                      27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPi = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                     15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must lie between 1 and 63, because a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccak_f1600(std::array<uint64_t, 25>& a) {
  for (uint64_t rc : kRoundConstants) {
    uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    uint64_t current = a[1];
    for (int i = 0; i < 24; ++i) {
      int j = kPi[i];
      uint64_t next = a[j];
      // Follows one cycle through 24 lanes, saving each lane before overwriting it: lane 1 goes to
      // lane 10 rotated by 1, then the old lane 10 to lane 7 rotated by 3. Lane 0 stays in place.
      a[j] = rotl(current, kRho[i]);
      current = next;
    }
    for (int y = 0; y < 25; y += 5) {
      // The row is copied because each new lane needs the old values of its two neighbours.
      uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

// Lanes are little-endian whatever the host: byte 9 lands in bits 8 to 15 of lane 1.
inline void xor_byte(std::array<uint64_t, 25>& s, size_t i, uint8_t b) {
  s[i / 8] ^= static_cast<uint64_t>(b) << (8 * (i % 8));
}
inline uint8_t get_byte(const std::array<uint64_t, 25>& s, size_t i) {
  return static_cast<uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

}  // namespace

Shake::Shake(size_t rate_bytes) : rate_(rate_bytes) {}

Shake::~Shake() { secure_wipe(state_.data(), sizeof(state_)); }

void Shake::absorb(std::span<const uint8_t> data) {
  if (squeezing_) abort();  // absorbing after squeezing is a programming error
  for (uint8_t b : data) {
    xor_byte(state_, pos_++, b);
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
}

// absorb never leaves pos_ at rate_, so there is always room for the padding. With one byte left,
// both values fall on that byte and combine to 0x9F.
void Shake::finish_absorb() {
  // SHAKE domain bits 1111 followed by the first and last bits of pad10*1.
  xor_byte(state_, pos_, 0x1F);
  xor_byte(state_, rate_ - 1, 0x80);
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Shake::squeeze(std::span<uint8_t> out) {
  if (!squeezing_) finish_absorb();
  for (uint8_t& b : out) {
    // Permutes only when another byte is wanted, so output is the same however the squeezes are
    // divided.
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    b = get_byte(state_, pos_++);
  }
}

}  // namespace veskar::keccak
