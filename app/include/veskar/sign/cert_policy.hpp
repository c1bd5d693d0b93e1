// The certificate algorithm policy: one rule set, applied when a signing
// certificate is imported, when a PDF is signed with it and when any PDF's
// signature is verified, that decides whether a certificate's own key and the
// algorithm its issuer signed it with are strong enough. It accepts (maybe
// with advisory notes) or refuses with one sentence; chains, trust anchors,
// validity dates and revocation are not its business.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace veskar {

enum class CertificateKeyAlgorithm { Rsa, EcdsaP256, EcdsaP384, Ed25519, Unknown };

// PolicyMode chooses the words that end every refusal.
enum class PolicyMode { Signing, Verifying };

// Thresholds of RSA keys, in bits.
inline constexpr size_t kRsaFloorBits = 2048;
inline constexpr size_t kRsaGuidanceBits = 3072;

// certificate_key_algorithm reads the key algorithm from |cert|'s subject
// public key info: rsaEncryption is Rsa; id-ecPublicKey on the named curve
// P-256 or P-384 is that ECDSA; Ed25519 is Ed25519; anything else, another
// curve, or an elliptic-curve or Ed25519 key that does not decode is Unknown.
CertificateKeyAlgorithm certificate_key_algorithm(const X509* cert);

// check_certificate_policy returns none when |cert| is accepted and the
// refusal sentence otherwise. Notes are appended to |warnings| and stay
// there after a refusal.
std::optional<std::string> check_certificate_policy(const X509* cert, CertificateKeyAlgorithm key_algorithm,
                                                    PolicyMode mode, std::vector<std::string>& warnings);

}  // namespace veskar
