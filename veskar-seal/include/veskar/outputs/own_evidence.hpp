// The program's own evidence in a PDF (the seal tail, the embedded report
// "veskar-audit.json", the seal attachment "veskar-seal.env") as every plain
// write path sees it: a save, a print and a signing may pass on evidence that
// still proves the file, never evidence that no longer does. Broken evidence
// is removed before such a write (strip_broken_evidence), a written copy is
// checked once read back (check_written_copy), and the attachment test asks
// whether a sealed file's own attachments are exactly what its seal made
// (seal_attachment_intact).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// The refusal of a document whose broken evidence cannot be removed.
inline constexpr const char* kBrokenEvidenceRefusal =
    "This file carries Veskar's redaction report or seal, but it has changed since it was sealed and the report "
    "could not be removed, so it was not saved. Nothing was written.";
inline constexpr const char* kWrittenCopyDiffers = "the file read back is not the file that was written";

// The attachments the program writes itself, in the order they are removed.
inline constexpr std::array<std::string_view, 2> kReservedEvidenceNames = {"veskar-audit.json", "veskar-seal.env"};

// EvidenceOutcome: the bytes to hand on and whether broken evidence was
// stripped from them.
struct EvidenceOutcome {
  std::vector<uint8_t> bytes;
  bool stripped = false;
};

// EvidenceStripper: PDF bytes in; the bytes to use, or the refusal sentence.
using EvidenceStripper = std::function<Result<EvidenceOutcome>(std::span<const uint8_t>)>;

// carries_own_evidence answers whether |pdf| holds any of the program's own
// evidence, intact or not: a seal tail of any version, "veskar-audit.json"
// or "veskar-seal.env".
bool carries_own_evidence(std::span<const uint8_t> pdf);

// own_evidence_broken answers whether |pdf| carries own evidence that does
// not prove it.
bool own_evidence_broken(std::span<const uint8_t> pdf);

// strip_broken_evidence passes a document whose own evidence is intact, or
// which carries none, through unchanged (stripped false). A document whose
// evidence is broken comes back re-saved without the two reserved
// attachments, its other attachments kept in order in one flat
// embedded-files node and in the catalog's /AF (stripped true); the seal tail
// goes with the re-save. When that does not leave a document free of own
// evidence, or the document cannot be edited, the answer is
// kBrokenEvidenceRefusal (followed by " (" the engine's sentence ")" for an
// edit that failed): a broken document is never handed on.
Result<EvidenceOutcome> strip_broken_evidence(std::span<const uint8_t> pdf);

// keep_intact_evidence passes a document without evidence of the program, or
// whose evidence is intact, through unchanged (stripped false), and refuses
// any other (kBrokenEvidenceRefusal): it removes nothing.
Result<EvidenceOutcome> keep_intact_evidence(std::span<const uint8_t> pdf);

// check_written_copy answers success when |read_back| is exactly |written|
// and |written| carries no broken own evidence; else kWrittenCopyDiffers or
// kBrokenEvidenceRefusal.
Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written);

// SealAttachmentCheck: whether "veskar-seal.env" is exactly the sealed region
// of a strictly valid version-2 seal (held once, in the program's own form,
// unfiltered), and whether the embedded report verifies against the seal.
struct SealAttachmentCheck {
  bool region_intact = false;
  bool report_verifies = false;
  bool operator==(const SealAttachmentCheck&) const = default;
};

// seal_attachment_intact answers both flags for |pdf|. Never fails: every
// problem reads as false.
SealAttachmentCheck seal_attachment_intact(std::span<const uint8_t> pdf);

}  // namespace veskar
