// A test-only sealer: builds sealed PDFs and JSON sidecars byte by byte, with
// hooks that change the core before it is signed, the legs after signing and
// the file after sealing, so that verification can be shown every defect.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "veskar/seal/cbor.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar::seal_testing {

// FixtureLeg is one leg as it will be written into the envelope.
struct FixtureLeg {
  uint64_t alg = 0;
  std::vector<uint8_t> signature;
};

// CoreDraft holds the core's entries before encoding. Byte strings in
// |entries| must point into |storage| (or other memory that outlives the
// sealing call); keep_bytes stores a buffer there and returns its view.
struct CoreDraft {
  CborMap entries;
  std::vector<std::vector<uint8_t>> storage;
  CborBytes keep_bytes(std::vector<uint8_t> bytes);
  // set replaces or inserts |key| keeping the keys ascending; erase removes it.
  void set(uint64_t key, CborValue value);
  void erase(uint64_t key);
};

struct SealFixtureOptions {
  SealCarrier carrier = SealCarrier::Pdf;
  std::vector<uint64_t> suite = {1, 2};
  uint64_t subject = 1;  // JSON sidecars only
  uint64_t digest_algorithm = 2;
  uint64_t region_length = 16384;
  size_t json_gap = 0;  // bytes between a sidecar's region and its tail
  // When non-zero, the PDF carries a signature dictionary whose /Contents
  // placeholder holds this many hex digits, excluded from the seal (core key 6).
  size_t signature_value_hex = 0;
  std::function<void(CoreDraft&)> edit_core;                // before the core is encoded and signed
  std::function<void(std::vector<FixtureLeg>&)> edit_legs;  // after signing
};

// fixture_keys returns the key set every fixture is sealed with (derived once
// from a fixed seed).
const SealKeys& fixture_keys();

// seal_fixture returns a sealed file: a small PDF (or JSON text) with a
// region and a tail line, sealed as |options| says.
std::vector<uint8_t> seal_fixture(const SealFixtureOptions& options);

// The unsealed content of the fixtures.
extern const std::string kFixturePdfHead;
extern const std::string kFixturePdfFoot;
extern const std::string kFixtureJson;

}  // namespace veskar::seal_testing
