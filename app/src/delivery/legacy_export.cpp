#include "veskar/delivery/legacy_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/config/build_facts.hpp"
#include "veskar/delivery/decrypt.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar {
namespace {

// legacy_zero_in_place overwrites the regular file at |path| with zeros over
// its whole length, in place, so that every name the file has (a hard link
// made behind our back included) reads zeros; a missing file is fine.
void legacy_zero_in_place(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    static constexpr std::array<uint8_t, 65536> kZeros{};
    const auto size = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    while (at < size) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kZeros.size(), size - at));
      const ssize_t n = pwrite(fd, kZeros.data(), chunk, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<uint64_t>(n);
    }
    (void)fsync(fd);
  }
  close(fd);
}

}  // namespace

Provenance legacy_report_provenance(std::optional<std::string> qpdf_version) {
  Provenance p;
  p.veskar_version = std::string(kProgramVersion);
  p.engine_version = std::string(kProgramVersion);
  p.qpdf_version = std::move(qpdf_version);
  p.platform = std::string(kReportPlatform);
  p.build_sha = engine_commit_short();
  p.decision_channel = std::string(kLegacyDecisionChannel);
  return p;
}

Result<LegacyOutput> finish_legacy_output(std::span<const uint8_t> output, AuditReport report,
                                          const SensitiveText& password, const QpdfConfig& config,
                                          std::vector<std::string>& warnings) {
  // Nothing seals an encrypted output: a signature block would promise a
  // check no reader without the password can make.
  report.signature.reset();
  std::string audit_json;
  try {
    audit_json = write_audit_v1(report);
  } catch (const std::exception& e) {
    return fail(std::string("serialize audit: ") + e.what());
  }

  auto dir = make_work_dir("veskar-encrypt-");
  if (!dir.ok()) return fail("temp dir: " + dir.error());
  const std::string plain = dir->file("plain.pdf");

  auto encrypted = [&]() -> Result<std::vector<uint8_t>> {
    if (auto written = write_new_private_file(plain, output); !written.ok())
      return fail("stage output: " + written.error());
    if (password.empty()) return fail(std::string(kEmptyEncryptionPassword));
    auto run = qpdf_encrypt(config, plain, password.view());
    if (!run.ok()) return fail(engine_error_text(run.error()));
    return std::move(*run);
  }();

  // The working copy is the output without its encryption: zeros first, so
  // that any name it still has, and a folder that resists removal, hold
  // nothing of it.
  legacy_zero_in_place(plain);
  const std::string dir_path = dir->path();
  dir->release();
  struct stat st {};
  if (lstat(dir_path.c_str(), &st) == 0) {
    warnings.push_back("could not delete the temporary working copy at " + dir_path +
                       " (overwritten with zeros) — remove it manually if it remains");
  }

  if (!encrypted.ok()) return fail(encrypted.take_error());
  return LegacyOutput{std::move(*encrypted), std::move(report), std::move(audit_json)};
}

Result<void> record_decrypted_digest(LegacyOutput& out, const SensitiveText& password, const QpdfConfig& config) {
  auto opened = decrypt_pdf(config, out.pdf, SensitiveText(password));
  if (!opened.ok()) return fail(std::string(kProtectedOutputUnopened) + opened.error());
  out.report.document.decrypted_output_sha256 = sha256_hex(*opened);
  try {
    out.audit_json = write_audit_v1(out.report);
  } catch (const std::exception& e) {
    return fail(std::string("serialize audit: ") + e.what());
  }
  return {};
}

}  // namespace veskar
