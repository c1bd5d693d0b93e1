// EngineError: the failure of the redaction engine and of every PDF-access,
// font or content operation that can fail with a message.
#pragma once

#include <string>

namespace veskar {

// The order is part of the contract: callers compare kinds by rank.
enum class EngineErrorKind { Qpdf, Verification, Pdf, Io };

struct EngineError {
  EngineErrorKind kind;
  std::string message;

  static EngineError qpdf(std::string m) { return {EngineErrorKind::Qpdf, std::move(m)}; }
  static EngineError verification(std::string m) { return {EngineErrorKind::Verification, std::move(m)}; }
  static EngineError pdf(std::string m) { return {EngineErrorKind::Pdf, std::move(m)}; }
  static EngineError io(std::string m) { return {EngineErrorKind::Io, std::move(m)}; }

  bool operator==(const EngineError&) const = default;
};

// engine_error_text returns the display sentence of |error|.
std::string engine_error_text(const EngineError& error);

}  // namespace veskar
