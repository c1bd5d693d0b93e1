/*
 * Decides whether an anchor sidecar proves that a given PDF existed at the time in its token. The
 * proof is a chain: the PDF's hash must be the leaf digest, the Merkle path must lead from the
 * leaf to the anchored root, and the token must stamp that root and chain to a pinned authority.
 * check_anchor tests the links separately and goes on after a broken one, so the verdict can carry
 * several warnings at once.
 */
#include "veskar/anchor/verify_anchor.hpp"

#include "veskar/anchor/anchor_record.hpp"
#include "veskar/base/base64.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/sign/timestamp_token.hpp"

namespace veskar {
namespace {

// decode_hex reads an even number of hexadecimal digits (either case) of
// any length.
std::optional<std::vector<uint8_t>> decode_hex(std::string_view text) {
  // An odd count is refused up front because the loop reads digits in pairs: "abc" would need a
  // fourth character. Empty text decodes to an empty vector, not to none.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto b = hex_pair_byte(text[i], text[i + 1]);
    if (!b) return std::nullopt;
    out.push_back(*b);
  }
  return out;
}

// walk_merkle_path answers the root the path leads to from the leaf, in
// lowercase hexadecimal, or none when a digest does not decode.
std::optional<std::string> walk_merkle_path(const AnchorRecord& r) {
  auto node = decode_hex(r.leaf_digest);
  if (!node) return std::nullopt;
  for (const auto& step : r.merkle_path) {
    auto sibling = decode_hex(step.sibling);
    if (!sibling) return std::nullopt;
    std::vector<uint8_t> joined;
    // The position names the sibling's side. For a node N and a sibling S at Left the parent is
    // sha256(S followed by N), at Right sha256(N followed by S). The raw bytes are hashed, not
    // their hexadecimal text. Both names refer to existing vectors, so node must not be
    // overwritten before joined is complete.
    const auto& first = step.position == MerklePosition::Left ? *sibling : *node;
    const auto& second = step.position == MerklePosition::Left ? *node : *sibling;
    joined.insert(joined.end(), first.begin(), first.end());
    joined.insert(joined.end(), second.begin(), second.end());
    const Sha256 parent = sha256(joined);
    node->assign(parent.begin(), parent.end());
  }
  return hex_lower(*node);
}

}  // namespace

// The flags keep their defaults, so sidecar_parsed stays unset for an unknown schema as well as
// for JSON that cannot be read.
AnchorVerification anchor_check_failure(std::string message) {
  AnchorVerification v;
  v.warnings.push_back(std::move(message));
  return v;
}

OrderedJson anchor_verification_json(const AnchorVerification& v) {
  OrderedJson j = OrderedJson::object();
  j["sidecar_parsed"] = v.sidecar_parsed;
  j["claims_anchored"] = v.claims_anchored;
  j["digest_matches_pdf"] = v.digest_matches_pdf;
  j["merkle_path_valid"] = v.merkle_path_valid;
  j["token_self_consistent"] = v.token_self_consistent;
  j["message_imprint_matches_root"] = v.message_imprint_matches_root;
  j["chain_validated_to_pinned_root"] = v.chain_validated_to_pinned_root;
  j["anchor_valid"] = v.anchor_valid;
  j["tst_gen_time"] = json_or_null(v.tst_gen_time);
  j["tsa_url"] = json_or_null(v.tsa_url);
  j["policy_oid"] = json_or_null(v.policy_oid);
  j["warnings"] = v.warnings;
  return j;
}

AnchorVerification check_anchor(std::span<const uint8_t> pdf, std::string_view anchor_json) {
  return check_anchor(pdf, anchor_json, pinned_tsa_roots_pem());
}

AnchorVerification check_anchor(std::span<const uint8_t> pdf, std::string_view anchor_json,
                                std::string_view roots_pem) {
  auto record = parse_anchor_record(anchor_json);
  if (!record) return anchor_check_failure("anchor sidecar does not parse: " + record.error());
  const AnchorRecord& r = *record;
  // The schema is compared before other fields are used, because their meaning depends on it.
  if (r.schema != kAnchorSchema) {
    return anchor_check_failure("unsupported anchor schema " + r.schema + " (this build understands " + kAnchorSchema +
                                ")");
  }
  AnchorVerification v;
  v.digest_matches_pdf = sha256_hex(pdf) == r.leaf_digest;
  if (!v.digest_matches_pdf) {
    v.warnings.push_back(
        "the anchor's digest does not match the presented PDF — this sidecar anchors a different (or altered) file");
  }

  const std::optional<std::string> root = walk_merkle_path(r);
  if (!root) {
    v.warnings.push_back("anchor's merkle path is malformed");
  } else {
    // This compares text, and the walked root is in lowercase, so anchored_root must be spelled
    // that way to match.
    v.merkle_path_valid = *root == r.anchored_root;
  }
  // With no steps the path ends at the leaf, so a different anchored_root cannot be explained by a
  // proof; the warning names that case.
  if (!v.merkle_path_valid && r.merkle_path.empty() && r.leaf_digest != r.anchored_root) {
    v.warnings.push_back("anchored_root does not equal leaf_digest despite an empty proof path");
  }

  // The token is examined only if it is present, the root is hexadecimal and the base64 decodes.
  // Otherwise the token flags stay false, which keeps anchor_valid false.
  if (!r.token_der_base64) {
    v.warnings.push_back(r.anchored ? "sidecar claims anchored but carries no token"
                                    : "not anchored: the sidecar records that no timestamp was obtained");
  } else if (auto expected = decode_hex(r.anchored_root); !expected) {
    v.warnings.push_back("anchored_root is not valid hex");
  } else if (auto token = base64_decode(*r.token_der_base64); !token) {
    v.warnings.push_back("anchor token is not valid base64: " + token.error());
  } else {
    // The expected imprint is the root, not the PDF's hash; the leaf and path checks above tie the
    // two together.
    const TimestampTokenCheck check = verify_timestamp_token_with_roots(*token, *expected, roots_pem);
    v.warnings.insert(v.warnings.end(), check.warnings.begin(), check.warnings.end());
    v.token_self_consistent = check.token_self_consistent;
    v.message_imprint_matches_root = check.message_imprint_matches;
    v.chain_validated_to_pinned_root = check.chain_validated_to_pinned_root;
    v.tst_gen_time = check.gen_time;
    v.policy_oid = check.policy_oid;
  }

  // An anchor counts only when its token chains to a pinned root.
  v.anchor_valid = v.digest_matches_pdf && v.merkle_path_valid && v.token_self_consistent &&
                   v.message_imprint_matches_root && v.chain_validated_to_pinned_root;
  v.sidecar_parsed = true;
  // This repeats the sidecar's own claim for display. Neither it nor the recorded
  // verified_at_generation flags count towards anchor_valid.
  v.claims_anchored = r.anchored;
  v.tsa_url = r.tsa.url;
  return v;
}

}  // namespace veskar
