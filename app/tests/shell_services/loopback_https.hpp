// An HTTPS server made at test time on 127.0.0.1 (https_server.py with a
// certificate the openssl tool makes for veskar.test, releases.veskar.test
// and other.test), and the trust that reaches it: the certificate given in
// code and those hosts' port 443 sent to the server. Nothing leaves the
// machine.
#pragma once

#include <sys/types.h>

#include <string>

#include "veskar/shell/http_client.hpp"

namespace veskar::testing {

inline constexpr const char* kTestWebDomain = "veskar.test";
inline constexpr const char* kTestReleaseHost = "releases.veskar.test";

class LoopbackHttps {
 public:
  LoopbackHttps();
  ~LoopbackHttps();
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  // put writes |bytes| as the file |name| the server hands out.
  void put(const std::string& name, const std::string& bytes) const;
  // requests: every request line seen so far ("{Host}{path}" per line).
  std::string requests() const;
  HttpTrust trust() const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string cert_pem_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace veskar::testing
