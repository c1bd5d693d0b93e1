// Signing a PDF with the user's imported identity and publishing the signed
// file at a path the user chose. A document already signed (now or in an
// earlier revision) is refused: signing it again would break the signature
// it carries. For the program's own outputs the pipeline decides, before it
// signs, whether the signed file gets a new version-2 seal that keeps the
// embedded report verifiable, a version-1 seal tail, or no seal with a
// warning saying why. Every signed file is checked with the signature
// verifier before it is published, and published only through the checked
// publish.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/publish/safe_publish.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/keystore.hpp"
#include "veskar/sign/signing_keys.hpp"
#include "veskar/sign/timestamp_request.hpp"

namespace veskar {

inline constexpr size_t kReservedSignatureBytes = 16384;

inline constexpr const char* kEncryptedInputSentence =
    "This PDF is password-protected, so it was not signed. Open it with its password, then sign the unprotected copy.";
inline constexpr const char* kAlreadySignedSentence =
    "this document already carries a digital signature. Veskar signs a document once: sign the original redacted "
    "file instead.";
inline constexpr const char* kUnreadableInputSentence =
    "part of this document (an earlier revision, or an object in it) could not be read, so a digital signature it "
    "may carry cannot be ruled out. Veskar signs a document once, and signing this one could destroy that "
    "signature, so it was not signed.";
inline constexpr const char* kEvidenceRemovedWarning =
    "Veskar's redaction report and seal were removed before signing: the file had changed since it was sealed, so "
    "they no longer described it.";
inline constexpr const char* kModifiedAfterRedactionWarning =
    "this document was modified after it was redacted, so its embedded Veskar audit report no longer describes it "
    "\u2014 no tamper-evidence seal was applied. Re-run the redaction on this document to produce a verifiable file.";
inline constexpr const char* kDifferentKeyWarning =
    "no tamper-evidence seal was applied: this document's audit report was sealed with a different key (another "
    "installation, or a one-time key), so a new seal from this installation could not keep the report verifiable. "
    "The document is signed, and its original seal and report are replaced by the signature.";

// SignedDocument: what both signing routines hand back.
struct SignedDocument {
  std::vector<uint8_t> bytes;
  std::vector<std::string> notes;  // the certificate policy's
  std::optional<std::string> signer_common_name;
  bool timestamped = false;
  CertificateKeyAlgorithm key_algorithm = CertificateKeyAlgorithm::Unknown;
};

// SignerCheck: the signer's certificate and the policy notes.
struct SignerCheck {
  const X509* signer = nullptr;
  std::vector<std::string> notes;
};

// check_signing_time_validity refuses an empty chain, a signing time outside
// the signer certificate's validity (both ends included) and a certificate
// the policy refuses in signing mode.
Result<SignerCheck> check_signing_time_validity(const SigningIdentity& identity,
                                                std::chrono::system_clock::time_point signing_time);

// pdf_signing_date returns "D:YYYYMMDDHHMMSSZ".
std::string pdf_signing_date(std::chrono::system_clock::time_point signing_time);

// SigningRequest: the identity, time-stamp URL, signing time and exchange
// options of one signing.
struct SigningRequest {
  const SigningIdentity* identity = nullptr;
  std::optional<std::string_view> tsa_url;
  std::chrono::system_clock::time_point signing_time;
  TimestampExchangeOptions timestamp_options;
};

// embed_pades_signature signs |pdf| without sealing it.
Result<SignedDocument> embed_pades_signature(std::span<const uint8_t> pdf, const SigningRequest& request);

// finish_signed_document signs |pdf| and seals it anew with a version-2 seal
// of |keys| binding |report| (or none), then checks both with their
// verifiers. Failures of the sealing steps read "seal the signed document:
// {}" with the minting failure's display.
Result<SignedDocument> finish_signed_document(std::span<const uint8_t> pdf,
                                              std::optional<std::span<const uint8_t>> report, const SealKeys& keys,
                                              const SigningRequest& request);

// report_key_matches: no report matches; otherwise the report's JSON text at
// "/signature/public_key" must equal |key_id| exactly.
bool report_key_matches(std::optional<std::span<const uint8_t>> report, std::string_view key_id);

// carries_signature answers whether |pdf| loads and holds a signature
// dictionary, in its current state or in an earlier revision it still
// contains.
bool carries_signature(std::span<const uint8_t> pdf);

// signature_refusal answers why |pdf| must not be signed when a signature
// may sit anywhere the signature verifier looks: a signature dictionary in
// any object our reader or qpdf loads, or in an earlier revision
// (kAlreadySignedSentence); an object the reader lists but cannot load, or
// an earlier revision it cannot read or that lies past its bounds
// (kUnreadableInputSentence). None for a document that loads and carries no
// signature, and for one that does not load (signing it fails later).
std::optional<std::string> signature_refusal(std::span<const uint8_t> pdf);

// SigningServices: what sign_pdf needs of the rest of the program.
struct SigningServices {
  // approve_write, then refuse_verified_output_overwrite.
  std::function<Status(std::string_view)> approve_output;
  // register_verified_output.
  std::function<void(std::string_view)> register_output;
  SigningKeyPlace keys;
  std::function<Result<SealKeys, SealKeyError>()> seal_keys = [] { return load_or_create_seal_key(); };
  EvidenceStripper strip_broken_evidence = &veskar::strip_broken_evidence;
  TimestampExchangeOptions timestamp_options;
  const publish::FileOps* file_ops = nullptr;  // none: the system's
};

// SignPdfArgs: the arguments of "sign_pdf".
struct SignPdfArgs {
  std::vector<uint8_t> pdf;
  std::string output_path;
  std::optional<std::string> timestamp_url;
};

// SignOutcome: the answer of "sign_pdf".
struct SignOutcome {
  std::string output_path;
  std::optional<std::string> signer_common_name;
  CertificateKeyAlgorithm key_algorithm = CertificateKeyAlgorithm::Unknown;
  bool timestamped = false;
  std::vector<std::string> warnings;
};
OrderedJson sign_outcome_json(const SignOutcome& outcome);

// sign_pdf signs |args|.pdf and publishes it at |args|.output_path, or
// answers the first refusal; nothing is written then.
Result<SignOutcome> sign_pdf(const SignPdfArgs& args, const SigningServices& services);

}  // namespace veskar
