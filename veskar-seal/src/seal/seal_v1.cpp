#include "veskar/seal/seal_v1.hpp"

#include <gcrypt.h>
#include <sodium.h>

#include <cstdlib>
#include <string_view>

#include "seal/gcrypt_init.hpp"
#include "seal/seal_text.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {
namespace {

constexpr std::string_view kMarker = seal_v2::kV1TailMarker;

// ensure_sodium initialises libsodium once per process. It cannot fail on a
// working system; if it does, no Ed25519 answer could be trusted.
void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) std::abort();
}

// Mpi owns one libgcrypt integer.
struct Mpi {
  gcry_mpi_t m = gcry_mpi_new(0);
  ~Mpi() { gcry_mpi_release(m); }
};

}  // namespace

bool ed25519_public_key_decompresses(std::span<const uint8_t, 32> public_key) {
  ensure_gcrypt_ready();
  // RFC 8032, 5.1.3: y is the little-endian number without the top bit,
  // which is the sign of x; x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
  std::array<uint8_t, 32> y_be{};
  for (size_t i = 0; i < 32; ++i) y_be[i] = public_key[31 - i];
  const bool x_odd = (y_be[0] & 0x80) != 0;
  y_be[0] &= 0x7F;
  Mpi u, v, w, t, exponent;
  Mpi p{nullptr}, d{nullptr}, y{nullptr};
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (gcry_mpi_scan(&p.m, GCRYMPI_FMT_HEX, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED", 0,
                    nullptr) != 0 ||
      gcry_mpi_scan(&d.m, GCRYMPI_FMT_HEX, "52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3", 0,
                    nullptr) != 0 ||
      gcry_mpi_scan(&y.m, GCRYMPI_FMT_USG, y_be.data(), y_be.size(), nullptr) != 0) {
    return false;
  }
  if (gcry_mpi_cmp(y.m, p.m) >= 0) return false;  // not a canonical encoding
  gcry_mpi_mulm(t.m, y.m, y.m, p.m);              // y^2
  gcry_mpi_sub_ui(u.m, t.m, 1);
  gcry_mpi_mod(u.m, u.m, p.m);  // y^2 - 1, reduced into [0, p)
  gcry_mpi_mulm(v.m, d.m, t.m, p.m);
  gcry_mpi_add_ui(v.m, v.m, 1);
  gcry_mpi_mod(v.m, v.m, p.m);  // d y^2 + 1, never 0: d is not a square
  if (gcry_mpi_invm(w.m, v.m, p.m) == 0) return false;
  gcry_mpi_mulm(w.m, w.m, u.m, p.m);                // x^2
  if (gcry_mpi_cmp_ui(w.m, 0) == 0) return !x_odd;  // x = 0 has no odd sign
  // Euler's criterion: x^2 is a square exactly when (x^2)^((p-1)/2) = 1.
  gcry_mpi_sub_ui(exponent.m, p.m, 1);
  gcry_mpi_rshift(exponent.m, exponent.m, 1);
  gcry_mpi_powm(t.m, w.m, exponent.m, p.m);
  return gcry_mpi_cmp_ui(t.m, 1) == 0;
}

Ed25519SigningKey Ed25519SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  unsigned char expanded[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(key.public_key_.data(), expanded, key.seed_.data());
  sodium_memzero(expanded, sizeof expanded);
  return key;
}

Ed25519SigningKey::~Ed25519SigningKey() { secure_wipe(seed_.data(), seed_.size()); }

std::vector<uint8_t> append_v1_seal(std::span<const uint8_t> content, const Ed25519SigningKey& key) {
  ensure_sodium();
  unsigned char expanded[crypto_sign_SECRETKEYBYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(public_key, expanded, key.seed().data());
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, content.data(), content.size(), expanded);
  sodium_memzero(expanded, sizeof expanded);

  std::vector<uint8_t> out;
  out.reserve(content.size() + seal_v2::kV1TailLength);
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), kMarker.begin(), kMarker.end());
  const std::string key_hex = hex_lower(public_key);
  const std::string signature_hex = hex_lower(signature);
  out.insert(out.end(), key_hex.begin(), key_hex.end());
  out.push_back(' ');
  out.insert(out.end(), signature_hex.begin(), signature_hex.end());
  out.push_back('\n');
  return out;
}

std::optional<V1SealCheck> check_v1_seal(std::span<const uint8_t> file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t marker = text.rfind(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;

  const std::optional<seal_text::Line> line = seal_text::line_at(text, marker + kMarker.size());
  if (!line) return std::nullopt;
  if (!line->ends_file()) {
    // Something was appended after the seal: the tail no longer ends the file,
    // so it proves nothing about it.
    return V1SealCheck{};
  }

  const std::vector<std::u32string> tokens = seal_text::tokens(line->text, 3);
  if (tokens.size() < 2) return std::nullopt;
  // The line is the key, one space and the signature. Anything more on it (a
  // further token, a carriage return and what follows it) is content the
  // signature does not cover, exactly like a line after the seal.
  if (tokens.size() > 2 || line->text.size() != tokens[0].size() + 1 + tokens[1].size() ||
      line->text[tokens[0].size()] != U' ') {
    return V1SealCheck{};
  }
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  if (!seal_text::decode_hex_exact(tokens[0], public_key) || !seal_text::decode_hex_exact(tokens[1], signature)) {
    return std::nullopt;
  }

  ensure_sodium();
  V1SealCheck check;
  check.public_key = *seal_text::ascii(tokens[0]);
  check.fingerprint = ed25519_key_fingerprint(public_key);
  // libsodium refuses a key that does not decompress, a small-order key or R,
  // and a non-canonical S; each of these is simply "not valid" here.
  check.valid = crypto_sign_verify_detached(signature.data(), file.data(), marker, public_key.data()) == 0;
  return check;
}

std::string ed25519_key_fingerprint(std::span<const uint8_t, 32> public_key) {
  const Sha256 digest = sha256(std::span<const uint8_t>(public_key));
  const std::string hex = hex_lower(std::span<const uint8_t>(digest).first(16));
  std::string out;
  out.reserve(47);
  for (size_t i = 0; i < 16; ++i) {
    if (i != 0) out.push_back(':');
    out.append(hex, 2 * i, 2);
  }
  return out;
}

}  // namespace veskar
