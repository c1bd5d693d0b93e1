// Signs a PDF for the interface's tests with the program's own signing
// routine, so that a "signed document" fixture carries a real signature that
// pdfsig and the core's verifier accept, not a look-alike dictionary.
// Usage: veskar_sign_fixture CHAIN.pem KEY.pem <unsigned.pdf >signed.pdf
// The key is read from a file the test made: this is no way to hold a key.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "veskar/sign/sign_pipeline.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace {

bool read_all(std::istream& in, std::string& out) {
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "veskar_sign_fixture: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veskar;
  if (argc != 3) return refuse("usage: veskar_sign_fixture CHAIN.pem KEY.pem <in.pdf >out.pdf");
  std::ifstream chain_file(argv[1], std::ios::binary);
  std::ifstream key_file(argv[2], std::ios::binary);
  std::string chain_pem;
  std::string key_pem;
  std::string pdf;
  if (!chain_file || !read_all(chain_file, chain_pem)) return refuse("cannot read the chain");
  if (!key_file || !read_all(key_file, key_pem)) return refuse("cannot read the key");
  if (!read_all(std::cin, pdf)) return refuse("cannot read the PDF");

  auto chain = parse_certificate_chain(chain_pem);
  if (!chain || chain->empty()) return refuse("no certificate in the chain");
  auto key = parse_private_key(key_pem);
  if (!key) return refuse(key.error());
  SigningIdentity identity;
  identity.chain = std::move(*chain);
  identity.key = std::move(key->key);
  identity.key_algorithm = key->algorithm;

  SigningRequest request;
  request.identity = &identity;
  request.signing_time = std::chrono::system_clock::now();
  const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  auto signed_doc = embed_pades_signature(bytes, request);
  if (!signed_doc) return refuse(signed_doc.error());
  const std::vector<uint8_t>& out = signed_doc->bytes;
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
