// The time-stamp request against a TSA on 127.0.0.1 (OpenSSL's own
// responder behind a small HTTP server): the URL rule, the request as the
// openssl tool reads it, and each way a response is refused.
#include "veskar/sign/timestamp_request.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "loopback_tsa.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/random.hpp"

namespace veskar {
namespace {

using testing::LoopbackTsa;
using testing::TsaAnswer;

void write_bytes(const std::string& path, std::span<const uint8_t> data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(TsaUrlRule, AcceptsHttpsAndLoopbackHttpOnly) {
  const char* accepted[] = {
      "https://tsa.example.com/",
      "HTTPS://tsa.example.com:8443/stamp",
      "http://localhost/tsa",
      "http://LocalHost:8080/tsa",
      "http://localhost./x",
      "http://LOCALHOST.",
      "http://127.0.0.1/",
      "http://127.200.3.4:99/p",
      "http://[::1]/",
      "http://[::1]:3180/tsa",
      "http://[::ffff:127.0.0.1]/",
      "http://[::ffff:127.9.8.7]:80/t",
  };
  for (const char* url : accepted) EXPECT_TRUE(check_tsa_url(url).ok()) << url << ": " << check_tsa_url(url).error();

  struct Refused {
    const char* url;
    std::string sentence;
  };
  const Refused refused[] = {
      {"http://10.0.0.1/", kTsaHttpSentence},
      {"http://localhost.localdomain/", kTsaHttpSentence},
      {"http://localhost../", kTsaHttpSentence},
      {"http://128.0.0.1/", kTsaHttpSentence},
      {"http://[::2]/", kTsaHttpSentence},
      {"http://[::ffff:10.0.0.1]/", kTsaHttpSentence},
      {"http://tsa.example.com/", kTsaHttpSentence},
      {"ftp://127.0.0.1/", "TSA URL must use HTTPS, got scheme 'ftp'"},
      {"FILE:///etc/passwd", "TSA URL must use HTTPS, got scheme 'file'"},
      {"https://user:secret@tsa.example.com/", kTsaCredentialsSentence},
      {"http://user@localhost/", kTsaCredentialsSentence},
  };
  for (const auto& r : refused) {
    const Status s = check_tsa_url(r.url);
    ASSERT_FALSE(s.ok()) << r.url;
    EXPECT_EQ(s.error(), r.sentence) << r.url;
  }
  for (const char* text : {"not a url", "", "//tsa.example.com/x"}) {
    const Status s = check_tsa_url(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().rfind("TSA URL does not parse: ", 0), 0u) << s.error();
  }
}

TEST(TsaUrlRule, CredentialsAreLeftOutOfKeptUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@tsa.example/x", "https://tsa.example/x"},
      {"https://user@tsa.example", "https://tsa.example"},
      {"https://a@b:c@tsa.example:8443/p?x=@y#z", "https://tsa.example:8443/p?x=@y#z"},
      {"https://tsa.example/p?mail=a@b", "https://tsa.example/p?mail=a@b"},
      {"not a url", "not a url"},
  };
  for (const auto& [url, kept] : cases) EXPECT_EQ(without_url_credentials(url), kept) << url;
}

TEST(TsaNonce, ShortestNonNegativeIntegerOfTheLittleEndianValue) {
  struct Case {
    std::array<uint8_t, 8> bytes;
    std::vector<uint8_t> content;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0x00}},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {0x01}},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x80}},
      {{0x01, 0x02, 0, 0, 0, 0, 0, 0}, {0x02, 0x01}},
      {{1, 2, 3, 4, 5, 6, 7, 0x7F}, {0x7F, 7, 6, 5, 4, 3, 2, 1}},
      {{1, 2, 3, 4, 5, 6, 7, 0x80}, {0x00, 0x80, 7, 6, 5, 4, 3, 2, 1}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(tsa_nonce_integer(c.bytes), c.content);
}

class TimestampRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chain_ = new testing::TsaChain(testing::make_tsa_chain()); }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }

  TimestampExchangeOptions options(size_t* draws = nullptr) {
    TimestampExchangeOptions o;
    o.head_limit = std::chrono::milliseconds(200);
    o.body_limit = std::chrono::milliseconds(200);
    o.random = [draws](std::span<uint8_t> out) {
      if (draws != nullptr) ++*draws;
      return os_random_bytes(out);
    };
    return o;
  }

  Result<TimestampResponse> ask(LoopbackTsa& tsa, const TsaAnswer& answer) {
    tsa.answer(answer);
    return request_timestamp(tsa.url(), digest_, options());
  }

  static testing::TsaChain* chain_;
  const Sha256 digest_ = sha256(std::string_view("the published output"));
};
testing::TsaChain* TimestampRequest::chain_ = nullptr;

TEST_F(TimestampRequest, GrantedTokenIsTheResponderTokenAndVerifiesWithOpenssl) {
  LoopbackTsa tsa(*chain_);
  auto response = request_timestamp(tsa.url(), digest_, options());
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 0);
  ASSERT_FALSE(response->token_der.empty());

  auto dir = make_work_dir("veskar-tsatest-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  write_bytes(dir->file("query.der"), tsa.last_query());
  write_bytes(dir->file("token.der"), response->token_der);
  {
    std::ofstream(dir->file("root.pem")) << chain_->root_pem();
    std::ofstream(dir->file("inter.pem")) << testing::pem_certificate(chain_->intermediate.get());
  }
  // The request as the openssl tool reads it.
  auto query = testing::run_tool({"openssl", "ts", "-query", "-in", dir->file("query.der"), "-text"});
  ASSERT_TRUE(query.ok()) << query.error();
  ASSERT_EQ(query->exit_code, 0) << query->err;
  EXPECT_NE(query->out.find("Version: 1"), std::string::npos) << query->out;
  EXPECT_NE(query->out.find("Hash Algorithm: sha256"), std::string::npos) << query->out;
  EXPECT_NE(query->out.find("Policy OID: unspecified"), std::string::npos) << query->out;
  EXPECT_NE(query->out.find("Certificate required: yes"), std::string::npos) << query->out;
  EXPECT_NE(query->out.find("Extensions:\n"), std::string::npos) << query->out;
  EXPECT_EQ(query->out.find("Nonce: unspecified"), std::string::npos) << query->out;
  // The token, judged by OpenSSL against the test root and the digest.
  auto verify =
      testing::run_tool({"openssl", "ts", "-verify", "-in", dir->file("token.der"), "-token_in", "-digest",
                         hex_lower(digest_), "-CAfile", dir->file("root.pem"), "-untrusted", dir->file("inter.pem")});
  ASSERT_TRUE(verify.ok()) << verify.error();
  EXPECT_EQ(verify->exit_code, 0) << verify->out << verify->err;
  EXPECT_NE(verify->out.find("Verification: OK"), std::string::npos) << verify->out;
}

TEST_F(TimestampRequest, RequestCarriesTheDigestAndNonceWritten) {
  LoopbackTsa tsa(*chain_);
  TimestampExchangeOptions o = options();
  // The most significant octet has its top bit set: nine content octets.
  o.random = [](std::span<uint8_t> out) {
    const uint8_t fixed[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
    std::copy(std::begin(fixed), std::end(fixed), out.begin());
    return Status();
  };
  auto response = request_timestamp(tsa.url(), digest_, o);
  ASSERT_TRUE(response.ok()) << response.error();
  const std::vector<uint8_t> nonce = {0x00, 0x80, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(tsa.last_query(), encode_timestamp_request(digest_, nonce));
}

TEST_F(TimestampRequest, ResponsesAreCheckedInOrder) {
  LoopbackTsa tsa(*chain_);
  struct Case {
    const char* name;
    TsaAnswer answer;
    std::string error;  // empty: accepted; ending in ": ": a prefix
  };
  const auto with = [](auto change) {
    TsaAnswer a;
    change(a);
    return a;
  };
  const Case cases[] = {
      {"parameter", with([](TsaAnswer& a) { a.content_type = "application/timestamp-reply ; x=1"; }), ""},
      {"spaces", with([](TsaAnswer& a) { a.content_type = "  application/timestamp-reply  "; }), ""},
      {"letter case", with([](TsaAnswer& a) { a.content_type = "Application/Timestamp-Reply"; }),
       kTsaContentTypeSentence},
      {"other type", with([](TsaAnswer& a) { a.content_type = "application/json"; }), kTsaContentTypeSentence},
      {"no type", with([](TsaAnswer& a) { a.content_type.reset(); }), kTsaContentTypeSentence},
      {"not visible", with([](TsaAnswer& a) { a.content_type = "application/timestamp-reply; x=\x7f"; }),
       kTsaContentTypeSentence},
      {"redirect", with([](TsaAnswer& a) { a.status = 302, a.reason = "Found"; }), "TSA returned HTTP 302 Found"},
      {"unknown status", with([](TsaAnswer& a) { a.status = 599, a.reason = "Odd"; }),
       "TSA returned HTTP 599 <unknown status code>"},
      {"not found", with([](TsaAnswer& a) { a.status = 404, a.reason = "Nope"; }), "TSA returned HTTP 404 Not Found"},
      {"garbage", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::Garbage; }), "bad TSA response: "},
      {"rejection", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::Rejection; }), kTsaRejectedSentence},
      {"no token", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::NoToken; }), kTsaNonceMismatchSentence},
      {"wrong nonce", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::WrongNonce; }), kTsaNonceMismatchSentence},
      {"bad TSTInfo", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::BadTstInfo; }), "bad TSTInfo: "},
      {"oversized", with([](TsaAnswer& a) { a.body = TsaAnswer::Body::Oversized; }),
       "read TSA response: response body exceeds 1048576 bytes"},
      {"slow head", with([](TsaAnswer& a) { a.stall = TsaAnswer::Stall::Head; }), kTsaTimedOutSentence},
      {"slow body", with([](TsaAnswer& a) { a.stall = TsaAnswer::Stall::Body; }), "read TSA response: "},
  };
  for (const auto& c : cases) {
    auto r = ask(tsa, c.answer);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else if (c.error.back() == ' ') {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
      EXPECT_GT(r.error().size(), c.error.size()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST_F(TimestampRequest, RefusedUrlDrawsNothingAndOpensNoSocket) {
  LoopbackTsa tsa(*chain_);
  const std::string port = std::to_string(tsa.port());
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/tsa", "http://10.0.0.1:" + port + "/",
                                 "https://user:pw@127.0.0.1:" + port + "/"}) {
    size_t draws = 0;
    auto r = request_timestamp(url, digest_, options(&draws));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), check_tsa_url(url).error());
    EXPECT_EQ(draws, 0u) << url;
  }
  EXPECT_EQ(tsa.connections(), 0u);
}

TEST_F(TimestampRequest, ClientFailuresAreNamed) {
  TimestampExchangeOptions no_entropy = options();
  no_entropy.random = [](std::span<uint8_t>) -> Status { return fail("getrandom failed"); };
  auto r = request_timestamp("http://127.0.0.1:9/", digest_, no_entropy);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "internal: no entropy for nonce");

  // A port nobody listens on: the connection is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto refused = request_timestamp(url, digest_, options());
  ::close(fd);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("TSA request failed: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace veskar
