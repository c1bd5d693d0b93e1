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

// How the answers name the report read: the one the export saved beside
// the output, or one the person chose in the open dialog.
inline constexpr std::string_view kReportBeside = "the report beside it";
inline constexpr std::string_view kReportChosen = "the report you chose";

// Every report this program writes names a schema of this family.
inline constexpr std::string_view kAuditSchemaFamily = "veskar.audit/";

// verify_protected_output opens |pdf| with |password| (decrypt_pdf, so a
// rejected password is kWrongPassword) and answers
// {file_sha256, decrypted_sha256, qpdf_version, report, report_error,
// report_of_other_file, matches}: report is null without |report_text|,
// else the report's recorded_decrypted_sha256 (null in reports made before
// it was recorded), content_sha256 (the content before encryption, as
// reported), input_sha256, source_filename, output_filename, all_passed,
// created_at, veskar_version, qpdf_version, region_count, page_count and
// warnings; report_error is the sentence (its subject |which|) when the text
// is not a version-1 report (then report is null); report_of_other_file is
// true when it is this program's report of another kind of output, which
// belongs to a different file; matches is true or false when a recorded
// digest was compared, else null.
Result<OrderedJson> verify_protected_output(const QpdfConfig& config, std::string_view pdf, SensitiveText password,
                                            std::optional<std::string_view> report_text,
                                            std::string_view which = kReportBeside);

// The name the export gives the report of a password-protected output:
// the output's own path with this suffix.
inline constexpr std::string_view kProtectedReportSuffix = ".audit.json";

// read_protected_report reads the report at |report_path| (no link
// followed, bounded): text absent and no error when there is none; the
// error sentence ("{which} cannot be read: {}") when there is one that
// cannot be read. read_report_beside reads the one saved beside |pdf_path|.
struct ProtectedReport {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
ProtectedReport read_protected_report(const std::string& report_path, std::string_view which);
ProtectedReport read_report_beside(const std::string& pdf_path);

// add_verify_protected_command puts "verify_protected_output" {pdf, path,
// password, reportPath?} in |router|, run on the main thread: |path| is the
// file the open dialog approved (refused as a read otherwise) and the report
// read is the one beside it, or |reportPath| when given (approved the same
// way); the password is wiped once read.
void add_verify_protected_command(CommandRouter& router, ApprovedReadPaths& read_paths, ApprovedWritePaths& write_paths,
                                  std::function<QpdfConfig()> qpdf = locate_qpdf);

}  // namespace veskar
