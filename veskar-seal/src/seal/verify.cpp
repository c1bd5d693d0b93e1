/*
 * Checks a version-2 seal against the file it ends and reports a verdict with one sentence for the
 * first rule broken. Control runs inwards: the tail locates the region, the region holds a CBOR
 * envelope, and the envelope holds the core bytes and the signature legs. read_core turns the core
 * into a Core, whose claims are then compared with the tail, the legs and the file's digest before
 * any signature is checked. The order matters, since later steps index and add without repeating
 * the checks made earlier.
 */
#include "veskar/seal/verify.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "seal/verify_internal.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/cbor.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/ml_dsa.hpp"

namespace veskar {
namespace seal_verify_detail {
namespace {

using namespace seal_v2;

// A map "has exactly the keys 1 and 2".
bool has_exactly_keys_1_and_2(const CborValue& value) {
  // Compares by position, so the entries must also come in the order 1, 2.
  if (!value.is_map()) return false;
  const CborMap& map = value.as_map();
  return map.size() == 2 && map[0].key == 1 && map[1].key == 2;
}

// Lets callers use as_unsigned on each item afterwards. It is true for an empty array, so callers
// test the size as well.
bool all_unsigned(const CborArray& items) {
  for (const CborValue& item : items) {
    if (!item.is_unsigned()) return false;
  }
  return true;
}

// Every value other than kSubjectCheckReport gets the batch manifest's name, so the caller must
// first make sure that the subject is a known one.
std::string subject_name(uint64_t subject) {
  return std::string(subject == kSubjectCheckReport ? kSubjectCheckReportName : kSubjectBatchManifestName);
}

// Builds an outcome without key identity, for failures found before the core has been read.
SealV2Outcome refusal(std::string sentence, SealVerdict verdict = SealVerdict::invalid) {
  SealV2Outcome outcome;
  outcome.error = std::move(sentence);
  outcome.verdict = verdict;
  return outcome;
}

// The decoded core, as far as the checks after the core's structure need it.
struct Core {
  std::vector<uint64_t> suite;
  std::vector<std::span<const uint8_t>> keys;
  uint64_t region_offset = 0;
  uint64_t region_length = 0;
  uint64_t digest_algorithm = 0;
  std::span<const uint8_t> digest;
  std::optional<ByteWindow> excluded;
  std::optional<std::span<const uint8_t>> report_binding;
  // Set when the core is well formed but asks for something this verifier cannot judge. It is
  // recorded and acted on later, so that a structural fault still yields invalid.
  std::optional<std::string> unsupported;
};

// read_core checks the core's structure (steps 13 to 22) and returns the
// refusal sentence, without its "core: " prefix, of the first rule broken.
Result<Core> read_core(const CborValue& value, SealCarrier carrier, uint64_t expected_subject) {
  if (!value.is_map()) return fail("not a map");
  Core core;
  // Reading goes on after a match, and a later unsupported field replaces the sentence of an
  // earlier one.
  for (const CborEntry& entry : value.as_map()) {
    if (entry.key == kCoreKeyPriorSealWitness) {
      core.unsupported = "the seal carries a prior-seal witness, which this verifier does not support";
    } else if (entry.key == 0 || entry.key > kCoreKeySubject ||
               (entry.key == kCoreKeySubject && carrier == SealCarrier::Pdf)) {
      core.unsupported =
          "the seal uses core field " + std::to_string(entry.key) + ", which this verifier does not know";
    }
  }

  const CborValue* version = value.find(kCoreKeyVersion);
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() != kCoreVersion) {
    return fail("version is not 2");
  }

  const CborValue* suite = value.find(kCoreKeySuite);
  if (suite == nullptr || !suite->is_array() || suite->as_array().empty() ||
      suite->as_array().size() > kSuiteMaxEntries) {
    return fail("suite missing or out of bounds");
  }
  // Unknown algorithm ids are accepted here; they end up as legs that are not checked.
  for (const CborValue& id : suite->as_array()) {
    if (!id.is_unsigned()) return fail("suite entry is not an integer");
    core.suite.push_back(id.as_unsigned());
  }

  // The number of keys is not tested here but compared with the suite once the legs are at hand.
  const CborValue* keys = value.find(kCoreKeyKeys);
  if (keys == nullptr || !keys->is_array()) return fail("keys missing");
  for (const CborValue& key : keys->as_array()) {
    if (!key.is_bytes()) return fail("key is not a byte string");
    core.keys.push_back(key.as_bytes());
  }

  const CborValue* region = value.find(kCoreKeyRegion);
  if (region == nullptr || !region->is_array()) return fail("region missing");
  // The size is tested first, so both elements exist when they are read below.
  if (region->as_array().size() != 2 || !all_unsigned(region->as_array())) return fail("region is malformed");
  core.region_offset = region->as_array()[0].as_unsigned();
  core.region_length = region->as_array()[1].as_unsigned();

  const CborValue* digest = value.find(kCoreKeyDigest);
  if (digest == nullptr || !digest->is_array()) return fail("digest missing");
  const CborArray& digest_items = digest->as_array();
  if (digest_items.size() != 2 || !digest_items[0].is_unsigned() || !digest_items[1].is_bytes()) {
    return fail("digest is malformed");
  }
  core.digest_algorithm = digest_items[0].as_unsigned();
  core.digest = digest_items[1].as_bytes();

  const CborValue* excluded = value.find(kCoreKeyExcluded);
  if (excluded != nullptr) {
    if (!excluded->is_array()) return fail("excluded is malformed");
    const CborArray& entries = excluded->as_array();
    // For a PDF, an empty array means the same as a missing field: nothing is excluded.
    if (!entries.empty()) {
      if (entries.size() != 1 || !entries[0].is_array()) return fail("excluded must hold at most one entry");
      const CborArray& window = entries[0].as_array();
      // The three numbers are offset, length and kind. Whether the window fits the file is checked
      // later, by check_signature_value_window.
      if (window.size() != 3 || !all_unsigned(window) || window[2].as_unsigned() != kExcludedKindSignatureValue) {
        return fail("excluded entry is malformed or of an unknown kind");
      }
      core.excluded = ByteWindow{window[0].as_unsigned(), window[1].as_unsigned()};
    }
  }

  const CborValue* binding = value.find(kCoreKeyReportBinding);
  if (binding != nullptr) {
    if (!binding->is_bytes() || binding->as_bytes().size() != kReportBindingLength) {
      return fail("report binding is malformed");
    }
    core.report_binding = binding->as_bytes();
  }

  if (carrier == SealCarrier::JsonSidecar) {
    // Tests for presence, not content, so even an empty excluded array is refused in a JSON seal.
    if (excluded != nullptr || binding != nullptr) return fail("a JSON seal carries a PDF-only field");
    const CborValue* subject = value.find(kCoreKeySubject);
    if (subject == nullptr) return fail("a JSON seal must name its subject");
    if (!subject->is_unsigned()) return fail("subject is malformed");
    const uint64_t found = subject->as_unsigned();
    // A seal on another subject is well formed, so it becomes unsupported and not a structural
    // failure. Both subjects must be known before they can be named in the sentence.
    if (found != expected_subject) {
      const auto known = [](uint64_t s) { return s == kSubjectCheckReport || s == kSubjectBatchManifest; };
      if (!known(found) || !known(expected_subject)) {
        core.unsupported = "the seal's subject " + std::to_string(found) + " is not one this verifier knows";
      } else {
        core.unsupported = "this seal is on " + subject_name(found) + ", not " + subject_name(expected_subject);
      }
    }
  }
  return core;
}

}  // namespace

// Runs every check with the ML-DSA verifier passed in by the caller. Faults in structure, lengths
// or region come first and give invalid, then unsupported features, then the digest, then the
// signatures. A seal that is both malformed and unsupported is therefore reported as invalid.
SealV2Outcome verify_seal_v2_with(std::span<const uint8_t> file, const SealTail& tail, SealCarrier carrier,
                                  uint64_t expected_subject, const MlDsaDualVerify& ml_dsa_verify) {
  // Container.
  if (tail.tail_offset >= file.size()) return refusal("seal tail is out of range");
  if (!tail.ends_file) return refusal("content follows the seal tail — the seal does not end the file");
  if (!seal_region_length_ok(tail.region_length)) return refusal("declared region length is out of bounds");
  // Must precede the sum below: with offset UINT64_MAX - 1 and length 2 the sum would wrap to 0
  // and look like a region inside the file.
  if (tail.region_offset > UINT64_MAX - tail.region_length) return refusal("region overflow");
  // Together with the first check this keeps the region inside the file, which the subspan call
  // below needs. An offset of 0 would leave no content in front of the region.
  if (tail.region_offset == 0 || tail.region_offset + tail.region_length > tail.tail_offset) {
    return refusal("region lies outside the sealed bytes");
  }
  auto envelope_bytes = read_seal_region(file.subspan(tail.region_offset, tail.region_length));
  if (!envelope_bytes) return refusal(envelope_bytes.error());

  // Envelope.
  auto envelope = cbor_decode_one(*envelope_bytes);
  if (!envelope) return refusal("envelope: " + envelope.error());
  if (!has_exactly_keys_1_and_2(*envelope) || !envelope->as_map()[0].value.is_bytes() ||
      !envelope->as_map()[1].value.is_array()) {
    return refusal("envelope does not match its schema");
  }
  // The encoded bytes are kept because the signed message is built from them, not from the decoded
  // core.
  const std::span<const uint8_t> core_bytes = envelope->as_map()[0].value.as_bytes();
  const CborArray& legs = envelope->as_map()[1].value.as_array();
  // Checking the shape of every leg here allows the loops below to read ids and signatures without
  // testing types again.
  for (const CborValue& leg : legs) {
    if (!has_exactly_keys_1_and_2(leg) || !leg.as_map()[0].value.is_unsigned() || !leg.as_map()[1].value.is_bytes()) {
      return refusal("a leg does not match its schema");
    }
  }

  // Core.
  auto core_value = cbor_decode_one(core_bytes);
  if (!core_value) return refusal("core: " + core_value.error());
  auto read = read_core(*core_value, carrier, expected_subject);
  if (!read) return refusal("core: " + read.error());
  const Core& core = *read;

  // Identity: from here on every outcome names the key.
  SealV2Outcome identity;
  // Derived from the suite and keys alone, before they have been matched with the legs, so a
  // refused seal can still be attributed to a key. The id shows which key the seal names, not that
  // its signature holds.
  const SealKeyId key_id = seal_key_id(core.suite, core.keys);
  identity.key_id = hex_lower(key_id);
  identity.key_fingerprint = digest_fingerprint(key_id);
  if (core.report_binding) identity.report_binding = hex_lower(*core.report_binding);
  identity.excludes_signature_value = core.excluded.has_value();
  // Like refusal, but starts from a copy of |identity|, so the key fields survive in the outcome.
  auto refuse = [&identity](std::string sentence, SealVerdict verdict = SealVerdict::invalid) {
    SealV2Outcome outcome = identity;
    outcome.error = std::move(sentence);
    outcome.verdict = verdict;
    return outcome;
  };

  // The tail led to the region, but the signatures cover the core, so the core has to name the
  // same place.
  if (core.region_offset != tail.region_offset || core.region_length != tail.region_length) {
    return refuse("tail and core disagree on the region");
  }
  // Equal sizes are settled before the loop, which does not run otherwise, so every index into
  // keys and legs is in range.
  bool matched = core.keys.size() == core.suite.size() && legs.size() == core.suite.size();
  for (size_t i = 0; matched && i < core.suite.size(); ++i) {
    // Ids must rise strictly, which rules out duplicates: in a suite of 1, 1 the second entry
    // fails because 1 <= 1.
    if (i > 0 && core.suite[i] <= core.suite[i - 1]) matched = false;
    if (legs[i].as_map()[0].value.as_unsigned() != core.suite[i]) matched = false;
  }
  if (!matched) return refuse("suite, keys and legs do not match");
  for (size_t i = 0; i < core.suite.size(); ++i) {
    if (!seal_leg_lengths_ok(core.suite[i], core.keys[i].size(), legs[i].as_map()[1].value.as_bytes().size())) {
      return refuse("a key or signature has the wrong length");
    }
  }
  if (core.excluded) {
    const Status window = check_signature_value_window(file, tail.tail_offset, tail.region_offset, tail.region_length,
                                                       core.excluded->offset, core.excluded->length);
    if (!window) return refuse(window.error());
  }
  // An unknown digest algorithm passes this test, since its length cannot be judged, and is
  // reported as unsupported below.
  if ((core.digest_algorithm == kDigestSha384 && core.digest.size() != kSha384Length) ||
      (core.digest_algorithm == kDigestSha512 && core.digest.size() != kSha512Length)) {
    return refuse("digest has the wrong length");
  }
  // The sidecar digest stops where the region starts, so bytes between region and tail would be
  // covered by nothing.
  if (carrier == SealCarrier::JsonSidecar && tail.region_offset + tail.region_length != tail.tail_offset) {
    return refuse("the sidecar region does not end at the seal tail");
  }
  if (core.unsupported) return refuse(*core.unsupported, SealVerdict::unsupported);
  if (core.digest_algorithm != kDigestSha384 && core.digest_algorithm != kDigestSha512) {
    return refuse("the seal uses a digest this verifier does not know", SealVerdict::unsupported);
  }

  std::vector<uint8_t> digest;
  if (carrier == SealCarrier::Pdf) {
    // A PDF may have bytes between the region and the tail, so the digest input runs up to the
    // tail, with the region and any excluded window passed along as windows.
    std::vector<ByteWindow> windows{ByteWindow{tail.region_offset, tail.region_length}};
    if (core.excluded) windows.push_back(*core.excluded);
    digest = sealed_digest(file, tail.tail_offset, windows, core.digest_algorithm);
  } else {
    digest = sealed_digest(file, tail.region_offset, {}, core.digest_algorithm);
  }
  // The form with both end iterators also compares lengths, so a shorter digest cannot match as a
  // prefix.
  if (!std::equal(digest.begin(), digest.end(), core.digest.begin(), core.digest.end())) {
    return refuse("the document bytes do not match the sealed digest");
  }

  // Legs.
  const std::vector<uint8_t> message = seal_signed_message(carrier, core_bytes);
  const std::span<const uint8_t> context = seal_ml_dsa_context(carrier);
  SealV2Outcome outcome = identity;
  bool disagreement = false;
  for (size_t i = 0; i < legs.size(); ++i) {
    const uint64_t alg = core.suite[i];
    const std::span<const uint8_t> key = core.keys[i];
    const std::span<const uint8_t> signature = legs[i].as_map()[1].value.as_bytes();
    // An algorithm matching neither branch keeps this value, which neither spoils the seal nor
    // counts towards a valid verdict.
    LegResult result = LegResult::not_checked;
    if (alg == kAlgP384) {
      result = verify_p384_leg(key, signature, message);
    } else if (alg == kAlgMlDsa87) {
      const MlDsaVerdict verdict = on_ml_dsa_stack([&] { return ml_dsa_verify(key, signature, message, context); });
      // Anything but Valid counts as invalid, including a disagreement between the
      // implementations; the flag merely selects the error sentence.
      result = verdict == MlDsaVerdict::Valid ? LegResult::valid : LegResult::invalid;
      if (verdict == MlDsaVerdict::Disagree) disagreement = true;
    }
    outcome.legs.push_back(LegOutcome{alg, result});
  }

  bool any_invalid = false;
  bool p384_valid = false;
  for (const LegOutcome& leg : outcome.legs) {
    any_invalid = any_invalid || leg.result == LegResult::invalid;
    p384_valid = p384_valid || (leg.alg_id == kAlgP384 && leg.result == LegResult::valid);
  }
  // One invalid leg outweighs all others: a valid P-384 leg beside an invalid ML-DSA leg gives
  // invalid. A lone valid P-384 leg gives valid, and a lone valid ML-DSA leg gives
  // policy_insufficient.
  if (any_invalid) {
    outcome.verdict = SealVerdict::invalid;
    outcome.error = disagreement ? "two independent ML-DSA implementations disagree about this signature"
                                 : "a signature does not verify — the seal was altered";
  } else if (p384_valid) {
    outcome.verdict = SealVerdict::valid;
  } else {
    outcome.verdict = SealVerdict::policy_insufficient;
    outcome.error = "signatures check out, but this seal does not meet the current requirement";
  }
  return outcome;
}

}  // namespace seal_verify_detail

const char* seal_verdict_name(SealVerdict verdict) {
  switch (verdict) {
    case SealVerdict::valid:
      return "valid";
    case SealVerdict::policy_insufficient:
      return "policy_insufficient";
    case SealVerdict::invalid:
      return "invalid";
    case SealVerdict::unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the enumerators above, which is then named as the strictest
  // verdict.
  return "invalid";
}

// Supplies ml_dsa_verify_dual as the ML-DSA check and leaves all else to verify_seal_v2_with.
SealV2Outcome verify_seal_v2(std::span<const uint8_t> file, const SealTail& tail, SealCarrier carrier,
                             uint64_t expected_subject) {
  return seal_verify_detail::verify_seal_v2_with(
      file, tail, carrier, expected_subject,
      [](std::span<const uint8_t> key, std::span<const uint8_t> signature, std::span<const uint8_t> message,
         std::span<const uint8_t> context) { return ml_dsa_verify_dual(key, signature, message, context); });
}

}  // namespace veskar
