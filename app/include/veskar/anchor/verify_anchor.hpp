// Verification of a timestamp anchor against a presented PDF, offline: the
// PDF's digest against the sidecar's leaf, the Merkle path to the anchored
// root, and the token against that root and the pinned TSA roots. Each
// finding is reported on its own; the sidecar's claims about itself are
// echoed, never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"

namespace veskar {

// AnchorVerification: the answer, members in the order they are written.
struct AnchorVerification {
  bool sidecar_parsed = false;
  bool claims_anchored = false;
  bool digest_matches_pdf = false;
  bool merkle_path_valid = false;
  bool token_self_consistent = false;
  bool message_imprint_matches_root = false;
  bool chain_validated_to_pinned_root = false;
  bool anchor_valid = false;
  std::optional<std::string> tst_gen_time;
  std::optional<std::string> tsa_url;
  std::optional<std::string> policy_oid;
  std::vector<std::string> warnings;
  bool operator==(const AnchorVerification&) const = default;
};

// anchor_check_failure returns the answer with every flag false, no texts
// and |message| as the only warning.
AnchorVerification anchor_check_failure(std::string message);

// anchor_verification_json returns |v| as a JSON object, members in order.
OrderedJson anchor_verification_json(const AnchorVerification& v);

// check_anchor verifies the sidecar |anchor_json| against |pdf|. The anchor
// is valid only when the PDF's digest, the path, the token's consistency,
// its imprint over the anchored root and its chain to a pinned root all
// hold. |roots_pem| replaces the compiled-in roots (tests pin their own).
AnchorVerification check_anchor(std::span<const uint8_t> pdf, std::string_view anchor_json);
AnchorVerification check_anchor(std::span<const uint8_t> pdf, std::string_view anchor_json, std::string_view roots_pem);

}  // namespace veskar
