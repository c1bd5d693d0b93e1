// Minting a version-2 seal: a fixed-size placeholder region is embedded into
// a finished PDF as "veskar-seal.env", its byte position is proven twice, the
// tail line is appended, the digest of every other byte is signed with ECDSA
// P-384 and ML-DSA-87, each signature is verified again by an implementation
// that did not make it, the envelope is written into the region in place and
// the sealed file is read back through seal detection. Only a file a reader
// would accept leaves here. Everything runs in memory and creates no file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mod.hpp"

namespace veskar {

// MintErrorKind: the variants of a minting failure, in their fixed order.
// Every kind but EnvelopeTooLarge carries a text. PadesVerify is made only by
// the PDF signing flow's own self-check.
enum class MintErrorKind : uint8_t {
  Embed,
  Offset,
  Sign,
  CrossVerify,
  EnvelopeTooLarge,
  Report,
  SelfVerify,
  PadesVerify,
};

struct MintError {
  MintErrorKind kind = MintErrorKind::Embed;
  std::string text;  // empty for EnvelopeTooLarge
  friend bool operator==(const MintError&, const MintError&) = default;
};

// mint_error_kind_name returns the variant's name, e.g. "Offset".
const char* mint_error_kind_name(MintErrorKind kind);

// mint_error_text returns the one display of |error| that every caller shows:
// the variant's name, then for a variant with text "(", the text as a
// double-quoted literal and ")". Inside the quotes '"' and '\' take a
// backslash; line feed, carriage return, tab and NUL read \n \r \t \0; any
// other character that does not print reads \u{hex} (lower-case, no leading
// zeros); a byte that is not part of valid UTF-8 reads \x and two hex digits.
std::string mint_error_text(const MintError& error);

// The names that complete the CrossVerify texts.
inline constexpr std::string_view kMlDsaSecondImplementationName = "Veskar's own FIPS 204 verifier";
inline constexpr std::string_view kMlDsaThirdImplementationName = "@noble/post-quantum";
inline constexpr std::string_view kP384CrossVerifierName = "OpenSSL";

template <class T>
using MintResult = Result<T, MintError>;

// seal_pdf_v2 returns |pdf| sealed with |keys|, binding |report| (the exact
// bytes of the embedded "veskar-audit.json") when given, or the first
// failure. |pdf| is never changed.
MintResult<std::vector<uint8_t>> seal_pdf_v2(std::span<const uint8_t> pdf, const SealKeys& keys,
                                             std::optional<std::span<const uint8_t>> report);

// check_report_binding_request succeeds when |report| matches what |pdf|
// embeds as "veskar-audit.json" (nothing given and nothing embedded, or the
// same bytes); otherwise fails with the Report text that says why.
MintResult<void> check_report_binding_request(std::span<const uint8_t> pdf,
                                              std::optional<std::span<const uint8_t>> report);

// placeholder_region returns the 16,384-byte placeholder: the region magic
// followed by zeros.
std::vector<uint8_t> placeholder_region();

// find_placeholder succeeds when the whole placeholder occurs in |bytes|
// exactly once, at |expected_offset|. The search is linear and stops at the
// second occurrence.
MintResult<void> find_placeholder(std::span<const uint8_t> bytes, uint64_t expected_offset);

// MintRequest: what mint_seal_v2 seals.
struct MintRequest {
  uint64_t sealed_length = 0;  // PDF: the bytes before the tail; JSON: unused
  uint64_t region_offset = 0;
  std::optional<ByteWindow> excluded;              // PDF only: a signature value
  std::optional<std::span<const uint8_t>> report;  // PDF only: the report to bind
  SealCarrier carrier = SealCarrier::Pdf;
  uint64_t subject = 0;  // JSON only
};

// mint_seal_v2 signs |buffer| (the bytes to seal, with the tail already
// appended) as |request| says and writes the envelope into its region. On
// failure |buffer| is unchanged: it is written only after every check has
// passed. Preconditions (aborting when broken): PDF, region offset + 16,384
// <= sealed length <= buffer size; JSON, region offset + 16,384 <= buffer
// size.
MintResult<void> mint_seal_v2(std::span<uint8_t> buffer, const MintRequest& request, const SealKeys& keys);

// write_minted_envelope writes |envelope|'s length (32-bit big-endian) and
// bytes into the placeholder region at |region_offset| of |buffer|, leaving
// the magic and the zero fill as they are; EnvelopeTooLarge above 16,372
// bytes, with |buffer| unchanged.
MintResult<void> write_minted_envelope(std::span<uint8_t> buffer, uint64_t region_offset,
                                       std::span<const uint8_t> envelope);

// self_verify_seal_v2 succeeds when seal detection finds in |sealed| a valid
// version-2 seal without notes, and otherwise fails with a SelfVerify text.
MintResult<void> self_verify_seal_v2(std::span<const uint8_t> sealed);

}  // namespace veskar
