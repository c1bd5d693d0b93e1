/*
 * Runs one check over a PDF for the command router: the "pdf" bytes and, when present, the
 * "sourceInput" bytes go to verify_pdf_audit, and its answer leaves as JSON. The first step that
 * fails ends the command with that step's error.
 */
#include "veskar/check/verify_audit.hpp"

#include <optional>
#include <string>
#include <utility>

#include "veskar/inspect/verify_answer.hpp"

namespace veskar {

Result<OrderedJson> verify_audit(const ArgReader& args) {
  auto pdf = args.bytes("pdf");
  if (!pdf.ok()) return fail(pdf.take_error());
  auto source = args.optional_bytes("sourceInput");
  if (!source.ok()) return fail(source.take_error());
  // Stays nullopt without a source, which keeps "none given" apart from a source of zero bytes.
  std::optional<std::string_view> given;
  if (*source) given = **source;
  auto answer = verify_pdf_audit(*pdf, given);
  if (!answer.ok()) return fail(answer.take_error());
  return audit_verification_json(*answer);
}

void add_verify_audit_command(CommandRouter& router) {
  router.add({std::string(kVerifyAuditCommand), CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                auto answer = verify_audit(args);
                if (!answer.ok()) return fail(answer.take_error());
                return CommandAnswer(std::move(answer).value());
              }});
}

}  // namespace veskar
