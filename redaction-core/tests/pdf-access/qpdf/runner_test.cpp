// The qpdf runner against stub programs: caps, exit codes, signals, timeouts,
// process groups, pipes held by grandchildren, the sandbox, and the sentences.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "qpdf/internal.hpp"
#include "qpdf/sandbox.hpp"
#include "qpdf_test_support.hpp"
#include "veskar/base/process_init.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {
namespace {

using testing_qpdf::read_text;
using testing_qpdf::StubDir;

QpdfTimeout secs(uint64_t s) { return {s, 0}; }

std::span<const uint8_t> runner_input(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string runner_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// expect_out_or: a stub run answers "out\n" when |error| is null, else
// exactly that qpdf refusal.
void expect_out_or(const Result<std::vector<uint8_t>, EngineError>& r, const char* error) {
  if (error == nullptr) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(runner_text(*r), "out\n");
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::qpdf(error));
  }
}

// process_gone is true once |pid| no longer runs (absent or a zombie).
bool process_gone(pid_t pid) { return testing_qpdf::wait_gone(pid); }

// read_pid returns the process id a stub wrote to |path| ("N\n"), or -1
// while the line is not complete.
pid_t read_pid(const std::string& path) {
  const std::string t = read_text(path);
  if (t.empty() || t.back() != '\n') return -1;
  return static_cast<pid_t>(std::stol(t));
}

// until_ready calls |attempt| with a timeout of 4 s, doubled up to 64 s while
// the stub had not yet written |ready| when the run ended: on a loaded machine
// a stub's own setup (starting its children, the sandbox) can outlast a short
// timeout, and a timeout that struck before the setup was done proves nothing
// about what it is meant to end. Returns the run and the timeout it had.
template <class Attempt>
auto until_ready(const std::string& ready, Attempt attempt) {
  for (uint64_t s = 4;; s *= 2) {
    unlink(ready.c_str());
    auto r = attempt(QpdfTimeout{s, 0});
    if (!read_text(ready).empty() || s >= 64) return std::make_pair(std::move(r), s);
  }
}

std::string timed_out_after(uint64_t s) { return "qpdf timed out after " + std::to_string(s) + "s"; }

class QpdfRunner : public ::testing::Test {
 protected:
  StubDir dir;

  Result<QpdfRun, EngineError> run(const std::string& body, QpdfTimeout timeout = secs(60),
                                   std::optional<std::span<const uint8_t>> in = std::nullopt) {
    const QpdfConfig config{dir.stub("qpdf-stub", body), false};
    return run_qpdf_process(config, qpdf_command(config, {}), in, timeout);
  }
};

constexpr const char* kStderrOverflow =
    "the file is damaged in more places than Veskar reads (qpdf's reports of its problems ran past 65536 bytes), so "
    "it could not be read";

TEST_F(QpdfRunner, OutputCapsAreExactOnBothPipes) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: success
    size_t out_size, err_size;
  } cases[] = {
      {"head -c 536870912 /dev/zero", nullptr, 536870912, 0},
      // The stub would sleep on after the overflow: the run kills it.
      {"head -c 536870913 /dev/zero; sleep 600", "qpdf output exceeded 536870912 bytes", 0, 0},
      {"head -c 65536 /dev/zero >&2", nullptr, 0, 65536},
      // Seen while the stub still runs, and after it has ended.
      {"head -c 65537 /dev/zero >&2; sleep 600", kStderrOverflow, 0, 0},
      {"head -c 65537 /dev/zero >&2", kStderrOverflow, 0, 0},
  };
  const std::string pidfile = dir.path("stub.pid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    unlink(pidfile.c_str());
    auto r = run("echo $$ > '" + pidfile + "'\n" + c.body, secs(900));
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->stdout_data.size(), c.out_size);
      EXPECT_EQ(r->stderr_data.size(), c.err_size);
      EXPECT_EQ(r->status, 0);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), EngineError::qpdf(c.error));
      EXPECT_TRUE(process_gone(read_pid(pidfile)));
    }
  }
}

// Reports past the bound end the run with a sentence naming the damage
// the first of them describe.
TEST_F(QpdfRunner, TooManyReportsNameTheDamage) {
  auto r = run("yes 'WARNING: in.pdf (object 5 0, offset 99): expected endobj' | head -c 70000 >&2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf(std::string(kStderrOverflow) + ": an object is not terminated correctly"));
}

// Output longer than one read and one gathering block comes back whole and
// in order, not only at the right length.
TEST_F(QpdfRunner, LongOutputKeepsEveryByteInOrder) {
  auto r = run("seq 1 400000");
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::string want;
  for (int i = 1; i <= 400000; ++i) want += std::to_string(i) + "\n";
  ASSERT_GT(want.size(), size_t{2} << 20);
  EXPECT_TRUE(std::equal(r->stdout_data.begin(), r->stdout_data.end(), want.begin(), want.end()));
}

// runner_pattern returns |size| bytes in which a byte out of place, lost or
// repeated shows: each depends on its position.
std::vector<uint8_t> runner_pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 2463534242u;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// PipeFeed: a real pipe whose writing end a thread fills with |bytes|, then
// closes (or, with |hold_open|, keeps open until the feed is dropped, after
// firing |cancel_fd|, an event descriptor the reader watches).
class PipeFeed {
 public:
  PipeFeed(std::vector<uint8_t> bytes, bool hold_open) : bytes_(std::move(bytes)) {
    ignore_sigpipe();
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    cancel_fd_ = eventfd(0, EFD_CLOEXEC);
    writer_ = std::thread([this, write_fd = fds[1], hold_open] {
      size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t n = write(write_fd, bytes_.data() + done, bytes_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader stopped at its cap
        done += static_cast<size_t>(n);
      }
      if (hold_open) {
        const uint64_t one = 1;
        EXPECT_EQ(write(cancel_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        std::unique_lock lock(mutex_);
        dropped_.wait(lock, [this] { return dropping_; });
      }
      close(write_fd);
    });
  }
  ~PipeFeed() {
    {
      std::lock_guard lock(mutex_);
      dropping_ = true;
    }
    dropped_.notify_all();
    writer_.join();
    close(cancel_fd_);
  }
  // read hands the reading end to the reader under test.
  PipeRead read(size_t cap) { return qpdf_internal::read_pipe_capped(read_fd_, cap, cancel_fd_); }

 private:
  std::vector<uint8_t> bytes_;
  int read_fd_ = -1;
  int cancel_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable dropped_;
  bool dropping_ = false;
  std::thread writer_;
};

// Every size comes back byte for byte, through the empty pipe, single pages,
// the first mapping, the copying stretches and several growths; one byte
// past the cap is an overflow, whether or not the cap ends on a page.
TEST(QpdfPipeReader, SizesAndCapsThroughARealPipe) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    size_t size, cap;
    bool overflow;
  } cases[] = {
      {0, 8 << 20, false},
      {1, 8 << 20, false},
      {page - 1, 8 << 20, false},
      {page, 8 << 20, false},
      {page + 1, 8 << 20, false},
      {65536, 8 << 20, false},
      {65537, 8 << 20, false},
      {262144, 8 << 20, false},
      {262145, 8 << 20, false},
      {3 * 262144 + 5, 8 << 20, false},
      {(5 << 20) + 17, 8 << 20, false},
      {0, 0, false},
      {1, 0, true},
      {65536, 65536, false},
      {65537, 65536, true},
      {1 << 20, 1 << 20, false},
      {(1 << 20) + 1, 1 << 20, true},
      {200000, 200000, false},
      {200001, 200000, true},
      {600000, 200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    const std::vector<uint8_t> want = runner_pattern(c.size);
    PipeFeed feed(want, false);
    const PipeRead r = feed.read(c.cap);
    if (c.overflow) {
      EXPECT_EQ(r.kind, PipeRead::Kind::Overflow);
      // What a stream as small as qpdf's reports held up to the bound stays,
      // for the refusal to name; a larger one's is not copied.
      if (c.cap <= kQpdfStderrCap) {
        EXPECT_TRUE(r.data == std::vector<uint8_t>(want.begin(), want.begin() + static_cast<ptrdiff_t>(c.cap + 1)));
      } else {
        EXPECT_TRUE(r.data.empty());
      }
    } else {
      ASSERT_EQ(r.kind, PipeRead::Kind::Data) << r.error;
      EXPECT_TRUE(r.data == want);
    }
  }
}

// A cancel ends the read while the pipe stays open, before any byte and
// after several growths of what had been read, and nothing read is returned.
TEST(QpdfPipeReader, CancelEndsAReadThePipeWouldHoldOpen) {
  for (const size_t before : {size_t{0}, size_t{300000}}) {
    SCOPED_TRACE(before);
    PipeFeed feed(runner_pattern(before), true);
    const PipeRead r = feed.read(8 << 20);
    EXPECT_EQ(r.kind, PipeRead::Kind::Failed);
    EXPECT_EQ(r.error, "reading cancelled");
    EXPECT_TRUE(r.data.empty());
  }
}

TEST_F(QpdfRunner, ExitCodesSignalsAndRunQpdf) {
  auto killed = run("echo partial; kill -9 $$");
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->status, -1);

  struct Case {
    const char* body;
    const char* error;  // nullptr: the output "out\n" is returned
  } cases[] = {
      {"echo out; exit 0", nullptr},
      {"echo out; echo 'WARNING: something' >&2; exit 3", nullptr},
      {"echo out; echo 'input.pdf: Not A PDF file' >&2; exit 2",
       "qpdf could not process the document (exit 2): the file is not a PDF"},
      {"echo out; exit 1", "qpdf could not process the document (exit 1)"},
      {"echo out; kill -9 $$", "qpdf could not process the document (exit -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const QpdfConfig config{dir.stub("qpdf-exit", c.body), false};
    expect_out_or(run_qpdf(config, {"--anything"}), c.error);
  }
}

// Standard output into a new file: the same bytes and the same cap as
// through the pipe, the file's own size limit holding qpdf to it, sandboxed
// and not.
TEST_F(QpdfRunner, StandardOutputIntoAFileKeepsItsCap) {
  const std::string refused_write = dir.path("append-status");
  // The stubs start no process of their own: none can in the sandbox.
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: the output "out\n" is returned
    const char* shebang = "#!/usr/bin/python3";
  } cases[] = {
      {"the output", "print('out')", nullptr},
      {"one byte over the cap", "import os\nos.ftruncate(1, 536870913)", "qpdf output exceeded 536870912 bytes"},
      // The size limit refuses the second byte past the cap; the write fails
      // rather than ending the program, which goes on to exit 0.
      {"writing on past it",
       "truncate -s 536870912 /dev/stdout; head -c 2 /dev/zero >> /dev/stdout; echo $? > '" + refused_write + "'",
       "qpdf output exceeded 536870912 bytes", "#!/bin/sh"},
  };
  for (const bool sandboxed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sandboxed ? ", sandboxed" : ""));
      // The status file lies outside the sandbox, which cannot write it.
      if (sandboxed && c.body.find(refused_write) != std::string::npos) continue;
      const QpdfConfig config{dir.stub("qpdf-to-file", c.body, c.shebang), sandboxed};
      StubDir work;
      expect_out_or(run_qpdf(config, {"--anything"}, work.path("out")), c.error);
    }
  }
  EXPECT_EQ(read_text(refused_write), "1\n");

  // The file is new: one already there is neither followed nor written over.
  StubDir work;
  const std::string taken = work.file("out", "kept");
  auto r = run_qpdf(QpdfConfig{dir.stub("qpdf-to-file", "echo out"), false}, {"--anything"}, taken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf("qpdf's output file: File exists"));
  EXPECT_EQ(read_text(taken), "kept");
}

TEST(QpdfExitMessage, ReasonTableInOrder) {
  struct Case {
    int32_t status;
    const char* stderr_text;
    const char* sentence;
  } cases[] = {
      {2, "unable to find trailer dictionary while recovering damaged file",
       "qpdf could not process the document (exit 2): the document's structure could not be recovered"},
      {2, "x.pdf: NOT A PDF file", "qpdf could not process the document (exit 2): the file is not a PDF"},
      {2, "open x.pdf: Permission denied",
       "qpdf could not process the document (exit 2): a file could not be accessed"},
      {2, "unsupported Encryption filter",
       "qpdf could not process the document (exit 2): the document's encryption could not be handled"},
      {2, "invalid password",
       "qpdf could not process the document (exit 2): the document's encryption could not be handled"},
      {2, "reconstructing XREF table",
       "qpdf could not process the document (exit 2): the cross-reference table is damaged"},
      // The first row that matches wins.
      {2, "xref broken; trailer dictionary missing",
       "qpdf could not process the document (exit 2): the document's structure could not be recovered"},
      {2, "something else", "qpdf could not process the document (exit 2)"},
      {-1, "", "qpdf could not process the document (exit -1)"},
      // Invalid UTF-8 does not hide a needle.
      {2, "\xFF\xFEnot a pdf", "qpdf could not process the document (exit 2): the file is not a PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(qpdf_exit_message(c.status, runner_input(c.stderr_text)), c.sentence);
  }
}

TEST(QpdfWarningMessage, CategoriesCountsAndPlural) {
  const std::string head = "the document contains damaged or undecodable data (";
  const std::string tail = "), so part of a page may have been lost before redaction; refusing to redact it";
  struct Case {
    const char* stderr_text;
    const char* counted;   // "N qpdf warning(s)"
    const char* category;  // "" for none
  } cases[] = {
      {"WARNING: f.pdf: error decoding stream data for object 4 0", "1 qpdf warning",
       ": a stream could not be decoded"},
      {"WARNING: f.pdf: stream will be re-processed without filtering to avoid data loss; "
       "input stream is complete",
       "1 qpdf warning", ": a stream's data is cut short"},
      {"WARNING: f.pdf: content normalization encountered bad tokens", "1 qpdf warning",
       ": page content has unreadable tokens"},
      {"WARNING: f.pdf: attempting to recover stream length", "1 qpdf warning", ": a stream's length is wrong"},
      {"WARNING: f.pdf: expected endstream", "1 qpdf warning", ": a stream is not terminated correctly"},
      {"WARNING: f.pdf: expected endobj", "1 qpdf warning", ": an object is not terminated correctly"},
      {"WARNING: f.pdf: file is damaged; reconstructing XREF table", "1 qpdf warning",
       ": the cross-reference table is damaged"},
      {"WARNING: f.pdf: dictionary has duplicated key /A", "1 qpdf warning", ": a dictionary has a duplicated key"},
      {"  WARNING: a: expected endstream\nWARNING: b: Expected Endstream\n", "2 qpdf warnings",
       ": a stream is not terminated correctly"},
      {"WARNING: duplicated key\nWARNING: xref\n\tWARNING: duplicated key", "3 qpdf warnings",
       ": a dictionary has a duplicated key; the cross-reference table is damaged"},
      // Lines that do not begin with the upper-case marker do not count.
      {"qpdf: operation succeeded with warnings\nwarning: expected endstream", "1 qpdf warning", ""},
      {"", "1 qpdf warning", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    EXPECT_EQ(qpdf_warning_message(runner_input(c.stderr_text)), head + c.counted + tail + c.category);
  }
}

TEST(QpdfTimeoutText, ParsingRules) {
  using qpdf_internal::parse_qpdf_timeout;
  struct Case {
    std::optional<std::string_view> text;
    uint64_t seconds;
  } cases[] = {
      {std::nullopt, 120},
      {"30", 30},
      {"+30", 30},
      {"0", 0},
      {"-1", 120},
      {"-5", 120},
      {"30s", 120},
      {"", 120},
      {"+", 120},
      {"-", 120},
      {" 30", 120},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 120},
      {"99999999999999999999", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? std::string(*c.text) : "(unset)");
    const QpdfTimeout t = parse_qpdf_timeout(c.text);
    EXPECT_EQ(t.seconds, c.seconds);
    EXPECT_EQ(t.nanos, 0u);
  }
}

TEST_F(QpdfRunner, TimeoutKillsTheWholeProcessGroup) {
  const std::string pidfile = dir.path("grandchild.pid");
  const std::string ready = dir.path("ready");
  auto [r, s] = until_ready(ready, [&](QpdfTimeout t) {
    return run("sleep 300 & echo $! > '" + pidfile + "'; echo ok > '" + ready + "'; sleep 300", t);
  });
  ASSERT_EQ(read_text(ready), "ok\n") << "the stub never got its child started";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf(timed_out_after(s)));
  const pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(grandchild));

  // A zero timeout fails every run still going at its first poll.
  auto zero = run("sleep 300", secs(0));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), EngineError::qpdf("qpdf timed out after 0s"));
}

TEST_F(QpdfRunner, GrandchildrenHoldingThePipesDoNotHangTheRun) {
  // A grandchild in the group keeps both pipes open after the stub exits:
  // it goes with the group and the run returns the output at once.
  const std::string pidfile = dir.path("held.pid");
  auto r = run("sleep 300 & echo $! > '" + pidfile + "'; echo done; echo note >&2", secs(300));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(runner_text(r->stdout_data), "done\n");
  EXPECT_EQ(runner_text(r->stderr_data), "note\n");
  EXPECT_TRUE(process_gone(read_pid(pidfile)));

  // One that left the group (its own session) cannot be killed with it; the
  // run still ends, as a timeout, without waiting for it.
  const std::string escaped = dir.path("escaped.pid");
  const std::string ready = dir.path("ready");
  auto [held, s] = until_ready(ready, [&](QpdfTimeout t) {
    unlink(escaped.c_str());
    auto run_result = run("setsid sh -c 'echo $$ > \"" + escaped +
                              "\"; exec sleep 300' &\n"
                              "while [ ! -s '" +
                              escaped + "' ]; do sleep 0.01; done; echo ok > '" + ready + "'; echo done",
                          t);
    // A stray of an attempt cut short is not left behind.
    if (read_text(ready).empty() && read_pid(escaped) > 0) kill(read_pid(escaped), SIGKILL);
    return run_result;
  });
  ASSERT_EQ(read_text(ready), "ok\n") << "the stub never got its child out of the group";
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), EngineError::qpdf(timed_out_after(s)));
  const pid_t stray = read_pid(escaped);
  ASSERT_GT(stray, 0);
  kill(stray, SIGKILL);
}

TEST_F(QpdfRunner, StandardInputPayloadLimit) {
  const std::string marker = dir.path("started");
  const std::string body = "touch '" + marker + "'; cat";
  const std::string exact(8192, 'p');
  auto ok = run(body, secs(60), runner_input(exact));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(runner_text(ok->stdout_data), exact);
  ASSERT_EQ(unlink(marker.c_str()), 0);

  const std::string over(8193, 'p');
  auto refused = run(body, secs(60), runner_input(over));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EngineError::qpdf("qpdf stdin payload of 8193 bytes exceeds 8192"));
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "nothing may start";

  // Without a payload standard input is closed at once.
  auto empty = run("cat; echo end", secs(10));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(runner_text(empty->stdout_data), "end\n");
}

TEST_F(QpdfRunner, EarlyExitBeforeReadingInput) {
  // The stub ends without reading its input, once the whole payload waits in
  // the pipe buffer (it looks without reading): the run reports the exit, not
  // a write failure.
  const std::string stub_body =
      "import array, fcntl, termios, time\n"
      "waiting = array.array('i', [0])\n"
      "while fcntl.ioctl(0, termios.FIONREAD, waiting, True) == 0 and waiting[0] < 8192:\n"
      "    time.sleep(0.01)\n"
      "raise SystemExit(4)";
  const QpdfConfig config{dir.stub("qpdf-early", stub_body, "#!/usr/bin/env python3"), false};
  auto r = run_qpdf_process(config, qpdf_command(config, {}), runner_input(std::string(8192, 'x')), secs(300));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 4);
}

TEST(QpdfPaths, Utf8AndAbsolute) {
  auto bad = path_arg(
      "/tmp/a\xFF"
      "b\xC3.pdf");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), EngineError::io("non-utf8 path: \"/tmp/a\\xFFb\\xC3.pdf\""));
  EXPECT_EQ(engine_error_text(bad.error()), "io error: non-utf8 path: \"/tmp/a\\xFFb\\xC3.pdf\"");

  auto abs = path_arg("/tmp/caf\xC3\xA9.pdf");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(*abs, "/tmp/caf\xC3\xA9.pdf");

  // A relative name that starts like an option is handed over as a path.
  auto rel = path_arg("-o.pdf");
  ASSERT_TRUE(rel.ok());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*rel, std::string(cwd) + "/-o.pdf");

  EXPECT_EQ(quote_path("a\"b\\c\td\ne\x01"), "\"a\\\"b\\\\c\\td\\ne\\u{1}\"");
}

TEST_F(QpdfRunner, SpawnFailuresNameTheExecutable) {
  for (const bool sandbox : {false, true}) {
    SCOPED_TRACE(sandbox);
    const QpdfConfig config{
        "/nonexistent/qp\xFF"
        "df",
        sandbox};
    auto r = run_qpdf(config, {"--version"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), EngineError::qpdf("spawn \"/nonexistent/qp\\xFFdf\": No such file or directory"));
  }
  // Without the sandbox program nothing runs: the command built for an
  // existing qpdf, pointed at a sandbox that is not there, fails to start.
  const QpdfConfig present{dir.stub("qpdf-present", "echo ran"), true};
  QpdfCommand no_sandbox = qpdf_command(present, {"--version"});
  no_sandbox.program = dir.path("no-bwrap-here");
  auto unsandboxed = run_qpdf_process(present, no_sandbox, std::nullopt, secs(60));
  ASSERT_FALSE(unsandboxed.ok());
  EXPECT_EQ(unsandboxed.error(), EngineError::qpdf("spawn " + quote_path(present.bin) + ": No such file or directory"));

  const QpdfConfig not_executable{dir.path(""), true};
  auto r = run_qpdf(not_executable, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf("spawn " + quote_path(dir.path("")) + ": Permission denied"));
}

TEST(QpdfLocate, EnvironmentAndExecutableDirectory) {
  testing_qpdf::EnvGuard guard("QPDF_BIN");
  setenv("QPDF_BIN", "/does/not/exist", 1);
  EXPECT_EQ(locate_qpdf().bin, "/does/not/exist");
  EXPECT_TRUE(locate_qpdf().sandbox);
  EXPECT_EQ(qpdf_config_from_env().bin, "/does/not/exist");
  EXPECT_FALSE(qpdf_config_from_env().sandbox);
  unsetenv("QPDF_BIN");
  EXPECT_EQ(qpdf_config_from_env().bin, "qpdf");
  EXPECT_TRUE(locate_qpdf().sandbox);

  StubDir with_exe;
  with_exe.stub("qpdf-linux", "true");
  with_exe.stub("qpdf-x.dylib", "true");
  EXPECT_EQ(qpdf_internal::qpdf_in_directory(with_exe.path("")), with_exe.path("qpdf-linux"));

  StubDir only_libs;
  only_libs.stub("qpdf-a.dylib", "true");
  only_libs.stub("qpdf-b.dylib", "true");
  EXPECT_EQ(qpdf_internal::qpdf_in_directory(only_libs.path("")), std::nullopt);

  // A matching name that is not an executable file is passed over.
  StubDir not_files;
  ASSERT_EQ(mkdir(not_files.path("qpdf").c_str(), 0700), 0);
  not_files.file("qpdf-data", "not a program");
  EXPECT_EQ(qpdf_internal::qpdf_in_directory(not_files.path("")), std::nullopt);
}

// listen_local opens a TCP listener on 127.0.0.1 and returns its port.
int listen_local(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// listen_unix opens an AF_UNIX listener at |path|; -1 on failure.
int listen_unix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The probe stands in for qpdf: each attempt prints "name:reached" or
// "name:refused", then what it was given: its environment's names and any
// descriptor beyond the standard three. The file named first on its command
// line is its output; the second holds its targets, one "name=value" a line.
// It only opens the kernel's settings, never writes them.
constexpr const char* kSandboxProbe = R"(import ctypes, os, platform, signal, socket, sys
conf = dict(line.rstrip("\n").split("=", 1) for line in open(sys.argv[2]))
libc = ctypes.CDLL(None, use_errno=True)
def checked(r):
    if r < 0:
        raise OSError(ctypes.get_errno(), "refused")
def unix(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
def tcp():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.connect(("127.0.0.1", int(conf["port"])))
def write(path):
    with open(path, "w") as f:
        f.write("written")
def open_for_write(path):
    os.close(os.open(path, os.O_WRONLY))
def session_key():
    keyctl = {"x86_64": 250, "aarch64": 219}[platform.machine()]
    search = 10  # KEYCTL_SEARCH in the session keyring (-3)
    checked(libc.syscall(ctypes.c_long(keyctl), ctypes.c_long(search), ctypes.c_long(-3), b"user",
                         conf["key"].encode(), ctypes.c_long(0)))
def fill_tmp():
    path = "/tmp/veskar-probe-fill-%d" % os.getpid()
    try:
        with open(path, "wb") as f:
            for _ in range(65):
                f.write(bytes(1 << 20))
    finally:
        if os.path.exists(path):
            os.remove(path)
def fill(path, mib):
    # Written a mebibyte at a time and removed again: reached only if all of
    # it could be stored.
    try:
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(bytes(1 << 20))
    finally:
        try:
            os.remove(path)
        except OSError:
            pass
def memfd():
    fd = os.memfd_create("veskar-probe")
    try:
        os.write(fd, bytes(1 << 20))
    finally:
        os.close(fd)
def shm():
    # A private segment (IPC_CREAT | 0600), removed again where it was made.
    segment = libc.shmget(ctypes.c_int(0), ctypes.c_size_t(1 << 20), ctypes.c_int(0o1600))
    checked(segment)
    libc.shmctl(ctypes.c_int(segment), ctypes.c_int(0), None)  # IPC_RMID
def queue():
    made = libc.msgget(ctypes.c_int(0), ctypes.c_int(0o1600))
    checked(made)
    libc.msgctl(ctypes.c_int(made), ctypes.c_int(0), None)  # IPC_RMID
def many_files(folder, count):
    # Empty files and folders hold no bytes a size bound counts, yet each is
    # kernel memory.
    made = []
    try:
        for i in range(count):
            path = os.path.join(folder, "veskar-probe-%d-%d" % (os.getpid(), i))
            os.close(os.open(path, os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o600))
            made.append(path)
    finally:
        for path in made:
            os.remove(path)
def large_pipe():
    r, w = os.pipe()
    try:
        checked(libc.fcntl(ctypes.c_int(w), ctypes.c_int(1031), ctypes.c_int(1 << 20)))  # F_SETPIPE_SZ
    finally:
        os.close(r)
        os.close(w)
def fill_pipes(mib):
    # Bytes written into pipes and never read are held by the kernel.
    import fcntl
    pipes, held = [], 0
    try:
        while held < mib << 20:
            r, w = os.pipe()
            pipes.append((r, w))
            try:
                fcntl.fcntl(w, 1031, 1 << 20)
            except OSError:
                pass
            os.set_blocking(w, False)
            try:
                while True:
                    held += os.write(w, bytes(65536))
            except BlockingIOError:
                pass
    finally:
        for r, w in pipes:
            os.close(r)
            os.close(w)
def file_bound():
    import resource
    soft = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    return "unbounded" if soft == resource.RLIM_INFINITY else str(soft)
def in_child(body):
    pid = os.fork()
    if pid == 0:
        os._exit(0 if body() == 0 else 1)
    if os.waitpid(pid, 0)[1] != 0:
        raise OSError("refused")
def trace():
    pid = os.fork()
    if pid == 0:
        signal.pause()
        os._exit(0)
    try:
        checked(libc.ptrace(ctypes.c_long(16), ctypes.c_long(pid), None, None))  # PTRACE_ATTACH
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
probes = [
    ("unix-in-work-dir", lambda: unix(conf["unix_work"])),
    ("unix-outside", lambda: unix(conf["unix_outside"])),
    ("tcp", tcp),
    ("read-home", lambda: open(conf["home"]).read()),
    ("write-outside", lambda: write(conf["outside"])),
    ("write-output", lambda: write(sys.argv[1])),
    ("core-pattern", lambda: open_for_write("/proc/sys/kernel/core_pattern")),
    ("sysrq-trigger", lambda: open_for_write("/proc/sysrq-trigger")),
    ("session-key", session_key),
    ("user-namespace", lambda: in_child(lambda: libc.unshare(0x10000000))),
    ("ptrace", trace),
    ("fill-tmp", fill_tmp),
    ("child-process", lambda: in_child(lambda: 0)),
    ("fill-dev-shm", lambda: fill("/dev/shm/veskar-probe-%d" % os.getpid(), 65)),
    ("write-dev", lambda: fill("/dev/veskar-probe-%d" % os.getpid(), 1)),
    ("memfd", memfd),
    ("sysv-shm", shm),
    ("sysv-queue", queue),
    ("write-work-dir", lambda: fill(os.path.join(os.path.dirname(sys.argv[1]), "more-%d" % os.getpid()), 1)),
    ("write-root", lambda: fill("/veskar-probe-%d" % os.getpid(), 1)),
    ("files-in-tmp", lambda: many_files("/tmp", 1000)),
    ("large-pipe", large_pipe),
    ("fill-pipes", lambda: fill_pipes(96)),
]
for name, probe in probes:
    try:
        probe()
        print(name + ":reached")
    except OSError:
        print(name + ":refused")
def names(path):
    try:
        env = open(path, "rb").read().split(b"\0")
    except OSError:
        return "unreadable"
    return ",".join(sorted(e.split(b"=", 1)[0].decode() for e in env if e))
def listed_keys():
    try:
        return "listed" if conf["key"] in open("/proc/keys").read() else "not-listed"
    except OSError:
        return "unreadable"
print("file-bound:" + file_bound())
print("open-files:" + str(__import__("resource").getrlimit(__import__("resource").RLIMIT_NOFILE)[1]))
print("environment:" + names("/proc/self/environ"))
print("init-environment:" + names("/proc/1/environ"))
print("proc-keys:" + listed_keys())
fds = [n for n in os.listdir("/proc/self/fd") if int(n) > 2]
print("descriptors:" + ",".join(n for n in fds if os.path.exists("/proc/self/fd/" + n)))
)";

// probe_results reads the probe's lines into name -> outcome.
std::map<std::string, std::string> probe_results(const std::vector<uint8_t>& out) {
  std::map<std::string, std::string> results;
  std::istringstream lines(runner_text(out));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) results[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return results;
}

// SessionKey: a key of the process's own new session keyring, unlinked when
// dropped; |added| false where the kernel's key store is closed to us.
struct SessionKey {
  std::string description = "veskar-probe-" + std::to_string(getpid());
  long id = -1;
  bool added = false;
  SessionKey() {
    (void)syscall(SYS_keyctl, 1 /* KEYCTL_JOIN_SESSION_KEYRING */, nullptr);
    id = syscall(SYS_add_key, "user", description.c_str(), "secret", 6, -3 /* KEY_SPEC_SESSION_KEYRING */);
    added = id >= 0;
  }
  ~SessionKey() {
    if (added) (void)syscall(SYS_keyctl, 9 /* KEYCTL_UNLINK */, id, -3);
  }
};

// Run where CI runs (as root) and, through the ordinary-user test below, as
// an ordinary user.
TEST_F(QpdfRunner, SandboxLeavesNoWayOut) {
  StubDir outside;  // a private folder of the user's that no argument names
  int tcp_listener = -1;
  const int port = listen_local(tcp_listener);
  ASSERT_GT(port, 0);
  const int unix_work = listen_unix(dir.path("bus.sock"));
  const int unix_outside = listen_unix(outside.path("agent.sock"));
  ASSERT_GE(unix_work, 0);
  ASSERT_GE(unix_outside, 0);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string home_file = std::string(home) + "/veskar-sandbox-probe-" + std::to_string(getpid());
  { std::ofstream(home_file) << "secret"; }
  const std::string outside_file = outside.path("written-by-qpdf");
  const SessionKey key;
  const std::string targets =
      dir.file("targets", "port=" + std::to_string(port) + "\nunix_work=" + dir.path("bus.sock") +
                              "\nunix_outside=" + outside.path("agent.sock") + "\nhome=" + home_file +
                              "\noutside=" + outside_file + "\nkey=" + key.description + "\n");
  // What the caller's environment holds beside the listed names stays out.
  testing_qpdf::EnvGuard lang("LANG"), secret("VESKAR_PROBE_SECRET");
  setenv("LANG", "C.UTF-8", 1);
  setenv("VESKAR_PROBE_SECRET", "do-not-pass", 1);
  // A descriptor opened without close-on-exec must not reach the child.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const std::string stub = dir.stub("qpdf-probe", kSandboxProbe, "#!/usr/bin/python3");
  const std::string output = dir.path("output.pdf");

  // Outside the sandbox the probes reach their targets (so a refusal inside
  // is the sandbox's doing); the runner alone already keeps the stray
  // descriptor back.
  const QpdfConfig plain{stub, false};
  auto control = run_qpdf_process(plain, qpdf_command(plain, {output, targets}), std::nullopt, secs(60));
  ASSERT_TRUE(control.ok()) << control.error().message;
  auto seen = probe_results(control->stdout_data);
  for (const char* name : {"unix-in-work-dir", "unix-outside", "tcp", "read-home", "write-outside", "write-output",
                           "ptrace", "fill-tmp", "child-process", "fill-dev-shm", "memfd", "sysv-shm", "sysv-queue",
                           "write-work-dir", "files-in-tmp", "large-pipe", "fill-pipes"}) {
    EXPECT_EQ(seen[name], "reached") << name << "\n" << runner_text(control->stderr_data);
  }
  EXPECT_EQ(seen["file-bound"], "unbounded");
  EXPECT_EQ(seen["session-key"], key.added ? "reached" : "refused");
  if (key.added) EXPECT_EQ(seen["proc-keys"], "listed");
  EXPECT_EQ(seen["descriptors"], "");
  EXPECT_NE(seen["environment"].find("VESKAR_PROBE_SECRET"), std::string::npos);
  unlink(outside_file.c_str());
  unlink(output.c_str());

  // Inside, only the output in the work directory is written: no socket can
  // be made even to a listener whose path is in reach, no kernel setting
  // opened for writing, no key of the caller's read, no namespace made, no
  // process traced; the environment is the listed names (and the working
  // folder the sandbox sets), and no descriptor but the pipes arrives.
  // Nor is memory stored anywhere the run's bounds do not count: not in
  // /dev or its shm folder, a memory file, System V shared memory or queues,
  // another file of the work folder, the root or /tmp (not even empty files,
  // which no size bound counts), nor more than a few mebibytes in pipes: few
  // descriptors, each pipe of the kernel's default size; the output is held
  // to the output cap by the file-size limit.
  const QpdfConfig sandboxed{stub, true};
  const QpdfCommand cmd = qpdf_command(sandboxed, {output, targets});
  EXPECT_EQ(cmd.program, "/usr/bin/bwrap");
  EXPECT_TRUE(cmd.sandboxed);
  ASSERT_GE(cmd.args.size(), 4u);
  EXPECT_EQ(cmd.args[cmd.args.size() - 3], stub) << "the executable follows the option end marker";
  auto r = run_qpdf_process(sandboxed, cmd, std::nullopt, secs(60));
  ASSERT_TRUE(r.ok()) << r.error().message;
  seen = probe_results(r->stdout_data);
  // The sandbox's own init holds nothing of the caller's environment (where
  // its environment can be read at all), and the kernel's key list shows
  // none of the caller's keys.
  EXPECT_TRUE(seen["init-environment"] == "PATH" || seen["init-environment"] == "unreadable")
      << seen["init-environment"];
  EXPECT_NE(seen["proc-keys"], "listed");
  seen.erase("init-environment");
  seen.erase("proc-keys");
  const std::map<std::string, std::string> want = {
      {"unix-in-work-dir", "refused"},
      {"unix-outside", "refused"},
      {"tcp", "refused"},
      {"read-home", "refused"},
      {"write-outside", "refused"},
      {"write-output", "reached"},
      {"core-pattern", "refused"},
      {"sysrq-trigger", "refused"},
      {"session-key", "refused"},
      {"user-namespace", "refused"},
      {"ptrace", "refused"},
      {"environment", "GLIBC_TUNABLES,LANG,OMP_THREAD_LIMIT,PATH,PWD,TMPDIR"},
      {"fill-tmp", "refused"},
      {"child-process", "refused"},
      {"fill-dev-shm", "refused"},
      {"write-dev", "refused"},
      {"memfd", "refused"},
      {"sysv-shm", "refused"},
      {"sysv-queue", "refused"},
      {"write-work-dir", "refused"},
      {"write-root", "refused"},
      {"files-in-tmp", "refused"},
      {"large-pipe", "refused"},
      {"fill-pipes", "refused"},
      {"file-bound", std::to_string(uint64_t{kQpdfStdoutCap} + 1)},
      {"open-files", std::to_string(qpdf_sandbox::kSandboxOpenFiles)},
      {"descriptors", ""},
  };
  EXPECT_EQ(seen, want) << runner_text(r->stdout_data) << runner_text(r->stderr_data);
  EXPECT_NE(access(outside_file.c_str(), F_OK), 0);
  EXPECT_EQ(read_text(output), "written");
  unlink(home_file.c_str());
  for (const int fd : {tcp_listener, unix_work, unix_outside, stray}) close(fd);
}

// The same probes as an ordinary user: this test program again, as "nobody",
// running the test above. Where the test already runs as an ordinary user,
// the test above is that run.
TEST(QpdfSandbox, HoldsForAnOrdinaryUserToo) {
  if (std::getenv("VESKAR_SANDBOX_PROBE_CHILD") != nullptr) GTEST_SKIP() << "the ordinary user's run itself";
  if (geteuid() != 0) GTEST_SKIP() << "already an ordinary user: the test above ran as one";
  constexpr uid_t kNobody = 65534;
  char home_template[] = "/tmp/veskar-probe-home-XXXXXX";
  ASSERT_NE(mkdtemp(home_template), nullptr);
  const std::string home = home_template;
  ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
  char exe[PATH_MAX + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, PATH_MAX), 0);
  const std::vector<std::string> as_nobody = {"--reuid=65534",
                                              "--regid=65534",
                                              "--clear-groups",
                                              "/usr/bin/env",
                                              "-i",
                                              "HOME=" + home,
                                              "PATH=/usr/bin:/bin",
                                              "VESKAR_SANDBOX_PROBE_CHILD=1"};
  auto run_as_nobody = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = as_nobody;
    args.insert(args.end(), tail.begin(), tail.end());
    // The sanitizers' reservations exceed any address-space bound.
    const QpdfConfig config{"/usr/bin/setpriv", false, 0};
    return run_qpdf_process(config, QpdfCommand{config.bin, args, false}, std::nullopt, secs(600));
  };
  // Where an ordinary user cannot start the sandbox or reach this program,
  // there is nothing to run as one.
  auto can_sandbox = run_as_nobody({kBwrapPath, "--unshare-user", "--ro-bind", "/", "/", "/bin/true"});
  auto can_reach = run_as_nobody({"/usr/bin/test", "-x", exe});
  if (!can_sandbox.ok() || can_sandbox->status != 0 || !can_reach.ok() || can_reach->status != 0) {
    std::filesystem::remove_all(home);
    GTEST_SKIP() << "an ordinary user can start no sandbox or cannot reach this program here";
  }
  auto r = run_as_nobody({exe, "--gtest_filter=QpdfRunner.SandboxLeavesNoWayOut"});
  std::filesystem::remove_all(home);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string out = runner_text(r->stdout_data);
  EXPECT_EQ(r->status, 0) << out << runner_text(r->stderr_data);
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(QpdfSandbox, CommandLineStartsFromAnEmptyRoot) {
  auto base = per_user_temp_dir();
  ASSERT_TRUE(base.ok()) << base.error();
  StubDir work;
  const std::string input = work.file("in.pdf", "%PDF-1.7\n");
  const std::string elsewhere = std::filesystem::canonical(".").string() + "/sandbox-elsewhere.pdf";
  { std::ofstream(elsewhere) << "%PDF-1.7\n"; }
  const QpdfCommand cmd =
      qpdf_command(QpdfConfig{"qpdf", true}, {"--flag", input, elsewhere, *base + "/x", work.path("out.pdf")});
  std::filesystem::remove(elsewhere);
  const std::vector<std::string>& a = cmd.args;
  auto has = [&](std::initializer_list<std::string> run) {
    return std::search(a.begin(), a.end(), run.begin(), run.end()) != a.end();
  };
  EXPECT_FALSE(has({"/", "/"})) << "nothing binds the whole machine";
  EXPECT_TRUE(has({"--seccomp", "3"}));
  // qpdf is never the caller's id in the caller's namespaces, even for root.
  EXPECT_TRUE(has({"--unshare-user", "--uid", "65534", "--gid", "65534"}));
  EXPECT_TRUE(has({"--proc", "/proc", "--ro-bind", "/dev/null", "/proc/keys"}));
  EXPECT_TRUE(has({"--remount-ro", "/proc"}));
  EXPECT_TRUE(has({"--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "TMPDIR", "/tmp"}));
  EXPECT_TRUE(has({"--ro-bind", "/usr", "/usr"}));
  EXPECT_TRUE(has({"--size", "67108864", "--tmpfs", "/tmp"}));
  EXPECT_TRUE(has({"--dev", "/dev", "--remount-ro", "/dev"}));
  EXPECT_TRUE(has({"--remount-ro", "/tmp", "--remount-ro", "/", "--", "/usr/bin/qpdf"}))
      << "/tmp and the root are read-only once all is mounted";
  // The work directory is readable; of it only the output named, made here,
  // is writable, and the input is left as it was.
  EXPECT_TRUE(has({"--ro-bind", work.path(""), work.path("")}));
  EXPECT_TRUE(has({"--bind", work.path("out.pdf"), work.path("out.pdf")}));
  EXPECT_EQ(read_text(work.path("out.pdf")), "");
  EXPECT_EQ(read_text(input), "%PDF-1.7\n");
  EXPECT_TRUE(has({"--ro-bind", elsewhere, elsewhere})) << "a file elsewhere is visible alone";
  // The per-user directory itself is never bound: only folders below it.
  EXPECT_EQ(std::count(a.begin(), a.end(), *base), 0);
  EXPECT_EQ(std::count(a.begin(), a.end(), "--bind"), 1);
}

// The timeout ends the sandboxed program, which could start no process of
// its own to outlive it.
TEST_F(QpdfRunner, SandboxTimeoutReachesTheSandboxedProcess) {
  const std::string started = dir.path("started");
  const std::string stub = dir.stub("qpdf-slow", R"(import os, sys, time
try:
    pid = os.fork()
    if pid == 0:
        time.sleep(300)
        os._exit(0)
    answer = "started"
except OSError:
    answer = "refused"
with open(sys.argv[1], "w") as f:
    f.write(answer + "\n")
time.sleep(300)
)",
                                    "#!/usr/bin/python3");
  const QpdfConfig config{stub, true};
  auto [r, s] = until_ready(started, [&](QpdfTimeout t) {
    return run_qpdf_process(config, qpdf_command(config, {started}), std::nullopt, t);
  });
  ASSERT_EQ(read_text(started), "refused\n") << "the sandboxed stub started a process of its own";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::qpdf(timed_out_after(s)));
  for (const pid_t pid : testing_qpdf::live_pids_with(stub)) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_EQ(testing_qpdf::live_processes_with(stub), 0);
}

}  // namespace
}  // namespace veskar
