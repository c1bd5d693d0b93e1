// The Check flow: check_pdf reads a file the user picked once, checks it as
// one blocking job (check_any_pdf), reports each step to the interface as
// the event "check-progress", remembers the answer's digest and state per
// path in CheckSession (so a later save can refuse a file or verdict that
// changed) and answers the result view. cancel_check stops running checks
// at their next step. Nothing is written to disk.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/batch_manifest/terms_mac.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/router/guarded.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

inline constexpr std::string_view kCheckProgressEvent = "check-progress";
inline constexpr uint64_t kCheckStepCount = 5;
inline constexpr std::array<std::string_view, kCheckStepCount> kCheckStepLabels = {
    "Opening the file", "Metadata, layers, attachments, links, earlier versions, comments and forms",
    "Text on every page, and text under boxes", "Accessibility and alternate text",
    "Building and verifying the result"};
// The most paths CheckSession remembers.
inline constexpr size_t kCheckRecordLimit = 64;

inline constexpr std::string_view kNotRegularCheck = "refusing to check: not a regular file";
inline constexpr std::string_view kCheckCancelledSentence = "Check cancelled";
inline constexpr std::string_view kCheckSessionPoisoned = "check-session state poisoned";

// CheckSessionRecord (the report builder owns the name CheckRecord): the latest answer for one path text (matched byte
// for byte).
struct CheckSessionRecord {
  std::string path;
  std::string sha256;
  CheckState state = CheckState::CannotVerify;
  bool operator==(const CheckSessionRecord&) const = default;
};

// CheckSession: the process's one record of checks, never written to disk.
// A cancel advances |cancel_generation|; a check stops at its next step once
// the generation differs from the one it started under, so a cancel is never
// lost to a check that starts right after it, and a cancel sent while no
// check runs stops nothing.
struct CheckSession {
  std::atomic<uint64_t> cancel_generation{0};
  Guarded<std::vector<CheckSessionRecord>> records;
};

// CheckEmitter sends one "check-progress" payload to the interface, from
// whichever thread the check runs on.
using CheckEmitter = std::function<Status(const OrderedJson& payload)>;

// CheckServices: what the check commands use; every reference must outlive
// the router they are put in.
struct CheckServices {
  ApprovedReadPaths& read_paths;
  ApprovedWritePaths& write_paths;
  CheckSession& session;
  batch::BlockingJobPool& jobs;
  CheckEmitter emit;
  std::string veskar_version;
  std::string build_sha;
  // Runs between the path's lstat and its opening (tests swap files there).
  std::function<void(const std::string&)> after_stat;
};

// new_check_key: a one-time Ed25519 key from 32 bytes of operating-system
// randomness (wiped once the key is made), or "check key: {}".
Result<Ed25519SigningKey> new_check_key();

// read_checked_file reads |path| once from one descriptor: "stat failed: {}"
// when lstat fails, kNotRegularCheck for anything but a regular file (a
// link, FIFO, folder or device, or a file swapped in after the lstat), "read
// failed: {}" otherwise, "read failed: file exceeds 2147483648 bytes" beyond
// the read limit. |after_stat| runs between the lstat and the opening.
Result<std::string> read_checked_file(const std::string& path,
                                      const std::function<void(const std::string&)>& after_stat = {});

// check_progress_steps: the five steps when |done| are finished.
OrderedJson check_progress_steps(uint64_t done);
// check_progress_payload: {done, total, steps} for |done| (at most 5).
OrderedJson check_progress_payload(uint64_t done);

// cancel_check asks every running check to stop at its next step.
void cancel_check(CheckSession& session);

// run_check_task is the blocking job of check_pdf for an approved |path|. It
// stops at its next step once the session's generation differs from
// |started| (left out: the generation as the task begins).
Result<CheckResultView> run_check_task(CheckServices& services, const std::string& path, uint64_t started);
Result<CheckResultView> run_check_task(CheckServices& services, const std::string& path);

// check_pdf is the command body: the read approval, then run_check_task as
// one blocking job ("the check stopped unexpectedly: {}" when the job
// itself fails), answering the view as its JSON object. The check counts as
// running from the command's start: a cancel sent while it is still being
// approved or keyed stops it too.
Result<OrderedJson> check_pdf(CheckServices& services, const std::string& path);

// add_check_commands puts check_pdf (a task) and cancel_check (on the main
// thread) in |router|.
void add_check_commands(CommandRouter& router, CheckServices& services);

}  // namespace veskar
