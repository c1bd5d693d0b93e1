// Stale print folders left by earlier runs, with the clock given: which are
// removed, which stay, and that a link is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "veskar/base/private_fs.hpp"
#include "veskar/shell/print_dirs.hpp"

namespace veskar {
namespace {

using Clock = std::chrono::system_clock;

// A process id that cannot belong to a running process: above the kernel's
// largest id.
uint32_t dead_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  uint32_t max = 0;
  in >> max;
  EXPECT_GT(max, 0u);
  return max + 1;
}

class PrintDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<WorkDir> dir = make_work_dir("print-dirs-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    temp_ = std::move(*dir);
    Result<WorkDir> outside = make_work_dir("print-dirs-outside-");
    ASSERT_TRUE(outside.ok()) << outside.error();
    outside_ = std::move(*outside);
  }

  std::string path(const std::string& name) const { return temp_.path() + "/" + name; }

  // folder makes |name| with one file, every time set to |time|.
  void folder(const std::string& name, Clock::time_point time) {
    ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0) << name;
    std::ofstream(path(name) + "/page.pdf") << "%PDF-1.7";
    set_time(path(name) + "/page.pdf", time);
    set_time(path(name), time);
  }

  static void set_time(const std::string& p, Clock::time_point time) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    timespec times[2] = {{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)},
                         {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  bool exists(const std::string& name) const {
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0;
  }

  WorkDir temp_;
  WorkDir outside_;
  const Clock::time_point then_ = Clock::time_point(std::chrono::seconds(1'700'000'000));
  const std::string self_ = std::to_string(getpid());
};

TEST(PrintDirOwner, ReadsOnlyTheFolderNamesOfThePrintPath) {
  struct Case {
    const char* name;
    std::optional<uint32_t> owner;
  } cases[] = {
      {"veskar-print-42", 42u},
      {"veskar-print-+42", 42u},
      {"veskar-print-007", 7u},
      {"veskar-print-4294967295", 4294967295u},
      {"veskar-print-4294967296", std::nullopt},
      {"veskar-print-", std::nullopt},
      {"veskar-print-+", std::nullopt},
      {"veskar-print-12a", std::nullopt},
      {"veskar-print--1", std::nullopt},
      {"veskar-print-++1", std::nullopt},
      {"veskar-print- 1", std::nullopt},
      {"Veskar-print-1", std::nullopt},
      {"veskar-print1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(print_dir_owner(c.name), c.owner) << c.name;
}

TEST_F(PrintDirs, AgeAndOwnerDecideWhichFoldersAreRemoved) {
  const std::string dead = std::to_string(dead_pid());
  folder("veskar-print-" + self_, then_);                                // alive, exactly one day old
  folder("veskar-print-+" + dead, then_);                                // owner gone
  folder("veskar-print-" + dead, then_ + std::chrono::seconds(86'400));  // owner gone, fresh
  for (const char* odd : {"veskar-print-", "veskar-print-12a", "veskar-print-+"})
    folder(odd, then_ - std::chrono::hours(48));

  clean_stale_print_dirs(temp_.path(), then_ + std::chrono::seconds(86'400));
  EXPECT_TRUE(exists("veskar-print-" + self_)) << "86,400 s old is kept";
  EXPECT_FALSE(exists("veskar-print-+" + dead));
  EXPECT_FALSE(exists("veskar-print-" + dead));
  for (const char* odd : {"veskar-print-", "veskar-print-12a", "veskar-print-+"}) EXPECT_TRUE(exists(odd)) << odd;

  // Anything over the day is stale, one nanosecond over included.
  clean_stale_print_dirs(temp_.path(), then_ + std::chrono::seconds(86'400) + std::chrono::nanoseconds(1));
  EXPECT_FALSE(exists("veskar-print-" + self_));
}

TEST_F(PrintDirs, TheNewestEntryDatesTheFolderAndAFutureTimeKeepsIt) {
  const std::string name = "veskar-print-" + self_;
  folder(name, then_ - std::chrono::hours(72));
  std::ofstream(path(name) + "/recent.pdf") << "x";
  set_time(path(name) + "/recent.pdf", then_);
  clean_stale_print_dirs(temp_.path(), then_ + std::chrono::hours(1));
  EXPECT_TRUE(exists(name)) << "a recent entry keeps an old folder";

  // An empty folder is dated by itself; a time in the future cannot be aged.
  ASSERT_EQ(mkdir(path("veskar-print-1").c_str(), 0700), 0);
  set_time(path("veskar-print-1"), then_ + std::chrono::hours(24 * 400));
  clean_stale_print_dirs(temp_.path(), then_);
  EXPECT_TRUE(exists("veskar-print-1")) << "process 1 always runs";
}

TEST_F(PrintDirs, LinksAreNeverFollowedNorTheirTargetsTouched) {
  const std::string dead = std::to_string(dead_pid());
  std::ofstream(outside_.file("keep.pdf")) << "keep";
  // A link named like a dead run's folder, pointing at a folder of the user.
  ASSERT_EQ(symlink(outside_.path().c_str(), path("veskar-print-" + dead).c_str()), 0);
  // A dead run's real folder holding a link to the same folder.
  folder("veskar-print-+" + dead, then_);
  ASSERT_EQ(symlink(outside_.path().c_str(), (path("veskar-print-+" + dead) + "/inner").c_str()), 0);
  ASSERT_EQ(mkdir((path("veskar-print-+" + dead) + "/sub").c_str(), 0700), 0);
  std::ofstream(path("veskar-print-+" + dead) + "/sub/deep.pdf") << "deep";

  clean_stale_print_dirs(temp_.path(), then_);
  EXPECT_TRUE(exists("veskar-print-" + dead)) << "the link itself is not a folder of ours";
  EXPECT_FALSE(exists("veskar-print-+" + dead));
  std::ifstream kept(outside_.file("keep.pdf"));
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(PrintDirs, AFolderOfAnotherUserIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::string name = "veskar-print-" + std::to_string(dead_pid());
  folder(name, then_);
  ASSERT_EQ(lchown(path(name).c_str(), 4242, 4242), 0);
  clean_stale_print_dirs(temp_.path(), then_ + std::chrono::hours(48));
  EXPECT_TRUE(exists(name));
}

}  // namespace
}  // namespace veskar
