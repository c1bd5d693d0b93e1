// The ML-DSA-87 operations of the seal code: signing with the first
// implementation, confirmation by the other two, the dual verdict and its
// disagreement, key derivation agreement, and the wiping of private keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "hex_util.hpp"
#include "seal/ml_dsa_internal.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace veskar {
namespace {

using testing::bytes_of;

// An empty span also counts as all zero, since std::all_of is true when there is nothing to check.
// The wiping tests therefore pass fixed-size arrays that they filled with 0xAA beforehand.
bool all_zero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

// A signed sample shared by the tests of this file: made once, by the first
// implementation, under a fixed seed.
struct Sample {
  // Zeroed here, then overwritten by sample() before any key is derived from it. The public key
  // and signature below belong to this seed, message and context, so changing one field alone
  // breaks the set.
  std::array<uint8_t, 32> seed{};
  std::vector<uint8_t> public_key;
  // OneFlippedBitAnywhereIsInvalid flips the byte at index 3 of the message and index 0 of the
  // context, so both must stay at least that long.
  std::vector<uint8_t> message = bytes_of("sealed core bytes \x01\x02\x03");
  std::vector<uint8_t> context = bytes_of(seal_v2::kPdfMlDsaContext);
  std::vector<uint8_t> signature;
};

// The function-local static is built on the first call and initialised once even if threads race
// for it. The checks inside are EXPECT because ASSERT returns void and cannot be used in a lambda
// that returns a Sample. If key derivation or signing fails, the failure is reported in whichever
// test called first, and later tests get a sample with empty vectors.
const Sample& sample() {
  static const Sample s = [] {
    Sample s;
    // Gives the seed bytes 0xA0, 0xA1 and so on up to 0xBF (0xA0 + 31), so the key pair is the
    // same on every run.
    for (size_t i = 0; i < s.seed.size(); ++i) s.seed[i] = static_cast<uint8_t>(0xA0 + i);
    auto pk = on_ml_dsa_stack([&] { return ml_dsa_public_key_from_seed(s.seed); });
    EXPECT_TRUE(pk.ok());
    if (pk.ok()) s.public_key = *pk;
    auto sig = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, s.message, s.context); });
    EXPECT_TRUE(sig.ok());
    if (sig.ok()) s.signature = *sig;
    return s;
  }();
  return s;
}

// Runs the two-implementation verdict through on_ml_dsa_stack, which returns what the lambda
// returns. The spans are only borrowed, so the caller's buffers must outlive the call.
MlDsaVerdict dual(std::span<const uint8_t> pk, std::span<const uint8_t> sig, std::span<const uint8_t> msg,
                  std::span<const uint8_t> ctx) {
  return on_ml_dsa_stack([&] { return ml_dsa_verify_dual(pk, sig, msg, ctx); });
}

// Unlike dual(), which folds its results into one verdict, this keeps a separate flag for each of
// the two confirming implementations, so a test can see both results.
MlDsaSelfCheck self_check(std::span<const uint8_t> pk, std::span<const uint8_t> sig, std::span<const uint8_t> msg,
                          std::span<const uint8_t> ctx) {
  return on_ml_dsa_stack([&] { return ml_dsa_self_check(pk, sig, msg, ctx); });
}

TEST(MlDsa, FirstImplementationsSignatureVerifiesInSecondAndThird) {
  const Sample& s = sample();
  // These two size checks are ASSERTs because a sample that failed to build has empty vectors, and
  // the verdicts below would then say nothing about the verifiers.
  ASSERT_EQ(s.public_key.size(), seal_v2::kMlDsa87PublicKeyLength);
  ASSERT_EQ(s.signature.size(), seal_v2::kMlDsa87SignatureLength);
  EXPECT_EQ(self_check(s.public_key, s.signature, s.message, s.context), (MlDsaSelfCheck{true, true}));
  EXPECT_EQ(dual(s.public_key, s.signature, s.message, s.context), MlDsaVerdict::Valid);
}

TEST(MlDsa, SameSeedSameKeyAndHedgedSignaturesDiffer) {
  const Sample& s = sample();
  auto again = on_ml_dsa_stack([&] { return ml_dsa_public_key_from_seed(s.seed); });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, s.public_key);

  // Seed, message and context are the same as in sample(), so only the signer's own randomness can
  // make the two signatures differ. Both must still verify under the one public key.
  auto second = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, s.message, s.context); });
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*second, s.signature);
  EXPECT_EQ(dual(s.public_key, *second, s.message, s.context), MlDsaVerdict::Valid);
  EXPECT_EQ(self_check(s.public_key, *second, s.message, s.context), (MlDsaSelfCheck{true, true}));
}

TEST(MlDsa, EmptyMessageAndEmptyContextAreOrdinaryInputs) {
  const Sample& s = sample();
  // Serves as both message and context. It becomes a zero-length span whose data pointer may be
  // null, so signer and verifiers must cope with that form of input.
  std::vector<uint8_t> empty;
  auto sig = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, empty, empty); });
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(dual(s.public_key, *sig, empty, empty), MlDsaVerdict::Valid);
  EXPECT_EQ(self_check(s.public_key, *sig, empty, empty), (MlDsaSelfCheck{true, true}));
}

TEST(MlDsa, WrongLengthsAreInvalidNeverDisagree) {
  const Sample& s = sample();
  struct Case {
    const char* name;
    size_t key_length;
    size_t signature_length;
  };
  // Each case is one byte off the correct length or entirely empty: 4627 - 1 = 4626, 4627 + 1 =
  // 4628 and 2592 - 1 = 2591. The names are printed on failure and must be kept in step with the
  // lengths.
  const Case cases[] = {
      {"signature 4626 bytes", seal_v2::kMlDsa87PublicKeyLength, seal_v2::kMlDsa87SignatureLength - 1},
      {"signature 4628 bytes", seal_v2::kMlDsa87PublicKeyLength, seal_v2::kMlDsa87SignatureLength + 1},
      {"key 2591 bytes", seal_v2::kMlDsa87PublicKeyLength - 1, seal_v2::kMlDsa87SignatureLength},
      {"empty key and signature", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pk(s.public_key);
    std::vector<uint8_t> sig(s.signature);
    // resize either cuts the tail or appends zeros, so the rest of the input stays genuine. In the
    // 4628-byte case the first 4627 bytes are a valid signature, and a verifier that ignored the
    // extra byte would accept it.
    pk.resize(c.key_length, 0);
    sig.resize(c.signature_length, 0);
    EXPECT_EQ(dual(pk, sig, s.message, s.context), MlDsaVerdict::Invalid) << c.name;
    EXPECT_EQ(self_check(pk, sig, s.message, s.context), (MlDsaSelfCheck{false, false})) << c.name;
  }
}

TEST(MlDsa, ContextOf256BytesFailsSigningAndIsInvalid) {
  const Sample& s = sample();
  // ML-DSA stores the context length in a single byte, so 255 is the longest context that can be
  // expressed and 256 is the first that cannot.
  std::vector<uint8_t> long_context(256, 'c');
  auto sig = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, s.message, long_context); });
  ASSERT_FALSE(sig.ok());
  EXPECT_EQ(sig.error(), "ML-DSA-87 signing failed");
  EXPECT_EQ(dual(s.public_key, s.signature, s.message, long_context), MlDsaVerdict::Invalid);
  EXPECT_EQ(self_check(s.public_key, s.signature, s.message, long_context), (MlDsaSelfCheck{false, false}));

  // The other side of the limit: 255 bytes must sign and verify, which catches a bound that is off
  // by one.
  std::vector<uint8_t> max_context(255, 'c');
  auto at_limit = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, s.message, max_context); });
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(dual(s.public_key, *at_limit, s.message, max_context), MlDsaVerdict::Valid);
}

TEST(MlDsa, OneFlippedBitAnywhereIsInvalid) {
  const Sample& s = sample();
  struct Case {
    const char* name;
    std::vector<uint8_t> message, context, signature;
  };
  std::vector<Case> cases;
  // Takes the vector by value, so the shared sample stays intact and each case differs from it in
  // exactly one bit. at() throws if the offset lies outside the input, instead of writing past its
  // end.
  auto flipped = [](std::vector<uint8_t> v, size_t at, uint8_t bit) {
    v.at(at) ^= bit;
    return v;
  };
  cases.push_back({"message", flipped(s.message, 3, 0x01), s.context, s.signature});
  cases.push_back({"context", s.message, flipped(s.context, 0, 0x80), s.signature});
  // An ML-DSA-87 signature is 64 bytes of challenge hash, 4480 bytes of response and 83 bytes of
  // hint, 4627 in total. Offset 0 falls in the hash, offset 2000 in the response (64 to 4543) and
  // the last byte, 4626, in the hint, so each part is hit once.
  cases.push_back({"challenge hash", s.message, s.context, flipped(s.signature, 0, 0x01)});
  cases.push_back({"response", s.message, s.context, flipped(s.signature, 2000, 0x10)});
  cases.push_back({"hint", s.message, s.context, flipped(s.signature, seal_v2::kMlDsa87SignatureLength - 1, 0x01)});
  for (const Case& c : cases) {
    EXPECT_EQ(dual(s.public_key, c.signature, c.message, c.context), MlDsaVerdict::Invalid) << c.name;
    EXPECT_EQ(self_check(s.public_key, c.signature, c.message, c.context), (MlDsaSelfCheck{false, false})) << c.name;
  }
}

// Operations started from several threads at once run independently: the
// signer's randomness and the JavaScript contexts belong to one call.
TEST(MlDsa, ConcurrentOperationsFromSeveralThreads) {
  const Sample& s = sample();
  constexpr int kThreads = 4;
  // All three result vectors get their full size before any thread starts. Each thread then writes
  // only its own element, and no reallocation can move the others, so no lock is needed.
  std::vector<std::vector<uint8_t>> signatures(kThreads);
  std::vector<MlDsaSelfCheck> checks(kThreads);
  std::vector<MlDsaVerdict> verdicts(kThreads, MlDsaVerdict::Invalid);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. Everything else is
    // captured by reference and outlives the threads thanks to the join below.
    threads.emplace_back([&, t] {
      auto sig = on_ml_dsa_stack([&] { return ml_dsa_sign(s.seed, s.message, s.context); });
      // A failed signing leaves this slot with an empty signature and the Invalid verdict, so the
      // checks after the join report it under the thread's number.
      if (!sig.ok()) return;
      signatures[t] = *sig;
      checks[t] = self_check(s.public_key, *sig, s.message, s.context);
      verdicts[t] = dual(s.public_key, *sig, s.message, s.context);
    });
  }
  // Joining comes before any result is read, and before the vectors the threads refer to go out of
  // scope.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(signatures[t].size(), seal_v2::kMlDsa87SignatureLength) << t;
    EXPECT_EQ(checks[t], (MlDsaSelfCheck{true, true})) << t;
    EXPECT_EQ(verdicts[t], MlDsaVerdict::Valid) << t;
    // Compares every pair once, 6 pairs for 4 threads. Two equal signatures would mean that two
    // calls had used the same randomness.
    for (int u = 0; u < t; ++u) EXPECT_NE(signatures[t], signatures[u]) << t << " vs " << u;
  }
}

// Has the parameter list of a VerifyFn, so it can stand in for either implementation in
// verify_dual.
bool always_accepts(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                    std::span<const uint8_t>) {
  return true;
}
bool always_rejects(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                    std::span<const uint8_t>) {
  return false;
}

TEST(MlDsa, DisagreeingImplementationMakesTheDualVerdictDisagree) {
  const Sample& s = sample();
  std::vector<uint8_t> forged(s.signature);
  forged[10] ^= 0x04;
  using ml_dsa_internal::verify_dual;
  // The second implementation comes before the first in the argument list, as in verify_dual. Both
  // have the same type, so the compiler would not notice a swap.
  auto run = [&](ml_dsa_internal::VerifyFn second, ml_dsa_internal::VerifyFn first, const std::vector<uint8_t>& sig) {
    return on_ml_dsa_stack([&] { return verify_dual(second, first, s.public_key, sig, s.message, s.context); });
  };
  // A second implementation that accepts a forgery the first rejects.
  EXPECT_EQ(run(&always_accepts, &ml_dsa_internal::first_verify, forged), MlDsaVerdict::Disagree);
  // A first implementation that rejects a genuine signature.
  EXPECT_EQ(run(&ml_dsa_internal::second_verify, &always_rejects, s.signature), MlDsaVerdict::Disagree);
  // Wrong lengths never reach either implementation.
  std::vector<uint8_t> short_sig(s.signature.begin(), s.signature.end() - 1);
  EXPECT_EQ(run(&always_accepts, &always_rejects, short_sig), MlDsaVerdict::Invalid);
}

void keygen_with_a_flipped_bit(std::span<uint8_t, seal_v2::kMlDsa87PublicKeyLength> pk,
                               std::span<uint8_t, ml_dsa_internal::kSecretKeyBytes> sk,
                               std::span<const uint8_t, seal_v2::kMlDsa87SeedLength> seed) {
  // The real key generation runs first, because it would overwrite a bit flipped earlier. The
  // secret key it writes stays genuine, so the wiping test has real key material to look for.
  ml_dsa_internal::second_keygen(pk, sk, seed);
  pk[100] ^= 0x01;
}

TEST(MlDsa, KeygenDisagreementIsReportedAndBothPrivateKeysAreWiped) {
  const Sample& s = sample();
  // The test owns both buffers and passes them in, which lets it inspect their contents after the
  // call has returned.
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> first_secret;
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> second_secret;
  for (bool disagree : {false, true}) {
    // Refilled in each round: a buffer that the call never touched would still hold 0xAA, and
    // zeros left from the previous round cannot pass for a fresh wipe.
    first_secret.fill(0xAA);
    second_secret.fill(0xAA);
    auto pk = on_ml_dsa_stack([&] {
      return ml_dsa_internal::public_key_from_seed(
          &ml_dsa_internal::first_keygen, disagree ? &keygen_with_a_flipped_bit : &ml_dsa_internal::second_keygen,
          first_secret, second_secret, s.seed);
    });
    if (disagree) {
      ASSERT_FALSE(pk.ok());
      EXPECT_EQ(pk.error(), MlDsaKeygenError::MlDsaKeygenDisagrees);
    } else {
      ASSERT_TRUE(pk.ok());
      EXPECT_EQ(*pk, s.public_key);
    }
    // Checked on both paths, since an early return on disagreement must not leave either secret
    // key behind.
    EXPECT_TRUE(all_zero(first_secret)) << "disagree=" << disagree;
    EXPECT_TRUE(all_zero(second_secret)) << "disagree=" << disagree;
  }
}

TEST(MlDsa, ExpandedSecretKeyIsWipedAfterSigning) {
  const Sample& s = sample();
  std::array<uint8_t, ml_dsa_internal::kSecretKeyBytes> scratch;
  struct Case {
    const char* name;
    size_t context_length;
    bool signs;
  };
  // The 256-byte context makes signing fail, so the wipe is checked on the error path as well as
  // after a successful signature.
  for (const Case& c : {Case{"success", 14, true}, Case{"context too long", 256, false}}) {
    scratch.fill(0xAA);
    std::vector<uint8_t> context(c.context_length, 'x');
    auto sig = on_ml_dsa_stack([&] { return ml_dsa_internal::sign(scratch, s.seed, s.message, context); });
    EXPECT_EQ(sig.ok(), c.signs) << c.name;
    EXPECT_TRUE(all_zero(scratch)) << c.name;
  }
}

}  // namespace
}  // namespace veskar
