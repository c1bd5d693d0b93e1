// The two-run path of a searchable redaction: candidates kept, read, evicted
// and aborted; finalisation bound to the candidate's bytes by digest, with
// the write approval before the candidate is taken, and a delivery whose
// pending bytes carry the recognised words and not the removed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "private_runtime.hpp"
#include "redaction_rig.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/delivery/commit.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/inspect/check_any.hpp"

namespace veskar {
namespace {

using redaction_testing::pdf_text;
using redaction_testing::RedactionRig;
using redaction_testing::region_on;

// The initialiser registers the environment during static initialisation, before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it, and the pointer exists
// only to make the registration happen.
[[maybe_unused]] const auto* const kCandidateRuntime =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

// Changes the letters a to z alone and leaves digits as they are, independent of the locale:
// "3fa9" becomes "3FA9". A hex digest put through it still names the same value, which is how the
// tests send a candidate's digest in the other case.
std::string ascii_upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return s;
}

// sha256sum_of: the digest the coreutils tool computes of |bytes|.
std::string sha256sum_of(const std::vector<uint8_t>& bytes) {
  // The tool hashes a file, so the bytes are first written to a new private file in a work
  // directory of their own.
  auto dir = make_work_dir("candidate-digest-");
  EXPECT_TRUE(dir.ok());
  // A fatal assertion cannot be used in a function that returns a value, and EXPECT_TRUE carries
  // on after a failure. This return keeps the failed result from being dereferenced on the next
  // line.
  if (!dir.ok()) return {};
  const std::string path = dir->file("candidate.pdf");
  EXPECT_TRUE(write_new_private_file(path, bytes).ok());
  auto run = testing::run_tool({"sha256sum", path});
  EXPECT_TRUE(run.ok() && run->exit_code == 0);
  // sha256sum prints the digest before the file name, and 32 bytes in hex take 64 characters, so
  // the first 64 are the digest. A run that could not start gives an empty string, which then
  // fails the caller's comparison.
  return run.ok() ? run->out.substr(0, 64) : std::string();
}

// layer_for: one recognised word on page 1, away from every region, and
// page 2 skipped; the digest as given.
OcrLayerInput layer_for(std::string digest, std::string word = "Layerword") {
  // The digest parameter is a plain string so that callers can pass a wrong one: the tests hand in
  // the candidate's own digest, its upper-case form, another candidate's, or one of the wrong
  // length.
  OcrLayerInput layer;
  layer.asserted = OcrAssertionInput{"tesseract", "5.3.0", "eng", 60, 2.0, std::move(digest)};
  layer.pages.push_back(
      OcrLayerPageInput{0, true, std::vector<OcrLayerWordInput>{{72, 300, 120, 14, word}}, std::nullopt, false});
  // An examined page carries a word list and no reason, and a skipped page carries a reason and no
  // word list. Keep the two forms apart: the command refuses a page that mixes them, as a later
  // case in these tests shows.
  layer.pages.push_back(OcrLayerPageInput{1, false, std::nullopt, OcrPageReason::Timeout, false});
  return layer;
}

// Three candidates go into a store that keeps two, so preparing the third pushes out the first.
// The test then reads the two survivors, aborts one and checks that the other is untouched.
TEST(Candidates, NewestTwoAreKeptAndReadAsOftenAsAsked) {
  RedactionRig rig;
  std::vector<CandidateReceipt> receipts;
  // The order matters below: receipts[0] removed Walrus and is the oldest, receipts[1] removed
  // Bravo, and receipts[2] removed Charlie and is the newest.
  for (const char* word : {"Walrus", "Bravo", "Charlie"}) {
    auto receipt = prepare_candidate(rig.services, rig.request({region_on(0, word, "MANUAL")}));
    ASSERT_TRUE(receipt.ok()) << receipt.error();
    EXPECT_EQ(receipt->candidate_id.size(), 32u);
    receipts.push_back(*receipt);
  }
  // An evicted candidate gets the same answer as an id that was never issued, so a caller cannot
  // tell the two apart and has to prepare again.
  auto evicted = candidate_bytes(rig.candidates, receipts[0].candidate_id);
  ASSERT_FALSE(evicted.ok());
  EXPECT_EQ(evicted.error(), kUnknownCandidateId);

  // Index 0 is left out because it was evicted. Reading twice shows that a read neither consumes
  // the candidate nor changes its bytes.
  for (size_t i : {1u, 2u}) {
    auto first = candidate_bytes(rig.candidates, receipts[i].candidate_id);
    auto second = candidate_bytes(rig.candidates, receipts[i].candidate_id);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(receipts[i].sha256, sha256_hex(*first));
    // The external tool is a second opinion: if sha256_hex were wrong, the receipt could agree
    // with it, but not with sha256sum.
    EXPECT_EQ(receipts[i].sha256, sha256sum_of(*first));
  }
  // Each candidate is its own redaction: the second lacks Bravo only.
  const std::string second = pdf_text(*candidate_bytes(rig.candidates, receipts[1].candidate_id));
  // Walrus was removed only in the first candidate, so finding it here shows that redactions do
  // not build up from one prepared candidate to the next.
  EXPECT_EQ(second.find("Bravo"), std::string::npos);
  EXPECT_NE(second.find("Walrus"), std::string::npos);

  // Aborting the same id twice and aborting an unknown id must both pass quietly, because callers
  // abort without knowing whether the candidate is still held.
  abort_candidate(rig.candidates, receipts[1].candidate_id);
  abort_candidate(rig.candidates, receipts[1].candidate_id);
  abort_candidate(rig.candidates, "no-such-id");
  EXPECT_FALSE(candidate_bytes(rig.candidates, receipts[1].candidate_id).ok());
  EXPECT_TRUE(candidate_bytes(rig.candidates, receipts[2].candidate_id).ok());
}

// The order of the three prepare calls is the test. With room for two, the kept candidate and the
// stamp candidate fill the store, so a refused request that took a place would push the kept one
// out.
TEST(Candidates, PrepareRefusesWithoutRegionsAndLeavesTheStoreAlone) {
  RedactionRig rig;
  auto kept = prepare_candidate(rig.services, rig.request({region_on(0, "Walrus", "MANUAL")}));
  ASSERT_TRUE(kept.ok()) << kept.error();
  auto none = prepare_candidate(rig.services, rig.request({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoRedactionRegions);
  // A stamp without its label is refused only when the delivery is made.
  auto stamp = prepare_candidate(rig.services, rig.request({region_on(0, "Bravo", "NAME_LIST=>Bo")}));
  ASSERT_TRUE(stamp.ok()) << stamp.error();
  // This read is the proof that the refused request stored nothing: had it been stored, preparing
  // the stamp would have evicted this oldest candidate.
  EXPECT_TRUE(candidate_bytes(rig.candidates, kept->candidate_id).ok());
  // The path is approved and the digest is the candidate's own, so neither of those checks can be
  // what refuses. What remains is the missing label.
  auto refused = finalize_candidate(rig.services, FinalizeRequest{stamp->candidate_id, rig.approved("s.pdf"),
                                                                  std::nullopt, layer_for(stamp->sha256)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kSubstitutionWithoutLabels);
}

// Follows one candidate through a refused and then an accepted finalisation, and on to the pending
// delivery. The same request object serves both attempts, so the changed path is what turns the
// refusal into success.
TEST(Candidates, FinalizeDrawsTheLayerOverTheRedactedInput) {
  RedactionRig rig;
  auto prepared = prepare_candidate(rig.services, rig.request({region_on(0, "Walrus", "MANUAL")}));
  ASSERT_TRUE(prepared.ok()) << prepared.error();

  // A path no dialog chose is refused before the candidate is taken.
  FinalizeRequest request{prepared->candidate_id, rig.unapproved("searchable.pdf"), std::nullopt,
                          layer_for(ascii_upper(prepared->sha256))};
  // The layer's digest is sent in upper case in both attempts. The second one succeeds, so the
  // comparison with the candidate's digest disregards letter case.
  auto refused = finalize_candidate(rig.services, request);
  ASSERT_FALSE(refused.ok());
  // The expected error comes from approve_write itself, so the test holds finalisation to that
  // function's answer and not to a copy of its wording.
  EXPECT_EQ(refused.error(), approve_write(rig.write_paths, request.output_path).error());
  // A refused path must leave the candidate in place, so that the user can choose another
  // destination without redacting again. That holds only while the approval comes before the
  // candidate is taken.
  EXPECT_TRUE(candidate_bytes(rig.candidates, prepared->candidate_id).ok());

  request.output_path = rig.approved("searchable.pdf");
  request.anchor_tsa_url = "https://tsa.example/";
  auto receipt = finalize_candidate(rig.services, request);
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  const RedactionSummary& s = receipt->summary;
  // The tally is optional, so its presence is a fatal check before the two lines that dereference
  // it.
  ASSERT_TRUE(s.ocr_layer_tally);
  // layer_for gives one word on page 1 and skips page 2, so exactly one word can be drawn.
  EXPECT_EQ(s.ocr_layer_tally->drawn, 1u);
  EXPECT_EQ(s.ocr_layer_tally->unencodable, 0u);
  // Finalising only stages the delivery. There is no published digest to report yet, although the
  // summary already names the approved path.
  EXPECT_TRUE(s.published_sha256.empty());
  EXPECT_TRUE(s.sealed);
  EXPECT_EQ(s.output_path, rig.approved("searchable.pdf"));
  // A successful finalisation uses the candidate up: the same id is now answered as unknown, and a
  // second finalisation would need a newly prepared candidate.
  auto taken = candidate_bytes(rig.candidates, prepared->candidate_id);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), kUnknownCandidateId);

  auto delivery = take_pending_delivery(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(delivery.ok());
  // The removed word was text and not part of a scan, so the drawn layer is the one thing that
  // asks for a gate. Compare the next test, where a scanned region adds a second gate.
  EXPECT_EQ(delivery->required_gates, RequiredGates{GateKind::OcrLayerBound});
  EXPECT_EQ(delivery->layer_words, 1u);
  EXPECT_EQ(delivery->scanned_regions, 0u);
  EXPECT_EQ(delivery->anchor_tsa_url, "https://tsa.example/");
  // The declared layer names the candidate in the engine's lower case.
  EXPECT_NE(delivery->audit_json.find(prepared->sha256), std::string::npos);
  // Checking that the upper-case form is absent shows the digest was normalised before it went
  // into the audit, not copied as the caller sent it.
  EXPECT_EQ(delivery->audit_json.find(ascii_upper(prepared->sha256)), std::string::npos);

  // Three words cover the three outcomes: Layerword was drawn by the layer, Walrus was removed by
  // the region, and Bravo belongs to the document and must survive. The text is streamed so that a
  // failure shows what was read.
  const std::string text = pdf_text(delivery->bytes);
  EXPECT_NE(text.find("Layerword"), std::string::npos) << text;
  EXPECT_EQ(text.find("Walrus"), std::string::npos) << text;
  EXPECT_NE(text.find("Bravo"), std::string::npos) << text;
}

TEST(Candidates, ScannedRegionsAddTheirGateUnderTheLayer) {
  RedactionRig rig;
  // The region is on page index 1, the second page, and its reason code marks a word found by
  // recognition. That makes it count as a scanned region in the delivery.
  auto prepared = prepare_candidate(rig.services, rig.request({region_on(1, "Quokka", "OCR|c")}));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  OcrLayerInput layer = layer_for(prepared->sha256);
  // layer_for skips the second page, which is the one redacted here. The entry is replaced by an
  // examined page whose word list is present but empty, so the removed word is not handed back
  // through the layer.
  layer.pages[1] = OcrLayerPageInput{1, true, std::vector<OcrLayerWordInput>{}, std::nullopt, true};
  auto receipt = finalize_candidate(
      rig.services, FinalizeRequest{prepared->candidate_id, rig.approved("scan.pdf"), std::nullopt, layer});
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  auto delivery = take_pending_delivery(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(delivery.ok());
  // The scanned region brings its own gate, and the layer's gate is still required beside it.
  // Neither replaces the other.
  EXPECT_EQ(delivery->required_gates, (RequiredGates{GateKind::ScannedReocr, GateKind::OcrLayerBound}));
  EXPECT_EQ(delivery->scanned_regions, 1u);
  const std::string text = pdf_text(delivery->bytes);
  EXPECT_EQ(text.find("Quokka"), std::string::npos) << text;
}

// A scan whose recognition missed a card number: the recogniser read the
// name line, the mark removes the name, and the card number stays in the
// image where no layer reports it. The layer Veskar draws is invisible
// text never compared with the image, so neither the delivery's verdict
// nor a Check of the output (as stored or turned a quarter, from a page
// scanned upright or turned) may call the page read.
TEST(Candidates, AScanUnderItsOwnLayerIsNeverCalledRead) {
  // The lambda returns a value, so it cannot use a fatal assertion. It reports the failure,
  // returns an empty string, and the ASSERT_FALSE after it stops the test.
  const std::string scan = [] {
    auto made = testing::ps_to_scan(
        "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 18 scalefont setfont\n"
        "72 700 moveto (Name Walrus Quokka) show\n72 650 moveto (Card 4111 1111 1111 1111) show\nshowpage\n",
        100);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? *made : std::string();
  }();
  ASSERT_FALSE(scan.empty());
  // qpdf adds a quarter turn to the page's rotation and leaves the image itself alone, so the
  // second case holds the same scan on a turned page.
  auto turned = testing::qpdf_convert(testing::pdf_bytes(scan), {"--rotate=+90"});
  ASSERT_TRUE(turned.ok()) << turned.error();
  const std::string image_only = "Page content is an image only on page 1, so any text there was not read.";
  // Three conditions make up "never called read": the state is not SafeToSend, no note among the
  // passed checks speaks of "no scanned pages", and the review list holds the exact image-only
  // sentence. The state is a separate argument because a delivery keeps it in the view while a
  // check outcome also has one beside its view.
  auto never_read = [&](const CheckResultView& view, CheckState state) {
    EXPECT_NE(state, CheckState::SafeToSend);
    for (const ResultNote& n : view.checked) EXPECT_EQ(n.text.find("no scanned pages"), std::string::npos) << n.text;
    EXPECT_TRUE(
        std::any_of(view.review.begin(), view.review.end(), [&](const ResultNote& n) { return n.text == image_only; }));
  };
  // The time, version, build and key seed are all fixed, so the checks below do not depend on the
  // clock or on a generated key.
  std::array<uint8_t, 32> seed{};
  seed.fill(7);
  const CheckContext context{.veskar_version = "5.0.1",
                             .checked_at = "2026-12-15T06:00:00Z",
                             .file_name = std::string("scan.pdf"),
                             .check_key = Ed25519SigningKey::from_seed(seed),
                             .build_sha = std::string(40, 'a')};
  struct Case {
    const char* name;
    std::string input;
    RegionInput mark;  // over "Walrus" as scanned; on the turned page, away from the words
  };
  // The first mark spans x 120 to 184 and y 694 to 718, measured from the bottom of the page. The
  // name line has its baseline at y 700 and starts at x 72; "Name " in 18 point Helvetica is about
  // 53 points wide, so Walrus runs from about 125 to 181, inside the mark.
  const Case cases[] = {{"as scanned", scan, {0, 120, 694, 64, 24, "OCR|c"}},
                        {"turned a quarter", *turned, {0, 120, 400, 64, 24, "OCR|c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each case keeps candidates and pending deliveries of one case out of the other.
    RedactionRig rig;
    RedactRequest request = rig.request({c.mark});
    // The rig's request is used for its other settings, and its input is replaced by this case's
    // scan.
    request.input.assign(c.input.begin(), c.input.end());
    auto prepared = prepare_candidate(rig.services, std::move(request));
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    OcrLayerInput layer;
    layer.asserted = OcrAssertionInput{"tesseract", "5.3.0", "eng", 60, 2.0, prepared->sha256};
    // More than a hundred recognised characters: as many as a page of
    // real text, so the layer alone would pass for the page's text.
    std::vector<OcrLayerWordInput> words{{300, 200, 46, 16, "Name"}, {360, 200, 66, 16, "Quokka"}};
    // Eight lines of three words give 24 times 9 letters, 216, and with "Name" and "Quokka" 226
    // characters. Columns start at x 300, 380 and 460, and lines run from y 60 to 172, below the
    // two words at 200. The words stay clear of both marks, which end at x 184; a word inside a
    // region would have the layer refused.
    for (int line = 0; line < 8; ++line) {
      for (int word = 0; word < 3; ++word) {
        words.push_back({300.0 + 80 * word, 60.0 + 16 * line, 70, 12, "Statement"});
      }
    }
    layer.pages.push_back(OcrLayerPageInput{0, true, std::move(words), std::nullopt, false});
    auto receipt = finalize_candidate(
        rig.services, FinalizeRequest{prepared->candidate_id, rig.approved("scan.pdf"), std::nullopt, layer});
    ASSERT_TRUE(receipt.ok()) << receipt.error();
    // The view is optional and is dereferenced on the next line, so a summary without one must
    // stop the test here.
    ASSERT_TRUE(receipt->summary.audit_v2_view);
    never_read(*receipt->summary.audit_v2_view, receipt->summary.audit_v2_view->state);

    auto bytes = pending_delivery_bytes(rig.pending, receipt->delivery_id);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // The layer is there for a reader (a turned page reads letter by letter).
    std::string read = pdf_text(*bytes, {"-raw"});
    // Reading letter by letter can put a space or line break between the letters of a word. With
    // both removed, "Q", "u", "o", "k", "k", "a" on separate lines still match "Quokka".
    std::erase_if(read, [](char ch) { return ch == ' ' || ch == '\n'; });
    EXPECT_NE(read.find("Quokka"), std::string::npos) << read;
    // The output as stored, and the output stored turned a quarter.
    const std::string stored(bytes->begin(), bytes->end());
    auto output_turned = testing::qpdf_convert(testing::pdf_bytes(stored), {"--rotate=+90"});
    ASSERT_TRUE(output_turned.ok()) << output_turned.error();
    // With two inputs and two forms of each output, the check runs four times in all, covering a
    // page turned before redaction, after it, both or neither.
    for (const std::string& output : {stored, *output_turned}) {
      auto checked = check_any_pdf(std::span(reinterpret_cast<const uint8_t*>(output.data()), output.size()), context,
                                   [](uint8_t) { return true; });
      ASSERT_TRUE(checked.ok()) << checked.error();
      // check_any_pdf returns a variant. Confirming the alternative first gives a plain test
      // failure where std::get would throw.
      ASSERT_TRUE(std::holds_alternative<PdfCheckOutcome>(*checked));
      const PdfCheckOutcome& outcome = std::get<PdfCheckOutcome>(*checked);
      never_read(outcome.view, outcome.state);
    }
  }
}

// The layer is bound to the exact bytes it was read from. Each case sends a digest that is not the
// candidate's own, then repeats the request to show that the candidate is gone.
TEST(Candidates, ALayerReadFromOtherBytesConsumesTheCandidate) {
  RedactionRig rig;
  auto earlier = prepare_candidate(rig.services, rig.request({region_on(0, "Bravo", "MANUAL")}));
  ASSERT_TRUE(earlier.ok()) << earlier.error();
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> digest;  // of the candidate's own
  };
  // The first case is a genuine digest of another candidate; the other two are 63 and 65
  // characters long. Together they rule out a comparison by prefix and one that trims spaces.
  const std::vector<Case> cases = {
      {"an earlier candidate's digest", [&](const std::string&) { return earlier->sha256; }},
      {"one character short", [](const std::string& own) { return own.substr(1); }},
      {"with a trailing space", [](const std::string& own) { return own + " "; }},
  };
  // Every refusal after the lookup consumes the candidate, so each case
  // prepares its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto candidate = prepare_candidate(rig.services, rig.request({region_on(0, "Walrus", "MANUAL")}));
    ASSERT_TRUE(candidate.ok()) << candidate.error();
    // Without this guard the first case could pass the candidate's own digest by accident, and the
    // expected refusal would mean nothing.
    ASSERT_NE(candidate->sha256, earlier->sha256);
    const FinalizeRequest request{candidate->candidate_id, rig.approved("x.pdf"), std::nullopt,
                                  layer_for(c.digest(candidate->sha256))};
    auto refused = finalize_candidate(rig.services, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kLayerFromOtherBytes);
    // The same request gets a different error the second time, kUnknownCandidateId in place of
    // kLayerFromOtherBytes. That change is what shows the first refusal consumed the candidate.
    auto again = finalize_candidate(rig.services, request);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kUnknownCandidateId);
  }
  EXPECT_EQ(rig.pending_count(), 0u);
}

// The interface's searchable path through the real commands: after
// prepare_candidate, every way it can fail ends with nothing held (no
// candidate, no pending delivery) and nothing at the destination, whether the
// core drops the candidate itself or the interface aborts it, as it does
// after any failure.
TEST(Candidates, EveryFailureAfterPreparingLeavesNothingHeldOrWritten) {
  RedactionRig rig;
  CommandRouter router;
  add_redaction_commands(router, rig.services);
  add_pending_delivery_commands(router, rig.pending);
  // The commit command gets pointers into the rig, so it works on the same pending store and
  // approved paths as the other commands. The rig is declared before the router and is therefore
  // destroyed after it.
  add_commit_delivery_command(router, CommitServices{&rig.pending, &rig.write_paths, {}});
  // The answer arrives through a callback that writes to a local variable, so it has to come
  // before dispatch returns. The starting value "not answered" is an error, so a callback that
  // never runs cannot pass for success.
  const auto call = [&](std::string_view name, Json object) {
    CommandArgs args;
    args.object = std::move(object);
    CommandAnswer answer = CommandError{"not answered"};
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    return answer;
  };
  // Reduces an answer to one string, with "ok" for anything that is not an error. The loop below
  // relies on this: a case that returns "ok" did not fail as it should have.
  const auto sentence = [](const CommandAnswer& answer) {
    return std::holds_alternative<CommandError>(answer) ? std::get<CommandError>(answer).sentence : std::string("ok");
  };
  const std::string output = rig.approved("searchable.pdf");
  // The directory is made in advance because the loop lists it after each case, and a
  // directory_iterator on a missing directory throws.
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());

  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  Json prepare = {{"input", Json::array()},
                  {"sourceFilename", "statement.pdf"},
                  {"regions",
                   {{{"page", 0},
                     {"x", walrus.x},
                     {"y", walrus.y},
                     {"width", walrus.width},
                     {"height", walrus.height},
                     {"reason_code", "MANUAL"}}}},
                  {"drawBox", true},
                  {"preserveMetadata", false}};
  for (uint8_t b : redaction_testing::document_bytes()) prepare["input"].push_back(b);
  // The layer as the interface sends it: one word read on page 1, page 2 not read.
  const auto layer = [](const std::string& digest) {
    return Json{{"asserted",
                 {{"engine", "tesseract.js"},
                  {"version", "7.0.0"},
                  {"lang", "eng"},
                  {"min_confidence", 60},
                  {"render_scale", 3},
                  {"candidate_sha256", digest}}},
                {"pages",
                 {{{"page", 0},
                   {"examined", true},
                   {"words", {{{"x", 72}, {"y", 300}, {"width", 120}, {"height", 14}, {"text", "Layerword"}}}}},
                  {{"page", 1}, {"examined", false}, {"reason", "render_failed"}}}}};
  };
  // It has the length and alphabet of a real SHA-256 digest, so it is refused for not matching and
  // not for its form.
  const std::string other_digest(64, 'a');
  // finalized: the delivery id of the candidate finalised with its own layer,
  // or "finalize: " and the refusal.
  const auto finalized = [&](const std::string& id, const std::string& digest) -> std::pair<bool, std::string> {
    CommandAnswer prepared =
        call("finalize_candidate", {{"candidateId", id}, {"outputPath", output}, {"ocrLayer", layer(digest)}});
    if (!std::holds_alternative<OrderedJson>(prepared)) return {false, "finalize: " + sentence(prepared)};
    return {true, std::get<OrderedJson>(prepared)["delivery_id"].get<std::string>()};
  };

  struct Case {
    const char* name;
    // Run after the candidate is prepared; answers the failure's sentence.
    std::function<std::string(const std::string& id, const std::string& digest)> fail;
    std::string refusal;  // empty: only that it failed
  };
  const std::vector<Case> cases = {
      {"a save path no dialog chose",
       [&](const std::string& id, const std::string& digest) {
         // Here the approval fails before the candidate is taken, so the candidate is still held
         // when the case returns, and the abort in the loop is what removes it.
         return sentence(call(
             "finalize_candidate",
             {{"candidateId", id}, {"outputPath", rig.unapproved("searchable.pdf")}, {"ocrLayer", layer(digest)}}));
       },
       ""},
      {"a layer read from other bytes",
       [&](const std::string& id, const std::string&) {
         return sentence(call("finalize_candidate",
                              {{"candidateId", id}, {"outputPath", output}, {"ocrLayer", layer(other_digest)}}));
       },
       "refusing the recognised-text layer: it was read from different bytes than the candidate being finalised "
       "\u2014 nothing was prepared"},
      {"a layer page both read and not read",
       [&](const std::string& id, const std::string& digest) {
         // Page index 1 is already marked as not examined, with a reason. Adding a word list mixes
         // the two forms even though the list is empty. The refusal counts pages from 1 and so
         // says page 2.
         Json mixed = layer(digest);
         mixed["pages"][1]["words"] = Json::array();
         return sentence(
             call("finalize_candidate", {{"candidateId", id}, {"outputPath", output}, {"ocrLayer", mixed}}));
       },
       "text-layer page 2 mixes examined and unexamined fields"},
      {"gates that failed on the pending bytes",
       [&](const std::string& id, const std::string& digest) {
         // This case gets as far as a pending delivery and then drops it with abort_delivery. It
         // returns "aborted" and not "ok", because the abort itself succeeds and the loop would
         // otherwise read that as a case that did not fail.
         const auto [ok, delivery] = finalized(id, digest);
         if (!ok) return delivery;
         CommandAnswer aborted = call("abort_delivery", {{"deliveryId", delivery}, {"reason", "a survivor"}});
         return std::holds_alternative<OrderedJson>(aborted) ? std::string("aborted") : sentence(aborted);
       },
       "aborted"},
      {"a commit the core refuses",
       [&](const std::string& id, const std::string& digest) {
         // The gate is reported as passed, but for another digest. The commit must go by the bytes
         // the gate ran on and not by the passed flag alone.
         const auto [ok, delivery] = finalized(id, digest);
         if (!ok) return delivery;
         return sentence(
             call("commit_delivery",
                  {{"deliveryId", delivery},
                   {"gates",
                    {{{"gate", "ocr_layer_bound"}, {"passed", true}, {"bytes_sha256", other_digest}, {"targets", 1}}}},
                   {"refuseIfExists", true}}));
       },
       "refusing to publish: the OcrLayerBound check was run on different bytes than the ones pending publication "
       "\u2014 nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a newly prepared candidate, since several of them consume theirs.
    CommandAnswer prepared = call("prepare_candidate", prepare);
    ASSERT_TRUE(std::holds_alternative<OrderedJson>(prepared)) << sentence(prepared);
    const std::string id = std::get<OrderedJson>(prepared)["candidate_id"].get<std::string>();
    const std::string digest = std::get<OrderedJson>(prepared)["sha256"].get<std::string>();

    const std::string failed = c.fail(id, digest);
    EXPECT_NE(failed, "ok");
    if (!c.refusal.empty()) EXPECT_EQ(failed, c.refusal);
    // What the interface does after any failure; harmless when the core
    // already dropped the candidate.
    EXPECT_TRUE(std::holds_alternative<OrderedJson>(call("abort_candidate", {{"candidateId", id}})));

    // These checks cover the three places something could remain: the candidate store, the pending
    // deliveries and the destination directory.
    EXPECT_EQ(sentence(call("candidate_bytes", {{"candidateId", id}})), kUnknownCandidateId);
    EXPECT_EQ(rig.pending_count(), 0u);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(output).parent_path()))
      written.push_back(entry.path().filename().string());
    // GoogleTest evaluates the streamed message only when the check fails. The list then has at
    // least one entry, so front() is not called on an empty vector.
    EXPECT_TRUE(written.empty()) << written.front();
  }
}

// Checks the form of the answers and not only their content: a receipt is ordered JSON, candidate
// bytes are raw, and an abort answers null.
TEST(Candidates, CommandsAnswerReceiptsRawBytesAndNull) {
  RedactionRig rig;
  CommandRouter router;
  add_redaction_commands(router, rig.services);
  const auto call = [&](std::string_view name, Json object) {
    CommandArgs args;
    args.object = std::move(object);
    CommandAnswer answer = CommandError{"not answered"};
    EXPECT_TRUE(router.dispatch(name, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    return answer;
  };
  const RegionInput walrus = region_on(0, "Walrus", "MANUAL");
  // The source file name is null here, unlike in the failure test, so this request also shows that
  // a null name is accepted.
  Json args = {{"input", Json::array()},
               {"sourceFilename", nullptr},
               {"regions",
                {{{"page", 0},
                  {"x", walrus.x},
                  {"y", walrus.y},
                  {"width", walrus.width},
                  {"height", walrus.height},
                  {"reason_code", "MANUAL"}}}},
               {"drawBox", false},
               {"preserveMetadata", false}};
  for (uint8_t b : redaction_testing::document_bytes()) args["input"].push_back(b);
  CommandAnswer prepared = call("prepare_candidate", args);
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(prepared)) << std::get<CommandError>(prepared).sentence;
  const OrderedJson receipt = std::get<OrderedJson>(prepared);
  // OrderedJson keeps keys in the order they were inserted, so the first key seen here is the
  // first one the command wrote.
  EXPECT_EQ(receipt.begin().key(), "candidate_id");
  const std::string id = receipt["candidate_id"].get<std::string>();

  CommandAnswer bytes = call("candidate_bytes", {{"candidateId", id}});
  ASSERT_TRUE(std::holds_alternative<RawBytes>(bytes));
  // The receipt's digest is compared with the bytes as they arrive through the command, so a
  // conversion on the way that altered them would show.
  EXPECT_EQ(sha256_hex(std::get<RawBytes>(bytes).data), receipt["sha256"]);

  // The null is refused while the arguments are being decoded, before finalisation looks the
  // candidate up. This is the difference from a layer with the wrong digest, which is well formed
  // and consumes the candidate.
  CommandAnswer malformed =
      call("finalize_candidate", {{"candidateId", id},
                                  {"outputPath", rig.approved("f.pdf")},
                                  {"ocrLayer", {{"asserted", nullptr}, {"pages", Json::array()}}}});
  ASSERT_TRUE(std::holds_alternative<CommandError>(malformed));
  EXPECT_EQ(std::get<CommandError>(malformed).sentence,
            "invalid args `ocrLayer` for command `finalize_candidate`: invalid type: null, expected struct "
            "OcrAssertionInput");
  // A layer the bridge refused leaves the candidate in place.
  EXPECT_TRUE(std::holds_alternative<RawBytes>(call("candidate_bytes", {{"candidateId", id}})));

  CommandAnswer aborted = call("abort_candidate", {{"candidateId", id}});
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(aborted));
  // Success is a JSON null and not a missing answer, so the interface can tell it from a command
  // that failed.
  EXPECT_TRUE(std::get<OrderedJson>(aborted).is_null());
  CommandAnswer gone = call("candidate_bytes", {{"candidateId", id}});
  ASSERT_TRUE(std::holds_alternative<CommandError>(gone));
  EXPECT_EQ(std::get<CommandError>(gone).sentence, kUnknownCandidateId);
}

}  // namespace
}  // namespace veskar
