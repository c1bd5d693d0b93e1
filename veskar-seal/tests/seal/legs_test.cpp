// Signature legs: the ECDSA P-384 leg against Wycheproof and signatures made
// by an independent implementation (OpenSSL), and the ML-DSA thread.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_util.hpp"
#include "vector_file.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace veskar {
namespace {

using testing::from_hex;
using testing::read_vector_json;

// compress turns an uncompressed SEC1 point (0x04 || X || Y) into 0x02/0x03 || X.
std::vector<uint8_t> compress(const std::vector<uint8_t>& uncompressed) {
  // A P-384 coordinate takes 48 bytes, so a full point is 1 + 48 + 48 = 97 bytes and the result is
  // 49. Any other input gives an empty vector, which a size check for 49 catches.
  std::vector<uint8_t> out;
  if (uncompressed.size() != 97 || uncompressed[0] != 0x04) return out;
  // Byte 96 is the last byte of the big-endian Y, so its low bit is the parity of Y: odd gives
  // 0x03, even gives 0x02.
  out.push_back((uncompressed[96] & 1) ? 0x03 : 0x02);
  out.insert(out.end(), uncompressed.begin() + 1, uncompressed.begin() + 49);
  return out;
}

TEST(P384Leg, WycheproofP1363Verdicts) {
  nlohmann::json file = read_vector_json("wycheproof/testvectors_v1/ecdsa_secp384r1_sha384_p1363_test.json.gz");
  // A null document has to stop the test here, because at() throws on it.
  ASSERT_FALSE(file.is_null());
  int cases = 0;
  for (const auto& group : file.at("testGroups")) {
    ASSERT_EQ(group.at("publicKey").at("curve"), "secp384r1");
    ASSERT_EQ(group.at("sha"), "SHA-384");
    auto key = compress(from_hex(group.at("publicKey").at("uncompressed").get<std::string>()));
    ASSERT_EQ(key.size(), 49u);
    for (const auto& test : group.at("tests")) {
      auto msg = from_hex(test.at("msg").get<std::string>());
      auto sig = from_hex(test.at("sig").get<std::string>());
      std::string result = test.at("result");
      // A third kind of verdict ends the test instead of being counted as invalid by the next
      // line.
      ASSERT_TRUE(result == "valid" || result == "invalid") << result;
      LegResult want = result == "valid" ? LegResult::valid : LegResult::invalid;
      EXPECT_EQ(verify_p384_leg(key, sig, msg), want) << "tcId " << test.at("tcId") << ": " << test.at("comment");
      ++cases;
    }
  }
  // The file's own total shows that no case was skipped. The fixed 280 also fails when the vector
  // file is swapped for one whose total agrees with itself.
  EXPECT_EQ(cases, file.at("numberOfTests").get<int>());
  EXPECT_EQ(cases, 280);
}

// OracleSigner is an OpenSSL P-384 key that signs with SHA-384.
class OracleSigner {
 public:
  // Each signer gets a fresh random key, so tests can expect lengths and verdicts from it but no
  // fixed bytes.
  OracleSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), &EVP_PKEY_free) {}

  // public_key returns the SEC1 encoding of the public point.
  std::vector<uint8_t> public_key(bool compressed) const {
    // 133 bytes leave room for the 97 of an uncompressed P-384 point; the buffer is cut to the
    // length written afterwards.
    std::vector<uint8_t> out(133);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(),
                                        &length) != 1)
      return {};
    out.resize(length);
    return compressed ? compress(out) : out;
  }

  // sign returns r || s, 48 bytes each.
  std::vector<uint8_t> sign(const std::vector<uint8_t>& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t der_length = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &der_length, message.data(), message.size()) != 1)
      return {};
    std::vector<uint8_t> der(der_length);
    // The call with a null buffer only gave an upper bound for the DER size. This one signs and
    // sets der_length to the real size, which can be smaller because DER integers vary in length,
    // so the parser below is given der_length and not der.size().
    if (EVP_DigestSign(ctx.get(), der.data(), &der_length, message.data(), message.size()) != 1) return {};
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length)),
                                                              &ECDSA_SIG_free);
    if (!sig) return {};
    std::vector<uint8_t> out(96);
    // The padded conversion writes exactly 48 bytes with zeros in front. An r or s that happens to
    // begin with a zero byte would otherwise come out short and break the fixed 96-byte layout.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 48) != 48 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 48, 48) != 48)
      return {};
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

TEST(P384Leg, OracleSignaturesVerifyAndAFlippedMessageBitDoesNot) {
  // Y is odd or even at random, so four fresh keys cover both compressed prefixes with a chance of
  // 7 in 8.
  for (int round = 0; round < 4; ++round) {
    OracleSigner signer;
    std::vector<uint8_t> key = signer.public_key(true);
    ASSERT_EQ(key.size(), 49u);
    for (size_t length : {size_t{0}, size_t{1}, size_t{3000}}) {
      std::vector<uint8_t> message(length);
      // The pattern depends on the position and the round, cut to one byte: in round 2, byte 40 is
      // 282 - 256 = 26.
      for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7 + round);
      std::vector<uint8_t> sig = signer.sign(message);
      ASSERT_EQ(sig.size(), 96u);
      EXPECT_EQ(verify_p384_leg(key, sig, message), LegResult::valid) << "length " << length;
      // An empty message has no byte to alter. For the other lengths the changed byte is number 0
      // of 1 and number 1500 of 3000.
      if (length > 0) {
        std::vector<uint8_t> altered(message);
        altered[length / 2] ^= 0x20;
        EXPECT_EQ(verify_p384_leg(key, sig, altered), LegResult::invalid) << "length " << length;
      }
    }
  }
}

TEST(P384Leg, MalformedKeysAndOutOfRangeScalarsAreInvalid) {
  OracleSigner signer;
  std::vector<uint8_t> key = signer.public_key(true);
  std::vector<uint8_t> uncompressed = signer.public_key(false);
  std::vector<uint8_t> message = {'s', 'e', 'a', 'l'};
  std::vector<uint8_t> sig = signer.sign(message);
  // The untouched key and signature must verify first; otherwise the invalid verdicts below would
  // say nothing about the single change each case makes.
  ASSERT_EQ(verify_p384_leg(key, sig, message), LegResult::valid);

  // n is the order of the P-384 group and p its field prime. Valid r and s run from 1 to n - 1 and
  // a coordinate from 0 to p - 1, so n and p are the first values past each range.
  const std::vector<uint8_t> n =
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973");
  const std::vector<uint8_t> p =
      from_hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff");
  // Puts in another r and keeps the good s; with_s does the reverse, so only one scalar is wrong
  // at a time.
  auto with_r = [&](std::vector<uint8_t> r) {
    std::vector<uint8_t> out(r);
    out.insert(out.end(), sig.begin() + 48, sig.end());
    return out;
  };
  auto with_s = [&](std::vector<uint8_t> s) {
    std::vector<uint8_t> out(sig.begin(), sig.begin() + 48);
    out.insert(out.end(), s.begin(), s.end());
    return out;
  };
  std::vector<uint8_t> n_plus_one(n);
  // The last byte of n is 0x73, so adding one gives 0x74 and no carry is needed.
  n_plus_one.back() += 1;
  std::vector<uint8_t> wrong_parity(key);
  wrong_parity[0] ^= 0x01;  // 0x02 <-> 0x03: the other point with this x
  std::vector<uint8_t> x_is_p(1, 0x02);
  x_is_p.insert(x_is_p.end(), p.begin(), p.end());
  // This key has the right length and a real X, so a length check alone does not refuse it.
  std::vector<uint8_t> prefix_04(key);
  prefix_04[0] = 0x04;

  struct Case {
    const char* name;
    std::vector<uint8_t> key, sig;
  };
  // A case changes the key or the signature, not both. The uncompressed key is the right point for
  // this signature and must still be refused, since a leg takes only the 49-byte form.
  const Case cases[] = {
      {"uncompressed 97-byte key", uncompressed, sig},
      {"empty key", {}, sig},
      {"49 bytes with prefix 0x04", prefix_04, sig},
      {"key one byte short", std::vector<uint8_t>(key.begin(), key.end() - 1), sig},
      {"x equal to the field prime", x_is_p, sig},
      {"other root of the same x", wrong_parity, sig},
      {"r = 0", key, with_r(std::vector<uint8_t>(48, 0))},
      {"s = 0", key, with_s(std::vector<uint8_t>(48, 0))},
      {"r = n", key, with_r(n)},
      {"s = n", key, with_s(n)},
      {"r = n + 1", key, with_r(n_plus_one)},
      {"s = all ones", key, with_s(std::vector<uint8_t>(48, 0xFF))},
      {"signature 95 bytes", key, std::vector<uint8_t>(sig.begin(), sig.end() - 1)},
      {"signature 97 bytes", key,
       [&] {
         auto v = sig;
         v.push_back(0);
         return v;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_p384_leg(c.key, c.sig, message), LegResult::invalid) << c.name;
}

TEST(P384Leg, XWithoutASquareRootIsInvalid) {
  // Search small x values for one that is not on the curve (about half are not).
  OracleSigner signer;
  std::vector<uint8_t> message = {'m'};
  std::vector<uint8_t> sig = signer.sign(message);
  int refused = 0;
  for (uint8_t x = 1; x < 16; ++x) {
    // Bytes 1 to 47 stay zero, so the big-endian X equals the last byte. The loop runs x from 1 to
    // 15, which gives the 15 refusals expected below.
    std::vector<uint8_t> key(49, 0);
    key[0] = 0x02;
    key[48] = x;
    if (verify_p384_leg(key, sig, message) == LegResult::invalid) ++refused;
  }
  // Every attempt is refused: either x has no root or the signature is not
  // for that key.
  EXPECT_EQ(refused, 15);
}

TEST(P384Leg, ResultNames) {
  EXPECT_STREQ(leg_result_name(LegResult::valid), "valid");
  EXPECT_STREQ(leg_result_name(LegResult::invalid), "invalid");
  EXPECT_STREQ(leg_result_name(LegResult::not_checked), "not_checked");
}

// What a thread reports about itself, returned by value so the caller can compare it after the
// task has ended.
struct ThreadFacts {
  std::string name;
  size_t stack_size = 0;
  pthread_t id{};
};

ThreadFacts current_thread_facts() {
  ThreadFacts facts;
  // The zeroed buffer reads as an empty name if the call fails.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  facts.name = name;
  pthread_attr_t attr;
  // This reads the attributes of the running thread, not the defaults. On failure stack_size stays
  // 0, which the stack test refuses, and attr is destroyed only if it was filled in.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &facts.stack_size);
    pthread_attr_destroy(&attr);
  }
  facts.id = pthread_self();
  return facts;
}

// Stands in for pthread_create and reports EAGAIN, its error for a lack of resources, without
// starting the task. This forces the path on which the caller runs the task itself.
int failing_start(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(MlDsaStack, TaskRunsOnceOnANamedThreadWithAnEightMebibyteStack) {
  std::atomic<int> runs{0};
  ThreadFacts facts = on_ml_dsa_stack([&] {
    ++runs;
    return current_thread_facts();
  });
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(facts.name, "veskar-ml-dsa");
  // At least 8388608 bytes are asked for, so a larger stack passes too.
  EXPECT_GE(facts.stack_size, size_t{8} * 1024 * 1024);
  EXPECT_FALSE(pthread_equal(facts.id, pthread_self()));
}

TEST(MlDsaStack, WithoutAThreadTheTaskRunsOnTheCallerWithTheSameResult) {
  std::atomic<int> runs{0};
  ThreadFacts facts = ml_dsa_detail::on_ml_dsa_stack_with(&failing_start, [&] {
    ++runs;
    return current_thread_facts();
  });
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(pthread_equal(facts.id, pthread_self()));

  // An ML-DSA-87 leg verifies the same either way.
  std::array<uint8_t, 32> seed{};
  // The key pair follows from the seed alone, so signing with the same seed below fits the public
  // key derived here.
  seed[0] = 7;
  std::vector<uint8_t> message = {'c', 'o', 'r', 'e'};
  std::vector<uint8_t> context = {'c', 't', 'x'};
  auto pk = ml_dsa_detail::on_ml_dsa_stack_with(&failing_start, [&] { return ml_dsa_public_key_from_seed(seed); });
  ASSERT_TRUE(pk.ok());
  auto sig = ml_dsa_detail::on_ml_dsa_stack_with(&failing_start, [&] { return ml_dsa_sign(seed, message, context); });
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(ml_dsa_detail::on_ml_dsa_stack_with(&failing_start,
                                                [&] { return ml_dsa_verify_dual(*pk, *sig, message, context); }),
            MlDsaVerdict::Valid);
  EXPECT_EQ(on_ml_dsa_stack([&] { return ml_dsa_verify_dual(*pk, *sig, message, context); }), MlDsaVerdict::Valid);
}

TEST(MlDsaStack, AFailureInsideIsRaisedAgainInTheCaller) {
  // The return type is spelled out because a lambda that only throws would be deduced as void, and
  // this test wants a task with a result.
  auto throwing = []() -> int { throw std::logic_error("broken invariant"); };
  for (bool with_thread : {true, false}) {
    try {
      if (with_thread)
        on_ml_dsa_stack(throwing);
      else
        ml_dsa_detail::on_ml_dsa_stack_with(&failing_start, throwing);
      // Reached only when the call returned normally; without it a swallowed exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception, with_thread=" << with_thread;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "broken invariant");
    }
  }
}

TEST(MlDsaStack, VoidTasksAndMoveOnlyResults) {
  int seen = 0;
  // The task writes to a local of the caller, so the call may return only once the task has
  // finished.
  on_ml_dsa_stack([&] { seen = 42; });
  EXPECT_EQ(seen, 42);
  // A unique_ptr cannot be copied, so the result has to be moved all the way out to the caller.
  auto owned = on_ml_dsa_stack([] { return std::make_unique<int>(5); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 5);
}

TEST(MlDsaStackDeathTest, TakingTheTaskTwiceAborts) {
  auto body = [] { return 1; };
  using Slot = ml_dsa_detail::Slot<decltype(body)&>;
  // The block runs in a child process, so the abort does not end the test run. The first run takes
  // the closure and the second finds it gone; the text is matched against the child's error
  // output.
  EXPECT_DEATH(
      {
        Slot slot(body);
        Slot::run(&slot);
        Slot::run(&slot);
      },
      "on_ml_dsa_stack: the closure runs exactly once");
}

}  // namespace
}  // namespace veskar
