// The program's own evidence in a PDF (the seal tail, the embedded report
// "veskar-audit.json", the seal attachment "veskar-seal.env") as every plain
// write path sees it: a save, a print and a signing may pass on evidence that
// still proves the file, never evidence that no longer does.
//
// Removing broken evidence needs the attachment editor that the stripping
// routine will bring. Until it exists, the stripper the callers take is
// keep_intact_evidence: it passes what needs no removal and refuses the rest,
// so nothing broken is ever handed on and nothing claims to have been
// stripped.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar {

// The refusal of a document whose broken evidence cannot be removed.
inline constexpr const char* kBrokenEvidenceRefusal =
    "This file carries Veskar's redaction report or seal, but it has changed since it was sealed and the report "
    "could not be removed, so it was not saved. Nothing was written.";
inline constexpr const char* kWrittenCopyDiffers = "the file read back is not the file that was written";

// EvidenceOutcome: the bytes to hand on and whether broken evidence was
// removed from them.
struct EvidenceOutcome {
  std::vector<uint8_t> bytes;
  bool removed = false;
};

// EvidenceStripper: PDF bytes in; the bytes to use, or the refusal sentence.
using EvidenceStripper = std::function<Result<EvidenceOutcome>(std::span<const uint8_t>)>;

// carries_own_evidence answers whether |pdf| holds any of the program's own
// evidence, intact or not: a seal tail of any version, "veskar-audit.json"
// or "veskar-seal.env".
bool carries_own_evidence(std::span<const uint8_t> pdf);

// own_evidence_broken answers whether |pdf| carries own evidence that does
// not prove it: anything but a seal that strictly verifies over the whole
// file counts as broken.
bool own_evidence_broken(std::span<const uint8_t> pdf);

// keep_intact_evidence passes a document without evidence of the program, or
// whose seal is valid, through unchanged (removed false), and refuses any
// other (kBrokenEvidenceRefusal): it removes nothing.
Result<EvidenceOutcome> keep_intact_evidence(std::span<const uint8_t> pdf);

// check_written_copy answers success when |read_back| is exactly |written|
// and carries no broken own evidence; else kWrittenCopyDiffers or
// kBrokenEvidenceRefusal.
Status check_written_copy(std::span<const uint8_t> read_back, std::span<const uint8_t> written);

}  // namespace veskar
