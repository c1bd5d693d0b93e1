// Shared helpers of the publish tests: a private temporary folder with small
// file helpers, and a file-call table that knows which step of the routine is
// running, so a test can make one call of one step fail.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veskar/base/private_fs.hpp"
#include "veskar/publish/file_ops.hpp"

namespace veskar::publish::testing {

inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Folder: a private temporary folder, removed with everything in it.
class Folder {
 public:
  Folder() {
    auto dir = make_work_dir("publish-test-");
    if (!dir.ok())
      ADD_FAILURE() << dir.error();
    else
      dir_ = std::move(dir).value();
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  const std::string& root() const { return dir_.path(); }

  // staging_names lists the ".veskar-*.tmp" names left in the folder.
  std::vector<std::string> staging_names() const {
    std::vector<std::string> found;
    DIR* d = opendir(dir_.path().c_str());
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(".veskar-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
        found.push_back(name);
    }
    closedir(d);
    return found;
  }

 private:
  WorkDir dir_;
};

inline bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline bool is_staging(const char* path) { return std::string(path).find("/.veskar-") != std::string::npos; }

// Stepped: the system's file calls, plus the number of the step now running
// and the staging path the routine created. Rows of a test replace entries
// and look at |step| to fail only the call they mean.
struct Stepped {
  FileOps ops = system_file_ops();
  int step = 0;
  std::string staging;

  Stepped() {
    ops.before_step = [this](int n) { step = n; };
    ops.open = [this](const char* path, int flags, mode_t mode) {
      if (is_staging(path) && (flags & O_CREAT)) staging = path;
      return ::open(path, flags, mode);
    };
  }
  // fail_in makes |entry| fail with |err| while step |n| runs; other calls go
  // to the previous entry.
  template <class Fn>
  void fail_in(Fn FileOps::*entry, int n, int err) {
    Fn previous = ops.*entry;
    ops.*entry = [this, previous, n, err](auto... args) -> decltype(previous(args...)) {
      if (step == n) {
        errno = err;
        return -1;
      }
      return previous(args...);
    };
  }
};

}  // namespace veskar::publish::testing
