// The Verify cards: the card of a sealed report that cannot be trusted, one
// per reason; the card of each verdict of a sealed delivery; and the release
// checks beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "readback_fixtures.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/views/check_validate.hpp"
#include "veskar/views/report_view.hpp"
#include "veskar/views/verify_views.hpp"

namespace veskar {
namespace {

using readback_testing::Built;

// The three reasons share state, summary and note and differ only in one sentence, so the table
// pairs each reason with its sentence and the loop checks the common part every time.
TEST(VerifyViews, UnverifiableCardOnePerReason) {
  const std::string pdf = report_testing::plain_pdf();
  const std::pair<UnverifiableReason, std::string_view> cases[] = {
      {UnverifiableReason::invalid_seal,
       "The file's seal does not verify: the file was changed after it was sealed, or its report was sealed with a "
       "different key."},
      {UnverifiableReason::removed_seal,
       "The file's seal was removed: it carries a sealed Veskar report but no seal, so it was re-saved or changed "
       "after it was sealed."},
      {UnverifiableReason::unverifiable_report,
       "The report sealed into this file is not one this version of Veskar can verify, or it does not match the "
       "file."},
  };
  for (const auto& [reason, sentence] : cases) {
    SCOPED_TRACE(sentence);
    // The card is built from the file's bytes and the reason alone. With no report passed in, each
    // field a report would fill has to come out empty.
    const CheckResultView view = unverifiable_report_view(pdf, reason);
    EXPECT_EQ(view.state, CheckState::CannotVerify);
    EXPECT_FALSE(view.blocking);
    EXPECT_EQ(view.summary,
              "Veskar could not verify the report sealed into this file, so it cannot say whether this file is safe "
              "to send.");
    // Whole vectors are compared here and on the next line, so an extra note fails the test as
    // surely as a wrong one.
    EXPECT_EQ(view.reasons, std::vector<ResultNote>{ResultNote{.text = std::string(sentence)}});
    EXPECT_EQ(view.not_checked, std::vector<ResultNote>{ResultNote{.text = std::string(kVerifyNote)}});
    EXPECT_EQ(view.checked_at, "");
    EXPECT_EQ(view.veskar_version, "");
    // Digest and size come from the bytes handed in, so the card can still say which file it is
    // about.
    EXPECT_EQ(view.sha256, sha256_hex(pdf));
    EXPECT_EQ(view.size_bytes, pdf.size());
    EXPECT_TRUE(view.checked.empty() && view.problems.empty() && view.review.empty() && view.information.empty() &&
                view.decisions.empty() && view.decided_by.empty());
  }
}

// Keeps a delivery together with the result of validating it, because the tests need the report,
// the PDF and the validated form side by side.
struct ViewsValidated {
  readback_testing::SealedDelivery delivery;
  ValidatedAuditV2 validated;
  // The view owns nothing: it points into delivery.pdf and holds only while this object lives and
  // that buffer is unchanged.
  std::string_view pdf() const { return {reinterpret_cast<const char*>(delivery.pdf.data()), delivery.pdf.size()}; }
};

ViewsValidated views_validated(readback_testing::SealedDelivery delivery) {
  // The delivery is moved in first, and every later step reads it through out; the parameter is
  // empty of use from here on.
  ViewsValidated out{std::move(delivery), {}};
  auto binding = seal_binding(detect_seal(out.delivery.pdf), seal_v2::as_bytes(out.delivery.report));
  auto validated = validate_audit_v2(out.delivery.report, binding, out.pdf(), ReleaseMode::Release);
  // A function that returns a value cannot use ASSERT, so a refusal is recorded as a failure and
  // the caller gets a default validated report.
  if (!validated.ok()) {
    ADD_FAILURE() << validated.error();
    return out;
  }
  out.validated = std::move(validated).value();
  return out;
}

// Compares whole notes, not just their text, so a note that differs in any compared field does not
// count as present.
bool views_contains(const std::vector<ResultNote>& notes, const ResultNote& note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

TEST(VerifyViews, SealedCardsStateTheSealedVerdict) {
  struct Case {
    Built built;
    CheckState state;
    bool blocking;
    std::string_view headline;
  };
  // Unsafe and ReviewRequired both give NeedsReview; blocking is what tells them apart, true for
  // the first and false for the second.
  for (const Case& c : std::vector<Case>{
           {Built::Unsafe, CheckState::NeedsReview, true,
            "The sealed report records information in this file that a recipient could recover."},
           {Built::ReviewRequired, CheckState::NeedsReview, false,
            "The sealed report records things in this file that need a person to look at them before it is sent."},
           {Built::Pass, CheckState::SafeToSend, false,
            "The sealed report records that every check that applies to this file passed, and the file is unchanged "
            "since it was sealed. What was and was not checked is listed below."},
           {Built::TechnicalFail, CheckState::CannotVerify, false,
            "The sealed report records that Veskar could not complete every check, so it cannot say whether this "
            "file is safe to send."},
       }) {
    const ViewsValidated v = views_validated(readback_testing::seal_delivery(readback_testing::release_args(c.built)));
    SCOPED_TRACE(c.headline);
    // Both cards are made from the same three inputs, so any difference between them comes from
    // the Verify card's own rules.
    const ReportView base = check_view_from_report(v.delivery.report, v.pdf(), v.validated);
    CheckResultView card = sealed_report_view(v.delivery.report, v.pdf(), v.validated);
    EXPECT_EQ(card.state, c.state);
    EXPECT_EQ(card.blocking, c.blocking);
    EXPECT_EQ(card.summary, c.headline);

    // The card built from the report holds the fixed limitations (and, for
    // technical_fail, lines of checks that did not apply); the Verify card
    // keeps every other note in order and ends with the Verify note, once.
    for (std::string_view limitation : kLimitationNotes)
      EXPECT_TRUE(views_contains(base.view.not_checked, ResultNote{.text = std::string(limitation)}));
    // Without at least one such line, the filter below would have nothing to drop and this case
    // would prove nothing about it.
    if (c.built == Built::TechnicalFail) {
      ASSERT_FALSE(base.not_applicable.empty());
    }
    // Builds the expected list: from a limitation, X, a line that did not apply, and Y, what
    // remains is X, Y and then the Verify note.
    std::vector<ResultNote> kept;
    for (const ResultNote& note : base.view.not_checked) {
      const bool limitation =
          std::find(kLimitationNotes.begin(), kLimitationNotes.end(), note.text) != kLimitationNotes.end();
      if (!limitation && !views_contains(base.not_applicable, note)) kept.push_back(note);
    }
    kept.push_back(ResultNote{.text = std::string(kVerifyNote)});
    EXPECT_EQ(card.not_checked, kept);
    // Equality alone would miss a repeat: had the report's card already held the Verify note, kept
    // would hold it twice as well.
    EXPECT_EQ(std::count(card.not_checked.begin(), card.not_checked.end(), kept.back()), 1);

    // Nothing else of the report's card changes.
    card.summary = base.view.summary;
    // The two fields checked above are overwritten with the base card's, so one comparison covers
    // all the others.
    card.not_checked = base.view.not_checked;
    EXPECT_EQ(card, base.view);
  }
}

TEST(VerifyViews, ReleaseChecksAreValidationsCopy) {
  // With a detection profile and a session record, they are there.
  const ViewsValidated full =
      views_validated(readback_testing::seal_delivery(readback_testing::release_args(Built::ReviewRequired)));
  const ReleaseCheckView with = release_check_view(full.validated);
  EXPECT_EQ(with, full.validated.release_check);
  EXPECT_TRUE(with.detection_profile && with.session_record);

  // A report without either gives neither; its checks keep the report's order.
  report_testing::ReportArgs args = readback_testing::release_args(Built::Pass);
  args.profile.reset();
  auto built = report_testing::build(args);
  ASSERT_TRUE(built.ok()) << built.error();
  const ViewsValidated bare = views_validated(readback_testing::seal_report(args.pdf, write_report_json(*built)));
  const ReleaseCheckView without = release_check_view(bare.validated);
  EXPECT_FALSE(without.detection_profile);
  EXPECT_FALSE(without.session_record);
  std::vector<std::string> ids;
  // The ids are read from the JSON as built, before sealing, so the order is checked against a
  // source other than the view.
  for (const Json& check : (*built)["release_check"]["checks"]) ids.push_back(check["id"].get<std::string>());
  std::vector<std::string> view_ids;
  for (const CheckView& check : without.checks) view_ids.push_back(check.id);
  EXPECT_EQ(view_ids, ids);
  // Two empty lists would compare equal, so the match above counts only if there are checks at
  // all.
  EXPECT_FALSE(ids.empty());
}

}  // namespace
}  // namespace veskar
