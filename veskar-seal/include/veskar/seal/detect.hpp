// Seal detection: which seal, if any, a file carries. Every place that looks
// at a PDF's own evidence asks this first; it tries the version-1 tail, then
// the version-2 tail, recognises a seal line of a version this build does not
// know, and notices a seal envelope whose tail line is gone. Detection never
// fails: every defect becomes one of the answers below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "veskar/seal/seal_v1.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar {

// The four answers of detect_seal.
struct NoSeal {};
// A version-1 seal line; |check| is absent when the line is recognised as a
// version-1 tail but its key or signature cannot be decoded.
struct V1Seal {
  std::optional<V1SealCheck> check;
};
struct V2Seal {
  SealV2Outcome outcome;
};
// A seal line of an unknown version: the token itself (1 to 16 ASCII letters,
// digits or dots) or the literal "unrecognised".
struct UnrecognisedSeal {
  std::string version;
};
using DetectedSeal = std::variant<NoSeal, V1Seal, V2Seal, UnrecognisedSeal>;

// SealBinding is what an embedded report is checked against.
struct SealBinding {
  // The seal's key: a v2 key id as 96 lowercase hex digits (empty when the
  // outcome has none), or a v1 public key exactly as the tail writes it.
  std::string key;
  // The seal's key fingerprint (47 characters), empty when unknown.
  std::string key_fingerprint;
  // The seal verifies and, for v2, binds the report it was given.
  bool seal_ok = false;
  friend bool operator==(const SealBinding&, const SealBinding&) = default;
};

// failed_seal_v2_outcome returns an outcome with only |verdict| and |error|:
// no legs, notes, key id, fingerprint or report binding.
SealV2Outcome failed_seal_v2_outcome(SealVerdict verdict, std::string error);

// detect_seal returns what seal |file| (a whole PDF) carries. Never fails.
DetectedSeal detect_seal(std::span<const uint8_t> file);

// has_v1_tail returns whether |file| ends in a recognisable version-1 tail:
// the last v1 line ends the file, or, when something follows it, the line's
// first two tokens are a decompressible Ed25519 key and a 64-byte signature
// in hex.
bool has_v1_tail(std::span<const uint8_t> file);

// parse_seal_version returns the major number a version token names (leading
// "v"/"V" removed, an optional "+", a decimal that fits 32 bits, then only
// "0" and "." after the first "."), or nullopt.
std::optional<uint32_t> parse_seal_version(std::string_view token);

// seal_is_valid is the strict test used before publishing: a valid v1 check,
// or a valid v2 outcome without notes and without a not_checked leg.
bool seal_is_valid(const DetectedSeal& seal);

// seal_binding returns the binding of |seal| for |report| (the embedded
// report's bytes, or nullopt when no report is to be bound), or nullopt when
// the seal cannot be bound: none, unrecognised, or a v1 line without a check.
std::optional<SealBinding> seal_binding(const DetectedSeal& seal, std::optional<std::span<const uint8_t>> report);

// v1_seal_binding returns the binding of a version-1 check.
SealBinding v1_seal_binding(const V1SealCheck& check);

}  // namespace veskar
