// Pins every fixed byte of the seal format. These values are part of every
// sealed file and of every install's key id: a failure here means a change
// that would break existing seals, never a test to update.
#include "veskar/seal/constants.hpp"

#include <gtest/gtest.h>

#include "hex_util.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {
namespace {

using namespace seal_v2;
using testing::to_hex;

// Compares the hex of each whole text, so a trailing space or zero byte counts like any letter.
// The v2 and v1 tail markers both start with the 15 bytes of the generic marker and then add their
// version and a space (20). Dropping that final space would change where the numbers of the tail
// line begin.
TEST(SealConstants, TextsArePinnedByteForByte) {
  struct Case {
    const char* name;
    // A view carries its own length, so the zero byte that ends the region magic and both domain
    // prefixes is compared too, where a plain C string would stop before it.
    std::string_view value;
    // Written out here instead of derived from the constant, so an edit to the constant cannot
    // change both sides at once.
    const char* hex;
  } cases[] = {
      {"v2 tail marker", kTailMarker, "0a25255645534b41522d5345414c20763220"},
      {"generic tail marker", kGenericTailMarker, "0a25255645534b41522d5345414c20"},
      {"v1 tail marker", kV1TailMarker, "0a25255645534b41522d5345414c20763120"},
      {"region magic", kRegionMagic, "564b5345414c3200"},
      {"PDF domain prefix", kPdfDomainPrefix, "7665736b61722d7365616c2d763200"},
      {"JSON domain prefix", kJsonDomainPrefix, "7665736b61722d6a736f6e2d7365616c2d763200"},
      {"PDF ML-DSA context", kPdfMlDsaContext, "7665736b61722e7064662e736967"},
      {"JSON ML-DSA context", kJsonMlDsaContext, "7665736b61722e6a736f6e2e73696465636172"},
      {"HKDF salt", kHkdfSalt, "7665736b61722d7365616c2d76322d73616c74"},
      {"HKDF info", kHkdfInfo, "7665736b61722d7365616c2d76322d6b65797061697273"},
      {"seal attachment", kSealAttachmentName, "7665736b61722d7365616c2e656e76"},
      {"report attachment", kAuditAttachmentName, "7665736b61722d61756469742e6a736f6e"},
      {"attachment media type", kSealAttachmentMediaType, "6170706c69636174696f6e2f6f637465742d73747265616d"},
      {"keychain service", kKeychainService, "6170702e7665736b61722e7369676e696e672d6b6579"},
      {"keychain seal account", kKeychainSealAccount, "7365616c2d7632"},
      {"keychain v1 account", kKeychainV1Account, "64656661756c74"},
      {"PAdES keychain service", kPadesKeychainService, "6170702e7665736b61722e70616465732d7369676e696e672d6b6579"},
      {"lock file", kSealKeyLockFile, "7365616c2d76322e6c6f636b"},
      {"keystore denial marker", kKeystoreDeniedMarker, "5645534b41525f4b455953544f52455f4143434553535f44454e494544"},
      {"ML-DSA thread name", kMlDsaThreadName, "7665736b61722d6d6c2d647361"},
      {"subject 1 name", kSubjectCheckReportName, "6120436865636b207265706f7274"},
      {"subject 2 name", kSubjectBatchManifestName, "612062617463682070726f64756374696f6e206d616e6966657374"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run names every changed constant.
  for (const Case& c : cases) EXPECT_EQ(to_hex(c.value), c.hex) << c.name;
}

// Keeps the PDF and JSON carriers apart, and each prefix apart from the ML-DSA context of the same
// carrier.
TEST(SealConstants, DomainSeparationTextsAreDistinctAndOfTheirLengths) {
  // The prefixes count their final zero: 14 characters plus one give 15, and 19 plus one give 20.
  // The contexts have no terminator, so their 14 and 19 are text alone.
  EXPECT_EQ(kPdfDomainPrefix.size(), 15u);
  EXPECT_EQ(kJsonDomainPrefix.size(), 20u);
  EXPECT_EQ(kPdfMlDsaContext.size(), 14u);
  EXPECT_EQ(kJsonMlDsaContext.size(), 19u);
  EXPECT_EQ(kHkdfSalt.size(), 19u);
  EXPECT_EQ(kHkdfInfo.size(), 23u);
  // ASCII text, and the only zero byte of a prefix is its last.
  for (std::string_view text : {kPdfDomainPrefix.substr(0, 14), kJsonDomainPrefix.substr(0, 19), kPdfMlDsaContext,
                                kJsonMlDsaContext, kHkdfSalt, kHkdfInfo}) {
    // The range leaves out the space (0x20) and DEL (0x7F). A byte from 0x80 up fails whether char
    // is signed or not, since it is then either negative or above 0x7E.
    for (char c : text) EXPECT_TRUE(c >= 0x21 && c <= 0x7E) << text;
  }
  // Without its zero, each prefix is exactly as long as the context of its carrier, so length
  // cannot tell them apart. They first differ in the seventh byte, 2d in the prefix and 2e in the
  // context.
  EXPECT_NE(kPdfDomainPrefix.substr(0, 14), kPdfMlDsaContext);
  EXPECT_NE(kJsonDomainPrefix.substr(0, 19), kJsonMlDsaContext);
  // Ties the lookup by carrier to the pinned constants; swapping the two carriers in it would fail
  // here although the constants themselves had not changed.
  EXPECT_EQ(to_hex(seal_domain_prefix(SealCarrier::Pdf)), to_hex(kPdfDomainPrefix));
  EXPECT_EQ(to_hex(seal_domain_prefix(SealCarrier::JsonSidecar)), to_hex(kJsonDomainPrefix));
  EXPECT_EQ(to_hex(seal_ml_dsa_context(SealCarrier::Pdf)), to_hex(kPdfMlDsaContext));
  EXPECT_EQ(to_hex(seal_ml_dsa_context(SealCarrier::JsonSidecar)), to_hex(kJsonMlDsaContext));
}

// Several of these numbers depend on each other and must move together. A minted region of 16384
// bytes less its 12-byte header leaves 16372 for the envelope. A fingerprint of 16 bytes takes 32
// hex digits and 15 colons, 47 in all. A compressed P-384 key is one prefix byte and 48 of x, 49
// together, and the uncompressed one adds 48 of y to reach 97.
TEST(SealConstants, NumbersArePinned) {
  struct Case {
    const char* name;
    // One wide type holds constants of different integer types. Brace initialization refuses
    // narrowing, so a negative constant would not compile. The two lock times are compared as bare
    // counts, so their unit matters as well: ten seconds held in milliseconds would read 10000 and
    // fail.
    uint64_t value;
    uint64_t expected;
  } cases[] = {
      {"tail digits", kTailNumberMaxDigits, 10},
      {"region header", kRegionHeaderSize, 12},
      {"region min", kRegionMinLength, 4096},
      {"region max", kRegionMaxLength, 65536},
      {"region step", kRegionLengthStep, 1024},
      {"minted region", kMintedRegionLength, 16384},
      {"minted envelope max", kMaxMintedEnvelopeLength, 16372},
      {"envelope core key", kEnvelopeKeyCore, 1},
      {"envelope legs key", kEnvelopeKeyLegs, 2},
      {"leg algorithm key", kLegKeyAlgorithm, 1},
      {"leg signature key", kLegKeySignature, 2},
      {"core version key", kCoreKeyVersion, 1},
      {"core suite key", kCoreKeySuite, 2},
      {"core keys key", kCoreKeyKeys, 3},
      {"core region key", kCoreKeyRegion, 4},
      {"core digest key", kCoreKeyDigest, 5},
      {"core excluded key", kCoreKeyExcluded, 6},
      {"core witness key", kCoreKeyPriorSealWitness, 7},
      {"core binding key", kCoreKeyReportBinding, 8},
      {"core subject key", kCoreKeySubject, 9},
      {"core version", kCoreVersion, 2},
      {"suite max", kSuiteMaxEntries, 8},
      {"excluded kind", kExcludedKindSignatureValue, 1},
      {"report binding", kReportBindingLength, 48},
      {"subject check report", kSubjectCheckReport, 1},
      {"subject manifest", kSubjectBatchManifest, 2},
      {"policy epoch", kPolicyEpoch, 1},
      {"alg P-384", kAlgP384, 1},
      {"alg ML-DSA-87", kAlgMlDsa87, 2},
      {"P-384 key", kP384PublicKeyLength, 49},
      {"P-384 uncompressed key", kP384UncompressedKeyLength, 97},
      {"P-384 signature", kP384SignatureLength, 96},
      {"P-384 scalar", kP384ScalarLength, 48},
      {"ML-DSA key", kMlDsa87PublicKeyLength, 2592},
      {"ML-DSA signature", kMlDsa87SignatureLength, 4627},
      {"ML-DSA seed", kMlDsa87SeedLength, 32},
      {"ML-DSA rnd", kMlDsa87RandomnessLength, 32},
      {"ML-DSA context max", kMlDsaMaxContextLength, 255},
      {"unknown key max", kUnknownAlgMaxKeyLength, 4096},
      {"unknown signature max", kUnknownAlgMaxSignatureLength, 65536},
      {"digest SHA-384", kDigestSha384, 1},
      {"digest SHA-512", kDigestSha512, 2},
      {"SHA-384 length", kSha384Length, 48},
      {"SHA-512 length", kSha512Length, 64},
      {"key id", kKeyIdLength, 48},
      {"key id hex", kKeyIdHexLength, 96},
      {"fingerprint bytes", kFingerprintBytes, 16},
      {"fingerprint text", kFingerprintLength, 47},
      {"minted key id input", kMintedKeyIdInputLength, 2651},
      {"seed", kSeedLength, 32},
      {"seed hex", kSeedHexLength, 64},
      {"HKDF PRK", kHkdfPrkLength, 64},
      {"HKDF output", kHkdfOutputLength, 88},
      {"P-384 reduction input", kP384ReductionInputLength, 56},
      {"lock timeout s", static_cast<uint64_t>(kSealKeyLockTimeout.count()), 10},
      {"lock retry ms", static_cast<uint64_t>(kSealKeyLockRetry.count()), 25},
      {"random request", kMaxRandomRequest, 256},
      {"ML-DSA stack", kMlDsaThreadStackSize, 8388608},
      {"signature window max", kSignatureWindowMaxLength, 131072},
      {"byte range field", kByteRangeFieldWidth, 10},
      {"Ed25519 key", kEd25519PublicKeyLength, 32},
      {"Ed25519 signature", kEd25519SignatureLength, 64},
      {"v1 tail", kV1TailLength, 212},
      {"version token", kMaxVersionTokenLength, 16},
  };
  // The name is printed on a mismatch because the two numbers alone would not say which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
}  // namespace veskar
