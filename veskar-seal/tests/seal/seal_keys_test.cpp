/*
 * Checks how a 32-byte seed becomes a P-384 and an ML-DSA-87 key pair, and how the secrets are
 * wiped afterwards. The public entry points are compared with results computed by Python and
 * Node.js child processes, so python3, node and the installed npm module are needed. The inner
 * functions are called with a caller-owned scratch area and replaceable steps, which lets the
 * tests make a chosen step fail, count the calls of the others and inspect the scratch memory. The
 * last tests cover the release of key sets and the creation of random ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <regex>
#include <sstream>
#include <string>

#include "hex_util.hpp"
#include "python_p384.hpp"
#include "seal/keys_internal.hpp"
#include "seal_test_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

using seal_keys_detail::DerivationScratch;
using seal_keys_detail::DerivationSteps;
using testing::from_hex;

// noble_ml_dsa_public_key runs the third ML-DSA-87 implementation under
// Node.js: the public key of ML-DSA.KeyGen_internal(|seed_hex|), in hex.
std::string noble_ml_dsa_public_key(const std::string& seed_hex) {
  // The module is imported by its absolute path, so the working directory does not matter.
  const std::string module =
      std::string(VESKAR_SOURCE_DIR) + "/veskar-seal/js/node_modules/@noble/post-quantum/ml-dsa.js";
  // The script stands in double quotes for the shell and uses only single quotes itself.
  // |seed_hex| is pasted in unquoted and must therefore be plain hex digits; node hands it to the
  // script as process.argv[1].
  const std::string command = "node --input-type=module -e \"import { ml_dsa87 } from 'file://" + module +
                              "'; const { publicKey } = ml_dsa87.keygen(Buffer.from(process.argv[1], 'hex'));"
                              " console.log(Buffer.from(publicKey).toString('hex'));\" " +
                              seed_hex;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run node";
    return {};
  }
  std::string out;
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Whatever was printed is still returned, so after a failed run the caller's key comparison
  // normally fails too.
  if (pclose(pipe) != 0) ADD_FAILURE() << "node failed";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool all_zero(const void* p, size_t n) {
  // Reads the object byte by byte, so it works for arrays and whole structs alike. A length of 0
  // counts as all zero.
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::array<uint8_t, 32> seed_of(std::string_view hex) {
  // Short input fills the front and leaves zeros behind it: "42" gives 0x42 followed by 31 zero
  // bytes. The input may hold at most 64 digits, because the copy does not check the array's end.
  const auto bytes = from_hex(hex);
  std::array<uint8_t, 32> seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  return seed;
}

// The whole derivation redone outside the program: HKDF-SHA-512 and the
// reduction in Python, P-384 d·G in pure Python, the ML-DSA-87 public key by
// the third implementation, and the key id over the CBOR bytes written out.
TEST(SealKeys, DerivationMatchesAnIndependentComputation) {
  const std::string seeds[] = {
      std::string(64, '0'),
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const std::string& seed_hex : seeds) {
    SCOPED_TRACE(seed_hex);
    auto keys = derive_seal_keys(seed_of(seed_hex));
    ASSERT_TRUE(keys.ok());

    // The script does HKDF by hand: extract with the salt as HMAC key, then two 64-byte expand
    // blocks cut to 88 bytes. The first 32 are the ML-DSA seed and the other 56 the raw P-384
    // value. Taking that modulo n - 1 and adding 1 gives a scalar from 1 to n - 1, so zero cannot
    // occur, and the 64 bits beyond 384 make the bias of the reduction negligible.
    const std::string python = seal_testing::run_python(std::string(seal_testing::kPythonP384) + R"PY(
import hashlib, hmac, sys
seed = bytes.fromhex(sys.stdin.read().strip())
prk = hmac.new(b'veskar-seal-v2-salt', seed, hashlib.sha512).digest()
t1 = hmac.new(prk, b'veskar-seal-v2-keypairs' + b'\x01', hashlib.sha512).digest()
t2 = hmac.new(prk, t1 + b'veskar-seal-v2-keypairs' + b'\x02', hashlib.sha512).digest()
okm = (t1 + t2)[:88]
d = int.from_bytes(okm[32:], 'big') % (P384_N - 1) + 1
print(okm[:32].hex())
print(d.to_bytes(48, 'big').hex())
print(p384_compressed(p384_mul(d)).hex())
)PY",
                                                        seed_hex);
    // The three printed lines are read as tokens. If Python fails they stay empty and the
    // comparisons below fail as well.
    std::istringstream lines(python);
    std::string ml_dsa_seed, scalar, p384_key;
    lines >> ml_dsa_seed >> scalar >> p384_key;
    EXPECT_EQ(hex_lower(keys->ml_dsa_seed), ml_dsa_seed);
    EXPECT_EQ(hex_lower(keys->p384_scalar), scalar);
    EXPECT_EQ(hex_lower(keys->p384_public_key), p384_key);
    // Node gets the seed computed by Python, not the one under test, so the expected values never
    // depend on the program's own output.
    const std::string ml_dsa_key = noble_ml_dsa_public_key(ml_dsa_seed);
    EXPECT_EQ(hex_lower(keys->ml_dsa_public_key), ml_dsa_key);

    // The hex prefix is CBOR: an array of two, holding the array [1, 2] and an array of two byte
    // strings, the first 49 bytes long (58 31) and the second 2592 (59 0a20). The total is 7 + 49
    // + 3 + 2592 = 2651 bytes. The key id is the SHA-384 of that, and the fingerprint shows its
    // first 16 bytes.
    const std::string key_id = seal_testing::run_python(
        "import hashlib, sys\n"
        "p384, mldsa = sys.stdin.read().split()\n"
        "data = bytes.fromhex('82820102825831' + p384 + '590a20' + mldsa)\n"
        "assert len(data) == 2651\n"
        "kid = hashlib.sha384(data).digest()\n"
        "print(kid.hex())\n"
        "print(':'.join('%02x' % b for b in kid[:16]))\n",
        p384_key + " " + ml_dsa_key);
    std::istringstream id_lines(key_id);
    std::string id_hex, fingerprint;
    id_lines >> id_hex >> fingerprint;
    EXPECT_EQ(seal_key_id_hex(*keys), id_hex);
    EXPECT_EQ(seal_key_fingerprint(*keys), fingerprint);
    EXPECT_TRUE(std::regex_match(seal_key_id_hex(*keys), std::regex("[0-9a-f]{96}")));
    EXPECT_TRUE(std::regex_match(seal_key_fingerprint(*keys), std::regex("([0-9a-f]{2}:){15}[0-9a-f]{2}")));

    // Deterministic: the same seed, the same key set.
    auto again = derive_seal_keys(seed_of(seed_hex));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->ml_dsa_public_key, keys->ml_dsa_public_key);
    EXPECT_EQ(again->p384_public_key, keys->p384_public_key);
    EXPECT_EQ(seal_key_id_hex(*again), seal_key_id_hex(*keys));
  }
}

TEST(SealKeys, ScalarReductionEdges) {
  const std::string n =
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973";
  // n ends in the digit 3, so replacing only the last digit gives n - 1 and n - 2.
  const std::string n_minus_1 = n.substr(0, 95) + "2";
  const std::string n_minus_2 = n.substr(0, 95) + "1";
  const std::string pad(16, '0');
  struct Case {
    const char* name;
    std::string c;  // 112 hex digits
    std::string d;  // 112 hex digits; empty: ask Python
  };
  // The reduction computes c mod (n - 1) + 1, so the values around n - 1 are where it wraps: n - 2
  // gives the largest scalar n - 1, n - 1 wraps to 1, and n gives 2. The 16 zero digits of |pad|
  // widen the 96-digit values to 112.
  std::vector<Case> cases = {
      {"zero", std::string(112, '0'), std::string(111, '0') + "1"},
      {"n - 1", pad + n_minus_1, std::string(111, '0') + "1"},
      {"n - 2", pad + n_minus_2, pad + n_minus_1},
      {"n", pad + n, std::string(111, '0') + "2"},
      {"largest 448-bit value", std::string(112, 'f'), ""},
      {"high bits only", "8" + std::string(111, '0'), ""},
      {"mixed",
       "0123456789abcdeffedcba98765432100123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210deadbeefcafef00"
       "d",
       ""},
  };
  std::string input;
  // One Python process handles all cases, so its output lines must be read back in the same order
  // as the table.
  for (const Case& c : cases) input += c.c + "\n";
  const std::string python =
      seal_testing::run_python(std::string(seal_testing::kPythonP384) +
                                   "import sys\n"
                                   "for line in sys.stdin.read().split():\n"
                                   "    print((int(line, 16) % (P384_N - 1) + 1).to_bytes(56, 'big').hex())\n",
                               input);
  std::istringstream lines(python);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    lines >> expected;
    if (!c.d.empty()) {
      EXPECT_EQ(expected, c.d);  // the table agrees with Python
    }
    const auto wide = from_hex(c.c);
    std::array<uint8_t, 56> d{};
    DerivationScratch scratch;
    seal_keys_detail::reduce_to_p384_scalar(std::span<const uint8_t, 56>(wide.data(), 56), d, scratch);
    EXPECT_EQ(hex_lower(d), expected);
    // A scalar below n fits in 48 bytes, so the first 8 of the 56 big-endian bytes must be zero.
    EXPECT_TRUE(all_zero(d.data(), 8));
  }
}

// A derivation whose steps are doubles that count their calls.
struct CountingSteps {
  int ml_dsa_calls = 0;
  int p384_calls = 0;
  int second_calls = 0;
  DerivationSteps steps;
  // The lambdas hold |this| but their own copy of |real|. Copies of |steps| therefore still count
  // into this object, which must stay in place and outlive them.
  explicit CountingSteps(const DerivationSteps& real) {
    steps.ml_dsa_public_key = [this, real](std::span<const uint8_t, 32> seed) {
      ++ml_dsa_calls;
      return real.ml_dsa_public_key(seed);
    };
    steps.p384_public_key = [this, real](std::span<const uint8_t, 48> d) {
      ++p384_calls;
      return real.p384_public_key(d);
    };
    steps.p384_public_key_second = [this, real](std::span<const uint8_t, 48> d) {
      ++second_calls;
      return real.p384_public_key_second(d);
    };
  }
};

TEST(SealKeys, FailingStepsStopTheDerivationInOrderAndLeaveNothingBehind) {
  const auto seed = seed_of("42");
  const DerivationSteps real = seal_keys_detail::real_steps();
  struct Case {
    const char* name;
    std::function<void(DerivationSteps&)> break_step;
    SealKeyDerivationError error;
    int p384_calls;
    int second_calls;
  };
  // The expected counts fix the order ML-DSA, primary P-384, second P-384, and a failing step
  // keeps the later ones from running. A replaced step is not counted, so "OpenSSL refuses"
  // expects 1 and 0. The counts also tell the two P384Scalar cases apart, which return the same
  // error.
  const Case cases[] = {
      {"ML-DSA implementations disagree",
       [](DerivationSteps& s) {
         s.ml_dsa_public_key =
             [](std::span<const uint8_t, 32>) -> Result<std::vector<uint8_t>, SealKeyDerivationError> {
           return fail(SealKeyDerivationError::MlDsaKeygenDisagrees);
         };
       },
       SealKeyDerivationError::MlDsaKeygenDisagrees, 0, 0},
      {"primary P-384 refuses",
       [](DerivationSteps& s) {
         s.p384_public_key = [](std::span<const uint8_t, 48>) { return std::optional<P384Point>(); };
       },
       SealKeyDerivationError::P384Scalar, 0, 0},
      {"OpenSSL refuses",
       [](DerivationSteps& s) {
         s.p384_public_key_second = [](std::span<const uint8_t, 48>) {
           return std::optional<std::array<uint8_t, 97>>();
         };
       },
       SealKeyDerivationError::P384Scalar, 1, 0},
      {"OpenSSL disagrees",
       [real](DerivationSteps& s) {
         s.p384_public_key_second = [real](std::span<const uint8_t, 48> d) {
           // Byte 96 is the last byte of Y in the 97-byte uncompressed point, so the comparison
           // has to cover the key to its very end to notice the change.
           auto key = real.p384_public_key_second(d);
           (*key)[96] ^= 1;
           return key;
         };
       },
       SealKeyDerivationError::P384KeygenDisagrees, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSteps counting(real);
    DerivationSteps steps = counting.steps;
    // The broken step replaces the counting one; the others still count.
    c.break_step(steps);
    DerivationScratch scratch;
    const auto keys = seal_keys_detail::derive_seal_keys_with(seed, steps, scratch);
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error(), c.error);
    EXPECT_EQ(counting.p384_calls, c.p384_calls);
    EXPECT_EQ(counting.second_calls, c.second_calls);
    // The whole struct is checked, so secret bytes left in any part of it on an early return fail
    // the test.
    EXPECT_TRUE(all_zero(&scratch, sizeof scratch));
  }

  // The unbroken run is the control: each step runs exactly once, and the scratch area is wiped
  // after success too.
  CountingSteps counting(real);
  DerivationScratch scratch;
  const auto keys = seal_keys_detail::derive_seal_keys_with(seed, counting.steps, scratch);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(counting.ml_dsa_calls, 1);
  EXPECT_EQ(counting.p384_calls, 1);
  EXPECT_EQ(counting.second_calls, 1);
  EXPECT_TRUE(all_zero(&scratch, sizeof scratch));
}

TEST(SealKeys, ErrorNames) {
  // The names are compared as text because they also appear in messages, as in "seal v2 keys:
  // MlDsaKeygenDisagrees" below.
  EXPECT_STREQ(seal_key_derivation_error_name(SealKeyDerivationError::Hkdf), "Hkdf");
  EXPECT_STREQ(seal_key_derivation_error_name(SealKeyDerivationError::MlDsaKeygenDisagrees), "MlDsaKeygenDisagrees");
  EXPECT_STREQ(seal_key_derivation_error_name(SealKeyDerivationError::P384Scalar), "P384Scalar");
  EXPECT_STREQ(seal_key_derivation_error_name(SealKeyDerivationError::P384KeygenDisagrees), "P384KeygenDisagrees");
}

TEST(SealKeys, ReleasedKeysHoldZeros) {
  auto derived = derive_seal_keys(seed_of("07"));
  ASSERT_TRUE(derived.ok());

  // Explicit release.
  SealKeys keys = std::move(derived).value();
  // Moving a std::array merely copies its bytes, so the source holds zeros only if the move of
  // SealKeys wipes it explicitly.
  SealKeys moved = std::move(keys);
  EXPECT_TRUE(all_zero(keys.ml_dsa_seed.data(), 32));  // a moved-from set keeps no secret
  EXPECT_TRUE(all_zero(keys.p384_scalar.data(), 48));
  // Shows that the secret really arrived here; otherwise the zero checks after the drop would
  // prove nothing.
  ASSERT_FALSE(all_zero(moved.ml_dsa_seed.data(), 32));
  drop_seal_keys(moved);
  EXPECT_TRUE(all_zero(moved.ml_dsa_seed.data(), 32));
  EXPECT_TRUE(all_zero(moved.p384_scalar.data(), 48));
  EXPECT_TRUE(moved.ml_dsa_public_key.empty());

  // Destruction: the storage that held the secrets holds zeros afterwards.
  alignas(SealKeys) unsigned char storage[sizeof(SealKeys)];
  auto again = derive_seal_keys(seed_of("07"));
  ASSERT_TRUE(again.ok());
  // Placement new puts the object in a local buffer whose bytes can still be read once the object
  // is gone.
  auto* placed = new (storage) SealKeys(std::move(again).value());
  // The offsets are taken while the object lives, because its members must not be accessed after
  // the destructor has run.
  const size_t seed_at = reinterpret_cast<unsigned char*>(placed->ml_dsa_seed.data()) - storage;
  const size_t scalar_at = reinterpret_cast<unsigned char*>(placed->p384_scalar.data()) - storage;
  ASSERT_FALSE(all_zero(storage + scalar_at, 48));
  // The destructor is called by hand, since the buffer is not heap memory and must not be deleted.
  placed->~SealKeys();
  EXPECT_TRUE(all_zero(storage + seed_at, 32));
  EXPECT_TRUE(all_zero(storage + scalar_at, 48));
}

TEST(SealKeys, OneTimeKeySets) {
  auto first = new_seal_keys();
  auto second = new_seal_keys();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(seal_key_id_hex(*first), seal_key_id_hex(*second));

  const auto real = seal_keys_detail::real_steps();
  // The error of the randomness source must come through word for word behind a prefix saying
  // which stage failed. A failed derivation gets a different prefix, checked further down.
  auto failing = [](std::span<uint8_t>) -> Status { return fail("Function not implemented"); };
  const auto no_random = seal_keys_detail::new_seal_keys_with(failing, real);
  ASSERT_FALSE(no_random.ok());
  EXPECT_EQ(no_random.error(), "random seal seed: Function not implemented");

  DerivationSteps disagreeing = real;
  disagreeing.ml_dsa_public_key =
      [](std::span<const uint8_t, 32>) -> Result<std::vector<uint8_t>, SealKeyDerivationError> {
    return fail(SealKeyDerivationError::MlDsaKeygenDisagrees);
  };
  const auto no_keys = seal_keys_detail::new_seal_keys_with(&os_random_bytes, disagreeing);
  ASSERT_FALSE(no_keys.ok());
  EXPECT_EQ(no_keys.error(), "seal v2 keys: MlDsaKeygenDisagrees");

  // The randomness source serves requests larger than one 256-byte read.
  std::vector<uint8_t> many(1000, 0);
  ASSERT_TRUE(os_random_bytes(many).ok());
  // In 256-byte reads the fourth covers bytes 768 to 999, so a source that stopped early would
  // leave the checked bytes 900 to 999 zero. For random data the chance of that is 2^-800.
  EXPECT_FALSE(all_zero(many.data() + 900, 100));
}

}  // namespace
}  // namespace veskar
