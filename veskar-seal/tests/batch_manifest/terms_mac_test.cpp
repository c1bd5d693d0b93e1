// The term-list MAC: Python recomputes every code from the seed and the three
// labels, the encoding's exact bytes, the command with a keyring that has no
// seed yet or refuses access, a job that ends abnormally, and the wiping of
// every secret intermediate.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../keystore/memory_keyring.hpp"
#include "batch_manifest/terms_mac_internal.hpp"
#include "manifest_fixture.hpp"
#include "seal/keystore_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json.hpp"
#include "veskar/batch_manifest/terms_mac.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar::batch {
namespace {

using terms_mac_detail::TermsMacScratch;

// Fills only the seed, with consecutive values: 0x10 gives 0x10, 0x11, 0x12 and so on, wrapping
// past 0xff through the cast. The other members keep their defaults, which suffices because the
// code depends on the seed alone.
SealKeys keys_with_seed(uint8_t first) {
  SealKeys keys;
  for (size_t i = 0; i < keys.ml_dsa_seed.size(); ++i) keys.ml_dsa_seed[i] = static_cast<uint8_t>(first + i);
  return keys;
}

struct List {
  const char* name;
  std::vector<std::string> terms;
  TermLabels labels;
  bool case_sensitive = false;
  bool whole_word = false;
};

std::string code_of(const SealKeys& keys, const List& list) {
  return compute_batch_terms_mac(keys, list.terms, list.labels, list.case_sensitive, list.whole_word);
}

// Python's own HKDF and HMAC over its own encoding of each list.
const char* const kPythonMac = R"PY(
import hashlib, hmac, json, struct, sys
with open(sys.argv[1], encoding='utf-8') as f:
    job = json.load(f)
seed = bytes.fromhex(job['seed'])
domain, salt, info = (job[k].encode('ascii') for k in ('domain', 'salt', 'info'))
prk = hmac.new(salt, seed, hashlib.sha512).digest()
key = hmac.new(prk, info + b'\x01', hashlib.sha512).digest()[:32]
for terms, labels, cs, ww in job['lists']:
    pairs = sorted((t.encode('utf-8'), labels.get(t, '').encode('utf-8')) for t in terms)
    message = domain + b'\x00' + struct.pack('>Q', len(pairs))
    for term, label in pairs:
        message += struct.pack('>Q', len(term)) + term + struct.pack('>Q', len(label)) + label
    message += bytes([cs, ww])
    print(hmac.new(key, message, hashlib.sha256).hexdigest())
)PY";

TEST(TermsMac, PythonRecomputesEveryCodeAndTheListRulesHold) {
  // The lists after the first three each change one thing from "three terms", apart from the last.
  // That one tests the sort by unsigned bytes: a, ab, z, then the term starting with 0xc3, which a
  // comparison of signed characters would put first.
  const std::vector<List> lists = {
      {"empty", {}, {}},
      {"three terms", {"Alice", "bob", "Zo\xc3\xab"}, {{"Alice", "[A]"}}},
      {"three terms reordered", {"Zo\xc3\xab", "Alice", "bob"}, {{"Alice", "[A]"}}},
      {"case sensitive", {"Alice", "bob", "Zo\xc3\xab"}, {{"Alice", "[A]"}}, true, false},
      {"whole word", {"Alice", "bob", "Zo\xc3\xab"}, {{"Alice", "[A]"}}, false, true},
      {"other letter case", {"alice", "bob", "Zo\xc3\xab"}, {{"alice", "[A]"}}},
      {"a duplicate", {"Alice", "bob", "Zo\xc3\xab", "bob"}, {{"Alice", "[A]"}}},
      {"no label", {"Alice", "bob", "Zo\xc3\xab"}, {}},
      {"an empty label", {"Alice", "bob", "Zo\xc3\xab"}, {{"Alice", ""}}},
      {"a stray label key", {"Alice", "bob", "Zo\xc3\xab"}, {{"Alice", "[A]"}, {"Carol", "[C]"}}},
      {"near-miss label keys",
       {"Alice", "bob", "Zo\xc3\xab"},
       {{"Alice", "[A]"}, {"BOB", "[B]"}, {" bob", "[B]"}, {"bob ", "[B]"}}},
      {"a prefix and bytes above 0x7f", {"ab", "\xc3\xa9", "a", "z"}, {{"a", "x"}}},
  };
  const SealKeys keys = keys_with_seed(0x10);
  OrderedJson job = OrderedJson::object();
  job["seed"] = hex_lower(keys.ml_dsa_seed);
  job["domain"] = kTermsMacDomainLabel;
  job["salt"] = kTermsMacHkdfSalt;
  job["info"] = kTermsMacHkdfInfo;
  job["lists"] = OrderedJson::array();
  std::string ours;
  std::vector<std::string> codes;
  for (const List& list : lists) {
    // The two flags travel as 1 and 0, the byte values that end the message. The order of the four
    // values must match the way the Python loop unpacks them.
    job["lists"].push_back(
        OrderedJson::array({list.terms, list.labels, list.case_sensitive ? 1 : 0, list.whole_word ? 1 : 0}));
    codes.push_back(code_of(keys, list));
    // Python prints a newline after each code, so one is added here as well and a single
    // comparison covers the whole table.
    ours += codes.back() + "\n";
  }
  EXPECT_EQ(testing::python_output(kPythonMac, write_json_pretty_ordered(job)), ours);

  // Finds a code by the name of its list, relying on codes having been filled in the order of
  // lists. A misspelled name gives the index one past the end, and at() throws instead of
  // returning another list's code.
  const auto code = [&](std::string_view name) {
    const auto it = std::find_if(lists.begin(), lists.end(), [&](const List& l) { return l.name == name; });
    return codes.at(static_cast<size_t>(it - lists.begin()));
  };
  // Terms are sorted before hashing, so their order does not count, whereas letter case,
  // repetition and labels do. A missing label equals an empty one, and a label whose key matches
  // no term exactly has no effect.
  EXPECT_EQ(code("three terms"), code("three terms reordered"));
  EXPECT_NE(code("three terms"), code("case sensitive"));
  EXPECT_NE(code("three terms"), code("whole word"));
  // Each flag has its own byte, so 01 00 and 00 01 give different codes; folding them into a count
  // of set flags would make these two equal.
  EXPECT_NE(code("case sensitive"), code("whole word"));
  EXPECT_NE(code("three terms"), code("other letter case"));
  EXPECT_NE(code("three terms"), code("a duplicate"));
  EXPECT_NE(code("three terms"), code("no label"));
  EXPECT_EQ(code("no label"), code("an empty label"));
  EXPECT_EQ(code("three terms"), code("a stray label key"));
  EXPECT_EQ(code("three terms"), code("near-miss label keys"));
  for (const std::string& c : codes) {
    EXPECT_EQ(c.size(), 64u);
    EXPECT_TRUE(
        std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }));
  }
}

TEST(TermsMac, FixedLabelsMessageAndSeeds) {
  // The labels are part of every recorded code: pinned here so they never
  // change unnoticed, and none is one of the seal key derivation's.
  EXPECT_EQ(kTermsMacDomainLabel.size(), 20u);
  EXPECT_EQ(kTermsMacHkdfSalt.size(), 22u);
  EXPECT_EQ(kTermsMacHkdfInfo.size(), 24u);
  // HKDF output depends on its salt and info, so labels that differ from those of the seal key
  // derivation keep the MAC key apart from the keys made there.
  for (std::string_view label : {kTermsMacDomainLabel, kTermsMacHkdfSalt, kTermsMacHkdfInfo}) {
    EXPECT_NE(label, seal_v2::kHkdfSalt);
    EXPECT_NE(label, seal_v2::kHkdfInfo);
  }
  // These recorded codes catch what the Python comparison cannot: Python is handed the labels from
  // the same constants and would follow a change to them, while a fixed code would not.
  SealKeys zero;
  EXPECT_EQ(compute_batch_terms_mac(zero, {}, {}, false, false),
            "e0c94ee546948a14262a3bcd059cf90bd93777532fb43a68e19871e23e1cb472");
  EXPECT_EQ(compute_batch_terms_mac(zero, {"Bob", "Alice"}, {{"Alice", "[A]"}}, true, false),
            "fc7e4cc7465ce5623839d4dc5dfeca5756580fd894b0d95504d8b956d229e2fd");

  // An empty list takes 31 bytes: 20 of label, a zero separator, 8 of count and 2 flags. The
  // length is given explicitly because the literal contains zero bytes, and a string built without
  // it would end at the first one.
  const auto message = terms_mac_detail::terms_mac_message({}, {}, true, false);
  EXPECT_EQ(std::string(message.begin(), message.end()), std::string("veskar-batch-terms-1\0"
                                                                     "\0\0\0\0\0\0\0\0"
                                                                     "\x01\x00",
                                                                     31));
  // Skips the 21 bytes of label and separator. What remains is the count 1, the length 2 and "ab",
  // the length 1 and "X", then the flags: 8 + 8 + 2 + 8 + 1 + 2 = 29. Numbers are big-endian, and
  // "ab" stands in its own literal so that the hex escape before it does not take in its letters.
  const auto one = terms_mac_detail::terms_mac_message({"ab"}, {{"ab", "X"}}, false, true);
  EXPECT_EQ(std::string(one.begin() + 21, one.end()), std::string("\0\0\0\0\0\0\0\x01"
                                                                  "\0\0\0\0\0\0\0\x02"
                                                                  "ab"
                                                                  "\0\0\0\0\0\0\0\x01"
                                                                  "X"
                                                                  "\x00\x01",
                                                                  29));

  const List list{"two seeds", {"Alice"}, {}};
  EXPECT_NE(code_of(keys_with_seed(0x10), list), code_of(keys_with_seed(0x11), list));
  EXPECT_EQ(code_of(keys_with_seed(0x10), list), code_of(keys_with_seed(0x10), list));
}

TEST(TermsMac, EverySecretIntermediateIsZeroAfterwards) {
  const SealKeys keys = keys_with_seed(0x40);
  // The intermediates live in an object owned by the caller, so they can still be inspected after
  // the computation has returned.
  TermsMacScratch scratch;
  const std::string code =
      terms_mac_detail::compute_batch_terms_mac_with(keys, {"Alice", "Bob"}, {{"Bob", "[B]"}}, true, true, scratch);
  // Ties this variant to the public function, so the wiping is checked on a computation that gives
  // the real result.
  EXPECT_EQ(code, compute_batch_terms_mac(keys, {"Alice", "Bob"}, {{"Bob", "[B]"}}, true, true));
  // Looks at the raw bytes of the whole object, so a member added later is covered without a
  // change here. Only the object's own storage is seen, not memory a member might point to.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&scratch);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof scratch, [](unsigned char b) { return b == 0; }));
}

// A pool that runs each job on its own thread and describes an exception that
// escapes it by its message, as the application's task pool does.
class ThreadPerJob final : public BlockingJobPool {
 public:
  // The exception has to be caught inside the worker, because one that leaves a thread's function
  // ends the process. A separate flag records the failure, since the message itself may be empty.
  Status run_blocking(const std::function<void()>& job) override {
    std::string escaped;
    bool failed = false;
    std::thread worker([&] {
      try {
        job();
      } catch (const std::exception& e) {
        failed = true;
        escaped = e.what();
      }
    });
    // Joining first makes the call blocking and lets failed and escaped be read without a race
    // with the worker.
    worker.join();
    if (failed) return fail(escaped);
    return {};
  }
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/veskar-terms-mac-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string config() const { return path_ + "/config"; }

 private:
  std::string path_;
};

TEST(TermsMac, CommandCreatesTheSeedAnswersNullWhenRefusedAndReportsAnAbnormalEnd) {
  TempDir dir;
  veskar::testing::MemoryKeyring keyring;
  keystore_detail::SealKeyStore store;
  store.config_dir = dir.config();
  store.client = &keyring;
  // The loader holds store by reference, and store holds a pointer to keyring, so both must
  // outlive it. Each call looks at the keyring afresh, which lets the test set a read error later
  // and see its effect.
  const SealKeyLoader load = [&] { return keystore_detail::load_or_create_seal_key_with(store); };
  const std::vector<std::string> terms = {"Alice", "Bob"};
  const TermLabels labels = {{"Alice", "[A]"}};
  ThreadPerJob pool;

  // No seed yet: the first call creates it and answers a code under it.
  auto first = batch_terms_mac(pool, load, terms, labels, false, true);
  // The answer has two layers: the outer result tells whether the job finished, the optional
  // inside it whether there is a code.
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->has_value());
  const auto stored = keyring.get(std::string(seal_v2::kKeychainService), std::string(seal_v2::kKeychainSealAccount));
  ASSERT_TRUE(stored.has_value());
  std::array<uint8_t, 32> seed{};
  // The keyring holds the seed as hex text, two characters to a byte: byte 1 comes from characters
  // 2 and 3.
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = *hex_pair_byte((*stored)[2 * i], (*stored)[2 * i + 1]);
  auto derived = derive_seal_keys(seed);
  ASSERT_TRUE(derived.ok());
  // Recomputing from the stored entry shows that the first code was made with the seed that was
  // saved, so later runs can reproduce it.
  EXPECT_EQ(**first, compute_batch_terms_mac(*derived, terms, labels, false, true));
  EXPECT_EQ(keyring.writes(), 1);
  auto again = batch_terms_mac(pool, load, terms, labels, false, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  // Still one write, so the second call loaded the stored seed. Creating another would have
  // changed the code.
  EXPECT_EQ(keyring.writes(), 1);

  // Access refused: null, and the reason is not reported.
  keyring.read_error = KeyringError{KeyringAnswer::AccessDenied, "the user said no"};
  auto denied = batch_terms_mac(pool, load, terms, labels, false, true);
  // A refusal by the keyring counts as a finished job without a code, so a caller has to test the
  // optional before using it.
  ASSERT_TRUE(denied.ok());
  EXPECT_FALSE(denied->has_value());

  // A job that ends abnormally names the action and the pool's description.
  const SealKeyLoader throwing = []() -> Result<SealKeys, SealKeyError> {
    throw std::runtime_error("the job was torn down");
  };
  // An exception from the loader, unlike a refused keyring, is an error: it escapes the job, the
  // pool returns its message, and the command puts its own sentence in front.
  auto stopped = batch_terms_mac(pool, throwing, terms, labels, false, true);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "computing the term-list MAC stopped unexpectedly: the job was torn down");
}

}  // namespace
}  // namespace veskar::batch
