/*
 * Builds, writes and reads the anchor sidecar, the JSON record of a time-stamp obtained for a
 * SHA-256 digest. request_anchor asks the time-stamp authority for a token, checks the token at
 * once and fills a record; a failure on the way becomes a record with anchored false and an error
 * sentence, not an error result. serialize_anchor_record and parse_anchor_record are the two
 * directions of the same format, so a field added to one has to be added to the other. Parsing
 * checks the shape of the JSON and leaves the meaning of its values to the caller.
 */
#include "veskar/anchor/anchor_record.hpp"

#include <array>

#include "veskar/base/base64.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/sign/timestamp_token.hpp"

namespace veskar {
namespace {

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::Shape;
using json_record::take;

// decode_leaf reads 64 hexadecimal digits (either case) into 32 bytes.
std::optional<std::array<uint8_t, 32>> decode_leaf(std::string_view leaf) {
  // The length test comes first because the loop reads 64 characters by index. Two digits make one
  // byte: a leaf that starts with "0a" gives out[0] = 10.
  if (leaf.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    const auto b = hex_pair_byte(leaf[2 * i], leaf[2 * i + 1]);
    if (!b) return std::nullopt;
    out[i] = *b;
  }
  return out;
}

// The order matters: read_step turns index 0 into Left and anything else into Right.
// serialize_anchor_record writes these same two words.
constexpr std::string_view kPositionNames[] = {"left", "right"};

Read<MerkleStep> read_step(Reader& rd) {
  static constexpr Field kFields[] = {{"sibling", true}, {"position", true}};
  MerkleStep step;
  // The callback gets the field's index in kFields, so 0 is sibling and 1 is position. Reordering
  // the table without changing the callback would store values in the wrong members.
  auto given = rd.record({"struct MerkleStep", kFields, false}, [&](size_t i) -> Read<void> {
    if (i == 0) return take(rd.text(), step.sibling);
    auto index = rd.variant(kPositionNames, "MerklePosition");
    if (!index) return fail(index.take_error());
    step.position = *index == 0 ? MerklePosition::Left : MerklePosition::Right;
    return {};
  });
  if (!given) return fail(given.take_error());
  return step;
}

Read<TsaInfo> read_tsa(Reader& rd) {
  // A field marked false here is one that is read into an optional, so a record without a policy
  // still gives a TsaInfo.
  static constexpr Field kFields[] = {{"url", true}, {"policy_oid", false}};
  TsaInfo tsa;
  auto given = rd.record({"struct TsaInfo", kFields, false}, [&](size_t i) -> Read<void> {
    if (i == 0) return take(rd.text(), tsa.url);
    return take(rd.optional_text(), tsa.policy_oid);
  });
  if (!given) return fail(given.take_error());
  return tsa;
}

Read<std::optional<GenerationChecks>> read_checks(Reader& rd) {
  // Null has to be tried before the object is read. A null gives an empty optional, meaning that
  // no checks were recorded, which is different from checks that were made and came out false.
  auto is_null = rd.null();
  if (!is_null) return fail(is_null.take_error());
  if (*is_null) return std::optional<GenerationChecks>();
  static constexpr Field kFields[] = {{"message_imprint_matches", true},
                                      {"token_self_consistent", true},
                                      {"chain_validated_to_pinned_root", true},
                                      {"warnings", true}};
  GenerationChecks checks;
  auto given = rd.record({"struct GenerationChecks", kFields, false}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.flag(), checks.message_imprint_matches);
      case 1:
        return take(rd.flag(), checks.token_self_consistent);
      case 2:
        return take(rd.flag(), checks.chain_validated_to_pinned_root);
      default:
        return take(rd.texts(), checks.warnings);
    }
  });
  if (!given) return fail(given.take_error());
  return std::optional<GenerationChecks>(std::move(checks));
}

}  // namespace

AnchorRecord new_anchor_record(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at,
                               std::string_view error) {
  AnchorRecord r;
  r.schema = kAnchorSchema;
  r.requested_at = std::string(requested_at);
  r.digest_algorithm = "sha256";
  r.leaf_digest = std::string(leaf);
  // The leaf is its own root: no merkle_path steps are added here, and walking an empty path leads
  // from the leaf back to the leaf.
  r.anchored_root = std::string(leaf);
  r.anchored = false;
  // The sidecar travels with the output: a password in the URL stays out.
  r.tsa.url = without_url_credentials(tsa_url);
  r.error = std::string(error);
  return r;
}

AnchorRecord request_anchor(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at) {
  return request_anchor(leaf, tsa_url, requested_at, AnchorRequestOptions{});
}

AnchorRecord request_anchor(std::string_view leaf, std::string_view tsa_url, std::string_view requested_at,
                            const AnchorRequestOptions& options) {
  // The digest is decoded before any request goes out, so a malformed leaf costs no exchange with
  // the authority. The record keeps the leaf text as it was given, even when it is not a digest.
  const auto leaf_bytes = decode_leaf(leaf);
  if (!leaf_bytes) return new_anchor_record(leaf, tsa_url, requested_at, kAnchorBadLeafSentence);
  auto response = request_timestamp(tsa_url, *leaf_bytes, options.exchange);
  if (!response) return new_anchor_record(leaf, tsa_url, requested_at, response.error());
  // The token must stamp the leaf bytes themselves, since the record's root equals its leaf. Roots
  // given in the options replace the compiled-in ones for this check.
  const TimestampTokenCheck check =
      options.roots_pem ? verify_timestamp_token_with_roots(response->token_der, *leaf_bytes, *options.roots_pem)
                        : verify_timestamp_token(response->token_der, *leaf_bytes);
  // The empty error text is a placeholder. Both branches at the end replace it: a good token
  // clears the field, a failed one puts the failure sentence there.
  AnchorRecord r = new_anchor_record(leaf, tsa_url, requested_at, "");
  r.tsa.policy_oid = check.policy_oid;
  // The token is stored even when its checks fail, together with the flags and warnings that say
  // why, so that check_anchor can examine the same bytes again later.
  r.token_der_base64 = base64_encode(response->token_der);
  r.tst_gen_time = check.gen_time;
  r.verified_at_generation = GenerationChecks{check.message_imprint_matches, check.token_self_consistent,
                                              check.chain_validated_to_pinned_root, check.warnings};
  // A token counts only when it chains to a pinned root: any self-made
  // authority could otherwise vouch for any time.
  r.anchored = check.message_imprint_matches && check.token_self_consistent && check.chain_validated_to_pinned_root;
  if (r.anchored) {
    r.error.reset();
  } else {
    r.error = kAnchorTokenFailedSentence;
  }
  return r;
}

// Keys are written in the order of the assignments, and the names must match kFields in
// parse_anchor_record and in the nested readers. Values that are not set are written as null
// instead of being left out.
std::string serialize_anchor_record(const AnchorRecord& r) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = r.schema;
  j["requested_at"] = r.requested_at;
  j["digest_algorithm"] = r.digest_algorithm;
  j["leaf_digest"] = r.leaf_digest;
  OrderedJson path = OrderedJson::array();
  for (const auto& step : r.merkle_path) {
    OrderedJson s = OrderedJson::object();
    s["sibling"] = step.sibling;
    s["position"] = step.position == MerklePosition::Left ? "left" : "right";
    path.push_back(std::move(s));
  }
  j["merkle_path"] = std::move(path);
  j["anchored_root"] = r.anchored_root;
  j["anchored"] = r.anchored;
  OrderedJson tsa = OrderedJson::object();
  tsa["url"] = r.tsa.url;
  tsa["policy_oid"] = json_or_null(r.tsa.policy_oid);
  j["tsa"] = std::move(tsa);
  j["token_der_base64"] = json_or_null(r.token_der_base64);
  j["tst_gen_time"] = json_or_null(r.tst_gen_time);
  if (r.verified_at_generation) {
    const GenerationChecks& c = *r.verified_at_generation;
    OrderedJson checks = OrderedJson::object();
    checks["message_imprint_matches"] = c.message_imprint_matches;
    checks["token_self_consistent"] = c.token_self_consistent;
    checks["chain_validated_to_pinned_root"] = c.chain_validated_to_pinned_root;
    checks["warnings"] = c.warnings;
    j["verified_at_generation"] = std::move(checks);
  } else {
    j["verified_at_generation"] = nullptr;
  }
  j["error"] = json_or_null(r.error);
  return write_json_pretty_ordered(j);
}

// The case numbers are positions in kFields: "anchored" is the seventh entry, so it is case 6, and
// "error", the twelfth, falls to default. A field inserted in the middle shifts the cases after
// it. The schema text is stored without being compared; check_anchor does that before it uses the
// rest.
Result<AnchorRecord> parse_anchor_record(std::string_view bytes) {
  static constexpr Field kFields[] = {{"schema", true},
                                      {"requested_at", true},
                                      {"digest_algorithm", true},
                                      {"leaf_digest", true},
                                      {"merkle_path", true},
                                      {"anchored_root", true},
                                      {"anchored", true},
                                      {"tsa", true},
                                      {"token_der_base64", false},
                                      {"tst_gen_time", false},
                                      {"verified_at_generation", false},
                                      {"error", false}};
  Reader rd(bytes);
  AnchorRecord r;
  auto given = rd.record({"struct AnchorRecord", kFields, false}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), r.schema);
      case 1:
        return take(rd.text(), r.requested_at);
      case 2:
        return take(rd.text(), r.digest_algorithm);
      case 3:
        return take(rd.text(), r.leaf_digest);
      case 4:
        return json_record::take_list(rd, r.merkle_path, read_step);
      case 5:
        return take(rd.text(), r.anchored_root);
      case 6:
        return take(rd.flag(), r.anchored);
      case 7:
        return take(read_tsa(rd), r.tsa);
      case 8:
        return take(rd.optional_text(), r.token_der_base64);
      case 9:
        return take(rd.optional_text(), r.tst_gen_time);
      case 10:
        return take(read_checks(rd), r.verified_at_generation);
      default:
        return take(rd.optional_text(), r.error);
    }
  });
  if (!given) return fail(json_record::sentence(given.error()));
  // The end of the input is checked after the record has been read, and a failure there rejects
  // the sidecar even though r is already filled.
  if (auto end = rd.finish(); !end) return fail(json_record::sentence(end.error()));
  return r;
}

}  // namespace veskar
