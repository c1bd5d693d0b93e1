// Anchor records: made by request_anchor against the TSA on 127.0.0.1 with
// the test root pinned, written byte for byte, and read back strictly.
#include "veskar/anchor/anchor_record.hpp"

#include <gtest/gtest.h>

#include "loopback_tsa.hpp"
#include "veskar/base/base64.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/sign/timestamp_token.hpp"

namespace veskar {
namespace {

using testing::LoopbackTsa;
using testing::TsaAnswer;

constexpr const char* kRequestedAt = "2026-01-02T03:04:05Z";

class AnchorRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chain_ = new testing::TsaChain(testing::make_tsa_chain()); }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }
  AnchorRequestOptions pinned() const {
    AnchorRequestOptions o;
    o.roots_pem = chain_->root_pem();
    return o;
  }
  static testing::TsaChain* chain_;
  const std::string leaf_ = sha256_hex(std::string_view("published bytes"));
};
testing::TsaChain* AnchorRecordTest::chain_ = nullptr;

TEST_F(AnchorRecordTest, AnchoredRecordCarriesTheVerifiedToken) {
  LoopbackTsa tsa(*chain_);
  const AnchorRecord r = request_anchor(leaf_, tsa.url(), kRequestedAt, pinned());
  EXPECT_EQ(r.schema, "veskar.anchor/v1");
  EXPECT_EQ(r.requested_at, kRequestedAt);
  EXPECT_EQ(r.digest_algorithm, "sha256");
  EXPECT_EQ(r.leaf_digest, leaf_);
  EXPECT_EQ(r.anchored_root, leaf_);
  EXPECT_TRUE(r.merkle_path.empty());
  EXPECT_TRUE(r.anchored);
  EXPECT_EQ(r.tsa, (TsaInfo{tsa.url(), "1.3.6.1.4.1.55555.1.1"}));
  EXPECT_EQ(r.tst_gen_time, "2024-05-06T07:08:09.250+00:00");
  EXPECT_EQ(r.verified_at_generation, (GenerationChecks{true, true, true, {}}));
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.token_der_base64);
  auto token = base64_decode(*r.token_der_base64);
  ASSERT_TRUE(token.ok()) << token.error();
  const Sha256 leaf_bytes = sha256(std::string_view("published bytes"));
  EXPECT_TRUE(verify_timestamp_token_with_roots(*token, leaf_bytes, chain_->root_pem()).chain_validated_to_pinned_root);

  // An uppercase leaf is accepted and kept as given.
  std::string upper = leaf_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const AnchorRecord u = request_anchor(upper, tsa.url(), kRequestedAt, pinned());
  EXPECT_TRUE(u.anchored) << u.error.value_or("");
  EXPECT_EQ(u.leaf_digest, upper);
  EXPECT_EQ(u.anchored_root, upper);
}

TEST_F(AnchorRecordTest, FailedAttemptsAreRecordedNotRaised) {
  LoopbackTsa tsa(*chain_);
  // A leaf that is not 32 bytes of hexadecimal: nothing is sent.
  for (const std::string& leaf : {leaf_.substr(1), leaf_.substr(0, 63) + "g", leaf_ + "00"}) {
    const AnchorRecord r = request_anchor(leaf, tsa.url(), kRequestedAt, pinned());
    EXPECT_EQ(r, new_anchor_record(leaf, tsa.url(), kRequestedAt, kAnchorBadLeafSentence));
    EXPECT_EQ(r.leaf_digest, leaf);
    EXPECT_EQ(r.anchored_root, leaf);
  }
  EXPECT_EQ(tsa.connections(), 0u);

  // A refused URL keeps the URL and the rule's sentence.
  const AnchorRecord refused = request_anchor(leaf_, "http://10.0.0.1/tsa", kRequestedAt, pinned());
  EXPECT_EQ(refused, new_anchor_record(leaf_, "http://10.0.0.1/tsa", kRequestedAt, kTsaHttpSentence));

  // Credentials are refused, and kept out of the record.
  const AnchorRecord secret = request_anchor(leaf_, "https://user:secret@tsa.example/x?q=1", kRequestedAt, pinned());
  EXPECT_EQ(secret, new_anchor_record(leaf_, "https://tsa.example/x?q=1", kRequestedAt, kTsaCredentialsSentence));
  EXPECT_EQ(secret.tsa.url, "https://tsa.example/x?q=1");

  // A request failure's sentence, unchanged.
  tsa.answer(TsaAnswer{.body = TsaAnswer::Body::Rejection});
  EXPECT_EQ(request_anchor(leaf_, tsa.url(), kRequestedAt, pinned()).error, kTsaRejectedSentence);

  // A token over another digest is kept with its checks, not anchored.
  tsa.answer(TsaAnswer{.body = TsaAnswer::Body::AlteredImprint});
  const AnchorRecord altered = request_anchor(leaf_, tsa.url(), kRequestedAt, pinned());
  EXPECT_FALSE(altered.anchored);
  EXPECT_EQ(altered.error, kAnchorTokenFailedSentence);
  EXPECT_TRUE(altered.token_der_base64);
  EXPECT_EQ(altered.tst_gen_time, "2024-05-06T07:08:09.250+00:00");
  EXPECT_EQ(altered.verified_at_generation, (GenerationChecks{false, true, true, {}}));

  // A token whose chain reaches no pinned root anchors nothing.
  tsa.answer(TsaAnswer{});
  AnchorRequestOptions foreign;
  foreign.roots_pem = testing::foreign_root_pem();
  const AnchorRecord unchained = request_anchor(leaf_, tsa.url(), kRequestedAt, foreign);
  EXPECT_FALSE(unchained.anchored);
  EXPECT_EQ(unchained.error, kAnchorTokenFailedSentence);
  ASSERT_TRUE(unchained.verified_at_generation);
  EXPECT_TRUE(unchained.verified_at_generation->message_imprint_matches);
  EXPECT_TRUE(unchained.verified_at_generation->token_self_consistent);
  EXPECT_FALSE(unchained.verified_at_generation->chain_validated_to_pinned_root);
  ASSERT_EQ(unchained.verified_at_generation->warnings.size(), 1u);
  EXPECT_EQ(unchained.verified_at_generation->warnings[0].rfind("TSA certificate does not chain to a pinned root: ", 0),
            0u);
}

TEST(AnchorRecordText, FailedRecordIsWrittenByteForByte) {
  const AnchorRecord r = new_anchor_record("abc", "https://tsa.example/\"q\"", "unknown", "TSA request timed out\n");
  const std::string text = serialize_anchor_record(r);
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"veskar.anchor/v1\",\n"
            "  \"requested_at\": \"unknown\",\n"
            "  \"digest_algorithm\": \"sha256\",\n"
            "  \"leaf_digest\": \"abc\",\n"
            "  \"merkle_path\": [],\n"
            "  \"anchored_root\": \"abc\",\n"
            "  \"anchored\": false,\n"
            "  \"tsa\": {\n"
            "    \"url\": \"https://tsa.example/\\\"q\\\"\",\n"
            "    \"policy_oid\": null\n"
            "  },\n"
            "  \"token_der_base64\": null,\n"
            "  \"tst_gen_time\": null,\n"
            "  \"verified_at_generation\": null,\n"
            "  \"error\": \"TSA request timed out\\n\"\n"
            "}");
  EXPECT_EQ(serialize_anchor_record(r), text);
  auto back = parse_anchor_record(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(AnchorRecordText, NestedMembersRoundTrip) {
  AnchorRecord r = new_anchor_record("aa", "https://t/", "2026-01-01T00:00:00Z", "x");
  r.merkle_path = {{"bb", MerklePosition::Left}, {"cc", MerklePosition::Right}};
  r.anchored = true;
  r.error.reset();
  r.tsa.policy_oid = "1.2.3";
  r.token_der_base64 = "AAEC";
  r.tst_gen_time = "2024-05-06T07:08:09+00:00";
  r.verified_at_generation = GenerationChecks{true, true, false, {"w1", "w2"}};
  const std::string text = serialize_anchor_record(r);
  EXPECT_NE(
      text.find("  \"merkle_path\": [\n    {\n      \"sibling\": \"bb\",\n      \"position\": \"left\"\n    },\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("    \"warnings\": [\n      \"w1\",\n      \"w2\"\n    ]\n  },\n"), std::string::npos) << text;
  auto back = parse_anchor_record(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(AnchorRecordText, ReaderRules) {
  const std::string good = serialize_anchor_record(new_anchor_record("aa", "https://t/", "unknown", "e"));
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // Extra members anywhere are skipped; optional ones may be missing.
  auto extra = parse_anchor_record(with("\"tsa\": {", "\"later\": {\"a\": [1, {}]},\n  \"tsa\": {\"note\": 1,"));
  EXPECT_TRUE(extra.ok()) << extra.error();
  auto missing_optional = parse_anchor_record(with("  \"token_der_base64\": null,\n", ""));
  EXPECT_TRUE(missing_optional.ok()) << missing_optional.error();
  // The position in either written form.
  auto step = parse_anchor_record(
      with("\"merkle_path\": []", "\"merkle_path\": [{\"sibling\": \"bb\", \"position\": {\"right\": null}}]"));
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(step->merkle_path, (std::vector<MerkleStep>{{"bb", MerklePosition::Right}}));

  struct Refused {
    std::string text;
    std::string error;
  };
  const Refused refused[] = {
      {with("\"anchored\": false,", "\"anchored\": false, \"anchored\": true,"),
       "duplicate field `anchored` at line 8 column 31"},
      {with("\"tsa\": {\n    \"url\": \"https://t/\",\n    \"policy_oid\": null\n  },\n", ""),
       "missing field `tsa` at line 13 column 1"},
      {with("\"merkle_path\": []", "\"merkle_path\": [{\"sibling\": \"bb\", \"position\": \"up\"}]"),
       "unknown variant `up`, expected `left` or `right` at line 6 column 52"},
      {with("\"schema\": \"veskar.anchor/v1\"", "\"schema\": null"),
       "invalid type: null, expected a string at line 2 column 16"},
      {with("\"anchored\": false", "\"anchored\": \"no\""),
       "invalid type: string \"no\", expected a boolean at line 8 column 18"},
      {good + "\n{}", "trailing characters at line 18 column 1"},
  };
  for (const auto& r : refused) {
    auto read = parse_anchor_record(r.text);
    ASSERT_FALSE(read.ok()) << r.error;
    EXPECT_EQ(read.error(), r.error);
  }
}

}  // namespace
}  // namespace veskar
