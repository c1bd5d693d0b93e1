// The anchor subsystem's commands as the command router runs them (see
// veskar/sign/signing_commands.hpp for the shape).
#pragma once

#include <cstdint>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// VerifyAnchorArgs: the arguments of "verify_anchor": |pdf|, the presented
// document's bytes, and |anchorJson|, the sidecar's bytes (arrays of numbers
// 0 to 255 in JSON).
struct VerifyAnchorArgs {
  std::vector<uint8_t> pdf;
  std::vector<uint8_t> anchorJson;
};

// verify_anchor answers the AnchorVerification of the sidecar against the
// PDF as JSON, with the compiled-in TSA roots. Once its arguments are decoded
// it always answers a verification, never an error.
Result<OrderedJson> verify_anchor(const VerifyAnchorArgs& args);

// add_anchor_commands puts verify_anchor in |router|.
void add_anchor_commands(CommandRouter& router);

}  // namespace veskar
