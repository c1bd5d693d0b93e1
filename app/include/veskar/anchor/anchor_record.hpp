// Timestamp anchors: offline-checkable proof that a published output existed,
// byte for byte, no later than a time an RFC 3161 authority certified. The
// ".anchor.json" sidecar (schema "veskar.anchor/v1"), the request that makes
// one for a leaf digest, its writer and its strict reader. Anchoring never
// fails its caller: every failure is recorded inside the record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/sign/timestamp_request.hpp"

namespace veskar {

inline constexpr const char* kAnchorSchema = "veskar.anchor/v1";
inline constexpr const char* kAnchorSidecarSuffix = ".anchor.json";
inline constexpr const char* kAnchorBadLeafSentence = "internal: leaf digest is not a 32-byte hex SHA-256";
inline constexpr const char* kAnchorTokenFailedSentence = "TSA token failed local verification";

enum class MerklePosition { Left, Right };

// MerkleStep: one step of a proof path. With Left the parent is SHA-256 of
// the sibling's bytes then the node's; with Right the node's then the
// sibling's.
struct MerkleStep {
  std::string sibling;  // hexadecimal
  MerklePosition position = MerklePosition::Left;
  bool operator==(const MerkleStep&) const = default;
};

// TsaInfo: the authority asked.
struct TsaInfo {
  std::string url;
  std::optional<std::string> policy_oid;
  bool operator==(const TsaInfo&) const = default;
};

// GenerationChecks: the token check made when the token was obtained.
struct GenerationChecks {
  bool message_imprint_matches = false;
  bool token_self_consistent = false;
  bool chain_validated_to_pinned_root = false;
  std::vector<std::string> warnings;
  bool operator==(const GenerationChecks&) const = default;
};

// AnchorRecord: one sidecar, members in the order they are written.
struct AnchorRecord {
  std::string schema;
  std::string requested_at;
  std::string digest_algorithm;
  std::string leaf_digest;
  std::vector<MerkleStep> merkle_path;
  std::string anchored_root;
  bool anchored = false;
  TsaInfo tsa;
  std::optional<std::string> token_der_base64;
  std::optional<std::string> tst_gen_time;
  std::optional<GenerationChecks> verified_at_generation;
  std::optional<std::string> error;
  bool operator==(const AnchorRecord&) const = default;
};

// new_anchor_record returns the record of a failed attempt: the texts as
// given (|leaf| as both leaf and root; the URL without a user name or
// password it may carry), an empty path, not anchored, no token, |error|.
AnchorRecord new_anchor_record(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at,
                               std::string_view error);

// AnchorRequestOptions: the exchange's options and the roots the token must
// chain to (the compiled-in pair unless a test pins its own).
struct AnchorRequestOptions {
  TimestampExchangeOptions exchange;
  std::optional<std::string> roots_pem;
};

// request_anchor obtains a token over the 32 bytes |leaf| (64 hexadecimal
// digits, either case) encodes from the TSA at |tsa_url|, checks it offline
// and returns the record. It is anchored only when the token's message
// imprint matches, it is self-consistent and its signer chains to a pinned
// root; otherwise the token and checks are kept and the error is
// kAnchorTokenFailedSentence. A bad leaf (kAnchorBadLeafSentence) or a failed
// request (its sentence) gives new_anchor_record. Never fails; blocks for the
// exchange.
AnchorRecord request_anchor(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at);
AnchorRecord request_anchor(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at,
                            const AnchorRequestOptions& options);

// serialize_anchor_record returns the sidecar text: every member written,
// absent ones as null, two-space indentation, no final line feed.
std::string serialize_anchor_record(const AnchorRecord& record);

// parse_anchor_record reads |bytes| as exactly one JSON record: members in
// any order, unknown ones skipped, optional ones missing or null, a repeated
// or missing member refused by name. The error is the reader's sentence
// ending " at line L column C".
Result<AnchorRecord> parse_anchor_record(std::string_view bytes);

}  // namespace veskar
