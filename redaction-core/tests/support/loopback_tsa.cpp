/*
 * Builds certificate chains, time-stamp queries and tokens with OpenSSL, and serves replies over a
 * loopback socket from one background thread. A query goes through tsa_reply, which signs with the
 * chain's leaf key, and reply_token takes the token out of the result; hand_signed_token reaches a
 * token without the responder. In the server, serve accepts a connection and handle reads the
 * query, copies the current settings under the mutex and builds the body. The server holds the
 * chain by reference, so the chain must outlive it. A signing that fails adds a gtest failure and
 * gives empty bytes.
 */
#include "loopback_tsa.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

namespace veskar::testing {
namespace {

struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
struct CertsFree {
  // Releases one reference on each certificate as well as the stack, so whatever is pushed must
  // bring a reference of its own.
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CertsPtr = std::unique_ptr<STACK_OF(X509), CertsFree>;

std::string ssl_error() {
  const unsigned long e = ERR_get_error();
  // Takes the oldest error and drops the rest, so that a later failure does not report leftovers
  // from this one.
  ERR_clear_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

template <class T, class F>
std::vector<uint8_t> der_of(const T* value, F i2d) {
  // A null pointer makes the i2d function allocate the buffer itself, which is why it goes back
  // through OPENSSL_free. An encoding failure gives an empty vector.
  unsigned char* out = nullptr;
  const int n = i2d(const_cast<T*>(value), &out);
  if (n <= 0) return {};
  std::vector<uint8_t> v(out, out + n);
  OPENSSL_free(out);
  return v;
}

CertsPtr extra_certs(const TsaChain& chain) {
  CertsPtr certs(sk_X509_new_null());
  if (chain.intermediate) {
    // CertsFree will drop one reference; without this extra one the chain's own pointer would be
    // left dangling.
    X509_up_ref(chain.intermediate.get());
    sk_X509_push(certs.get(), chain.intermediate.get());
  }
  return certs;
}

int time_cb(TS_RESP_CTX*, void* data, long* sec, long* usec) {
  const auto* t = static_cast<const TsaTime*>(data);
  *sec = static_cast<long>(t->seconds);
  *usec = static_cast<long>(t->micros);
  // OpenSSL takes 1 as success; the seconds and microseconds come from the TsaTime that tsa_reply
  // registered, not from the clock.
  return 1;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a client that has already
// hung up into an error return instead of a SIGPIPE that would end the test process; the rest is
// then dropped silently.
void send_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// der_sequence wraps |content| in a DER SEQUENCE.
std::vector<uint8_t> der_sequence(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out = {0x30};
  const size_t n = content.size();
  // DER lengths below 128 take one byte, longer ones a count byte first: 5 gives 30 05, 200 gives
  // 30 81 C8, 1000 gives 30 82 03 E8. The longest form here holds two length bytes, so content
  // must stay below 65536 bytes.
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::string_view as_text(const std::vector<uint8_t>& v) {
  return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

}  // namespace

int64_t seconds_from_now(int64_t epoch_seconds) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Negative for a moment in the past, as with the chain's start date.
  return epoch_seconds - now.count();
}

TsaChainSpec default_tsa_chain_spec() {
  TsaChainSpec s;
  const int64_t from = seconds_from_now(1577836800);  // 2020-01-01
  const int64_t until = 10 * 365 * 86400;
  s.root.common_name = "Test TSA Root";
  s.root.basic_constraints = "critical,CA:TRUE";
  s.root.key_usage = "critical,keyCertSign,cRLSign";
  // Copies the CA constraints and key usage set just above, so those assignments have to come
  // first; only name and serial then differ.
  s.intermediate = s.root;
  s.intermediate.common_name = "Test TSA Intermediate";
  s.intermediate.serial = 2;
  s.leaf.common_name = "Test TSA";
  s.leaf.extended_key_usage = "critical,timeStamping";
  s.leaf.key_usage = "critical,digitalSignature";
  s.leaf.serial = 3;
  for (CertSpec* c : {&s.root, &s.intermediate, &s.leaf}) {
    c->not_before_seconds = from;
    c->not_after_seconds = until;
  }
  return s;
}

TsaChain make_tsa_chain(const TsaChainSpec& spec) {
  TsaChain c;
  c.root_key = make_key(spec.key);
  c.root = make_self_signed(c.root_key.get(), spec.root);
  // The issuer starts as the root and moves down when an intermediate is made. Otherwise the
  // intermediate pointer stays null, which extra_certs tests before embedding anything.
  EVP_PKEY* issuer_key = c.root_key.get();
  const X509* issuer = c.root.get();
  if (spec.with_intermediate) {
    c.intermediate_key = make_key(spec.key);
    c.intermediate = make_certificate(c.intermediate_key.get(), spec.intermediate, c.root_key.get(), c.root.get());
    issuer_key = c.intermediate_key.get();
    issuer = c.intermediate.get();
  }
  c.leaf_key = make_key(spec.key);
  c.leaf = make_certificate(c.leaf_key.get(), spec.leaf, issuer_key, issuer);
  return c;
}

std::string TsaChain::root_pem() const { return pem_certificate(root.get()); }

std::string foreign_root_pem() {
  TsaChainSpec spec = default_tsa_chain_spec();
  spec.root.common_name = "Other TSA Root";
  // A fresh key is what makes this root foreign: signatures in the other chains do not verify
  // under it, whatever its name.
  const PkeyPtr key = make_key(spec.key);
  return pem_certificate(make_self_signed(key.get(), spec.root).get());
}

std::vector<uint8_t> timestamp_query(std::span<const uint8_t> digest, const EVP_MD* md, std::optional<uint64_t> nonce) {
  TS_REQ* req = TS_REQ_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algo = X509_ALGOR_new();
  // V_ASN1_UNDEF leaves the algorithm parameters out of the encoding. The algorithm object takes
  // over what it is given here, while the TS setters below copy, so each local is still freed at
  // the end.
  X509_ALGOR_set0(algo, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_UNDEF, nullptr);
  TS_MSG_IMPRINT_set_algo(imprint, algo);
  TS_MSG_IMPRINT_set_msg(imprint, const_cast<unsigned char*>(digest.data()), static_cast<int>(digest.size()));
  TS_REQ_set_version(req, 1);
  TS_REQ_set_msg_imprint(req, imprint);
  TS_REQ_set_cert_req(req, 1);
  if (nonce) {
    ASN1_INTEGER* n = ASN1_INTEGER_new();
    ASN1_INTEGER_set_uint64(n, *nonce);
    TS_REQ_set_nonce(req, n);
    ASN1_INTEGER_free(n);
  }
  auto der = der_of(req, i2d_TS_REQ);
  X509_ALGOR_free(algo);
  TS_MSG_IMPRINT_free(imprint);
  TS_REQ_free(req);
  return der;
}

std::vector<uint8_t> tsa_reply(const TsaChain& chain, std::span<const uint8_t> query, const TsaTime& time) {
  TS_RESP_CTX* ctx = TS_RESP_CTX_new();
  // The callback receives a pointer to this copy, which therefore has to live until the response
  // has been created.
  TsaTime t = time;
  bool ok = TS_RESP_CTX_set_signer_cert(ctx, chain.leaf.get()) == 1 &&
            TS_RESP_CTX_set_signer_key(ctx, chain.leaf_key.get()) == 1;
  CertsPtr certs = extra_certs(chain);
  ok = ok && TS_RESP_CTX_set_certs(ctx, certs.get()) == 1;
  ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.55555.1.1", 1);
  ok = ok && TS_RESP_CTX_set_def_policy(ctx, policy) == 1;
  ASN1_OBJECT_free(policy);
  // Lists the imprint hashes the responder accepts. A query using another one gets a rejection,
  // which is still a non-empty reply and so adds no test failure here.
  ok = ok && TS_RESP_CTX_add_md(ctx, EVP_sha256()) == 1 && TS_RESP_CTX_add_md(ctx, EVP_sha384()) == 1 &&
       TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256()) == 1 &&
       TS_RESP_CTX_set_clock_precision_digits(ctx, t.precision_digits) == 1;
  TS_RESP_CTX_set_time_cb(ctx, time_cb, &t);
  std::vector<uint8_t> out;
  if (ok) {
    BioPtr in(BIO_new_mem_buf(query.data(), static_cast<int>(query.size())));
    TS_RESP* resp = TS_RESP_create_response(ctx, in.get());
    if (resp != nullptr) out = der_of(resp, i2d_TS_RESP);
    TS_RESP_free(resp);
  }
  if (out.empty()) ADD_FAILURE() << "TSA responder: " << ssl_error();
  TS_RESP_CTX_free(ctx);
  return out;
}

std::vector<uint8_t> reply_token(std::span<const uint8_t> reply) {
  // d2i advances the pointer it is given, hence the separate variable.
  const unsigned char* p = reply.data();
  TS_RESP* resp = d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size()));
  std::vector<uint8_t> out;
  if (resp != nullptr && TS_RESP_get_token(resp) != nullptr) out = der_of(TS_RESP_get_token(resp), i2d_PKCS7);
  TS_RESP_free(resp);
  // Unparsable replies are an expected input, so their errors are cleared before they can show up
  // in a later ssl_error message.
  ERR_clear_error();
  return out;
}

std::vector<uint8_t> stamp(const TsaChain& chain, std::span<const uint8_t> digest, const TsaTime& time,
                           const EVP_MD* md) {
  const auto query = timestamp_query(digest, md != nullptr ? md : EVP_sha256(), 42);
  // A rejected query ends as an empty vector, because its reply carries no token.
  return reply_token(tsa_reply(chain, query, time));
}

std::vector<uint8_t> hand_signed_token(const TsaChain& chain, const HandTokenSpec& spec) {
  std::vector<uint8_t> content;
  // Raw content is signed exactly as given, and the digest and gen_time fields are then ignored.
  if (spec.content) {
    content = *spec.content;
  } else {
    TS_TST_INFO* info = TS_TST_INFO_new();
    TS_TST_INFO_set_version(info, 1);
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.55555.1.2", 1);
    TS_TST_INFO_set_policy_id(info, policy);
    ASN1_OBJECT_free(policy);
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algo = X509_ALGOR_new();
    X509_ALGOR_set0(algo, OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algo);
    TS_MSG_IMPRINT_set_msg(imprint, const_cast<unsigned char*>(spec.digest.data()),
                           static_cast<int>(spec.digest.size()));
    TS_TST_INFO_set_msg_imprint(info, imprint);
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 7);
    TS_TST_INFO_set_serial(info, serial);
    ASN1_GENERALIZEDTIME* gen = ASN1_GENERALIZEDTIME_new();
    // Stores the text unparsed, so a test can put a malformed or unusual time into a correctly
    // signed token.
    ASN1_STRING_set(gen, spec.gen_time.data(), static_cast<int>(spec.gen_time.size()));
    TS_TST_INFO_set_time(info, gen);
    content = der_of(info, i2d_TS_TST_INFO);
    ASN1_GENERALIZEDTIME_free(gen);
    ASN1_INTEGER_free(serial);
    X509_ALGOR_free(algo);
    TS_MSG_IMPRINT_free(imprint);
    TS_TST_INFO_free(info);
  }
  CertsPtr certs = extra_certs(chain);
  // CMS_PARTIAL keeps the structure open so that the content type and signers can be added before
  // CMS_final signs. CMS_BINARY stops line-ending translation, which would change the DER content.
  // Without CMS_DETACHED the content is embedded in the token.
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (spec.embed_certificates ? 0 : CMS_NOCERTS);
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, spec.embed_certificates ? certs.get() : nullptr, nullptr, flags);
  std::vector<uint8_t> out;
  bool ok = cms != nullptr && CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1;
  // A count of 0 skips the loop and leaves no signer; 2 signs twice with the same leaf key.
  for (int s = 0; ok && s < spec.signers; ++s) {
    // The certificate goes in once, however many signers use it.
    ok = CMS_add1_signer(cms, chain.leaf.get(), chain.leaf_key.get(), EVP_sha256(),
                         flags | (s > 0 ? CMS_NOCERTS : 0)) != nullptr;
  }
  if (ok) {
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    ok = CMS_final(cms, data.get(), nullptr, CMS_BINARY) == 1;
  }
  if (ok) out = der_of(cms, i2d_CMS_ContentInfo);
  if (out.empty()) ADD_FAILURE() << "hand-signed token: " << ssl_error();
  CMS_ContentInfo_free(cms);
  return out;
}

LoopbackTsa::LoopbackTsa(const TsaChain& chain) : chain_(chain) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "loopback TSA: cannot listen: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and the pipe exists. A client connecting right after
  // construction waits in the backlog even if the thread has not run yet. After a failed setup no
  // thread exists, which the destructor allows for.
  thread_ = std::thread([this] { serve(); });
}

LoopbackTsa::~LoopbackTsa() {
  if (wake_[1] >= 0) {
    // The byte is not read by anyone, so the pipe stays readable and wakes both wait_for_close and
    // the serve loop it returns to.
    const char b = 1;
    (void)::write(wake_[1], &b, 1);
  }
  // Join before closing, or the thread could poll descriptors that are closed or already reused.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string LoopbackTsa::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tsa"; }

void LoopbackTsa::answer(const TsaAnswer& answer) {
  // Takes effect from the next query read in full; a request that has already copied its settings
  // keeps them.
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void LoopbackTsa::set_time(const TsaTime& time) {
  std::lock_guard lock(mutex_);
  time_ = time;
}

std::vector<uint8_t> LoopbackTsa::last_query() const {
  std::lock_guard lock(mutex_);
  return last_query_;
}

void LoopbackTsa::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so shutdown wins over a connection that is still
    // waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the request is read, so a client that hangs up early is included.
      ++connections_;
      handle(fd);
      ::close(fd);
    }
  }
}

// wait_for_close blocks until the client closes |fd| (true) or the server
// stops (false).
bool LoopbackTsa::wait_for_close(int fd) {
  // Watching the wake pipe too keeps the destructor's join from hanging on a stalled client. Bytes
  // the client still sends are read and dropped; a receive error counts as a close.
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

void LoopbackTsa::handle(int fd) {
  // The request: a head up to the blank line, then Content-Length bytes.
  std::string data;
  size_t head_end = std::string::npos;
  size_t content_length = 0;
  for (;;) {
    // The 4 is the blank-line marker: with the head ending at 100 and a length of 50, reading
    // stops once 154 bytes are in.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that closes before its request is complete gets no answer, and last_query_ stays as
    // it was.
    if (n <= 0) return;
    data.append(buf, size_t(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, head_end);
      // Header names are case-insensitive, so the search runs on a lower-cased copy. Without the
      // header the length stays 0 and the query is empty.
      for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length:");
      if (at != std::string::npos) content_length = std::stoul(head.substr(at + 15));
    }
  }
  const std::string body_text = data.substr(head_end + 4, content_length);
  const std::vector<uint8_t> query(body_text.begin(), body_text.end());
  TsaAnswer answer;
  TsaTime time;
  {
    // Copying under the lock lets signing and stalling run without it, so tests can call answer or
    // last_query meanwhile. The query is stored before any stall and can be read while the client
    // is still waiting.
    std::lock_guard lock(mutex_);
    last_query_ = query;
    answer = answer_;
    time = time_;
  }
  if (answer.stall == TsaAnswer::Stall::Head) {
    wait_for_close(fd);
    return;
  }
  std::vector<uint8_t> body;
  switch (answer.body) {
    case TsaAnswer::Body::Reply:
      body = tsa_reply(chain_, query, time);
      break;
    case TsaAnswer::Body::Garbage:
      body = {'n', 'o', 't', ' ', 'D', 'E', 'R'};
      break;
    case TsaAnswer::Body::Rejection:
      body = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02};
      break;
    case TsaAnswer::Body::NoToken:
      // Status 0 means granted, as in BadTstInfo below, but no token follows it.
      body = {0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x00};
      break;
    case TsaAnswer::Body::WrongNonce: {
      // The same query with another nonce.
      const unsigned char* p = query.data();
      TS_REQ* req = d2i_TS_REQ(nullptr, &p, static_cast<long>(query.size()));
      // A query that does not parse leaves the body empty. Otherwise the reply is properly signed
      // and differs from a good one only in its nonce.
      if (req != nullptr) {
        ASN1_INTEGER* n = ASN1_INTEGER_new();
        ASN1_INTEGER_set_uint64(n, 12345);
        TS_REQ_set_nonce(req, n);
        ASN1_INTEGER_free(n);
        body = tsa_reply(chain_, der_of(req, i2d_TS_REQ), time);
        TS_REQ_free(req);
      }
      break;
    }
    case TsaAnswer::Body::BadTstInfo: {
      HandTokenSpec spec;
      // An octet string where a TSTInfo belongs: the signature over it holds, so the fault shows
      // only when the content is parsed.
      spec.content = std::vector<uint8_t>{0x04, 0x03, 'b', 'a', 'd'};
      const auto token = hand_signed_token(chain_, spec);
      // TimeStampResp { PKIStatusInfo { granted }, token }.
      std::vector<uint8_t> inner = {0x30, 0x03, 0x02, 0x01, 0x00};
      inner.insert(inner.end(), token.begin(), token.end());
      body = der_sequence(inner);
      break;
    }
    case TsaAnswer::Body::AlteredImprint: {
      // The same query over a digest with its first byte changed.
      const unsigned char* p = query.data();
      TS_REQ* req = d2i_TS_REQ(nullptr, &p, static_cast<long>(query.size()));
      if (req != nullptr) {
        ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(req));
        // XOR with 0xFF flips all eight bits, so the byte is sure to differ. The responder then
        // signs a valid token over the wrong digest.
        if (ASN1_STRING_length(msg) > 0) const_cast<unsigned char*>(ASN1_STRING_get0_data(msg))[0] ^= 0xFF;
        body = tsa_reply(chain_, der_of(req, i2d_TS_REQ), time);
        TS_REQ_free(req);
      }
      break;
    }
    case TsaAnswer::Body::Oversized:
      // 1048577 bytes, one more than 1 MiB, so a reader limited to exactly 1 MiB is pushed just
      // over.
      body.assign((size_t(1) << 20) + 1, 0x30);
      break;
  }
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  if (answer.content_type) head += "Content-Type: " + *answer.content_type + "\r\n";
  // The redirect target is on the loopback host as well, so a client that follows it stays on this
  // machine.
  if (answer.status == 302) head += "Location: http://127.0.0.1:1/elsewhere\r\n";
  // States the full size even when only half the body will be sent, so the client keeps waiting
  // for the rest.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(fd, head);
  if (answer.stall == TsaAnswer::Stall::Body) {
    // Half rounds down: the 7-byte garbage body sends 3 bytes.
    send_all(fd, as_text(body).substr(0, body.size() / 2));
    wait_for_close(fd);
    return;
  }
  send_all(fd, as_text(body));
}

}  // namespace veskar::testing
