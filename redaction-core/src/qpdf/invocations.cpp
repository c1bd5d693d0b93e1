#include "veskar/qpdf/qpdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qpdf/internal.hpp"
#include "qpdf/text.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/qpdf/description.hpp"
#include "veskar/qpdf/expansion.hpp"

namespace veskar {
namespace {

constexpr QpdfTimeout kVersionTimeout{10, 0};

std::string_view as_text(const std::vector<uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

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

}  // namespace

namespace qpdf_internal {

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
  auto out = run_qpdf(config, {"--json=2", "--json-key=qpdf", "--json-stream-data=none", "--no-warn", *in});
  if (!out.ok()) return fail(out.take_error());
  return parse_description(*out);
}

Result<std::vector<uint8_t>, EngineError> qpdf_qdf(const QpdfConfig& config, std::string_view input) {
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  return run_qpdf(config, {"--qdf", "--object-streams=disable", "--decode-level=all", "--no-warn", *in, "-"});
}

Result<std::vector<uint8_t>, EngineError> qpdf_qdf_checked(const QpdfConfig& config, std::string_view input) {
  auto in = path_arg(input);
  if (!in.ok()) return fail(in.take_error());
  // A file whose streams inflate past the output cap is refused before qpdf
  // spends minutes decoding it; qpdf's own cap stays behind this for what
  // the measurement cannot decode.
  {
    auto file = read_input(*in);
    if (!file.ok()) return fail(file.take_error());
    if (auto measured = check_stream_expansion(*file); !measured.ok()) return fail(measured.take_error());
  }
  // Without --no-warn qpdf reports every repair through exit code 3.
  const QpdfCommand cmd = qpdf_command(config, {"--qdf", "--object-streams=disable", "--decode-level=all", *in, "-"});
  auto run = run_qpdf_process(config, cmd, std::nullopt, qpdf_timeout());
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

  const QpdfCommand decrypt = qpdf_command(config, {"--password-file=-", "--decrypt", "--no-warn", *in, "-"});
  auto run = run_qpdf_process(config, decrypt, payload.bytes(), qpdf_timeout());
  if (!run.ok()) return fail(run.take_error());
  if (run->status != 0 && run->status != 3) {
    if (says_invalid_password(run->stderr_data)) return QpdfDecrypted{true, {}};
    return fail(EngineError::qpdf(qpdf_exit_message(run->status, run->stderr_data)));
  }
  return QpdfDecrypted{false, std::move(run->stdout_data)};
}

}  // namespace veskar
