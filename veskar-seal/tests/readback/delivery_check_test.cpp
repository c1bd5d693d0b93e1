// Sealed-delivery self-verification on deliveries sealed the way staging seals
// them: each verdict's state, a verified verdict that differs from the built
// one, technical_fail, a damaged or missing seal, and the staging refusals.
#include <gtest/gtest.h>

#include <map>

#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/outputs/delivery_check.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

using readback_testing::Built;
using readback_testing::SealedDelivery;

// Seals each verdict's delivery once per process and hands out a reference. Adding to a std::map
// does not move its existing elements, so a test may hold one delivery while it asks for another.
const SealedDelivery& delivery(Built verdict) {
  static std::map<Built, SealedDelivery> made;
  auto it = made.find(verdict);
  // Looking up first matters: the arguments of emplace are evaluated even when the key exists, so
  // calling it directly would seal a delivery again on every request.
  if (it == made.end()) {
    it = made.emplace(verdict, readback_testing::seal_delivery(readback_testing::release_args(verdict))).first;
  }
  return it->second;
}

TEST(DeliveryCheck, EachVerdictGivesItsState) {
  struct Case {
    Built built;
    Overall overall;
    CheckState state;
    bool blocking;
  };
  // NeedsReview covers two verdicts, and the blocking flag tells them apart: ReviewRequired gives
  // false and Unsafe gives true. Likewise a pass with operator decisions shares SafeToSend with a
  // plain pass.
  for (const Case& c : std::vector<Case>{
           {Built::Pass, Overall::Pass, CheckState::SafeToSend, false},
           {Built::PassWithOperatorDecisions, Overall::PassWithOperatorDecisions, CheckState::SafeToSend, false},
           {Built::ReviewRequired, Overall::ReviewRequired, CheckState::NeedsReview, false},
           {Built::Unsafe, Overall::Unsafe, CheckState::NeedsReview, true},
       }) {
    const SealedDelivery& d = delivery(c.built);
    // Checks the fixture before the verifier, so a delivery built with the wrong verdict is not
    // mistaken for a verification failure.
    ASSERT_EQ(d.built, c.overall) << overall_display_name(c.overall);
    auto verified = verify_sealed_delivery(d.report, d.pdf, d.built);
    ASSERT_TRUE(verified.ok()) << delivery_error_text(verified.error());
    EXPECT_EQ(verified->overall, c.overall);
    EXPECT_EQ(verified->state, c.state);
    EXPECT_EQ(verified->blocking, c.blocking);
    // The view the delivery carries states the same verdict, of the sealed file.
    EXPECT_EQ(verified->view.state, c.state);
    EXPECT_EQ(verified->view.blocking, c.blocking);
    // The digest is that of the sealed bytes, so it identifies the file as the recipient gets it,
    // not the PDF before sealing.
    EXPECT_EQ(verified->view.sha256, sha256_hex(d.pdf));
    EXPECT_EQ(verified->release_check.overall, c.overall);
    EXPECT_EQ(verified->release_check.mode, ReleaseMode::Release);
  }
}

TEST(DeliveryCheck, VerifiedVerdictMustBeTheBuiltOne) {
  const SealedDelivery& unsafe = delivery(Built::Unsafe);
  auto refused = verify_sealed_delivery(unsafe.report, unsafe.pdf, Overall::Pass);
  ASSERT_FALSE(refused.ok());
  // The sentence names the verified verdict first and the built one second; swapping them would
  // reverse its meaning.
  EXPECT_EQ(refused.error(), (DeliveryError{DeliveryErrorKind::SelfVerify,
                                            "the verified overall (Unsafe) differs from the built one (Pass)"}));
  EXPECT_EQ(delivery_error_text(refused.error()),
            "refusing to publish: Veskar could not verify its own result for this output (the verified overall "
            "(Unsafe) differs from the built one (Pass)) — nothing was written");

  // technical_fail on both sides is not a mismatch: Veskar cannot say.
  const SealedDelivery& incomplete = delivery(Built::TechnicalFail);
  ASSERT_EQ(incomplete.built, Overall::TechnicalFail);
  auto cannot = verify_sealed_delivery(incomplete.report, incomplete.pdf, Overall::TechnicalFail);
  ASSERT_FALSE(cannot.ok());
  // CannotVerify carries no detail text, and its sentence has no bracketed reason, unlike the
  // SelfVerify one above.
  EXPECT_EQ(cannot.error(), (DeliveryError{DeliveryErrorKind::CannotVerify, ""}));
  EXPECT_EQ(delivery_error_text(cannot.error()),
            "refusing to publish: Veskar could not complete every check, so it cannot say whether this file is safe "
            "to send. Nothing was written.");
  // A technical_fail verdict built as something else is the mismatch.
  auto mismatch = verify_sealed_delivery(incomplete.report, incomplete.pdf, Overall::ReviewRequired);
  ASSERT_FALSE(mismatch.ok());
  // The file's own verdict is TechnicalFail here as well, yet the answer is the mismatch and not
  // CannotVerify. The comparison therefore has to win over the technical_fail case.
  EXPECT_EQ(mismatch.error().text, "the verified overall (TechnicalFail) differs from the built one (ReviewRequired)");
}

TEST(DeliveryCheck, SealMustBindTheReportBeforeVerdictsAreCompared) {
  const SealedDelivery& d = delivery(Built::Pass);
  auto tail = parse_seal_v2_tail(d.pdf);
  ASSERT_TRUE(tail.has_value());
  std::vector<uint8_t> damaged = d.pdf;
  // Flipping the lowest bit with XOR changes the byte whatever its value. The offset is counted
  // from the start of the seal region that the parsed tail reports, so the damage falls in the
  // seal and not in the page content.
  damaged[tail->region_offset + 200] ^= 0x01;
  std::string other_report = d.report;
  // Just the separate report text is altered, at equal length, while the PDF stays whole. The
  // refusal shows that the report argument itself is checked against the seal.
  other_report.back() = ' ';
  struct Case {
    const char* name;
    std::string report;
    std::vector<uint8_t> pdf;
    std::string sentence;
  };
  for (const Case& c : std::vector<Case>{
           {"one seal byte flipped", d.report, damaged, "audit v2 untrusted: the whole-file seal does not verify"},
           {"no seal", d.report, d.unsealed, "audit v2 untrusted: the delivered file carries no seal"},
           {"a report the seal does not bind", other_report, d.pdf,
            "audit v2 untrusted: the whole-file seal does not verify"},
       }) {
    // Given a built verdict the file does not have, the refusal is still the
    // validation's: the verdicts are never compared.
    auto refused = verify_sealed_delivery(c.report, c.pdf, Overall::Unsafe);
    ASSERT_FALSE(refused.ok()) << c.name;
    // A verdict mismatch has the same SelfVerify kind, so the text is what proves which check
    // refused.
    EXPECT_EQ(refused.error(), (DeliveryError{DeliveryErrorKind::SelfVerify, c.sentence})) << c.name;
  }
}

TEST(DeliveryCheck, MintingFailureBecomesTheSealRefusal) {
  struct Case {
    MintError error;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{MintErrorKind::EnvelopeTooLarge, ""}, "EnvelopeTooLarge"},
           {{MintErrorKind::Sign, "abc"}, "Sign(\"abc\")"},
           {{MintErrorKind::Embed, "a \"quoted\" \\ path\n"}, "Embed(\"a \\\"quoted\\\" \\\\ path\\n\")"},
           {{MintErrorKind::SelfVerify, "it's\t\x01"}, "SelfVerify(\"it's\\t\\u{1}\")"},
       }) {
    auto refused = mint_error_to_delivery_error(MintResult<std::vector<uint8_t>>(fail(c.error)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (DeliveryError{DeliveryErrorKind::Seal, c.text}));
  }
  EXPECT_EQ(delivery_error_text(DeliveryError{DeliveryErrorKind::Seal, "EnvelopeTooLarge"}),
            "refusing to publish: the output could not be sealed (EnvelopeTooLarge) — nothing was written");

  const std::vector<uint8_t> sealed = {1, 2, 3};
  // A success has to come through with its value untouched, and the conversion must also accept a
  // result that carries no value.
  auto passed = mint_error_to_delivery_error(MintResult<std::vector<uint8_t>>(sealed));
  ASSERT_TRUE(passed.ok());
  EXPECT_EQ(*passed, sealed);
  EXPECT_TRUE(mint_error_to_delivery_error(MintResult<void>()).ok());
}

TEST(DeliveryCheck, StagingRefusalSentences) {
  using K = DeliveryErrorKind;
  struct Case {
    K kind;
    std::string sentence;
  };
  // The detail "why" must appear in brackets in each of these sentences. CannotVerify is left out
  // because its sentence takes no detail; VerifiedVerdictMustBeTheBuiltOne covers it.
  for (const Case& c : std::vector<Case>{
           {K::Inspect, "refusing to publish: the output could not be inspected (why) — nothing was written"},
           {K::Report, "refusing to publish: the audit report could not be built (why) — nothing was written"},
           {K::Seal, "refusing to publish: the output could not be sealed (why) — nothing was written"},
           {K::Embed, "refusing to publish: the audit report could not be embedded (why) — nothing was written"},
           {K::SelfVerify,
            "refusing to publish: Veskar could not verify its own result for this output (why) — nothing was "
            "written"},
       }) {
    EXPECT_EQ(delivery_error_text(DeliveryError{c.kind, "why"}), c.sentence);
  }
}

}  // namespace
}  // namespace veskar
