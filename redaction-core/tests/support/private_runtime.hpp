// A private per-user temporary directory for a test program, so that the
// work folders of one program can be counted without seeing another's.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace veskar::testing {

// PrivateRuntimeDir points XDG_RUNTIME_DIR at a fresh private folder for the
// test program, so that its work directories live where nothing else puts
// any.
class PrivateRuntimeDir : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/veskar-test-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    path_ = tmpl;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  static std::string work_root() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/veskar"; }

 private:
  std::string path_;
};

// leftover_work_dirs counts the folders named |prefix|... in the private
// per-user temporary directory.
inline size_t leftover_work_dirs(std::string_view prefix) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(PrivateRuntimeDir::work_root(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

}  // namespace veskar::testing
