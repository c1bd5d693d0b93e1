/*
 * Builds the PDFs in memory, each stage from the one before: a plain page, the page with the
 * report attached, then the sealed file. Attaching or sealing can fail; these helpers return
 * values, so they record the failure with ADD_FAILURE and hand back the plain PDF or an empty
 * vector instead of stopping the test. A separate builder writes a document by hand whose name
 * tree lists one file twice.
 */
#include "pdf_seal_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "fixture_pdf.hpp"
#include "seal_fixture.hpp"
#include "seal_test_support.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar::seal_testing {

// The same string is attached to the PDF and passed to seal_pdf_v2 as the report to bind, so both
// see identical bytes.
const std::string kSampleReport = "{\"schema\":\"veskar.audit/v2\",\"overall\":\"pass\"}";
const std::string kSampleText = "Sealed and unchanged";

std::vector<uint8_t> sample_pdf() {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
              " /Resources << /Font << /F1 5 0 R >> >> >>")
      .stream(4, "", "BT /F1 24 Tf 72 700 Td (" + kSampleText + ") Tj ET")
      .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.bytes();
}

std::vector<uint8_t> sample_pdf_with_report() {
  const std::vector<uint8_t> pdf = sample_pdf();
  auto attached = attach_to_pdf(std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size()),
                                "veskar-audit.json", "application/json", "", kSampleReport);
  if (!attached) {
    ADD_FAILURE() << engine_error_text(attached.error());
    return pdf;
  }
  return {attached->bytes.begin(), attached->bytes.end()};
}

const std::vector<uint8_t>& sealed_sample() {
  // The lambda runs on the first call only, and the result lives until the program ends, so the
  // returned reference stays valid. A failure is kept as well: later callers get the same empty
  // vector without a new failure message.
  static const std::vector<uint8_t> sealed = [] {
    const std::vector<uint8_t> pdf = sample_pdf_with_report();
    auto minted = seal_pdf_v2(pdf, fixture_keys(), byte_span_of(kSampleReport));
    if (!minted) {
      ADD_FAILURE() << mint_error_text(minted.error());
      return std::vector<uint8_t>{};
    }
    return std::move(minted).value();
  }();
  return sealed;
}

DuplicatePdf pdf_naming_twice(std::string_view name, std::string_view data) {
  const std::string n(name);
  testing::FixturePdf pdf;
  // The name goes into PDF literal strings unescaped, so callers must pass one without backslashes
  // or unbalanced parentheses.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(" + n + ") 4 0 R (" + n +
                    ") 4 0 R] >> >> >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .object(4, "<< /Type /Filespec /F (" + n + ") /UF (" + n + ") /EF << /F 5 0 R >> >>")
      .stream(5, "/Type /EmbeddedFile", data)
      .xref_table()
      .trailer()
      .startxref();
  const std::string& text = pdf.str();
  DuplicatePdf out;
  // Searches from the start of object 5, so that its own stream keyword is found first; adding 7
  // steps over "stream" and its newline to the first data byte.
  out.data_offset = *pdf.offset_of(5) + text.substr(*pdf.offset_of(5)).find("stream\n") + 7;
  out.bytes = pdf.bytes();
  return out;
}

std::vector<uint8_t> appended(std::vector<uint8_t> bytes, std::string_view suffix) {
  bytes.insert(bytes.end(), suffix.begin(), suffix.end());
  return bytes;
}

Ed25519SigningKey v1_key() {
  std::array<uint8_t, 32> seed{};
  // The seed is 0x40, 0x41 and so on up to 0x5F, so every call yields the same key.
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0x40 + i);
  return Ed25519SigningKey::from_seed(seed);
}

}  // namespace veskar::seal_testing
