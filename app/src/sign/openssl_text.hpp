// Words for what OpenSSL reports: the reason of its last error and object
// identifiers in dotted form, shared by the sign subsystem's modules.
#pragma once

#include <algorithm>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>

namespace veskar {

// openssl_reason returns the reason text of the last error OpenSSL queued on
// this thread (or |none| when it queued nothing) and empties the queue.
inline std::string openssl_reason(const char* none = "unknown CMS decoding error") {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return none;
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : "error code " + std::to_string(e);
}

// dotted_oid returns |obj| in dotted decimal, or "unknown".
inline std::string dotted_oid(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "unknown";
}

}  // namespace veskar
