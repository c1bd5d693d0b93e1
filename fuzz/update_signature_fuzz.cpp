// Fuzz target: what the updater reads from the release server: version texts
// and minisign signatures, with the public key as the setting carries it.
// The input is the key (Base64 of a .pub file) on its first line, then the
// four lines of a .minisig, then the signed data. Versions compare as a total
// order; no key but the one given, and no data but the data signed, verifies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_lines.hpp"
#include "veskar/shell/updater.hpp"

namespace {

void update_fuzz_versions(std::string_view a, std::string_view b) {
  auto ab = veskar::compare_versions(a, b);
  auto ba = veskar::compare_versions(b, a);
  if (ab.ok() != ba.ok()) __builtin_trap();
  if (!ab.ok()) return;
  if (*ab != -*ba || *ab < -1 || *ab > 1) __builtin_trap();
  auto aa = veskar::compare_versions(a, a);
  if (!aa.ok() || *aa != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view key_text = veskar_fuzz::next_line(rest);
  std::string_view second = rest;
  update_fuzz_versions(key_text, veskar_fuzz::next_line(second));
  auto key = read_minisign_public_key(key_text);
  if (!key.ok()) {
    if (key.error().empty()) __builtin_trap();
    return 0;
  }
  std::string_view signature_end = rest;
  for (int i = 0; i < 4; ++i) (void)veskar_fuzz::next_line(signature_end);
  const std::string_view signature = rest.substr(0, rest.size() - signature_end.size());
  const std::string_view signed_data = signature_end;
  Status verified = verify_minisign(signed_data, signature, *key);
  if (!verified.ok()) {
    if (verified.error().empty()) __builtin_trap();
    return 0;
  }
  // What verifies under a key fails under any other key and over other data.
  MinisignPublicKey other = *key;
  other.key[0] ^= 1;
  if (verify_minisign(signed_data, signature, other).ok()) __builtin_trap();
  if (verify_minisign(std::string(signed_data) + "x", signature, *key).ok()) __builtin_trap();
  return 0;
}
