// The engine's stages as a caller sees them: label refusals before anything
// is written, label order, a redacted page through the stages after the
// rewrite, the work directory gone on every return, the
// Type 3 refusal, regions beyond the document, and hostile inputs that must
// stop at their bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/text_sweep.hpp"
#include "veskar/engine/candidate.hpp"

namespace veskar::testing {
namespace {

TEST(EngineStages, LabelRefusalsComeBeforeAnyDirectory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<RegionSpec> regions;
    std::vector<LabelSpec> labels;
    const char* sentence;
  };
  const RegionSpec usable = box(0, 10, 10, 50, 20);
  const Case cases[] = {
      {"index equal to count", {usable}, {{"X", 1, false}}, "a replacement label names a region that does not exist"},
      {"same region, first empty",
       {usable},
       {{"", 0, false}, {"X", 0, false}},
       "two replacement labels name the same region"},
      {"zero width", {box(0, 10, 10, 0, 20)}, {{"X", 0, false}}, "a replacement label's region has no usable size"},
      {"negative height",
       {box(0, 10, 10, 5, -2)},
       {{"X", 0, false}},
       "a replacement label's region has no usable size"},
      {"NaN x", {box(0, nan, 10, 5, 5)}, {{"X", 0, false}}, "a replacement label's region has no usable size"},
  };
  const std::vector<std::string> before = work_dirs();
  for (const Case& c : cases) {
    // Not even a PDF: the labels are refused before the input is looked at.
    auto outcome = redact("not a pdf", c.regions, {}, c.labels);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error(), EngineError::pdf(c.sentence)) << c.name;
    EXPECT_EQ(work_dirs(), before) << c.name;
  }
  // A region without a usable size is fine when it has no label.
  auto unlabelled = redact("not a pdf", {box(0, 1, 1, 0, 0)}, {}, {});
  ASSERT_FALSE(unlabelled.ok());
  EXPECT_EQ(unlabelled.error().kind, EngineErrorKind::Qpdf);
}

TEST(EngineStages, LabelsPlacedInRegionOrder) {
  const std::string input = make_pdf(ps_text_document());
  const std::vector<RegionSpec> regions = {box(0, 300, 500, 120, 30), box(0, 300, 450, 120, 30),
                                           box(0, 300, 400, 120, 30), box(0, 300, 350, 120, 30)};
  const std::vector<LabelSpec> labels = {{"Three", 3, false}, {"Zero", 0, true}, {"", 1, false}, {"Two", 2, false}};
  auto outcome = redact(input, regions, {}, labels);
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  ASSERT_EQ(outcome->labels.size(), 3u);
  EXPECT_EQ(outcome->labels[0].region, 0u);
  EXPECT_EQ(outcome->labels[1].region, 2u);
  EXPECT_EQ(outcome->labels[2].region, 3u);
  EXPECT_EQ(outcome->labels[1].text, "Two");
  EXPECT_EQ(outcome->labels_placed, 3u);
  EXPECT_EQ(outcome->labels_unencodable + outcome->labels_unfit, 0u);
  auto text = pdftotext_text(pdf_bytes(text_of(outcome->output)));
  ASSERT_TRUE(text.ok());
  for (const char* label : {"Three", "Zero", "Two"}) EXPECT_NE(text->find(label), std::string::npos) << label;
  for (const RegionRecord& r : outcome->entries) EXPECT_EQ(r.failure, std::nullopt) << *r.failure;
}

// A redacted page keeps its new content compressed; the stages after the
// rewrite must read it in full: the semantic-text strip takes a payload out
// of it, and a label or a text layer is drawn around it.
TEST(EngineStages, RedactedPageThroughTheLaterStages) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
              "/Contents 4 0 R >>")
      .stream(4, "",
              "BT /F1 12 Tf 72 700 Td (Public Secretword) Tj ET\n"
              "/Span << /Alt (Kilo-payload) >> BDC BT /F1 12 Tf 72 600 Td (Visible) Tj ET EMC\n")
      .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .xref_table()
      .trailer()
      .startxref();
  const std::string input = pdf.str();
  const std::optional<RegionSpec> region = word_region(input, 0, "Secretword");
  ASSERT_TRUE(region);
  const TextLayerSpec layer{OcrAssertion{"tesseract.js", "7.0.0", "eng", std::string(64, 'a'), 2, 60},
                            {OcrPageSpec{0, std::vector<OcrWord>{{300, 400, 80, 14, "Layered"}}, false, {}}}};
  struct Case {
    const char* name;
    std::vector<LabelSpec> labels;
    const TextLayerSpec* layer;
  };
  const Case cases[] = {
      {"strip only", {}, nullptr},
      {"a label", {{"Withheld", 0, false}}, nullptr},
      {"a text layer", {}, &layer},
      {"both", {{"Withheld", 0, false}}, &layer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = redact(input, {*region}, {}, c.labels, c.layer);
    ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
    for (const RegionRecord& r : outcome->entries) EXPECT_EQ(r.failure, std::nullopt) << *r.failure;
    const std::string output = text_of(outcome->output);
    EXPECT_EQ(decoded_streams(output).find("Kilo-payload"), std::string::npos);
    auto check = qpdf_check(pdf_bytes(output));
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->clean());
    auto text = pdftotext_text(pdf_bytes(output));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find("Secretword"), std::string::npos);
    for (const char* kept : {"Public", "Visible"}) EXPECT_NE(text->find(kept), std::string::npos) << kept;
    EXPECT_EQ(text->find("Withheld") != std::string::npos, !c.labels.empty());
    EXPECT_EQ(text->find("Layered") != std::string::npos, c.layer != nullptr);
    wipe_removed_texts(outcome->removed_texts);
  }
}

TEST(EngineStages, WorkDirectoryGoneOnEveryReturn) {
  const std::string text = make_pdf(ps_text_document());
  const std::string type3 = make_pdf(ps_type3_document(0));
  const std::vector<std::string> before = work_dirs();

  auto ok = redact(text, {box(0, 300, 500, 50, 20)});
  ASSERT_TRUE(ok.ok()) << engine_error_text(ok.error());
  EXPECT_EQ(work_dirs(), before);

  auto garbage = redact("%PDF-1.7\nnothing else", {box(0, 1, 1, 1, 1)});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind, EngineErrorKind::Qpdf);
  EXPECT_EQ(work_dirs(), before);

  auto no_qpdf =
      redact_document(bytes_of(text), {}, QpdfConfig{"/nonexistent/qpdf", false}, "unknown", {}, {}, nullptr);
  ASSERT_FALSE(no_qpdf.ok());
  EXPECT_EQ(no_qpdf.error().kind, EngineErrorKind::Qpdf);
  EXPECT_EQ(work_dirs(), before);

  const TextLayerSpec bad_layer;  // no recogniser named: refused by the planner
  auto layer = redact(text, {box(0, 1, 1, 1, 1)}, {}, {}, &bad_layer);
  ASSERT_FALSE(layer.ok());
  EXPECT_EQ(layer.error().kind, EngineErrorKind::Pdf);
  EXPECT_EQ(work_dirs(), before);

  auto refused = redact(type3, {box(0, 1, 1, 1, 1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(work_dirs(), before);
}

// A redaction whose time runs out fails and writes nothing, whatever it
// had done by then: here the time allowed is none, and the clock it reads
// moves on by a minute at every look, so no reading ever finds time left.
TEST(EngineStages, OutOfTimeFailsAndWritesNothing) {
  const std::string text = make_pdf(ps_text_document());
  const std::vector<std::string> before = work_dirs();
  for (const bool injected : {false, true}) {
    SCOPED_TRACE(injected ? "a clock a minute on at every look" : "no time at all");
    EngineOptions options;
    options.time_limit = std::chrono::seconds(0);
    auto now = std::chrono::steady_clock::time_point{};
    if (injected) {
      options.time_limit = std::chrono::seconds(30);
      options.clock = [&now] { return now += std::chrono::minutes(1); };
    }
    auto late = redact(text, {box(0, 300, 500, 50, 20)}, options);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), redaction_time_error());
    EXPECT_EQ(work_dirs(), before);
  }
}

TEST(EngineStages, Type3FontRefusedOnlyOnRegionPages) {
  const std::string first = make_pdf(ps_type3_document(0));
  auto refused = redact(first, {box(1, 1, 1, 1, 1), box(0, 1, 1, 1, 1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Pdf);
  EXPECT_TRUE(refused.error().message.starts_with("page 1 uses the Type3 font /")) << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with(
      ", whose characters Veskar cannot locate, so it cannot confirm that the text under the redaction box is gone; "
      "the document cannot be redacted safely, and no file was written"));

  auto golf = word_region(first, 1, "Golf");
  ASSERT_TRUE(golf);
  auto redacted = redact(first, {*golf});
  ASSERT_TRUE(redacted.ok()) << engine_error_text(redacted.error());
  auto text = pdftotext_text(pdf_bytes(text_of(redacted->output)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Golf"), std::string::npos);
  EXPECT_NE(text->find("Plain page"), std::string::npos);
  wipe_removed_texts(redacted->removed_texts);
}

TEST(EngineStages, RegionBeyondThePagesKeepsItsRecord) {
  const std::string input = make_pdf(ps_text_document());
  auto outcome = redact(input, {box(7, 10, 10, 20, 20)});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  ASSERT_EQ(outcome->entries.size(), 1u);
  EXPECT_EQ(outcome->entries[0].page, 7u);
  EXPECT_TRUE(outcome->entries[0].failure.has_value());
  EXPECT_FALSE(outcome->all_passed);
  EXPECT_EQ(text_of(outcome->output).rfind("%PDF-", 0), 0u);
}

TEST(EngineStages, FullPageRegionCarriesTheMediaBox) {
  const std::string input = make_pdf(ps_text_document());
  RegionSpec full = box(1, 5, 5, 5, 5);
  full.reason_code = "FULL_PAGE";
  auto outcome = redact(input, {full});
  ASSERT_TRUE(outcome.ok()) << engine_error_text(outcome.error());
  const RegionRecord& r = outcome->entries.at(0);
  EXPECT_EQ(r.reason_code, "FULL_PAGE");
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(0.0, 0.0, 612.0, 792.0));
  auto text = pdftotext_text(pdf_bytes(text_of(outcome->output)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Quokka"), std::string::npos);
  EXPECT_NE(text->find("Walrus"), std::string::npos);
  EXPECT_TRUE(outcome->all_passed);
  wipe_removed_texts(outcome->removed_texts);
}

// one_page_pdf: a Letter page drawing |content| (stored as given, with
// |filter| entries), and |extra| objects from number 10 on.
std::string one_page_pdf(std::string_view content, std::string_view filter = {},
                         const std::vector<std::string>& extra = {}, std::string_view pages_kids = "[3 0 R]",
                         std::string_view catalog_extra = {}) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  pdf.object(2, "<< /Type /Pages /Kids " + std::string(pages_kids) + " /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
  pdf.stream(4, filter, content);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < extra.size(); ++i) pdf.object(static_cast<int>(10 + i), extra[i]);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

TEST(EngineStages, UnreadableChainReportedAfterNormalisation) {
  // The strict reader cannot follow a startxref that points past its table;
  // qpdf repairs the file and says so, and that refusal is the one returned.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  pdf.xref_table().trailer().startxref(7);
  auto outcome = redact(pdf.str(), {box(0, 1, 1, 1, 1)});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(),
            EngineError::qpdf("the document contains damaged or undecodable data (3 qpdf warnings), so part of a "
                              "page may have been lost before redaction; refusing to redact it: the cross-reference "
                              "table is damaged"));
}

// flate_bomb: |size| zero bytes deflated, made a chunk at a time.
std::string flate_bomb(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string chunk(1 << 16, '\0');
  for (size_t done = 0; done < size; done += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

const std::vector<RegionSpec> kHostileRegion = {box(0, 10, 10, 50, 50)};

TEST(HostileInputs, FlateBombStopsAtTheOutputCap) {
  // 600 MiB of zeros in a 612 KB file: the measurement before normalisation
  // stops at the cap and refuses it, so qpdf never decodes it and nothing
  // waits on a deadline. Kept out of page content, which qpdf would also
  // tokenize on the way.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Bomb 4 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  pdf.stream(4, "/Filter /FlateDecode", flate_bomb(size_t{600} << 20));
  pdf.xref_table().trailer().startxref();
  auto bomb = redact(pdf.str(), kHostileRegion);
  ASSERT_FALSE(bomb.ok());
  EXPECT_EQ(bomb.error().kind, EngineErrorKind::Qpdf);
  EXPECT_NE(bomb.error().message.find("expands too much"), std::string::npos) << bomb.error().message;
}

TEST(HostileInputs, PageTreeCycle) {
  // qpdf refuses it before the engine's own bounded walk would see it.
  auto cycle = redact(one_page_pdf("BT /F1 12 Tf 72 72 Td (x) Tj ET", {}, {}, "[3 0 R 2 0 R]"), kHostileRegion);
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().kind, EngineErrorKind::Qpdf);
}

// A file whose cross-reference data lists more objects than a load reads is
// refused, naming how many, before qpdf is asked to read it: qpdf here is a
// path that does not exist, so any later refusal would be qpdf's.
TEST(HostileInputs, TooManyObjectsRefusedBeforeQpdf) {
  struct Case {
    size_t in_use;
    EngineErrorKind kind;
  };
  for (const Case& c :
       {Case{kMaxLoadObjects + 1, EngineErrorKind::Pdf}, Case{kMaxLoadObjects, EngineErrorKind::Qpdf}}) {
    SCOPED_TRACE(c.in_use);
    auto refused = redact_document(bytes_of(many_objects_listing(c.in_use)), kHostileRegion,
                                   QpdfConfig{"/nonexistent/qpdf", false}, "unknown", {}, {}, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, c.kind) << refused.error().message;
    if (c.kind != EngineErrorKind::Pdf) continue;
    EXPECT_EQ(refused.error().message, "the file was not redacted: the file holds " + std::to_string(c.in_use) +
                                           " objects, more than the " + std::to_string(kMaxLoadObjects) +
                                           " one file may hold to be read, so nothing was written");
  }
}

// A page of a million operators is a test of scale, not of memory safety: the
// sanitizer build runs every content-stream path on small pages, and this one
// took 80-100 s there, against about 10 s of CPU in the optimised build,
// which CI runs it in (this program is in the smoke subset).
#if defined(__SANITIZE_ADDRESS__)
#define VESKAR_ENGINE_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKAR_ENGINE_E2E_SANITIZED 1
#endif
#endif
#ifndef VESKAR_ENGINE_E2E_SANITIZED
TEST(HostileInputs, MillionOperators) {
  std::string many = "BT /F1 12 Tf 72 72 Td (Kilo) Tj ET\n";
  many.reserve(9'000'000);
  for (int i = 0; i < 1'000'000; ++i) many += "0 0 m\n";
  auto million = redact(one_page_pdf(many), {box(0, 60, 60, 60, 30)});
  ASSERT_TRUE(million.ok()) << engine_error_text(million.error());
  auto text = pdftotext_text(pdf_bytes(text_of(million->output)));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("Kilo"), std::string::npos);
  wipe_removed_texts(million->removed_texts);
}
#endif

// shared_pages_pdf: |pages| pages whose content is the one stream of
// |operations| path operators after a line of text.
std::string shared_pages_pdf(size_t pages, size_t operations) {
  std::string content = "BT /F1 12 Tf 72 72 Td (Kilo) Tj ET\n";
  for (size_t i = 0; i < operations; ++i) content += "0 0 m\n";
  FixturePdf pdf;
  std::string kids;
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(10 + p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.stream(4, "", content, Compress::Flate);
  for (size_t p = 0; p < pages; ++p) {
    pdf.object(static_cast<int>(10 + p),
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
               "<< /F1 3 0 R >> >> /Contents 4 0 R >>");
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// Content drawn by many pages past the bound on such drawings is refused
// by the redaction before any page is read, and by the output check of a
// file that holds it, in one sentence; within the bound it is redacted on
// every page that draws it, and the check of the output passes.
TEST(HostileInputs, SharedContentBoundedPerDocument) {
  const std::string over = shared_pages_pdf(1100, 16'000);
  auto refused = redact(over, kHostileRegion);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EngineError::pdf("the file was not redacted: " + shared_content_refusal()));

  auto dir = make_work_dir("veskar-shared-content-test-");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir->file("output.pdf");
  ASSERT_TRUE(write_new_private_file(path, bytes_of(over)).ok());
  auto check = check_redacted_output(path, kHostileRegion, RemovedTexts{}, engine_qpdf(), {});
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), EngineError::verification("the output could not be checked: " + shared_content_refusal() +
                                                     ", so nothing about it is proven"));
  // The proof about a written candidate holds the same bound.
  auto proof = verify_candidate(path, kHostileRegion, RemovedTexts{}, engine_qpdf(), {}, std::nullopt);
  ASSERT_FALSE(proof.ok());
  EXPECT_EQ(proof.error(), check.error());
  EXPECT_EQ(sweep_document_text(over).error(),
            EngineError::pdf("the file's text was not swept: " + shared_content_refusal()));

  auto within =
      redact(shared_pages_pdf(3, 20), {box(0, 60, 60, 60, 30), box(1, 60, 60, 60, 30), box(2, 60, 60, 60, 30)});
  ASSERT_TRUE(within.ok()) << engine_error_text(within.error());
  EXPECT_TRUE(within->all_passed) << ::testing::PrintToString(within->warnings);
  auto text = pdftotext_text(pdf_bytes(text_of(within->output)));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->find("Kilo"), std::string::npos) << *text;
  wipe_removed_texts(within->removed_texts);
}

// own_pages_pdf: |pages| pages, each with its own stream of |operations|
// path operators after a line of text.
std::string own_pages_pdf(size_t pages, size_t operations) {
  std::string content = "BT /F1 12 Tf 72 72 Td (Kilo) Tj ET\n";
  for (size_t i = 0; i < operations; ++i) content += "0 0 m\n";
  FixturePdf pdf;
  std::string kids;
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(10 + 2 * p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t p = 0; p < pages; ++p) {
    pdf.object(static_cast<int>(10 + 2 * p),
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
               "<< /F1 3 0 R >> >> /Contents " +
                   std::to_string(11 + 2 * p) + " 0 R >>");
    pdf.stream(static_cast<int>(11 + 2 * p), "", content, Compress::Flate);
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The redaction's work meter holds the output check's reading of every page
// too: a file whose output could never be checked within it is refused, in
// one sentence naming what was too much, before any page is rewritten.
TEST(HostileInputs, OutputThatCouldNeverBeCheckedIsRefusedBeforeRewriting) {
  struct Case {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"one stream drawn by twenty pages", shared_pages_pdf(20, 2000)},
      {"eight pages of their own long content", own_pages_pdf(8, 20'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineOptions options;
    options.work_units = 60'000;
    EngineProfile profile;
    auto refused = redact_document(bytes_of(c.pdf), kHostileRegion, engine_qpdf(), "2026-01-02T03:04:05Z", options, {},
                                   nullptr, &profile);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EngineError::pdf("the file was not redacted: the file holds more numbers and other "
                                                "values than Veskar reads in a file of its size, so nothing was "
                                                "written"));
    for (const StageTime& stage : profile.stages) EXPECT_NE(stage.stage, "page_rewrite");
    // Sized by the file, the meter lets the same file through.
    auto redacted = redact(c.pdf, kHostileRegion);
    ASSERT_TRUE(redacted.ok()) << engine_error_text(redacted.error());
    wipe_removed_texts(redacted->removed_texts);
  }
}

// One deadline for a redaction and the check of its output: here the clock
// stands still until qpdf has written the final file, then moves past the
// time allowed, so the output check, run after, finds none left.
TEST(EngineStages, OutputCheckSharesTheRedactionsDeadline) {
  const std::string text = make_pdf(ps_text_document());
  const std::vector<std::string> before = work_dirs();
  EngineOptions options;
  options.time_limit = std::chrono::seconds(30);
  options.clock = [] {
    const auto start = std::chrono::steady_clock::time_point{};
    auto base = per_user_temp_dir();
    for (const std::string& dir : work_dirs()) {
      struct stat st {};
      if (base.ok() && stat((*base + "/" + dir + "/final.pdf").c_str(), &st) == 0)
        return start + std::chrono::minutes(1);
    }
    return start;
  };
  auto late = redact(text, {box(0, 300, 500, 50, 20)}, options);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), redaction_time_error());
  EXPECT_EQ(work_dirs(), before);
}

TEST(HostileInputs, DeepNesting) {
  // Arrays nested far deeper than any reader keeps.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto nested =
      redact(one_page_pdf("BT /F1 12 Tf 72 72 Td (x) Tj ET", {}, {deep}, "[3 0 R]", "/Deep 10 0 R"), kHostileRegion);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(),
            EngineError::qpdf("the document contains damaged or undecodable data (2 qpdf warnings), so part of a page "
                              "may have been lost before redaction; refusing to redact it: an object is not "
                              "terminated correctly"));
}

}  // namespace
}  // namespace veskar::testing
