#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "veskar/base/clock.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/geometry.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/process_init.hpp"
#include "veskar/base/work_meter.hpp"

namespace veskar {
namespace {

TEST(EngineErrorText, EachKindHasItsPrefix) {
  EXPECT_EQ(engine_error_text(EngineError::qpdf("x")), "qpdf sidecar failed: x");
  EXPECT_EQ(engine_error_text(EngineError::verification("x")), "verification could not run: x");
  EXPECT_EQ(engine_error_text(EngineError::pdf("x")), "pdf parse/edit failed: x");
  EXPECT_EQ(engine_error_text(EngineError::io("x")), "io error: x");
  EXPECT_LT(EngineErrorKind::Qpdf, EngineErrorKind::Verification);
  EXPECT_LT(EngineErrorKind::Pdf, EngineErrorKind::Io);
}

TEST(Digest, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Clock, Rfc3339Forms) {
  using namespace std::chrono;
  const sys_days day = year{2025} / 3 / 4;
  const auto base = system_clock::time_point(day) + hours(5) + minutes(6) + seconds(7);
  struct Case {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2025-03-04T05:06:07Z"},
      {milliseconds(120), "2025-03-04T05:06:07.12Z"},
      {nanoseconds(1), "2025-03-04T05:06:07.000000001Z"},
  };
  for (const auto& c : cases) {
    auto text = format_rfc3339_utc(base + duration_cast<system_clock::duration>(c.extra));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.text);
  }
  // The clock's whole range (1677 to 2262) lies within the years that can be
  // written, so the text never reads "invalid-timestamp" here; it is text,
  // never a failure.
  EXPECT_EQ(rfc3339_text(base), "2025-03-04T05:06:07Z");
  EXPECT_EQ(rfc3339_text(system_clock::time_point::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(rfc3339_text(system_clock::time_point::max()), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(rfc3339_text(system_clock::time_point(nanoseconds(-1))), "1969-12-31T23:59:59.999999999Z");
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z)"))) << now;
}

// Unasked, the engine takes a thread per processor it may run on, at most
// eight, and no more than a bound on the calling thread allows; a number
// asked for is taken as it is.
TEST(WorkerThreads, ProcessorsUnlessAWholeNumberFromOneTo64IsAsked) {
  const char* old = std::getenv("VESKAR_THREADS");
  const std::string saved = old ? old : "";
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const size_t unasked = std::min<size_t>(static_cast<size_t>(CPU_COUNT(&set)), kDefaultWorkerThreads);
  unsetenv("VESKAR_THREADS");
  EXPECT_EQ(worker_threads(), unasked);
  EXPECT_FALSE(worker_threads_requested());
  const struct {
    const char* value;
    std::optional<size_t> asked;  // none: not a number asked for
  } cases[] = {{"", {}}, {"1", 1}, {"3", 3}, {"64", 64}, {"0", {}}, {"65", {}}, {"-2", {}}, {"4x", {}}, {" 4", {}}};
  for (const auto& c : cases) {
    setenv("VESKAR_THREADS", c.value, 1);
    EXPECT_EQ(worker_threads(), c.asked.value_or(unasked)) << '"' << c.value << '"';
    EXPECT_EQ(worker_threads_requested(), c.asked.has_value()) << '"' << c.value << '"';
  }

  // A bound lowers the number unasked, on its own thread only, the
  // innermost one counting while it lives; an asked number stays.
  unsetenv("VESKAR_THREADS");
  {
    const WorkerThreadBound one(1);
    EXPECT_EQ(worker_threads(), 1u);
    // A thread that only waits on another process is not held by it.
    EXPECT_EQ(worker_threads_beside_memory(), unasked);
    size_t elsewhere = 0;
    std::thread([&] { elsewhere = worker_threads(); }).join();
    EXPECT_EQ(elsewhere, unasked);
    {
      const WorkerThreadBound more(64);
      EXPECT_EQ(worker_threads(), 1u);  // an inner bound does not widen an outer one
    }
    {
      const WorkerThreadBound none(0);
      EXPECT_EQ(worker_threads(), 1u);  // at least the calling thread
    }
    setenv("VESKAR_THREADS", "6", 1);
    EXPECT_EQ(worker_threads(), 6u);
    EXPECT_EQ(worker_threads_beside_memory(), 6u);
    setenv("VESKAR_THREADS", "1", 1);
    EXPECT_EQ(worker_threads_beside_memory(), 1u);
    unsetenv("VESKAR_THREADS");
  }
  EXPECT_EQ(worker_threads(), unasked);
  if (old)
    setenv("VESKAR_THREADS", saved.c_str(), 1);
  else
    unsetenv("VESKAR_THREADS");
}

// A job's meter takes the charges of its thread and of the workers it
// starts, and of any meter made under it; once spent, it says by what, and
// every later charge is refused too.
TEST(WorkMeter, OneMeterForTheJobAndItsWorkersNamesWhatSpentIt) {
  EXPECT_TRUE(charge_work(WorkKind::Glyphs, UINT64_MAX));  // under no meter, nothing is refused
  EXPECT_EQ(work_meter_units(0), kWorkFloor);
  EXPECT_EQ(work_meter_units(10'000'000), 10'000'000 * kWorkPerFileByte);

  const WorkMeter job(1000);
  run_parallel(10, 4, [](size_t) { EXPECT_TRUE(charge_work(WorkKind::Operations, 50)); });
  EXPECT_EQ(job.used(), 500u);
  {
    const WorkMeter inner(UINT64_MAX);
    EXPECT_TRUE(charge_work(WorkKind::Values, 400));
    EXPECT_EQ(inner.used(), 400u);
  }
  EXPECT_EQ(job.used(), 900u);
  EXPECT_FALSE(job.spent());
  {
    WorkCharge glyphs(WorkKind::Glyphs);
    for (int i = 0; i < 101; ++i) EXPECT_TRUE(glyphs.add());  // gathered, not yet passed on
    EXPECT_FALSE(glyphs.flush());
  }
  EXPECT_TRUE(job.spent());
  EXPECT_TRUE(work_stopped());
  EXPECT_EQ(job.spent_on(), WorkKind::Glyphs);
  EXPECT_FALSE(charge_work(WorkKind::Values, 0));
  EXPECT_EQ(job.spent_on(), WorkKind::Glyphs);
  EXPECT_EQ(work_meter_refusal(job), "the file holds more glyphs of text than Veskar reads in a file of its size");
}

TEST(Geometry, ConcatAppliesFirstOperandFirst) {
  const Matrix scale = Matrix::scaling(2, 3);
  const Matrix move = Matrix::translation(10, 20);
  const auto p = matrix_concat(scale, move).apply(1, 1);
  EXPECT_DOUBLE_EQ(p[0], 12);
  EXPECT_DOUBLE_EQ(p[1], 23);
  Matrix inv;
  ASSERT_TRUE(matrix_concat(scale, move).inverted(inv));
  const auto back = inv.apply(12, 23);
  EXPECT_NEAR(back[0], 1, 1e-12);
  EXPECT_NEAR(back[1], 1, 1e-12);
  EXPECT_FALSE(Matrix::scaling(0, 1).inverted(inv));
}

TEST(Geometry, ClosedIntervalsTouchAtEdgesAndCorners) {
  const Rect r{0, 0, 10, 10};
  EXPECT_TRUE(r.touches({10, 10, 20, 20}));
  EXPECT_TRUE(r.touches({10, 0, 20, 5}));
  EXPECT_FALSE(r.touches({10.001, 0, 20, 5}));
  EXPECT_EQ((Rect{5, 8, 1, 2}.normalized()), (Rect{1, 2, 5, 8}));
}

#if defined(__SANITIZE_ADDRESS__)
#define VESKAR_BASICS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKAR_BASICS_SANITIZED 1
#endif
#endif

// Once the thresholds are fixed, freeing one large block does not move later
// large blocks onto the heap: each still has a mapping of its own.
TEST(HeapThresholds, LargeBlocksKeepTheirOwnMappingsAfterOneIsFreed) {
#ifdef VESKAR_BASICS_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator stands in for malloc's";
#else
  fix_heap_thresholds();
  static void* volatile held = nullptr;
  held = std::malloc(size_t{8} << 20);
  ASSERT_NE(held, nullptr);
  std::free(held);
  const size_t mapped_before = mallinfo2().hblkhd;
  held = std::malloc(size_t{1} << 20);
  ASSERT_NE(held, nullptr);
  const size_t mapped_while_held = mallinfo2().hblkhd;
  std::free(held);
  EXPECT_GE(mapped_while_held, mapped_before + (size_t{1} << 20));
#endif
}

class PrivateDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("veskar-test-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(PrivateDirs, CreatePrivateDirHasMode0700) {
  const auto dir = (root_ / "a" / "b").string();
  ASSERT_TRUE(create_private_dir(dir).ok());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(check_private_dir(dir).ok());
}

TEST_F(PrivateDirs, FoldersOthersOwnOrMayWriteAreRefusedNeverRepaired) {
  // Made here: private from the start, whatever the umask.
  const mode_t old_mask = umask(0);
  const auto made = (root_ / "made").string();
  const bool ok = create_private_dir(made).ok();
  umask(old_mask);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder of this user is tightened; one that others could
  // write into may already hold their files.
  ASSERT_EQ(chmod(made.c_str(), 0755), 0);
  ASSERT_TRUE(create_private_dir(made).ok());
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(chmod(made.c_str(), 0777), 0);
  auto open_to_all = create_private_dir(made);
  ASSERT_FALSE(open_to_all.ok());
  EXPECT_EQ(open_to_all.error(), "create " + made + ": it is writable by other users");
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(made.c_str(), 0700), 0);
    ASSERT_EQ(chown(made.c_str(), 65534, 65534), 0);
    auto foreign = create_private_dir(made);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "create " + made + ": it belongs to another user");
  }
}

TEST_F(PrivateDirs, PlantedSymlinkIsRefused) {
  const auto target = (root_ / "elsewhere").string();
  ASSERT_TRUE(create_private_dir(target).ok());
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  const auto link = (root_ / "link").string();
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto s = check_private_dir(link);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("symbolic link"), std::string::npos);
  // Creating the private folder where a link was planted is refused, and the
  // link's target keeps its mode.
  auto made = create_private_dir(link);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "create " + link + ": it is a symbolic link");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The per-user directory itself refuses a planted link.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
  auto dir = per_user_temp_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_NE(*dir, link);
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(PrivateDirs, WorkDirFilesArePrivateAndVanish) {
  std::string path;
  {
    auto wd = make_work_dir("veskar-test-");
    ASSERT_TRUE(wd.ok()) << wd.error();
    path = wd->path();
    EXPECT_TRUE(check_private_dir(path).ok());
    const std::string f = wd->file("x.pdf");
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(write_new_private_file(f, bytes).ok());
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(write_new_private_file(f, bytes).ok()) << "an existing file must not be reused";
    auto back = read_whole_file(f, 3);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->size(), 3u);
    EXPECT_FALSE(read_whole_file(f, 2).ok());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Whole files come back byte for byte up to the cap, in one buffer no larger
// than the file; files whose size the system does not tell still read whole.
TEST_F(PrivateDirs, ReadWholeFileReadsUpToItsCapInOneBufferOfTheFilesSize) {
  struct Case {
    size_t size;
    uint64_t cap;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, true},
      {0, 5, true},
      {1, 0, false},
      {5, 5, true},
      {6, 5, false},
      {65536, 65536, true},
      {65537, 65536, false},
      {300000, 300000, true},
      {300000, 299999, false},
      {300000, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", cap " + std::to_string(c.cap));
    const std::string path = (root_ / ("f" + std::to_string(c.size))).string();
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    auto back = read_whole_file(path, c.cap);
    ASSERT_EQ(back.ok(), c.fits);
    if (!c.fits) {
      EXPECT_NE(back.error().find("file exceeds " + std::to_string(c.cap) + " bytes"), std::string::npos);
      continue;
    }
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes);
    EXPECT_LE(back->capacity(), c.size + 1);
    std::filesystem::remove(path);
  }
  // A file whose size reads as zero still reads to its end.
  auto status = read_whole_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(std::string(status->begin(), status->end()).find("VmHWM"), std::string::npos);
  EXPECT_FALSE(read_whole_file("/proc/self/status", 8).ok());
}

TEST_F(PrivateDirs, RenameOrDiscardRemovesTheTemporaryOnFailure) {
  const auto tmp = (root_ / "t.tmp").string();
  const uint8_t bytes[] = {1};
  ASSERT_TRUE(write_new_private_file(tmp, bytes).ok());
  const auto target = (root_ / "missing-dir" / "t").string();
  auto s = rename_or_discard(tmp, target);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("rename " + target + ": ", 0), 0u) << s.error();
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

}  // namespace
}  // namespace veskar
