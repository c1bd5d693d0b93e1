#include "veskar/qpdf/qpdf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "qpdf/internal.hpp"
#include "qpdf/sandbox.hpp"
#include "qpdf/text.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/process_init.hpp"

extern char** environ;

namespace veskar {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(25);
// After the child has ended its group is killed, so the pipes close at once
// unless something that left the group still holds them; that is given at
// least this long before the run is abandoned.
constexpr auto kDrainGrace = std::chrono::seconds(5);
// A job's time left beyond this is taken as none: the point it names could
// not be added to the clock's now.
constexpr auto kJobTimeUnbounded = std::chrono::hours(24 * 365);

// Fd: closes its descriptor when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// EventSignal: an event descriptor one side fires and the other polls. The
// readers watch one beside their pipe (cancel), so a reader blocked on a pipe
// that some stray process keeps open can be told to give up; the runner
// watches another (finished) so it wakes as soon as a reader is done. Shared,
// so it closes only when runner and readers have let go.
struct EventSignal {
  Fd fd;
  void fire() const {
    const uint64_t one = 1;
    (void)!write(fd.get(), &one, sizeof one);
  }
  void clear() const {
    uint64_t count = 0;
    (void)!read(fd.get(), &count, sizeof count);
  }
};
using CancelSignal = EventSignal;

// open_pidfd returns a descriptor that becomes readable when |pid| exits, or
// an empty Fd where the kernel (or a container's filter) refuses one; the
// runner then falls back to looking every kPollInterval.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

// wait_for_event sleeps until |finished|, |pidfd| (when not negative) or one
// of |cancel_fds| is readable or |until| passes; with |exit_unwatched|, when
// there is no pidfd to tell of the child's exit, or when a cancel has no
// descriptor to tell of its firing, it sleeps at most kPollInterval.
void wait_for_event(const EventSignal& finished, int pidfd, bool exit_unwatched, Clock::time_point until,
                    const std::vector<int>& cancel_fds) {
  const auto now = Clock::now();
  auto wait = until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now) : std::chrono::milliseconds(0);
  const bool cancel_unwatched = std::find(cancel_fds.begin(), cancel_fds.end(), -1) != cancel_fds.end();
  if (exit_unwatched || cancel_unwatched) wait = std::min<std::chrono::milliseconds>(wait, kPollInterval);
  const int timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
  std::vector<pollfd> fds{{finished.fd.get(), POLLIN, 0}};
  if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
  for (int fd : cancel_fds) {
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  if (poll(fds.data(), fds.size(), timeout_ms) > 0 && fds[0].revents != 0) finished.clear();
}

// runs_memory_capacity: what the runs going at one time may take together,
// kRunsMemoryBound, or physical memory where that is less.
uint64_t runs_memory_capacity() {
  static const uint64_t capacity = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kRunsMemoryBound;
    return std::min(kRunsMemoryBound, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page));
  }();
  return capacity;
}

// run_share: the part of the capacity a run with |memory_bound| holds: its
// bound, or all of it for a run without one (or with one beyond it).
uint64_t run_share(uint64_t memory_bound) {
  const uint64_t capacity = runs_memory_capacity();
  return memory_bound == 0 ? capacity : std::min(memory_bound, capacity);
}

// RunTurns hands out the shares of runs_memory_capacity(): a run holds its
// share from before it starts until its process is reaped, and runs take
// their turns in the order they asked, so that a large share is not kept
// waiting behind ever new small ones. Made once and never destroyed, so a
// run on a thread that outlives static destruction still finds it.
class RunTurns {
 public:
  enum class Taken { Yes, Cancelled, TimeUp };

  // take waits for |share| to be free and every run that asked before to
  // have started; without it, Cancelled once |cancel| has fired, TimeUp
  // once |until| has passed.
  Taken take(uint64_t share, const QpdfCancel* cancel, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto fired = [&] { return cancel != nullptr && cancel->fired(); };
    auto turn = [&] { return waiting_.front() == ticket && used_ + share <= runs_memory_capacity(); };
    Taken taken = Taken::Yes;
    while (!turn()) {
      if (fired()) {
        taken = Taken::Cancelled;
        break;
      }
      if (until == Clock::time_point::max()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, until) == std::cv_status::timeout && !turn()) {
        taken = fired() ? Taken::Cancelled : Taken::TimeUp;
        break;
      }
    }
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    if (taken == Taken::Yes) used_ += share;
    lock.unlock();
    // The next in line may fit beside this one, or may now be first.
    changed_.notify_all();
    return taken;
  }
  void give_back(uint64_t share) {
    {
      std::lock_guard lock(mutex_);
      used_ -= share;
    }
    changed_.notify_all();
  }
  // wake has every waiting run look again at its cancel.
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t used_ = 0;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiting_;
};

RunTurns& run_turns() {
  static RunTurns* turns = new RunTurns;
  return *turns;
}

// RunTurn: one run's share, given back when the run ends however it ends.
class RunTurn {
 public:
  RunTurn(uint64_t memory_bound, const QpdfCancel* cancel, Clock::time_point until)
      : share_(run_share(memory_bound)), taken_(run_turns().take(share_, cancel, until)) {}
  ~RunTurn() {
    if (taken_ == RunTurns::Taken::Yes) run_turns().give_back(share_);
  }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;
  RunTurns::Taken taken() const { return taken_; }

 private:
  uint64_t share_;
  RunTurns::Taken taken_;
};

// Pipe output lands in one anonymous mapping that doubles when full:
// mremap moves the pages rather than copying them, and pages nothing was
// read into take no memory. The caller's exact buffer is filled from it one
// page-aligned stretch at a time, each unmapped once copied, so the output
// is held twice for at most one stretch.
constexpr size_t kPipeMapFirst = kQpdfPipeChunk;
constexpr size_t kPipeCopyStretch = size_t{256} << 10;

// RunnerPipeMap: the mapping pipe output is read into; data() and size()
// cover what is still mapped (a copied front part is already gone).
class RunnerPipeMap {
 public:
  RunnerPipeMap() = default;
  RunnerPipeMap(const RunnerPipeMap&) = delete;
  RunnerPipeMap& operator=(const RunnerPipeMap&) = delete;
  ~RunnerPipeMap() {
    if (base_ != nullptr) munmap(base_, size_);
  }

  uint8_t* data() const { return base_; }
  size_t size() const { return size_; }

  // grow_to makes the mapping at least |wanted| bytes (page multiples); the
  // bytes already read keep their place relative to data(). Failure: errno.
  int grow_to(size_t wanted) {
    const size_t page = runner_page_size();
    const size_t size = (wanted + page - 1) / page * page;
    void* p = base_ == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(base_, size_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return errno;
    base_ = static_cast<uint8_t*>(p);
    size_ = size;
    return 0;
  }

  // drop_front unmaps the first |n| bytes, a multiple of the page size.
  void drop_front(size_t n) {
    munmap(base_, n);
    base_ += n;
    size_ -= n;
    if (size_ == 0) base_ = nullptr;
  }

  static size_t runner_page_size() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
  }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// runner_take_mapped moves the first |total| bytes of |map| into |out|,
// stretch by stretch, unmapping each stretch once copied. Failure: errno.
int runner_take_mapped(RunnerPipeMap& map, size_t total, std::vector<uint8_t>& out) {
  try {
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  const size_t page = RunnerPipeMap::runner_page_size();
  const size_t stretch = std::max(kPipeCopyStretch / page, size_t{1}) * page;
  size_t left = total;
  while (left > 0) {
    const size_t n = std::min(stretch, left);
    out.insert(out.end(), map.data(), map.data() + n);
    left -= n;
    // The last stretch stays mapped until |map| goes: it may end mid-page.
    if (left > 0) map.drop_front(n);
  }
  return 0;
}

// SpawnPlan: what a started child becomes. Descriptor i of the child is
// fds[i] of ours (-1: none, and no descriptor from that number on is kept).
struct SpawnPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[4] = {-1, -1, -1, -1};
  uint64_t memory_bound = 0;
  uint64_t file_bound = 0;  // the largest file the program may write, 0: unbounded
  uint64_t open_files = 0;  // the descriptors it may hold open, 0: as the caller
};

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC

// runner_child_exec is the started child's side of runner_spawn: it runs
// between vfork and exec, in the caller's memory, so it calls only what is
// safe there, writes nothing but its own locals, and reports a failure as
// its errno value on |report_fd|.
[[noreturn]] void runner_child_exec(const SpawnPlan& plan, int report_fd) {
  // Out of the way of the numbers the plan fills.
  const int report = fcntl(report_fd, F_DUPFD_CLOEXEC, 16);
  auto die = [report](int err) {
    if (report >= 0) (void)!write(report, &err, sizeof err);
    _exit(127);
  };
  if (report < 0) die(errno);
  // A process group of its own, so a kill reaches everything it starts.
  if (setpgid(0, 0) != 0) die(errno);
  // Ignored signals survive exec: the child must not inherit our SIGPIPE
  // setting (or any other disposition), nor our blocked set.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  int moved[4];
  int keep = 0;
  for (int i = 0; i < 4; ++i) {
    moved[i] = plan.fds[i] < 0 ? -1 : fcntl(plan.fds[i], F_DUPFD, 16);
    if (plan.fds[i] >= 0 && moved[i] < 0) die(errno);
    if (plan.fds[i] >= 0) keep = i + 1;
  }
  for (int i = 0; i < keep; ++i) {
    if (moved[i] >= 0 && dup2(moved[i], i) < 0) die(errno);
  }
  // Nothing of ours but the planned descriptors reaches the program,
  // whether or not whoever opened it asked for close-on-exec.
  if (syscall(SYS_close_range, static_cast<unsigned>(keep), ~0u, kCloseRangeCloexec) != 0) {
    rlimit files{};
    const rlim_t top = getrlimit(RLIMIT_NOFILE, &files) == 0 ? std::min<rlim_t>(files.rlim_cur, 1 << 20) : 1024;
    for (rlim_t fd = static_cast<rlim_t>(keep); fd < top; ++fd) (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  // The bound holds for the program and everything it starts; the hard
  // limit too, so it cannot be lifted from inside.
  const rlimit bound{static_cast<rlim_t>(plan.memory_bound), static_cast<rlim_t>(plan.memory_bound)};
  if (plan.memory_bound > 0 && setrlimit(RLIMIT_AS, &bound) != 0) die(errno);
  // A write past the file bound then fails (EFBIG) rather than ending the
  // program with a core dump; the size left behind tells the runner.
  if (plan.file_bound > 0) {
    const rlimit files{static_cast<rlim_t>(plan.file_bound), static_cast<rlim_t>(plan.file_bound)};
    if (setrlimit(RLIMIT_FSIZE, &files) != 0) die(errno);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGXFSZ, &ignore, nullptr);
  }
  // The hard limit too, so the program cannot raise it: every pipe it holds
  // open stores bytes in the kernel, outside its address space.
  if (plan.open_files > 0) {
    const rlimit open_files{static_cast<rlim_t>(plan.open_files), static_cast<rlim_t>(plan.open_files)};
    if (setrlimit(RLIMIT_NOFILE, &open_files) != 0) die(errno);
  }
  execve(plan.path, plan.argv, plan.envp);
  die(errno);
  _exit(127);
}

// runner_spawn starts |plan| and stores the child's id in |pid|; 0, or the
// errno value that kept it from starting (the program's own exec failure
// included), with no child left behind.
int runner_spawn(const SpawnPlan& plan, pid_t& pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  // The child borrows this process's memory until it runs the program (and
  // this thread waits till then): a copy of a large address space, each of
  // its pages then copied again as the program's other threads write to
  // it, would cost every run far more than the program it starts. The
  // child only calls what is safe there and changes nothing of ours.
  const pid_t child = vfork();
  if (child < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return e;
  }
  if (child == 0) runner_child_exec(plan, report[1]);
  close(report[1]);
  int err = 0;
  ssize_t n = 0;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    return err != 0 ? err : EIO;
  }
  pid = child;
  return 0;
}

// Deadline: a point on the monotonic clock, or none for a timeout too large
// to represent.
struct Deadline {
  bool none = false;
  Clock::time_point at;

  static Deadline after(QpdfTimeout t) {
    const auto now = Clock::now();
    using Rep = Clock::duration::rep;
    const Rep headroom = std::numeric_limits<Rep>::max() - now.time_since_epoch().count();
    const Rep max_secs = headroom / 1'000'000'000 - 1;
    if (t.seconds >= static_cast<uint64_t>(std::max<Rep>(max_secs, 0))) return {true, {}};
    return {false, now + std::chrono::seconds(static_cast<Rep>(t.seconds)) + std::chrono::nanoseconds(t.nanos)};
  }
  bool passed(Clock::time_point now) const { return !none && now >= at; }
};

EngineError qerr(std::string m) { return EngineError::qpdf(std::move(m)); }

std::string overflow_text(size_t cap) { return "qpdf output exceeded " + std::to_string(cap) + " bytes"; }

int32_t status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;
}

// ReaderHandle: the runner's side of one reader's one-shot channel.
struct ReaderHandle {
  std::future<PipeRead> future;
  std::optional<PipeRead> result;

  bool poll_now() {
    if (!result && future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      try {
        result = future.get();
      } catch (const std::future_error&) {
        // The reader ended without reporting: leave |result| empty.
        future = {};
      }
    }
    return result.has_value();
  }
  bool finished() { return poll_now() || !future.valid(); }
};

// start_reader starts a detached thread reading |fd| into a one-shot channel.
// With |sink| the bytes go to it as they arrive instead.
Result<ReaderHandle, std::string> start_reader(Fd fd, size_t cap, std::shared_ptr<CancelSignal> cancel,
                                               std::shared_ptr<EventSignal> finished,
                                               std::shared_ptr<PipeSink> sink = nullptr) {
  std::promise<PipeRead> promise;
  ReaderHandle handle{promise.get_future(), std::nullopt};
  try {
    std::thread([fd = std::move(fd), cap, sink = std::move(sink), cancel = std::move(cancel),
                 finished = std::move(finished), promise = std::move(promise)]() mutable {
      PipeRead r = sink != nullptr ? qpdf_internal::read_pipe_to_sink(fd.release(), cap, cancel->fd.get(), *sink)
                                   : qpdf_internal::read_pipe_capped(fd.release(), cap, cancel->fd.get());
      // A runner that has already returned no longer listens; the shared
      // state keeps the value until it is dropped.
      promise.set_value(std::move(r));
      finished->fire();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return handle;
}

}  // namespace

QpdfCancel::QpdfCancel(std::shared_ptr<const QpdfCancel> within)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), within_(std::move(within)) {}

QpdfCancel::~QpdfCancel() {
  if (fd_ >= 0) close(fd_);
}

void QpdfCancel::fire() const {
  if (fired_.exchange(true)) return;
  if (fd_ >= 0) {
    // Never read back: the descriptor stays readable for every watcher.
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }
  run_turns().wake();
}

bool QpdfCancel::fired() const { return fired_.load() || (within_ != nullptr && within_->fired()); }

std::vector<int> QpdfCancel::event_fds() const {
  std::vector<int> fds{fd_};
  if (within_ != nullptr) {
    const std::vector<int> outer = within_->event_fds();
    fds.insert(fds.end(), outer.begin(), outer.end());
  }
  return fds;
}

size_t runs_at_once(uint64_t memory_bound) {
  return static_cast<size_t>(std::max<uint64_t>(1, runs_memory_capacity() / run_share(memory_bound)));
}

size_t qpdf_runs_at_once() { return runs_at_once(kQpdfMemoryBound); }

QpdfConfig with_own_cancel(const QpdfConfig& config) {
  QpdfConfig own = config;
  own.cancel = std::make_shared<const QpdfCancel>(config.cancel);
  return own;
}

QpdfConfig qpdf_config_from_env() {
  const char* bin = std::getenv("QPDF_BIN");
  return {bin != nullptr ? std::string(bin) : std::string("qpdf"), false};
}

namespace qpdf_internal {

std::optional<std::string> qpdf_in_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    const bool matches = name == "qpdf" || (name.starts_with("qpdf-") && !name.ends_with(".dylib"));
    if (!matches) continue;
    const std::string candidate = (dir == "/" ? "" : dir) + "/" + std::string(name);
    // On Linux a matching name is not enough: a directory or a data file
    // named like the tool would make every run fail, while PATH would work.
    if (qpdf_sandbox::executable_error(candidate) != 0) continue;
    found = candidate;
    break;
  }
  closedir(d);
  return found;
}

}  // namespace qpdf_internal

QpdfConfig locate_qpdf() {
  QpdfConfig config = qpdf_config_from_env();
  config.sandbox = true;
  if (std::getenv("QPDF_BIN") != nullptr) return config;
  config.bin = "qpdf";
  char exe[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
  if (n <= 0) return config;
  std::string dir(exe, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return config;
  dir.resize(slash == 0 ? 1 : slash);
  if (auto found = qpdf_internal::qpdf_in_directory(dir)) config.bin = *found;
  return config;
}

namespace qpdf_internal {

QpdfTimeout parse_qpdf_timeout(std::optional<std::string_view> text) {
  const QpdfTimeout fallback{kQpdfDefaultTimeoutSecs, 0};
  if (!text) return fallback;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return fallback;
  uint64_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return fallback;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return {value, 0};
}

enum class PipeWait : uint8_t { Readable, Again, Failed, Cancelled };

// wait_pipe waits until |fd| can be read or |cancel_fd| says stop; Failed
// leaves errno as poll set it.
PipeWait wait_pipe(int fd, int cancel_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return errno == EINTR ? PipeWait::Again : PipeWait::Failed;
  return fds[1].revents != 0 ? PipeWait::Cancelled : PipeWait::Readable;
}

PipeRead read_pipe_capped(int pipe_fd, size_t cap, int cancel_fd) {
  const Fd fd(pipe_fd);
  PipeRead result;
  RunnerPipeMap map;
  size_t total = 0;
  const size_t limit = cap + 1;
  auto failed = [&](std::string error) {
    result.kind = PipeRead::Kind::Failed;
    result.error = std::move(error);
    return std::move(result);
  };
  while (true) {
    const PipeWait waited = wait_pipe(fd.get(), cancel_fd);
    if (waited == PipeWait::Again) continue;
    if (waited == PipeWait::Failed) return failed(io_error_string(errno));
    if (waited == PipeWait::Cancelled) return failed("reading cancelled");
    if (total == map.size()) {
      const size_t wanted = std::min(std::max(map.size() * 2, kPipeMapFirst), limit);
      if (const int err = map.grow_to(wanted); err != 0) return failed(io_error_string(err));
    }
    const size_t want = std::min({kQpdfPipeChunk, map.size() - total, limit - total});
    const ssize_t n = read(fd.get(), map.data() + total, want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failed(io_error_string(errno));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total >= limit) {
      // What a small stream (qpdf's reports) held up to the bound stays, for
      // the refusal to name; a large one's is not copied.
      if (cap <= kQpdfStderrCap) {
        if (const int err = runner_take_mapped(map, total, result.data); err != 0) return failed(io_error_string(err));
      }
      result.kind = PipeRead::Kind::Overflow;
      return result;
    }
  }
  if (const int err = runner_take_mapped(map, total, result.data); err != 0) return failed(io_error_string(err));
  return result;
}

PipeRead read_pipe_to_sink(int pipe_fd, size_t cap, int cancel_fd, PipeSink& sink) {
  const Fd fd(pipe_fd);
  PipeRead result;
  auto failed = [&](std::string error) {
    result.kind = PipeRead::Kind::Failed;
    result.error = std::move(error);
    return std::move(result);
  };
  // One small buffer, read into again and again: the bytes are touched once
  // here and once where the sink keeps them.
  std::vector<uint8_t> buffer(kQpdfPipeChunk);
  size_t total = 0;
  while (true) {
    const PipeWait waited = wait_pipe(fd.get(), cancel_fd);
    if (waited == PipeWait::Again) continue;
    if (waited == PipeWait::Failed) return failed(io_error_string(errno));
    if (waited == PipeWait::Cancelled) return failed("reading cancelled");
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failed(io_error_string(errno));
    }
    if (n == 0) return result;
    total += static_cast<size_t>(n);
    if (total > cap) {
      result.kind = PipeRead::Kind::Overflow;
      return result;
    }
    if (!sink.take({buffer.data(), static_cast<size_t>(n)})) return failed(kPipeSinkRefused);
  }
}

PipeRead read_output_file(const std::string& path, size_t cap) {
  PipeRead result;
  auto failed = [&](int err) {
    result.kind = PipeRead::Kind::Failed;
    result.error = io_error_string(err);
    return std::move(result);
  };
  // Whatever qpdf left in the file's place, a link or a pipe is not opened
  // through.
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? std::move(result) : failed(errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(EINVAL);
  if (static_cast<uint64_t>(st.st_size) > cap) {
    result.kind = PipeRead::Kind::Overflow;
    return result;
  }
  try {
    result.data.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  }
  size_t total = 0;
  while (total < result.data.size()) {
    const ssize_t n = read(fd.get(), result.data.data() + total, result.data.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    // Nothing writes the file any more: it cannot shrink while read.
    if (n == 0) return failed(EIO);
    total += static_cast<size_t>(n);
  }
  return result;
}

}  // namespace qpdf_internal

QpdfTimeout qpdf_timeout() {
  static const QpdfTimeout timeout = [] {
    const char* v = std::getenv("QPDF_TIMEOUT_SECS");
    if (v == nullptr || !qpdf_text::valid_utf8(v)) return qpdf_internal::parse_qpdf_timeout(std::nullopt);
    return qpdf_internal::parse_qpdf_timeout(std::string_view(v));
  }();
  return timeout;
}

std::string quote_path(std::string_view path) { return qpdf_text::debug_quote(path); }

Result<std::string, EngineError> path_arg(std::string_view path) {
  if (!qpdf_text::valid_utf8(path)) return fail(EngineError::io("non-utf8 path: " + quote_path(path)));
  if (!path.empty() && path.front() == '/') return std::string(path);
  char cwd[PATH_MAX + 1];
  if (getcwd(cwd, sizeof cwd) == nullptr) return fail(EngineError::io("current directory: " + io_error_string(errno)));
  std::string full = cwd;
  if (full.back() != '/') full += '/';
  full += path;
  if (!qpdf_text::valid_utf8(full)) return fail(EngineError::io("non-utf8 path: " + quote_path(full)));
  return full;
}

QpdfCommand qpdf_command(const QpdfConfig& config, const std::vector<std::string>& args) {
  std::string label = args.empty() ? std::string() : args.front();
  if (!config.sandbox) return {config.bin, args, false, std::move(label)};
  // qpdf writes only the files its arguments name: nothing else can be made
  // in a work folder, and each file is held to the file bound below.
  return {kBwrapPath, qpdf_sandbox::bwrap_args(config.bin, args, qpdf_sandbox::WorkWrites::NamedFiles), true,
          std::move(label)};
}

QpdfRunLog::QpdfRunLog()
    : made_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()) {}

double QpdfRunLog::seconds_since_made() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return static_cast<double>(now - made_ns_) / 1e9;
}

void QpdfRunLog::add(QpdfRunTime run) {
  std::lock_guard lock(mutex_);
  runs_.push_back(std::move(run));
}

std::vector<QpdfRunTime> QpdfRunLog::runs() const {
  std::vector<QpdfRunTime> out;
  {
    std::lock_guard lock(mutex_);
    out = runs_;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const QpdfRunTime& a, const QpdfRunTime& b) { return a.started_seconds < b.started_seconds; });
  return out;
}

void kill_child(QpdfChild& child) {
  if (!child.reaped && child.pid > 0) {
    // The child leads its own process group: the kill reaches everything it
    // started that stayed in the group, not only the child.
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
  }
  if (child.stdin_fd >= 0) {
    close(child.stdin_fd);
    child.stdin_fd = -1;
  }
  if (!child.reaped && child.pid > 0) {
    int st = 0;
    while (waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
  }
}

namespace {

// qpdf_run_with_stdin is run_qpdf_process with standard input either
// |stdin_payload| through a pipe or, when |stdin_file| is not negative, that
// open file itself.
Result<QpdfRun, EngineError> qpdf_run_with_stdin(const QpdfConfig& config, const QpdfCommand& command,
                                                 std::optional<std::span<const uint8_t>> stdin_payload, int stdin_file,
                                                 QpdfTimeout timeout) {
  if (stdin_payload && stdin_payload->size() > kQpdfStdinLimit)
    return fail(qerr("qpdf stdin payload of " + std::to_string(stdin_payload->size()) + " bytes exceeds " +
                     std::to_string(kQpdfStdinLimit)));
  ignore_sigpipe();
  const std::string shown_bin = quote_path(config.bin);
  auto spawn_error = [&](int err) { return fail(qerr("spawn " + shown_bin + ": " + io_error_string(err))); };

  // Inside the sandbox a missing qpdf would surface as the sandbox's own exit
  // code; checking first keeps the start failure a start failure.
  if (command.sandboxed) {
    if (const int err = qpdf_sandbox::resolve_executable(config.bin, nullptr); err != 0) return spawn_error(err);
  }

  // The job's time holds every run it starts: a run still waiting or going
  // when it is up ends then, whatever its own timeout.
  Clock::time_point job_until = Clock::time_point::max();
  if (const std::optional<Clock::duration> left = work_deadline_left(); left && *left < kJobTimeUnbounded)
    job_until = Clock::now() + *left;
  // A turn first, so that the runs going at once never take more memory
  // than their capacity together.
  const QpdfCancel* cancel_run = config.cancel.get();
  const RunTurn turn(config.memory_bound, cancel_run, job_until);
  if (turn.taken() == RunTurns::Taken::Cancelled) return fail(qerr(kQpdfCancelled));
  if (turn.taken() == RunTurns::Taken::TimeUp) return fail(qerr(kQpdfJobTimeUp));
  const std::vector<int> cancel_fds = cancel_run != nullptr ? cancel_run->event_fds() : std::vector<int>{};
  auto cancelled = [&] { return cancel_run != nullptr && cancel_run->fired(); };

  int in_pipe[2], out_pipe[2], err_pipe[2];
  Fd in_r, in_w;
  if (stdin_file < 0) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return spawn_error(errno);
    in_r = Fd(in_pipe[0]);
    in_w = Fd(in_pipe[1]);
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_error(errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return spawn_error(errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  const int cancel_fd = eventfd(0, EFD_CLOEXEC);
  if (cancel_fd < 0) return spawn_error(errno);
  auto cancel = std::make_shared<CancelSignal>();
  cancel->fd = Fd(cancel_fd);
  const int finished_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (finished_fd < 0) return spawn_error(errno);
  auto finished = std::make_shared<EventSignal>();
  finished->fd = Fd(finished_fd);

  // A sandboxed run reads its system-call filter from a descriptor of its
  // own; without the filter nothing starts.
  Fd filter;
  if (command.sandboxed) {
    auto fd = qpdf_sandbox::filter_fd();
    if (!fd.ok()) return fail(qerr("spawn " + shown_bin + ": " + fd.error()));
    filter = Fd(*fd);
  }

  std::string program = command.program;
  if (const int err = qpdf_sandbox::resolve_executable(command.program, &program); err != 0) return spawn_error(err);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& s : command.args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);

  // Standard output into a new file of the runner's making; the pipe then
  // only ends, empty, as the child starts.
  Fd out_file;
  if (command.stdout_to_file) {
    out_file = Fd(open(command.output_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out_file.get() < 0) return fail(qerr("qpdf's output file: " + io_error_string(errno)));
  }

  // The sandbox program starts with nothing of the caller's environment;
  // it sets qpdf's own.
  std::vector<std::string> sandbox_env;
  std::vector<char*> sandbox_envp;
  if (command.sandboxed) {
    sandbox_env = qpdf_sandbox::sandbox_program_environment();
    for (std::string& e : sandbox_env) sandbox_envp.push_back(e.data());
    sandbox_envp.push_back(nullptr);
  }

  SpawnPlan plan;
  plan.path = program.c_str();
  plan.argv = argv.data();
  plan.envp = command.sandboxed ? sandbox_envp.data() : environ;
  plan.fds[0] = stdin_file < 0 ? in_r.get() : stdin_file;
  plan.fds[1] = command.stdout_to_file ? out_file.get() : out_w.get();
  plan.fds[2] = err_w.get();
  plan.fds[qpdf_sandbox::kFilterFd] = filter.get();
  plan.memory_bound = config.memory_bound;
  // A sandboxed run writes only the files its arguments name (and the
  // sized /tmp): with each held to the output's cap, what it can store
  // outside its address space is a fixed total.
  if (!command.output_file.empty() || command.sandboxed) plan.file_bound = uint64_t{kQpdfStdoutCap} + 1;
  // With few descriptors and pipes of the kernel's default size (the
  // sandbox's filter refuses larger ones), pipes hold a few mebibytes.
  if (command.sandboxed) plan.open_files = qpdf_sandbox::kSandboxOpenFiles;
  pid_t pid = -1;
  const double started_log = config.log != nullptr ? config.log->seconds_since_made() : 0;
  if (const int err = runner_spawn(plan, pid); err != 0) return spawn_error(err);
  in_r.reset();
  out_w.reset();
  out_file.reset();
  err_w.reset();
  filter.reset();

  QpdfChild child{pid, in_w.release(), false};
  // The child is not reaped before this runner reaps it, so its id cannot
  // name another process yet.
  const Fd pidfd = open_pidfd(pid);

  if (stdin_file < 0 && stdin_payload && !stdin_payload->empty()) {
    const uint8_t* p = stdin_payload->data();
    size_t left = stdin_payload->size();
    while (left > 0) {
      const ssize_t n = write(child.stdin_fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string why = n == 0 ? std::string("failed to write whole buffer") : io_error_string(errno);
        kill_child(child);
        return fail(qerr("write stdin: " + why));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (child.stdin_fd >= 0) close(child.stdin_fd);
  child.stdin_fd = -1;

  auto out_reader = start_reader(std::move(out_r), kQpdfStdoutCap, cancel, finished, command.stdout_sink);
  if (!out_reader.ok()) {
    kill_child(child);
    return fail(qerr("qpdf stdout reader thread could not start: " + out_reader.error()));
  }
  auto err_reader = start_reader(std::move(err_r), kQpdfStderrCap, cancel, finished);
  if (!err_reader.ok()) {
    kill_child(child);
    cancel->fire();
    return fail(qerr("qpdf stderr reader thread could not start: " + err_reader.error()));
  }
  ReaderHandle& out = *out_reader;
  ReaderHandle& err = *err_reader;

  // Every failure from here on kills the group and tells the readers to stop.
  auto abandon = [&](std::string sentence) {
    kill_child(child);
    cancel->fire();
    return fail(qerr(std::move(sentence)));
  };

  const Deadline deadline = Deadline::after(timeout);
  int32_t status = 0;
  while (true) {
    out.poll_now();
    err.poll_now();
    if (out.result && out.result->kind == PipeRead::Kind::Overflow) return abandon(overflow_text(kQpdfStdoutCap));
    if (err.result && err.result->kind == PipeRead::Kind::Overflow)
      return abandon(qpdf_stderr_overflow_message(err.result->data));
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its id still names its process
    // group while the leftovers are killed below.
    const int rc = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return abandon("wait " + shown_bin + ": " + io_error_string(e));
    }
    if (info.si_pid == child.pid) {
      // Anything the child left running in its group could hold the pipes
      // open and keep the readers waiting: it goes with the child.
      kill(-child.pid, SIGKILL);
      int st = 0;
      rusage usage{};
      while (wait4(child.pid, &st, 0, &usage) < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        return abandon("wait " + shown_bin + ": " + io_error_string(e));
      }
      child.reaped = true;
      status = status_of(st);
      if (config.log != nullptr) {
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        config.log->add({command.label, started_log, config.log->seconds_since_made() - started_log,
                         seconds(usage.ru_utime) + seconds(usage.ru_stime)});
      }
      break;
    }
    if (cancelled()) return abandon(kQpdfCancelled);
    const Clock::time_point now = Clock::now();
    if (deadline.passed(now)) return abandon("qpdf timed out after " + std::to_string(timeout.seconds) + "s");
    if (now >= job_until) return abandon(kQpdfJobTimeUp);
    wait_for_event(*finished, pidfd.get(), pidfd.get() < 0,
                   std::min(deadline.none ? Clock::time_point::max() : deadline.at, job_until), cancel_fds);
  }

  // The child has ended. The readers normally finish at once; a process that
  // left the group and still holds a pipe must not hold the run forever.
  const auto ended = Clock::now();
  const auto drain_until =
      std::min(deadline.none ? Clock::time_point::max() : std::max(deadline.at, ended + kDrainGrace), job_until);
  while (!(out.finished() && err.finished())) {
    if (cancelled()) {
      cancel->fire();
      return fail(qerr(kQpdfCancelled));
    }
    if (Clock::now() >= drain_until) {
      cancel->fire();
      if (Clock::now() >= job_until) return fail(qerr(kQpdfJobTimeUp));
      return fail(qerr("qpdf timed out after " + std::to_string(timeout.seconds) + "s"));
    }
    wait_for_event(*finished, -1, false, drain_until, cancel_fds);
  }
  if (!out.result) return fail(qerr("qpdf stdout reader thread ended without reporting a result"));
  if (!err.result) return fail(qerr("qpdf stderr reader thread ended without reporting a result"));
  switch (out.result->kind) {
    case PipeRead::Kind::Overflow:
      return fail(qerr(overflow_text(kQpdfStdoutCap)));
    case PipeRead::Kind::Failed:
      return fail(qerr("read stdout: " + out.result->error));
    case PipeRead::Kind::Data:
      break;
  }
  switch (err.result->kind) {
    case PipeRead::Kind::Overflow:
      return fail(qerr(qpdf_stderr_overflow_message(err.result->data)));
    case PipeRead::Kind::Failed:
      return fail(qerr("read stderr: " + err.result->error));
    case PipeRead::Kind::Data:
      break;
  }
  if (!command.output_file.empty()) {
    if (command.before_output_read) command.before_output_read();
    PipeRead written = qpdf_internal::read_output_file(command.output_file, kQpdfStdoutCap);
    switch (written.kind) {
      case PipeRead::Kind::Overflow:
        return fail(qerr(overflow_text(kQpdfStdoutCap)));
      case PipeRead::Kind::Failed:
        return fail(qerr("read qpdf's output file: " + written.error));
      case PipeRead::Kind::Data:
        break;
    }
    out.result->data = std::move(written.data);
  }
  // qpdf reports an allocation its memory bound refused in these words,
  // whether it gave up or went on without the stream it could not decode.
  if (status != 0 &&
      qpdf_text::ascii_lower(qpdf_text::lossy_utf8(err.result->data)).find("bad_alloc") != std::string::npos)
    return fail(qerr(kQpdfMemoryRefusal));
  QpdfRun run;
  run.stdout_data = std::move(out.result->data);
  run.stderr_data = std::move(err.result->data);
  run.status = status;
  return run;
}

}  // namespace

Result<QpdfRun, EngineError> run_qpdf_process(const QpdfConfig& config, const QpdfCommand& command,
                                              std::optional<std::span<const uint8_t>> stdin_payload,
                                              QpdfTimeout timeout) {
  return qpdf_run_with_stdin(config, command, stdin_payload, -1, timeout);
}

Result<QpdfRun, EngineError> run_qpdf_process_from_file(const QpdfConfig& config, const QpdfCommand& command,
                                                        int stdin_file, QpdfTimeout timeout) {
  if (stdin_file < 0) return fail(qerr("qpdf standard input file is not open"));
  return qpdf_run_with_stdin(config, command, std::nullopt, stdin_file, timeout);
}

std::string qpdf_exit_message(int32_t status, std::span<const uint8_t> stderr_data) {
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"trailer dictionary", "the document's structure could not be recovered"},
      {"not a pdf", "the file is not a PDF"},
      {"permission denied", "a file could not be accessed"},
      {"encrypt", "the document's encryption could not be handled"},
      {"password", "the document's encryption could not be handled"},
      {"xref", "the cross-reference table is damaged"},
  };
  const std::string text = qpdf_text::ascii_lower(qpdf_text::lossy_utf8(stderr_data));
  std::string sentence = "qpdf could not process the document (exit " + std::to_string(status) + ")";
  for (const auto& [needle, reason] : kReasons) {
    if (text.find(needle) != std::string::npos) return sentence + ": " + std::string(reason);
  }
  return sentence;
}

namespace {

// WarningSummary: how many warnings qpdf wrote and, in the order first met,
// the kinds of damage they name.
struct WarningSummary {
  size_t count = 0;
  std::vector<std::string_view> kinds;
};

WarningSummary summarise_warnings(std::span<const uint8_t> stderr_data) {
  static constexpr std::pair<std::string_view, std::string_view> kCategories[] = {
      {"error decoding stream data", "a stream could not be decoded"},
      {"input stream is complete", "a stream's data is cut short"},
      {"content normalization", "page content has unreadable tokens"},
      {"stream length", "a stream's length is wrong"},
      {"expected endstream", "a stream is not terminated correctly"},
      {"expected endobj", "an object is not terminated correctly"},
      {"xref", "the cross-reference table is damaged"},
      {"duplicated key", "a dictionary has a duplicated key"},
  };
  const std::string text = qpdf_text::lossy_utf8(stderr_data);
  WarningSummary summary;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    line = qpdf_text::trim_start_white(line);
    if (line.starts_with("WARNING:")) {
      ++summary.count;
      const std::string lower = qpdf_text::ascii_lower(line);
      for (const auto& [needle, category] : kCategories) {
        if (lower.find(needle) != std::string::npos &&
            std::find(summary.kinds.begin(), summary.kinds.end(), category) == summary.kinds.end())
          summary.kinds.push_back(category);
      }
    }
    start = end + 1;
  }
  return summary;
}

void append_kinds(std::string& sentence, const std::vector<std::string_view>& kinds) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    sentence += i == 0 ? ": " : "; ";
    sentence += kinds[i];
  }
}

}  // namespace

std::string qpdf_warning_message(std::span<const uint8_t> stderr_data) {
  const WarningSummary summary = summarise_warnings(stderr_data);
  const size_t count = summary.count == 0 ? 1 : summary.count;
  std::string sentence = "the document contains damaged or undecodable data (" + std::to_string(count) +
                         " qpdf warning" + (count == 1 ? "" : "s") +
                         "), so part of a page may have been lost before redaction; refusing to redact it";
  append_kinds(sentence, summary.kinds);
  return sentence;
}

std::string qpdf_stderr_overflow_message(std::span<const uint8_t> stderr_head) {
  // qpdf writes a line for every problem it meets in a file, so this much
  // of them means a file damaged in that many places; the lines read before
  // the bound say what kind of damage it was.
  std::string sentence =
      "the file is damaged in more places than Veskar reads (qpdf's reports of its problems ran past " +
      std::to_string(kQpdfStderrCap) + " bytes), so it could not be read";
  append_kinds(sentence, summarise_warnings(stderr_head).kinds);
  return sentence;
}

Result<std::vector<uint8_t>, EngineError> run_qpdf(const QpdfConfig& config, const std::vector<std::string>& args,
                                                   const std::string& output_file) {
  QpdfCommand command = qpdf_command(config, args);
  command.output_file = output_file;
  command.stdout_to_file = !output_file.empty();
  auto run = run_qpdf_process(config, command, std::nullopt, qpdf_timeout());
  if (!run.ok()) return fail(run.take_error());
  if (run->status != 0 && run->status != 3) return fail(qerr(qpdf_exit_message(run->status, run->stderr_data)));
  return std::move(run->stdout_data);
}

}  // namespace veskar
