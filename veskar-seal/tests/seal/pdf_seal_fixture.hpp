// PDFs for the minting and detection tests: a one-page text document, the
// same with an embedded audit report, its sealed form (minted once per test
// program), and documents whose embedded-files tree names one file twice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/seal/seal_v1.hpp"

namespace veskar::seal_testing {

// The report embedded as "veskar-audit.json" in sample_pdf_with_report.
extern const std::string kSampleReport;
// The text the sample page shows.
extern const std::string kSampleText;

// sample_pdf returns a one-page PDF showing kSampleText, without attachments.
std::vector<uint8_t> sample_pdf();

// sample_pdf_with_report returns sample_pdf with kSampleReport embedded.
std::vector<uint8_t> sample_pdf_with_report();

// sealed_sample returns sample_pdf_with_report sealed by seal_pdf_v2 with the
// fixture keys, binding the report; made once.
const std::vector<uint8_t>& sealed_sample();

// DuplicatePdf is a document whose embedded-files tree names |name| twice,
// both entries pointing at one unfiltered stream holding |data|.
struct DuplicatePdf {
  std::vector<uint8_t> bytes;
  uint64_t data_offset = 0;  // where the stream's data starts
};
DuplicatePdf pdf_naming_twice(std::string_view name, std::string_view data);

// appended returns |bytes| followed by |suffix|.
std::vector<uint8_t> appended(std::vector<uint8_t> bytes, std::string_view suffix);

// v1_key returns the Ed25519 key the version-1 cases are sealed with.
Ed25519SigningKey v1_key();

}  // namespace veskar::seal_testing
