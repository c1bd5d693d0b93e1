/*
 * Builds a display string from an error by putting a prefix chosen by its kind before the message;
 * an unlisted kind yields the bare message.
 */
#include "veskar/base/engine_error.hpp"

namespace veskar {

std::string engine_error_text(const EngineError& error) {
  switch (error.kind) {
    case EngineErrorKind::Qpdf:
      return "qpdf sidecar failed: " + error.message;
    case EngineErrorKind::Verification:
      return "verification could not run: " + error.message;
    case EngineErrorKind::Pdf:
      return "pdf parse/edit failed: " + error.message;
    case EngineErrorKind::Io:
      return "io error: " + error.message;
  }
  return error.message;
}

}  // namespace veskar
