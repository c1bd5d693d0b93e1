// Verify of a password-protected output: the file is opened with its
// password the way the export opened it when it recorded the digest, and
// the SHA-256 of what qpdf answers is compared with the digest the report
// saved beside the output recorded. That report carries no seal, so the
// answer says what it is: the content matches what the report describes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/qpdf/qpdf.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// verify_protected_output opens |pdf| with |password| (decrypt_pdf, so a
// rejected password is kWrongPassword) and answers
// {file_sha256, decrypted_sha256, qpdf_version, report, report_error,
// matches}: report is null without |report_text|, else the report's
// recorded_decrypted_sha256 (null in reports made before it was recorded),
// content_sha256 (the content before encryption, as reported), input_sha256,
// source_filename, output_filename, all_passed, created_at, veskar_version,
// qpdf_version, region_count, page_count and warnings; report_error is the
// sentence when the text is not a version-1 report (then report is null);
// matches is true or false when a recorded digest was compared, else null.
Result<OrderedJson> verify_protected_output(const QpdfConfig& config, std::string_view pdf, SensitiveText password,
                                            std::optional<std::string_view> report_text);

// The name the export gives the report of a password-protected output:
// the output's own path with this suffix.
inline constexpr std::string_view kProtectedReportSuffix = ".audit.json";

// read_report_beside reads the report saved beside |pdf_path| (no link
// followed, bounded): text absent and no error when there is none; the
// error sentence ("the report beside it cannot be read: {}") when there is
// one that cannot be read.
struct ProtectedReport {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
ProtectedReport read_report_beside(const std::string& pdf_path);

// add_verify_protected_command puts "verify_protected_output" {pdf, path,
// password} in |router|, run on the main thread: |path| is the file the
// open dialog approved (refused as a read otherwise) and the report read is
// the one beside it; the password is wiped once read.
void add_verify_protected_command(CommandRouter& router, ApprovedReadPaths& read_paths, ApprovedWritePaths& write_paths,
                                  std::function<QpdfConfig()> qpdf = locate_qpdf);

}  // namespace veskar
