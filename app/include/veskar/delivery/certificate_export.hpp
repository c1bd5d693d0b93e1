// Exporting the audit certificate of a redacted output: the one-page PDF
// stating what the output's sealed report proves, written only to a path the
// user chose, never over a verified output of this run, through the checked
// publish (which refuses a certificate that carries a report or seal of its
// own), and then itself kept from being overwritten by a plain save.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "veskar/base/result.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

inline constexpr std::string_view kNoEmbeddedAuditReport = "no embedded Veskar audit report found in this PDF";

// export_certificate writes the audit certificate of |pdf| to |output_path|.
// Failure: the approval or verified-output guard's sentence,
// kNoEmbeddedAuditReport, build_audit_certificate's sentence or the
// publish's sentence; nothing is written then.
Status export_certificate(ApprovedWritePaths& write_paths, std::span<const uint8_t> pdf,
                          const std::string& output_path);

// add_certificate_export_command puts "export_certificate" {pdf (bytes),
// outputPath} in |router|, answered null; |write_paths| must outlive it.
void add_certificate_export_command(CommandRouter& router, ApprovedWritePaths& write_paths);

}  // namespace veskar
