// verify_audit: the command behind the Verify dialog. It is handed the bytes
// of a PDF, and optionally those of the document it was made from, and
// answers the verification answer as JSON: whether the file carries the
// program's sealed report, whether the seal holds, what the report records
// and whether the source is the recorded input. It reads and writes no
// file, so it needs no approved path, and runs on the main thread.
#pragma once

#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

inline constexpr std::string_view kVerifyAuditCommand = "verify_audit";

// verify_audit decodes "pdf" (bytes, required) and "sourceInput" (bytes,
// null or absent), and answers the verification answer's JSON object; a
// malformed argument is the bridge's argument sentence, a report that cannot
// be parsed its parse sentence.
Result<OrderedJson> verify_audit(const ArgReader& args);

// add_verify_audit_command puts verify_audit in |router|.
void add_verify_audit_command(CommandRouter& router);

}  // namespace veskar
