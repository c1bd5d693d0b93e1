/*
 * Runs a PDF check as a job and keeps its latest answer per path for the session. The check
 * command notes the cancel generation, has the path approved, then hands the job the reading,
 * checking and recording. Progress goes out through the emitter while the check runs, and
 * cancelling only adds to a counter the running check compares at each step. The stored records
 * are shared state: a later save looks its path up there.
 */
#include "veskar/check/check_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

#include "veskar/base/clock.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/random.hpp"
#include "veskar/router/bounded_read.hpp"

namespace veskar {
namespace {

// A time that cannot be formatted becomes an empty string, so it does not fail the check.
std::string check_time_now() {
  auto formatted = format_rfc3339_utc(std::chrono::system_clock::now());
  return formatted.ok() ? std::move(formatted).value() : std::string();
}

// emit_check_progress sends |payload|; the Check goes on when the interface
// cannot be told.
void emit_check_progress(const CheckEmitter& emit, const OrderedJson& payload) {
  if (!emit) return;
  Status sent = emit(payload);
  if (!sent.ok()) std::fprintf(stderr, "failed to emit check progress: %s\n", sent.error().c_str());
}

// store_check_record keeps the latest answer for |path|, dropping the oldest
// path when the session is full.
Status store_check_record(CheckSession& session, CheckSessionRecord record) {
  const bool stored = session.records.with([&](std::vector<CheckSessionRecord>& records) {
    // Erasing the path's earlier answer first keeps one record per path and moves a rechecked path
    // to the back, so the front is the oldest. It also means that rechecking a path in a full
    // session drops no other path.
    std::erase_if(records, [&](const CheckSessionRecord& r) { return r.path == record.path; });
    if (records.size() >= kCheckRecordLimit) records.erase(records.begin());
    records.push_back(std::move(record));
  });
  if (!stored) return fail(std::string(kCheckSessionPoisoned));
  return {};
}

}  // namespace

Result<Ed25519SigningKey> new_check_key() {
  std::array<uint8_t, 32> seed{};
  if (Status drawn = os_random_bytes(seed); !drawn.ok()) {
    // A failed draw may have filled part of the seed, so it is wiped on this way out too.
    secure_wipe(seed.data(), seed.size());
    return fail("check key: " + drawn.error());
  }
  Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed);
  secure_wipe(seed.data(), seed.size());
  return key;
}

Result<std::string> read_checked_file(const std::string& path,
                                      const std::function<void(const std::string&)>& after_stat) {
  return read_regular_path(path, kNotRegularCheck, after_stat);
}

OrderedJson check_progress_steps(uint64_t done) {
  OrderedJson steps = OrderedJson::array();
  for (uint64_t i = 0; i < kCheckStepCount; ++i) {
    OrderedJson step = OrderedJson::object();
    step["label"] = std::string(kCheckStepLabels[i]);
    // With done at 1, step 0 is done, step 1 is running and later ones are pending. With done at
    // kCheckStepCount no step is running.
    step["state"] = i < done ? "done" : (i == done ? "running" : "pending");
    steps.push_back(std::move(step));
  }
  return steps;
}

OrderedJson check_progress_payload(uint64_t done) {
  // The cap keeps done from passing total and gives the step list the same number.
  const uint64_t capped = std::min(done, kCheckStepCount);
  OrderedJson payload = OrderedJson::object();
  payload["done"] = capped;
  payload["total"] = kCheckStepCount;
  payload["steps"] = check_progress_steps(capped);
  return payload;
}

// Does not wait for the check to stop. A check that started at 4 finds 5 at its next step report
// and ends; one started afterwards takes 5 as its own value and runs on.
void cancel_check(CheckSession& session) { session.cancel_generation.fetch_add(1); }

Result<CheckResultView> run_check_task(CheckServices& services, const std::string& path) {
  // The generation is taken at the call, so a cancel sent earlier does not stop this run.
  return run_check_task(services, path, services.session.cancel_generation.load());
}

Result<CheckResultView> run_check_task(CheckServices& services, const std::string& path, uint64_t started) {
  auto key = new_check_key();
  if (!key.ok()) return fail(key.take_error());
  auto bytes = read_checked_file(path, services.after_stat);
  if (!bytes.ok()) return fail(bytes.take_error());

  const CheckContext context{.veskar_version = services.veskar_version,
                             .platform = std::string(kReportPlatform),
                             .checked_at = check_time_now(),
                             .file_name = path_file_name(path),
                             .check_key = *key,
                             .build_sha = services.build_sha,
                             .signer = nullptr};
  CheckSession& session = services.session;
  const CheckEmitter& emit = services.emit;
  auto report_check_step = [&session, &emit, started](uint8_t step) {
    // The comparison comes before the emit, so a cancelled check sends no further step.
    if (session.cancel_generation.load() != started) return false;
    emit_check_progress(emit, check_progress_payload(step));
    return true;
  };
  // The span only views |bytes|, which must stay alive and unchanged until the check returns.
  const std::span<const uint8_t> checked(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  auto answer = check_any_pdf(checked, context, report_check_step);
  if (!answer.ok()) return fail(answer.take_error());
  if (std::holds_alternative<CheckCancelled>(*answer)) return fail(std::string(kCheckCancelledSentence));
  PdfCheckOutcome outcome = std::get<PdfCheckOutcome>(std::move(*answer));

  // The generation is not compared from here on, so a later cancel no longer discards the answer.
  emit_check_progress(emit, check_progress_payload(kCheckStepCount));
  if (Status stored = store_check_record(session, CheckSessionRecord{path, outcome.view.sha256, outcome.view.state});
      !stored.ok()) {
    return fail(stored.take_error());
  }
  // Set only once the record is stored, because a save refuses a path that has no record.
  outcome.view.can_write = true;
  return std::move(outcome.view);
}

Result<OrderedJson> check_pdf(CheckServices& services, const std::string& path) {
  // Only cancels sent from here on stop this check; one sent while it is
  // still being approved or keyed must not be lost.
  const uint64_t started = services.session.cancel_generation.load();
  if (Status approved = approve_read(services.read_paths, services.write_paths, path); !approved.ok())
    return fail(approved.take_error());
  // The job fills this by reference, which relies on run_blocking not returning before the job has
  // ended. Staying empty tells a job without an answer apart from a check that failed.
  std::optional<Result<CheckResultView>> answer;
  Status ran = services.jobs.run_blocking([&] { answer.emplace(run_check_task(services, path, started)); });
  if (!ran.ok()) return fail("the check stopped unexpectedly: " + ran.error());
  if (!answer) return fail(std::string("the check stopped unexpectedly: the job ended without an answer"));
  if (!answer->ok()) return fail(answer->take_error());
  return check_result_view_json(answer->value());
}

void add_check_commands(CommandRouter& router, CheckServices& services) {
  // The handlers hold |services| by reference, so it must outlive the router's use of them.
  router.add({"check_pdf", CommandRuns::Task, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto path = args.path("path");
                if (!path.ok()) return fail(path.take_error());
                auto view = check_pdf(services, *path);
                if (!view.ok()) return fail(view.take_error());
                return CommandAnswer(std::move(view).value());
              }});
  router.add({"cancel_check", CommandRuns::Main, [&services](const ArgReader&) -> Result<CommandAnswer> {
                cancel_check(services.session);
                return CommandAnswer(OrderedJson());
              }});
}

}  // namespace veskar
