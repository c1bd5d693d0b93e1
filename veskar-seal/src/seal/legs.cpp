/*
 * Verifies P-384 ECDSA signatures with libgcrypt, and runs ML-DSA work on a thread whose stack
 * size is set for it. The verifier takes a compressed key and a raw r || s signature, recovers the
 * full point itself, hashes the message with SHA-384 and leaves the final check to gcry_pk_verify;
 * malformed input gives invalid. Independently of that, run_on_ml_dsa_stack calls a body on a new
 * thread, waits for it and rethrows its exception in the caller, or calls it directly when no
 * thread can be started.
 */
#include "veskar/seal/legs.hpp"

#include <gcrypt.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seal/gcrypt_init.hpp"

namespace veskar {
namespace {

// P-384 domain parameters (FIPS 186-5 / SP 800-186), big-endian.
constexpr const char* kP384Prime =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF";
constexpr const char* kP384B =
    "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF";
constexpr const char* kP384Order =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973";

// Coordinates, r and s share this width, so the constant also splits the signature.
constexpr size_t kCoordinateBytes = seal_v2::kP384ScalarLength;

// Mpi owns one libgcrypt big integer.
class Mpi {
 public:
  Mpi() : m_(gcry_mpi_new(0)) {}
  explicit Mpi(gcry_mpi_t m) : m_(m) {}
  ~Mpi() { gcry_mpi_release(m_); }
  // A copy would release the same integer twice. hex and bytes can still return by value, because
  // C++17 builds the returned temporary in place.
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  gcry_mpi_t get() const { return m_; }

  static Mpi hex(const char* text) {
    gcry_mpi_t m = nullptr;
    // The hexadecimal format reads up to the terminating zero, which is why the length is passed
    // as 0.
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, text, 0, nullptr) != 0) abort();  // compiled-in constant
    return Mpi(m);
  }
  static Mpi bytes(std::span<const uint8_t> data) {
    gcry_mpi_t m = nullptr;
    // A failed scan yields zero, which in_range then rejects for r and s.
    if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, data.data(), data.size(), nullptr) != 0) return Mpi();
    return Mpi(m);
  }

 private:
  gcry_mpi_t m_;
};

// Sexp owns one libgcrypt S-expression.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(s_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  // Meant to be filled once per object: a second build through this pointer would lose the first
  // expression without releasing it.
  gcry_sexp_t* out() { return &s_; }
  gcry_sexp_t get() const { return s_; }

 private:
  gcry_sexp_t s_ = nullptr;
};

// in_range reports 1 <= v < bound.
bool in_range(const Mpi& v, const Mpi& bound) {
  return gcry_mpi_cmp_ui(v.get(), 0) > 0 && gcry_mpi_cmp(v.get(), bound.get()) < 0;
}

// write_fixed writes |v| as exactly 48 big-endian bytes.
bool write_fixed(uint8_t* out, const Mpi& v) {
  size_t n = 0;
  // With a null buffer the call only reports the length needed, which must fit the field.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, v.get()) != 0 || n > kCoordinateBytes) return false;
  std::memset(out, 0, kCoordinateBytes);
  if (n == 0) return true;
  // The printed form has no leading zero bytes, so it is aligned to the right: a 47-byte value
  // starts at out + 1, after one zero.
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (kCoordinateBytes - n), n, nullptr, v.get()) == 0;
}

// decompress turns a compressed SEC1 point into the 97-byte uncompressed
// form: x < p, y^2 = x^3 - 3x + b must have a root, and the root with the
// parity the prefix names is y. p = 3 mod 4, so the root is rhs^((p+1)/4).
bool decompress(std::array<uint8_t, seal_v2::kP384UncompressedKeyLength>& out, std::span<const uint8_t> key) {
  Mpi p = Mpi::hex(kP384Prime);
  Mpi b = Mpi::hex(kP384B);
  Mpi x = Mpi::bytes(key.subspan(1));
  // x + p would name the same point as x, so only the reduced form is accepted.
  if (gcry_mpi_cmp(x.get(), p.get()) >= 0) return false;

  Mpi rhs, t;
  gcry_mpi_mulm(t.get(), x.get(), x.get(), p.get());
  gcry_mpi_mulm(rhs.get(), t.get(), x.get(), p.get());  // x^3
  Mpi three_x;
  gcry_mpi_mul_ui(three_x.get(), x.get(), 3);
  // 3x may be larger than p; the modular subtraction brings the result back into range.
  gcry_mpi_subm(rhs.get(), rhs.get(), three_x.get(), p.get());
  gcry_mpi_addm(rhs.get(), rhs.get(), b.get(), p.get());

  Mpi exponent;
  // p + 1 is divisible by 4, so the shift by two is exact. With a small prime, p = 7 gives
  // exponent 2, and for rhs = 2 the root is 4, as 16 mod 7 = 2.
  gcry_mpi_add_ui(exponent.get(), p.get(), 1);
  gcry_mpi_rshift(exponent.get(), exponent.get(), 2);
  Mpi y;
  gcry_mpi_powm(y.get(), rhs.get(), exponent.get(), p.get());
  Mpi check;
  gcry_mpi_mulm(check.get(), y.get(), y.get(), p.get());
  // The power also yields a number when no root exists, so it is squared to check. With p = 7 and
  // rhs = 3 it gives 2, whose square is 4 and not 3.
  if (gcry_mpi_cmp(check.get(), rhs.get()) != 0) return false;  // no square root

  bool want_odd = key[0] == 0x03;
  // The other root is p - y. Because p is odd, it has the opposite parity.
  if (gcry_mpi_test_bit(y.get(), 0) != want_odd) gcry_mpi_sub(y.get(), p.get(), y.get());

  out[0] = 0x04;
  return write_fixed(out.data() + 1, x) && write_fixed(out.data() + 1 + kCoordinateBytes, y);
}

// Lives on the stack of run_on_ml_dsa_stack, which joins the thread before it reads failure or
// returns, so no lock is needed.
struct ThreadCall {
  void (*body)(void*);
  void* arg;
  std::exception_ptr failure;
};

void* ml_dsa_thread_main(void* p) {
  auto* call = static_cast<ThreadCall*>(p);
  static const std::string name(seal_v2::kMlDsaThreadName);
  pthread_setname_np(pthread_self(), name.c_str());
  // An exception that left the thread's main function would end the process, so it is stored for
  // the caller.
  try {
    call->body(call->arg);
  } catch (...) {
    call->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

const char* leg_result_name(LegResult result) {
  switch (result) {
    case LegResult::valid:
      return "valid";
    case LegResult::invalid:
      return "invalid";
    case LegResult::not_checked:
      return "not_checked";
  }
  // An unknown value reads as a failed check, not as a passed one.
  return "invalid";
}

LegResult verify_p384_leg(std::span<const uint8_t> public_key, std::span<const uint8_t> signature,
                          std::span<const uint8_t> message) {
  // The size is tested first, so an empty key is rejected before its first byte is read.
  if (public_key.size() != seal_v2::kP384PublicKeyLength || (public_key[0] != 0x02 && public_key[0] != 0x03))
    return LegResult::invalid;
  if (signature.size() != seal_v2::kP384SignatureLength) return LegResult::invalid;
  // Must come before the first Mpi, since the libgcrypt calls below need the library initialised.
  ensure_gcrypt_ready();

  std::array<uint8_t, seal_v2::kP384UncompressedKeyLength> point{};
  if (!decompress(point, public_key)) return LegResult::invalid;
  Mpi n = Mpi::hex(kP384Order);
  Mpi r = Mpi::bytes(signature.first(kCoordinateBytes));
  Mpi s = Mpi::bytes(signature.last(kCoordinateBytes));
  // ECDSA allows only 1 to n - 1 for both values.
  if (!in_range(r, n) || !in_range(s, n)) return LegResult::invalid;

  std::array<uint8_t, 48> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA384, digest.data(), message.data(), message.size());

  Sexp key, sig, data;
  if (gcry_sexp_build(key.out(), nullptr, "(public-key (ecc (curve \"NIST P-384\") (q %b)))",
                      static_cast<int>(point.size()), point.data()) != 0)
    return LegResult::invalid;
  if (gcry_sexp_build(sig.out(), nullptr, "(sig-val (ecdsa (r %b) (s %b)))", static_cast<int>(kCoordinateBytes),
                      signature.data(), static_cast<int>(kCoordinateBytes), signature.data() + kCoordinateBytes) != 0)
    return LegResult::invalid;
  // The raw flag makes libgcrypt take the value as it stands, so the digest is not hashed again.
  if (gcry_sexp_build(data.out(), nullptr, "(data (flags raw) (value %b))", static_cast<int>(digest.size()),
                      digest.data()) != 0)
    return LegResult::invalid;
  // An internal libgcrypt error also counts as invalid; this function does not return not_checked.
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0 ? LegResult::valid : LegResult::invalid;
}

namespace ml_dsa_detail {

[[noreturn]] void abort_taken_twice() {
  std::fputs("on_ml_dsa_stack: the closure runs exactly once\n", stderr);
  std::abort();
}

void run_on_ml_dsa_stack(void (*body)(void*), void* arg, ThreadStart start) {
  ThreadCall call{body, arg, nullptr};
  pthread_attr_t attr;
  bool started = false;
  pthread_t thread{};
  if (pthread_attr_init(&attr) == 0) {
    // If the stack size is refused, start is not called and the fallback below is used.
    if (pthread_attr_setstacksize(&attr, seal_v2::kMlDsaThreadStackSize) == 0 &&
        start(&thread, &attr, &ml_dsa_thread_main, &call) == 0)
      started = true;
    pthread_attr_destroy(&attr);
  }
  // On this path an exception from body reaches the caller directly, so both paths look alike from
  // outside.
  if (!started) {
    // No thread: run on the caller's own stack, with the same result.
    body(arg);
    return;
  }
  // The thread uses call on this stack frame, so the function must not return before the thread
  // has ended.
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace ml_dsa_detail
}  // namespace veskar
