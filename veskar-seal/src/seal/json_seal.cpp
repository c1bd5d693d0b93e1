/*
 * Seals a JSON document by appending a region and a text tail, and verifies such sidecars. Sealing
 * lays out JSON, placeholder region and tail in one buffer, has mint_seal_v2 work on it and then
 * puts it through verify_json_seal before returning it. The JSON bytes come first and start at
 * offset zero, so its size is also the region's offset. JsonSealer offers the same operation with
 * keys it holds.
 */
#include "veskar/seal/json_seal.hpp"

#include <string>
#include <string_view>

#include "seal/mint_internal.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar {

using namespace seal_v2;

namespace {

Failure<std::string> refuse(MintErrorKind kind, std::string text) {
  return fail(mint_error_text(MintError{kind, std::move(text)}));
}

}  // namespace

Result<std::vector<uint8_t>> seal_json_sidecar(const SealKeys& keys, std::span<const uint8_t> json, uint64_t subject) {
  if (subject != kSubjectCheckReport && subject != kSubjectBatchManifest) {
    return refuse(MintErrorKind::Report, "an undefined JSON seal subject");
  }
  if (json.empty()) return refuse(MintErrorKind::Report, "an empty JSON sidecar");

  // The tail gives the region's offset and length in decimal. For 1000 bytes of JSON, the marker
  // is followed by 1000, a space, the region length and a newline.
  const std::string tail =
      std::string(kTailMarker) + std::to_string(json.size()) + " " + std::to_string(kMintedRegionLength) + "\n";
  const std::vector<uint8_t> placeholder = placeholder_region();
  std::vector<uint8_t> sidecar;
  sidecar.reserve(json.size() + placeholder.size() + tail.size());
  sidecar.insert(sidecar.end(), json.begin(), json.end());
  sidecar.insert(sidecar.end(), placeholder.begin(), placeholder.end());
  sidecar.insert(sidecar.end(), tail.begin(), tail.end());

  MintRequest request;
  // The sealed length covers the JSON and the region but not the tail behind them.
  request.sealed_length = json.size() + kMintedRegionLength;
  request.region_offset = json.size();
  request.carrier = SealCarrier::JsonSidecar;
  request.subject = subject;
  if (auto minted = mint_seal_v2(sidecar, request, keys); !minted) return fail(mint_error_text(minted.error()));

  // Read back as a reader would, so a sealing fault shows now and not when
  // somebody later checks the file.
  const std::optional<SealV2Outcome> outcome = verify_json_seal(sidecar, subject);
  if (!outcome) return refuse(MintErrorKind::SelfVerify, "no v2 tail on the sidecar");
  // A valid verdict with notes is refused as well, so a sidecar is handed out only when its check
  // raised nothing at all.
  if (outcome->verdict != SealVerdict::valid || !outcome->notes.empty()) {
    return refuse(MintErrorKind::SelfVerify,
                  seal_mint_detail::seal_verdict_display(outcome->verdict) + ": " + outcome->error.value_or(""));
  }
  return sidecar;
}

std::optional<SealV2Outcome> verify_json_seal(std::span<const uint8_t> bytes, uint64_t expected_subject) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Without a marker the bytes count as unsealed and the result is empty. A marker that does not
  // lead to a parsable tail gives an invalid outcome instead, so a damaged seal is not mistaken
  // for a missing one.
  if (text.rfind(kTailMarker) == std::string_view::npos) return std::nullopt;
  const std::optional<SealTail> tail = parse_seal_v2_tail(bytes);
  if (!tail) {
    SealV2Outcome outcome;
    outcome.verdict = SealVerdict::invalid;
    outcome.error = "malformed v2 seal tail";
    return outcome;
  }
  return verify_seal_v2(bytes, *tail, SealCarrier::JsonSidecar, expected_subject);
}

SealKeyId JsonSealer::sealer_key_id() const { return seal_key_id_of(keys_); }

Result<std::vector<uint8_t>> JsonSealer::seal_json_sidecar(std::span<const uint8_t> json, uint64_t subject) const {
  // The qualified name picks the free function; unqualified, the name would find this member.
  return veskar::seal_json_sidecar(keys_, json, subject);
}

Result<std::vector<uint8_t>> JsonSealer::seal_check_report(std::span<const uint8_t> json) const {
  return seal_json_sidecar(json, kSubjectCheckReport);
}

}  // namespace veskar
