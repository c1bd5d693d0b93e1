/*
 * Checks that an envelope attachment counts as intact only in a validly sealed file, by running
 * sealed, altered and unsealed inputs through the same call.
 */
#include "veskar/seal/envelope_attachment.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pdf_seal_fixture.hpp"

namespace veskar {
namespace {

TEST(EnvelopeAttachment, OnlyTheExactRegionOfAValidSealIsIntact) {
  const std::vector<uint8_t>& sealed = seal_testing::sealed_sample();
  std::vector<uint8_t> page_changed = sealed;
  const size_t text = std::string(page_changed.begin(), page_changed.end()).find(seal_testing::kSampleText);
  ASSERT_NE(text, std::string::npos);
  // Flips one bit of the page text. The envelope itself stays as it was, so a false answer shows
  // that the whole seal is judged, not just the attachment's bytes.
  page_changed[text] ^= 1;
  struct Row {
    const char* name;
    std::vector<uint8_t> pdf;
    bool intact;
  };
  const Row rows[] = {
      {"a sealed output", sealed, true},
      {"one page byte changed after sealing", page_changed, false},
      {"a report but no seal", seal_testing::sample_pdf_with_report(), false},
      {"an envelope name held twice, no seal", seal_testing::pdf_naming_twice("veskar-seal.env", "x").bytes, false},
      {"not a PDF", {'%', 'P'}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seal_envelope_attachment_intact(row.pdf), row.intact);
  }
}

}  // namespace
}  // namespace veskar
