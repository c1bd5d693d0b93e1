/*
 * Makes a certificate from a PDF and the audit report embedded in it, and publishes it at a chosen
 * path. The path is cleared first, then the report is read, the certificate built and published,
 * and the path registered last; a failure at one step skips the rest. The command added here
 * supplies the arguments and shares the same ApprovedWritePaths.
 */
#include "veskar/delivery/certificate_export.hpp"

#include "veskar/certificate/certificate.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/publish/forms.hpp"

namespace veskar {

Status export_certificate(ApprovedWritePaths& write_paths, std::span<const uint8_t> pdf,
                          const std::string& output_path) {
  // Both path checks come before the PDF is read, so a refused path ends the export with nothing
  // built or published.
  if (Status approved = approve_write(write_paths, output_path); !approved) return approved;
  if (Status guarded = refuse_verified_output_overwrite(write_paths, output_path); !guarded) return guarded;
  const std::string_view pdf_text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const std::optional<std::string> report = read_audit_attachment(pdf_text);
  if (!report) return fail(std::string(kNoEmbeddedAuditReport));
  auto certificate = build_audit_certificate(pdf, *report);
  if (!certificate) return fail(certificate.take_error());
  // A view into |certificate|, which must stay alive until publishing returns.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(certificate->data()), certificate->size());
  if (Status published = publish::publish_certificate(output_path, bytes, publish::seal_own_evidence_checks());
      !published) {
    return published;
  }
  // Reached only after publishing succeeded, so a failed export does not register its path.
  register_verified_output(write_paths, output_path);
  return {};
}

void add_certificate_export_command(CommandRouter& router, ApprovedWritePaths& write_paths) {
  // |write_paths| is captured by reference and must outlive the router's use of this command.
  router.add({"export_certificate", CommandRuns::Main, [&write_paths](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string_view> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.take_error());
                Result<std::string> output = args.path("outputPath");
                if (!output) return fail(output.take_error());
                const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pdf->data()), pdf->size());
                if (Status exported = export_certificate(write_paths, bytes, *output); !exported) {
                  return fail(exported.take_error());
                }
                // Success has no data to return, so the answer is JSON null.
                return CommandAnswer{OrderedJson(nullptr)};
              }});
}

}  // namespace veskar
