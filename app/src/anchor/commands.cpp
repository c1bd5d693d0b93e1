/*
 * Reads the sidecar bytes as text, checks them against the PDF with check_anchor and returns the
 * verdict as JSON.
 */
#include "veskar/anchor/commands.hpp"

#include <string_view>

#include "veskar/anchor/verify_anchor.hpp"

namespace veskar {

Result<OrderedJson> verify_anchor(const VerifyAnchorArgs& args) {
  const std::string_view sidecar(reinterpret_cast<const char*>(args.anchorJson.data()), args.anchorJson.size());
  return anchor_verification_json(check_anchor(args.pdf, sidecar));
}

}  // namespace veskar
