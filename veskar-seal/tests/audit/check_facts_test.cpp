// The one mapping from the output evidence onto the classifiers' facts: from
// a clean record, each evidence field set alone moves exactly its fact.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "veskar/release/check_facts.hpp"
#include "veskar/release/classify.hpp"

namespace veskar {
namespace {

// clean_evidence: a record of a PDF in which every probe proved its surface
// clean and no removed text was looked for.
OutputEvidence clean_evidence() {
  // An OutputEvidence starts out as "not proven", so each surface has to be set to its clean state
  // by hand. A new evidence field whose default does not map to a clean fact belongs here too, or
  // the baseline check in the test below fails.
  OutputEvidence e;
  e.metadata_absent = true;
  e.piece_info_absent = true;
  e.optional_content = {OptionalContentEvidence::Kind::clean, ""};
  // The four state fields hold plain numbers. In the rows below 1 maps to KnownKind and 2 to
  // Other, and the annotations row shows that a number outside the range, 9, also becomes Other
  // and so never counts as clear.
  e.attachments_state = kTriStateClear;
  e.annotations_state = kTriStateClear;
  e.actions_state = kTriStateClear;
  e.revisions_state = kTriStateClear;
  e.semantic_text = {SemanticTextState::Kind::clean, std::nullopt, ""};
  e.label_sources.incomplete = false;
  // Not having compared the labels is the neutral state here. The rows below map 1 to
  // NoneHoldsRemovedText, 2 to RemovedTextFound and 3 to Incomplete, and an unknown code such as 4
  // also ends up as Incomplete, never as a good result.
  e.label_match = kLabelMatchNotRun;
  e.string_sweep = {StringSweepState::Kind::not_run, {}, 0};
  return e;
}

// Runs a table of single changes. Each row alters a clean evidence record, applies the matching
// change to a default CheckFacts, and compares the two as wholes, so a field that moves a second
// fact fails as surely as one that moves none. A new evidence field needs a row here, with nullptr
// if the mapping does not read it.
TEST(CheckFactsOf, EachEvidenceFieldMovesExactlyItsFact) {
  using TI = TypedInspection;
  // Declared outside the table because both functions of its row capture it by reference; it has
  // to outlive the loop that calls them.
  TextLayerDeclaration layer;
  layer.assertion.engine = "tesseract";
  layer.pages = {{.page = 0, .examined = true, .words = 3, .text_sha256 = "ab"}};

  // The field text only labels a failure. The two functions do the work and must describe the same
  // change, one in terms of the evidence and the other in terms of the facts.
  struct Row {
    const char* field;
    std::function<void(OutputEvidence&)> set;
    std::function<void(CheckFacts&)> moves;  // nothing: no fact moves
  };
  const Row rows[] = {
      {"region_failures",
       [](auto& e) {
         // The empty first slot must survive the mapping: the position in the list tells the
         // regions apart, so dropping the slot would move "ink" from index 1 to index 0.
         e.region_failures = {std::nullopt, "ink"};
       },
       [](auto& f) {
         f.region_failures = {std::nullopt, "ink"};
       }},
      {"label_failures", [](auto& e) { e.label_failures = {{.region = 1, .ambiguous = true}}; },
       [](auto& f) { f.label_mismatches = {{.region = 1, .ambiguous = true}}; }},
      {"excluded_label_regions", [](auto& e) { e.excluded_label_regions = {2}; },
       [](auto& f) { f.excluded_labels = {2}; }},
      {"region_survivors", [](auto& e) { e.region_survivors = {"Jane"}; },
       [](auto& f) { f.region_survivors = {"Jane"}; }},
      {"region_searched",
       [](auto& e) {
         e.region_searched = {true, false};
       },
       [](auto& f) {
         f.region_searched = {true, false};
       }},
      {"region_removed_text: removed text not searched",
       [](auto& e) {
         // No region_searched is given, so no region counts as searched. Regions 0 and 2 had text
         // removed and come out as unsearched; region 1 had none and stays false, as there was
         // nothing to look for.
         e.region_removed_text = {true, false, true};
       },
       [](auto& f) {
         f.region_unsearched = {true, false, true};
       }},
      {"region_removed_text beside region_searched",
       [](auto& e) {
         // The searched list is shorter than the removed list. Region 0 was searched and comes out
         // false; region 1 has no slot at all, which counts as not searched, and comes out true. A
         // missing slot must never read as a search that was done.
         e.region_removed_text = {true, true};
         e.region_searched = {true};
       },
       [](auto& f) {
         f.region_searched = {true};
         f.region_unsearched = {false, true};
       }},
      {"survivor_locations", [](auto& e) { e.survivor_locations = {{.pages = {3}, .off_page = true}}; },
       [](auto& f) { f.survivor_locations = {{.pages = {3}, .off_page = true}}; }},
      {"string_sweep clean", [](auto& e) { e.string_sweep.kind = StringSweepState::Kind::clean; },
       [](auto& f) { f.string_sweep.state = StringSweepFacts::State::Clean; }},
      {"string_sweep unproven", [](auto& e) { e.string_sweep.kind = StringSweepState::Kind::unproven; },
       [](auto& f) { f.string_sweep.state = StringSweepFacts::State::Incomplete; }},
      {"string_sweep found",
       [](auto& e) {
         // The total of 300 is much larger than the two listed hits, so it has to be carried over
         // as it is and not worked out from the length of the list.
         e.string_sweep = {StringSweepState::Kind::found, {0, std::nullopt}, 300};
       },
       [](auto& f) {
         f.string_sweep = {StringSweepFacts::State::Found, {0, std::nullopt}, 300};
       }},
      {"metadata_absent", [](auto& e) { e.metadata_absent = false; }, [](auto& f) { f.metadata_absent = false; }},
      {"piece_info_absent", [](auto& e) { e.piece_info_absent = false; }, [](auto& f) { f.piece_info_absent = false; }},
      {"signature_identity", [](auto& e) { e.signature_identity = "/M"; },
       [](auto& f) { f.signature_identity = "/M"; }},
      {"optional_content hidden",
       [](auto& e) {
         e.optional_content = {OptionalContentEvidence::Kind::hidden, "h"};
       },
       [](auto& f) {
         // The explaining text travels with the state, so a finding keeps its "h" and an
         // unreadable configuration, in the next row, keeps its "u".
         f.hidden_layers = {HiddenLayers::State::HiddenByDefault, "h"};
       }},
      {"optional_content unproven",
       [](auto& e) {
         e.optional_content = {OptionalContentEvidence::Kind::unproven, "u"};
       },
       [](auto& f) {
         f.hidden_layers = {HiddenLayers::State::ConfigUnreadable, "u"};
       }},
      {"embedded_files", [](auto& e) { e.embedded_files = "a.txt"; }, [](auto& f) { f.embedded_recheck = "a.txt"; }},
      {"attachments_state 1", [](auto& e) { e.attachments_state = 1; },
       [](auto& f) { f.attachment_inspection = TI::KnownKind; }},
      {"attachments_state 2", [](auto& e) { e.attachments_state = 2; },
       [](auto& f) { f.attachment_inspection = TI::Other; }},
      {"comment_annotations", [](auto& e) { e.comment_annotations = "/Text"; },
       [](auto& f) { f.annotation_recheck = "/Text"; }},
      {"annotations_state 1", [](auto& e) { e.annotations_state = 1; },
       [](auto& f) { f.comment_inspection = TI::KnownKind; }},
      {"annotations_state out of range", [](auto& e) { e.annotations_state = 9; },
       [](auto& f) { f.comment_inspection = TI::Other; }},
      {"unrecognized_annotation", [](auto& e) { e.unrecognized_annotation = "/3D"; },
       [](auto& f) { f.unrecognised_annotations = "/3D"; }},
      {"document_actions", [](auto& e) { e.document_actions = "/OpenAction"; },
       [](auto& f) { f.action_recheck = "/OpenAction"; }},
      {"actions_state 1", [](auto& e) { e.actions_state = 1; }, [](auto& f) { f.action_inspection = TI::KnownKind; }},
      {"actions_state 2", [](auto& e) { e.actions_state = 2; }, [](auto& f) { f.action_inspection = TI::Other; }},
      {"revision_proof",
       [](auto& e) {
         // Only the text reaches the facts in this row; the flag beside it moves nothing.
         e.revision_proof = RevisionProofFailure{"two revisions", true};
       },
       [](auto& f) { f.revision_recheck = "two revisions"; }},
      {"revisions_state 1", [](auto& e) { e.revisions_state = 1; },
       [](auto& f) { f.revision_inspection = TI::KnownKind; }},
      {"revisions_state 2", [](auto& e) { e.revisions_state = 2; }, [](auto& f) { f.revision_inspection = TI::Other; }},
      {"thumbnails", [](auto& e) { e.thumbnails = "/Thumb"; }, [](auto& f) { f.thumbnail_recheck = "/Thumb"; }},
      {"unreferenced_text_objects",
       [](auto& e) {
         // The facts keep how many objects there are and not which ones, so two listed objects
         // become 2 and, in the next row, one becomes 1.
         e.unreferenced_text_objects = {{4, 0}, {9, 0}};
       },
       [](auto& f) { f.unreferenced_text_objects = 2; }},
      {"unreferenced_unreadable_objects",
       [](auto& e) {
         e.unreferenced_unreadable_objects = {{5, 1}};
       },
       [](auto& f) { f.unreferenced_unreadable_objects = 1; }},
      {"unplaced valued fields: the count beside its note",
       [](auto& e) {
         // One note stands for four fields here. The fact must be 4, taken from the count; the
         // length of the list of notes would give 1.
         e.unplaced_valued_fields = {"4 field values no widget shows"};
         e.unplaced_valued_field_count = 4;
       },
       [](auto& f) { f.unplaced_valued_fields = 4; }},
      {"has_signature_dictionary is not read", [](auto& e) { e.has_signature_dictionary = true; }, nullptr},
      {"declared_labels are not read", [](auto& e) { e.declared_labels = {PlacedLabel{}}; }, nullptr},
      {"text_layer problems",
       [](auto& e) {
         // Each problem keeps both of its parts, and one without a first part stays in the list
         // with that part empty.
         e.text_layer.problems = {{std::nullopt, 1}, {2, 4}};
       },
       [](auto& f) {
         f.ocr_rule_violations = {{std::nullopt, 1}, {2, 4}};
       }},
      {"text_layer unreadable pages",
       [](auto& e) {
         e.text_layer.layer_unreadable_pages = {1, 5};
       },
       [](auto& f) {
         f.ocr_unreadable_pages = {1, 5};
       }},
      {"text_layer unreadable embedded streams", [](auto& e) { e.text_layer.unreadable_embedded_streams = 3; },
       [](auto& f) { f.ocr_unreadable_streams = 3; }},
      {"text_layer page list incomplete", [](auto& e) { e.text_layer.page_list_incomplete = true; },
       [](auto& f) { f.page_tree_incomplete = true; }},
      {"text_layer pages",
       [](auto& e) {
         e.text_layer.layer_pages = {0, 3};
       },
       [](auto& f) {
         f.ocr_layer_pages = {0, 3};
       }},
      {"text_layer verified words are not read", [](auto& e) { e.text_layer.words_verified = 12; }, nullptr},
      {"declared_text_layer", [&](auto& e) { e.declared_text_layer = layer; },
       [&](auto& f) { f.declared_ocr_layer = layer; }},
      {"sweep_unreadable_pages", [](auto& e) { e.sweep_unreadable_pages = {2}; },
       [](auto& f) { f.unreadable_pages = {2}; }},
      {"cover_unproven_pages",
       [](auto& e) {
         e.cover_unproven_pages = {0, 1};
       },
       [](auto& f) {
         f.cover_unchecked_pages = {0, 1};
       }},
      {"unscanned_revisions",
       [](auto& e) {
         // As with the unreferenced objects, the list is reduced to its length: two unscanned
         // revisions give 2.
         e.unscanned_revisions = {1, 2};
       },
       [](auto& f) { f.earlier_revisions_unscanned = 2; }},
      {"image_only_pages", [](auto& e) { e.image_only_pages = {4}; }, [](auto& f) { f.image_only_pages = {4}; }},
      {"sweep_embedded_streams_unreadable", [](auto& e) { e.sweep_embedded_streams_unreadable = 6; },
       [](auto& f) { f.unreadable_stream_count = 6; }},
      {"form_tree_truncated", [](auto& e) { e.form_tree_truncated = true; },
       [](auto& f) { f.acroform_depth_exceeded = true; }},
      {"xmp_incomplete", [](auto& e) { e.xmp_incomplete = true; }, [](auto& f) { f.xmp_unreadable = true; }},
      {"attachment_incomplete", [](auto& e) { e.attachment_incomplete = true; },
       [](auto& f) { f.attached_file_unreadable = true; }},
      {"attachment_tree_unreadable", [](auto& e) { e.attachment_tree_unreadable = true; },
       [](auto& f) { f.name_tree_unreadable = true; }},
      {"unmapped_code", [](auto& e) { e.unmapped_code = true; }, [](auto& f) { f.cid_glyphs_undecodable = true; }},
      {"unverified_codespace", [](auto& e) { e.unverified_codespace = true; },
       [](auto& f) { f.type0_codespace_unverified = true; }},
      {"provenance_findings", [](auto& e) { e.provenance_findings = true; },
       [](auto& f) { f.objects_ambiguous = true; }},
      {"covered_text_pages", [](auto& e) { e.covered_text_pages = {3}; },
       [](auto& f) { f.cover_recoverable_pages = {3}; }},
      {"light_cover_text_pages", [](auto& e) { e.light_cover_text_pages = {5}; },
       [](auto& f) { f.light_cover_pages = {5}; }},
      {"detector_hit_pages",
       [](auto& e) {
         // The same page appears twice and must stay twice, so the mapping may not sort out
         // repeated pages.
         e.detector_hit_pages = {1, 1};
       },
       [](auto& f) {
         f.detector_residue = {1, 1};
       }},
      {"semantic_text on a page",
       [](auto& e) {
         // Three kinds of evidence share two states: on a page and in the document both become
         // Present, told apart only by whether a page is given, while unproven becomes Unreadable.
         // The text is carried along each time.
         e.semantic_text = {SemanticTextState::Kind::on_page, 1, "p"};
       },
       [](auto& f) {
         f.semantic_payload = {SemanticPayload::State::Present, 1, "p"};
       }},
      {"semantic_text in the document",
       [](auto& e) {
         e.semantic_text = {SemanticTextState::Kind::in_document, std::nullopt, "d"};
       },
       [](auto& f) {
         f.semantic_payload = {SemanticPayload::State::Present, std::nullopt, "d"};
       }},
      {"semantic_text unproven",
       [](auto& e) {
         e.semantic_text = {SemanticTextState::Kind::unproven, std::nullopt, "u"};
       },
       [](auto& f) {
         f.semantic_payload = {SemanticPayload::State::Unreadable, std::nullopt, "u"};
       }},
      {"label_sources entries and total",
       [](auto& e) {
         // The kind of each label is dropped and only its page is kept, with an empty page for a
         // label that has none. The total of 300 is again carried over separately, as the list may
         // hold fewer entries than were counted.
         e.label_sources.entries = {{0, LabelKind::bookmark_title}, {std::nullopt, LabelKind::form_tooltip}};
         e.label_sources.total = 300;
       },
       [](auto& f) {
         f.text_labels = {{0}, {std::nullopt}};
         f.text_label_count = 300;
       }},
      {"label_sources incomplete", [](auto& e) { e.label_sources.incomplete = true; },
       [](auto& f) { f.labels_unreadable = true; }},
      {"label_match 1", [](auto& e) { e.label_match = 1; },
       [](auto& f) { f.label_comparison = LabelComparison::NoneHoldsRemovedText; }},
      {"label_match 2", [](auto& e) { e.label_match = 2; },
       [](auto& f) { f.label_comparison = LabelComparison::RemovedTextFound; }},
      {"label_match 3", [](auto& e) { e.label_match = 3; },
       [](auto& f) { f.label_comparison = LabelComparison::Incomplete; }},
      {"label_match out of range", [](auto& e) { e.label_match = 4; },
       [](auto& f) { f.label_comparison = LabelComparison::Incomplete; }},
  };

  // Every row below builds its expectation on a default CheckFacts, so this must hold first. If it
  // did not, each row would fail for the same unrelated reason, which is why the test stops here.
  ASSERT_EQ(check_facts_of(clean_evidence()), CheckFacts{}) << "a clean record gives the clean facts";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    // A fresh record for each row keeps the changes apart; with a shared one, later rows would
    // also see the changes of earlier ones.
    OutputEvidence e = clean_evidence();
    row.set(e);
    CheckFacts expected;
    // Rows with nullptr hold an empty function, and calling one would throw. Skipping it leaves
    // the clean facts as the expectation.
    if (row.moves) row.moves(expected);
    EXPECT_EQ(check_facts_of(e), expected);
  }
}

TEST(CheckFactsOf, AnUnfilledEvidenceRecordPassesNoSurface) {
  // The evidence record's own defaults say "not proven"; through the mapping
  // they stay so, and no classifier that reads them passes.
  const CheckFacts f = check_facts_of(OutputEvidence{});
  EXPECT_FALSE(f.metadata_absent);
  EXPECT_FALSE(f.piece_info_absent);
  // An unfilled record cannot show that there are no hidden layers, so it reads as an unreadable
  // configuration and not as a finding of hidden ones.
  EXPECT_EQ(f.hidden_layers.state, HiddenLayers::State::ConfigUnreadable);
  // The inspections fall to Other, the same result as for an unknown state number, which keeps a
  // step that never ran from looking like one that found nothing.
  EXPECT_EQ(f.action_inspection, TypedInspection::Other);
  EXPECT_EQ(f.attachment_inspection, TypedInspection::Other);
  EXPECT_EQ(f.comment_inspection, TypedInspection::Other);
  EXPECT_EQ(f.revision_inspection, TypedInspection::Other);
  EXPECT_EQ(f.semantic_payload.state, SemanticPayload::State::Unreadable);
  EXPECT_TRUE(f.labels_unreadable);
  constexpr ReleaseMode kPresented = ReleaseMode::Presented;
  // These checks ask only that the outcome is not Pass and leave open which other kind it is, so a
  // classifier may change how it reports missing proof without breaking the test.
  EXPECT_NE(classify_optional_content(f).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_active_content(f, kPresented).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_embedded_files(f, kPresented).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_annotations(f, kPresented).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_incremental_revisions(f, kPresented).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_semantic_content(f, kPresented).outcome.kind, OutcomeKind::Pass);
  // Semantic content is checked in both modes, since the classifier takes the mode as an input and
  // must not pass unproven evidence in either.
  EXPECT_NE(classify_semantic_content(f, ReleaseMode::Release).outcome.kind, OutcomeKind::Pass);
  EXPECT_NE(classify_metadata(f, ReleaseMode::Release).outcome.kind, OutcomeKind::Pass);
}

}  // namespace
}  // namespace veskar
