// The fixed bytes of Veskar's seals: markers, magic, sizes, identifiers, the
// domain-separation prefixes, the ML-DSA-87 context strings and the key
// derivation labels. Sealed files must go on verifying for years, and an
// install's key id depends on the derivation labels, so nothing here may ever
// change; seal_constants_test pins every byte. Minting, verification and key
// derivation all take their values from this one header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "veskar/base/random.hpp"
#include "veskar/verify/attachment_names.hpp"

namespace veskar::seal_v2 {

// as_bytes returns the bytes of |text| (embedded zero bytes included).
inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// ---- Tail lines -----------------------------------------------------------
// A version-2 tail is "\n%%VESKAR-SEAL v2 {offset} {length}\n" at the very
// end of the file; kTailMarker is its first 18 bytes.
inline constexpr std::string_view kTailMarker{"\n%%VESKAR-SEAL v2 ", 18};
// Any seal line, whatever its version.
inline constexpr std::string_view kGenericTailMarker{"\n%%VESKAR-SEAL ", 15};
// The version-1 (Ed25519) tail marker.
inline constexpr std::string_view kV1TailMarker{"\n%%VESKAR-SEAL v1 ", 18};
// A tail number has 1 to 10 decimal digits.
inline constexpr size_t kTailNumberMaxDigits = 10;

// ---- Region ---------------------------------------------------------------
// "VKSEAL2" and one zero byte open every region.
inline constexpr std::string_view kRegionMagic{"VKSEAL2\0", 8};
// Magic (8) and the big-endian 32-bit envelope length (4) precede the envelope.
inline constexpr size_t kRegionHeaderSize = 12;
inline constexpr uint64_t kRegionMinLength = 4096;
inline constexpr uint64_t kRegionMaxLength = 65536;
inline constexpr uint64_t kRegionLengthStep = 1024;
// The program mints regions of exactly this size.
inline constexpr uint64_t kMintedRegionLength = 16384;
inline constexpr uint64_t kMaxMintedEnvelopeLength = kMintedRegionLength - kRegionHeaderSize;

// ---- Attachments ------------------------------------------------------------
// The seal's and the report's attachment names are kSealAttachmentName and
// kAuditAttachmentName (veskar/verify/attachment_names.hpp), shared with the
// output checks below this library.
inline constexpr std::string_view kSealAttachmentMediaType = "application/octet-stream";

// ---- Envelope, legs and core ------------------------------------------------
inline constexpr uint64_t kEnvelopeKeyCore = 1;
inline constexpr uint64_t kEnvelopeKeyLegs = 2;
inline constexpr uint64_t kLegKeyAlgorithm = 1;
inline constexpr uint64_t kLegKeySignature = 2;

inline constexpr uint64_t kCoreKeyVersion = 1;
inline constexpr uint64_t kCoreKeySuite = 2;
inline constexpr uint64_t kCoreKeyKeys = 3;
inline constexpr uint64_t kCoreKeyRegion = 4;
inline constexpr uint64_t kCoreKeyDigest = 5;
inline constexpr uint64_t kCoreKeyExcluded = 6;
inline constexpr uint64_t kCoreKeyPriorSealWitness = 7;
inline constexpr uint64_t kCoreKeyReportBinding = 8;
inline constexpr uint64_t kCoreKeySubject = 9;

inline constexpr uint64_t kCoreVersion = 2;
inline constexpr size_t kSuiteMaxEntries = 8;
// The only kind of excluded window: the hexadecimal value of a PDF signature.
inline constexpr uint64_t kExcludedKindSignatureValue = 1;
// The report binding is a SHA-384 digest.
inline constexpr size_t kReportBindingLength = 48;

// JSON sidecar subjects.
inline constexpr uint64_t kSubjectCheckReport = 1;
inline constexpr uint64_t kSubjectBatchManifest = 2;
inline constexpr std::string_view kSubjectCheckReportName = "a Check report";
inline constexpr std::string_view kSubjectBatchManifestName = "a batch production manifest";

// The verdict policy of this seal version.
inline constexpr uint32_t kPolicyEpoch = 1;

// ---- Algorithms -----------------------------------------------------------
inline constexpr uint64_t kAlgP384 = 1;                   // ECDSA over P-384 with SHA-384
inline constexpr uint64_t kAlgMlDsa87 = 2;                // ML-DSA-87 with a context string
inline constexpr size_t kP384PublicKeyLength = 49;        // compressed SEC1 point
inline constexpr size_t kP384UncompressedKeyLength = 97;  // 0x04 || X || Y
inline constexpr size_t kP384SignatureLength = 96;        // r || s
inline constexpr size_t kP384ScalarLength = 48;
inline constexpr size_t kMlDsa87PublicKeyLength = 2592;
inline constexpr size_t kMlDsa87SignatureLength = 4627;
inline constexpr size_t kMlDsa87SeedLength = 32;
inline constexpr size_t kMlDsa87RandomnessLength = 32;
inline constexpr size_t kMlDsaMaxContextLength = 255;
// Legs of an algorithm this version does not define are carried, length
// checked within these bounds, and never verified.
inline constexpr size_t kUnknownAlgMaxKeyLength = 4096;
inline constexpr size_t kUnknownAlgMaxSignatureLength = 65536;

inline constexpr uint64_t kDigestSha384 = 1;
inline constexpr uint64_t kDigestSha512 = 2;
inline constexpr size_t kSha384Length = 48;
inline constexpr size_t kSha512Length = 64;

// ---- Key id -----------------------------------------------------------------
inline constexpr size_t kKeyIdLength = 48;  // SHA-384
inline constexpr size_t kKeyIdHexLength = 96;
inline constexpr size_t kFingerprintBytes = 16;
inline constexpr size_t kFingerprintLength = 47;  // 16 pairs, 15 colons
// Length of the key-id input of the minted suite [[1, 2], [P-384, ML-DSA-87]].
inline constexpr size_t kMintedKeyIdInputLength = 2651;

// ---- Domain separation --------------------------------------------------------
// Every leg signs prefix || core bytes. The prefixes (each ending in one zero
// byte) and the ML-DSA-87 context strings differ per carrier, so a PDF seal
// can never pass for a sidecar seal or the other way round.
inline constexpr std::string_view kPdfDomainPrefix{"veskar-seal-v2\0", 15};
inline constexpr std::string_view kJsonDomainPrefix{"veskar-json-seal-v2\0", 20};
inline constexpr std::string_view kPdfMlDsaContext{"veskar.pdf.sig", 14};
inline constexpr std::string_view kJsonMlDsaContext{"veskar.json.sidecar", 19};

// ---- Key derivation -----------------------------------------------------------
// HKDF-SHA-512 from the 32-byte keychain seed: extract with the salt, expand
// with the info to 88 bytes (32 ML-DSA seed bytes, 56 bytes reduced to the
// P-384 scalar). Changing either label changes every install's key id.
inline constexpr std::string_view kHkdfSalt{"veskar-seal-v2-salt", 19};
inline constexpr std::string_view kHkdfInfo{"veskar-seal-v2-keypairs", 23};
inline constexpr size_t kSeedLength = 32;
inline constexpr size_t kSeedHexLength = 64;
inline constexpr size_t kHkdfPrkLength = 64;
inline constexpr size_t kHkdfOutputLength = 88;
inline constexpr size_t kP384ReductionInputLength = 56;  // 448 bits

// ---- Key store --------------------------------------------------------------
inline constexpr std::string_view kKeychainService = "app.veskar.signing-key";
inline constexpr std::string_view kKeychainSealAccount = "seal-v2";
inline constexpr std::string_view kKeychainV1Account = "default";
inline constexpr std::string_view kPadesKeychainService = "app.veskar.pades-signing-key";
inline constexpr std::string_view kSealKeyLockFile = "seal-v2.lock";
inline constexpr std::string_view kKeystoreDeniedMarker = "VESKAR_KEYSTORE_ACCESS_DENIED";
inline constexpr std::chrono::seconds kSealKeyLockTimeout{10};
inline constexpr std::chrono::milliseconds kSealKeyLockRetry{25};
// Operating-system randomness is asked for at most this many bytes at a time.
using ::veskar::kMaxRandomRequest;

// ---- ML-DSA thread ------------------------------------------------------------
inline constexpr std::string_view kMlDsaThreadName = "veskar-ml-dsa";
inline constexpr size_t kMlDsaThreadStackSize = 8 * 1024 * 1024;

// ---- Signature-value window ---------------------------------------------------
inline constexpr uint64_t kSignatureWindowMaxLength = 131072;  // hexadecimal digits
inline constexpr size_t kByteRangeFieldWidth = 10;

// ---- Version-1 seal -----------------------------------------------------------
inline constexpr size_t kEd25519PublicKeyLength = 32;
inline constexpr size_t kEd25519SignatureLength = 64;
// Marker (18) + key hex (64) + blank + signature hex (128) + newline.
inline constexpr size_t kV1TailLength = 212;

// ---- Seal detection -----------------------------------------------------------
// A version token longer than this is shown as the literal "unrecognised".
inline constexpr size_t kMaxVersionTokenLength = 16;

static_assert(kTailMarker.size() == 18 && kGenericTailMarker.size() == 15 && kV1TailMarker.size() == 18);
static_assert(kRegionMagic.size() == 8 && kRegionMagic[7] == '\0');
static_assert(kPdfDomainPrefix.size() == 15 && kPdfDomainPrefix.back() == '\0');
static_assert(kJsonDomainPrefix.size() == 20 && kJsonDomainPrefix.back() == '\0');
static_assert(kPdfMlDsaContext.size() == 14 && kJsonMlDsaContext.size() == 19);
static_assert(kHkdfSalt.size() == 19 && kHkdfInfo.size() == 23);
static_assert(kMaxMintedEnvelopeLength == 16372);
static_assert(kV1TailLength ==
              kV1TailMarker.size() + 2 * kEd25519PublicKeyLength + 1 + 2 * kEd25519SignatureLength + 1);

}  // namespace veskar::seal_v2
