/*
 * Turns the facts about an output file into one Classification per check: an outcome with a detail
 * sentence, and a bounded list of evidence codes with optional page and region numbers. A typical
 * classifier collects findings and evidence side by side, then folds the findings into the most
 * severe kind with the details joined in order. Several take the release mode, because a feature
 * that fails the program's own output may only need review in a file someone presents. Evidence
 * can be added without a finding, and then it informs the reader but does not change the outcome.
 */
#include "veskar/release/classify.hpp"

#include <algorithm>
#include <utility>

#include "veskar/detect/hidden_text.hpp"
#include "veskar/report/reason_code.hpp"

namespace veskar {
namespace {

// Indexed by the numeric value of OutcomeKind, so the enumeration must keep the values 0 to 3, in
// rising order of gravity. A new kind needs an entry here before outcome_severity may be called
// with it.
constexpr std::array<uint8_t, 4> kSeverity = {0, 1, 2, 3};

std::string n_of(uint64_t n) { return std::to_string(n); }

// fill replaces the one "{}" of |pattern| by |value|.
std::string fill(std::string_view pattern, std::string_view value) {
  // The pattern must contain the placeholder, since the tail is taken from two characters after
  // its position. Only the first one is replaced: "{} page(s)" with "3" gives "3 page(s)".
  const size_t at = pattern.find("{}");
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

// Page and region are left out of the item when not given. Page numbers stay zero-based in
// evidence, and a region index is the position of the region in the report's entries.
Evidence item(std::string_view code, std::optional<uint64_t> page = std::nullopt,
              std::optional<uint64_t> region = std::nullopt) {
  return Evidence{.code = std::string(code), .page = page, .region_index = region};
}

// push_pages appends one item |code| per page of |pages| as far as the bound
// allows.
void push_pages(std::vector<Evidence>& list, std::span<const uint64_t> pages, std::string_view code) {
  for (uint64_t p : pages) {
    // Stopping at the bound avoids walking a long page list for items that would be dropped
    // anyway. evidence_json later marks the list as truncated, so the cut is visible to the
    // reader.
    if (list.size() >= EVIDENCE_LIMIT) return;
    list.push_back(item(code, p));
  }
}

void append_all(std::vector<Evidence>& list, const std::vector<Evidence>& more) {
  for (const Evidence& e : more) push_evidence(list, e);
}

// Builds the common case of one outcome explained by one code. The evidence list starts empty, so
// the bound needs no test here.
Classification single(CheckOutcome outcome, std::string_view code) {
  Classification c{.outcome = std::move(outcome)};
  c.evidence.push_back(item(code));
  return c;
}

// The evidence code of each rule of the recognised-text layer, rule 1 first.
// The re-derivation only records rules 1 to 6; anything else is reported
// under rule 1, the layer's very presence being in question.
constexpr std::array<std::string_view, 6> kOcrRuleCodes = {
    classifier_code("ocr_layer_rule1_sequence_count"),     classifier_code("ocr_layer_rule2_grammar"),
    classifier_code("ocr_layer_rule3_assertion_mismatch"), classifier_code("ocr_layer_rule4_text_mismatch"),
    classifier_code("ocr_layer_rule5_glyph_placement"),    classifier_code("ocr_layer_rule6_assertion_malformed")};

// Rules are numbered from 1 and the table from 0, so rule 4 reads index 3, the text mismatch. Rule
// 0 and anything above 6 give the first code instead of reading outside the table.
std::string_view ocr_rule_code(uint8_t rule) {
  return rule >= 1 && rule <= kOcrRuleCodes.size() ? kOcrRuleCodes[rule - 1] : kOcrRuleCodes[0];
}

// A flag list may be shorter than the list of regions; a missing position counts as false.
bool flag_at(const std::vector<bool>& flags, size_t i) { return i < flags.size() && flags[i]; }

// A region number is used directly as an index into the report's entries. A number outside them
// gives no page, so the evidence is still recorded, with its region but without a place.
std::optional<uint64_t> page_of(std::span<const Entry> entries, uint64_t region) {
  if (region < entries.size()) return entries[region].page;
  return std::nullopt;
}

// These sentences state that the cause was not classified because they are used where a recheck
// fired and no accepted inspection explains it. The recheck's own message is not copied into the
// outcome.
constexpr std::string_view kActionsSentence =
    "an action, script or additional-actions entry survives or could not be proven absent (cause not classified)";
constexpr std::string_view kEmbeddedSentence =
    "an embedded file, associated file or related-file structure survives or could not be proven absent (cause "
    "not classified)";
constexpr std::string_view kAnnotationsSentence =
    "a markup or unreviewed annotation survives or could not be ruled out (cause not classified)";
constexpr std::string_view kRevisionsSentence =
    "the delivered bytes are not proven to hold a single revision (cause not classified)";
constexpr std::string_view kDisagreementSentence =
    "the recheck and its typed inspection disagree, so the result is not trusted";

// rechecked: the program's own output fails on any recheck finding. A
// presented file's recheck is reconciled with its typed inspection: the
// ordinary feature explains a finding only when the inspection names it, and
// any other combination but "nothing, clear" is not trusted.
Classification rechecked(ReleaseMode mode, const std::optional<std::string>& recheck, TypedInspection inspection,
                         Classification ordinary, std::string_view failure_code, std::string_view sentence) {
  // In Release mode the inspection and the ordinary classification are ignored: a finding is
  // unsafe and no finding is a pass.
  if (mode == ReleaseMode::Release) return classify_single_probe(recheck, failure_code, sentence);
  // The presented cases are: finding with KnownKind gives the ordinary result; finding with Clear
  // or Other is unsafe under the failure code; no finding with Clear passes; no finding with
  // KnownKind or Other is a disagreement. Two readings of the same file have to agree before a
  // milder result is given.
  if (recheck) {
    if (inspection == TypedInspection::KnownKind) return ordinary;
    return single(unsafe_outcome(std::string(sentence)), failure_code);
  }
  if (inspection == TypedInspection::Clear) return {};
  return single(unsafe_outcome(std::string(kDisagreementSentence)), classifier_code("inspection_disagreement"));
}

}  // namespace

uint8_t outcome_severity(OutcomeKind kind) { return kSeverity[static_cast<size_t>(kind)]; }

CheckOutcome pass_outcome() { return {}; }
CheckOutcome review_required(std::string detail) { return {OutcomeKind::ReviewRequired, std::move(detail)}; }
CheckOutcome technical_fail(std::string detail) { return {OutcomeKind::TechnicalFail, std::move(detail)}; }
CheckOutcome unsafe_outcome(std::string detail) { return {OutcomeKind::Unsafe, std::move(detail)}; }

// A value outside the enumeration is reported as a technical failure and not as a pass. The return
// after the switch exists for that case only.
CheckStatus outcome_status(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Pass:
      return CheckStatus::Pass;
    case OutcomeKind::ReviewRequired:
      return CheckStatus::ReviewRequired;
    case OutcomeKind::TechnicalFail:
      return CheckStatus::TechnicalFail;
    case OutcomeKind::Unsafe:
      return CheckStatus::Unsafe;
  }
  return CheckStatus::TechnicalFail;
}

// A pass has no detail, whatever text the outcome may hold. Other kinds have their text limited by
// cap_detail.
std::optional<std::string> outcome_detail(const CheckOutcome& outcome) {
  if (outcome.kind == OutcomeKind::Pass) return std::nullopt;
  return cap_detail(outcome.detail);
}

// Items beyond the limit are dropped without a signal at this point. Callers may therefore push
// freely, and a list that has reached the limit is what evidence_json recognises as cut.
void push_evidence(std::vector<Evidence>& list, Evidence item) {
  if (list.size() < EVIDENCE_LIMIT) list.push_back(std::move(item));
}

// Combines outcomes into the most severe kind, with the details of all non-passing ones joined by
// semicolons in the order given. A review with "a" followed by an unsafe with "b" gives an unsafe
// outcome reading "a; b". An empty span, or one of passes only, gives a pass with no detail, so
// callers need no special case for no findings.
CheckOutcome fold_outcomes(std::span<const CheckOutcome> outcomes) {
  CheckOutcome out;
  bool first = true;
  for (const CheckOutcome& o : outcomes) {
    if (o.kind == OutcomeKind::Pass) continue;
    if (outcome_severity(o.kind) > outcome_severity(out.kind)) out.kind = o.kind;
    if (!first) out.detail += "; ";
    // Each detail is capped before it is joined, so one very long sentence cannot crowd out those
    // after it. The dereference relies on cap_detail giving a value for the detail of a
    // non-passing outcome.
    out.detail += *cap_detail(o.detail);
    first = false;
  }
  return out;
}

CheckOutcome fold_outcomes(std::initializer_list<CheckOutcome> outcomes) {
  // The span points into the initializer list's temporary array, which lives until the call is
  // over. The result owns its strings, so nothing refers to that array afterwards.
  return fold_outcomes(std::span<const CheckOutcome>(outcomes.begin(), outcomes.size()));
}

// Adds a technical failure on top of what the classification already says. The earlier outcome
// goes first into the fold, so its detail leads the sentence and a more severe kind is kept:
// uncertainty can worsen a result but not soften it.
Classification apply_unproven_flag(Classification c, bool flag, std::string_view message, std::string_view code) {
  if (!flag) return c;
  push_evidence(c.evidence, item(code));
  c.outcome = fold_outcomes({std::move(c.outcome), technical_fail(std::string(message))});
  return c;
}

// Applied as the last step of many classifiers. When objects may have been missed, a result of
// "nothing found" no longer proves absence, so even a pass becomes a technical failure here.
Classification apply_object_ambiguity(Classification c, bool objects_ambiguous) {
  return apply_unproven_flag(std::move(c), objects_ambiguous, kObjectAmbiguityMessage, kObjectAmbiguityCode);
}

// The probe's presence is what counts; its text is not shown, and the caller's fixed message is
// used in its place. An empty probe gives a pass with no evidence.
Classification classify_single_probe(const std::optional<std::string>& probe, std::string_view code,
                                     std::string_view message) {
  if (!probe) return {};
  return single(unsafe_outcome(std::string(message)), code);
}

Json evidence_json(std::span<const Evidence> evidence) {
  Json out = Json::array();
  // At most one item fewer than the limit is written, which leaves room for the truncation marker.
  // With a limit of N, N - 1 items are all written without a marker, while N items give N - 1 and
  // the marker, N in total. A list filled exactly to the limit is marked as well, since a dropped
  // item leaves no other trace.
  for (size_t i = 0; i < evidence.size() && i + 1 < EVIDENCE_LIMIT; ++i) {
    Json e = {{"code", evidence[i].code}};
    if (evidence[i].page) e["page"] = *evidence[i].page;
    if (evidence[i].region_index) e["region_index"] = *evidence[i].region_index;
    out.push_back(std::move(e));
  }
  if (evidence.size() >= EVIDENCE_LIMIT) out.push_back(Json{{"code", kEvidenceTruncatedCode}});
  return out;
}

// Works through the regions by index and counts those that failed the geometric check for a reason
// other than their label. With three failed regions, of which region 1 has a label mismatch,
// failed becomes 2 and the details read "2 of 3 region(s)" followed by "1 replacement label(s)".
Classification classify_region_emptiness(const CheckFacts& facts, std::span<const Entry> entries) {
  Classification c;
  const size_t n = facts.region_failures.size();
  uint64_t failed = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto mismatch = std::find_if(facts.label_mismatches.begin(), facts.label_mismatches.end(),
                                       [&](const LabelFailure& f) { return f.region == i; });
    if (mismatch != facts.label_mismatches.end()) {
      // A label that does not match explains the region's failure: the
      // region is reported by its label alone.
      push_evidence(c.evidence, item(mismatch->ambiguous ? classifier_code("declared_label_ambiguous")
                                                         : classifier_code("declared_label_not_found"),
                                     page_of(entries, i), i));
    } else if (facts.region_failures[i]) {
      ++failed;
      push_evidence(c.evidence, item("region_content_remains_or_unverifiable", page_of(entries, i), i));
    }
  }
  // An excluded label is evidence only and adds no finding. A classification with nothing else to
  // report therefore still passes, with the exclusion on record.
  for (uint64_t x : facts.excluded_labels)
    push_evidence(c.evidence, item("declared_label_excluded", page_of(entries, x), x));
  std::vector<CheckOutcome> findings;
  if (failed > 0) {
    findings.push_back(unsafe_outcome(n_of(failed) + " of " + n_of(n) + " region(s) failed the geometric re-check"));
  }
  if (!facts.label_mismatches.empty()) {
    findings.push_back(
        technical_fail(fill("{} replacement label(s) the report declares do not match what the page draws",
                            n_of(facts.label_mismatches.size()))));
  }
  c.outcome = fold_outcomes(findings);
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

namespace {

// marks_one_copy: whether region |region| is a place the person chose by
// hand (a box drawn on the page) or one occurrence they replaced: other
// copies of its text were not marked, and a copy that still stands on a
// page was kept, not missed.
bool marks_one_copy(std::span<const Entry> entries, uint64_t region) {
  // A region without an entry has no known provenance, so it gets no leniency and a surviving text
  // there counts as recoverable.
  if (region >= entries.size()) return false;
  const std::string_view provenance = parse_reason_code(entries[region].reason_code).provenance;
  return provenance == "MANUAL" || provenance == "REPLACE";
}

// kept_copies: the pages of the copies region |i| left standing, when it
// marks one copy and every copy left lies on a page; none otherwise.
std::optional<std::vector<uint64_t>> kept_copies(const CheckFacts& facts, std::span<const Entry> entries, size_t i) {
  // Copies count as kept only when their places are fully known. A copy off the pages, an unknown
  // location or an empty page list each give nullopt, and the region is then treated as
  // recoverable. Showing the kept pages to the reader would not be possible without that
  // knowledge.
  if (!marks_one_copy(entries, i) || i >= facts.survivor_locations.size()) return std::nullopt;
  const SurvivorLocation& where = facts.survivor_locations[i];
  if (where.pages.empty() || where.off_page || where.location_unknown) return std::nullopt;
  return where.pages;
}

}  // namespace

// Applies the same test by which classify_removed_byte_survivors separates recoverable from kept,
// for callers that ask about one region. The two have to stay in step, or a region could be
// described in two ways. An index past the survivor list gives false.
bool region_text_recoverable(const CheckFacts& facts, std::span<const Entry> entries, size_t region) {
  return region < facts.region_survivors.size() && facts.region_survivors[region] &&
         !kept_copies(facts, entries, region);
}

// Each region falls into the first case that fits: survivor, too short, searched, unsearched. A
// survivor is further split into kept copies, which need review, and recoverable text, which is
// unsafe. The region result is then folded with the document-wide sweep of string objects.
Classification classify_removed_byte_survivors(const CheckFacts& facts, std::span<const Entry> entries) {
  Classification c;
  const size_t n = facts.region_survivors.size();
  uint64_t recoverable = 0;
  uint64_t kept = 0;
  uint64_t too_short = 0;
  // True once a region without a survivor was searched, was too short or is known to be
  // unsearched. It separates a report in which nothing was there to search from one whose regions
  // were looked at.
  bool counted = false;
  for (size_t i = 0; i < n; ++i) {
    if (facts.region_survivors[i]) {
      if (std::optional<std::vector<uint64_t>> pages = kept_copies(facts, entries, i)) {
        ++kept;
        // One item is written per page on which a copy remains, so a single region can produce
        // several. The continue then skips the recoverable branch, which would call the same text
        // unsafe.
        for (uint64_t p : *pages) push_evidence(c.evidence, item(classifier_code("removed_text_kept_elsewhere"), p, i));
        continue;
      }
      ++recoverable;
      // This item gives the region's own page, from which the text was removed. The items after it
      // give the places where the text was found again, and those can be other pages.
      push_evidence(c.evidence, item("removed_text_recoverable", page_of(entries, i), i));
      if (i < facts.survivor_locations.size()) {
        const SurvivorLocation& where = facts.survivor_locations[i];
        for (uint64_t p : where.pages) {
          if (c.evidence.size() >= EVIDENCE_LIMIT) break;
          c.evidence.push_back(item("removed_text_found_on_page", p, i));
        }
        if (where.off_page) push_evidence(c.evidence, item("removed_text_found_off_page", std::nullopt, i));
        // The location is also unknown when neither a page nor an off-page place was recorded.
        // Each recoverable region thus gets at least one item about where its text survives, as
        // long as the bound allows.
        if (where.location_unknown || (where.pages.empty() && !where.off_page)) {
          push_evidence(c.evidence, item("removed_text_location_unknown", std::nullopt, i));
        }
      } else {
        push_evidence(c.evidence, item("removed_text_location_unknown", std::nullopt, i));
      }
    } else if (flag_at(facts.region_too_short, i)) {
      // Tested ahead of the searched and unsearched flags, because a region with too short a text
      // may also be flagged unsearched and this code explains why. It counts as a review finding,
      // while an unsearched region further down is evidence without a finding.
      ++too_short;
      counted = true;
      push_evidence(c.evidence, item(classifier_code("removed_text_too_short"), page_of(entries, i), i));
    } else if (flag_at(facts.region_searched, i)) {
      counted = true;
    } else if (flag_at(facts.region_unsearched, i)) {
      counted = true;
      push_evidence(c.evidence, item("region_not_byte_searched", page_of(entries, i), i));
    }
  }
  std::vector<CheckOutcome> findings;
  if (recoverable > 0)
    findings.push_back(
        unsafe_outcome(fill("removed text recoverable in the output for {} region(s)", n_of(recoverable))));
  if (kept > 0) {
    findings.push_back(review_required(
        fill("{} region(s) removed one copy of a text whose other copies were not marked and were kept", n_of(kept))));
  }
  if (too_short > 0) {
    findings.push_back(review_required(fill(
        "the removed text of {} region(s) is one or two characters that still read as a word in the output, too short "
        "to prove gone",
        n_of(too_short))));
  }
  CheckOutcome region = findings.empty() ? pass_outcome() : fold_outcomes(findings);
  // Reached with an empty list, since every branch that pushes an item also sets counted or leads
  // to a finding. The sweep below may still add evidence of its own after this code.
  if (findings.empty() && !counted) c.evidence = {item("no_region_byte_searched")};
  // The sweep covers the whole file and is not tied to a region. A hit in a string object is
  // unsafe even when every surviving copy on the pages was accepted as kept, and an incomplete
  // sweep is a technical failure even when the regions are all in order.
  switch (facts.string_sweep.state) {
    case StringSweepFacts::State::NotRun:
    case StringSweepFacts::State::Clean:
      c.outcome = std::move(region);
      break;
    case StringSweepFacts::State::Found:
      for (const auto& hit : facts.string_sweep.hits)
        push_evidence(c.evidence, item("removed_text_in_string_object", hit));
      c.outcome = fold_outcomes(
          {std::move(region), unsafe_outcome(fill("removed text survives in {} string object(s) of the output",
                                                  n_of(facts.string_sweep.object_count)))});
      break;
    case StringSweepFacts::State::Incomplete:
      push_evidence(c.evidence, item("string_sweep_incomplete"));
      c.outcome =
          fold_outcomes({std::move(region),
                         technical_fail("the output's string objects could not all be searched for the removed text")});
      break;
  }
  return c;
}

// The same facts are read differently by mode. In a presented file, existing metadata is ordinary
// and gives evidence without a finding, and only detector hits in it call for review. In the
// program's own output each kind of surviving metadata is unsafe and has its own code.
Classification classify_metadata(const CheckFacts& facts, ReleaseMode mode) {
  Classification c;
  if (mode == ReleaseMode::Presented) {
    if (!facts.metadata_absent || !facts.piece_info_absent || facts.signature_identity) {
      c.evidence.push_back(item("metadata_present"));
    }
    // What no viewer shows but a reader of the file's structure does.
    if (facts.metadata_detector_hits > 0) {
      c.outcome = fold_outcomes({review_required(
          fill("the document's properties, metadata or keys no viewer shows hold {} possible identifier(s)",
               n_of(facts.metadata_detector_hits)))});
      push_evidence(c.evidence, item(classifier_code("metadata_sensitive_text")));
    }
  } else {
    std::vector<CheckOutcome> findings;
    if (!facts.metadata_absent) {
      findings.push_back(unsafe_outcome("/Info or XMP metadata survives"));
      push_evidence(c.evidence, item("info_or_xmp_present"));
    }
    if (!facts.piece_info_absent) {
      findings.push_back(unsafe_outcome("catalog /PieceInfo survives"));
      push_evidence(c.evidence, item("catalog_piece_info_present"));
    }
    if (facts.signature_identity) {
      findings.push_back(unsafe_outcome("a signature dictionary still carries a plaintext identity field"));
      push_evidence(c.evidence, item("signature_identity_field_present"));
    }
    c.outcome = fold_outcomes(findings);
  }
  // These two steps run in both modes, because content that could not be decoded proves nothing
  // about either kind of file. They come after the branches so that their sentences follow the
  // positive findings in the joined detail.
  c = apply_unproven_flag(std::move(c), facts.xmp_unreadable,
                          "the XMP metadata stream could not be fully decoded, so its content was not inspected",
                          classifier_code("xmp_stream_unreadable"));
  c = apply_unproven_flag(std::move(c), facts.private_data_unreadable,
                          "a stream of a program's private data could not be fully decoded, so its content was not "
                          "inspected",
                          classifier_code("private_data_unreadable"));
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// A hidden layer is a finding about the file and so unsafe; an unreadable configuration leaves the
// question open and is a technical failure. The mode is not consulted, so a presented file is held
// to the same rule.
Classification classify_optional_content(const CheckFacts& facts) {
  Classification c;
  switch (facts.hidden_layers.state) {
    case HiddenLayers::State::None:
      break;
    case HiddenLayers::State::HiddenByDefault:
      c = single(unsafe_outcome(facts.hidden_layers.description), classifier_code("layer_hidden_by_default"));
      break;
    case HiddenLayers::State::ConfigUnreadable:
      c = single(technical_fail(facts.hidden_layers.description),
                 classifier_code("optional_content_config_unreadable"));
      break;
  }
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// For a presented file whose recheck and inspection agree that attachments exist, the result is a
// review, as their contents were not opened. In Release mode any recheck finding is unsafe. The
// unreadable flags are applied afterwards in both modes.
Classification classify_embedded_files(const CheckFacts& facts, ReleaseMode mode) {
  Classification c =
      rechecked(mode, facts.embedded_recheck, facts.attachment_inspection,
                single(review_required("the file carries attached files, which were not opened or checked"),
                       classifier_code("attachments_present")),
                classifier_code("embedded_files_check_failed"), kEmbeddedSentence);
  // Two causes share one finding, so a file with both an unreadable attachment and an unreadable
  // name tree gets the sentence and the code once.
  c = apply_unproven_flag(std::move(c), facts.attached_file_unreadable || facts.name_tree_unreadable,
                          "an attached file or the attachment name tree could not be fully read, so it was not "
                          "inspected, whatever its name",
                          classifier_code("attachment_unreadable"));
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// Links are reported as a pass with hyperlinks_present as evidence: a presented file may have
// them, and the reader is told. In Release mode the same recheck finding is unsafe, since
// rechecked then ignores the ordinary result.
Classification classify_active_content(const CheckFacts& facts, ReleaseMode mode) {
  // A file that opens at a page of its own has no link to report.
  if (mode == ReleaseMode::Presented && facts.open_navigation_only && facts.action_recheck &&
      facts.action_inspection == TypedInspection::KnownKind)
    return apply_object_ambiguity(Classification{}, facts.objects_ambiguous);
  Classification c = rechecked(mode, facts.action_recheck, facts.action_inspection,
                               single(pass_outcome(), classifier_code("hyperlinks_present")),
                               classifier_code("active_content_check_failed"), kActionsSentence);
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

namespace {

// How each place of stored text is reported, in the order of
// StoredTextPlace.
struct StoredTextFinding {
  // The code goes into the evidence, and where completes the sentence "text is stored where no
  // page shows it, ...", so it has to read on from a comma.
  std::string_view code;
  std::string_view where;
};

// Read by position, with the number of the StoredTextPlace as the index. Inserting or moving an
// entry without the same change in the enumeration would report text under the wrong place, with
// no error from the compiler.
constexpr StoredTextFinding kStoredTextFindings[kStoredTextPlaces] = {
    {classifier_code("stored_text_unshown_appearance"), "in appearance states the annotations do not show"},
    {classifier_code("stored_text_content_comment"), "in comments or unknown operators' operands inside content"},
    {classifier_code("stored_text_pattern_cell"), "in pattern cells, outside the cell's box"},
    {classifier_code("stored_text_glyph_procedure"), "inside Type 3 glyph procedures"},
    {classifier_code("stored_text_xfa_data"), "in XFA datasets"},
    {classifier_code("stored_text_image_tail"), "after an image's declared samples"},
    {classifier_code("pictures_nobody_can_see"),
     "as pictures drawn under a cover, transparent, too small to see or drawn by no page"},
    {classifier_code("stored_text_custom_key"), "under custom keys"},
    {classifier_code("stored_text_piece_info"), "in /PieceInfo application data"},
    {classifier_code("stored_text_thread_title"), "in article thread information"},
    {classifier_code("stored_text_field_name"), "in form field names"},
    {classifier_code("stored_text_annotation_name"), "in annotation names (/NM)"},
    {classifier_code("stored_text_named_destination"), "in named destinations"},
    {classifier_code("stored_text_page_label"), "in page labels"},
    {classifier_code("stored_text_page_xmp"), "in page-level XMP metadata"},
    {classifier_code("stored_text_file_bytes"), "in the file's bytes outside its objects"},
    {classifier_code("stored_text_embedded_data"), "in embedded font, profile, image or character-map data"},
    {classifier_code("stored_text_structure_value"), "in structure names, keys and identifiers"},
    {classifier_code("stored_text_link_target"), "in link targets"},
};

// stored_text_findings: one review finding per place holding words no page
// shows, its evidence on the pages it belongs to (or on none).
void stored_text_findings(const CheckFacts& facts, std::vector<CheckOutcome>& findings,
                          std::vector<Evidence>& evidence) {
  // The outer loop runs over the places so that findings come out in table order and once per
  // place, however the stored texts are sorted. Three texts in page labels give one sentence and
  // three evidence items, each with its own page or none.
  for (uint8_t place = 0; place < kStoredTextPlaces; ++place) {
    const StoredTextFinding& f = kStoredTextFindings[place];
    bool any = false;
    for (const StoredText& s : facts.stored_text) {
      if (static_cast<uint8_t>(s.place) != place) continue;
      any = true;
      push_evidence(evidence, item(f.code, s.page));
    }
    if (any) {
      findings.push_back(review_required("text is stored where no page shows it, " + std::string(f.where) +
                                         ", which a recipient can recover"));
    }
  }
}

}  // namespace

// Combines the revision recheck with other ways in which text can stay in the file's bytes:
// unscanned revisions, unreferenced objects, undrawn streams and stored text. Readable remains
// need review, while remains that could not be decoded are technical failures, because it is
// unknown what they hold. Each block adds its own finding, so the joined detail lists them all in
// this order.
Classification classify_incremental_revisions(const CheckFacts& facts, ReleaseMode mode) {
  Classification c;
  std::vector<CheckOutcome> findings;
  // Shared by the two branches that treat the revision state as unsafe, so both give the same
  // sentence and the same code.
  const auto revisions_unsafe = [&] {
    findings.push_back(unsafe_outcome(std::string(kRevisionsSentence)));
    push_evidence(c.evidence, item("incremental_revisions_check_failed"));
  };
  if (mode == ReleaseMode::Release) {
    if (facts.revision_recheck) revisions_unsafe();
  } else if (facts.revision_recheck && facts.revision_inspection == TypedInspection::KnownKind) {
    findings.push_back(review_required(
        "the file keeps an earlier version of itself (an incremental update), which a recipient can recover"));
    push_evidence(c.evidence, item("prior_revision_present"));
  } else if (facts.revision_recheck || facts.revision_inspection != TypedInspection::Clear) {
    revisions_unsafe();
  }
  if (const uint64_t p = facts.earlier_revisions_unscanned; p > 0) {
    findings.push_back(technical_fail(fill("{} prior revision(s) could not be scanned", n_of(p))));
    // One item per unscanned revision, with the bound tested in the loop condition so that a very
    // large count does not keep the loop running. The number in the sentence stays exact even when
    // the evidence is cut.
    for (uint64_t i = 0; i < p && c.evidence.size() < EVIDENCE_LIMIT; ++i)
      c.evidence.push_back(item("prior_revision_unscanned"));
  }
  if (const uint64_t t = facts.unreferenced_text_objects; t > 0) {
    findings.push_back(review_required(fill(
        "{} object(s) that nothing in the file refers to still hold text, which a recipient can recover", n_of(t))));
    push_evidence(c.evidence, item("unreferenced_object_text_present"));
  }
  if (const uint64_t u = facts.undrawn_text_streams; u > 0) {
    findings.push_back(review_required(
        fill("{} stream(s) that the file reaches but no page draws hold text, or could not be read to tell, which a "
             "recipient can recover",
             n_of(u))));
    // Uses the same code as the unreferenced objects above, so a file with both has the code
    // twice; the two sentences in the detail tell them apart.
    push_evidence(c.evidence, item("unreferenced_object_text_present"));
  }
  stored_text_findings(facts, findings, c.evidence);
  if (const uint64_t d = facts.unreferenced_unreadable_objects; d > 0) {
    findings.push_back(technical_fail(fill(
        "{} object(s) that nothing in the file refers to could not be decoded, so whether they hold text is unknown",
        n_of(d))));
    push_evidence(c.evidence, item("unreferenced_object_unreadable"));
  }
  c.outcome = fold_outcomes(findings);
  return c;
}

// Ordinary comments and unrecognised annotation kinds are judged apart. For a presented file,
// comments that the inspection explains need only a review, but an unrecognised annotation is
// unsafe in either mode.
Classification classify_annotations(const CheckFacts& facts, ReleaseMode mode) {
  Classification c;
  if (mode == ReleaseMode::Release) {
    // One result covers both causes here, because they have the same sentence and code. Folding
    // two results would only repeat the sentence.
    if (facts.annotation_recheck || facts.unrecognised_annotations) {
      c = single(unsafe_outcome(std::string(kAnnotationsSentence)), classifier_code("annotations_check_failed"));
    }
  } else {
    const Classification comments =
        rechecked(mode, facts.annotation_recheck, facts.comment_inspection,
                  single(review_required("the file carries comments or other markup annotations"),
                         classifier_code("comments_present")),
                  classifier_code("annotations_check_failed"), kAnnotationsSentence);
    const Classification unreviewed = classify_single_probe(
        facts.unrecognised_annotations, classifier_code("annotations_check_failed"), kAnnotationsSentence);
    // The two results are folded rather than one returned early, so a file with both comments and
    // an unrecognised annotation keeps the review sentence beside the unsafe one, with evidence
    // for each.
    c.outcome = fold_outcomes({comments.outcome, unreviewed.outcome});
    append_all(c.evidence, comments.evidence);
    append_all(c.evidence, unreviewed.evidence);
  }
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// Values without a placed widget are unsafe, values that no visible widget shows need review, and
// a tree deeper than the scan is a technical failure. The findings are gathered first and the
// evidence after the fold, in the same order.
Classification classify_form_values(const CheckFacts& facts) {
  Classification c;
  std::vector<CheckOutcome> findings;
  const uint64_t u = facts.unplaced_valued_fields;
  if (u > 0) findings.push_back(unsafe_outcome(fill("{} unplaced valued form field(s) disclosed", n_of(u))));
  const uint64_t unshown = facts.unshown_field_values;
  if (unshown > 0) {
    findings.push_back(
        review_required(fill("{} form field value(s) are shown by no visible widget (hidden, without an "
                             "appearance, or showing other text), so a reader extracts what a person "
                             "does not see",
                             n_of(unshown))));
  }
  if (facts.acroform_depth_exceeded) {
    findings.push_back(technical_fail(
        "the AcroForm field tree is deeper than the scan reads, so field values below that depth were not inspected"));
  }
  c.outcome = fold_outcomes(findings);
  // One item is added per unplaced field, whereas the unshown values below add a single item under
  // the same code. With 2 unplaced and 5 unshown values the list holds three such items, and the
  // exact numbers stand in the detail.
  for (uint64_t i = 0; i < u && c.evidence.size() < EVIDENCE_LIMIT; ++i)
    c.evidence.push_back(item("unplaced_valued_field"));
  if (unshown > 0) push_evidence(c.evidence, item("unplaced_valued_field"));
  if (facts.acroform_depth_exceeded) push_evidence(c.evidence, item("acroform_tree_unscanned"));
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// Separates text that could not be read, a technical failure, from text that was recognisably not
// extracted, which needs review: image-only pages and glyphs without a mapping. When no condition
// holds, the result is a pass with an empty evidence list.
Classification classify_page_text_coverage(const CheckFacts& facts) {
  Classification c;
  std::vector<CheckOutcome> findings;
  if (!facts.unreadable_pages.empty()) {
    findings.push_back(technical_fail(fill("content of {} page(s) could not be read, so their text was not inspected",
                                           n_of(facts.unreadable_pages.size()))));
    push_pages(c.evidence, facts.unreadable_pages, classifier_code("page_content_unreadable"));
  }
  if (facts.unreadable_stream_count > 0) {
    findings.push_back(
        technical_fail(fill("{} embedded content stream(s) (form objects or annotation appearances) "
                            "could not be read, so text drawn by them was not inspected",
                            n_of(facts.unreadable_stream_count))));
    push_evidence(c.evidence, item("embedded_stream_unreadable"));
  }
  if (facts.type0_codespace_unverified) {
    findings.push_back(technical_fail(
        "a Type0 font's codespace could not be verified, so extracted text rests on an unverified split"));
    push_evidence(c.evidence, item("unverified_type0_codespace"));
  }
  // The ambiguity is handled as a finding of this check, with a sentence about text and the
  // page-content code, so apply_object_ambiguity is not called at the end. Calling it as well
  // would report the same doubt twice.
  if (facts.objects_ambiguous) {
    findings.push_back(
        technical_fail("objects stored in object streams may not have been read: the file's object "
                       "streams or cross-reference data did not decode the same way twice"));
    push_evidence(c.evidence, item("page_content_unreadable"));
  }
  if (!facts.image_only_pages.empty()) {
    findings.push_back(review_required(
        fill("{} page(s) are effectively image-only; this build never OCRs, so any text in those images was not read",
             n_of(facts.image_only_pages.size()))));
    push_pages(c.evidence, facts.image_only_pages, classifier_code("raster_only_page"));
  }
  if (facts.cid_glyphs_undecodable) {
    findings.push_back(review_required("some glyphs' CID codes have no ToUnicode entry, so their text was not read"));
    push_evidence(c.evidence, item("undecodable_cid_glyphs"));
  }
  c.outcome = fold_outcomes(findings);
  return c;
}

namespace {

// HiddenTextFinding: how one kind of hidden text is reported.
struct HiddenTextFinding {
  std::string_view code;
  // True makes the finding unsafe; false makes it a review. In the table the false entries are
  // those where the text may be legitimate or where its visibility could not be settled.
  bool blocks;
  std::string_view sentence;  // "{}" takes the page count
};

// Indexed by the numeric hidden-text kind, so the order must match the kind constants, among them
// kHiddenOcrLayer. Each sentence needs one placeholder, because hidden_text_findings passes it to
// fill.
constexpr HiddenTextFinding kHiddenTextFindings[kHiddenKinds] = {
    {classifier_code("text_hidden_under_image"), true,
     "text is hidden under an image or shading painted over it on {} page(s)"},
    {classifier_code("text_same_colour_as_background"), true,
     "text is drawn in the colour of what it stands on, or white on the bare page, on {} page(s)"},
    {classifier_code("text_invisible_render_mode"), true, "text is drawn in an invisible render mode on {} page(s)"},
    {classifier_code("text_clipped_away"), true, "text is clipped away on {} page(s)"},
    {classifier_code("text_off_page"), true, "text lies outside the visible page on {} page(s)"},
    {classifier_code("text_below_readable_size"), true, "text is too small to read on {} page(s)"},
    {classifier_code("text_under_translucent_image"), false,
     "text lies under a masked or partly transparent image on {} page(s), so whether it shows needs review"},
    {classifier_code("text_under_page_image"), false,
     "text lies under an image of a quarter page or more on {} page(s); it may be a scan's searchable text, so it "
     "needs review"},
    {classifier_code("ocr_text_layer_present"), false,
     "{} scanned page(s) carry invisible searchable text that was not compared with the image, so it needs review"},
    {classifier_code("form_xobject_never_drawn"), false,
     "{} page(s) offer a Form XObject that nothing draws; a reader can still recover what it holds"},
    {classifier_code("text_colour_unproven"), false,
     "text on {} page(s) is drawn in a colour or by a Type 3 font that could not be evaluated, so that it shows is "
     "not proven"},
    {classifier_code("text_transparency_unproven"), false,
     "text on {} page(s) is drawn partly transparent, through a soft mask or with a blend mode or transfer function, "
     "so that it shows is not proven"},
    {classifier_code("text_ground_unproven"), false,
     "text on {} page(s) stands on an image, a shading, a pattern or a colour too close to its own, so that it shows "
     "is not proven"},
    {classifier_code("text_under_later_paint"), false,
     "text on {} page(s) lies under shapes, text or annotations painted after it, so that it shows is not proven"},
    {classifier_code("text_place_unproven"), false,
     "the visible box of {} page(s) could not be read, so that their text lies on the visible page is not proven"},
    {classifier_code("text_draws_nothing"), false,
     "text on {} page(s) changes nothing where the page is drawn, so that a person can see it is not proven"},
    {classifier_code("text_draws_solid_blocks"), false,
     "text on {} page(s) is drawn as solid blocks rather than letters, so that a person can read it is not proven"},
    {classifier_code("text_glyphs_stacked"), false,
     "text on {} page(s) is drawn with its letters on top of one another, so that a person can read it is not "
     "proven"},
    {classifier_code("text_glyph_claims_more"), false,
     "text on {} page(s) is drawn by letters that each stand for more text than they show, so that a person can "
     "read it is not proven"},
    {classifier_code("text_drawing_unchecked"), false,
     "{} page(s) could not be drawn to confirm that their text shows, so that a person can see it is not proven"},
    {classifier_code("text_draws_other_letters"), false,
     "text on {} page(s) is drawn as other letters than it holds, so the page shows other words than a reader "
     "copies"},
};

// hidden_text_findings: a file's hidden text, one finding per kind. The
// program's own recognised-text layer is the ocr-layer check's to judge on
// the pages its report declares; the delivery compared it with the page's
// image before it was written.
void hidden_text_findings(const CheckFacts& facts, std::vector<CheckOutcome>& findings, std::vector<Evidence>& evidence,
                          ReleaseMode mode) {
  // Needs both Release mode and a declared layer. A presented file's invisible text is reported in
  // any case, even if facts about a layer are present.
  const bool own_layer = mode == ReleaseMode::Release && facts.declared_ocr_layer.has_value();
  for (uint8_t kind = 0; kind < kHiddenKinds; ++kind) {
    std::vector<uint64_t> pages;
    for (const HiddenTextPage& h : facts.hidden_text) {
      if (h.kind != kind) continue;
      if (kind == kHiddenOcrLayer && own_layer &&
          std::binary_search(facts.ocr_layer_pages.begin(), facts.ocr_layer_pages.end(), h.page))
        continue;
      pages.push_back(h.page);
    }
    // A kind whose pages were all excused gives no finding at all, and not a sentence about 0
    // pages.
    if (pages.empty()) continue;
    const HiddenTextFinding& f = kHiddenTextFindings[kind];
    const std::string detail = fill(std::string(f.sentence), n_of(pages.size()));
    findings.push_back(f.blocks ? unsafe_outcome(detail) : review_required(detail));
    push_pages(evidence, pages, f.code);
  }
}

}  // namespace

// Text under a dark mark is unsafe, text under a light or very large fill needs review, and a page
// that could not be checked is a technical failure. Hidden text of other sorts is added to the
// same list, so one outcome covers every way in which readable text escapes the eye.
Classification classify_cover_without_removal(const CheckFacts& facts, ReleaseMode mode) {
  Classification c;
  std::vector<CheckOutcome> findings;
  if (!facts.cover_recoverable_pages.empty()) {
    findings.push_back(unsafe_outcome(
        fill("text is recoverable under a painted mark on {} page(s)", n_of(facts.cover_recoverable_pages.size()))));
    push_pages(c.evidence, facts.cover_recoverable_pages, classifier_code("text_recoverable_under_cover"));
  }
  if (!facts.light_cover_pages.empty()) {
    findings.push_back(
        review_required(fill("text lies under a near-white or page-sized fill on {} page(s); it may be "
                             "a background rather than a redaction, so it needs review",
                             n_of(facts.light_cover_pages.size()))));
    push_pages(c.evidence, facts.light_cover_pages, classifier_code("text_under_light_or_page_cover"));
  }
  if (!facts.cover_unchecked_pages.empty()) {
    findings.push_back(technical_fail(fill("{} page(s) could not be checked for text under a painted mark",
                                           n_of(facts.cover_unchecked_pages.size()))));
    push_pages(c.evidence, facts.cover_unchecked_pages, classifier_code("survivor_scan_failed"));
  }
  // The program's own outputs are held to every rule a file presented to
  // the Check is: text the output hides (under an image, off the page, too
  // small, in the colour of its ground) reaches a reader as surely as text
  // a redaction left.
  hidden_text_findings(facts, findings, c.evidence, mode);
  // The place of this test matters. It follows hidden_text_findings, which can still add findings,
  // and precedes the glyph pages, which are evidence only. A file may therefore show
  // inspection_completed together with glyphs_not_read_back and still pass.
  if (findings.empty()) c.evidence.push_back(item("inspection_completed"));
  // What the recogniser could not read back keeps the other rules: said,
  // not found.
  push_pages(c.evidence, facts.glyphs_not_read_back_pages, classifier_code("glyphs_not_read_back"));
  c.outcome = fold_outcomes(findings);
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// Both findings are reviews, including pages the detector could not read. The same unreadable
// pages are a technical failure in classify_page_text_coverage, so the stricter verdict comes from
// there. An empty list of findings is recorded as a completed inspection, so a pass is
// distinguishable from a check that left no trace.
Classification classify_detection_profile(const CheckFacts& facts) {
  Classification c;
  std::vector<CheckOutcome> findings;
  if (!facts.unreadable_pages.empty()) {
    findings.push_back(review_required(
        fill("the detector could not read {} page(s) of the redacted output, so identifiers may remain there",
             n_of(facts.unreadable_pages.size()))));
    push_pages(c.evidence, facts.unreadable_pages, classifier_code("detector_scan_incomplete"));
  }
  if (!facts.detector_residue.empty()) {
    findings.push_back(
        review_required(fill("the detector still finds {} possible identifier(s) in the redacted "
                             "output, so the file needs a person's review",
                             n_of(facts.detector_residue.size()))));
    push_pages(c.evidence, facts.detector_residue, classifier_code("detector_residual_identifier"));
  }
  if (findings.empty()) c.evidence.push_back(item("inspection_completed"));
  c.outcome = fold_outcomes(findings);
  return c;
}

// Keeps one element per label in the original order, duplicates included; a label that belongs to
// no page stays as an empty optional.
std::vector<std::optional<uint64_t>> label_pages(std::span<const TextLabel> labels) {
  std::vector<std::optional<uint64_t>> out;
  out.reserve(labels.size());
  for (const TextLabel& label : labels) out.push_back(label.page);
  return out;
}

// Judges three things in turn: alternate or replacement text, whether removed text survives in a
// label, and the mere presence of labels. A label that holds removed text is unsafe in either
// mode, while alternate text is unsafe only in the program's own output.
Classification classify_semantic_content(const CheckFacts& facts, ReleaseMode mode) {
  Classification c;
  std::vector<CheckOutcome> findings;
  const bool presented = mode == ReleaseMode::Presented;
  const SemanticPayload& payload = facts.semantic_payload;
  switch (payload.state) {
    case SemanticPayload::State::None:
      break;
    case SemanticPayload::State::Present:
      if (presented) {
        findings.push_back(review_required("the file carries alternate or replacement text (/ActualText, /Alt or /E)"));
        push_evidence(c.evidence, item("alternate_text_present", payload.page));
      } else {
        findings.push_back(unsafe_outcome(payload.description));
        push_evidence(c.evidence, item("semantic_text_payload_present", payload.page));
      }
      break;
    case SemanticPayload::State::Unreadable:
      findings.push_back(technical_fail(payload.description));
      push_evidence(c.evidence, item("semantic_text_stream_unreadable"));
      break;
  }
  if (facts.labels_unreadable) {
    findings.push_back(
        technical_fail("part of the bookmark, form-label, tag or annotation-description structure could "
                       "not be read, so the absence of labels there is not proven"));
    push_evidence(c.evidence, item("labels_uninspectable"));
  }
  // NotCompared has no branch here, since without labels there is nothing to compare. It takes
  // effect further down, where labels are known to exist.
  if (facts.label_comparison == LabelComparison::RemovedTextFound) {
    findings.push_back(unsafe_outcome("text that was removed from the page survives in a label"));
    push_evidence(c.evidence, item("redacted_text_in_label"));
  } else if (facts.label_comparison == LabelComparison::Incomplete) {
    findings.push_back(technical_fail("the labels could not be fully compared with the removed text"));
    push_evidence(c.evidence, item("label_comparison_incomplete"));
  }
  // The presence of labels is a finding even after a clean comparison, which then needs review
  // with "none holds removed text" added. After a hit or an incomplete comparison the plain
  // sentence is enough, because the stronger finding is already in the list. Only the program's
  // own output with labels that were not compared is unsafe here.
  if (const uint64_t l = facts.text_label_count; l > 0) {
    const std::string s = fill("{} text-bearing label(s) are present", n_of(l));
    const bool not_compared = !presented && facts.label_comparison == LabelComparison::NotCompared;
    if (presented || facts.label_comparison == LabelComparison::RemovedTextFound ||
        facts.label_comparison == LabelComparison::Incomplete) {
      findings.push_back(review_required(s));
    } else if (facts.label_comparison == LabelComparison::NoneHoldsRemovedText) {
      findings.push_back(review_required(s + "; none holds removed text"));
    } else {
      findings.push_back(unsafe_outcome(s + " in Veskar's output and were not compared with the removed text"));
    }
    std::vector<std::optional<uint64_t>> pages = label_pages(facts.text_labels);
    // Sorting puts equal pages side by side, which std::unique needs, and an empty optional sorts
    // before every number. Labels on pages 4, none, 4 and 1 give three items: one without a page,
    // then pages 1 and 4.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (const auto& page : pages) push_evidence(c.evidence, item("labels_present", page));
    if (not_compared) push_evidence(c.evidence, item("label_text_not_compared"));
  } else if (findings.empty()) {
    c.evidence.push_back(item("inspection_completed"));
  }
  c.outcome = fold_outcomes(findings);
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

// Reports broken layer rules and unreadable content as technical failures. The detail names only
// the first violation while the evidence lists them all up to the bound, so the first element of
// the list decides what the reader sees in the sentence.
Classification classify_ocr_layer(const CheckFacts& facts) {
  Classification c;
  std::vector<CheckOutcome> findings;
  const auto& violations = facts.ocr_rule_violations;
  if (!violations.empty()) {
    for (const TextLayerProblem& v : violations) {
      push_evidence(c.evidence, item(ocr_rule_code(v.rule), v.page ? std::optional<uint64_t>(*v.page) : std::nullopt));
    }
    const TextLayerProblem& first = violations.front();
    if (first.page) {
      std::string more = violations.size() == 1 ? "" : ", and " + n_of(violations.size() - 1) + " more";
      // The page is shown counting from 1, while the evidence keeps the zero-based number. Three
      // violations, the first on page 0 under rule 2, give "inconsistent (page 1, rule 2), and 2
      // more".
      findings.push_back(technical_fail("declared recognised-text layer: inconsistent (page " + n_of(*first.page + 1) +
                                        ", rule " + n_of(first.rule) + ")" + more));
    } else {
      findings.push_back(
          technical_fail("declared recognised-text layer: inconsistent (rule " + n_of(first.rule) + ")"));
    }
  }
  push_pages(c.evidence, facts.ocr_unreadable_pages, classifier_code("ocr_layer_page_unreadable"));
  // Unreadable embedded streams and an incomplete page tree have no page to point at, so they
  // share one item without a page. Together with the unreadable pages they still make a single
  // finding.
  const bool unreadable_elsewhere = facts.ocr_unreadable_streams > 0 || facts.page_tree_incomplete;
  if (unreadable_elsewhere) push_evidence(c.evidence, item("ocr_layer_page_unreadable"));
  if (!facts.ocr_unreadable_pages.empty() || unreadable_elsewhere) {
    findings.push_back(
        technical_fail("declared recognised-text layer: a page could not be read, so its content is not proven"));
  }
  // The consistency items are written only when nothing is wrong, so a report does not call pages
  // consistent beside a failure. Pages declared as unexamined get no item. Without a declaration,
  // and with no findings, the result is a pass with no evidence.
  if (!findings.empty()) {
    c.outcome = fold_outcomes(findings);
  } else if (facts.declared_ocr_layer) {
    for (const LayerPageDeclaration& page : facts.declared_ocr_layer->pages) {
      if (page.examined) push_evidence(c.evidence, item("declared_ocr_layer_consistent", page.page));
    }
  }
  return apply_object_ambiguity(std::move(c), facts.objects_ambiguous);
}

}  // namespace veskar
