/*
 * Builds sealed PDFs and JSON sidecars in memory for the seal tests. seal_fixture lays out the
 * content and a zeroed region first, because the offsets and the digest must be known before the
 * core can be signed. A CoreDraft then collects the core's map entries, the encoded core is signed
 * once per suite algorithm with the shared fixture keys, and core and legs go into the reserved
 * region as one envelope. The tail line and the signature value are written last, and neither
 * affects the digest. The edit hooks run before and after signing, so a test can get a malformed
 * core under genuine signatures, or damaged legs.
 */
#include "seal_fixture.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "veskar/seal/constants.hpp"
#include "veskar/seal/legs.hpp"
#include "veskar/seal/ml_dsa.hpp"
#include "veskar/seal/p384.hpp"

namespace veskar::seal_testing {

// The head ends inside an open stream that kFixturePdfFoot closes. Without a signature dictionary
// the region therefore starts at byte 165, right after "stream", and /Length equals the default
// region_length.
const std::string kFixturePdfHead =
    "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    "3 0 obj\n<< /Type /EmbeddedFile /Length 16384 >>\nstream\n";
const std::string kFixturePdfFoot = "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
const std::string kFixtureJson = "{\"schema\":\"veskar.batch/v1\",\"files\":[]}\n";

CborBytes CoreDraft::keep_bytes(std::vector<uint8_t> bytes) {
  // Views returned earlier survive growth of |storage|: reallocation moves the inner vectors, and
  // a moved vector keeps its heap buffer. Changing the size of a stored buffer would break its
  // view.
  storage.push_back(std::move(bytes));
  return storage.back();
}

void CoreDraft::set(uint64_t key, CborValue value) {
  // Erasing first makes a repeated key a replacement instead of a duplicate. The new entry goes
  // before the first larger key, so with 1, 2 and 4 present, key 3 lands before 4, and a largest
  // key goes to the end.
  erase(key);
  auto at = std::find_if(entries.begin(), entries.end(), [key](const CborEntry& e) { return e.key > key; });
  entries.insert(at, CborEntry{key, std::move(value)});
}

void CoreDraft::erase(uint64_t key) {
  std::erase_if(entries, [key](const CborEntry& e) { return e.key == key; });
}

namespace {

const std::array<uint8_t, 32> kFixtureSeed = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5,
                                              0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                                              0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

// p384_sign signs SHA-384(|message|) with OpenSSL and returns r || s.
std::vector<uint8_t> p384_sign(const SealKeys& keys, std::span<const uint8_t> message) {
  const auto point = p384_public_key_from_scalar(keys.p384_scalar);
  const auto uncompressed = sec1_encode_point(*point, false);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  BIGNUM* priv = BN_bin2bn(keys.p384_scalar.data(), 48, nullptr);
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "secp384r1", 0);
  // The builder keeps pointers to |priv| and |uncompressed| and copies their contents only in
  // OSSL_PARAM_BLD_to_param, so both must stay alive until then.
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, uncompressed.data(), uncompressed.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::vector<uint8_t> der(256);
  // EVP_DigestSign reads the buffer's capacity from der_len and replaces it with the length
  // written. A P-384 signature takes at most 104 DER bytes, so 256 is ample.
  size_t der_len = der.size();
  const bool signed_ok = pkey != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha384(), nullptr, pkey) == 1 &&
                         EVP_DigestSign(md, der.data(), &der_len, message.data(), message.size()) == 1;
  // On failure the caller still gets 96 zero bytes, so the fixture keeps its shape while the
  // recorded failure marks the test.
  std::vector<uint8_t> out(96, 0);
  if (signed_ok) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len));
    // r and s are left-padded to 48 bytes each. DER drops leading zeros, so an unpadded copy would
    // now and then come out short and shift s.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 48);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 48, 48);
    ECDSA_SIG_free(sig);
  } else {
    ADD_FAILURE() << "fixture P-384 signing failed";
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  BN_free(priv);
  OSSL_PARAM_BLD_free(builder);
  return out;
}

std::vector<uint8_t> sha512_of(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(64);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha512(), nullptr);
  return out;
}

std::vector<uint8_t> sha384_of(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(48);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha384(), nullptr);
  return out;
}

void append(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

const SealKeys& fixture_keys() {
  static const SealKeys keys = [] {
    auto derived = derive_seal_keys(kFixtureSeed);
    // Without keys no fixture can be built, so a failed derivation ends the whole test process
    // rather than one test.
    if (!derived) std::abort();
    return std::move(derived).value();
  }();
  return keys;
}

std::vector<uint8_t> seal_fixture(const SealFixtureOptions& options) {
  const SealKeys& keys = fixture_keys();
  const bool pdf = options.carrier == SealCarrier::Pdf;

  // Layout first: the tail names the region, and the digest covers the file
  // with the region zeroed.
  std::vector<uint8_t> file;
  append(file, pdf ? kFixturePdfHead : kFixtureJson);
  std::optional<ByteWindow> signature_value;
  if (pdf && options.signature_value_hex != 0) {
    // A signature dictionary framed the way the program's signer frames it:
    // a fixed-width /ByteRange covering everything but the hex value.
    const std::string tail_text = "\n%%VESKAR-SEAL v2 0 " + std::to_string(options.region_length) + "\n";
    const std::string before = "4 0 obj\n<< /Type /Sig /ByteRange ";
    const std::string after_range = " /Contents <";
    // The 45 bytes are the /ByteRange array: two brackets, four fields of ten characters and three
    // spaces. With the 165-byte head, 33 bytes of |before| and 12 of |after_range|, the hex value
    // starts at 255; 100 digits put |gt| at 355 and the region at 367.
    const uint64_t window_offset = file.size() + before.size() + 45 + after_range.size();
    const uint64_t gt = window_offset + options.signature_value_hex;
    const std::string after_window = "> >>\nendobj\n";
    const uint64_t region_offset = gt + after_window.size();
    // The file's final length has to be known now, because the last /ByteRange field counts up to
    // the end. tail_text holds a one-digit placeholder for the region offset, hence minus 1 plus
    // the real digit count: for offset 367, 26 - 1 + 3 = 28 bytes.
    const uint64_t total = region_offset + options.region_length + kFixturePdfFoot.size() +
                           (tail_text.size() - 1 + std::to_string(region_offset).size());
    auto field = [](uint64_t v) {
      std::string text = std::to_string(v);
      // Padding to ten characters keeps the array's width independent of the values, which the
      // fixed 45 above relies on. A value may have at most ten digits.
      return text + std::string(10 - text.size(), ' ');
    };
    append(file, before + "[" + field(0) + " " + field(window_offset) + " " + field(gt) + " " + field(total - gt) +
                     "]" + after_range + std::string(options.signature_value_hex, '0') + after_window);
    signature_value = ByteWindow{window_offset, options.signature_value_hex};
  }
  const uint64_t region_offset = file.size();
  file.resize(file.size() + options.region_length, 0);
  if (pdf) {
    append(file, kFixturePdfFoot);
  } else {
    file.resize(file.size() + options.json_gap, ' ');
  }
  const uint64_t tail_offset = file.size();
  // The digest covers the file with the region and any signature value as zeros.
  std::vector<uint8_t> digested(file.begin(), file.begin() + (pdf ? tail_offset : region_offset));
  if (signature_value) {
    // The file holds '0' characters (0x30) in this window, while the digest sees 0x00 bytes there.
    // A PDF is hashed up to its tail, with zeroed region and foot included; a sidecar only up to
    // its region, so its gap is not covered.
    std::fill_n(digested.begin() + signature_value->offset, signature_value->length, 0);
  }

  CoreDraft draft;
  CborArray suite;
  CborArray public_keys;
  // Public keys are pushed in suite order, so position i in one array belongs to position i in the
  // other. Any id besides 1 and 2 gets a five-byte dummy key, which lets a test put an unknown
  // algorithm into the core.
  for (uint64_t alg : options.suite) {
    suite.push_back(CborValue::make_unsigned(alg));
    if (alg == 1) {
      public_keys.push_back(CborValue::make_bytes(keys.p384_public_key));
    } else if (alg == 2) {
      public_keys.push_back(CborValue::make_bytes(keys.ml_dsa_public_key));
    } else {
      public_keys.push_back(CborValue::make_bytes(draft.keep_bytes(std::vector<uint8_t>(5, 0x5A))));
    }
  }
  draft.set(1, CborValue::make_unsigned(2));
  draft.set(2, CborValue::make_array(std::move(suite)));
  draft.set(3, CborValue::make_array(std::move(public_keys)));
  draft.set(4, CborValue::make_array(
                   {CborValue::make_unsigned(region_offset), CborValue::make_unsigned(options.region_length)}));
  // Any id other than 1 is hashed with SHA-512 but recorded as given, so a test can name an
  // unknown digest algorithm.
  const auto digest = options.digest_algorithm == 1 ? sha384_of(digested) : sha512_of(digested);
  draft.set(5, CborValue::make_array({CborValue::make_unsigned(options.digest_algorithm),
                                      CborValue::make_bytes(draft.keep_bytes(digest))}));
  if (!pdf) draft.set(9, CborValue::make_unsigned(options.subject));
  if (signature_value) {
    draft.set(6, CborValue::make_array({CborValue::make_array({CborValue::make_unsigned(signature_value->offset),
                                                               CborValue::make_unsigned(signature_value->length),
                                                               CborValue::make_unsigned(1)})}));
  }
  // Edits made here are covered by the signatures. They do not change the layout or the choice of
  // legs, which follow |options| and not the edited entries.
  if (options.edit_core) options.edit_core(draft);
  const std::vector<uint8_t> core = cbor_encode_to_vector(CborValue::make_map(draft.entries));

  // Every leg signs the carrier's prefix followed by the core bytes.
  std::vector<uint8_t> message;
  append(message, pdf ? seal_v2::kPdfDomainPrefix : seal_v2::kJsonDomainPrefix);
  message.insert(message.end(), core.begin(), core.end());
  const std::string_view context = pdf ? seal_v2::kPdfMlDsaContext : seal_v2::kJsonMlDsaContext;
  std::vector<FixtureLeg> legs;
  for (uint64_t alg : options.suite) {
    if (alg == 1) {
      legs.push_back({alg, p384_sign(keys, message)});
    } else if (alg == 2) {
      auto signature =
          on_ml_dsa_stack([&] { return ml_dsa_sign(keys.ml_dsa_seed, message, seal_v2::as_bytes(context)); });
      if (!signature) ADD_FAILURE() << signature.error();
      // 4627 bytes is the length of an ML-DSA-87 signature, so a failed signing still leaves a leg
      // of the right size.
      legs.push_back({alg, signature ? std::move(signature).value() : std::vector<uint8_t>(4627, 0)});
    } else {
      legs.push_back({alg, std::vector<uint8_t>(7, 0xA5)});
    }
  }
  if (options.edit_legs) options.edit_legs(legs);

  CborArray leg_values;
  // The map entries refer to the signature bytes held in |legs|, so the loop takes references and
  // |legs| must outlive the encoding below.
  for (const FixtureLeg& leg : legs) {
    leg_values.push_back(CborValue::make_map(
        {CborEntry{1, CborValue::make_unsigned(leg.alg)}, CborEntry{2, CborValue::make_bytes(leg.signature)}}));
  }
  const std::vector<uint8_t> envelope = cbor_encode_to_vector(CborValue::make_map(
      {CborEntry{1, CborValue::make_bytes(core)}, CborEntry{2, CborValue::make_array(std::move(leg_values))}}));

  // The region: magic, big-endian envelope length, envelope, zero fill.
  if (12 + envelope.size() > options.region_length) {
    ADD_FAILURE() << "fixture envelope does not fit its region";
    return file;
  }
  uint8_t* region = file.data() + region_offset;
  std::copy(seal_v2::kRegionMagic.begin(), seal_v2::kRegionMagic.end(), region);
  const uint32_t length = static_cast<uint32_t>(envelope.size());
  // An envelope of 5000 bytes (0x1388) is stored as 00 00 13 88.
  region[8] = static_cast<uint8_t>(length >> 24);
  region[9] = static_cast<uint8_t>(length >> 16);
  region[10] = static_cast<uint8_t>(length >> 8);
  region[11] = static_cast<uint8_t>(length);
  std::copy(envelope.begin(), envelope.end(), region + 12);

  // Appending may reallocate |file|, so |region| must not be used from here on.
  append(file,
         "\n%%VESKAR-SEAL v2 " + std::to_string(region_offset) + " " + std::to_string(options.region_length) + "\n");
  if (signature_value) {
    // The signature value written after sealing: one DER SEQUENCE, then zeros.
    const std::string der = "3003020101";
    // These ten digits encode a SEQUENCE holding the INTEGER 1; the window's other digits stay
    // '0'. signature_value_hex must be at least 10 for them to fit. The seal still holds, since
    // the window was hashed as zeros.
    std::copy(der.begin(), der.end(), file.begin() + signature_value->offset);
  }
  return file;
}

}  // namespace veskar::seal_testing
