// qpdf runs side by side: how many may run at once, and what a fired cancel
// does to a run that is going, waiting for its turn, or not started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qpdf_test_support.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {
namespace {

using testing_qpdf::StubDir;

// TurnsFifo: a FIFO the stubs write their process ids to, held open for
// reading and writing so that it never reads as ended between writers.
class TurnsFifo {
 public:
  explicit TurnsFifo(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~TurnsFifo() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // next_pid blocks until a stub has written its line and returns its id.
  pid_t next_pid() {
    std::string line;
    char c = 0;
    while (read(fd_, &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? -1 : static_cast<pid_t>(std::stol(line));
  }
  // nothing_written: no stub has written a line that was not read.
  bool nothing_written() {
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    char c = 0;
    const ssize_t n = read(fd_, &c, 1);
    fcntl(fd_, F_SETFL, flags);
    return n <= 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// reaped: |pid| names no process, not even one waiting to be reaped.
bool reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// RunOnThread runs one stub under |config| on a thread of its own.
struct RunOnThread {
  Result<QpdfRun, EngineError> result = fail(EngineError::qpdf("never ran"));
  std::thread thread;
  RunOnThread(const QpdfConfig& config) {
    thread = std::thread([this, config] {
      result = run_qpdf_process(config, qpdf_command(config, {}), std::nullopt, QpdfTimeout{600, 0});
    });
  }
  ~RunOnThread() {
    if (thread.joinable()) thread.join();
  }
};

TEST(QpdfTurns, RunsBeyondTheBoundWaitAndCancelsEndEveryStage) {
  StubDir dir;
  TurnsFifo fifo(dir.path("started"));
  ASSERT_TRUE(fifo.ok());
  const std::string stub = dir.stub("qpdf-turns", "echo $$ > '" + fifo.path() + "'; exec sleep 300");
  const size_t turns = qpdf_runs_at_once();
  ASSERT_GE(turns, 1u);

  // Every turn taken by a run that keeps going; all of them are within one
  // cancel.
  const QpdfConfig holders{stub, false};
  const QpdfConfig holding = with_own_cancel(holders);
  std::vector<std::unique_ptr<RunOnThread>> running;
  std::vector<pid_t> pids;
  for (size_t i = 0; i < turns; ++i) {
    running.push_back(std::make_unique<RunOnThread>(with_own_cancel(holding)));
    pids.push_back(fifo.next_pid());
    ASSERT_GT(pids.back(), 0);
  }

  // A run whose cancel fired before it asked for a turn never starts, nor
  // does one cancelled while it waits for one.
  {
    const QpdfConfig early = with_own_cancel(holders);
    early.cancel->fire();
    auto r = run_qpdf_process(early, qpdf_command(early, {}), std::nullopt, QpdfTimeout{600, 0});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::qpdf(kQpdfCancelled));
  }
  {
    const QpdfConfig waiting = with_own_cancel(holders);
    RunOnThread extra(waiting);
    waiting.cancel->fire();
    extra.thread.join();
    ASSERT_FALSE(extra.result.ok());
    EXPECT_EQ(extra.result.error(), EngineError::qpdf(kQpdfCancelled));
  }
  EXPECT_TRUE(fifo.nothing_written()) << "a run started beyond the bound";

  // One more run starts once a turn is given back, and not before.
  RunOnThread next(QpdfConfig{stub, false});
  EXPECT_TRUE(fifo.nothing_written()) << "a run started beyond the bound";
  holding.cancel->fire();
  const pid_t next_pid = fifo.next_pid();
  ASSERT_GT(next_pid, 0);

  // The cancel the holders were made within ended each of them: the process
  // killed and reaped before the run returned.
  for (size_t i = 0; i < turns; ++i) {
    running[i]->thread.join();
    ASSERT_FALSE(running[i]->result.ok());
    EXPECT_EQ(running[i]->result.error(), EngineError::qpdf(kQpdfCancelled));
    EXPECT_TRUE(reaped(pids[i])) << "run " << i;
  }
  kill(next_pid, SIGKILL);
  next.thread.join();
  EXPECT_TRUE(reaped(next_pid));
}

// Runs hold their memory bounds: one without a bound holds all the memory
// runs may take together, so nothing starts beside it until it ends; runs of
// a smaller bound fit more at once.
TEST(QpdfTurns, RunsHoldTheirMemoryBoundsTogether) {
  EXPECT_EQ(runs_at_once(0), 1u);
  EXPECT_GE(runs_at_once(kQpdfMemoryBound / 2), runs_at_once(kQpdfMemoryBound));
  StubDir dir;
  TurnsFifo fifo(dir.path("started"));
  ASSERT_TRUE(fifo.ok());
  const std::string stub = dir.stub("qpdf-unbounded", "echo $$ > '" + fifo.path() + "'; exec sleep 300");
  RunOnThread unbounded(QpdfConfig{stub, false, 0});
  const pid_t first = fifo.next_pid();
  ASSERT_GT(first, 0);
  RunOnThread bounded(QpdfConfig{stub, false});
  EXPECT_TRUE(fifo.nothing_written()) << "a run started beside one holding all the memory";
  kill(first, SIGKILL);
  const pid_t second = fifo.next_pid();
  ASSERT_GT(second, 0);
  kill(second, SIGKILL);
  unbounded.thread.join();
  bounded.thread.join();
  EXPECT_TRUE(reaped(first));
  EXPECT_TRUE(reaped(second));
}

// A job's time holds the runs it starts: once it is up, a run the job asks
// for fails without starting, whatever its own timeout allows.
TEST(QpdfTurns, ARunAskedForAfterItsJobsTimeNeverStarts) {
  StubDir dir;
  TurnsFifo fifo(dir.path("started"));
  ASSERT_TRUE(fifo.ok());
  const QpdfConfig config{dir.stub("qpdf-late", "echo $$ > '" + fifo.path() + "'; exec sleep 300"), false};
  const WorkDeadline passed(std::chrono::seconds(0));
  auto r = run_qpdf_process(config, qpdf_command(config, {}), std::nullopt, QpdfTimeout{600, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf(kQpdfJobTimeUp));
  EXPECT_TRUE(fifo.nothing_written());
}

}  // namespace
}  // namespace veskar
