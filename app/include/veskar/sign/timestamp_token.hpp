// Offline verification of an RFC 3161 time-stamp token: whether it is
// internally consistent, whether it stamps the expected digest, and whether
// its signer chains, at the token's own time, to one of the two TSA roots
// compiled into the program. It never fails: every problem is a false flag
// and, for most, a warning sentence; which flags count is the caller's call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// TimestampTokenCheck: what the verifier established.
struct TimestampTokenCheck {
  bool token_self_consistent = false;
  bool message_imprint_matches = false;
  // Implies the signer's certificate carries the timeStamping extended key
  // usage.
  bool chain_validated_to_pinned_root = false;
  std::optional<std::string> gen_time;  // RFC 3339, "+00:00"
  std::optional<std::string> policy_oid;
  std::vector<std::string> warnings;
  bool operator==(const TimestampTokenCheck&) const = default;
};

// The largest token examined; a larger one does not parse.
inline constexpr size_t kMaxTimestampTokenBytes = size_t(1) << 20;

// pinned_tsa_roots_pem returns the compiled-in roots: DigiCert Trusted Root
// G4, then DigiCert Assured ID Root CA.
std::string_view pinned_tsa_roots_pem();

// verify_timestamp_token checks |token| (a BER or DER ContentInfo holding
// SignedData) against |expected_imprint| and the compiled-in roots.
TimestampTokenCheck verify_timestamp_token(std::span<const uint8_t> token, std::span<const uint8_t> expected_imprint);

// verify_timestamp_token_with_roots is the same check with the roots taken
// from |roots_pem| (tests pin a root of their own; the program's callers use
// the compiled-in pair).
TimestampTokenCheck verify_timestamp_token_with_roots(std::span<const uint8_t> token,
                                                      std::span<const uint8_t> expected_imprint,
                                                      std::string_view roots_pem);

}  // namespace veskar
