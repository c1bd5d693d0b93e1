// What the redaction command tests work with: the states the commands keep,
// an approved output folder in a private temporary folder, the seal key
// store on the in-memory keyring (for the denial a real keyring cannot be
// made to show on demand), a clock the test sets, and a two-page document
// Ghostscript makes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_fixtures.hpp"
#include "memory_keyring.hpp"
#include "seal/keystore_internal.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"

namespace veskar::redaction_testing {

// kJan2: 2026-01-02T03:04:05Z.
inline constexpr int64_t kJan2 = 1767323045;

// text_document: page 1 "Secret Walrus keeps Bravo" and "Type one Charlie
// words", page 2 "Second page Quokka stays".
inline const std::string& text_document() {
  static const std::string pdf = testing::make_pdf(testing::ps_text_document());
  return pdf;
}

inline std::vector<uint8_t> document_bytes() { return {text_document().begin(), text_document().end()}; }

// region_on: the region over |word| of the text document, as the interface
// sends it.
inline RegionInput region_on(size_t page, std::string_view word, std::string reason) {
  auto r = testing::word_region(text_document(), page, word, reason);
  EXPECT_TRUE(r) << word;
  if (!r) return {};
  return RegionInput{r->page, r->x, r->y, r->width, r->height, std::move(reason)};
}

// pdf_text: what pdftotext reads of |pdf| (|args| before the file name).
inline std::string pdf_text(const std::vector<uint8_t>& pdf, const std::vector<std::string>& args = {}) {
  auto text = testing::pdftotext_text(testing::pdf_bytes(pdf), args);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
  return text.ok() ? *text : std::string();
}

inline LabelInput label_over(const RegionInput& r, std::string text) {
  return LabelInput{r.page, r.x, r.y, r.width, r.height, std::move(text), std::nullopt};
}

class RedactionRig {
 public:
  RedactionRig() {
    char pattern[] = "/tmp/veskar-redaction-rig-XXXXXX";
    root_ = mkdtemp(pattern);
    store_.config_dir = root_ + "/config";
    store_.client = &keyring;
    services.seal_keys = [this] { return keystore_detail::load_or_create_seal_key_with(store_); };
    services.now = [this] { return now; };
    write_paths.folders.with([&](PathSet& s) { s.insert(root_ + "/out"); });
  }
  ~RedactionRig() { std::filesystem::remove_all(root_); }
  RedactionRig(const RedactionRig&) = delete;
  RedactionRig& operator=(const RedactionRig&) = delete;

  // approved: a path in the approved output folder (nothing is written).
  std::string approved(std::string_view name) const { return root_ + "/out/" + std::string(name); }
  // unapproved: a path no dialog chose.
  std::string unapproved(std::string_view name) const { return root_ + "/elsewhere/" + std::string(name); }

  // request: the text document with |regions|, to an approved output.
  RedactRequest request(std::vector<RegionInput> regions, std::vector<LabelInput> labels = {}) const {
    RedactRequest r;
    r.input = document_bytes();
    r.output_path = approved("redacted.pdf");
    r.source_filename = "statement.pdf";
    r.regions = std::move(regions);
    // Boxes, unless labels stand in for the words, as every flow that
    // stamps labels asks: a black label on a black box shows nothing.
    r.draw_box = labels.empty();
    r.labels = std::move(labels);
    return r;
  }

  size_t pending_count() {
    size_t n = 0;
    pending.with([&](PendingDeliveryStore& s) { n = s.entries.size(); });
    return n;
  }

  testing::MemoryKeyring keyring;
  ApprovedWritePaths write_paths;
  PendingDeliveries pending;
  Candidates candidates;
  Rfc3339Instant now{kJan2, 0};

 private:
  std::string root_;
  keystore_detail::SealKeyStore store_;

 public:
  RedactionServices services{write_paths, pending, candidates};
};

}  // namespace veskar::redaction_testing
