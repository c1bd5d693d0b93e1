/*
 * Follows a seal through its container: the tail line that points to it, the padded region that
 * holds the envelope, the length rules of its signatures, the message they sign, the key id, and
 * the file digest that counts chosen windows as zeros. Expected values come from hand-written
 * bytes, OpenSSL's SHA384 or Python's hashlib, so the code under test is not its own reference.
 * Each test builds its own buffers and they can run in any order.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "hex_util.hpp"
#include "veskar/seal/cbor.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

using namespace seal_v2;
using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

// ---- Tail line --------------------------------------------------------------

TEST(SealTailParse, ReadsOnlyTheExactForm) {
  // The body has a newline and a percent sign of its own, so the parser must find the whole marker
  // and not just one of its characters.
  const std::string body = "%PDF-1.7\nbody bytes";
  struct Case {
    std::string tail;
    // In the expected value, the first field is the marker's offset, the next two are the numbers
    // on the line, and the last is true only if the file ends right after the line's newline.
    std::optional<SealTail> expected;
  };
  // The marker begins with a newline, and this is the offset of that newline, not of the percent
  // signs.
  const uint64_t at = body.size();
  // A number has 1 to 10 digits, no sign and no leading zero, so 9999999999 passes and 12345678901
  // does not. Exactly one space separates the numbers, and the closing newline is required. Extra
  // bytes after that newline do not reject the tail but clear its last field. The pair "1 1"
  // passes because the parser leaves the bounds of the region length to other checks.
  const std::vector<Case> cases = {
      {"\n%%VESKAR-SEAL v2 12 16384\n", SealTail{at, 12, 16384, true}},
      {"\n%%VESKAR-SEAL v2 1 1\n", SealTail{at, 1, 1, true}},
      {"\n%%VESKAR-SEAL v2 9999999999 4096\n", SealTail{at, 9999999999ULL, 4096, true}},
      {"\n%%VESKAR-SEAL v2 12 16384\n\n", SealTail{at, 12, 16384, false}},
      {"\n%%VESKAR-SEAL v2 12 16384\nx", SealTail{at, 12, 16384, false}},
      {"\n%%VESKAR-SEAL v2 0 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 00123 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 016384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 0\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12345678901 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 12345678901\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 +12 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 -12 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 1 2 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12  16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2  12 16384\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 16384\r\n", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 16384", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12", std::nullopt},
      {"\n%%VESKAR-SEAL v2 12 ", std::nullopt},
      {"\n%%VESKAR-SEAL v2 ", std::nullopt},
      {"\n%%VESKAR-SEAL v3 12 16384\n", std::nullopt},
      {"%%VESKAR-SEAL v2 12 16384\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = bytes_of(body + c.tail);
    EXPECT_EQ(parse_seal_v2_tail(file), c.expected) << c.tail;
  }
}

TEST(SealTailParse, OnlyTheLastTailCounts) {
  const std::string good = "\n%%VESKAR-SEAL v2 5 4096\n";
  const std::string bad = "\n%%VESKAR-SEAL v2 05 4096\n";
  const std::string two_good = "abc" + good + "def" + "\n%%VESKAR-SEAL v2 7 8192\n";
  // The second marker starts after "abc", the first tail of 25 bytes and "def": 3 + 25 + 3 = 31.
  EXPECT_EQ(parse_seal_v2_tail(bytes_of(two_good)), (SealTail{3 + good.size() + 3, 7, 8192, true}));
  // A malformed last tail (05 has a leading zero) makes the result empty; the parser must not fall
  // back to the good one before it.
  EXPECT_EQ(parse_seal_v2_tail(bytes_of("abc" + good + bad)), std::nullopt);
  EXPECT_EQ(parse_seal_v2_tail(bytes_of("")), std::nullopt);
  // A well-formed earlier tail followed by a later one that trails content.
  EXPECT_EQ(parse_seal_v2_tail(bytes_of("abc" + good + good + "tail")), (SealTail{3 + good.size(), 5, 4096, false}));
}

// ---- Region -----------------------------------------------------------------

TEST(SealRegion, LengthsAreMultiplesOf1024From4096To65536) {
  int accepted = 0;
  for (uint64_t n = 0; n <= 70000; ++n) {
    const bool expected = n >= 4096 && n <= 65536 && n % 1024 == 0;
    ASSERT_EQ(seal_region_length_ok(n), expected) << n;
    accepted += expected;
  }
  // From 4096 to 65536 there are 60 steps of 1024, which makes 61 lengths with both ends included.
  EXPECT_EQ(accepted, 61);
  // This is 2^64 - 1024, a multiple of 1024, so only the upper bound can refuse it.
  EXPECT_FALSE(seal_region_length_ok(UINT64_MAX - 1023));
}

TEST(SealRegion, WritesMagicLengthEnvelopeAndZeroFill) {
  const std::vector<uint8_t> envelope = from_hex("a2 01 41 00 02 80");
  // Filled with 0xEE so that the zeros checked below must have been written by the call.
  std::vector<uint8_t> region(4096, 0xEE);
  ASSERT_TRUE(write_seal_region(region, envelope).ok());
  // The 18 bytes are 8 of magic, a 4-byte big-endian length and the 6 of the envelope.
  EXPECT_EQ(to_hex(std::span(region).first(18)),
            "564b5345414c3200"
            "00000006"
            "a20141000280");
  for (size_t i = 18; i < region.size(); ++i) ASSERT_EQ(region[i], 0) << i;
  Result<std::span<const uint8_t>> read = read_seal_region(region);
  ASSERT_TRUE(read.ok()) << read.error();
  // Reading returns a view into the region just past the 12-byte header, so it is valid only as
  // long as the region is.
  EXPECT_EQ(read->data(), region.data() + 12);
  EXPECT_EQ(to_hex(*read), to_hex(envelope));

  // The largest envelope fills the region to its last byte.
  std::vector<uint8_t> big(65536 - 12, 0x5A);
  std::vector<uint8_t> full(65536);
  ASSERT_TRUE(write_seal_region(full, big).ok());
  // 65536 - 12 = 65524, which is 0xfff4.
  EXPECT_EQ(to_hex(std::span(full).subspan(8, 4)), "0000fff4");
  ASSERT_TRUE(read_seal_region(full).ok());
  EXPECT_EQ(read_seal_region(full)->size(), big.size());
}

TEST(SealRegion, RefusesEachBrokenRule) {
  const std::vector<uint8_t> envelope(100, 0x01);
  // The envelope has 100 bytes, so padding starts at 12 + 100 = 112, the index the last case below
  // changes.
  std::vector<uint8_t> good(4096);
  ASSERT_TRUE(write_seal_region(good, envelope).ok());
  struct Case {
    const char* name;
    // Each change breaks one rule. Of the sizes, 3072 is a multiple of 1024 but too short, 4097 is
    // no multiple, and 66560 is a multiple but too long. Clearing byte 11 makes the length zero
    // because 100 fits in that lowest byte.
    std::function<void(std::vector<uint8_t>&)> mutate;
    const char* error;
  } cases[] = {
      {"short region", [](std::vector<uint8_t>& r) { r.resize(3072); }, "declared region length is out of bounds"},
      {"odd size", [](std::vector<uint8_t>& r) { r.resize(4097); }, "declared region length is out of bounds"},
      {"too long", [](std::vector<uint8_t>& r) { r.resize(66560); }, "declared region length is out of bounds"},
      {"magic letter", [](std::vector<uint8_t>& r) { r[0] = 'v'; }, "region does not start with the envelope magic"},
      {"magic zero", [](std::vector<uint8_t>& r) { r[7] = '2'; }, "region does not start with the envelope magic"},
      {"zero envelope", [](std::vector<uint8_t>& r) { r[11] = 0; }, "envelope length is out of bounds"},
      {"envelope too long",
       [](std::vector<uint8_t>& r) {
         r[10] = 0x0F;
         r[11] = 0xF5;  // 4085 > 4096 - 12
       },
       "envelope length is out of bounds"},
      {"huge envelope", [](std::vector<uint8_t>& r) { r[8] = 0xFF; }, "envelope length is out of bounds"},
      {"padding", [](std::vector<uint8_t>& r) { r[4095] = 1; }, "non-zero bytes in the region padding"},
      {"first padding byte", [](std::vector<uint8_t>& r) { r[112] = 1; }, "non-zero bytes in the region padding"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change cannot hide behind an earlier one.
    std::vector<uint8_t> region = good;
    c.mutate(region);
    Result<std::span<const uint8_t>> read = read_seal_region(region);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  // An envelope of exactly region - 12 bytes is accepted.
  std::vector<uint8_t> exact = good;
  // 0x0FF4 is 4084, or 4096 - 12. The envelope then reaches the last byte and leaves no padding to
  // check, so the ones written below are all envelope.
  exact[10] = 0x0F;
  exact[11] = 0xF4;
  std::fill(exact.begin() + 12, exact.end(), 0x01);
  EXPECT_TRUE(read_seal_region(exact).ok());

  // The pattern lets the last check notice even a partial write: the size checks must all come
  // before the first byte is stored.
  std::vector<uint8_t> region(4096, 0x77);
  EXPECT_FALSE(write_seal_region(region, {}).ok());
  EXPECT_FALSE(write_seal_region(region, std::vector<uint8_t>(4085)).ok());
  // The 100-byte envelope would fit in 4000 bytes, but that is not a permitted region length.
  EXPECT_FALSE(write_seal_region(std::span(region).first(4000), envelope).ok());
  EXPECT_EQ(region, std::vector<uint8_t>(4096, 0x77));  // untouched on failure
}

// ---- Legs, prefixes, message ------------------------------------------------

TEST(SealLegs, LengthsFitTheirAlgorithm) {
  // Algorithms 1 and 2 demand exact lengths, so the 97-byte uncompressed P-384 key is refused. Id
  // 9 stands for an unknown algorithm, which gets ranges instead: 1 to 4096 bytes of key and 1 to
  // 65536 of signature.
  struct Case {
    uint64_t alg;
    size_t key;
    size_t sig;
    bool ok;
  } cases[] = {
      {1, 49, 96, true},      {1, 97, 96, false},
      {1, 49, 95, false},     {1, 48, 96, false},
      {2, 2592, 4627, true},  {2, 2591, 4627, false},
      {2, 2592, 4626, false}, {2, 2592, 4628, false},
      {9, 1, 1, true},        {9, 4096, 65536, true},
      {9, 0, 1, false},       {9, 1, 0, false},
      {0, 4097, 1, false},    {UINT64_MAX, 1, 65537, false},
  };
  for (const Case& c : cases) EXPECT_EQ(seal_leg_lengths_ok(c.alg, c.key, c.sig), c.ok) << c.alg << " " << c.key;
}

TEST(SealSignedMessage, IsTheCarrierPrefixThenTheCoreBytes) {
  const std::vector<uint8_t> core = from_hex("a1 01 02");
  EXPECT_EQ(to_hex(seal_signed_message(SealCarrier::Pdf, core)), to_hex(kPdfDomainPrefix) + "a10102");
  EXPECT_EQ(to_hex(seal_signed_message(SealCarrier::JsonSidecar, core)), to_hex(kJsonDomainPrefix) + "a10102");
  // The same core gives each carrier a different message, so a signature made for one does not
  // cover the other.
  EXPECT_NE(seal_signed_message(SealCarrier::Pdf, core), seal_signed_message(SealCarrier::JsonSidecar, core));
}

// ---- Key id -----------------------------------------------------------------

std::vector<uint8_t> patterned(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  // Steps of 7 modulo 256 repeat only after 256 bytes, so shifted or swapped key bytes would alter
  // the hash input.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

std::string sha384_hex(std::span<const uint8_t> data) {
  uint8_t out[48];
  SHA384(data.data(), data.size(), out);
  return to_hex(std::span<const uint8_t>(out, 48));
}

TEST(SealKeyId, HashesTheCborOfSuiteAndKeys) {
  std::vector<uint8_t> p384 = patterned(49, 0x02);
  // Fixes the first byte as a compressed-point prefix, whatever seed the pattern uses.
  p384[0] = 0x02;
  const std::vector<uint8_t> ml_dsa = patterned(2592, 0x30);
  const uint64_t suite[] = {1, 2};
  const std::span<const uint8_t> keys[] = {p384, ml_dsa};

  // The digest input, written out by hand.
  std::vector<uint8_t> input = from_hex("82 82 01 02 82 58 31");
  // In the bytes above, 82 opens a pair, 82 01 02 is the suite [1, 2], the next 82 opens the key
  // list, and 58 31 announces a byte string of 0x31 = 49 bytes.
  input.insert(input.end(), p384.begin(), p384.end());
  // 59 announces a byte string with a two-byte length, here 0x0a20 = 2592.
  for (uint8_t b : from_hex("59 0a 20")) input.push_back(b);
  input.insert(input.end(), ml_dsa.begin(), ml_dsa.end());
  // 7 + 49 + 3 + 2592 = 2651.
  ASSERT_EQ(input.size(), kMintedKeyIdInputLength);
  CborArray suite_items{CborValue::make_unsigned(1), CborValue::make_unsigned(2)};
  CborArray key_items{CborValue::make_bytes(p384), CborValue::make_bytes(ml_dsa)};
  // Checks the encoder on its own first, so a wrong encoding can be told from a wrong hash in the
  // key id below.
  EXPECT_EQ(cbor_encode_to_vector(
                CborValue::make_array({CborValue::make_array(suite_items), CborValue::make_array(key_items)})),
            input);

  const SealKeyId id = seal_key_id(suite, keys);
  const std::string id_hex = to_hex(id);
  EXPECT_EQ(id_hex, sha384_hex(input));
  EXPECT_EQ(id_hex.size(), kKeyIdHexLength);

  const std::string fingerprint = digest_fingerprint(id);
  ASSERT_EQ(fingerprint.size(), kFingerprintLength);
  std::string expected;
  // The fingerprint shows only the first 16 of the id's 48 bytes, as hex pairs joined by colons.
  for (size_t i = 0; i < 16; ++i) expected += (i ? ":" : "") + id_hex.substr(2 * i, 2);
  EXPECT_EQ(fingerprint, expected);

  // Depends only on the two public keys.
  EXPECT_EQ(seal_key_id(suite, keys), id);
  std::vector<uint8_t> other = ml_dsa;
  // Flipping one bit of the very last key byte shows that the hash reaches the end of the input.
  other.back() ^= 1;
  const std::span<const uint8_t> other_keys[] = {p384, other};
  EXPECT_NE(seal_key_id(suite, other_keys), id);

  // Other suites hash their own encoding.
  const uint64_t single[] = {9};
  const std::vector<uint8_t> k = from_hex("0102");
  const std::span<const uint8_t> single_key[] = {k};
  // Here the suite is [9], and 42 is a byte string of two bytes whose length fits in the head
  // itself.
  EXPECT_EQ(to_hex(seal_key_id(single, single_key)), sha384_hex(from_hex("82 81 09 81 42 0102")));
  EXPECT_EQ(digest_fingerprint(SealKeyId{}), "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00");
}

// ---- Sealed digest ------------------------------------------------------------

struct DigestJob {
  const char* name;
  // The digest covers the bytes before this offset; the byte at it is left out.
  uint64_t end;
  std::vector<ByteWindow> windows;
  const char* algorithm;  // hashlib's name
};

// python_digests asks Python's hashlib, in one run, for the digest of each
// job: |file|[0, end) with the job's windows zeroed in a fresh copy.
std::vector<std::string> python_digests(const std::vector<uint8_t>& file, const std::vector<DigestJob>& jobs) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The process id keeps test programs that run at the same time from overwriting each other's
  // files.
  const std::string stem = "veskar-seal-digest-" + std::to_string(getpid());
  const std::filesystem::path data_path = dir / (stem + ".bin");
  const std::filesystem::path jobs_path = dir / (stem + ".jobs");
  {
    // Both streams live in this inner block, so they are flushed and closed before Python opens
    // the files.
    std::ofstream out(data_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::ofstream job_list(jobs_path);
    for (const DigestJob& job : jobs) {
      // A job becomes a line such as "sha384 290000 1000 16384". The script takes the first number
      // as the end and the rest as offset and length pairs.
      job_list << job.algorithm << ' ' << job.end;
      for (const ByteWindow& w : job.windows) job_list << ' ' << w.offset << ' ' << w.length;
      job_list << '\n';
    }
  }
  // Each job line: algorithm, end, then offset and length of each window.
  const std::string command =
      "python3 -c 'import hashlib,sys\n"
      "f=open(sys.argv[1],\"rb\").read()\n"
      "for line in open(sys.argv[2]):\n"
      "  w=line.split(); a=[int(x) for x in w[1:]]; d=bytearray(f)\n"
      "  for i in range(1,len(a),2): d[a[i]:a[i]+a[i+1]]=bytes(a[i+1])\n"
      "  print(hashlib.new(w[0],bytes(d[:a[0]])).hexdigest())' " +
      data_path.string() + " " + jobs_path.string();
  std::string output;
  // If Python cannot run, no digest lines arrive, and the caller notices from the number of lines.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  std::filesystem::remove(data_path);
  std::filesystem::remove(jobs_path);
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SealedDigest, EqualsAnIndependentDigestOverTheZeroedCopy) {
  // A fixed seed gives the same file on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> file(300000);
  for (uint8_t& b : file) b = static_cast<uint8_t>(rng());
  const std::vector<std::pair<const char*, uint64_t>> algorithms = {{"sha384", 1}, {"sha512", 2}};
  std::vector<DigestJob> jobs;
  for (const auto& [name, id] : algorithms) {
    jobs.push_back({"no windows", 250000, {}, name});
    jobs.push_back({"region only", 290000, {{1000, 16384}}, name});
    // The windows are listed out of file order on purpose: callers need not sort them.
    jobs.push_back({"region and signature window", 299000, {{200000, 65536}, {5000, 131072}}, name});
    // The second window ends at 99990 + 10 = 100000, exactly the end, which is still allowed.
    jobs.push_back({"windows at the start and at the end", 100000, {{0, 10}, {99990, 10}}, name});
    // The first window ends at 100 + 4096 = 4196, where the second begins; touching is not
    // overlapping.
    jobs.push_back({"adjacent windows", 100000, {{100, 4096}, {4196, 5000}}, name});
    jobs.push_back({"nothing", 0, {}, name});
  }
  const std::vector<std::string> expected = python_digests(file, jobs);
  // Must stop the test on a mismatch, since the loop indexes expected by job number.
  ASSERT_EQ(expected.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Wrapping in a view compares the characters; comparing two char pointers would compare
    // addresses.
    const uint64_t id = std::string_view(jobs[i].algorithm) == "sha384" ? 1 : 2;
    const std::vector<uint8_t> ours = sealed_digest(file, jobs[i].end, jobs[i].windows, id);
    ASSERT_EQ(ours.size(), id == 1 ? 48u : 64u);
    EXPECT_EQ(to_hex(ours), expected[i]) << jobs[i].name << " " << jobs[i].algorithm;
  }
  // Any algorithm id other than 1 gives SHA-512.
  EXPECT_EQ(sealed_digest(file, 1000, {}, 7), sealed_digest(file, 1000, {}, 2));
}

TEST(SealedDigest, IgnoresWindowBytesAndSeesEveryOtherByte) {
  std::vector<uint8_t> file(40000, 'x');
  const ByteWindow windows[] = {{20000, 16384}, {100, 64}};
  const uint64_t end = 39000;
  const std::vector<uint8_t> base = sealed_digest(file, end, windows, 2);
  // The first and last byte of each window (100 to 163 and 20000 to 36383), then the byte at the
  // end offset, which is the first one not hashed.
  for (uint64_t pos : {uint64_t{100}, uint64_t{163}, uint64_t{20000}, uint64_t{36383}, uint64_t{39000}}) {
    std::vector<uint8_t> changed = file;
    changed[pos] ^= 0xFF;
    EXPECT_EQ(sealed_digest(changed, end, windows, 2), base) << pos;
  }
  // The neighbours just outside each window, with the first and last hashed bytes, so a window off
  // by one in either direction fails.
  for (uint64_t pos : {uint64_t{0}, uint64_t{99}, uint64_t{164}, uint64_t{19999}, uint64_t{36384}, uint64_t{38999}}) {
    std::vector<uint8_t> changed = file;
    changed[pos] ^= 0xFF;
    EXPECT_NE(sealed_digest(changed, end, windows, 2), base) << pos;
  }
}

TEST(SealedDigestDeathTest, AbortsWhenCallersBreakThePreconditions) {
  const std::vector<uint8_t> file(100, 1);
  // The first window covers 10 to 29, so the second, starting at 25, lies inside it.
  const ByteWindow overlapping[] = {{10, 20}, {25, 5}};
  // 90 + 20 = 110 runs past the end of 100; this aborts with the same message as an overlap.
  const ByteWindow beyond[] = {{90, 20}};
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the abort does
  // not end the test program.
  EXPECT_DEATH(sealed_digest(file, 101, {}, 2), "end lies beyond the file");
  EXPECT_DEATH(sealed_digest(file, 100, overlapping, 2), "windows overlap");
  EXPECT_DEATH(sealed_digest(file, 100, beyond, 2), "windows overlap");
}

}  // namespace
}  // namespace veskar
