#include "veskar/seal/p384.hpp"

#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string_view>

#include "seal/gcrypt_init.hpp"
#include "veskar/base/digest.hpp"

namespace veskar {
namespace {

constexpr size_t kP384CoordinateBytes = 48;
constexpr size_t kUncompressedBytes = 97;
constexpr size_t kCompressedBytes = 49;

// GcryMpi owns one libgcrypt integer; libgcrypt wipes an integer's limbs
// when it is released.
struct GcryMpi {
  gcry_mpi_t m = nullptr;
  ~GcryMpi() { gcry_mpi_release(m); }
};

// write_coordinate writes |v| as exactly 48 big-endian bytes.
bool write_coordinate(uint8_t* out, gcry_mpi_t v) {
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, v) != 0 || n > kP384CoordinateBytes) return false;
  std::memset(out, 0, kP384CoordinateBytes);
  if (n == 0) return true;
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (kP384CoordinateBytes - n), n, nullptr, v) == 0;
}

}  // namespace

std::optional<P384Point> p384_public_key_from_scalar(std::span<const uint8_t, 48> d) {
  ensure_gcrypt_ready();
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, nullptr, "NIST P-384") != 0) return std::nullopt;
  std::optional<P384Point> result;
  GcryMpi scalar;
  GcryMpi order{gcry_mpi_ec_get_mpi("n", ctx, 1)};
  gcry_mpi_point_t base = gcry_mpi_ec_get_point("g", ctx, 1);
  gcry_mpi_point_t q = gcry_mpi_point_new(0);
  GcryMpi x{gcry_mpi_new(0)};
  GcryMpi y{gcry_mpi_new(0)};
  // Only a scalar in range is used; zero (no limbs at all) is refused before
  // it is marked.
  if (order.m != nullptr && base != nullptr &&
      gcry_mpi_scan(&scalar.m, GCRYMPI_FMT_USG, d.data(), d.size(), nullptr) == 0 &&
      gcry_mpi_cmp_ui(scalar.m, 0) != 0 && gcry_mpi_cmp(scalar.m, order.m) < 0) {
    // Secure integers take libgcrypt's ladder, which does the same work for
    // every bit whatever its value; an ordinary one is multiplied bit by bit
    // in time that tells its bits. The limbs move (the old ones wiped) before
    // the secret is used.
    gcry_mpi_set_flag(scalar.m, GCRYMPI_FLAG_SECURE);
  }
  GcryMpi padded{gcry_mpi_snew(0)};
  GcryMpi five_n{gcry_mpi_new(0)};
  if (scalar.m != nullptr && gcry_mpi_get_flag(scalar.m, GCRYMPI_FLAG_SECURE) != 0) {
    // The ladder runs once per bit of the scalar, so its length would still
    // show: d + 5n names the same point (n·G is the identity) and has exactly
    // 387 bits for every d below n, since 2^386 < 5n and 6n < 2^387.
    gcry_mpi_mul_ui(five_n.m, order.m, 5);
    gcry_mpi_add(padded.m, scalar.m, five_n.m);
    gcry_mpi_ec_mul(q, padded.m, base, ctx);
    P384Point point;
    if (gcry_mpi_ec_get_affine(x.m, y.m, q, ctx) == 0 && write_coordinate(point.x.data(), x.m) &&
        write_coordinate(point.y.data(), y.m)) {
      result = point;
    }
  }
  gcry_mpi_point_release(q);
  gcry_mpi_point_release(base);
  gcry_ctx_release(ctx);
  return result;
}

std::optional<std::array<uint8_t, 97>> p384_public_key_from_scalar_openssl(std::span<const uint8_t, 48> d) {
  std::optional<std::array<uint8_t, 97>> result;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp384r1);
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* priv = BN_secure_new();
  EC_POINT* pub = group != nullptr ? EC_POINT_new(group) : nullptr;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* from_ctx = nullptr;
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* check_ctx = nullptr;
  unsigned char encoded[133];
  unsigned char exported[133];
  size_t exported_len = 0;
  char group_name[32] = {0};
  size_t group_name_len = 0;

  const bool ok =
      group != nullptr && bn_ctx != nullptr && priv != nullptr && pub != nullptr && builder != nullptr &&
      BN_bin2bn(d.data(), static_cast<int>(d.size()), priv) != nullptr &&
      // The public point from OpenSSL's own multiplication, not the primary's.
      EC_POINT_mul(group, pub, priv, nullptr, nullptr, bn_ctx) == 1 &&
      EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, bn_ctx) ==
          kUncompressedBytes &&
      OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, SN_secp384r1, 0) == 1 &&
      OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, encoded, kUncompressedBytes) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
      (from_ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
      EVP_PKEY_fromdata_init(from_ctx) == 1 && EVP_PKEY_fromdata(from_ctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1 &&
      EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group_name, sizeof group_name,
                                     &group_name_len) == 1 &&
      std::string_view(group_name, group_name_len) == SN_secp384r1 &&
      (check_ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr)) != nullptr &&
      // The full check: the private value in range, the point on the curve
      // and of the right order, and d·G equal to the attached point.
      EVP_PKEY_check(check_ctx) == 1 &&
      EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, exported, sizeof exported, &exported_len) == 1 &&
      exported_len == kUncompressedBytes;
  if (ok) {
    result.emplace();
    std::memcpy(result->data(), exported, kUncompressedBytes);
  }
  EVP_PKEY_CTX_free(check_ctx);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(from_ctx);
  if (params != nullptr) {
    // The parameter block holds a copy of the private value.
    for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
      if (p->data != nullptr) secure_wipe(p->data, p->data_size);
    }
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(builder);
  EC_POINT_free(pub);
  BN_clear_free(priv);
  BN_CTX_free(bn_ctx);
  EC_GROUP_free(group);
  return result;
}

std::vector<uint8_t> sec1_encode_point(const P384Point& point, bool compressed) {
  std::vector<uint8_t> out;
  if (compressed) {
    out.reserve(kCompressedBytes);
    out.push_back((point.y.back() & 1) != 0 ? 0x03 : 0x02);
    out.insert(out.end(), point.x.begin(), point.x.end());
  } else {
    out.reserve(kUncompressedBytes);
    out.push_back(0x04);
    out.insert(out.end(), point.x.begin(), point.x.end());
    out.insert(out.end(), point.y.begin(), point.y.end());
  }
  return out;
}

std::optional<std::span<const uint8_t>> sec1_point_bytes(std::span<const uint8_t> encoding) {
  if (encoding.empty()) return std::nullopt;
  size_t length;
  switch (encoding[0]) {
    case 0x00:
      length = 1;
      break;
    case 0x02:
    case 0x03:
      length = kCompressedBytes;
      break;
    case 0x04:
      length = kUncompressedBytes;
      break;
    default:
      return std::nullopt;  // 0x05 and everything else name no SEC1 form
  }
  if (encoding.size() < length) return std::nullopt;
  return encoding.first(length);
}

}  // namespace veskar
