/*
 * Generates ML-DSA-87 keys and verifies signatures with polynomials of 256 coefficients modulo q.
 * Key generation expands the seed into the matrix and the secret vectors, computes t = A*s1 + s2,
 * splits it into high and low parts and packs both keys. Verification unpacks key and signature,
 * recomputes the commitment from them and compares its hash with the one in the signature. Both
 * multiply in the NTT domain, where the matrix is sampled directly. Signed values have to pass
 * through mod_q before ntt, which expects coefficients in [0, q).
 */
#include "seal/fips204.hpp"

#include <array>
#include <cstring>
#include <memory>

#include "seal/keccak.hpp"
#include "veskar/base/digest.hpp"

namespace veskar::fips204 {
namespace {

// ML-DSA-87 parameters (FIPS 204, Table 1).
constexpr int32_t kQ = 8380417;
constexpr int kN = 256;
constexpr int kK = 8;
constexpr int kL = 7;
constexpr int kEta = 2;
constexpr int kTau = 60;
constexpr int kD = 13;
constexpr int32_t kGamma1 = 1 << 19;
// This is 261888, so twice it divides q - 1 into exactly 16 steps. The high parts therefore run
// from 0 to 15 and fit the 4 bits of kW1PolyBytes.
constexpr int32_t kGamma2 = (kQ - 1) / 32;
// With 60 challenge coefficients of 1 or -1 and secret coefficients of at most 2 in size, no
// coefficient of their product exceeds 120.
constexpr int32_t kBeta = kTau * kEta;
constexpr int kOmega = 75;
constexpr size_t kCTildeBytes = 64;  // lambda / 4

constexpr size_t kT1PolyBytes = 320;  // 10 bits a coefficient
constexpr size_t kEtaPolyBytes = 96;  // 3 bits
constexpr size_t kT0PolyBytes = 416;  // 13 bits
constexpr size_t kZPolyBytes = 640;   // 20 bits
constexpr size_t kW1PolyBytes = 128;  // 4 bits
// The hints start at 64 + 7 * 640 = 4544, and their 75 + 8 bytes end the signature at 4627.
constexpr size_t kHintOffset = kCTildeBytes + kL * kZPolyBytes;

static_assert(32 + kK * kT1PolyBytes == kPublicKeyBytes);
static_assert(kHintOffset + kOmega + kK == kSignatureBytes);
static_assert(128 + (kL + kK) * kEtaPolyBytes + kK * kT0PolyBytes == kSecretKeyBytes);

using Poly = std::array<int32_t, kN>;

constexpr int32_t pow_mod(int64_t base, int exp) {
  int64_t r = 1;
  for (int i = 0; i < exp; ++i) r = r * base % kQ;
  return static_cast<int32_t>(r);
}

// Mirrors the low eight bits: 1 becomes 128 and 6 becomes 96.
constexpr int bit_reverse8(int k) {
  int r = 0;
  for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1) << (7 - i);
  return r;
}

// zetas[k] = 1753^BitRev8(k) mod q, 1753 being the 512th root of unity.
constexpr std::array<int32_t, kN> make_zetas() {
  std::array<int32_t, kN> z{};
  for (int k = 0; k < kN; ++k) z[k] = pow_mod(1753, bit_reverse8(k));
  return z;
}
constexpr std::array<int32_t, kN> kZetas = make_zetas();

// The C++ remainder takes the sign of x, so a negative one is lifted by q: -1 becomes 8380416.
inline int32_t mod_q(int64_t x) {
  int64_t r = x % kQ;
  return static_cast<int32_t>(r < 0 ? r + kQ : r);
}
inline int32_t mul_q(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int64_t>(a) * b % kQ); }

// ntt is Algorithm 41; coefficients are in [0, q) before and after.
void ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      // The index is raised before use, so the layers consume entries 1 to 255 in order and entry
      // 0 is never read.
      int32_t z = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        int32_t t = mul_q(z, w[j + len]);
        // The upper half is written first because both results need the old w[j].
        w[j + len] = mod_q(static_cast<int64_t>(w[j]) - t);
        w[j] = mod_q(static_cast<int64_t>(w[j]) + t);
      }
    }
  }
}

// ntt_inverse is Algorithm 42.
void ntt_inverse(Poly& w) {
  int m = kN;
  for (int len = 1; len < kN; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      // Walks the same table backwards from entry 255 to 1 and negates each factor, undoing the
      // layers of ntt in reverse order.
      int32_t z = kQ - kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        int32_t t = w[j];
        w[j] = mod_q(static_cast<int64_t>(t) + w[j + len]);
        w[j + len] = mul_q(z, mod_q(static_cast<int64_t>(t) - w[j + len]));
      }
    }
  }
  // The inverse of 256 modulo q: 256 * 8347681 is 255 * q + 1. It removes the factor of 2 that
  // each of the eight layers adds.
  constexpr int32_t kInv256 = 8347681;
  for (auto& c : w) c = mul_q(kInv256, c);
}

// pack_bits writes each value's low |bits| bits, least significant first
// (SimpleBitPack after the caller's offset).
void pack_bits(uint8_t* out, const uint32_t* values, int count, int bits) {
  uint64_t acc = 0;
  int have = 0;
  size_t o = 0;
  for (int i = 0; i < count; ++i) {
    // Each value must already fit in bits, since nothing is masked here and a stray high bit would
    // be merged into the next value.
    acc |= static_cast<uint64_t>(values[i]) << have;
    have += bits;
    while (have >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
  if (have > 0) out[o] = static_cast<uint8_t>(acc);
}

// Reverses pack_bits. It fetches a byte only when too few bits are left, so 256 values of 10 bits
// read exactly 320 bytes.
void unpack_bits(uint32_t* values, const uint8_t* in, int count, int bits) {
  uint64_t acc = 0;
  int have = 0;
  size_t o = 0;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  for (int i = 0; i < count; ++i) {
    while (have < bits) {
      acc |= static_cast<uint64_t>(in[o++]) << have;
      have += 8;
    }
    values[i] = static_cast<uint32_t>(acc & mask);
    acc >>= bits;
    have -= bits;
  }
}

// pack_offset is BitPack(w, a, b): each coefficient is stored as b - w.
void pack_offset(uint8_t* out, const Poly& w, int32_t b, int bits) {
  std::array<uint32_t, kN> v;
  for (int i = 0; i < kN; ++i) v[i] = static_cast<uint32_t>(b - w[i]);
  pack_bits(out, v.data(), kN, bits);
  // The offset values reveal the secret coefficients that keygen packs, so the copy on the stack
  // is wiped too.
  secure_wipe(v.data(), sizeof(v));
}

// rej_ntt_poly is Algorithm 30 on the 34-byte seed rho || s || r.
void rej_ntt_poly(Poly& a, const uint8_t seed[34]) {
  keccak::Shake xof = keccak::shake128();
  xof.absorb({seed, 34});
  int j = 0;
  uint8_t b[3];
  while (j < kN) {
    xof.squeeze(b);
    int32_t z = b[0] | (b[1] << 8) | ((b[2] & 0x7F) << 16);
    // A 23-bit candidate of q or more is dropped, not reduced, because reducing it would make
    // small coefficients more likely.
    if (z < kQ) a[j++] = z;
  }
}

// rej_bounded_poly is Algorithm 31 for eta = 2; coefficients in [-2, 2].
void rej_bounded_poly(Poly& a, const uint8_t seed[66]) {
  keccak::Shake xof = keccak::shake256();
  xof.absorb({seed, 66});
  int j = 0;
  uint8_t z;
  while (j < kN) {
    xof.squeeze({&z, 1});
    int z0 = z & 0x0F;
    int z1 = z >> 4;
    // Nibbles 0 to 14 cover each remainder modulo 5 three times, so skipping 15 keeps the five
    // results equally likely. For example 7 gives 0 and 14 gives -2.
    if (z0 < 15) a[j++] = 2 - z0 % 5;
    // The first nibble may have filled the last place, so j is tested again before this write.
    if (z1 < 15 && j < kN) a[j++] = 2 - z1 % 5;
  }
  z = 0;
}

// Matrix holds A-hat, row by row.
struct Matrix {
  Poly a[kK][kL];
};

// expand_a is Algorithm 32.
void expand_a(Matrix& m, const uint8_t rho[32]) {
  uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s) {
      // The column goes before the row in the seed; swapping them would produce the transposed
      // order and a different key.
      seed[32] = static_cast<uint8_t>(s);
      seed[33] = static_cast<uint8_t>(r);
      rej_ntt_poly(m.a[r][s], seed);
    }
  }
}

// sample_in_ball is Algorithm 29 on the whole commitment hash.
void sample_in_ball(Poly& c, const uint8_t* c_tilde) {
  keccak::Shake xof = keccak::shake256();
  xof.absorb({c_tilde, kCTildeBytes});
  uint8_t s[8];
  xof.squeeze(s);
  uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(s[i]) << (8 * i);
  c.fill(0);
  for (int i = kN - kTau; i < kN; ++i) {
    uint8_t j;
    do {
      xof.squeeze({&j, 1});
    } while (j > i);
    // Moves the old value at j to the new place i and puts a sign at j. Place i was still zero, so
    // each of the 60 rounds adds one nonzero coefficient. The sign bits used are 0, at i = 196, to
    // 59.
    c[i] = c[j];
    c[j] = ((signs >> (i + kTau - kN)) & 1) ? -1 : 1;
  }
}

// Absorbs the parts back to back, so the result equals a hash of their concatenation.
void shake256_into(uint8_t* out, size_t out_len, std::initializer_list<std::span<const uint8_t>> parts) {
  keccak::Shake h = keccak::shake256();
  for (auto p : parts) h.absorb(p);
  h.squeeze({out, out_len});
}

// KeygenState holds every secret of key generation, on the heap so that the
// caller's stack stays small, and wipes itself.
struct KeygenState {
  Matrix m;
  uint8_t expanded[128];
  Poly s1[kL];
  Poly s1_hat[kL];
  Poly s2[kK];
  Poly t[kK];
  Poly t0[kK];
  uint8_t seed66[66];
  ~KeygenState() { secure_wipe(this, sizeof(*this)); }
};

// VerifyState holds verification's working vectors, on the heap.
struct VerifyState {
  Matrix m;
  Poly t1[kK];
  Poly z[kL];
  bool h[kK][kN];
  Poly c;
  Poly w[kK];
  uint8_t w1_encoded[kK * kW1PolyBytes];
};

// hint_bit_unpack is Algorithm 21; false when the hint part is malformed.
bool hint_bit_unpack(bool h[kK][kN], const uint8_t* y) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kN; ++j) h[i][j] = false;
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    // The last eight bytes hold running totals. Totals starting 2, 2, 5 give row 0 the first two
    // positions, row 1 none and row 2 the next three. A total that falls or exceeds 75 is refused
    // before it is used as an index.
    int limit = y[kOmega + i];
    if (limit < index || limit > kOmega) return false;
    int first = index;
    while (index < limit) {
      // Positions must rise strictly within a row, and unused ones must be zero below, so each set
      // of hints has a single accepted encoding.
      if (index > first && y[index - 1] >= y[index]) return false;
      h[i][y[index]] = true;
      ++index;
    }
  }
  for (int i = index; i < kOmega; ++i)
    if (y[i] != 0) return false;
  return true;
}

// use_hint is Algorithm 40 with Decompose (Algorithm 36) for gamma2 = (q-1)/32.
int32_t use_hint(bool h, int32_t r) {
  constexpr int32_t kAlpha = 2 * kGamma2;
  constexpr int32_t kM = (kQ - 1) / kAlpha;
  int32_t r0 = r % kAlpha;
  if (r0 > kGamma2) r0 -= kAlpha;
  int32_t r1;
  // The top of the range wraps to high part 0. For r = q - 1 this gives r1 = 0 and r0 = -1, so a
  // set hint returns 15. In the ordinary case r = 523777 splits into r1 = 1 and r0 = 1, and a set
  // hint returns 2.
  if (r - r0 == kQ - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (r - r0) / kAlpha;
  }
  if (!h) return r1;
  return r0 > 0 ? (r1 + 1) % kM : (r1 - 1 + kM) % kM;
}

}  // namespace

void keygen(std::span<uint8_t, kPublicKeyBytes> public_key, std::span<uint8_t, kSecretKeyBytes> secret_key,
            std::span<const uint8_t, kSeedBytes> seed) {
  auto st = std::make_unique<KeygenState>();
  const uint8_t dims[2] = {kK, kL};
  shake256_into(st->expanded, 128, {seed, {dims, 2}});
  const uint8_t* rho = st->expanded;
  const uint8_t* rho_prime = st->expanded + 32;
  const uint8_t* key = st->expanded + 96;

  expand_a(st->m, rho);
  std::memcpy(st->seed66, rho_prime, 64);
  // One counter runs through both vectors, 0 to 6 for s1 and 7 to 14 for s2, so no two polynomials
  // share a seed.
  for (int r = 0; r < kL + kK; ++r) {
    st->seed66[64] = static_cast<uint8_t>(r);
    st->seed66[65] = static_cast<uint8_t>(r >> 8);
    rej_bounded_poly(r < kL ? st->s1[r] : st->s2[r - kL], st->seed66);
  }
  for (int j = 0; j < kL; ++j) {
    // The reduced copy goes through the NTT while s1 keeps its signed values, which pack_offset
    // needs later.
    for (int i = 0; i < kN; ++i) st->s1_hat[j][i] = mod_q(st->s1[j][i]);
    ntt(st->s1_hat[j]);
  }
  uint8_t* pk = public_key.data();
  std::memcpy(pk, rho, 32);
  for (int r = 0; r < kK; ++r) {
    Poly& t = st->t[r];
    t.fill(0);
    for (int s = 0; s < kL; ++s)
      for (int i = 0; i < kN; ++i) t[i] = mod_q(static_cast<int64_t>(t[i]) + mul_q(st->m.a[r][s][i], st->s1_hat[s][i]));
    // s2 was never transformed, so the sum has to leave the NTT domain before s2 is added.
    ntt_inverse(t);
    std::array<uint32_t, kN> t1;
    for (int i = 0; i < kN; ++i) {
      // Power2Round (Algorithm 35).
      int32_t plus = mod_q(static_cast<int64_t>(t[i]) + st->s2[r][i]);
      int32_t r0 = plus & ((1 << kD) - 1);
      // Centres the low part in -4095 to 4096. For plus = 5000, r0 becomes -3192 and t1 becomes 1,
      // since 8192 - 3192 = 5000.
      if (r0 > (1 << (kD - 1))) r0 -= 1 << kD;
      t1[i] = static_cast<uint32_t>((plus - r0) >> kD);
      st->t0[r][i] = r0;
    }
    pack_bits(pk + 32 + r * kT1PolyBytes, t1.data(), kN, 10);
  }

  uint8_t* sk = secret_key.data();
  std::memcpy(sk, rho, 32);
  std::memcpy(sk + 32, key, 32);
  // Hashes the encoded public key, so it can run only after all of t1 has been packed.
  shake256_into(sk + 64, 64, {std::span<const uint8_t>(pk, kPublicKeyBytes)});
  uint8_t* p = sk + 128;
  for (int j = 0; j < kL; ++j, p += kEtaPolyBytes) pack_offset(p, st->s1[j], kEta, 3);
  for (int j = 0; j < kK; ++j, p += kEtaPolyBytes) pack_offset(p, st->s2[j], kEta, 3);
  // Storing 4096 - t0 maps the centred range onto 0 to 8191, which fills 13 bits exactly.
  for (int j = 0; j < kK; ++j, p += kT0PolyBytes) pack_offset(p, st->t0[j], 1 << (kD - 1), 13);
}

namespace {

// verify_parts is ML-DSA.Verify_internal with M' given in consecutive parts.
bool verify_parts(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                  std::initializer_list<std::span<const uint8_t>> formatted) {
  // The unpacking below reads at fixed offsets without further checks, so both lengths must be
  // exact.
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  auto st = std::make_unique<VerifyState>();
  const uint8_t* pk = public_key.data();
  const uint8_t* sig = signature.data();

  std::array<uint32_t, kN> raw;
  for (int i = 0; i < kK; ++i) {
    unpack_bits(raw.data(), pk + 32 + i * kT1PolyBytes, kN, 10);
    for (int j = 0; j < kN; ++j) st->t1[i][j] = static_cast<int32_t>(raw[j]);
  }
  for (int i = 0; i < kL; ++i) {
    unpack_bits(raw.data(), sig + kCTildeBytes + i * kZPolyBytes, kN, 20);
    for (int j = 0; j < kN; ++j) st->z[i][j] = kGamma1 - static_cast<int32_t>(raw[j]);
  }
  if (!hint_bit_unpack(st->h, sig + kHintOffset)) return false;
  bool z_in_range = true;
  for (int i = 0; i < kL; ++i)
    for (int j = 0; j < kN; ++j) {
      int32_t v = st->z[i][j];
      // Accepts sizes up to 524167 only. The unpacked range reaches 524288, so a well-formed
      // encoding can still fail here.
      if (v >= kGamma1 - kBeta || v <= -(kGamma1 - kBeta)) z_in_range = false;
    }
  if (!z_in_range) return false;

  expand_a(st->m, pk);
  uint8_t tr[64];
  uint8_t mu[64];
  shake256_into(tr, 64, {public_key});
  {
    keccak::Shake h = keccak::shake256();
    h.absorb({tr, 64});
    for (auto part : formatted) h.absorb(part);
    h.squeeze(mu);
  }

  sample_in_ball(st->c, sig);
  // The -1 coefficients become q - 1, as ntt requires.
  for (auto& v : st->c) v = mod_q(v);
  ntt(st->c);
  for (int j = 0; j < kL; ++j) {
    for (auto& v : st->z[j]) v = mod_q(v);
    ntt(st->z[j]);
  }
  for (int i = 0; i < kK; ++i) {
    Poly& t1 = st->t1[i];
    // Restores the scale that Power2Round removed. The largest value, 1023 * 8192, is q - 1.
    for (auto& v : t1) v = mod_q(static_cast<int64_t>(v) << kD);
    ntt(t1);
    Poly& w = st->w[i];
    for (int n = 0; n < kN; ++n) {
      int64_t acc = 0;
      for (int j = 0; j < kL; ++j) acc += mul_q(st->m.a[i][j][n], st->z[j][n]);
      // Forms A*z - c*t1*2^13 for one coefficient. Seven products below q fit easily in 64 bits,
      // so one reduction at the end is enough.
      w[n] = mod_q(acc - mul_q(st->c[n], t1[n]));
    }
    ntt_inverse(w);
    std::array<uint32_t, kN> w1;
    for (int n = 0; n < kN; ++n) w1[n] = static_cast<uint32_t>(use_hint(st->h[i][n], w[n]));
    pack_bits(st->w1_encoded + i * kW1PolyBytes, w1.data(), kN, 4);
  }
  uint8_t c_tilde[kCTildeBytes];
  shake256_into(c_tilde, kCTildeBytes, {{mu, 64}, {st->w1_encoded, sizeof(st->w1_encoded)}});
  uint8_t diff = 0;
  // Gathers the differences of all bytes without an early exit; diff stays zero only if the two
  // hashes are equal.
  for (size_t i = 0; i < kCTildeBytes; ++i) diff |= c_tilde[i] ^ sig[i];
  return diff == 0;
}

}  // namespace

bool verify_internal(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                     std::span<const uint8_t> formatted) {
  return verify_parts(public_key, signature, {formatted});
}

bool verify(std::span<const uint8_t> public_key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
            std::span<const uint8_t> context) {
  if (context.size() > 255) return false;
  // The context length is stored in one byte, hence the limit of 255. A 3-byte context gives the
  // prefix bytes 0 and 3, then the context and the message.
  const uint8_t prefix[2] = {0, static_cast<uint8_t>(context.size())};
  return verify_parts(public_key, signature, {{prefix, 2}, context, message});
}

}  // namespace veskar::fips204
