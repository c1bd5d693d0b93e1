// The Check of any PDF on files made at test time: clean, Ghostscript's in
// qpdf's rewritten forms, encrypted, not a PDF, signed, with sensitive
// values, sealed with a failing signer, and hostile files that must never
// pass as Safe to Send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/base/json.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/inspect/check_report.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kPlainPage = "BT /F1 12 Tf 72 700 Td (Quarterly statement of account) Tj ET";

const std::string& plain_pdf() {
  static const std::string pdf = text_pdf({std::string(kPlainPage)});
  return pdf;
}

// report_body: the sealed report's JSON (the text before its seal tail).
Json report_body(const std::vector<uint8_t>& sealed) {
  std::string text(sealed.begin(), sealed.end());
  size_t end = text.rfind(seal_v2::kV1TailMarker);
  if (const std::optional<SealTail> v2 = parse_seal_v2_tail(sealed)) end = v2->region_offset;
  auto parsed = parse_json(text.substr(0, end));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : Json();
}

std::vector<std::string> limitation_texts() {
  return {std::string(kLimitationNotes[0]), std::string(kLimitationNotes[1])};
}

std::vector<std::string> texts_of(const std::vector<ResultNote>& notes) {
  std::vector<std::string> out;
  for (const ResultNote& n : notes) out.push_back(n.text);
  return out;
}

TEST(CheckAnyPdf, CleanFileIsSafeToSendWithItsReportVerified) {
  Steps steps;
  const PdfCheckOutcome out = outcome_of(plain_pdf(), context(), &steps);
  EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
  EXPECT_EQ(out.view.state, CheckState::SafeToSend);
  EXPECT_FALSE(out.blocking);
  EXPECT_EQ(out.overall, Overall::Pass);
  EXPECT_EQ(steps.seen, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(out.view.pages_total, 1u);
  EXPECT_EQ(out.view.pages_read, 1u);
  EXPECT_EQ(out.view.sha256, sha256_hex(plain_pdf()));
  EXPECT_EQ(out.view.size_bytes, plain_pdf().size());
  EXPECT_EQ(out.view.veskar_version, "5.0.1");
  EXPECT_EQ(out.view.checked_at, "2026-12-15T06:00:00Z");
  ASSERT_TRUE(out.sealed_report_bytes.has_value());
  auto verified = verify_check_report(*out.sealed_report_bytes, as_span(plain_pdf()));
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified->overall, Overall::Pass);
  const Json body = report_body(*out.sealed_report_bytes);
  EXPECT_EQ(body["release_check"]["mode"], "presented");
  EXPECT_EQ(body["release_check"]["profile_id"], "check-any-pdf");
  EXPECT_EQ(body["document"]["source_filename"], "statement.pdf");
  EXPECT_EQ(body["document"]["output_filename"], "statement.pdf");
  EXPECT_EQ(body["provenance"]["engine_version"], "0.1.0");
  EXPECT_EQ(body["provenance"]["platform"], "linux");
  EXPECT_EQ(body["signature"]["algorithm"], "ed25519");
  EXPECT_EQ(body["signature"]["public_key"], hex_lower(context().check_key.public_key()));
}

TEST(CheckAnyPdf, MissingFileNameIsPresentedPdf) {
  for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const PdfCheckOutcome out = outcome_of(plain_pdf(), context(name));
    ASSERT_TRUE(out.sealed_report_bytes.has_value());
    const Json body = report_body(*out.sealed_report_bytes);
    EXPECT_EQ(body["document"]["source_filename"], "presented.pdf");
    EXPECT_EQ(body["document"]["output_filename"], "presented.pdf");
  }
}

TEST(CheckAnyPdf, GhostscriptDocumentAnswersTheSameInEveryProducedForm) {
  auto made = testing::ps_to_pdf(
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 14 scalefont setfont\n"
      "72 700 moveto (Ledger for the harbour office) show showpage\n"
      "72 700 moveto (Second page of the ledger) show showpage\n");
  ASSERT_TRUE(made.ok()) << made.error();
  const PdfCheckOutcome first = outcome_of(*made, context());
  EXPECT_EQ(first.view.pages_total, 2u);
  EXPECT_NE(first.state, CheckState::CannotVerify) << view_text(first.view);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--object-streams=generate"}, std::vector<std::string>{"--linearize"}}) {
    auto rewritten = testing::qpdf_convert(testing::pdf_bytes(*made), args);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error();
    const PdfCheckOutcome out = outcome_of(*rewritten, context());
    EXPECT_EQ(out.state, first.state) << args[0] << "\n" << view_text(out.view);
    EXPECT_EQ(out.blocking, first.blocking);
    EXPECT_EQ(all_lines(out.view), all_lines(first.view)) << args[0];
    EXPECT_EQ(out.view.checked, first.view.checked) << args[0];
    EXPECT_EQ(out.view.pages_read, first.view.pages_read);
  }
}

TEST(CheckAnyPdf, FilesWithoutAResult) {
  auto encrypted = testing::qpdf_convert(testing::pdf_bytes(plain_pdf()), {"--encrypt", "user", "owner", "256", "--"});
  ASSERT_TRUE(encrypted.ok()) << encrypted.error();
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view reason;
    std::vector<uint8_t> steps;
  };
  const Case cases[] = {
      {"encrypted", *encrypted, kCheckEncryptedReason, {0}},
      {"not a PDF", "plain text, not a document\n", kCheckUnreadableReason, {0}},
      {"empty", "", kCheckUnreadableReason, {0}},
      {"signature dictionary",
       text_pdf({std::string(kPlainPage)}, "/AcroForm << /Fields [100 0 R] /SigFlags 3 >>",
                {"<< /FT /Sig /T (Signature1) /V 101 0 R /Rect [0 0 0 0] /Subtype /Widget >>",
                 "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
                 "/Contents <00> >>"}),
       kCheckSignedReason,
       {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    const PdfCheckOutcome out = outcome_of(c.bytes, context(), &steps);
    EXPECT_EQ(out.state, CheckState::CannotVerify);
    EXPECT_EQ(out.view.state, CheckState::CannotVerify);
    EXPECT_FALSE(out.blocking);
    EXPECT_FALSE(out.view.blocking);
    EXPECT_FALSE(out.sealed_report_bytes.has_value());
    EXPECT_FALSE(out.overall.has_value());
    EXPECT_EQ(steps.seen, c.steps);
    EXPECT_EQ(out.view.summary, kCheckIncompleteSummary);
    EXPECT_EQ(texts_of(out.view.reasons), std::vector<std::string>{std::string(c.reason)});
    EXPECT_EQ(texts_of(out.view.not_checked), limitation_texts());
    EXPECT_TRUE(out.view.problems.empty() && out.view.review.empty() && out.view.information.empty() &&
                out.view.checked.empty());
    if (c.steps.size() == 1) {
      EXPECT_EQ(out.view.pages_total, 0u);
    }
    EXPECT_EQ(out.view.sha256, sha256_hex(c.bytes));
  }
}

// A check whose time runs out gives no result, whatever it had read by
// then: here the time allowed is none, and the clock the check reads moves
// on by a minute at every look, so no reading ever finds time left.
TEST(CheckAnyPdf, OutOfTimeGivesNoResult) {
  for (const bool injected : {false, true}) {
    SCOPED_TRACE(injected ? "a clock a minute on at every look" : "no time at all");
    CheckContext ctx = context();
    ctx.time_limit = std::chrono::seconds(0);
    auto now = std::chrono::steady_clock::time_point{};
    if (injected) {
      ctx.time_limit = std::chrono::seconds(30);
      ctx.clock = [&now] { return now += std::chrono::minutes(1); };
    }
    Steps steps;
    const PdfCheckOutcome out = outcome_of(plain_pdf(), ctx, &steps);
    EXPECT_EQ(out.state, CheckState::CannotVerify);
    EXPECT_FALSE(out.sealed_report_bytes.has_value());
    EXPECT_FALSE(out.overall.has_value());
    EXPECT_EQ(out.view.summary, kCheckIncompleteSummary);
    EXPECT_EQ(texts_of(out.view.reasons), std::vector<std::string>{std::string(kCheckTimeReason)});
  }
}

// What a check reads is bounded by its work, not by the clock: a machine
// so loaded that every look at the clock finds eight seconds gone (minutes
// for this one page) gives the verdict a machine with all the time in the
// world gives, and the same findings. Only a clock far past any real need
// ends a check.
TEST(CheckAnyPdf, AVerdictDoesNotDependOnTheClock) {
  const std::string pdf = text_pdf({"BT /F1 12 Tf 72 700 Td (Harbour office ledger, ana@example.org) Tj ET"});
  CheckContext still = context();
  auto never = std::chrono::steady_clock::time_point{};
  still.time_limit = std::chrono::hours(24 * 365);
  still.clock = [&never] { return never; };
  CheckContext loaded = context();
  std::atomic<int64_t> looks{0};
  loaded.clock = [&looks] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(8 * looks++); };
  const PdfCheckOutcome calm = outcome_of(pdf, still);
  const PdfCheckOutcome busy = outcome_of(pdf, loaded);
  EXPECT_EQ(busy.state, calm.state) << view_text(busy.view) << "\n" << looks.load() << " looks";
  EXPECT_EQ(busy.overall, calm.overall);
  EXPECT_EQ(texts_of(busy.view.reasons), texts_of(calm.view.reasons));
  EXPECT_EQ(texts_of(busy.view.review), texts_of(calm.view.review));
}

// Scanners and image writers head the free list with generation 65536,
// which qpdf reads; such a file is read, and its page of image only is
// named, never "could not be read".
TEST(CheckAnyPdf, ImageOnlyFilesQpdfReadsAreRead) {
  auto scan = testing::ps_to_scan(
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 18 scalefont setfont\n"
      "72 700 moveto (Card 4111 1111 1111 1111) show\nshowpage\n",
      100);
  ASSERT_TRUE(scan.ok()) << scan.error();
  // The same page as an image writer lays it out: one gray pixel drawn over
  // the page, the free list headed the same way.
  testing::FixturePdf image;
  image.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /image 4 0 R >> >> "
              "/Contents 5 0 R >>")
      .stream(4, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
              std::string_view("\x80", 1))
      .stream(5, "", "q 612 0 0 792 0 0 cm /image Do Q\n")
      .xref_table()
      .trailer()
      .startxref();
  std::string writer = image.str();
  const size_t head = writer.find("0000000000 65535 f");
  ASSERT_NE(head, std::string::npos);
  writer.replace(head, 18, "0000000000 65536 f");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"Ghostscript's pdfimage8", *scan}, {"an image writer's layout", writer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = testing::qpdf_check(testing::pdf_bytes(c.bytes));
    ASSERT_TRUE(checked.ok()) << checked.error();
    ASSERT_TRUE(checked->clean()) << checked->output;
    const PdfCheckOutcome out = outcome_of(c.bytes, context());
    EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
    EXPECT_EQ(out.view.pages_total, 1u);
    EXPECT_EQ(texts_of(out.view.review),
              std::vector<std::string>{"Page content is an image only on page 1, so any text there was not read."})
        << view_text(out.view);
  }
}

// A scan under another program's searchable layer: the page draws an
// image over the whole page and a long invisible line. The line is what
// every reader extracts, yet it was never compared with the image, so the
// page is not one whose text was read, upright or stored turned a quarter.
TEST(CheckAnyPdf, AScanUnderAnotherProgramsLayerIsNotCalledRead) {
  std::string layer;
  for (int i = 0; i < 8; ++i) layer += "Statement of account ";
  for (const char* rotate : {"", "/Rotate 90"}) {
    SCOPED_TRACE(*rotate == '\0' ? "upright" : "turned a quarter");
    testing::FixturePdf scan;
    scan.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ") + rotate +
                       " /Resources << /XObject << /Im 4 0 R >> /Font << /F1 6 0 R >> >> /Contents 5 0 R >>")
        .stream(4, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string_view("\x80", 1))
        .stream(5, "", "q 612 0 0 792 0 0 cm /Im Do Q BT 3 Tr /F1 10 Tf 36 700 Td (" + layer + ") Tj ET")
        .object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
        .xref_table()
        .trailer()
        .startxref();
    auto read = testing::pdftotext_text(testing::pdf_bytes(scan.str()));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_NE(read->find("Statement of account"), std::string::npos);
    const PdfCheckOutcome out = outcome_of(scan.str(), context());
    EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
    const std::vector<std::string> review = texts_of(out.view.review);
    EXPECT_NE(std::find(review.begin(), review.end(),
                        "Page content is an image only on page 1, so any text there was not read."),
              review.end())
        << view_text(out.view);
    for (const ResultNote& n : out.view.checked)
      EXPECT_EQ(n.text.find("no scanned pages"), std::string::npos) << n.text;
  }
}

TEST(CheckAnyPdf, SensitiveValuesMakeOneNoteCountingValues) {
  const std::string two = "BT /F1 12 Tf 72 700 Td (ana@example.org) Tj 0 -20 Td (ben@example.org) Tj ET";
  const std::string three =
      "BT /F1 12 Tf 72 700 Td (cy@example.org) Tj 0 -20 Td (di@example.org) Tj 0 -20 Td (ed@example.org) Tj ET";
  const PdfCheckOutcome five = outcome_of(text_pdf({two, std::string(kPlainPage), three}), context());
  std::vector<ResultNote> notes;
  for (const ResultNote& n : five.view.information) {
    if (n.text.starts_with("Sensitive-looking text")) notes.push_back(n);
  }
  ASSERT_EQ(notes.size(), 1u) << view_text(five.view);
  EXPECT_EQ(notes[0].text, "Sensitive-looking text is visible on pages 1 and 3 (5 values).");
  EXPECT_EQ(notes[0].pages, (std::vector<uint64_t>{1, 3}));

  const PdfCheckOutcome one = outcome_of(text_pdf({"BT /F1 12 Tf 72 700 Td (ana@example.org) Tj ET"}), context());
  bool found = false;
  for (const ResultNote& n : one.view.information) {
    if (n.text == "Sensitive-looking text is visible on page 1 (1 value).") found = true;
  }
  EXPECT_TRUE(found) << view_text(one.view);
  EXPECT_FALSE(sensitive_text_note({}).has_value());
}

// One key set (deriving one is the slow part) seals the report as a saved
// report is sealed, then, its ML-DSA public key no longer its seed's, fails
// to: sealing refuses what it cannot verify.
TEST(CheckAnyPdf, ReportSealedWithInstallKeysAndWithAFailingSigner) {
  auto keys = new_seal_keys();
  ASSERT_TRUE(keys.ok()) << keys.error();
  {
    const JsonSealer sealer(*keys, true);
    CheckContext ctx = context();
    ctx.signer = &sealer;
    const PdfCheckOutcome out = outcome_of(plain_pdf(), ctx);
    EXPECT_EQ(out.state, CheckState::SafeToSend) << view_text(out.view);
    ASSERT_TRUE(out.sealed_report_bytes.has_value());
    EXPECT_TRUE(verify_check_report(*out.sealed_report_bytes, as_span(plain_pdf())).ok());
    const Json body = report_body(*out.sealed_report_bytes);
    EXPECT_EQ(body["signature"]["public_key"], seal_key_id_hex(*keys));
    EXPECT_EQ(body["signature"]["fingerprint"], seal_key_fingerprint(*keys));
    EXPECT_EQ(body["signature"]["key_scope"], "one_time");
    auto rechecked = recheck_pdf(as_span(plain_pdf()), ctx);
    ASSERT_TRUE(rechecked.ok()) << rechecked.error();
    EXPECT_EQ(rechecked->state, CheckState::SafeToSend);
  }
  keys->ml_dsa_public_key[0] ^= 0x01;
  const JsonSealer failing(*keys, false);
  CheckContext ctx = context();
  ctx.signer = &failing;
  const PdfCheckOutcome out = outcome_of(plain_pdf(), ctx);
  EXPECT_EQ(out.state, CheckState::CannotVerify);
  EXPECT_EQ(out.view.state, CheckState::CannotVerify);
  EXPECT_FALSE(out.blocking);
  EXPECT_FALSE(out.sealed_report_bytes.has_value());
  EXPECT_FALSE(out.overall.has_value());
  EXPECT_EQ(out.view.summary, kCheckIncompleteSummary);
  ASSERT_FALSE(out.view.reasons.empty());
  EXPECT_EQ(out.view.reasons[0].text, kCheckOwnResultUnverified);
  EXPECT_EQ(texts_of(out.view.not_checked), limitation_texts());
  EXPECT_EQ(out.view.pages_total, 1u);
}

TEST(CheckAnyPdf, CancelAtEachStepStops) {
  for (uint8_t stop = 0; stop <= 4; ++stop) {
    Steps steps;
    steps.stop_at = stop;
    auto answer = check_any_pdf(as_span(plain_pdf()), context(), steps.callback());
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(std::holds_alternative<CheckCancelled>(*answer)) << int(stop);
    EXPECT_EQ(steps.seen.back(), stop);
  }
}

// ---- Hostile files ---------------------------------------------------------------

std::string flate_stream_object(std::string_view dict, const std::string& data) {
  return "<< " + std::string(dict) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream";
}

// Hostile: a file that must not pass, and the start of the line that says
// what could not be read.
struct Hostile {
  const char* name;
  std::string pdf;
  std::string_view unread = {};
  bool decode_bound = false;
};

// shared_content_pdf: |pages| pages whose content is the one stream
// |content| (Flate), drawing the Helvetica of object 3 as /F1.
std::string shared_content_pdf(size_t pages, const std::string& content) {
  testing::FixturePdf pdf;
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.stream(4, "", content, testing::Compress::Flate);
  for (size_t i = 0; i < pages; ++i) {
    pdf.object(static_cast<int>(10 + i),
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
               "<< /F1 3 0 R >> >> /Contents 4 0 R >>");
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

std::vector<Hostile> hostile_files() {
  std::vector<Hostile> out;
  {
    // 1,100 pages drawing one stream of 16,000 operations.
    std::string many;
    for (int i = 0; i < 16'000; ++i) many += "n\n";
    out.push_back({"content drawn by many pages past the bound", shared_content_pdf(1100, many),
                   kCheckSharedContentReason, true});
  }
  {
    // A page whose content claims Flate and is not.
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    pdf.object(4, flate_stream_object("", "this is not a deflate stream at all"));
    pdf.xref_table().trailer().startxref();
    out.push_back({"invalid Flate in a page", pdf.str(), "Page content could not be read on page 1"});
  }
  const std::string bomb = testing::flate_bomb(600 << 10);
  {
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> "
               "/Contents 4 0 R >>");
    pdf.stream(4, "", kPlainPage);
    pdf.object(5, flate_stream_object("/Type /Metadata /Subtype /XML", bomb));
    pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.xref_table().trailer().startxref();
    out.push_back(
        {"Flate bomb from the catalog", pdf.str(), "The file's hidden metadata block could not be fully read", true});
  }
  {
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    pdf.object(4, flate_stream_object("", bomb));
    pdf.xref_table().trailer().startxref();
    out.push_back({"Flate bomb as page content", pdf.str(), "Page content could not be read on page 1", true});
  }
  out.push_back(
      {"100,000-deep array",
       text_pdf({std::string(kPlainPage)}, "/Deep 100 0 R", {std::string(100000, '[') + std::string(100000, ']')}),
       "Parts of the file's structure can be read in more than one way"});
  {
    // Object stream 8 says its first object is object 8: itself.
    testing::FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> "
               "/Contents 4 0 R >>");
    pdf.stream(4, "", kPlainPage);
    pdf.packed(5, "<< /Self true >>");
    pdf.packed(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.object_stream(8, testing::Compress::No);
    pdf.xref_stream(7);
    pdf.startxref();
    std::string bytes = pdf.str();
    const size_t header = bytes.find("stream\n5 0 ");
    EXPECT_NE(header, std::string::npos);
    if (header != std::string::npos) bytes[header + 7] = '8';
    out.push_back(
        {"object stream containing itself", bytes, "Parts of the file's structure can be read in more than one way"});
  }
  {
    // The trailer's /Prev names its own table.
    std::string pdf = text_pdf({std::string(kPlainPage)});
    const size_t xref = pdf.rfind("startxref\n");
    const std::string offset = pdf.substr(xref + 10, pdf.find('\n', xref + 10) - (xref + 10));
    const size_t trailer = pdf.rfind("/Size");
    pdf.insert(trailer, "/Prev " + offset + " ");
    // The inserted bytes moved nothing before the trailer: the table still
    // starts where startxref says.
    out.push_back({"xref /Prev loop", pdf, kCheckUnreadableReason});
  }
  out.push_back({"page-tree cycle",
                 [] {
                   testing::FixturePdf pdf;
                   pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
                   pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
                   pdf.object(3,
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                              "6 0 R >> >> /Contents 4 0 R >>");
                   pdf.stream(4, "", kPlainPage);
                   pdf.object(5, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>");
                   pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
                   pdf.xref_table().trailer().startxref();
                   return pdf.str();
                 }(),
                 "A page could not be read"});
  out.push_back({"page tree deeper than the walk reads",
                 [] {
                   // 70 nested /Pages nodes above one page.
                   testing::FixturePdf pdf;
                   pdf.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
                   for (int d = 0; d < 70; ++d) {
                     const std::string parent = d == 0 ? "" : "/Parent " + std::to_string(9 + d) + " 0 R ";
                     pdf.object(10 + d,
                                "<< /Type /Pages " + parent + "/Kids [" + std::to_string(11 + d) + " 0 R] /Count 1 >>");
                   }
                   pdf.object(80,
                              "<< /Type /Page /Parent 79 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                              "6 0 R >> >> /Contents 4 0 R >>");
                   pdf.stream(4, "", kPlainPage);
                   pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
                   pdf.xref_table().trailer().startxref();
                   return pdf.str();
                 }(),
                 "Page content could not be read on page 1"});
  out.push_back({"scanned page",
                 [] {
                   testing::FixturePdf pdf;
                   pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
                   pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
                   pdf.object(3,
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
                              "/Im0 5 0 R >> >> /Contents 4 0 R >>");
                   pdf.stream(4, "", "q 612 0 0 792 0 0 cm /Im0 Do Q");
                   pdf.stream(5,
                              "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              std::string(64, '\x80'));
                   pdf.xref_table().trailer().startxref();
                   return pdf.str();
                 }(),
                 "Page content is an image only on page 1"});
  // Pages that show more text than one page is read for: many text
  // operators, and one string longer than the bound by itself.
  std::string operators = "BT /F1 10 Tf 72 720 Td\n";
  for (size_t i = 0; i <= kMaxPageTextOperators; ++i) operators += "() Tj\n";
  out.push_back({"more text operators than a page is read for", text_pdf({operators + "ET"}),
                 "Veskar did not read the text on page 1", true});
  out.push_back({"more text bytes than a page is read for",
                 text_pdf({"BT /F1 10 Tf 72 720 Td (" + std::string(kMaxPageTextBytes + 1, 'w') + ") Tj ET"}),
                 "Veskar did not read the text on page 1", true});
  return out;
}

// Each hostile file is checked once as it is, and, unless its cost is the
// decoding it must bound (which no qpdf run is part of), again with no qpdf
// to be found: the answer must not change.
// A seal line proves nothing about the bytes after it unless it is the
// file's own last line: an earlier revision holding the text, a seal line
// that looks like the end, and an update that hides the text is a file that
// keeps an earlier version, even when it is "sealed" again at the end.
TEST(CheckAnyPdf, ASealLineBetweenRevisionsHidesNoUpdate) {
  const std::string secret = "BT /F1 12 Tf 72 700 Td (Account 4417 1234 5678 9113) Tj ET";
  std::string pdf = text_pdf({secret}) + "%%VESKAR-SEAL v2 1234 16384\n";
  const size_t prev = pdf.rfind("startxref\n") + 10;
  const std::string prev_offset = pdf.substr(prev, pdf.find('\n', prev) - prev);
  const size_t object = pdf.size();
  pdf += "11 0 obj\n<< /Length " + std::to_string(kPlainPage.size()) + " >>\nstream\n" + std::string(kPlainPage) +
         "\nendstream\nendobj\n";
  const size_t table = pdf.size();
  char row[24];
  std::snprintf(row, sizeof row, "%010zu 00000 n \n", object);
  pdf += "xref\n0 1\n0000000000 65535 f \n11 1\n" + std::string(row) + "trailer\n<< /Size 12 /Root 1 0 R /Prev " +
         prev_offset + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  for (const std::string& file : {pdf, pdf + "%%VESKAR-SEAL v2 1234 16384\n"}) {
    const PdfCheckOutcome out = outcome_of(file, context());
    EXPECT_NE(out.state, CheckState::SafeToSend) << view_text(out.view);
    bool earlier = false;
    for (const std::string& line : all_lines(out.view))
      earlier = earlier || line.find("earlier version") != std::string::npos;
    EXPECT_TRUE(earlier) << view_text(out.view);
  }
}

TEST(CheckAnyPdf, HostileFilesNeverPassAndSayWhatWasNotRead) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  for (const Hostile& h : hostile_files()) {
    SCOPED_TRACE(h.name);
    const PdfCheckOutcome out = outcome_of(h.pdf, context());
    EXPECT_NE(out.state, CheckState::SafeToSend) << view_text(out.view);
    bool named = false;
    for (const std::string& line : all_lines(out.view)) named = named || line.starts_with(h.unread);
    EXPECT_TRUE(!h.unread.empty() && named) << view_text(out.view);
    if (h.decode_bound) continue;
    setenv("PATH", "/nonexistent-veskar-path", 1);
    const char* qpdf_bin = std::getenv("QPDF_BIN");
    const std::string saved_bin = qpdf_bin != nullptr ? qpdf_bin : "";
    unsetenv("QPDF_BIN");
    EXPECT_EQ(outcome_of(h.pdf, context()).view, out.view);
    setenv("PATH", saved.c_str(), 1);
    if (qpdf_bin != nullptr) setenv("QPDF_BIN", saved_bin.c_str(), 1);
  }
}

// repeated returns |unit| |times| over.
std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// form_drawn_pdf: one page drawing one small form of text |times| times.
std::string form_drawn_pdf(size_t times) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>",
             "BT /F1 12 Tf 72 700 Td (Quarterly) Tj ET");
  pdf.stream(5, "", repeated("/X Do\n", times), testing::Compress::Flate);
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 4 0 R >> >> "
             "/Contents 5 0 R >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// shared_widths_pdf: one page showing a letter in each of |fonts| fonts,
// all naming one /Widths array of |widths| numbers.
std::string shared_widths_pdf(int fonts, int widths) {
  testing::FixturePdf pdf;
  std::string names, content = "BT 72 700 Td\n";
  for (int f = 0; f < fonts; ++f) {
    names += "/F" + std::to_string(f) + " " + std::to_string(100 + f) + " 0 R ";
    content += "/F" + std::to_string(f) + " 12 Tf (a) Tj\n";
  }
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  pdf.object(3, "[" + repeated("500 ", static_cast<size_t>(widths)) + "]");
  pdf.stream(4, "", content + "ET", testing::Compress::Flate);
  for (int f = 0; f < fonts; ++f) {
    pdf.object(100 + f,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 0 "
               "/LastChar " +
                   std::to_string(widths - 1) + " /Widths 3 0 R >>");
  }
  pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + names +
                     " >> >> /Contents 4 0 R >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The Check's reading is bounded by one work meter, sized by the file: a
// small file that asks for much reading (many numbers in one operation, a
// long string of glyphs, many operations, one stream many pages draw) gives
// no result, and the reason names what there was too much of. Here the
// meter is made small; sized by the file, the same files are read.
TEST(CheckAnyPdf, WorkPastTheMeterGivesNoResultNamingWhatWasTooMuch) {
  const auto reason = [](const char* what) {
    return std::string("The file holds more ") + what +
           " than Veskar reads in a file of its size, so it was not checked.";
  };
  struct Case {
    const char* name;
    std::string pdf;
    std::string reason;
  };
  const Case cases[] = {
      {"numbers in one TJ", text_pdf({"BT /F1 12 Tf 72 700 Td [" + repeated("0 ", 100'000) + "(a)] TJ ET"}),
       reason("numbers and other values")},
      {"glyphs in one Tj", text_pdf({"BT /F1 1 Tf 0 700 Td (" + std::string(100'000, 'a') + ") Tj ET"}),
       reason("glyphs of text")},
      {"operations", text_pdf({repeated("n\n", 100'000)}), reason("content operations")},
      {"one stream drawn by many pages", shared_content_pdf(40, repeated("0 0 m\n", 2000)),
       reason("numbers and other values")},
      // Each drawing of a form places its glyphs again, on the glyphs the
      // drawings before it placed.
      {"one form of text drawn many times on one page", form_drawn_pdf(300), reason("glyphs of text")},
      // Read once here, but by the renderer once for every font naming it.
      {"one /Widths array named by many fonts", shared_widths_pdf(40, 1000), reason("font table entries")},
      // Little to read, but every page drawn twice by the renderer.
      {"many pages of text to draw", shared_content_pdf(40, std::string(kPlainPage)),
       reason("pages to draw (their pixels at the resolution their text needs, and the images, groups and masks they "
              "draw)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckContext small = context();
    small.work_units = 50'000;
    const PdfCheckOutcome out = outcome_of(c.pdf, small);
    EXPECT_EQ(out.state, CheckState::CannotVerify);
    EXPECT_FALSE(out.sealed_report_bytes.has_value());
    EXPECT_EQ(texts_of(out.view.reasons), std::vector<std::string>{c.reason}) << view_text(out.view);
    const PdfCheckOutcome read = outcome_of(c.pdf, context());
    EXPECT_NE(texts_of(read.view.reasons), std::vector<std::string>{c.reason}) << view_text(read.view);
  }
}

// A file that holds more than the object model reads (here a
// cross-reference table listing more objects than one load reads) is
// refused naming what it held too much of, never as a file that is not a
// PDF.
TEST(CheckAnyPdf, AFileTooLargeToLoadIsNamedNotCalledNotAPdf) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  const size_t table = pdf.size();
  const size_t listed = kMaxLoadObjects + 1;
  std::string rows = "xref\n0 " + std::to_string(listed + 1) + "\n0000000000 65535 f \n";
  for (size_t k = 0; k < listed; ++k) rows += "0000000009 00000 n \n";
  pdf.raw(rows + "trailer\n<< /Size " + std::to_string(listed + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(table) + "\n%%EOF\n");
  const PdfCheckOutcome out = outcome_of(pdf.str(), context());
  EXPECT_EQ(out.state, CheckState::CannotVerify);
  EXPECT_EQ(texts_of(out.view.reasons), std::vector<std::string>{std::string(kCheckTooMuchToLoadReason) +
                                                                 load_objects_refusal(listed).detail + "."});
}

// Content drawn by many pages within the bound is read on every page that
// draws it, as if each page had its own copy.
TEST(CheckAnyPdf, SharedContentWithinTheBoundIsReadOnEveryPage) {
  const PdfCheckOutcome plain = outcome_of(shared_content_pdf(3, std::string(kPlainPage)), context());
  EXPECT_EQ(plain.state, CheckState::SafeToSend) << view_text(plain.view);
  EXPECT_EQ(plain.view.pages_read, 3u);

  const PdfCheckOutcome card =
      outcome_of(shared_content_pdf(3, "BT /F1 12 Tf 72 700 Td (ana@example.org) Tj ET"), context());
  std::optional<std::vector<uint64_t>> pages;
  for (const ResultNote& n : card.view.information) {
    if (n.text.starts_with("Sensitive-looking text")) pages = n.pages;
  }
  EXPECT_EQ(pages, (std::vector<uint64_t>{1, 2, 3})) << view_text(card.view);
}

// private_data_pdf: one page of plain text whose /PieceInfo holds one
// stream of a program's private data, |dict| and |data| as given.
std::string private_data_pdf(std::string_view dict, const std::string& data) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R /PieceInfo << /App << /Private 20 0 R >> >> >>");
  pdf.stream(4, "", kPlainPage);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  pdf.stream(20, dict, data);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// A program's private data is searched as far as it decodes; data that
// decodes in full within the bound is reviewed when it holds words, and data
// the Check could not read to its end keeps the file from Safe to Send,
// saying what was not read. Image data holds no text to read.
TEST(CheckAnyPdf, PrivateDataNotReadInFullIsNotSafe) {
  const std::string settings = "<< /Tool (Layout) /Grid 12 /Guides [72 144 216] /Notes (kept for the editor) >>";
  constexpr std::string_view kPrivateWords = "Text is stored where no page shows it: in application data (/PieceInfo)";
  const std::string crypt = "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null]";
  const std::string crypt_twice =
      "/Filter [/Crypt /FlateDecode /FlateDecode] /DecodeParms [<< /Name /Identity >> null null]";
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    CheckState state;
    std::string_view reason = {};
  };
  const Case cases[] = {
      // Words in a program's private data are stored where no page shows
      // them: read in full, they are named for a person to read.
      {"plain private data", "", settings, CheckState::NeedsReview, kPrivateWords},
      {"private data behind /Crypt and a Flate layer", crypt, testing::flate_compress(settings),
       CheckState::NeedsReview, kPrivateWords},
      {"private data holding no words", "", "<< /Tool (Layout) /Grid 12 /Guides [72 144 216] >>",
       CheckState::SafeToSend},
      {"image data that does not decode", "/Filter /DCTDecode", "\xFF\xD8 not a picture", CheckState::SafeToSend},
      {"a Flate layer that stops short", "/Filter /FlateDecode", testing::flate_compress(settings).substr(0, 12),
       CheckState::CannotVerify, "A program's private data in the file could not be fully read"},
      {"a filter the Check does not know", "/Filter /Unknown", settings, CheckState::CannotVerify,
       "A program's private data in the file could not be fully read"},
      // Nested compression is read one layer deep, never to its end.
      {"a few bytes in two Flate layers", crypt_twice, testing::flate_compress(testing::flate_compress(settings)),
       CheckState::CannotVerify, "A program's private data in the file could not be fully read"},
      {"32 MiB behind /Crypt and two Flate layers", crypt_twice, testing::flate_compress(testing::flate_bomb(32 << 10)),
       CheckState::CannotVerify, "A program's private data in the file could not be fully read"},
      {"32 MiB behind /Crypt and one Flate layer", crypt, testing::flate_bomb(32 << 10), CheckState::CannotVerify,
       "A program's private data in the file could not be fully read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfCheckOutcome out = outcome_of(private_data_pdf(c.dict, c.data), context());
    EXPECT_EQ(out.state, c.state) << view_text(out.view);
    bool named = c.reason.empty();
    for (const std::string& line : all_lines(out.view)) named = named || line.starts_with(c.reason);
    EXPECT_TRUE(named) << view_text(out.view);
  }
}

}  // namespace
}  // namespace veskar
