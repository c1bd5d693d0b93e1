// The one judge of a version-2 seal: given a sealed PDF or JSON sidecar and
// its parsed tail line, checks the container byte by byte, decodes the
// envelope and core, checks that the core describes this very file,
// recomputes the digest, verifies every signature leg and answers a verdict
// with one sentence. It never fails: every defect becomes an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/seal/legs.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {

// SealVerdict: what a seal says about its file.
enum class SealVerdict : uint8_t {
  valid = 0,                // the file is exactly what was sealed
  policy_insufficient = 1,  // every verified signature holds, but no P-384 leg verified
  invalid = 2,              // the file or its seal differs from what was signed
  unsupported = 3,          // the seal uses something this version cannot judge
};

// seal_verdict_name returns "valid", "policy_insufficient", "invalid" or
// "unsupported", the names written when a verdict is shown in JSON.
const char* seal_verdict_name(SealVerdict verdict);

// LegOutcome is the result of one signature leg.
struct LegOutcome {
  uint64_t alg_id = 0;
  LegResult result = LegResult::not_checked;
  friend bool operator==(const LegOutcome&, const LegOutcome&) = default;
};

// SealV2Outcome is the answer of verify_seal_v2. The key fields and
// excludes_signature_value are filled once the core has been decoded and
// accepted; refusals before that carry none of them.
struct SealV2Outcome {
  std::vector<LegOutcome> legs;                // one per leg in envelope order; empty when stopped earlier
  std::vector<std::string> notes;              // always empty here; seal detection appends notes
  std::optional<std::string> error;            // the reason for any verdict other than valid
  std::optional<std::string> key_fingerprint;  // 47 characters
  std::optional<std::string> key_id;           // 96 lowercase hex digits
  std::optional<std::string> report_binding;   // core key 8 as 96 lowercase hex digits
  uint32_t policy_epoch = seal_v2::kPolicyEpoch;
  bool excludes_signature_value = false;
  SealVerdict verdict = SealVerdict::invalid;
};

// verify_seal_v2 judges the seal of |file| whose tail line parsed as |tail|.
// |expected_subject| is what a JSON sidecar must be (1 a Check report, 2 a
// batch production manifest); PDFs pass 0. Runs each ML-DSA-87 leg on the
// ML-DSA thread and waits for it; keeps no state between calls.
SealV2Outcome verify_seal_v2(std::span<const uint8_t> file, const SealTail& tail, SealCarrier carrier,
                             uint64_t expected_subject);

}  // namespace veskar
