#include "veskar/qpdf/qpdf.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "qpdf/internal.hpp"
#include "qpdf/text.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json_string.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/random.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/qpdf/description.hpp"
#include "veskar/qpdf/expansion.hpp"

namespace veskar {
namespace {

constexpr QpdfTimeout kVersionTimeout{10, 0};

std::string_view as_text(const std::vector<uint8_t>& v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

Result<Json, EngineError> parse_description(const std::vector<uint8_t>& out) {
  JsonReadOptions options;
  options.max_depth = 127;
  auto json = parse_json(as_text(out), options);
  if (!json.ok()) return fail(EngineError::qpdf(kQpdfDescriptionUnreadable));
  return std::move(*json);
}

// read_input reads the whole file at |path|; failure: kind Io with the
// system's text.
Result<std::vector<uint8_t>, EngineError> read_input(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(EngineError::io(io_error_string(errno)));
  std::vector<uint8_t> data;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      return fail(EngineError::io(io_error_string(e)));
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  close(fd);
  return data;
}

bool says_invalid_password(const std::vector<uint8_t>& stderr_data) {
  return qpdf_text::lossy_utf8(stderr_data).find("invalid password") != std::string::npos;
}

// qpdf_write_all_at writes |data| to |fd| from offset |at|; false on failure.
bool qpdf_write_all_at(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

namespace qpdf_internal {

Result<std::unique_ptr<JobFile>> JobFile::open(std::span<const uint8_t> json, const std::string& spill_dir,
                                               bool memory) {
  std::string path;
  int fd = memory ? memfd_create("veskar-job", MFD_CLOEXEC) : -1;
  if (fd < 0) {
    path = spill_dir + "/veskar-job.json";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(io_error_string(errno));
  }
  std::unique_ptr<JobFile> file(new JobFile(fd, std::move(path), json.size()));
  if (!qpdf_write_all_at(fd, json.data(), json.size(), 0) || lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno != 0 ? errno : EIO;
    return fail(io_error_string(err));
  }
  return file;
}

void JobFile::wipe() {
  if (wiped_ || fd_ < 0) return;
  wiped_ = true;
  static constexpr std::array<uint8_t, 4096> kZeros{};
  for (size_t at = 0; at < size_; at += kZeros.size()) {
    (void)qpdf_write_all_at(fd_, kZeros.data(), std::min(kZeros.size(), size_ - at), static_cast<off_t>(at));
  }
  if (!path_.empty()) {
    (void)fdatasync(fd_);
    (void)unlink(path_.c_str());
  }
}

JobFile::~JobFile() {
  wipe();
  if (fd_ >= 0) close(fd_);
}

PasswordPayload::PasswordPayload(std::span<const uint8_t> password)
    : buf_(new uint8_t[password.size() + 1]), size_(password.size() + 1) {
  if (!password.empty()) std::memcpy(buf_.get(), password.data(), password.size());
  buf_[password.size()] = '\n';
}

void PasswordPayload::wipe() {
  if (buf_) secure_wipe(buf_.get(), size_);
}

}  // namespace qpdf_internal

Result<Json, EngineError> qpdf_describe(const QpdfConfig& config, std::string_view input) {
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  // The description goes to a file rather than a pipe: qpdf writes it a few
  // dozen bytes at a time, and a pipe wakes its reader for each.
  auto work = make_work_dir("veskar-describe-");
  if (!work.ok()) return fail(EngineError::io("description: " + work.error()));
  // Warnings stay on: qpdf words an allocation its memory bound refused as a
  // warning and goes on without that object stream, so with --no-warn such a
  // description would read as complete.
  auto out =
      run_qpdf(config, {"--json=2", "--json-key=qpdf", "--json-stream-data=none", *in}, work->file("description.json"));
  if (!out.ok()) return fail(out.take_error());
  return parse_description(*out);
}

namespace {

// run_qdf has qpdf write the normalised copy of |in| to a file of its own in
// a fresh private folder, removed on return, and answers the run with the
// copy as its output. On its standard output qpdf writes a copy a few dozen
// bytes at a time (tens of thousands of pipe writes, each waking the reader,
// for a manual of a few MB); to a file it names, in about a thousand.
Result<QpdfRun, EngineError> run_qdf(const QpdfConfig& config, const std::string& in,
                                     std::function<void()> before_read = {}) {
  auto work = make_work_dir("veskar-qdf-");
  if (!work.ok()) return fail(EngineError::io("normalised copy: " + work.error()));
  const std::string out = work->file("normalised.pdf");
  // Warnings stay on, as for the description: a stream qpdf could not decode
  // within its memory bound is otherwise written still encoded, silently.
  QpdfCommand cmd = qpdf_command(config, {"--qdf", "--object-streams=disable", "--decode-level=all", in, out});
  cmd.output_file = out;
  cmd.before_output_read = std::move(before_read);
  return run_qpdf_process(config, cmd, std::nullopt, qpdf_timeout());
}

}  // namespace

Result<std::vector<uint8_t>, EngineError> qpdf_qdf(const QpdfConfig& config, std::string_view input,
                                                   std::function<void()> before_read) {
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  auto run = run_qdf(config, *in, std::move(before_read));
  if (!run.ok()) return fail(run.take_error());
  if (run->status != 0 && run->status != 3)
    return fail(EngineError::qpdf(qpdf_exit_message(run->status, run->stderr_data)));
  return std::move(run->stdout_data);
}

Result<std::vector<uint8_t>, EngineError> qpdf_qdf_checked(const QpdfConfig& config, std::string_view input) {
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  // A file whose streams inflate past the output cap is refused before qpdf
  // spends minutes decoding it; qpdf's own cap stays behind this for what
  // the measurement cannot decode. With a thread to spare the measurement
  // runs beside qpdf: a refusal ends the run, and its answer is awaited
  // before the copy is read in, so the copy never meets the input in memory
  // and a refusal comes first whatever qpdf said.
  const QpdfConfig own = with_own_cancel(config);
  const bool beside = worker_threads() > 1;
  BesideTask<Result<void, EngineError>> measured(beside, [&]() -> Result<void, EngineError> {
    auto file = read_input(*in);
    Result<void, EngineError> answer = file.ok() ? check_stream_expansion(*file) : fail(file.take_error());
    if (!answer.ok()) own.cancel->fire();
    return answer;
  });
  if (!beside) {
    if (auto& answer = measured.get(); !answer.ok()) return fail(answer.take_error());
  }
  // Without --no-warn qpdf reports every repair through exit code 3.
  auto run = run_qdf(own, *in, [&] { measured.get(); });
  if (auto& answer = measured.get(); !answer.ok()) return fail(answer.take_error());
  if (!run.ok()) {
    EngineError e = run.take_error();
    if (e.kind == EngineErrorKind::Qpdf && e.message.starts_with("qpdf output exceeded"))
      return fail(expansion_refusal());
    return fail(std::move(e));
  }
  if (run->status == 0) return std::move(run->stdout_data);
  if (run->status == 3) return fail(EngineError::qpdf(qpdf_warning_message(run->stderr_data)));
  return fail(EngineError::qpdf(qpdf_exit_message(run->status, run->stderr_data)));
}

Result<void, EngineError> qpdf_finalise(const QpdfConfig& config, std::string_view input, std::string_view output,
                                        std::string_view version) {
  const std::string force = "--force-version=" + std::string(version);
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  auto out = path_arg(output);
  if (!out.ok()) return fail(out.take_error());
  auto run = run_qpdf(config, {"--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                               "--deterministic-id", force, "--no-warn", *in, *out});
  if (!run.ok()) return fail(run.take_error());
  return {};
}

std::optional<std::string> qpdf_version(const QpdfConfig& config) {
  // Run directly: the version probe reads nothing and writes nothing.
  const QpdfCommand cmd{config.bin, {"--version"}, false};
  auto run = run_qpdf_process(config, cmd, std::nullopt, kVersionTimeout);
  if (!run.ok() || run->stdout_data.empty()) return std::nullopt;
  const std::string text = qpdf_text::lossy_utf8(run->stdout_data);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  line = qpdf_text::trim_start_white(line);
  while (!line.empty() && std::strchr(" \t\r\n\f\v", line.back()) != nullptr) line.remove_suffix(1);
  return std::string(line);
}

Result<QpdfDecrypted, EngineError> qpdf_decrypt(const QpdfConfig& config, std::string_view input,
                                                std::span<const uint8_t> password) {
  // Zeroed on every return by its destructor.
  qpdf_internal::PasswordPayload payload(password);
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());

  const QpdfCommand probe = qpdf_command(
      config, {"--password-file=-", "--json=2", "--json-key=qpdf", "--json-stream-data=none", "--no-warn", *in});
  auto described = run_qpdf_process(config, probe, payload.bytes(), qpdf_timeout());
  if (!described.ok()) return fail(described.take_error());
  if (described->status != 0 && described->status != 3) {
    if (says_invalid_password(described->stderr_data)) return QpdfDecrypted{true, {}};
    return fail(EngineError::qpdf(qpdf_exit_message(described->status, described->stderr_data)));
  }
  auto description = parse_description(described->stdout_data);
  if (!description.ok()) return fail(description.take_error());
  auto file = read_input(*in);
  if (!file.ok()) return fail(file.take_error());
  if (auto checked = check_qpdf_description(*description, *file); !checked.ok()) return fail(checked.take_error());

  // Without --deterministic-id qpdf draws the trailer's second /ID at random,
  // so one file and password would give different bytes on every run.
  const QpdfCommand decrypt =
      qpdf_command(config, {"--password-file=-", "--decrypt", "--deterministic-id", "--no-warn", *in, "-"});
  auto run = run_qpdf_process(config, decrypt, payload.bytes(), qpdf_timeout());
  if (!run.ok()) return fail(run.take_error());
  if (run->status != 0 && run->status != 3) {
    if (says_invalid_password(run->stderr_data)) return QpdfDecrypted{true, {}};
    return fail(EngineError::qpdf(qpdf_exit_message(run->status, run->stderr_data)));
  }
  return QpdfDecrypted{false, std::move(run->stdout_data)};
}

Result<std::vector<uint8_t>, EngineError> qpdf_encrypt(const QpdfConfig& config, std::string_view input,
                                                       std::string_view user_password) {
  // The password must stay one password whatever reads it: qpdf keeps C
  // strings, and a line break is where older argument files ended a value.
  if (user_password.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return fail(EngineError::qpdf(kEncryptPasswordRefusal));
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());

  SensitiveText owner;
  {
    std::array<uint8_t, 16> random{};
    if (auto drawn = os_random_bytes(random); !drawn.ok()) {
      secure_wipe(random.data(), random.size());
      return fail(EngineError::qpdf("generate owner password: " + drawn.error()));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    owner.reserve(2 * random.size());
    for (const uint8_t b : random) {
      owner += kHex[b >> 4];
      owner += kHex[b & 0xf];
    }
    secure_wipe(random.data(), random.size());
  }

  // Passwords on a command line are visible to every process of the user
  // and, in qpdf's positional form, read as options when they begin with
  // "-"; the job JSON carries them as plain strings.
  SensitiveText job;
  job.reserve(128 + user_password.size() * 6);
  job += R"({"outputFile":"-","encrypt":{"userPassword":)";
  append_json_string(job, user_password);
  job += R"(,"ownerPassword":)";
  append_json_string(job, owner.view());
  job += R"(,"256bit":{}}})";

  const std::string spill_dir = in->substr(0, std::max<size_t>(in->rfind('/'), 1));
  auto file = qpdf_internal::JobFile::open({reinterpret_cast<const uint8_t*>(job.data()), job.size()}, spill_dir);
  if (!file.ok()) return fail(EngineError::qpdf("job file: " + file.error()));

  const QpdfCommand cmd = qpdf_command(config, {"--no-warn", "--job-json-file=/dev/stdin", *in});
  auto run = run_qpdf_process_from_file(config, cmd, (*file)->fd(), qpdf_timeout());
  (*file)->wipe();
  if (!run.ok()) return fail(run.take_error());
  // qpdf may quote what it was given when it refuses it.
  const std::string refusal =
      run->status != 0 && run->status != 3 ? qpdf_exit_message(run->status, run->stderr_data) : std::string();
  secure_wipe(run->stderr_data.data(), run->stderr_data.size());
  if (!refusal.empty()) return fail(EngineError::qpdf(refusal));
  return std::move(run->stdout_data);
}

}  // namespace veskar
