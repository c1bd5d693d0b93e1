/*
 * Carries findings from the redaction engine into the release checks of the report. A fixed table
 * maps each warning kind to a printed code, the check it concerns and the status it imposes.
 * fold_engine_warnings groups warnings by check, raises statuses where needed, extends the detail
 * and appends evidence. It can only make a check worse. A warning that cannot be placed on an
 * applicable check stops the build with a message, so no finding is dropped in silence.
 */
#include "veskar/release/audit_v2_engine_warnings.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

namespace veskar {
namespace {

constexpr std::string_view kSemantic = "veskar.check.semantic-content";
constexpr CheckStatus kTech = CheckStatus::TechnicalFail;
constexpr CheckStatus kUnsafe = CheckStatus::Unsafe;

// One warning kind: the code printed in the report, and the check and status it leads to.
struct KindRow {
  std::string_view code;
  EngineWarningRoute route;
};

// In kind order: the numbers are part of the report format.
constexpr std::array<KindRow, kEngineWarningKindCount> kKinds = {{
    {"engine_hidden_content_thumbnails", {"veskar.check.thumbnails", kTech}},
    {"engine_hidden_content_document_actions", {"veskar.check.active-content", kTech}},
    {"engine_hidden_content_embedded_files", {"veskar.check.embedded-files", kTech}},
    {"engine_hidden_content_incremental_revisions", {"veskar.check.incremental-revisions", kTech}},
    {"engine_hidden_content_hidden_layers", {"veskar.check.optional-content", kTech}},
    {"engine_hidden_content_comment_annotations", {"veskar.check.annotations", kTech}},
    {"engine_hidden_content_signature_identity", {"veskar.check.metadata", kTech}},
    {"engine_hidden_content_semantic_text", {kSemantic, kTech}},
    {"engine_hidden_content_labels", {kSemantic, kUnsafe}},
    {"engine_hidden_content_redacted_text_in_strings", {kRemovedByteSurvivorCheck, kUnsafe}},
    {"engine_embedded_files_uninspectable", {"veskar.check.embedded-files", kTech}},
    {"engine_full_page_media_box_unreadable", {kRegionEmptinessCheck, kTech}},
    {"engine_font_resources_unresolved", {kRegionEmptinessCheck, kTech}},
    {"engine_content_decode_incomplete", {kRegionEmptinessCheck, kTech}},
    {"engine_content_unparseable", {kRegionEmptinessCheck, kTech}},
    {"engine_inline_image_on_region_page", {kRegionEmptinessCheck, kTech}},
    {"engine_appearance_under_region", {kRegionEmptinessCheck, kUnsafe}},
    {"engine_xobject_unresolvable", {kRegionEmptinessCheck, kTech}},
    {"engine_form_xobject_not_removed", {kRemovedByteSurvivorCheck, kTech}},
    {"engine_glyph_position_estimated", {kRegionEmptinessCheck, kTech}},
    {"engine_page_resources_unresolved", {kRemovedByteSurvivorCheck, kTech}},
    {"engine_orphanhood_unprovable", {kRemovedByteSurvivorCheck, kTech}},
    {"engine_semantic_text_unremovable", {kSemantic, kUnsafe}},
    {"engine_page_tree_unreadable", {kRegionEmptinessCheck, kTech}},
}};

const KindRow* row_of(EngineWarningKind kind) {
  const size_t k = static_cast<size_t>(kind);
  // The kind's number is the table index, so a row inserted in the middle would shift every later
  // kind. Kind 9, for example, reads the redacted_text_in_strings row. A number past the end gives
  // null.
  return k < kKinds.size() ? &kKinds[k] : nullptr;
}

}  // namespace

std::string_view engine_warning_code(EngineWarningKind kind) {
  const KindRow* row = row_of(kind);
  // An unknown kind still gets a printable code here, whereas engine_warning_route returns nothing
  // for it and the fold then refuses.
  return row != nullptr ? row->code : "engine_warning_unknown";
}

std::optional<EngineWarningRoute> engine_warning_route(EngineWarningKind kind) {
  const KindRow* row = row_of(kind);
  if (row == nullptr) return std::nullopt;
  return row->route;
}

// Orders statuses by severity so that they can be compared. Statuses with equal rank never replace
// each other in the fold.
uint8_t check_status_rank(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
    case CheckStatus::NotApplicable:
      return 0;
    case CheckStatus::Acknowledged:
    case CheckStatus::ReviewRequired:
      return 1;
    case CheckStatus::TechnicalFail:
      return 2;
    case CheckStatus::Unsafe:
      return 3;
  }
  // A value outside the enumeration ranks with the worst, so a warning cannot overwrite it with
  // something milder.
  return 3;
}

std::vector<std::string> engine_warning_codes(std::span<const EngineWarning> warnings) {
  std::vector<std::string> codes;
  codes.reserve(warnings.size());
  for (const EngineWarning& w : warnings) codes.emplace_back(engine_warning_code(w.kind));
  // unique removes only neighbouring duplicates, so the sort has to come first. Codes b, a, b
  // become a, b.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

bool any_warning_routes_to_byte_survivor(std::span<const EngineWarning> warnings) {
  return std::any_of(warnings.begin(), warnings.end(), [](const EngineWarning& w) {
    const auto route = engine_warning_route(w.kind);
    // A kind without a route does not match here; it is left for fold_engine_warnings to refuse.
    return route && route->check_id == kRemovedByteSurvivorCheck;
  });
}

std::optional<std::string> fold_engine_warnings(std::span<CheckRecord> checks,
                                                std::span<const EngineWarning> warnings) {
  // The groups hold pointers into the caller's warnings and views of the check ids in the static
  // table, so nothing is copied and both outlive this call.
  std::map<std::string_view, std::vector<const EngineWarning*>> groups;
  for (const EngineWarning& w : warnings) {
    const auto route = engine_warning_route(w.kind);
    // All warnings are routed before any check is touched, so an unknown kind is refused with the
    // records unchanged.
    if (!route) {
      return "engine finding of kind " + std::to_string(static_cast<unsigned>(w.kind)) + " routes to no release check";
    }
    groups[route->check_id].push_back(&w);
  }
  if (groups.empty()) return std::nullopt;

  for (CheckRecord& check : checks) {
    const auto id = check.json.find("id");
    // A record without a string id cannot be matched. Its warnings stay in groups and surface in
    // the refusal at the end.
    if (id == check.json.end() || !id->is_string()) continue;
    const auto group = groups.find(id->get_ref<const std::string&>());
    if (group == groups.end()) continue;
    const std::string check_id = id->get<std::string>();
    const std::vector<const EngineWarning*> items = std::move(group->second);
    // Erasing each group once it is matched means that whatever is left after the loop belongs to
    // a check the report lacks.
    groups.erase(group);

    // A check declared not applicable cannot also carry a finding, so the contradiction is
    // refused, not resolved in favour of either side.
    if (check.status == CheckStatus::NotApplicable) {
      return "engine finding " + std::string(engine_warning_code(items.front()->kind)) + " routes to " + check_id +
             ", which the report says is not applicable";
    }
    CheckStatus imposed = CheckStatus::Pass;
    for (const EngineWarning* w : items) {
      // Kinds without a route have already caused a return above, so the optional holds a value
      // here.
      const CheckStatus s = engine_warning_route(w->kind)->status;
      if (check_status_rank(s) > check_status_rank(imposed)) imposed = s;
    }
    // The status only moves up. An imposed technical fail (2) replaces review required (1) but
    // leaves unsafe (3) alone.
    if (check_status_rank(imposed) > check_status_rank(check.status)) set_check_status(check, imposed);

    // This counts every warning, before duplicates are removed. Three warnings, two of them with
    // the same code and page, say 3 here but add two evidence items.
    const std::string sentence = std::to_string(items.size()) +
                                 " engine finding(s) from the redaction run that the output alone cannot prove "
                                 "(codes in evidence)";
    const auto detail = check.json.find("detail");
    if (detail != check.json.end() && detail->is_string()) {
      check.json["detail"] = detail->get<std::string>() + "; " + sentence;
    } else {
      check.json["detail"] = sentence;
    }

    // (code, page) pairs: by code, then no page before pages ascending.
    std::vector<std::tuple<std::string_view, bool, uint32_t>> pairs;
    pairs.reserve(items.size());
    for (const EngineWarning* w : items) {
      // The flag keeps a warning without a page distinct from one on page 0, since both store 0 in
      // the last field.
      pairs.emplace_back(engine_warning_code(w->kind), w->page.has_value(), w->page.value_or(0));
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    Json& evidence = check.json["evidence"];
    // A missing key is created as null by the lookup above, so it is caught here too. Status and
    // detail have already changed by then, which is why the caller must discard the records on a
    // refusal.
    if (!evidence.is_array()) return check_id + " has no evidence array";
    // The limit covers only the items added here, not those the check already had. When pairs are
    // left out, one extra marker item says so.
    for (size_t i = 0; i < pairs.size() && i < kEngineEvidenceLimit; ++i) {
      Json item = {{"code", std::string(std::get<0>(pairs[i]))}};
      if (std::get<1>(pairs[i])) item["page"] = std::get<2>(pairs[i]);
      evidence.push_back(std::move(item));
    }
    if (pairs.size() > kEngineEvidenceLimit) evidence.push_back(Json{{"code", kEngineEvidenceTruncatedCode}});
  }
  if (!groups.empty()) {
    const auto& [check_id, items] = *groups.begin();
    return "engine finding " + std::string(engine_warning_code(items.front()->kind)) + " routes to " +
           std::string(check_id) + ", which is not in the report";
  }
  return std::nullopt;
}

}  // namespace veskar
