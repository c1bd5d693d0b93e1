/*
 * Applies operator decisions to the check records and derives the overall verdict from their
 * statuses. A decision is accepted only if the check may be overridden, needs review, and lists
 * exactly the findings the operator accepted; the check then becomes acknowledged. The same
 * Verdict walk serves derive_overall for fresh records and recompute_overall for checks read back,
 * so both rank statuses alike. collect_established_applicability stands apart and turns recomputed
 * applicability into a list, failing if one item is unsettled.
 */
#include "veskar/release/audit_v2_verdict.hpp"

#include <algorithm>

#include "veskar/report/session_record.hpp"

namespace veskar {
namespace {

constexpr std::string_view kIdentifierFinding = "detector_residual_identifier";

// Asks whether the registry lets this check be overridden at all. The evidence it lists is tested
// separately by the function below.
bool overridable(std::string_view check_id) {
  return std::any_of(check_registry().begin(), check_registry().end(),
                     [&](const RegistryRow& row) { return row.acknowledgeable && row.id == check_id; });
}

// acknowledgeable: every evidence item is an identifier finding, so nothing
// unread, truncated or ambiguous hides behind the acknowledgement.
bool acknowledgeable(const Json& evidence) {
  // Empty evidence is rejected explicitly, because all_of is true for an empty list and would let
  // a check without findings be acknowledged.
  if (!evidence.is_array() || evidence.empty()) return false;
  return std::all_of(evidence.begin(), evidence.end(), [](const Json& item) {
    const auto code = item.is_object() ? item.find("code") : item.end();
    return item.is_object() && code != item.end() && code->is_string() &&
           code->get_ref<const std::string&>() == kIdentifierFinding;
  });
}

// Compares by position and by whole object, so order, duplicates and extra fields all matter.
// Evidence with a code and page 2 does not match an accepted finding with the same code and no
// page.
bool same_findings(const Json& evidence, std::span<const AcceptedFinding> accepted) {
  if (evidence.size() != accepted.size()) return false;
  for (size_t i = 0; i < accepted.size(); ++i) {
    Json a = {{"code", accepted[i].code}};
    if (accepted[i].page) a["page"] = *accepted[i].page;
    if (evidence[i] != a) return false;
  }
  return true;
}

// Verdict: the walk over the statuses, shared by the builder and the
// read-back recomputation.
struct Verdict {
  Overall overall = Overall::Pass;
  // Set once a check is unsafe. Without it a later technical fail would overwrite the verdict, as
  // that case assigns without looking at the current value.
  bool done = false;
  void add(CheckStatus status, bool advisory) {
    if (done) return;
    switch (status) {
      case CheckStatus::Unsafe:
        overall = Overall::Unsafe;
        done = true;
        return;
      case CheckStatus::TechnicalFail:
        overall = Overall::TechnicalFail;
        return;
      case CheckStatus::ReviewRequired:
        review();
        return;
      case CheckStatus::Acknowledged:
        // Outside the advisory class an acknowledgement carries no weight and counts as a review
        // still to be done.
        if (!advisory) {
          review();
        } else if (overall == Overall::Pass) {
          // Replaces only a plain pass, so an acknowledged check cannot soften a review or a
          // failure seen earlier.
          overall = Overall::PassWithOperatorDecisions;
        }
        return;
      case CheckStatus::Pass:
      case CheckStatus::NotApplicable:
        return;
    }
    // A status outside the enumeration was not established.
    overall = Overall::TechnicalFail;
  }
  void review() {
    // Review outranks both kinds of pass but not a technical fail. Review, technical fail, review
    // therefore ends as technical fail.
    if (overall != Overall::TechnicalFail) overall = Overall::ReviewRequired;
  }
};

}  // namespace

Result<Json> apply_operator_decisions(std::span<CheckRecord> checks, std::span<const OperatorDecisionInput> decisions,
                                      ReleaseMode mode, DecisionChannel channel) {
  Json out = Json::array();
  // Returns before the mode test, so a presented report without decisions gets an empty array and
  // no refusal.
  if (decisions.empty()) return out;
  if (mode == ReleaseMode::Presented) return fail("a presented report records no operator decisions");
  std::vector<std::string_view> used;
  for (const OperatorDecisionInput& d : decisions) {
    const std::string& id = d.check_id;
    // One decision per check: the first would already have changed the status that a second is
    // meant to override.
    if (std::find(used.begin(), used.end(), id) != used.end()) return fail("two operator decisions for " + id);
    used.push_back(id);
    if (!overridable(id)) return fail(id + " cannot be overridden by an operator");
    // The actor must equal the report's channel, and None is refused even when the channel is None
    // too.
    if (d.actor == DecisionChannel::None || d.actor != channel) {
      return fail("operator decision actor " + std::string(enum_name(kDecisionChannelNames, d.actor)) +
                  " is not the report's decision channel " + std::string(enum_name(kDecisionChannelNames, channel)));
    }
    // Length is bounded before parsing. The parsed form must then equal the input exactly, so a
    // valid time in another spelling is refused.
    if (d.decided_at.size() > kDecisionTimeMaxBytes)
      return fail("operator decision decided_at is not canonical RFC 3339");
    const std::optional<std::string> canonical = parse_canonical_rfc3339(d.decided_at);
    if (!canonical || *canonical != d.decided_at) return fail("operator decision decided_at is not canonical RFC 3339");
    if (d.reason_code.empty() || d.reason_code.size() > kDecisionReasonMaxBytes ||
        (d.note && d.note->size() > kDecisionNoteMaxBytes)) {
      return fail("operator decision reason or note is empty or too long");
    }
    const auto check = std::find_if(checks.begin(), checks.end(), [&](const CheckRecord& c) {
      const auto cid = c.json.find("id");
      return cid != c.json.end() && cid->is_string() && cid->get_ref<const std::string&>() == id;
    });
    if (check == checks.end()) return fail("no check " + id + " to override");
    // Statuses are read after engine warnings were folded in, so a check that a warning raised to
    // technical fail or unsafe is refused here.
    if (!check->advisory || check->status != CheckStatus::ReviewRequired) {
      return fail(id + " is not a check that needs review, so there is nothing to override");
    }
    const auto evidence = check->json.find("evidence");
    if (evidence == check->json.end() || !acknowledgeable(*evidence)) {
      return fail(id +
                  " lists evidence that is not an acknowledgeable finding (incomplete coverage or truncated evidence "
                  "cannot be overridden)");
    }
    if (!same_findings(*evidence, d.accepted)) {
      return fail("the findings the operator accepted are not the findings " + id + " lists");
    }
    const auto version = check->json.find("version");
    if (version == check->json.end() || !version->is_number_unsigned())
      return fail("check " + id + " carries no version");

    // Changed only after every test for this decision has passed. Earlier decisions may already be
    // applied when a later one fails, so the caller must drop the records on failure.
    set_check_status(*check, CheckStatus::Acknowledged);
    // The overridden status is a constant because only checks in need of review get this far. The
    // count equals the check's evidence count, as same_findings has shown.
    Json decision = {{"check_id", id},
                     {"check_version", *version},
                     {"reason_code", d.reason_code},
                     {"actor", std::string(enum_name(kDecisionChannelNames, channel))},
                     {"decided_at", d.decided_at},
                     {"overridden_status", "review_required"},
                     {"evidence_count", uint64_t(d.accepted.size())}};
    if (d.note) decision["note"] = *d.note;
    out.push_back(std::move(decision));
  }
  return out;
}

Overall derive_overall(std::span<const CheckRecord> checks) {
  Verdict v;
  for (const CheckRecord& c : checks) v.add(c.status, c.advisory);
  return v.overall;
}

Overall recompute_overall(std::span<const Check> checks) {
  const auto& registry = check_registry();
  Verdict v;
  // A wrong number of checks starts the verdict at technical fail. The walk still runs, since an
  // unsafe check must be able to raise it further.
  if (checks.size() != registry.size()) v.overall = Overall::TechnicalFail;
  for (size_t i = 0; i < checks.size(); ++i) {
    // A foreign or misplaced id adds a technical fail on top of the check's own status. Swapping
    // two checks is enough to trigger it, even if both passed.
    if (i < registry.size() && checks[i].id != registry[i].id) v.add(CheckStatus::TechnicalFail, false);
    v.add(checks[i].status, checks[i].check_class == CheckClass::AdvisoryJudgment);
  }
  return v.overall;
}

Result<std::vector<EstablishedApplicability>> collect_established_applicability(
    std::span<const RecomputedApplicability> registry) {
  std::vector<EstablishedApplicability> out;
  out.reserve(registry.size());
  for (const RecomputedApplicability& r : registry) {
    // Only applicable and absent count as settled. One indeterminate or unknown state fails the
    // whole list, so a caller never receives part of it.
    if (r.state != ApplicabilityState::Applicable && r.state != ApplicabilityState::Absent) {
      return fail("applicability of " + r.check_id + " could not be established from the delivered PDF (" +
                  r.evidence_code + "); the report is unverified");
    }
    out.push_back({r.check_id, r.state, r.evidence_code});
  }
  return out;
}

}  // namespace veskar
