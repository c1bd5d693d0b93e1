// A state directory of its own per test, with the clock, the process id and
// the temporary-name counter given.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "veskar/base/clock.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/proposals/proposal_files.hpp"

namespace veskar::testing {

// The text must be valid RFC 3339. A failed expectation is recorded without leaving the function,
// and the result is dereferenced straight after. Seconds and nanoseconds are added separately, so
// a fraction in the text survives.
inline std::chrono::system_clock::time_point instant(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  EXPECT_TRUE(parsed) << text;
  return std::chrono::system_clock::time_point(std::chrono::seconds(parsed->seconds) +
                                               std::chrono::nanoseconds(parsed->nanos));
}

inline constexpr const char* kId = "0123456789abcdef01234567";
inline constexpr const char* kId2 = "fedcba9876543210fedcba98";

// proposal_text: a conforming proposal; |more| is spliced in before the
// closing brace (starting with a comma).
inline std::string proposal_text(std::string_view id, std::string_view created_at, std::string_view status = "pending",
                                 std::string_view more = "") {
  // The key order and compact form match what serialize_proposal writes, so tests compare its
  // output with this text byte for byte. The arguments go in unescaped; a quote or backslash in
  // one would change the JSON.
  std::string s = R"({"id":")";
  s += id;
  s += R"(","created_at":")";
  s += created_at;
  s +=
      R"(","client":{"name":"cli","version":"1.2"},"tool":"finder","pdfPath":"/in.pdf","outputPath":"/out.pdf","status":")";
  s += status;
  s += '"';
  s += more;
  s += '}';
  return s;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = make_work_dir("proposals-");
    ASSERT_TRUE(dir.ok());
    root_ = std::move(*dir);
    // Nothing creates this folder here. Tests for a missing state directory rely on that, and the
    // others make it themselves or let a write do so.
    state_ = root_.file("state");
    // The lambdas read the members at each call, so assigning state_ or now_ later also affects
    // copies of env_ already handed out.
    env_.state_dir = [this]() -> std::optional<std::string> { return state_; };
    env_.now = [this] { return now_; };
    // A fixed process id and a counter from zero make temporary names predictable: the first for
    // desktop.json is .desktop.json.tmp-77-0.
    env_.pid = 77;
    env_.temp_counter = &counter_;
  }

  std::string proposals_dir() const { return state_ + "/proposals"; }
  std::string proposal_path(std::string_view id) const { return proposals_dir() + "/" + std::string(id) + ".json"; }

  static void put(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  void make_proposals_dir() { ASSERT_TRUE(create_private_dir(proposals_dir()).ok()); }
  // put_proposal writes a proposal file as a client would.
  void put_proposal(std::string_view id, std::string_view text) {
    make_proposals_dir();
    put(proposal_path(id), text);
  }

  WorkDir root_;
  std::string state_;
  std::atomic<uint64_t> counter_{0};
  std::chrono::system_clock::time_point now_ = instant("2026-01-10T00:00:00Z");
  ChannelEnv env_;
};

}  // namespace veskar::testing
