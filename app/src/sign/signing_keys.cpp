#include "veskar/sign/signing_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include <openssl/pem.h>

#include "openssl_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/random.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {
namespace {

constexpr std::string_view kDefaultAccount = seal_v2::kKeychainV1Account;
constexpr size_t kChainFileLimit = size_t(16) << 20;

std::string in_dir(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

// create_config_dir creates |dir| with its missing parents (mode 0777 before
// the umask); an existing folder is fine.
Status create_config_dir(const std::string& dir) {
  std::string path;
  size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    path = dir.substr(0, at);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail("create config dir: " + io_error_string(errno));
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return fail("create config dir: " + io_error_string(errno));
  if (!S_ISDIR(st.st_mode)) return fail("create config dir: " + io_error_string(ENOTDIR));
  return {};
}

// PlainFile: what reading an older key file found.
struct PlainFile {
  bool readable = false;
  SensitiveText bytes;  // at most the limit
  mode_t mode = 0;      // its permission bits
};

// read_plain_file reads |path| when it is a regular file reached without a
// link, taking at most |limit| bytes; anything else is not readable.
PlainFile read_plain_file(const std::string& path, size_t limit) {
  PlainFile out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return out;
  }
  out.mode = st.st_mode & 07777;
  out.bytes.resize(limit);
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd, out.bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return PlainFile{};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.bytes.resize(got);
  out.readable = true;
  return out;
}

using BioOwned = BioPtr;

BioOwned memory_bio(std::string_view text) {
  return BioOwned(BIO_new_mem_buf(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX))));
}

std::chrono::system_clock::time_point from_asn1(const ASN1_TIME* t, bool& ok) {
  std::tm tm{};
  ok = t != nullptr && ASN1_TIME_to_tm(t, &tm) == 1;
  if (!ok) return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

void hex_of_seed(std::span<const uint8_t> seed, SensitiveText& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.resize(seed.size() * 2);
  for (size_t i = 0; i < seed.size(); ++i) {
    out[2 * i] = digits[seed[i] >> 4];
    out[2 * i + 1] = digits[seed[i] & 0xf];
  }
}

// public_key_bits returns the subject-public-key bit string contents |key|
// would have in a certificate.
Result<std::string> public_key_bits(EVP_PKEY* key) {
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, key) != 1) return fail(openssl_reason("cannot encode the public key"));
  const unsigned char* bits = nullptr;
  int len = 0;
  std::string out;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub) == 1 && bits != nullptr && len > 0) {
    out.assign(reinterpret_cast<const char*>(bits), static_cast<size_t>(len));
  }
  X509_PUBKEY_free(pub);
  return out;
}

std::string certificate_key_bits(const X509* cert) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  if (bits == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)),
                     static_cast<size_t>(ASN1_STRING_length(bits)));
}

}  // namespace

std::vector<X509*> SigningIdentity::certificates() const {
  std::vector<X509*> out;
  for (const CertificatePtr& c : chain) out.push_back(c.get());
  return out;
}

SigningKeyPlace system_signing_key_place() {
  SigningKeyPlace place;
  place.config_dir = app_config_dir();
  place.keyring = &system_keyring();
  return place;
}

std::string key_algorithm_name(CertificateKeyAlgorithm algorithm) {
  switch (algorithm) {
    case CertificateKeyAlgorithm::Rsa:
      return "Rsa";
    case CertificateKeyAlgorithm::EcdsaP256:
      return "Ecdsa(Secp256r1)";
    case CertificateKeyAlgorithm::EcdsaP384:
      return "Ecdsa(Secp384r1)";
    case CertificateKeyAlgorithm::Ed25519:
      return "Ed25519";
    case CertificateKeyAlgorithm::Unknown:
      break;
  }
  return "Unknown";
}

std::string utc_time_text(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  const std::time_t tt = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = text;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
    size_t digits = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    out += ".";
    out.append(fraction, digits);
  }
  return out + " UTC";
}

std::optional<Validity> certificate_validity(const X509* cert) {
  bool before_ok = false;
  bool after_ok = false;
  Validity v{from_asn1(X509_get0_notBefore(cert), before_ok), from_asn1(X509_get0_notAfter(cert), after_ok)};
  if (!before_ok || !after_ok) return std::nullopt;
  return v;
}

OrderedJson imported_certificate_json(const ImportedCertificate& imported) {
  OrderedJson j = OrderedJson::object();
  j["subject_common_name"] = json_or_null(imported.subject_common_name);
  j["key_algorithm"] = key_algorithm_name(imported.key_algorithm);
  j["warnings"] = OrderedJson::array();
  for (const std::string& w : imported.warnings) j["warnings"].push_back(w);
  return j;
}

Result<std::vector<CertificatePtr>> parse_certificate_chain(std::string_view pem, std::vector<std::string>* left_out) {
  std::vector<CertificatePtr> chain;
  BioOwned bio = memory_bio(pem);
  if (!bio) return fail("out of memory");
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      const unsigned long e = ERR_peek_last_error();
      // The end of the text is the only clean way out.
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return fail(openssl_reason("malformed PEM"));
    }
    const std::string label(name);
    const bool certificate = label == "CERTIFICATE";
    CertificatePtr cert;
    if (certificate) {
      const unsigned char* p = data;
      cert.reset(d2i_X509(nullptr, &p, len));
      if (cert && p != data + len) cert.reset();
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    // Another block may be a private key: its bytes are not left in freed memory.
    OPENSSL_clear_free(data, static_cast<size_t>(std::max(len, 0L)));
    if (!certificate) {
      if (left_out != nullptr) left_out->push_back(label);
      continue;
    }
    if (!cert) return fail(openssl_reason("malformed certificate"));
    chain.push_back(std::move(cert));
  }
  return chain;
}

namespace {

// certificate_chain_pem writes |chain| as PEM certificate blocks, in order.
Result<std::string> certificate_chain_pem(const std::vector<CertificatePtr>& chain) {
  BioOwned bio(BIO_new(BIO_s_mem()));
  if (!bio) return fail("out of memory");
  for (const CertificatePtr& cert : chain) {
    if (PEM_write_bio_X509(bio.get(), cert.get()) != 1) return fail(openssl_reason("cannot encode a certificate"));
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(std::max(len, 0L)));
}

// left_out_warnings: what the import tells the user about the blocks of the
// certificate text that were not stored.
std::vector<std::string> left_out_warnings(const std::vector<std::string>& labels) {
  std::vector<std::string> keys;
  std::vector<std::string> others;
  for (const std::string& label : labels) {
    std::vector<std::string>& into = label.find("PRIVATE KEY") != std::string::npos ? keys : others;
    if (std::find(into.begin(), into.end(), label) == into.end()) into.push_back(label);
  }
  auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& l : list) out += (out.empty() ? "" : ", ") + l;
    return out;
  };
  std::vector<std::string> out;
  if (!keys.empty()) {
    out.push_back("The certificate text also held a private key (" + joined(keys) +
                  "); it was left out: only the certificates are stored, and the private key is kept only in your "
                  "keyring.");
  }
  if (!others.empty()) {
    out.push_back("The certificate text also held blocks that are not certificates (" + joined(others) +
                  "); they were left out.");
  }
  return out;
}

}  // namespace

CertificateKeyAlgorithm private_key_algorithm(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return CertificateKeyAlgorithm::Rsa;
    case EVP_PKEY_ED25519:
      return CertificateKeyAlgorithm::Ed25519;
    case EVP_PKEY_EC: {
      char curve[64] = {};
      size_t n = 0;
      if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &n) != 1) break;
      const std::string_view c(curve, n);
      if (c == "prime256v1" || c == "P-256") return CertificateKeyAlgorithm::EcdsaP256;
      if (c == "secp384r1" || c == "P-384") return CertificateKeyAlgorithm::EcdsaP384;
      break;
    }
    default:
      break;
  }
  return CertificateKeyAlgorithm::Unknown;
}

namespace {

// unusable_key_form names a key text that holds a private key in a form the
// import cannot take, so the user is told what to convert instead of the
// decoder's "no start line".
std::optional<std::string> unusable_key_form(std::string_view pem) {
  constexpr std::string_view kConvert =
      "export it as an unencrypted PKCS#8 key (BEGIN PRIVATE KEY), for example with "
      "\"openssl pkcs8 -topk8 -nocrypt\", and paste that";
  if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) {
    return "the key is an encrypted PKCS#8 key (BEGIN ENCRYPTED PRIVATE KEY), protected by a password Veskar does not "
           "ask for; " +
           std::string(kConvert);
  }
  for (std::string_view kind : {"RSA", "EC"}) {
    const std::string begin = "-----BEGIN " + std::string(kind) + " PRIVATE KEY-----";
    if (pem.find(begin) == std::string_view::npos) continue;
    const bool encrypted = pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    return "the key is " + std::string(encrypted ? "an encrypted " : "an ") + std::string(kind) +
           " key in the older format (BEGIN " + std::string(kind) + " PRIVATE KEY), not PKCS#8; " +
           std::string(kConvert);
  }
  return std::nullopt;
}

}  // namespace

Result<ParsedKey> parse_private_key(std::string_view pem) {
  BioOwned bio = memory_bio(pem);
  if (!bio) return fail("out of memory");
  ERR_clear_error();
  PKCS8_PRIV_KEY_INFO* info = PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, nullptr, nullptr);
  if (info == nullptr) {
    const std::string reason = openssl_reason("not a PKCS#8 PEM private key");
    if (auto form = unusable_key_form(pem)) return fail(*form);
    return fail(reason);
  }
  ParsedKey parsed;
  parsed.key.reset(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!parsed.key) return fail(openssl_reason("unreadable PKCS#8 private key"));
  parsed.algorithm = private_key_algorithm(parsed.key.get());
  if (parsed.algorithm == CertificateKeyAlgorithm::Unknown) {
    return fail("unsupported key algorithm (RSA, ECDSA P-256 or P-384, or Ed25519 only)");
  }
  return parsed;
}

Result<ImportedCertificate> import_signing_certificate(const SigningKeyPlace& place, std::string_view chain_pem,
                                                       std::string& key_pem) {
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_wipe(s); }
  } wipe{key_pem};

  std::vector<std::string> left_out;
  auto chain = parse_certificate_chain(chain_pem, &left_out);
  if (!chain) return fail("parse certificate chain: " + chain.error());
  if (chain->empty()) return fail("certificate chain is empty");
  const X509* leaf = chain->front().get();
  auto key = parse_private_key(key_pem);
  if (!key) return fail("parse private key: " + key.error());
  auto bits = public_key_bits(key->key.get());
  if (!bits || *bits != certificate_key_bits(leaf)) return fail(kKeyMismatchSentence);

  ImportedCertificate imported;
  imported.key_algorithm = key->algorithm;
  if (auto refused = check_certificate_policy(leaf, key->algorithm, PolicyMode::Signing, imported.warnings)) {
    return fail(*refused);
  }
  const auto validity = certificate_validity(leaf);
  const auto now = place.now();
  if (!validity || now < validity->not_before || now > validity->not_after) {
    const std::string from = validity ? utc_time_text(validity->not_before) : "unreadable";
    const std::string to = validity ? utc_time_text(validity->not_after) : "unreadable";
    return fail("certificate validity window (" + from + " to " + to +
                ") does not include now \u2014 refusing to import an expired or not-yet-valid certificate");
  }
  // Only the certificates decoded are stored, written afresh: whatever else
  // the text held (a private key, most often) never reaches the file.
  auto stored_chain = certificate_chain_pem(*chain);
  if (!stored_chain) return fail("write certificate chain: " + stored_chain.error());
  if (Status stored = store_signing_certificate(place, *stored_chain, key_pem); !stored)
    return fail(stored.take_error());
  for (std::string& warning : left_out_warnings(left_out)) imported.warnings.push_back(std::move(warning));
  imported.subject_common_name = subject_common_name(leaf);
  return imported;
}

Status store_signing_certificate(const SigningKeyPlace& place, std::string_view chain_pem, std::string_view key_pem) {
  if (!place.config_dir) return fail("resolve config dir: " + place.config_dir.error());
  const std::string& dir = *place.config_dir;
  // The chain file lives in a folder only this user can enter; one that
  // cannot be made so is refused before the keychain is touched.
  if (Status made = create_private_dir(dir); !made) return fail("create config dir: " + made.error());
  if (place.keyring == nullptr ||
      !store_seal_seed(*place.keyring, seal_v2::kPadesKeychainService, kDefaultAccount, key_pem)) {
    return fail(kNoDurableKeystoreSentence);
  }
  const std::string chain_path = in_dir(dir, kCertChainFile);
  if (Status written =
          replace_private_file(chain_path, {reinterpret_cast<const uint8_t*>(chain_pem.data()), chain_pem.size()});
      !written) {
    return fail("write certificate chain: " + written.error());
  }
  unlink(in_dir(dir, kOlderSigningKeyFile).c_str());
  return {};
}

std::string pades_key_denied_message() {
  return keyring_denial_message("Veskar could not read your signing certificate's private key",
                                "The document was NOT digitally signed.");
}

Result<SigningIdentity> load_signing_identity(const SigningKeyPlace& place) {
  if (!place.config_dir) return fail("resolve config dir: " + place.config_dir.error());
  const std::string& dir = *place.config_dir;
  PlainFile chain_file = read_plain_file(in_dir(dir, kCertChainFile), kChainFileLimit);
  if (!chain_file.readable) return fail(kNoCertificateSentence);
  std::vector<std::string> left_out;
  auto chain = parse_certificate_chain(chain_file.bytes.view(), &left_out);
  if (!chain) return fail("parse stored certificate chain: " + chain.error());
  // Earlier versions stored the pasted text as it was, key blocks included,
  // readable by others: such a file is rewritten with its certificates only.
  if (!left_out.empty() || (chain_file.mode & 077) != 0) {
    if (auto clean = certificate_chain_pem(*chain)) {
      (void)replace_private_file(in_dir(dir, kCertChainFile),
                                 {reinterpret_cast<const uint8_t*>(clean->data()), clean->size()});
    }
  }

  if (place.keyring == nullptr) return fail("open keyring entry: no keyring client");
  auto entry = place.keyring->open(seal_v2::kPadesKeychainService, kDefaultAccount);
  if (!entry) return fail("open keyring entry: " + keyring_error_text(entry.error()));
  auto value = (*entry)->read();
  SensitiveText key_text;
  // A key file larger than any key is not read at all.
  auto older_key = [&]() {
    PlainFile f = read_plain_file(in_dir(dir, kOlderSigningKeyFile), kOlderSigningKeyFileLimit + 1);
    if (f.bytes.size() > kOlderSigningKeyFileLimit) return PlainFile{};
    return f;
  };
  if (value && value->state == KeyringValue::State::Found) {
    key_text = std::move(value->text);
  } else if (value && value->state == KeyringValue::State::Absent) {
    PlainFile older = older_key();
    if (!older.readable) return fail(kNoCertificateSentence);
    key_text = std::move(older.bytes);
  } else {
    // A failure, or several items where one was expected: the older file
    // still serves; otherwise say why the key is out of reach.
    PlainFile older = older_key();
    if (older.readable) {
      key_text = std::move(older.bytes);
    } else if (!value && is_keychain_access_denied(value.error())) {
      return fail(pades_key_denied_message());
    } else {
      const std::string why = value ? "several keyring items hold the signing key" : keyring_error_text(value.error());
      return fail("read signing certificate key from the keyring: " + why +
                  " \u2014 a certificate IS imported, but its private key could not be retrieved; try again, or "
                  "re-import the certificate if this persists");
    }
  }
  auto key = parse_private_key(key_text.view());
  if (!key) return fail("load stored private key: " + key.error());
  SigningIdentity identity;
  identity.chain = std::move(*chain);
  identity.key = std::move(key->key);
  identity.key_algorithm = key->algorithm;
  return identity;
}

Result<std::optional<ImportedCertificate>> remembered_signing_identity(const SigningKeyPlace& place) {
  auto identity = load_signing_identity(place);
  if (!identity && identity.error() == kNoCertificateSentence) return std::optional<ImportedCertificate>();
  if (!identity) return fail(identity.take_error());
  if (identity->chain.empty()) return std::optional<ImportedCertificate>();
  const X509* leaf = identity->chain.front().get();
  ImportedCertificate described;
  described.key_algorithm = identity->key_algorithm;
  described.subject_common_name = subject_common_name(leaf);
  // The import refused anything the policy refuses; a refusal now (a policy
  // that changed since) is a warning here and signing's own refusal later.
  if (auto refused = check_certificate_policy(leaf, identity->key_algorithm, PolicyMode::Signing, described.warnings))
    described.warnings.push_back(*refused);
  const auto validity = certificate_validity(leaf);
  const auto now = place.now();
  if (validity && now > validity->not_after)
    described.warnings.push_back("The certificate expired on " + utc_time_text(validity->not_after) +
                                 "; import a current one to sign.");
  else if (validity && now < validity->not_before)
    described.warnings.push_back("The certificate is not valid until " + utc_time_text(validity->not_before) + ".");
  return std::optional<ImportedCertificate>(std::move(described));
}

Status remove_signing_identity(const SigningKeyPlace& place) {
  if (!place.config_dir) return fail("resolve config dir: " + place.config_dir.error());
  const std::string& dir = *place.config_dir;
  if (place.keyring == nullptr ||
      !delete_keychain_entry(*place.keyring, seal_v2::kPadesKeychainService, kDefaultAccount))
    return fail("the keyring did not remove the signing key; the identity was kept");
  for (std::string_view name : {kCertChainFile, kOlderSigningKeyFile}) {
    if (unlink(in_dir(dir, name).c_str()) != 0 && errno != ENOENT)
      return fail("remove " + std::string(name) + ": " + io_error_string(errno));
  }
  return {};
}

bool remove_signing_files(const SigningKeyPlace& place) {
  if (!place.config_dir) return false;
  bool gone = true;
  // Every file is tried whatever became of the one before.
  for (std::string_view name : {kCertChainFile, kOlderSigningKeyFile, kOlderSealKeyFile}) {
    if (unlink(in_dir(*place.config_dir, name).c_str()) != 0 && errno != ENOENT) gone = false;
  }
  return gone;
}

Result<SealSigningKey> load_or_create_signing_key(const SigningKeyPlace& place) {
  if (!place.config_dir) return fail("resolve config dir: " + place.config_dir.error());
  const std::string& dir = *place.config_dir;
  if (Status made = create_config_dir(dir); !made) return fail(made.take_error());
  if (place.keyring == nullptr) return fail("open keyring entry: no keyring client");
  auto read = read_seal_seed(*place.keyring, kDefaultAccount, "Veskar could not read its signing key",
                             "The redacted document was NOT sealed.");
  if (!read) return fail(read.error().message);
  if (read->state() == SeedRead::State::Found) return SealSigningKey::from_seed(read->seed());

  std::array<uint8_t, 32> seed{};
  struct Wipe {
    std::array<uint8_t, 32>& s;
    ~Wipe() { secure_wipe(s.data(), s.size()); }
  } wipe{seed};
  SensitiveText hex;

  const std::string older_path = in_dir(dir, kOlderSealKeyFile);
  PlainFile older = read_plain_file(older_path, kOlderSealKeyFileLimit);
  if (older.readable && older.bytes.size() == seed.size()) {
    std::copy(older.bytes.begin(), older.bytes.end(), seed.begin());
    hex_of_seed(seed, hex);
    if (store_seal_seed(*place.keyring, seal_v2::kKeychainService, kDefaultAccount, hex.view())) {
      unlink(older_path.c_str());
    }
    return SealSigningKey::from_seed(seed);
  }
  if (older.readable) unlink(older_path.c_str());

  const Status drawn = place.random ? place.random(seed) : os_random_bytes(seed);
  if (!drawn) return fail("generate key: " + drawn.error());
  hex_of_seed(seed, hex);
  if (!store_seal_seed(*place.keyring, seal_v2::kKeychainService, kDefaultAccount, hex.view())) {
    return fail(kSealKeyNotKeptSentence);
  }
  return SealSigningKey::from_seed(seed);
}

}  // namespace veskar
