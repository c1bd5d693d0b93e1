// Opening a password-protected PDF for the interface: qpdf removes the
// encryption in a private working folder, and the decrypted bytes are
// answered without anything being kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// kWrongPassword: the whole answer when qpdf rejects the password; the
// interface asks for it again on exactly this text.
inline constexpr std::string_view kWrongPassword = "WRONG_PASSWORD";

// kPasswordLineRefusal: a password holding a line feed, carriage return or
// NUL is refused before qpdf runs. qpdf reads a password as one line of its
// standard input, so "pw\nother" would open a file whose password is "pw".
inline constexpr std::string_view kPasswordLineRefusal = "the password must not contain a line break or NUL character";

// password_fits_one_line: |password| holds no line feed, carriage return or
// NUL.
bool password_fits_one_line(std::string_view password);

// protection_damage tells, after qpdf refused |password| for |input|, when
// the file's own password protection is at fault rather than the password:
// an encryption dictionary of the standard handler whose entries are missing,
// of the wrong size or at odds with each other, or (AES-256) one whose key
// |password| does unwrap although the file refused it. The sentence says so;
// none otherwise.
std::optional<std::string> protection_damage(std::span<const uint8_t> input, std::string_view password);

// decrypt_pdf returns |input| decrypted with |password| by the qpdf of
// |config|, staged as "in.pdf" in a work directory "veskar-decrypt-XXXXXX"
// (removed on every path once made). The password reaches qpdf only on its
// standard input and is wiped when this returns. Failure:
// kPasswordLineRefusal (before anything else), kWrongPassword, the sentence
// of protection_damage when the file's protection is at fault, "temp dir: {}",
// "stage input: {}", or the engine error text of qpdf's failure.
Result<std::vector<uint8_t>> decrypt_pdf(const QpdfConfig& config, std::span<const uint8_t> input,
                                         SensitiveText password);

// add_decrypt_command puts "decrypt_pdf" {input, password} in |router|: run on
// the main thread with the qpdf |qpdf| gives (the located one), answered as
// raw bytes.
void add_decrypt_command(CommandRouter& router, std::function<QpdfConfig()> qpdf = locate_qpdf);

}  // namespace veskar
