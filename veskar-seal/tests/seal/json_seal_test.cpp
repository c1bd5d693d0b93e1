// Sealed JSON sidecars: what sealing refuses, what a reader of the sidecar
// answers for every change to it, and a JSON reader that stops at the end of
// the value (Python's raw_decode) reading the sealed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pdf_seal_fixture.hpp"
#include "seal_fixture.hpp"
#include "seal_test_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

using seal_testing::appended;
using seal_testing::byte_span_of;
using seal_testing::fixture_keys;

const std::string kReportJson = "{\"checked\":[\"x\"],\"state\":\"safe_to_send\"}\n";

const std::vector<uint8_t>& sealed_report() {
  // Sealed once, on first use, and shared by the tests. ASSERT cannot be used in a function that
  // returns a value, so a failure is recorded with ADD_FAILURE and an empty vector is returned,
  // which callers can test for.
  static const std::vector<uint8_t> sealed = [] {
    auto made = seal_json_sidecar(fixture_keys(), byte_span_of(kReportJson), 1);
    if (!made) {
      ADD_FAILURE() << made.error();
      return std::vector<uint8_t>{};
    }
    return std::move(made).value();
  }();
  return sealed;
}

TEST(SealJsonSidecar, LayoutAndSealingRefusals) {
  const std::vector<uint8_t>& sealed = sealed_report();
  // The region follows the JSON directly, so its offset in the tail is the size of the JSON.
  const std::string tail = "\n%%VESKAR-SEAL v2 " + std::to_string(kReportJson.size()) + " 16384\n";
  ASSERT_EQ(sealed.size(), kReportJson.size() + 16384 + tail.size());
  EXPECT_EQ(seal_testing::text_of(std::span(sealed).first(kReportJson.size())), kReportJson);
  // The explicit length of 8 keeps the trailing NUL, which a plain literal would lose.
  EXPECT_EQ(seal_testing::text_of(std::span(sealed).subspan(kReportJson.size(), 8)), std::string("VKSEAL2\0", 8));
  EXPECT_EQ(seal_testing::text_of(std::span(sealed).last(tail.size())), tail);

  // Empty text and a bad subject together give the subject's error, so that one takes precedence.
  EXPECT_EQ(seal_json_sidecar(fixture_keys(), {}, 3).error(), "Report(\"an undefined JSON seal subject\")");
  EXPECT_EQ(seal_json_sidecar(fixture_keys(), byte_span_of(kReportJson), 0).error(),
            "Report(\"an undefined JSON seal subject\")");
  EXPECT_EQ(seal_json_sidecar(fixture_keys(), {}, 1).error(), "Report(\"an empty JSON sidecar\")");
}

TEST(VerifyJsonSeal, AnswersForEveryChange) {
  const std::vector<uint8_t>& sealed = sealed_report();
  ASSERT_FALSE(sealed.empty());
  auto manifest = seal_json_sidecar(fixture_keys(), byte_span_of(kReportJson), 2);
  ASSERT_TRUE(manifest) << manifest.error();

  std::vector<uint8_t> line_feed_changed = sealed;
  // A blank is as good as a line feed to a JSON reader, so the value stays the same and only the
  // digest can show the change.
  line_feed_changed[kReportJson.size() - 1] = ' ';
  // The region and tail of one sidecar put after other JSON text: of the
  // same length (the tail still finds the region), and shorter.
  std::vector<uint8_t> same_length = sealed;
  // Turns the key checked into Checked, so that the length and with it the region's offset stay
  // right.
  same_length[2] = 'C';
  std::vector<uint8_t> moved = appended({}, "{\"other\":true}\n");
  // The other text is 15 bytes long, so the region now starts at 15 while the tail still says 41.
  // 41 + 16384 goes 26 bytes past the region's real end, hence the answer that it lies outside the
  // sealed bytes.
  moved.insert(moved.end(), sealed.begin() + static_cast<long>(kReportJson.size()), sealed.end());
  std::vector<uint8_t> malformed_tail = sealed;
  malformed_tail[malformed_tail.size() - 3] = 'x';  // "163x4\n"

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t subject;
    std::optional<SealVerdict> verdict;  // nullopt: no seal at all
    std::string error;
  };
  // Asking for the wrong subject of a good seal gives unsupported, not invalid. When two tails are
  // present the last one is judged, so a malformed one spoils the good one before it. A seal made
  // for a PDF is refused because it names no subject.
  const std::vector<Case> cases = {
      {"as sealed", sealed, 1, SealVerdict::valid, ""},
      {"a manifest as a manifest", *manifest, 2, SealVerdict::valid, ""},
      {"a manifest as a Check report", *manifest, 1, SealVerdict::unsupported,
       "this seal is on a batch production manifest, not a Check report"},
      {"a Check report as a manifest", sealed, 2, SealVerdict::unsupported,
       "this seal is on a Check report, not a batch production manifest"},
      {"the last line feed changed", line_feed_changed, 1, SealVerdict::invalid,
       "the document bytes do not match the sealed digest"},
      {"region and tail on other JSON of the same length", same_length, 1, SealVerdict::invalid,
       "the document bytes do not match the sealed digest"},
      {"region and tail on shorter JSON", moved, 1, SealVerdict::invalid, "region lies outside the sealed bytes"},
      {"a byte appended", appended(sealed, " "), 1, SealVerdict::invalid,
       "content follows the seal tail — the seal does not end the file"},
      {"a malformed last tail", malformed_tail, 1, SealVerdict::invalid, "malformed v2 seal tail"},
      {"a malformed tail after a good one", appended(sealed, "\n%%VESKAR-SEAL v2 0 1\n"), 1, SealVerdict::invalid,
       "malformed v2 seal tail"},
      {"no marker", appended({}, kReportJson), 1, std::nullopt, ""},
      {"a PDF seal is no sidecar seal", seal_testing::seal_fixture({}), 1, SealVerdict::invalid,
       "core: a JSON seal must name its subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SealV2Outcome> outcome = verify_json_seal(c.bytes, c.subject);
    ASSERT_EQ(outcome.has_value(), c.verdict.has_value());
    if (!outcome) continue;
    EXPECT_EQ(outcome->verdict, *c.verdict);
    EXPECT_EQ(outcome->error.value_or(""), c.error);
    // A tail that cannot be parsed gives no region to read, so no signature leg or key id may be
    // reported.
    if (c.error == "malformed v2 seal tail") {
      EXPECT_TRUE(outcome->legs.empty());
      EXPECT_FALSE(outcome->key_id.has_value());
    }
  }
}

TEST(SealJsonSidecar, PythonReadsTheValueAndStopsAtItsEnd) {
  const std::vector<uint8_t>& sealed = sealed_report();
  ASSERT_FALSE(sealed.empty());
  // latin-1 maps each byte to one character, so the binary region cannot make the decoding fail
  // and end is a byte offset. json.loads would refuse the data after the value, while raw_decode
  // returns where it stopped.
  const std::string read = seal_testing::run_python(R"PY(
import json, sys
text = sys.stdin.buffer.read().decode('latin-1')
value, end = json.JSONDecoder().raw_decode(text)
print(value['state'], end)
)PY",
                                                    seal_testing::text_of(sealed));
  // raw_decode stops after the closing brace; the line feed is part of the
  // sealed JSON text but not of the value.
  EXPECT_EQ(read, "safe_to_send " + std::to_string(kReportJson.size() - 1));
}

TEST(SealJsonSidecar, TwoSealsOfOneTextShareTheP384Leg) {
  auto again = seal_json_sidecar(fixture_keys(), byte_span_of(kReportJson), 1);
  ASSERT_TRUE(again) << again.error();
  const std::vector<uint8_t>& first = sealed_report();
  // std::mismatch below reads as many bytes from again as first has, so the sizes must be equal.
  ASSERT_EQ(again->size(), first.size());
  EXPECT_NE(*again, first);
  EXPECT_EQ(verify_json_seal(*again, 1)->verdict, SealVerdict::valid);
  // The envelope opens with the core and the P-384 leg; only the ML-DSA-87
  // leg, which is hedged, differs.
  const size_t region = kReportJson.size();
  const size_t first_difference =
      static_cast<size_t>(std::mismatch(first.begin(), first.end(), again->begin()).first - first.begin());
  // The bytes before the first difference are equal, JSON text included. Two equal files would
  // pass this too, with the end as the difference, but they would already have failed the
  // inequality above.
  EXPECT_GT(first_difference, region + 12 + 2700 + 96);
}

TEST(JsonSealer, OneTimeKeysAnswerTheirFlagAndKeyId) {
  auto one_time = new_seal_keys();
  ASSERT_TRUE(one_time) << one_time.error();
  // The flag is handed in by the caller beside the keys, and the sealer answers it back; the key
  // id is expected to come from the keys.
  const JsonSealer sealer(*one_time, true);
  EXPECT_TRUE(sealer.uses_one_time_keys());
  EXPECT_EQ(hex_lower(sealer.sealer_key_id()), seal_key_id_hex(*one_time));
  EXPECT_NE(hex_lower(sealer.sealer_key_id()), seal_key_id_hex(fixture_keys()));
  auto sealed = sealer.seal_check_report(byte_span_of(kReportJson));
  ASSERT_TRUE(sealed) << sealed.error();
  // seal_check_report takes no subject; verifying with subject 1 shows which one it sets.
  const auto outcome = verify_json_seal(*sealed, 1);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->verdict, SealVerdict::valid);
  EXPECT_EQ(outcome->key_id, seal_key_id_hex(*one_time));
  EXPECT_EQ(sealer.seal_json_sidecar(byte_span_of(kReportJson), 4).error(),
            "Report(\"an undefined JSON seal subject\")");

  const JsonSealer install(fixture_keys(), false);
  EXPECT_FALSE(install.uses_one_time_keys());
  EXPECT_EQ(hex_lower(install.sealer_key_id()), seal_key_id_hex(fixture_keys()));
}

}  // namespace
}  // namespace veskar
