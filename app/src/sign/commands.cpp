/*
 * Verifies the PDF named in the arguments and returns its report as JSON, or the error.
 */
#include "veskar/sign/commands.hpp"

#include "veskar/sign/pdf_signature.hpp"

namespace veskar {

Result<OrderedJson> verify_signature(const VerifySignatureArgs& args) {
  auto report = verify_pdf_signature(args.pdf);
  if (!report) return fail(report.error());
  return signature_report_json(*report);
}

}  // namespace veskar
