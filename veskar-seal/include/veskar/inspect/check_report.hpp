// The check report: the sealed record of one Check. Its file is the
// presented-mode version-2 report written compactly (keys in ascending byte
// order, no whitespace), then a 16,384-byte seal region and the tail line
// "\n%%VESKAR-SEAL v2 {offset} 16384\n" (seal_json_sidecar, subject 1); the
// Check's in-memory report may instead end in a version-1 tail. A JSON reader
// stops at the end of the value and a verifier starts at the tail, so one file
// serves both. verify_check_report is what every check result passes before
// its verdict is shown, and what a saved report is held to when read back.
#pragma once

#include <cstdint>
#include <span>

#include "veskar/base/result.hpp"
#include "veskar/views/check_validate.hpp"

namespace veskar {

// verify_check_report returns the validation of the report |report| carries
// (sealed either way) against the checked file |file|, in presented mode, or
// one sentence: its seal does not verify, it carries none, the body fails
// validation, or it describes other bytes than |file|.
Result<ValidatedAuditV2> verify_check_report(std::span<const uint8_t> report, std::span<const uint8_t> file);

}  // namespace veskar
