// A time-stamp authority made at test time: a test_pki chain (root,
// intermediate, TSA certificate), tokens from OpenSSL's own RFC 3161
// responder (TS_RESP_CTX) or, for signers that responder refuses, a CMS
// signature over a TSTInfo built by hand, and an HTTP server on 127.0.0.1
// that answers time-stamp queries with faults on demand. Nothing leaves the
// machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "test_pki.hpp"

namespace veskar::testing {

// TsaChainSpec: the certificates of a test TSA. Without an intermediate the
// root issues the TSA certificate directly.
struct TsaChainSpec {
  KeyKind key = KeyKind::P256;
  bool with_intermediate = true;
  CertSpec root;
  CertSpec intermediate;
  CertSpec leaf;
};

// default_tsa_chain_spec: CA root and intermediate (keyCertSign), a TSA
// certificate with the critical timeStamping extended key usage; all valid
// from 2020 to ten years from now.
TsaChainSpec default_tsa_chain_spec();

struct TsaChain {
  PkeyPtr root_key;
  X509Ptr root;
  PkeyPtr intermediate_key;
  X509Ptr intermediate;  // null without one
  PkeyPtr leaf_key;
  X509Ptr leaf;
  std::string root_pem() const;
};

TsaChain make_tsa_chain(const TsaChainSpec& spec = default_tsa_chain_spec());

// foreign_root_pem returns a CA root that issued none of the test chains.
std::string foreign_root_pem();

// seconds_from_now returns the offset from now of |epoch_seconds|, as
// CertSpec's validity fields take it.
int64_t seconds_from_now(int64_t epoch_seconds);

// TsaTime: the genTime the responder writes. Default 2024-05-06T07:08:09.250Z.
struct TsaTime {
  int64_t seconds = 1714979289;
  int64_t micros = 250000;
  unsigned precision_digits = 3;
};

// timestamp_query returns a DER TimeStampReq over |digest| hashed with |md|
// (certReq true), with |nonce| when given.
std::vector<uint8_t> timestamp_query(std::span<const uint8_t> digest, const EVP_MD* md, std::optional<uint64_t> nonce);

// tsa_reply answers |query| through OpenSSL's responder signing with
// |chain| (the intermediate embedded with the TSA certificate).
std::vector<uint8_t> tsa_reply(const TsaChain& chain, std::span<const uint8_t> query, const TsaTime& time = {});

// reply_token returns the DER token of a TimeStampResp (empty when none).
std::vector<uint8_t> reply_token(std::span<const uint8_t> reply);

// stamp returns the token the responder makes for |digest| (a SHA-256
// query unless |md| says otherwise).
std::vector<uint8_t> stamp(const TsaChain& chain, std::span<const uint8_t> digest, const TsaTime& time = {},
                           const EVP_MD* md = nullptr);

// HandTokenSpec: a token signed directly with CMS, for signers the
// responder refuses and contents it never writes.
struct HandTokenSpec {
  std::vector<uint8_t> digest;  // the SHA-256 imprint
  std::string gen_time = "20240506070809Z";
  std::optional<std::vector<uint8_t>> content;  // raw eContent in place of a TSTInfo
  int signers = 1;
  bool embed_certificates = true;
};
std::vector<uint8_t> hand_signed_token(const TsaChain& chain, const HandTokenSpec& spec);

// TsaAnswer: how the HTTP server answers the next queries.
struct TsaAnswer {
  enum class Body { Reply, Garbage, Rejection, NoToken, WrongNonce, BadTstInfo, AlteredImprint, Oversized };
  enum class Stall { None, Head, Body };
  int status = 200;
  std::string reason = "OK";
  std::optional<std::string> content_type = std::string("application/timestamp-reply");
  Body body = Body::Reply;
  Stall stall = Stall::None;
};

// LoopbackTsa: the HTTP server, on 127.0.0.1 with a port of the system's
// choice, one connection at a time, until destroyed. A stalled answer holds
// its connection until the client closes it.
class LoopbackTsa {
 public:
  explicit LoopbackTsa(const TsaChain& chain);
  ~LoopbackTsa();
  LoopbackTsa(const LoopbackTsa&) = delete;
  LoopbackTsa& operator=(const LoopbackTsa&) = delete;

  // url returns "http://127.0.0.1:PORT/tsa".
  std::string url() const;
  uint16_t port() const { return port_; }
  void answer(const TsaAnswer& answer);
  void set_time(const TsaTime& time);
  // connections counts the connections accepted so far; last_query is the
  // body of the last query read.
  size_t connections() const { return connections_.load(); }
  std::vector<uint8_t> last_query() const;

 private:
  void serve();
  void handle(int fd);
  bool wait_for_close(int fd);

  const TsaChain& chain_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  TsaAnswer answer_;
  TsaTime time_;
  std::vector<uint8_t> last_query_;
  std::thread thread_;
};

}  // namespace veskar::testing
