// Helpers of the qpdf tests: a private directory for stub programs and
// fixture files, environment guards, and process-table probes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/private_fs.hpp"

namespace veskar::testing_qpdf {

// StubDir: a private work directory removed with the object.
class StubDir {
 public:
  StubDir();
  // path returns the path of |name| inside the directory ("" gives the directory).
  std::string path(std::string_view name) const;
  // stub writes an executable script |name| running |body| and returns its path.
  std::string stub(std::string_view name, std::string_view body, std::string_view shebang = "#!/bin/sh");
  // file writes |content| to |name| and returns its path.
  std::string file(std::string_view name, std::string_view content);

 private:
  WorkDir dir_;
};

// read_text returns the whole file, or "" when it cannot be read.
std::string read_text(const std::string& path);

// EnvGuard restores an environment variable when dropped.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  bool was_set_ = false;
  std::string old_;
};

// live_processes_with counts running (not zombie) processes whose command
// line contains |needle|; live_pids_with lists them.
int live_processes_with(std::string_view needle);
std::vector<pid_t> live_pids_with(std::string_view needle);

// wait_gone returns true once |pid| has ended (or never ran), as the kernel
// reports it; false only if it still runs after a minute, which no kill
// that works takes.
bool wait_gone(pid_t pid);

}  // namespace veskar::testing_qpdf
