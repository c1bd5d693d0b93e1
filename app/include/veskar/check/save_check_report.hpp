// Saving a Check's result beside the checked file: the sealed check report
// (".veskar-check.json") or a one-page certificate (".veskar-check.pdf")
// together with the sealed report it cites. Nothing is saved from memory:
// the file is read and checked again with the install's seal keys, and the
// save is refused when the file or its verdict changed since the Check the
// session remembers. Every file goes through the safe-publish routine, whose
// post-check re-reads what landed; nothing here opens a destination itself.
#pragma once

#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/batch_manifest/terms_mac.hpp"
#include "veskar/check/check_commands.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {

inline constexpr std::string_view kCheckReportSuffix = ".veskar-check.json";
inline constexpr std::string_view kCheckCertificateSuffix = ".veskar-check.pdf";

inline constexpr std::string_view kSaveNotChecked = "Check this file before saving a report about it.";
inline constexpr std::string_view kSaveFileChanged =
    "The file changed after it was checked. Check it again before saving.";
inline constexpr std::string_view kSaveResultChanged =
    "The result for this file changed. Check it again before saving.";
inline constexpr std::string_view kSaveNoSealedReport =
    "Veskar could not verify its own result for this file, so there is no sealed report to save.";
inline constexpr std::string_view kSaveReportSealInvalid = "the sealed report's seal did not verify";

// CheckReportKind: what a save writes. "sealed_report" and "report" both
// name the sealed report.
enum class CheckReportKind { SealedReport, Certificate };

// SaveCheckServices: the Check's services (approvals, session, jobs, the
// program's version and commit) and the install's seal key loader.
struct SaveCheckServices {
  CheckServices& check;
  batch::SealKeyLoader load_seal_keys = [] { return load_or_create_seal_key(); };
};

// check_report_kind maps the command's |kind| text, or answers
// "unknown report kind {}" with the text quoted as a string literal.
Result<CheckReportKind> check_report_kind(std::string_view kind);

// save_check_report_task is the blocking job for an approved |path|: the
// session's record, the file read again, the keys (one-time keys, recorded
// as such, when the install's cannot be had), a fresh check, then the
// publishes. Answers the path of the file the kind asked for.
Result<std::string> save_check_report_task(SaveCheckServices& services, const std::string& path, CheckReportKind kind);

// save_check_report is the command body: the read approval, the kind, then
// the task as one blocking job ("saving stopped unexpectedly: {}" when the
// job itself fails).
Result<std::string> save_check_report(SaveCheckServices& services, const std::string& path, std::string_view kind);

// add_save_check_report_command puts save_check_report (a task) in |router|.
void add_save_check_report_command(CommandRouter& router, SaveCheckServices& services);

}  // namespace veskar
