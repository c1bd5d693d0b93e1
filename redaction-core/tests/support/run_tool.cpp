/*
 * Starts a program with posix_spawnp, collects its stdout and stderr through two pipes and waits
 * for it against one deadline. run_tool sets up the pipes and spawn attributes, drains both pipes
 * in one poll loop until each is closed, then reaps the child for its exit status or signal. A
 * timeout, a poll error or too much output goes through kill_and_reap instead, and the output
 * gathered so far is dropped. python_output builds on run_tool and reports a nonzero exit with the
 * text of describe_run.
 */
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "veskar/base/private_fs.hpp"

extern char** environ;

namespace veskar::testing {
namespace {

// reset stores -1 after closing, so a later reset or the destructor does nothing, and run_tool can
// read -1 as "this stream has ended".
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// SpawnState owns the posix_spawn attribute objects for their lifetime.
struct SpawnState {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnState() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnState() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The negative pid addresses the whole process group, whose id is the child's pid because run_tool
// spawns it with group 0. Processes the tool started in that group die with it, and waitpid then
// collects the child so that no zombie stays.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string describe_run(const std::string& tool, const ToolRun& run) {
  // A nonzero signal takes precedence over the exit code, which is still -1 in that case.
  std::string status = run.signal ? "signal " + std::to_string(run.signal) : "status " + std::to_string(run.exit_code);
  std::string text = tool + " exited with " + status;
  if (!run.err.empty()) text += ": " + run.err.substr(0, 2000);
  return text;
}

Result<ToolRun> run_tool(const std::vector<std::string>& argv, const ToolOptions& options) {
  if (argv.empty()) return fail("run_tool: empty argument vector");
  const std::string& tool = argv[0];
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe descriptors out of the started program; the duplicates made
  // at 1 and 2 do not inherit the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(tool + ": cannot start: " + io_error_string(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(tool + ": cannot start: " + io_error_string(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  SpawnState spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_w.fd, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.cwd.c_str());
  // The test process ignores SIGPIPE; the child gets default signal handling
  // and an empty mask so that it behaves as from a shell.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
  posix_spawnattr_setsigmask(&spawn.attr, &empty);
  posix_spawnattr_setpgroup(&spawn.attr, 0);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, tool.c_str(), &spawn.actions, &spawn.attr, args.data(), environ);
  // posix_spawnp returns the error number itself, so rc is reported and not errno.
  if (rc != 0) return fail(tool + ": cannot start: " + io_error_string(rc));
  // The parent must drop its write ends: while one is open, read never reports end of file and the
  // loop below would run into the deadline.
  out_w.reset();
  err_w.reset();

  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const auto timed_out = [&] {
    return fail(tool + ": still running after " + std::to_string(options.timeout.count()) + " ms");
  };
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return timed_out();
    }
    // poll skips an entry whose descriptor is -1 and sets its revents to 0, so a stream that has
    // ended needs no special case.
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) {
      const int err = errno;
      kill_and_reap(pid);
      return fail(tool + ": poll: " + io_error_string(err));
    }
    Fd* ends[2] = {&out_r, &err_r};
    std::string* sinks[2] = {&run.out, &run.err};
    for (int k = 0; k < 2 && n > 0; ++k) {
      // Tests for any event, not just POLLIN, because a closed pipe may report POLLHUP alone; the
      // read then returns 0 and ends the stream.
      if (ends[k]->fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t got = ::read(ends[k]->fd, buf, sizeof buf);
      if (got > 0) {
        // Checked before appending, so exactly max_output bytes still pass.
        if (sinks[k]->size() + static_cast<size_t>(got) > options.max_output) {
          kill_and_reap(pid);
          return fail(tool + ": output exceeds " + std::to_string(options.max_output) + " bytes");
        }
        sinks[k]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ends[k]->reset();
      }
    }
  }
  int status = 0;
  // Closed pipes do not prove that the child has exited, so it is polled with WNOHANG to keep the
  // deadline in force here too.
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail(tool + ": wait: " + io_error_string(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(pid);
      return timed_out();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

std::string python_output(const std::string& script, std::string_view input) {
  char path[] = "/tmp/veskar-python-input-XXXXXX";
  // mkstemp fills in the X characters in place, so path is afterwards the real name given to
  // Python and unlinked at the end.
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file";
    return {};
  }
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::string out;
  if (!written) {
    ADD_FAILURE() << "cannot write the temporary file";
  } else if (auto run = run_tool({"python3", "-c", script, path}); !run) {
    ADD_FAILURE() << run.error();
  } else if (run->exit_code != 0) {
    ADD_FAILURE() << describe_run("python3", *run);
  } else {
    out = run->out;
  }
  unlink(path);
  return out;
}

}  // namespace veskar::testing
