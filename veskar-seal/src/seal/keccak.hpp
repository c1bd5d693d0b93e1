// Keccak-f[1600] sponge with the SHAKE128 and SHAKE256 paddings, written for
// our own ML-DSA-87 verifier so that it shares no hashing code with the
// other two implementations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veskar::keccak {

// Shake is an incremental SHAKE128/SHAKE256 instance: absorb any number of
// times, then squeeze any number of times. Absorbing after the first squeeze
// is a programming error.
class Shake {
 public:
  // rate_bytes is 168 for SHAKE128 and 136 for SHAKE256.
  explicit Shake(size_t rate_bytes);
  ~Shake();
  Shake(const Shake&) = delete;
  Shake& operator=(const Shake&) = delete;

  void absorb(std::span<const uint8_t> data);
  void squeeze(std::span<uint8_t> out);

 private:
  void finish_absorb();

  std::array<uint64_t, 25> state_{};
  size_t rate_;
  size_t pos_ = 0;
  bool squeezing_ = false;
};

inline Shake shake128() { return Shake(168); }
inline Shake shake256() { return Shake(136); }

}  // namespace veskar::keccak
