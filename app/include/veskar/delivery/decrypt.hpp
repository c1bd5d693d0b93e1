// Opening a password-protected PDF for the interface: qpdf removes the
// encryption in a private working folder, and the decrypted bytes are
// answered without anything being kept.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/shell/command_router.hpp"

namespace veskar {

// kWrongPassword: the whole answer when qpdf rejects the password; the
// interface asks for it again on exactly this text.
inline constexpr std::string_view kWrongPassword = "WRONG_PASSWORD";

// decrypt_pdf returns |input| decrypted with |password| by the qpdf of
// |config|, staged as "in.pdf" in a work directory "veskar-decrypt-XXXXXX"
// (removed on every path once made). The password reaches qpdf only on its
// standard input and is wiped when this returns. Failure: kWrongPassword,
// "temp dir: {}", "stage input: {}", or the engine error text of qpdf's
// failure.
Result<std::vector<uint8_t>> decrypt_pdf(const QpdfConfig& config, std::span<const uint8_t> input,
                                         SensitiveText password);

// add_decrypt_command puts "decrypt_pdf" {input, password} in |router|: run on
// the main thread with the located qpdf, answered as raw bytes.
void add_decrypt_command(CommandRouter& router);

}  // namespace veskar
