// Signed PDFs made at test time: our placeholder around a CMS that the
// openssl tool (or, for a form the tool cannot write, OpenSSL's C API) made
// over the two signed ranges, and the edits the tests make afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace veskar::testing {

// Signer: one certificate and its key, PEM text for the openssl tool.
struct Signer {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

// CmsMaker: makes the DER CMS over |content|.
using CmsMaker = std::function<std::string(std::string_view content)>;

// openssl_cms_signer returns a maker running "openssl cms -sign -binary
// -md |digest|" with every signer of |signers|; with |stream| it adds
// "-stream", which writes BER with indefinite lengths as NSS does.
CmsMaker openssl_cms_signer(std::vector<Signer> signers, std::string digest = "sha256", bool stream = false);

// pdfsig_signed signs |unsigned_pdf| with poppler's "pdfsig -add-signature"
// through an NSS database made for the call (certutil, pk12util) holding
// |signer| (an RSA key: this pdfsig cannot sign with ECDSA); a test failure
// and nothing when a tool fails.
std::string pdfsig_signed(std::string_view unsigned_pdf, Signer signer);

// evp_p384_form returns a maker of a CMS whose digest is SHA-256 and whose
// signature over the signed attributes is ECDSA with SHA-384, as signers of
// this program on other installs write it.
CmsMaker evp_p384_form(Signer signer);

// TokenFlaw: what is wrong with a time-stamp token, if anything: its last
// byte (the end of its signer's signature value) changed, or a token over
// other bytes than the signature value.
enum class TokenFlaw { None, BrokenSignature, OtherImprint };

// with_timestamp returns a maker that adds to |inner|'s CMS the RFC 3161
// token "openssl ts -reply" issues with |tsa| over its signature value,
// spoilt as |flaw| says.
CmsMaker with_timestamp(CmsMaker inner, Signer tsa, TokenFlaw flaw = TokenFlaw::None);

// SignedPdf: the signed bytes and where the placeholder lies: the
// /Contents hex digits, and the four ten-byte fields of /ByteRange, one
// space apart, written zero-padded (this program's layout) or followed by
// spaces (the standard layout).
struct SignedPdf {
  std::string bytes;
  size_t contents_start = 0;
  size_t contents_len = 0;
  uint32_t object_number = 0;
  size_t byte_range_at = 0;
  bool space_padded = false;
};

// sign_pdf signs |unsigned_pdf| on page 0 with |make_cms| (8192 bytes
// reserved); an empty |make_cms| result leaves the zeros.
SignedPdf sign_pdf(std::string_view unsigned_pdf, const CmsMaker& make_cms);

// sign_standard_layout signs a one-page document in the layout other
// signers write: qpdf writes the signature field and its placeholder (a
// /Contents hex string of 8192 zero bytes), and the signed ranges leave out
// the whole string, its "<" and ">" included.
SignedPdf sign_standard_layout(const CmsMaker& make_cms);

// append_update appends an incremental update to |pdf| that writes
// |objects| (number and body) with a classic table whose trailer keeps the
// last trailer's /Root; |eol| ends its lines ("\r" writes the update with
// carriage returns only).
std::string append_update(std::string_view pdf, const std::vector<std::pair<uint32_t, std::string>>& objects,
                          std::string_view eol = "\n");

// uncovered_error is the verifier's error for a signature whose ranges end
// at |covered| bytes of a |total|-byte file, as the command answers it.
std::string uncovered_error(size_t covered, size_t total);

// set_byte_range writes four numbers over the placeholder's /ByteRange
// fields (the file keeps its length).
void set_byte_range(SignedPdf& pdf, const int64_t (&range)[4]);

}  // namespace veskar::testing
