// Running the qpdf command-line tool as a sandboxed child process, and the
// fixed qpdf command lines the core relies on.
//
// Every run is bounded: at most 8,192 bytes of standard input, 512 MiB of
// standard output, 64 KiB of standard error and a deadline after which the
// whole process group is killed. Failures are EngineError values of kind Qpdf
// (kind Io for a path that is not UTF-8 or an input file that cannot be read).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

inline constexpr size_t kQpdfStdinLimit = 8192;
inline constexpr size_t kQpdfStdoutCap = 536870912;
inline constexpr size_t kQpdfStderrCap = 65536;
inline constexpr size_t kQpdfPipeChunk = 65536;
inline constexpr uint64_t kQpdfDefaultTimeoutSecs = 120;
// kRunsMemoryBound: the memory every run of the program that goes at one
// time may take together, their address-space bounds added up. With the
// program's own memory, one job (and every job at once) then stays within
// about one and a half gigabytes, however many runs it starts.
inline constexpr uint64_t kRunsMemoryBound = uint64_t{1} << 30;
// kQpdfMemoryBound: the address space a qpdf run may take, the sandbox and
// qpdf together (an operating-system limit set before the sandbox starts, so
// nothing inside can lift it): two runs fit the bound of all runs, so that a
// description and a normalisation can go side by side. qpdf reads a manual
// of hundreds of pages in a few tens of megabytes.
inline constexpr uint64_t kQpdfMemoryBound = uint64_t{512} << 20;
// kQpdfMemoryRefusal: the sentence of a run that ran into that bound.
inline constexpr const char* kQpdfMemoryRefusal = "qpdf ran out of its memory bound";

// The sandbox program. A fixed path, so that nothing on PATH can stand in for
// it; when it is missing every sandboxed run fails to start.
inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";

// kQpdfCancelled: the sentence of a run ended because its caller no longer
// needs its answer.
inline constexpr const char* kQpdfCancelled = "qpdf run cancelled";

// kQpdfJobTimeUp: the sentence of a run ended, or never started, because the
// time of the job that asked for it (its work deadline) was up.
inline constexpr const char* kQpdfJobTimeUp = "qpdf stopped: the job's time was up";

// QpdfCancel: a signal that ends the runs watching it. Once fired it stays
// fired: a watching run still going has its process group killed and reaped
// and fails with kQpdfCancelled; one waiting for its turn, or not started
// yet, fails the same way without starting. A cancel made |within| another
// counts as fired when that one is.
class QpdfCancel {
 public:
  explicit QpdfCancel(std::shared_ptr<const QpdfCancel> within = nullptr);
  ~QpdfCancel();
  QpdfCancel(const QpdfCancel&) = delete;
  QpdfCancel& operator=(const QpdfCancel&) = delete;

  void fire() const;
  bool fired() const;
  // event_fds lists the event descriptors that become readable when this
  // cancel or one it is within fires; an entry of -1 is one the system
  // could not make, which a watcher can only learn of by asking fired().
  std::vector<int> event_fds() const;

 private:
  mutable std::atomic<bool> fired_{false};
  int fd_ = -1;
  std::shared_ptr<const QpdfCancel> within_;
};

// QpdfRunTime: one finished run as the benchmark sees it: its first qpdf
// argument, when it started (seconds since the log was made), its wall time
// and the processor time of the process and all it waited for (in the
// sandbox that is the launcher's alone: it does not reap qpdf itself).
struct QpdfRunTime {
  std::string label;
  double started_seconds = 0;
  double wall_seconds = 0;
  double cpu_seconds = 0;
};

// QpdfRunLog: where runs that ended with their process reaped record their
// times, from any thread.
class QpdfRunLog {
 public:
  QpdfRunLog();
  void add(QpdfRunTime run);
  double seconds_since_made() const;
  // runs returns the runs recorded so far in the order they started.
  std::vector<QpdfRunTime> runs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<QpdfRunTime> runs_;
  int64_t made_ns_ = 0;
};

// QpdfConfig: how qpdf is run. |bin| is a path or a bare name looked up on
// PATH; with |sandbox| the process runs inside bubblewrap; |memory_bound| is
// the address space each run may take (0: none); every run watches |cancel|
// when there is one, and records its times in |log| when there is one.
struct QpdfConfig {
  std::string bin;
  bool sandbox = false;
  uint64_t memory_bound = kQpdfMemoryBound;
  std::shared_ptr<const QpdfCancel> cancel;
  std::shared_ptr<QpdfRunLog> log;
  // The folder of poppler's programs (pdftoppm, pdftotext) run the same way;
  // empty: found on PATH.
  std::string poppler_dir;
};

// Runs side by side: each run holds its memory bound (all of
// kRunsMemoryBound for a run without one) from before it starts until it has
// ended, and a run waits for its turn, in the order runs asked, until its
// bound fits beside the others' within kRunsMemoryBound (or physical memory,
// where that is less). runs_at_once returns how many runs of |memory_bound|
// fit at once, at least one; qpdf_runs_at_once how many of kQpdfMemoryBound.
size_t runs_at_once(uint64_t memory_bound);
size_t qpdf_runs_at_once();

// with_own_cancel returns |config| with a fresh cancel within its own, so
// that a group of runs can be ended without ending the caller's others.
QpdfConfig with_own_cancel(const QpdfConfig& config);

// QpdfRun: one finished process. |status| is the exit code (0-255), or -1
// when the process ended by a signal.
struct QpdfRun {
  std::vector<uint8_t> stdout_data;
  int32_t status = 0;
  std::vector<uint8_t> stderr_data;
};

// QpdfTimeout: a run's time limit.
struct QpdfTimeout {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
};

// PipeSink: takes a run's standard output as it arrives, for a caller that
// turns it into something else as it reads (the renderer's drawn pages), so
// that the output is never held whole and copied again. Called on the run's
// reader thread, one piece after another; the runner holds it as long as
// that thread may call it, even past the end of a run it ended.
class PipeSink {
 public:
  virtual ~PipeSink() = default;
  // take gets the next bytes; false refuses the rest, and the run then
  // fails with "read stdout: " and kPipeSinkRefused.
  virtual bool take(std::span<const uint8_t> bytes) = 0;
};
inline constexpr const char* kPipeSinkRefused = "the output was refused by its reader";

// QpdfCommand: a program and its arguments, ready to start. |sandboxed| marks
// a command that wraps the qpdf executable in bubblewrap; the runner then
// checks that the executable exists before starting the sandbox, so a missing
// qpdf reads the same with and without it.
//
// |output_file|, when set, is a new file in a private work folder that takes
// qpdf's output in place of a pipe: named in the arguments (the sandbox makes
// the folder writable), or, with |stdout_to_file|, made by the runner and
// given to qpdf as its standard output. The file is held to the standard
// output's cap (its size limit, RLIMIT_FSIZE, is the cap + 1, so a larger
// output is the same overflow), read back as the run's stdout_data, and only
// a regular file is read.
struct QpdfCommand {
  std::string program;
  std::vector<std::string> args;
  bool sandboxed = false;
  std::string label;  // the first qpdf argument, for the run's log entry
  std::string output_file;
  bool stdout_to_file = false;
  // Called once qpdf has ended, before |output_file| is read into memory: a
  // caller still holding memory of its own can hold the read back until
  // that is released.
  std::function<void()> before_output_read;
  // Where standard output goes as it arrives, when set, in place of the
  // run's stdout_data (which stays empty); held to the same cap.
  std::shared_ptr<PipeSink> stdout_sink;
};

// PipeRead: what one pipe reader reports.
struct PipeRead {
  enum class Kind { Data, Overflow, Failed };
  Kind kind = Kind::Data;
  std::vector<uint8_t> data;  // Data only
  std::string error;          // Failed only
};

// QpdfChild: a started process and the runner's end of its standard input.
struct QpdfChild {
  pid_t pid = -1;
  int stdin_fd = -1;
  bool reaped = false;
};

// locate_qpdf returns the configuration every desktop command uses: QPDF_BIN
// when set (unchanged, even empty or missing), else the first "qpdf" or
// "qpdf-*" (not "*.dylib") regular executable file in the running
// executable's own directory, else the bare name "qpdf"; always sandboxed.
// Never fails.
QpdfConfig locate_qpdf();

// qpdf_config_from_env returns {QPDF_BIN or "qpdf", sandbox false}.
QpdfConfig qpdf_config_from_env();

// qpdf_timeout returns the run timeout: QPDF_TIMEOUT_SECS read once per
// process (an optional "+" and decimal digits fitting 64 bits), else 120 s.
QpdfTimeout qpdf_timeout();

// quote_path returns |path| in double quotes with special characters escaped
// and every byte that is not UTF-8 written as \xHH.
std::string quote_path(std::string_view path);

// path_arg returns |path| made absolute (so that a name beginning with "-"
// can never read as an option) as UTF-8 text, or EngineError kind Io
// "non-utf8 path: {}".
Result<std::string, EngineError> path_arg(std::string_view path);

// qpdf_command returns the command that runs |config|.bin with |args|:
// directly, or inside bubblewrap with a read-only root, a private /dev and
// /proc, no network or other shared namespace, no capabilities, its own
// session, and only the per-user temporary directory writable.
QpdfCommand qpdf_command(const QpdfConfig& config, const std::vector<std::string>& args);

// run_qpdf_process starts |command| in a process group of its own, writes
// |stdin_payload| (borrowed, at most 8,192 bytes; absent or empty closes
// standard input at once), collects both outputs within their caps and waits
// at most |timeout|, after waiting for its turn (runs_at_once). A run on a
// thread with a work deadline (deadline.hpp) ends when that deadline does,
// waiting or going, whatever |timeout| says. Returns the finished run, or
// EngineError kind Qpdf with the failure's sentence (kQpdfCancelled when
// |config|.cancel fires first, kQpdfJobTimeUp when the job's deadline
// passes); every failure after the start kills the process group and reaps
// the child.
Result<QpdfRun, EngineError> run_qpdf_process(const QpdfConfig& config, const QpdfCommand& command,
                                              std::optional<std::span<const uint8_t>> stdin_payload,
                                              QpdfTimeout timeout);

// run_qpdf_process_from_file is run_qpdf_process with standard input the
// open file |stdin_file| (borrowed, read from its current position, with no
// size limit): a file qpdf opens again by name through /dev/stdin, which must
// be seekable, as a job JSON file is.
Result<QpdfRun, EngineError> run_qpdf_process_from_file(const QpdfConfig& config, const QpdfCommand& command,
                                                        int stdin_file, QpdfTimeout timeout);

// qpdf_exit_message returns the sentence for a failed exit with |status|.
std::string qpdf_exit_message(int32_t status, std::span<const uint8_t> stderr_data);

// qpdf_warning_message returns the sentence for exit code 3 where warnings
// are not accepted.
std::string qpdf_warning_message(std::span<const uint8_t> stderr_data);

// qpdf_stderr_overflow_message returns the sentence for a run whose reports
// passed kQpdfStderrCap, naming the kinds of damage the first of them name.
std::string qpdf_stderr_overflow_message(std::span<const uint8_t> stderr_head);

// run_qpdf runs |args| under |config| with no input and qpdf_timeout();
// exit codes 0 and 3 yield standard output, any other the exit sentence.
// With |output_file| qpdf's standard output goes to that new file (see
// QpdfCommand).
Result<std::vector<uint8_t>, EngineError> run_qpdf(const QpdfConfig& config, const std::vector<std::string>& args,
                                                   const std::string& output_file = {});

// kill_child kills |child|'s process group unless the child was already
// reaped, closes standard input and reaps the child. Never fails.
void kill_child(QpdfChild& child);

// ---- The fixed command lines -------------------------------------------
//
// Every operation but qpdf_version takes file paths, which pass through
// path_arg first. Files qpdf writes must lie below per_user_temp_dir(), the
// only place the sandbox lets it write.

// kQpdfDescriptionUnreadable: the sentence for a description that is not
// JSON (or nests deeper than 127 levels).
inline constexpr const char* kQpdfDescriptionUnreadable =
    "qpdf's description of the document could not be read; it cannot be redacted safely";

// qpdf_describe returns qpdf's JSON description of every object of |input|
// without stream data.
Result<Json, EngineError> qpdf_describe(const QpdfConfig& config, std::string_view input);

// qpdf_qdf returns the normalised copy of |input|: object streams written out
// as plain objects, every stream decoded. |before_read|, when given, is called
// once qpdf has ended and before the copy is read into memory.
Result<std::vector<uint8_t>, EngineError> qpdf_qdf(const QpdfConfig& config, std::string_view input,
                                                   std::function<void()> before_read = {});

// qpdf_qdf_checked returns the same copy, refused when qpdf reports warnings
// or the copy exceeds the output cap.
Result<std::vector<uint8_t>, EngineError> qpdf_qdf_checked(const QpdfConfig& config, std::string_view input);

// qpdf_finalise writes the final file |output| from |input|: object streams
// generated, streams recompressed, a deterministic ID, PDF version |version|.
Result<void, EngineError> qpdf_finalise(const QpdfConfig& config, std::string_view input, std::string_view output,
                                        std::string_view version);

// qpdf_version returns the first line of "qpdf --version" (run directly,
// never sandboxed, 10 s), or nothing when it cannot run or prints nothing.
std::optional<std::string> qpdf_version(const QpdfConfig& config);

// QpdfDecrypted: the outcome of qpdf_decrypt that is not an error.
struct QpdfDecrypted {
  bool wrong_password = false;
  std::vector<uint8_t> bytes;  // the decrypted document; empty on a wrong password
};

// qpdf_decrypt opens the encrypted |input| with |password| (at most 8,191
// bytes; given to qpdf on standard input only): a probe description checked
// against the file's bytes, then the decryption, whose output is the same
// bytes on every run for one file and password. The password stays the
// caller's to wipe; the module's own copy is zeroed on every path.
Result<QpdfDecrypted, EngineError> qpdf_decrypt(const QpdfConfig& config, std::string_view input,
                                                std::span<const uint8_t> password);

// kEncryptPasswordRefusal: why a user password is refused before qpdf runs.
inline constexpr const char* kEncryptPasswordRefusal = "encryption password must not contain newline or NUL characters";

// qpdf_encrypt returns |input| encrypted with AES-256 (revision 6):
// |user_password| opens it, and a fresh random owner password, which nobody
// keeps, holds the owner's rights. Both passwords reach qpdf only inside its
// job JSON, read from a seekable memory file that is its standard input
// (where the system has none, a 0600 file beside |input|); no argument
// carries either. The JSON text, the owner password, the job file and qpdf's
// standard error are zeroed on every path; the user password stays the
// caller's to wipe. Exit codes 0 and 3 yield the encrypted bytes. Failures,
// kind Qpdf: kEncryptPasswordRefusal for a password holding a line feed,
// carriage return or NUL (before anything runs), "generate owner password:
// {}", "job file: {}", the runner's sentences, or qpdf_exit_message.
Result<std::vector<uint8_t>, EngineError> qpdf_encrypt(const QpdfConfig& config, std::string_view input,
                                                       std::string_view user_password);

}  // namespace veskar
