// The signing subsystem's commands as the command router runs them: the
// router decodes each named argument (refusing a missing or mistyped one
// before the command runs) and hands the decoded values over; the command
// answers its JSON value or one error sentence.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {

// VerifySignatureArgs: the arguments of "verify_signature": |pdf|, the
// document's bytes (an array of numbers 0 to 255 in JSON).
struct VerifySignatureArgs {
  std::vector<uint8_t> pdf;
};

// verify_signature answers the signature report of |args|.pdf as JSON, or
// the verifier's error sentence. It needs no approved path and runs on the
// thread that calls it.
Result<OrderedJson> verify_signature(const VerifySignatureArgs& args);

// kImportInputFields: the keys import_signing_certificate reads in its
// |input| record (chain first), and the order of its two-element array form.
// The interface's tests hold what their stand-in bridge accepts to these.
inline constexpr std::array<std::string_view, 2> kImportInputFields = {"certificateChainPem", "privateKeyPkcs8Pem"};

// add_signing_commands puts verify_signature, import_signing_certificate,
// signing_identity (the remembered identity as the import answers it, or
// null), remove_signing_identity and sign_pdf in |router|: keys through
// |keyring|, outputs approved and recorded in |write_paths| (both must
// outlive |router|).
void add_signing_commands(CommandRouter& router, KeyringClient& keyring, ApprovedWritePaths& write_paths);

}  // namespace veskar
