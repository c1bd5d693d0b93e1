// The password-protected export: an output that cannot carry a seal (nobody
// without the password could check one) is encrypted by qpdf with AES-256
// and delivered with the version-1 audit report as its only record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/report/audit_v1.hpp"

namespace veskar {

// kEmptyEncryptionPassword: an empty user password would give a file anyone
// opens, labelled password-protected.
inline constexpr std::string_view kEmptyEncryptionPassword =
    "encryption was requested with an empty password; refusing to deliver";

// kLegacyDecisionChannel: the channel the desktop commands record.
inline constexpr std::string_view kLegacyDecisionChannel = "human-desktop";

// legacy_report_provenance returns the version-1 report's provenance for
// this build: the application's version as engine and application version,
// |qpdf_version|, platform "linux", the first 8 characters of the build's
// commit and the desktop's decision channel.
Provenance legacy_report_provenance(std::optional<std::string> qpdf_version);

// LegacyOutput: what the export delivers: the encrypted PDF, the report and
// the report's JSON text (the ".audit.json" sidecar).
struct LegacyOutput {
  std::vector<uint8_t> pdf;
  AuditReport report;
  std::string audit_json;
};

// finish_legacy_output encrypts |output| with |password| as user password
// and a random owner password nobody keeps, through the qpdf of |config|,
// and writes |report| (its signature left null: nothing seals this output)
// with the version-1 writer. The unencrypted working copy "plain.pdf" lives
// in a work directory "veskar-encrypt-XXXXXX"; once made it is overwritten
// with zeros and the directory removed on every path, and a directory that
// cannot be removed is named in a warning added to |warnings|. Failure:
// "serialize audit: {}", "temp dir: {}", "stage output: {}",
// kEmptyEncryptionPassword, or the engine error text of qpdf_encrypt's
// failure ("qpdf sidecar failed: {}").
Result<LegacyOutput> finish_legacy_output(std::span<const uint8_t> output, AuditReport report,
                                          const SensitiveText& password, const QpdfConfig& config,
                                          std::vector<std::string>& warnings);

// record_decrypted_digest opens |out|.pdf with |password| the way Verify
// does (decrypt_pdf through the qpdf of |config|), records the SHA-256 of the
// bytes it answers as the report's document.decrypted_output_sha256 and
// writes |out|.audit_json again. Neither the file's digest (encryption draws
// fresh keys every time) nor the content's before encryption (decryption
// rewrites the file) is one a reader holding the password can reproduce;
// this one is, with the same qpdf. It also proves the password opens the
// output before anything is delivered. Failure: kProtectedOutputUnopened
// followed by the decryption's error.
inline constexpr std::string_view kProtectedOutputUnopened =
    "the password-protected output could not be opened with its password: ";
Result<void> record_decrypted_digest(LegacyOutput& out, const SensitiveText& password, const QpdfConfig& config);

}  // namespace veskar
