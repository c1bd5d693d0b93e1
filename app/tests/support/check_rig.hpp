// CheckRig: what every test of the Check's commands stands on: a private
// folder whose files are approved for reading as they are made, and the
// Check's session with a job pool that runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "veskar/base/private_fs.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/check/check_commands.hpp"

namespace veskar::testing {

struct CheckRig {
  WorkDir dir = [] {
    auto made = make_work_dir("veskar-check-test-");
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }();
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  CheckSession session;
  batch::CallerThreadJobs jobs;

  // Writes a new private file in the folder and approves it for reading.
  std::string file(const std::string& name, std::string_view bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_new_private_file(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).ok());
    approve(path);
    return path;
  }
  void approve(const std::string& path) {
    read_paths.files.with([&](PathSet& s) { s.insert(path); });
  }
  std::vector<CheckSessionRecord> records() {
    std::vector<CheckSessionRecord> out;
    session.records.with([&](std::vector<CheckSessionRecord>& r) { out = r; });
    return out;
  }
};

}  // namespace veskar::testing
