// Fuzz target: a signing certificate chain and its private key as a person
// imports them (PEM text, pasted or read from files). The input is the chain,
// then a line "%%", then the key. Nothing here may be stored: the place has
// no configuration folder and no keyring, so the import ends with a
// sentence, either the check that refused the pair or the refusal to store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veskar/sign/signing_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n%%\n");
  const std::string_view chain_pem = input.substr(0, split);
  std::string key_pem(split == std::string_view::npos ? std::string_view() : input.substr(split + 4));

  if (auto chain = parse_certificate_chain(chain_pem); chain.ok()) {
    for (const CertificatePtr& cert : *chain) {
      if (cert == nullptr) __builtin_trap();
      (void)certificate_validity(cert.get());
    }
  }
  if (auto key = parse_private_key(key_pem); key.ok()) {
    if (key->key == nullptr || private_key_algorithm(key->key.get()) != key->algorithm) __builtin_trap();
  }
  SigningKeyPlace place;
  place.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
  auto imported = import_signing_certificate(place, chain_pem, key_pem);
  if (imported.ok() || imported.error().empty()) __builtin_trap();
  // The key text is wiped on every path.
  for (const char c : key_pem) {
    if (c != '\0') __builtin_trap();
  }
  return 0;
}
