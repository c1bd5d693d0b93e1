// The candidate verification end to end: documents Ghostscript made,
// redacted by the engine, written to disk and read back by verify_candidate;
// pdftotext judges the same file independently. Also the errors that leave
// no evidence, and the removed-byte search's lower bound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/engine/candidate.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/evidence/output_evidence.hpp"

namespace veskar::testing {
namespace {

// CandidateFile: |bytes| written to a private file for the call's lifetime.
struct CandidateFile {
  WorkDir dir;
  std::string path;
};

CandidateFile write_candidate(std::string_view bytes) {
  CandidateFile f;
  auto dir = make_work_dir("veskar-candidate-test-");
  EXPECT_TRUE(dir.ok());
  if (!dir.ok()) return f;
  f.dir = std::move(dir).value();
  f.path = f.dir.file("candidate.pdf");
  EXPECT_TRUE(write_new_private_file(f.path, bytes_of(bytes)).ok());
  return f;
}

// expect_sweep_has_removed_text: a string sweep that ran always comes with a
// region that removed text; a region that removed text always has the sweep
// run.
void expect_sweep_consistent(const OutputEvidence& e) {
  bool any_removed = false;
  for (bool r : e.region_removed_text) any_removed = any_removed || r;
  EXPECT_EQ(e.string_sweep.kind != StringSweepState::Kind::not_run, any_removed);
}

void expect_clean_document(const OutputEvidence& e) {
  EXPECT_EQ(e.attachments_state, kTriStateClear);
  EXPECT_EQ(e.annotations_state, kTriStateClear);
  EXPECT_EQ(e.actions_state, kTriStateClear);
  EXPECT_EQ(e.revisions_state, kTriStateClear) << (e.revision_proof ? e.revision_proof->message : "");
  EXPECT_EQ(e.optional_content.kind, OptionalContentEvidence::Kind::clean);
  EXPECT_EQ(e.semantic_text.kind, SemanticTextState::Kind::clean) << e.semantic_text.text;
  EXPECT_TRUE(e.text_layer.problems.empty());
  EXPECT_FALSE(e.unrecognized_annotation);
  EXPECT_TRUE(e.unreferenced_text_objects.empty());
  EXPECT_TRUE(e.unreferenced_unreadable_objects.empty());
  EXPECT_TRUE(e.sweep_unreadable_pages.empty());
  EXPECT_FALSE(e.provenance_findings);
  EXPECT_FALSE(e.label_sources.incomplete);
}

TEST(CandidateEndToEnd, RedactedOutputsGiveCleanEvidence) {
  const std::string plain = make_pdf(ps_text_document());
  ASSERT_FALSE(plain.empty());
  for (const ProducerCase& c : kProducerCases) {
    SCOPED_TRACE(c.name);
    const std::string input = as_produced(plain, c);
    ASSERT_FALSE(input.empty());
    std::vector<RegionSpec> regions;
    for (const auto& [page, word] : {std::pair<size_t, const char*>{0, "Walrus"}, {1, "Quokka"}}) {
      auto region = word_region(input, page, word);
      ASSERT_TRUE(region) << word;
      regions.push_back(*region);
    }
    auto outcome = redact(input, regions);
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    const std::string output = text_of(outcome->output);
    auto text = pdftotext_text(pdf_bytes(output));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->find("Walrus"), std::string::npos);
    EXPECT_EQ(text->find("Quokka"), std::string::npos);

    const CandidateFile file = write_candidate(output);
    auto evidence = verify_candidate(file.path, regions, outcome->removed_texts, engine_qpdf(), outcome->labels,
                                     outcome->text_layer);
    ASSERT_TRUE(evidence.ok()) << engine_error_text(evidence.error());
    const OutputEvidence& e = *evidence;
    EXPECT_EQ(e.region_failures, (std::vector<std::optional<std::string>>(2)));
    EXPECT_EQ(e.region_survivors, (std::vector<std::optional<std::string>>(2)));
    EXPECT_EQ(e.region_searched, (std::vector<bool>{true, true}));
    EXPECT_EQ(e.region_removed_text, (std::vector<bool>{true, true}));
    EXPECT_EQ(e.survivor_locations, (std::vector<SurvivorLocation>(2)));
    EXPECT_EQ(e.string_sweep.kind, StringSweepState::Kind::clean);
    EXPECT_EQ(e.label_match, kLabelMatchClean);
    expect_clean_document(e);
    expect_sweep_consistent(e);
    wipe_removed_texts(outcome->removed_texts);
  }
}

TEST(CandidateEndToEnd, WordRemovedFromAFormCountsAsRemovedTextAndIsSearched) {
  const std::string input = make_pdf(ps_form_image_document());
  ASSERT_FALSE(input.empty());
  auto echo = word_region(input, 0, "Echo");
  auto foxtrot = word_region(input, 0, "Foxtrot");
  ASSERT_TRUE(echo && foxtrot);
  const RegionSpec image = box(0, 320, 320, 40, 40);
  const std::vector<RegionSpec> regions = {*echo, image, *foxtrot};
  EngineOptions options;
  options.draw_box = true;
  auto outcome = redact(input, regions, options);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());

  const CandidateFile file = write_candidate(text_of(outcome->output));
  auto evidence =
      verify_candidate(file.path, regions, outcome->removed_texts, engine_qpdf(), outcome->labels, outcome->text_layer);
  ASSERT_TRUE(evidence.ok()) << engine_error_text(evidence.error());
  // The word went from a rewritten copy of the form, by its code, so it is
  // searched for like a word of the page; the image has no text at all.
  EXPECT_EQ(evidence->region_removed_text, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(evidence->region_searched, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(evidence->region_failures, (std::vector<std::optional<std::string>>(3)));
  EXPECT_NE(evidence->string_sweep.kind, StringSweepState::Kind::not_run);
  expect_sweep_consistent(*evidence);
  wipe_removed_texts(outcome->removed_texts);
}

TEST(CandidateEndToEnd, ThePlainCheckOfAGhostscriptFile) {
  const std::string plain = make_pdf(ps_text_document());
  ASSERT_FALSE(plain.empty());
  auto doc = Document::load(plain);
  ASSERT_TRUE(doc.ok());
  RegionEvidence none;
  EvidenceGathering g = gather_output_evidence(plain, *doc, none, {}, false, false, [](uint8_t) { return true; });
  ASSERT_TRUE(std::holds_alternative<OutputEvidence>(g));
  const OutputEvidence& e = std::get<OutputEvidence>(g);
  expect_clean_document(e);
  EXPECT_EQ(e.label_match, kLabelMatchNotRun);
  EXPECT_EQ(e.string_sweep.kind, StringSweepState::Kind::not_run);
  expect_sweep_consistent(e);
}

TEST(CandidateEndToEnd, ShortCodesAreNotByteSearchedAndSurvivorsAreLocated) {
  const std::string plain = make_pdf(ps_text_document());
  ASSERT_FALSE(plain.empty());
  const CandidateFile file = write_candidate(plain);
  // "ob" and "obj" occur in every normalised file: the two-byte code is
  // below the byte search's minimum, the three-byte one is found. The
  // two-letter text is a short mark the readings look for as a whole word,
  // and no page reads it: searched, and not found.
  const std::vector<RegionSpec> regions = {box(0, 0, 0, 10, 10), box(0, 20, 20, 10, 10), box(1, 0, 0, 10, 10)};
  std::vector<RemovedText> removed = {RemovedText{"o", "o", InContent{}, 0}, RemovedText{"b", "b", InContent{}, 0},
                                      RemovedText{"obj", "obj", InContent{}, 1}, RemovedText{"x", "x", InContent{}, 7}};
  auto evidence = verify_candidate(file.path, regions, RemovedTexts(removed), engine_qpdf(), {}, std::nullopt);
  ASSERT_TRUE(evidence.ok()) << engine_error_text(evidence.error());
  EXPECT_EQ(evidence->region_searched, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(evidence->region_too_short, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(evidence->region_removed_text, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(evidence->region_survivors[0]);
  EXPECT_EQ(evidence->region_survivors[1], std::optional<std::string>("removed text recoverable in output"));
  EXPECT_FALSE(evidence->region_survivors[2]);
  const SurvivorLocation& where = evidence->survivor_locations[1];
  EXPECT_TRUE(!where.pages.empty() || where.off_page || where.location_unknown);
  EXPECT_EQ(evidence->survivor_locations[0], SurvivorLocation{});
}

TEST(CandidateEndToEnd, UnreadableCandidatesGiveErrorsAndNoEvidence) {
  const std::string plain = make_pdf(ps_text_document());
  ASSERT_FALSE(plain.empty());
  const CandidateFile good = write_candidate(plain);
  const CandidateFile junk = write_candidate("%PDF-1.7\nthis is not a PDF body\n");
  QpdfConfig refusing;
  refusing.bin = "/bin/false";
  struct Case {
    const char* name;
    std::string path;
    QpdfConfig qpdf;
    EngineErrorKind kind;
    std::string prefix;
  };
  const Case cases[] = {
      {"missing file", good.dir.file("absent.pdf"), engine_qpdf(), EngineErrorKind::Io, ""},
      {"unloadable bytes", junk.path, engine_qpdf(), EngineErrorKind::Verification, "reload output: "},
      {"unloadable bytes come before qpdf's refusal", junk.path, refusing, EngineErrorKind::Verification,
       "reload output: "},
      {"qpdf refuses", good.path, refusing, EngineErrorKind::Qpdf, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto evidence = verify_candidate(c.path, {box(0, 0, 0, 10, 10)}, {}, c.qpdf, {}, std::nullopt);
    ASSERT_FALSE(evidence.ok());
    EXPECT_EQ(evidence.error().kind, c.kind) << evidence.error().message;
    EXPECT_TRUE(evidence.error().message.starts_with(c.prefix)) << evidence.error().message;
  }
}

// A proof made under a deadline already passed (the caller's: the proof's
// own never extends it) proves nothing and says why.
TEST(CandidateEndToEnd, ProofOutOfTimeProvesNothing) {
  const CandidateFile file = write_candidate(make_pdf(ps_text_document()));
  const WorkDeadline spent(std::chrono::seconds(0));
  auto evidence = verify_candidate(file.path, {box(0, 0, 0, 10, 10)}, {}, engine_qpdf(), {}, std::nullopt);
  ASSERT_FALSE(evidence.ok());
  EXPECT_EQ(evidence.error(), output_check_time_error());
}

// Both checks of a written output read its path once: qpdf normalises a
// private copy of the bytes already read. Here "qpdf" first puts the
// unredacted document in the output's place, as a writer racing the check
// would; a check that let qpdf read the path again would judge that file.
TEST(CandidateEndToEnd, QpdfNormalisesTheBytesReadNotWhateverNowStandsAtThePath) {
  const std::string input = make_pdf(ps_text_document());
  ASSERT_FALSE(input.empty());
  auto region = word_region(input, 0, "Walrus");
  ASSERT_TRUE(region);
  const std::vector<RegionSpec> regions = {*region};
  auto outcome = redact(input, regions);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  const CandidateFile original = write_candidate(input);
  const QpdfConfig real = engine_qpdf();

  struct Case {
    const char* name;
    std::function<std::vector<std::optional<std::string>>(const std::string&, const QpdfConfig&)> failures;
  };
  const Case cases[] = {
      {"verify_candidate",
       [&](const std::string& path, const QpdfConfig& qpdf) {
         auto e = verify_candidate(path, regions, outcome->removed_texts, qpdf, outcome->labels, outcome->text_layer);
         EXPECT_TRUE(e.ok()) << engine_error_text(e.error());
         return e.ok() ? e->region_failures : std::vector<std::optional<std::string>>{"no evidence"};
       }},
      {"check_redacted_output",
       [&](const std::string& path, const QpdfConfig& qpdf) {
         auto c = check_redacted_output(path, regions, outcome->removed_texts, qpdf, outcome->labels);
         EXPECT_TRUE(c.ok()) << engine_error_text(c.error());
         return c.ok() ? c->failures : std::vector<std::optional<std::string>>{"no check"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CandidateFile file = write_candidate(text_of(outcome->output));
    const std::string script = file.dir.file("swapping-qpdf");
    const std::string body =
        "#!/bin/sh\ncp '" + original.path + "' '" + file.path + "'\nexec '" + real.bin + "' \"$@\"\n";
    ASSERT_TRUE(write_new_private_file(script, bytes_of(body)).ok());
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    QpdfConfig swapping;
    swapping.bin = script;
    EXPECT_EQ(c.failures(file.path, swapping), (std::vector<std::optional<std::string>>(1)));
    // The swap did happen: the same check of the path now fails.
    EXPECT_NE(c.failures(file.path, real), (std::vector<std::optional<std::string>>(1)));
  }
  wipe_removed_texts(outcome->removed_texts);
}

// The engine's own search of its output, when it found nothing, stands in
// for qpdf's normalisation of the same bytes for the same removed texts over
// as many regions, and gives the same evidence; anything else is searched
// again. A qpdf that always fails shows which calls ran it.
TEST(CandidateEndToEnd, TheEnginesCleanSearchCountsOnlyForTheBytesAndTextsItSearched) {
  const std::string input = make_pdf(ps_text_document());
  ASSERT_FALSE(input.empty());
  auto walrus = word_region(input, 0, "Walrus");
  ASSERT_TRUE(walrus);
  const std::vector<RegionSpec> regions = {*walrus};
  auto outcome = redact(input, regions);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  ASSERT_TRUE(outcome->clean_search.has_value());
  const CandidateFile output = write_candidate(text_of(outcome->output));
  const CandidateFile original = write_candidate(input);
  QpdfConfig refusing;
  refusing.bin = "/bin/false";

  auto searched = verify_candidate(output.path, regions, outcome->removed_texts, engine_qpdf(), outcome->labels,
                                   outcome->text_layer);
  ASSERT_TRUE(searched.ok()) << engine_error_text(searched.error());
  auto known = verify_candidate(output.path, regions, outcome->removed_texts, refusing, outcome->labels,
                                outcome->text_layer, outcome->clean_search);
  ASSERT_TRUE(known.ok()) << engine_error_text(known.error());
  EXPECT_EQ(known->region_survivors, searched->region_survivors);
  EXPECT_EQ(known->survivor_locations, searched->survivor_locations);
  EXPECT_EQ(known->region_failures, searched->region_failures);
  EXPECT_EQ(known->region_searched, searched->region_searched);

  // The unredacted file under the same record is searched, and the word
  // found in it.
  auto unredacted = verify_candidate(original.path, regions, outcome->removed_texts, engine_qpdf(), outcome->labels,
                                     outcome->text_layer, outcome->clean_search);
  ASSERT_TRUE(unredacted.ok()) << engine_error_text(unredacted.error());
  EXPECT_EQ(unredacted->region_survivors,
            (std::vector<std::optional<std::string>>{"removed text recoverable in output"}));

  const std::vector<RemovedText> other_texts = {RemovedText{"Quokka", std::nullopt, InContent{}, 0}};
  const RemovedTexts other(other_texts);
  struct Case {
    const char* name;
    std::vector<RegionSpec> regions;
    const RemovedTexts* removed;
  };
  const Case cases[] = {
      {"other removed texts", regions, &other},
      {"another number of regions", {*walrus, box(1, 0, 0, 10, 10)}, &outcome->removed_texts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = verify_candidate(output.path, c.regions, *c.removed, refusing, {}, std::nullopt, outcome->clean_search);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind, EngineErrorKind::Qpdf) << e.error().message;
  }
  wipe_removed_texts(outcome->removed_texts);
}

}  // namespace
}  // namespace veskar::testing
