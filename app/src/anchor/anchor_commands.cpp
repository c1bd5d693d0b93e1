/*
 * Registers the verify_anchor command, which passes the PDF and sidecar bytes to check_anchor and
 * answers with its verdict as JSON.
 */
#include "veskar/anchor/anchor_commands.hpp"

#include <string_view>

#include "veskar/anchor/verify_anchor.hpp"

namespace veskar {

// A sidecar that does not parse is still a successful answer: check_anchor puts the problem in the
// verdict's warnings.
Result<OrderedJson> verify_anchor(const VerifyAnchorArgs& args) {
  const std::string_view sidecar(reinterpret_cast<const char*>(args.anchorJson.data()), args.anchorJson.size());
  return anchor_verification_json(check_anchor(args.pdf, sidecar));
}

void add_anchor_commands(CommandRouter& router) {
  router.add({"verify_anchor", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string_view> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                Result<std::string_view> sidecar = args.bytes("anchorJson");
                if (!sidecar) return fail(sidecar.error());
                return json_answer(verify_anchor({arg_byte_vector(*pdf), arg_byte_vector(*sidecar)}));
              }});
}

}  // namespace veskar
