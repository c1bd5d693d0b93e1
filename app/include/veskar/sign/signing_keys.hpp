// Signing material kept on this machine: the user's PAdES identity (a
// certificate chain imported once, its PKCS#8 private key in the keyring) and
// the install's version-1 seal key (an Ed25519 seed in the keyring). Keys are
// never written to a file: without a keyring that keeps them, importing and
// creating refuse. Files of older installs that held keys are only read, and
// only when they are plain files of a sane size. Every key text and seed is
// wiped when released.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/seal/keystore.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/sign/cert_policy.hpp"

namespace veskar {

// File names in the application configuration directory.
inline constexpr std::string_view kCertChainFile = "veskar-signing-cert-chain.pem";
inline constexpr std::string_view kOlderSigningKeyFile = "veskar-signing-key.pkcs8.pem";
inline constexpr std::string_view kOlderSealKeyFile = "veskar-signing-key.ed25519";

// The largest older key files read: a seed file one byte longer than a seed
// (so that a longer one is told apart), a PEM key of at most 1 MiB.
inline constexpr size_t kOlderSealKeyFileLimit = 33;
inline constexpr size_t kOlderSigningKeyFileLimit = size_t(1) << 20;

inline constexpr const char* kNoCertificateSentence =
    "no signing certificate imported yet \u2014 use Import Certificate first";
inline constexpr const char* kNoDurableKeystoreSentence =
    "no durable OS keystore is available on this system, so the certificate's private key cannot be stored securely; "
    "the certificate was NOT imported \u2014 keep your certificate file and import it again once a keystore is "
    "available";
inline constexpr const char* kSealKeyNotKeptSentence =
    "the keyring did not keep the new seal key, and Veskar never stores it unprotected";
inline constexpr const char* kKeyMismatchSentence =
    "the private key does not match the certificate's public key \u2014 check you pasted the correct "
    "certificate/key pair";

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using CertificatePtr = std::unique_ptr<X509, X509Deleter>;
using PrivateKeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// SigningIdentity: the chain in file order (the signer's certificate first)
// and the private key with its algorithm. Lives for one signing.
struct SigningIdentity {
  std::vector<CertificatePtr> chain;
  PrivateKeyPtr key;
  CertificateKeyAlgorithm key_algorithm = CertificateKeyAlgorithm::Unknown;
  // certificates returns the chain as raw pointers, borrowed from this.
  std::vector<X509*> certificates() const;
};

// SealSigningKey: the install's version-1 seal key; its seed is wiped when
// it is destroyed.
using SealSigningKey = Ed25519SigningKey;

// SigningKeyPlace: where the keys live and what the routines ask of the
// system. system_signing_key_place() is the program's.
struct SigningKeyPlace {
  Result<std::string> config_dir = fail("no configuration directory");
  KeyringClient* keyring = nullptr;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<Status(std::span<uint8_t>)> random;  // none: the operating system's source
};
SigningKeyPlace system_signing_key_place();

// key_algorithm_name returns "Rsa", "Ed25519", "Ecdsa(Secp256r1)",
// "Ecdsa(Secp384r1)" or "Unknown".
std::string key_algorithm_name(CertificateKeyAlgorithm algorithm);

// utc_time_text writes |t| as "YYYY-MM-DD HH:MM:SS UTC", with a fraction of
// 3, 6 or 9 digits after the seconds when |t| has one.
std::string utc_time_text(std::chrono::system_clock::time_point t);

// certificate_validity returns |cert|'s not-before and not-after, or none
// when either cannot be read.
struct Validity {
  std::chrono::system_clock::time_point not_before;
  std::chrono::system_clock::time_point not_after;
};
std::optional<Validity> certificate_validity(const X509* cert);

// ImportedCertificate: the answer of import_signing_certificate.
struct ImportedCertificate {
  std::optional<std::string> subject_common_name;
  CertificateKeyAlgorithm key_algorithm = CertificateKeyAlgorithm::Unknown;
  std::vector<std::string> warnings;
};
OrderedJson imported_certificate_json(const ImportedCertificate& imported);

// import_signing_certificate checks |chain_pem| and |key_pem| (decoding,
// key against the leaf, certificate policy, validity now) and stores the key
// and the decoded certificates. Other blocks of |chain_pem| (a private key
// pasted with the certificates) are never stored; the answer's warnings name
// them. Nothing is stored unless every check passed. |key_pem| is wiped on
// every path.
Result<ImportedCertificate> import_signing_certificate(const SigningKeyPlace& place, std::string_view chain_pem,
                                                       std::string& key_pem);

// store_signing_certificate makes the configuration folder private (0700),
// writes |key_pem| to the keyring item ("app.veskar.pades-signing-key",
// "default"), confirming it by reading it back, then replaces the chain file
// with |chain_pem| at once (mode 0600), then deletes the older key file. The
// import hands it the certificates it decoded, written afresh, never the
// pasted text.
Status store_signing_certificate(const SigningKeyPlace& place, std::string_view chain_pem, std::string_view key_pem);

// pades_key_denied_message: the denial sentence for the signing key.
std::string pades_key_denied_message();

// load_signing_identity reads the chain file and the key (the keyring item,
// else the older key file). The key text is wiped once decoded. A chain file
// of an earlier version that holds other blocks or is open to others is
// rewritten with its certificates only, mode 0600.
Result<SigningIdentity> load_signing_identity(const SigningKeyPlace& place);

// remembered_signing_identity describes the identity a later signing would
// use, the key read from the keyring the way signing reads it: nothing when
// no identity is imported (no chain file, or no key for it), else the
// leaf's common name, its key's algorithm and the policy's warnings, with
// one more when the certificate is outside its validity now. Any other
// failure to reach the key is the error signing would meet.
Result<std::optional<ImportedCertificate>> remembered_signing_identity(const SigningKeyPlace& place);

// remove_signing_identity deletes the keyring item of the signing key, then
// the chain file and any older key file. Fails, leaving the chain file,
// when the keyring still holds the key.
Status remove_signing_identity(const SigningKeyPlace& place);

// remove_signing_files deletes the chain file and both older key files;
// true when none of them is left (one that was never written counts as
// removed), false when one stays or the folder is unknown.
bool remove_signing_files(const SigningKeyPlace& place);

// load_or_create_signing_key returns the install's version-1 seal key: the
// keyring's, else the older key file's (moved into the keyring when it keeps
// it), else a new one that the keyring must keep.
Result<SealSigningKey> load_or_create_signing_key(const SigningKeyPlace& place);

// parse_certificate_chain decodes the PEM certificates of |pem| in order;
// certificate blocks only, other labels are skipped and, with |left_out|,
// listed there in order. Fails with the decoder's text.
Result<std::vector<CertificatePtr>> parse_certificate_chain(std::string_view pem,
                                                            std::vector<std::string>* left_out = nullptr);

// private_key_algorithm returns the algorithm of |key|: RSA, ECDSA on P-256
// or P-384, Ed25519, or Unknown for anything else.
CertificateKeyAlgorithm private_key_algorithm(const EVP_PKEY* key);

// parse_private_key decodes |pem| as an unencrypted PKCS#8 PEM key of one of
// the four algorithms; fails with the decoder's text, or a sentence naming an
// encrypted or older-format key.
struct ParsedKey {
  PrivateKeyPtr key;
  CertificateKeyAlgorithm algorithm = CertificateKeyAlgorithm::Unknown;
};
Result<ParsedKey> parse_private_key(std::string_view pem);

}  // namespace veskar
