/*
 * Exercises the HTTP client calls of ShellServices against a loopback server. The path has three
 * steps: fetch checks the request and answers a number, fetch_send uses that number to run it and
 * answers status and headers, and fetch_read_body gives the body out once. Each test starts its
 * own server and its own Services, so request numbers begin at 1 every time and some tests write
 * them out as literals.
 */
#include <gtest/gtest.h>

#include "../support/loopback_https.hpp"
#include "services_fixture.hpp"

namespace veskar {
namespace {

using testing::args_of;
using testing::LoopbackHttps;
using testing::Services;

// The default bound is 8 << 20, that is 8388608 bytes; a test passes a small one to reach the
// limit cheaply.
ShellServiceSettings settings_for(const LoopbackHttps& server, size_t max_response = size_t(8) << 20) {
  ShellServiceSettings settings;
  settings.web_domain = testing::kTestWebDomain;
  settings.http_trust = server.trust();
  settings.max_http_response_body = max_response;
  return settings;
}

TEST(HttpClient, TheSupportPostArrivesByteForByteAndStatusAndBodyComeBack) {
  LoopbackHttps server;
  Services s(settings_for(server));
  std::string body = R"B({"subject":"Hi \"there\"","message":"ünïcode\n\u0000 and $(x)","version":"5.0.1"})B";
  body.push_back('\0');
  body += "\xff\x01";
  CommandArgs args = args_of(R"({"method": "POST", "url": "https://veskar.test/echo",
                                 "headers": [["Content-Type", "application/json"]]})");
  // The body goes beside the JSON arguments as raw bytes, because a JSON string cannot carry the
  // 0xff byte.
  args.bytes["body"] = body;
  testing::Answer made = s.call("plugin:http|fetch", args);
  ASSERT_TRUE(made.ok()) << made.error();
  int64_t rid = made.json().get<int64_t>();
  testing::Answer sent = s.call("plugin:http|fetch_send", args_of(("{\"rid\": " + std::to_string(rid) + "}").c_str()));
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.json()["status"], 201);
  // Starts false so that a missing header fails the test just as a wrong value does.
  bool saw_type = false;
  for (const auto& h : sent.json()["headers"])
    if (h[0] == "X-Request-Content-Type") saw_type = h[1] == "application/json";
  EXPECT_TRUE(saw_type);
  testing::Answer read =
      s.call("plugin:http|fetch_read_body", args_of(("{\"rid\": " + std::to_string(rid) + "}").c_str()));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(std::get<RawBytes>(*read.answer).data, body);
  // The body was handed over once; the request is gone.
  EXPECT_EQ(s.call("plugin:http|fetch_read_body", args_of(("{\"rid\": " + std::to_string(rid) + "}").c_str())).error(),
            "unknown request " + std::to_string(rid));
}

TEST(HttpClient, ARedirectToAnotherHostIsNotFollowed) {
  LoopbackHttps server;
  Services s(settings_for(server));
  testing::Answer made = s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test/redirect"})"));
  ASSERT_TRUE(made.ok()) << made.error();
  testing::Answer sent = s.call("plugin:http|fetch_send", args_of(R"({"rid": 1})"));
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.json()["status"], 302);
  EXPECT_EQ(server.requests(), "veskar.test/redirect\n");  // other.test never asked
}

TEST(HttpClient, AResponseBodyOverTheBoundIsRefused) {
  LoopbackHttps server;
  // The bound is inclusive: 1000 bytes pass and 1001 are refused. The refusal comes from
  // fetch_send, since fetch succeeds for both.
  Services s(settings_for(server, 1000));
  ASSERT_TRUE(s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test/big/1000"})")).ok());
  ASSERT_TRUE(s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test/big/1001"})")).ok());
  EXPECT_TRUE(s.call("plugin:http|fetch_send", args_of(R"({"rid": 1})")).ok());
  EXPECT_EQ(s.call("plugin:http|fetch_send", args_of(R"({"rid": 2})")).error(), "response body exceeds 1000 bytes");
}

TEST(HttpClient, TheServerMustProveItIsTheHost) {
  LoopbackHttps server;
  ShellServiceSettings settings = settings_for(server);
  settings.http_trust.extra_ca_pem.clear();  // the system's roots do not know it
  Services s(settings);
  ASSERT_TRUE(s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test/status/204"})")).ok());
  EXPECT_EQ(s.call("plugin:http|fetch_send", args_of(R"({"rid": 1})")).error().rfind("http request failed: ", 0), 0u);
  // The connection itself still reaches the server, as connect_to is unchanged. The empty log
  // shows that no request line was sent once the certificate was rejected.
  EXPECT_EQ(server.requests(), "");
}

}  // namespace
}  // namespace veskar
