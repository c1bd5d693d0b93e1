// OpenSSL helpers shared by the sign subsystem's modules: owning pointers to
// its objects, the reason of its last error, object identifiers in dotted
// form.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace veskar {

// OpenSslOwned<T, Free>: a T that |Free| releases.
template <class T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using OpenSslOwned = std::unique_ptr<T, OpenSslFree<T, Free>>;

using CmsPtr = OpenSslOwned<CMS_ContentInfo, CMS_ContentInfo_free>;
using TstInfoPtr = OpenSslOwned<TS_TST_INFO, TS_TST_INFO_free>;
using StatusInfoPtr = OpenSslOwned<TS_STATUS_INFO, TS_STATUS_INFO_free>;
using X509Ptr = OpenSslOwned<X509, X509_free>;
using BioPtr = OpenSslOwned<BIO, BIO_free_all>;
using MdCtxPtr = OpenSslOwned<EVP_MD_CTX, EVP_MD_CTX_free>;
using StorePtr = OpenSslOwned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = OpenSslOwned<X509_STORE_CTX, X509_STORE_CTX_free>;
using EkuPtr = OpenSslOwned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using BitStringPtr = OpenSslOwned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// CertsPtr: a stack of certificates it holds a reference to each of.
struct CertsFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using CertsPtr = std::unique_ptr<STACK_OF(X509), CertsFree>;

// openssl_reason returns the reason text of the last error OpenSSL queued on
// this thread (or |none| when it queued nothing) and empties the queue.
inline std::string openssl_reason(const char* none = "unknown CMS decoding error") {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return none;
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : "error code " + std::to_string(e);
}

// dotted_oid returns |obj| in dotted decimal, or "unknown".
inline std::string dotted_oid(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "unknown";
}

// subject_common_name returns the first common name of |cert|'s subject as
// UTF-8, or none when there is none or it cannot be read as text.
inline std::optional<std::string> subject_common_name(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return std::nullopt;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return name;
}

}  // namespace veskar
