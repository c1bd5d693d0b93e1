// verify_anchor: each kind of sidecar against a presented PDF, judged by the
// exact answer JSON; the anchors come from request_anchor against the TSA on
// 127.0.0.1 with the test root pinned.
#include "veskar/anchor/verify_anchor.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "loopback_tsa.hpp"
#include "veskar/anchor/anchor_commands.hpp"
#include "veskar/anchor/anchor_record.hpp"
#include "veskar/base/base64.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/sign/signing_commands.hpp"

namespace veskar {
namespace {

using testing::LoopbackTsa;

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

constexpr const char* kGen = "\"2024-05-06T07:08:09.250+00:00\"";
constexpr const char* kPolicy = "\"1.3.6.1.4.1.55555.1.1\"";

// answer writes the expected JSON: eight flags (1 or 0 in order), the
// three texts (already JSON) and the warnings.
std::string answer(std::string_view flags, const std::string& gen, const std::string& url, const std::string& policy,
                   const std::vector<std::string>& warnings) {
  static constexpr const char* kKeys[] = {"sidecar_parsed",
                                          "claims_anchored",
                                          "digest_matches_pdf",
                                          "merkle_path_valid",
                                          "token_self_consistent",
                                          "message_imprint_matches_root",
                                          "chain_validated_to_pinned_root",
                                          "anchor_valid"};
  std::string out = "{";
  for (size_t i = 0; i < 8; ++i) out += "\"" + std::string(kKeys[i]) + "\":" + (flags[i] == '1' ? "true," : "false,");
  out += "\"tst_gen_time\":" + gen + ",\"tsa_url\":" + url + ",\"policy_oid\":" + policy + ",\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) out += (i ? ",\"" : "\"") + warnings[i] + "\"";
  return out + "]}";
}

class VerifyAnchor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new testing::TsaChain(testing::make_tsa_chain());
    LoopbackTsa tsa(*chain_);
    url_ = new std::string(tsa.url());
    AnchorRequestOptions pinned;
    pinned.roots_pem = chain_->root_pem();
    good_ = new AnchorRecord(request_anchor(sha256_hex(std::string_view(kPdf)), tsa.url(), "unknown", pinned));
  }
  static void TearDownTestSuite() {
    delete chain_;
    delete good_;
    delete url_;
  }

  std::string verify(const AnchorRecord& r, std::string_view pdf = kPdf) const {
    return anchor_verification_json(check_anchor(bytes_of(pdf), serialize_anchor_record(r), chain_->root_pem())).dump();
  }

  static constexpr std::string_view kPdf = "%PDF-1.7\n% the published output\n%%EOF\n";
  static testing::TsaChain* chain_;
  static AnchorRecord* good_;
  static std::string* url_;
};
testing::TsaChain* VerifyAnchor::chain_ = nullptr;
AnchorRecord* VerifyAnchor::good_ = nullptr;
std::string* VerifyAnchor::url_ = nullptr;

TEST_F(VerifyAnchor, AnswersEachFindingSeparately) {
  ASSERT_TRUE(good_->anchored) << good_->error.value_or("");
  const std::string url = "\"" + *url_ + "\"";
  const std::string leaf = sha256_hex(std::string_view(kPdf));
  const Sha256 leaf_bytes = sha256(std::string_view(kPdf));
  const std::string sibling = sha256_hex(std::string_view("sibling"));
  const Sha256 sibling_bytes = sha256(std::string_view("sibling"));
  std::vector<uint8_t> right(leaf_bytes.begin(), leaf_bytes.end());
  right.insert(right.end(), sibling_bytes.begin(), sibling_bytes.end());
  const std::string right_root = sha256_hex(right);

  const auto edit = [&](auto change) {
    AnchorRecord r = *good_;
    change(r);
    return r;
  };
  const AnchorRecord failed = new_anchor_record(leaf, *url_, "unknown", "TSA request timed out");
  const std::string kDiffers =
      "the anchor's digest does not match the presented PDF — this sidecar anchors a different (or altered) file";
  const std::string kNoChain =
      "TSA certificate does not chain to a pinned root: unable to get local issuer certificate";

  struct Case {
    const char* name;
    AnchorRecord record;
    std::string pdf;
    std::string expected;
  };
  const Case cases[] = {
      {"good", *good_, std::string(kPdf), answer("11111111", kGen, url, kPolicy, {})},
      {"one byte changed in the PDF", *good_, std::string(kPdf) + " ",
       answer("11011110", kGen, url, kPolicy, {kDiffers})},
      {"failed attempt", failed, std::string(kPdf),
       answer("10110000", "null", url, "null", {"not anchored: the sidecar records that no timestamp was obtained"})},
      {"claims anchored without a token", edit([](AnchorRecord& r) { r.token_der_base64.reset(); }), std::string(kPdf),
       answer("11110000", "null", url, "null", {"sidecar claims anchored but carries no token"})},
      {"says not anchored but the token verifies", edit([](AnchorRecord& r) { r.anchored = false; }), std::string(kPdf),
       answer("10111111", kGen, url, kPolicy, {})},
      {"uppercase digests", edit([&](AnchorRecord& r) { r.leaf_digest = r.anchored_root = upper(leaf); }),
       std::string(kPdf), answer("11001110", kGen, url, kPolicy, {kDiffers})},
      {"root differs with an empty path", edit([&](AnchorRecord& r) { r.anchored_root = sibling; }), std::string(kPdf),
       answer("11101010", kGen, url, kPolicy,
              {"anchored_root does not equal leaf_digest despite an empty proof path"})},
      {"one step right", edit([&](AnchorRecord& r) {
         r.merkle_path = {{sibling, MerklePosition::Right}};
         r.anchored_root = right_root;
       }),
       std::string(kPdf), answer("11111010", kGen, url, kPolicy, {})},
      {"one step left ends elsewhere", edit([&](AnchorRecord& r) {
         r.merkle_path = {{sibling, MerklePosition::Left}};
         r.anchored_root = right_root;
       }),
       std::string(kPdf), answer("11101010", kGen, url, kPolicy, {})},
      {"malformed sibling", edit([&](AnchorRecord& r) {
         r.merkle_path = {{"zz", MerklePosition::Left}};
       }),
       std::string(kPdf), answer("11101110", kGen, url, kPolicy, {"anchor's merkle path is malformed"})},
      {"root not hexadecimal", edit([](AnchorRecord& r) { r.anchored_root = "xyz"; }), std::string(kPdf),
       answer(
           "11100000", "null", url, "null",
           {"anchored_root does not equal leaf_digest despite an empty proof path", "anchored_root is not valid hex"})},
      {"padding removed", edit([](AnchorRecord& r) { r.token_der_base64 = "QQ"; }), std::string(kPdf),
       answer("11110000", "null", url, "null", {"anchor token is not valid base64: Invalid padding"})},
      {"line break in the token", edit([](AnchorRecord& r) { r.token_der_base64 = "QUFB\nQUFB"; }), std::string(kPdf),
       answer("11110000", "null", url, "null", {"anchor token is not valid base64: Invalid symbol 10, offset 4."})},
      {"not a token", edit([](AnchorRecord& r) { r.token_der_base64 = "aGVsbG8="; }), std::string(kPdf),
       answer("11110000", "null", url, "null", {"token does not parse as CMS SignedData: nested asn1 error"})},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.record, c.pdf), c.expected) << c.name;

  // The same good sidecar when the test root is not pinned: the token is
  // sound, but an anchor counts only when it chains to a pinned root.
  const std::string unpinned = anchor_verification_json(check_anchor(bytes_of(kPdf), serialize_anchor_record(*good_),
                                                                     testing::foreign_root_pem()))
                                   .dump();
  EXPECT_EQ(unpinned, answer("11111100", kGen, url, kPolicy, {kNoChain}));
}

TEST_F(VerifyAnchor, SidecarsThatAreNotReadStopAtOneWarning) {
  const auto failure = [](const std::string& w) { return answer("00000000", "null", "null", "null", {w}); };
  EXPECT_EQ(anchor_verification_json(check_anchor(bytes_of(kPdf), "", chain_->root_pem())).dump(),
            failure("anchor sidecar does not parse: EOF while parsing a value at line 1 column 0"));
  std::string other = serialize_anchor_record(*good_);
  other.replace(other.find("veskar.anchor/v1"), 16, "Veskar.anchor/v1");
  EXPECT_EQ(anchor_verification_json(check_anchor(bytes_of(kPdf), other, chain_->root_pem())).dump(),
            failure("unsupported anchor schema Veskar.anchor/v1 (this build understands veskar.anchor/v1)"));
  std::string extra = serialize_anchor_record(*good_);
  extra.replace(extra.find("\"tsa\": {"), 8, "\"by_a_later_writer\": [true],\n  \"tsa\": {");
  EXPECT_EQ(anchor_verification_json(check_anchor(bytes_of(kPdf), extra, chain_->root_pem())).dump(),
            answer("11111111", kGen, "\"" + *url_ + "\"", kPolicy, {}));
}

TEST_F(VerifyAnchor, CommandUsesOnlyTheCompiledInRoots) {
  // End to end: the anchor of a PDF, written, then verified by the command;
  // the test root is not one of the program's pinned roots.
  const std::string text = serialize_anchor_record(*good_);
  auto answer_json = verify_anchor(VerifyAnchorArgs{bytes_of(kPdf), bytes_of(text)});
  ASSERT_TRUE(answer_json.ok());
  EXPECT_EQ((*answer_json)["digest_matches_pdf"], true);
  EXPECT_EQ((*answer_json)["token_self_consistent"], true);
  EXPECT_EQ((*answer_json)["message_imprint_matches_root"], true);
  EXPECT_EQ((*answer_json)["chain_validated_to_pinned_root"], false);
  EXPECT_EQ((*answer_json)["anchor_valid"], false);
  EXPECT_EQ(check_anchor(bytes_of(kPdf), text, chain_->root_pem()).anchor_valid, true);
}

// The commands as the interface reaches them: the router decodes the byte
// arguments and hands back exactly what the command bodies answer.
TEST_F(VerifyAnchor, RoutedCommandsAnswerWhatTheirBodiesAnswer) {
  CommandRouter router;
  ApprovedWritePaths write_paths;
  add_anchor_commands(router);
  add_signing_commands(router, system_keyring(), write_paths);
  const auto call = [&](const char* name, CommandArgs args) {
    std::optional<CommandAnswer> got;
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](CommandAnswer a) { got = std::move(a); }));
    EXPECT_TRUE(got.has_value()) << name << ": a main command answers at once";
    return got.value_or(CommandAnswer{CommandError{"no answer"}});
  };
  const auto json_of = [](const CommandAnswer& a) {
    const OrderedJson* j = std::get_if<OrderedJson>(&a);
    return j ? j->dump() : std::string("not JSON");
  };
  const auto error_of = [](const CommandAnswer& a) {
    const CommandError* e = std::get_if<CommandError>(&a);
    return e ? e->sentence : std::string("not an error");
  };
  const std::string text = serialize_anchor_record(*good_);

  CommandArgs both;
  both.bytes = {{"pdf", std::string(kPdf)}, {"anchorJson", text}};
  EXPECT_EQ(json_of(call("verify_anchor", both)), verify_anchor({bytes_of(kPdf), bytes_of(text)})->dump());
  CommandArgs pdf_only;
  pdf_only.bytes = {{"pdf", std::string(kPdf)}};
  EXPECT_EQ(error_of(call("verify_anchor", pdf_only)),
            "invalid args `anchorJson` for command `verify_anchor`: command verify_anchor missing required key "
            "anchorJson");

  // A file that is no PDF: the command's own answer, JSON or sentence, unchanged.
  const Result<OrderedJson> direct = verify_signature({bytes_of(kPdf)});
  const CommandAnswer routed = call("verify_signature", pdf_only);
  if (direct.ok())
    EXPECT_EQ(json_of(routed), direct->dump());
  else
    EXPECT_EQ(error_of(routed), direct.error());
  EXPECT_EQ(error_of(call("verify_signature", CommandArgs{})),
            "invalid args `pdf` for command `verify_signature`: command verify_signature missing required key pdf");
}

}  // namespace
}  // namespace veskar
