// The PDF signature verifier: checks the one signature of any PDF (a
// detached CMS signature over a /ByteRange) and says what it found. It is
// narrow and says so: the signature must cover the whole file (only a valid
// version-1 seal tail may follow it), the CMS digest and signature must
// verify, the signer's certificate must be present, unexpired and acceptable
// to the certificate policy, and a timestamp is looked for. It builds no
// chains, consults no trust store and checks no revocation. A document with
// more than one signature, or with anything that could hide one, is reported
// as unverified rather than guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

// SignatureReport: the verifier's verdict.
struct SignatureReport {
  bool found_signature = false;
  bool signature_valid = false;
  bool message_digest_valid = false;
  bool content_verified = false;
  std::optional<std::string> signer_common_name;
  bool certificate_expired = false;
  bool algorithm_weak = false;
  bool has_timestamp = false;
  bool trusted = false;
  std::vector<std::string> warnings;
  bool operator==(const SignatureReport&) const = default;
};

// The sentences of the reports that stop short of a full check.
inline constexpr const char* kSeveralSignaturesSentence =
    "this document carries more than one signature dictionary — that is ambiguous (a decoy could mask the genuine "
    "signature), so it is treated as unverified rather than guessing which signature to report";
inline constexpr const char* kUnreadableSentence =
    "part of this file (an earlier revision, or an object in it) could not be read, so other signatures cannot be "
    "ruled out — it is treated as unverified rather than guessing which signature to report";
// kOtherImprintSentence: a time-stamp token that verifies but does not stamp
// the signature value it is attached to.
inline constexpr const char* kOtherImprintSentence =
    "the signature carries a time-stamp token whose message imprint is not the SHA-256 of this signature's value — "
    "it stamps something else, so it is not counted as a timestamp";
inline constexpr const char* kRevocationNote =
    "revocation (OCSP/CRL) is not checked — this build only validates the signature, message digest, and "
    "certificate expiry";

// signature_report_json returns |report| as a JSON object with its members
// in declaration order.
OrderedJson signature_report_json(const SignatureReport& report);

// verify_pdf_signature checks |pdf| and returns its report, or the error
// sentence of a file that cannot be loaded, a malformed /ByteRange, bytes
// the signature does not cover, or a /Contents that is not a readable CMS.
// Writes nothing but qpdf's private work directory, which it removes.
Result<SignatureReport> verify_pdf_signature(std::span<const uint8_t> pdf);

// check_cms_signature checks the detached CMS signature |cms| (a /Contents
// value: one SignedData in DER or BER, padding after it ignored) over |pieces|, the
// signed bytes in order, and returns the report of a found signature, or the
// error sentence of a value that is not a readable CMS SignedData.
Result<SignatureReport> check_cms_signature(std::span<const uint8_t> cms, const std::vector<std::string_view>& pieces);

// cms_value_length returns the length of the SEQUENCE at the start of
// |contents| (header included), read as BER: a definite length as written,
// an indefinite one up to the end-of-contents octets that close it, never
// past |contents|. Fails (kind Pdf) with "not a DER SEQUENCE (missing 0x30
// tag)", "invalid DER long-form length", "DER length overflows", "DER
// length exceeds buffer", or a sentence naming the malformed BER.
Result<size_t, EngineError> cms_value_length(std::span<const uint8_t> contents);

}  // namespace veskar
