// An HTTPS server made at test time on 127.0.0.1 (https_server.py with a
// certificate the openssl tool makes for the names it is given, by default
// veskar.test, releases.veskar.test and other.test), and the trust that
// reaches it: the certificate given in code and those hosts' port 443 sent
// to the server. Nothing leaves the machine. Beside it, what an update
// release needs: minisign keys made at test time and the release manifest.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "veskar/base/json.hpp"
#include "veskar/shell/http_client.hpp"

extern char** environ;

namespace veskar::testing {

inline constexpr const char* kTestWebDomain = "veskar.test";
inline constexpr const char* kTestReleaseHost = "releases.veskar.test";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class LoopbackHttps {
 public:
  explicit LoopbackHttps(std::vector<std::string> hosts = {kTestWebDomain, kTestReleaseHost, "other.test"})
      : hosts_(std::move(hosts)) {
    char pattern[] = "/tmp/veskar-https.XXXXXX";
    dir_ = mkdtemp(pattern);
    std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    std::string names;
    for (const std::string& host : hosts_) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    auto made = run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + hosts_.front(), "-addext",
                          "subjectAltName=" + names});
    if (!made.ok() || made->exit_code != 0) {
      ADD_FAILURE() << (made.ok() ? describe_run("openssl", *made) : made.error());
      return;
    }
    cert_pem_ = read_file(cert);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string script = std::string(VESKAR_SHELL_SERVICES_DIR) + "/https_server.py";
    std::vector<std::string> args = {"python3", script, cert, key, dir_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the HTTPS server did not start";
  }
  ~LoopbackHttps() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  // put writes |bytes| as the file |name| the server hands out.
  void put(const std::string& name, const std::string& bytes) const { write_file(dir_ + "/" + name, bytes); }
  // requests: every request line seen so far ("{Host}{path}" per line).
  std::string requests() const { return read_file(dir_ + "/requests.log"); }
  HttpTrust trust() const {
    HttpTrust trust;
    trust.extra_ca_pem = cert_pem_;
    for (const std::string& host : hosts_) trust.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    return trust;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::vector<std::string> hosts_;
  std::string dir_;
  std::string cert_pem_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline void run_ok(const std::vector<std::string>& argv) {
  auto done = run_tool(argv);
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_EQ(done->exit_code, 0) << describe_run(argv[0], *done);
}

// A minisign key pair made at test time; the secret key stays in the
// temporary folder.
struct SigningKey {
  std::string dir, pub, sec;
  explicit SigningKey(const std::string& folder, const std::string& name) : dir(folder) {
    pub = dir + "/" + name + ".pub";
    sec = dir + "/" + name + ".key";
    run_ok({"minisign", "-G", "-W", "-p", pub, "-s", sec});
  }
  // The updater's public key setting: Base64 of the .pub file's text.
  std::string public_key_setting() const { return base64(read_file(pub)); }
  // sign returns the .minisig text of |file| (prehashed unless |legacy|).
  std::string sign(const std::string& file, bool legacy = false, const std::string& comment = "veskar 5.1.0") const {
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec, "-m", file, "-x", file + ".minisig", "-t", comment};
    if (legacy) argv.push_back("-l");
    run_ok(argv);
    return read_file(file + ".minisig");
  }
};

// release_manifest: the release host's manifest offering |version| for this
// platform, its file at https://{host}{path} signed by |signature| (the
// .minisig text).
inline std::string release_manifest(const std::string& host, const std::string& version, const std::string& signature,
                                    const std::string& path = "/files/update.bin") {
  OrderedJson manifest = {
      {"version", version},
      {"notes", "Faster redaction.\nFixes."},
      {"pub_date", "2026-12-01T00:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"url", "https://" + host + path}, {"signature", base64(signature)}}}}}};
  return manifest.dump();
}

}  // namespace veskar::testing
