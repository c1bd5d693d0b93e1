/*
 * Copies the release check of an audit report into a view for display: checks with their evidence,
 * operator decisions, session operations, detection profile and overall result.
 * build_release_check_view walks the report, and the helpers above it turn one session operation
 * or one profile digest into its view. Evidence codes pass through presentable_evidence_code, and
 * optional parts the report does not carry stay empty in the view.
 */
#include "veskar/views/check_release_view.hpp"

#include <type_traits>
#include <variant>

#include "veskar/detect/profile.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {
namespace {

SessionOperationView release_view_operation(const SessionOperation& op) {
  return std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        // The variant's index picks the name, so kSessionOperationNames must follow the order of
        // the variant's alternatives.
        SessionOperationView v{std::string(kSessionOperationNames[op.index()]), std::nullopt};
        // OpSeal is the one alternative whose time stays empty; any other must have a member |at|.
        if constexpr (!std::is_same_v<T, OpSeal>) v.at = o.at;
        return v;
      },
      op);
}

}  // namespace

std::optional<RecognisedDetectionProfile> recognised_detection_profile(std::string_view sha256) {
  if (sha256.size() != 64 || sha256 != kReleasedDetectionProfileSha256) return std::nullopt;
  return RecognisedDetectionProfile{kBuiltinDetectionProfileId, kBuiltinDetectionProfileRevision,
                                    kBuiltinDetectionProfileName};
}

ReleaseCheckView build_release_check_view(const AuditV2& report) {
  const ReleaseCheck& rc = report.release_check;
  ReleaseCheckView view;
  view.checks.reserve(rc.checks.size());
  for (const Check& c : rc.checks) {
    CheckView cv{c.id, c.version, c.check_class, c.status, c.applicability.state, c.applicability.evidence_code, {}};
    cv.evidence.reserve(c.evidence.size());
    for (const Evidence& e : c.evidence) {
      // The page index is copied as recorded, without the 1 that view_page_number adds.
      cv.evidence.push_back({std::string(presentable_evidence_code(e.code)), e.page, e.region_index});
    }
    view.checks.push_back(std::move(cv));
  }
  for (const OperatorDecision& d : rc.operator_decisions) {
    view.operator_decisions.push_back(
        {d.check_id, d.check_version, d.actor, d.decided_at, d.overridden_status, d.evidence_count});
  }
  if (report.session) {
    SessionRecordView session;
    for (const SessionOperation& op : report.session->operations) {
      session.operations.push_back(release_view_operation(op));
    }
    session.finalisation = report.session->finalisation;
    view.session_record = std::move(session);
  }
  if (rc.entity_profile_id) {
    DetectionProfileView profile;
    profile.content_sha256 = rc.entity_profile_sha256;
    // A profile id without a digest still yields a profile view, only with nothing recognised.
    if (rc.entity_profile_sha256) profile.recognised = recognised_detection_profile(*rc.entity_profile_sha256);
    view.detection_profile = std::move(profile);
  }
  view.profile_version = rc.profile_version;
  view.mode = rc.mode;
  view.overall = rc.overall;
  view.decision_channel = report.provenance.decision_channel;
  return view;
}

}  // namespace veskar
