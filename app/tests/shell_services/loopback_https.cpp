/*
 * Runs a throwaway HTTPS server as a python3 child process. The constructor makes a key and
 * certificate in a fresh folder, spawns the script and reads the port from the first line the
 * child prints. Afterwards the folder is the shared state: put drops files into it and requests
 * reads the log there. The destructor closes the child's stdin, waits for the child and then
 * deletes the folder, in that order.
 */
#include "loopback_https.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_tool.hpp"

extern char** environ;

namespace veskar::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

LoopbackHttps::LoopbackHttps() {
  // A writable array is needed because mkdtemp replaces the XXXXXX in place.
  char pattern[] = "/tmp/veskar-https.XXXXXX";
  dir_ = mkdtemp(pattern);
  std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  auto made = run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=veskar.test", "-addext",
                        "subjectAltName=DNS:veskar.test,DNS:releases.veskar.test,DNS:other.test"});
  // Returning here leaves pid_ and stdin_fd_ at -1, so the destructor skips the close and the wait
  // and just removes the folder.
  if (!made.ok() || made->exit_code != 0) {
    ADD_FAILURE() << (made.ok() ? describe_run("openssl", *made) : made.error());
    return;
  }
  cert_pem_ = read_file(cert);
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. Had the child inherited the write end
  // of its own stdin, it would never see end of file there. The copies made by dup2 as 0 and 1
  // lose the flag and stay open.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string script = std::string(VESKAR_SHELL_SERVICES_DIR) + "/https_server.py";
  std::vector<std::string> args = {"python3", script, cert, key, dir_};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: with from_child[1] still open here, the read loop below
  // would hang if the child died before printing its line.
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  std::string line;
  char c;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  close(from_child[0]);
  // A child that printed nothing leaves an empty line, which atoi turns into 0, reported as a
  // failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the HTTPS server did not start";
}

LoopbackHttps::~LoopbackHttps() {
  // Closing comes before waitpid, since end of file on stdin is the only sign this code gives the
  // child to finish.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void LoopbackHttps::put(const std::string& name, const std::string& bytes) const { write_file(dir_ + "/" + name, bytes); }

std::string LoopbackHttps::requests() const { return read_file(dir_ + "/requests.log"); }

HttpTrust LoopbackHttps::trust() const {
  HttpTrust trust;
  trust.extra_ca_pem = cert_pem_;
  for (const char* host : {"veskar.test", "releases.veskar.test", "other.test"})
    trust.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port_));
  return trust;
}

}  // namespace veskar::testing
