// Pieces of the qpdf runner that tests reach directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veskar/qpdf/qpdf.hpp"

namespace veskar::qpdf_internal {

// parse_qpdf_timeout returns the timeout QPDF_TIMEOUT_SECS's value |text|
// gives: an optional "+" and decimal digits fitting 64 bits, else 120 s
// (also when unset, |text| absent).
QpdfTimeout parse_qpdf_timeout(std::optional<std::string_view> text);

// qpdf_in_directory returns the first entry of |dir|, in listing order, named
// "qpdf" or "qpdf-*" (not "*.dylib") that is a regular executable file.
std::optional<std::string> qpdf_in_directory(const std::string& dir);

// PasswordPayload: the standard-input payload of a decryption, the password
// followed by one line feed, in a buffer of its own that is zeroed when
// dropped (or earlier through wipe).
class PasswordPayload {
 public:
  explicit PasswordPayload(std::span<const uint8_t> password);
  ~PasswordPayload() { wipe(); }
  PasswordPayload(const PasswordPayload&) = delete;
  PasswordPayload& operator=(const PasswordPayload&) = delete;

  std::span<const uint8_t> bytes() const { return {buf_.get(), size_}; }
  // wipe overwrites the whole buffer with zeros; the buffer stays allocated.
  void wipe();

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_ = 0;
};

}  // namespace veskar::qpdf_internal
