/*
 * Backs tests that run small scripts in place of real programs and then check what is left
 * running. Scripts and fixtures take one route: stub adds the shebang and hands over to file,
 * which resolves the name through path and writes it. The process probes take a single pass over
 * /proc, while wait_gone blocks on one pid, so a test lists pids, waits for each, then counts.
 */
#include "qpdf_test_support.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veskar::testing_qpdf {

StubDir::StubDir() {
  auto d = make_work_dir("qpdf-test-");
  if (!d.ok())
    ADD_FAILURE() << d.error();
  else
    dir_ = std::move(*d);
}

std::string StubDir::path(std::string_view name) const { return name.empty() ? dir_.path() : dir_.file(name); }

std::string StubDir::file(std::string_view name, std::string_view content) {
  const std::string p = path(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string StubDir::stub(std::string_view name, std::string_view body, std::string_view shebang) {
  const std::string p = file(name, std::string(shebang) + "\n" + std::string(body) + "\n");
  // The stream creates the file without execute permission, so running it would fail without this.
  chmod(p.c_str(), 0700);
  return p;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

EnvGuard::EnvGuard(std::string name) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) {
    was_set_ = true;
    old_ = v;
  }
}

EnvGuard::~EnvGuard() {
  // A variable set to an empty string comes back empty, not unset.
  if (was_set_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

int live_processes_with(std::string_view needle) { return static_cast<int>(live_pids_with(needle).size()); }

std::vector<pid_t> live_pids_with(std::string_view needle) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  while (const dirent* e = readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_text("/proc/" + pid + "/cmdline");
    // Arguments are separated by NUL bytes; as spaces, a needle such as "sleep 300" can match
    // across two of them.
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(needle) == std::string::npos) continue;
    const std::string stat = read_text("/proc/" + pid + "/stat");
    // The name in parentheses may itself hold ')', so the last one counts: in "12 (a) b) Z 1" the
    // state is two characters after it.
    const size_t paren = stat.rfind(')');
    // A process that ended between the two reads has no stat left.
    if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')) continue;
    pids.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  closedir(d);
  return pids;
}

bool wait_gone(pid_t pid) {
  // A process descriptor becomes readable when the process ends, whoever
  // its parent is; a process already gone has none to open.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Other errors, such as EINVAL for a pid of -1, give false.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 60'000)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n == 1;
}

}  // namespace veskar::testing_qpdf
