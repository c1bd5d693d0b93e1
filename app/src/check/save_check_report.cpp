/*
 * Publishes a sealed report, and on request a certificate citing it, beside a PDF that was checked
 * earlier in the session. The path is approved and the kind mapped before the job starts. The job
 * then looks up the session's record, reads the file again, and goes on only if the digest matches
 * and a fresh recheck ends in the same state. What is published therefore comes from the recheck,
 * while the record serves only for comparison.
 */
#include "veskar/check/save_check_report.hpp"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "veskar/base/clock.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json_string.hpp"
#include "veskar/certificate/certificate.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/publish/forms.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/json_seal.hpp"
#include "veskar/seal/keys.hpp"

namespace veskar {
namespace {

// find_check_record copies the session's record of exactly |path|, holding
// the lock only for the look-up.
Result<std::optional<CheckSessionRecord>> find_check_record(CheckSession& session, const std::string& path) {
  // A copy, since another check may erase or move the record as soon as the lock is released.
  std::optional<CheckSessionRecord> found;
  const bool looked = session.records.with([&](std::vector<CheckSessionRecord>& records) {
    for (const CheckSessionRecord& record : records) {
      if (record.path == path) found = record;
    }
  });
  if (!looked) return fail(std::string(kCheckSessionPoisoned));
  return found;
}

// SaveKeys: the keys a save seals with, and whether they are one-time keys.
struct SaveKeys {
  SealKeys keys;
  // Handed to the sealer together with the keys, so the two must describe the same set.
  bool one_time = false;
};

// save_keys answers the install's keys, or fresh one-time keys when those
// cannot be had; why they could not is not the save's answer.
Result<SaveKeys> save_keys(const batch::SealKeyLoader& load) {
  // An empty loader and a loader that fails both fall through to fresh keys; the save fails here
  // only when those cannot be made either.
  if (load) {
    auto installed = load();
    if (installed.ok()) return SaveKeys{std::move(installed).value(), false};
  }
  auto fresh = new_seal_keys();
  if (!fresh.ok()) return fail(fresh.take_error());
  return SaveKeys{std::move(fresh).value(), true};
}

// publish_certificate_of publishes the certificate citing |report|, the
// sealed report already published beside the file.
Result<std::string> publish_certificate_of(const PdfCheckOutcome& outcome, std::span<const uint8_t> report,
                                           const std::string& path) {
  // The seal is verified again because the certificate needs the fingerprint of the key that made
  // it. A missing seal, a verdict other than valid or an absent fingerprint ends the save before a
  // certificate is built, with the report already published.
  const std::optional<SealV2Outcome> seal = verify_json_seal(report, seal_v2::kSubjectCheckReport);
  if (!seal || seal->verdict != SealVerdict::valid || !seal->key_fingerprint)
    return fail(std::string(kSaveReportSealInvalid));
  // The digest covers the whole sealed report as published, so hashing that file gives the value
  // the certificate cites.
  auto certificate =
      build_check_certificate(outcome.view, outcome.blocking, outcome.state,
                              path_file_name(path).value_or(std::string()), sha256_hex(report), *seal->key_fingerprint);
  if (!certificate.ok()) return fail(certificate.take_error());
  const std::string destination = path + std::string(kCheckCertificateSuffix);
  if (Status published = publish::publish_check_certificate(destination, seal_v2::as_bytes(*certificate));
      !published.ok())
    return fail(published.take_error());
  return destination;
}

}  // namespace

Result<CheckReportKind> check_report_kind(std::string_view kind) {
  // Both spellings mean the same kind, and the match is exact, so "Report" is refused.
  if (kind == "sealed_report" || kind == "report") return CheckReportKind::SealedReport;
  if (kind == "certificate") return CheckReportKind::Certificate;
  std::string sentence = "unknown report kind ";
  // Written as a JSON string, so quotes or line breaks in the unknown kind are escaped in the
  // sentence.
  append_json_string(sentence, kind);
  return fail(std::move(sentence));
}

Result<std::string> save_check_report_task(SaveCheckServices& services, const std::string& path, CheckReportKind kind) {
  CheckServices& check = services.check;
  auto record = find_check_record(check.session, path);
  if (!record.ok()) return fail(record.take_error());
  // Also reached when the path was checked but its record has since been dropped from a full
  // session, or when it is spelled differently from the checked one.
  if (!*record) return fail(std::string(kSaveNotChecked));

  auto bytes = read_checked_file(path, check.after_stat);
  if (!bytes.ok()) return fail(bytes.take_error());
  // The bytes hashed here are the same ones rechecked and reported below, so a change on disk
  // after this read does not reach the report.
  if (sha256_hex(*bytes) != (*record)->sha256) return fail(std::string(kSaveFileChanged));

  auto keys = save_keys(services.load_seal_keys);
  if (!keys.ok()) return fail(keys.take_error());
  auto check_key = new_check_key();
  if (!check_key.ok()) return fail(check_key.take_error());
  // The context keeps only a pointer to the signer, so it must outlive the recheck.
  const JsonSealer signer(keys->keys, keys->one_time);
  const CheckContext context{.veskar_version = check.veskar_version,
                             .platform = std::string(kReportPlatform),
                             .checked_at = now_rfc3339(),
                             .file_name = path_file_name(path),
                             .check_key = std::move(check_key).value(),
                             .build_sha = check.build_sha,
                             .signer = &signer};
  const std::span<const uint8_t> checked = seal_v2::as_bytes(*bytes);
  // No step callback is passed, so cancel_check does not interrupt a save here.
  auto outcome = recheck_pdf(checked, context);
  if (!outcome.ok()) return fail(outcome.take_error());
  // Equal bytes are not enough: a recheck that ends in another state would publish something other
  // than the answer given before. The record is left as it was, so a new check is needed to
  // replace it.
  if (outcome->view.state != (*record)->state) return fail(std::string(kSaveResultChanged));
  if (!outcome->sealed_report_bytes) return fail(std::string(kSaveNoSealedReport));

  // A certificate cites the report by its digest, so the report it cites is
  // published first: a reader must be able to hold the very file.
  const std::vector<uint8_t>& report = *outcome->sealed_report_bytes;
  const std::string report_path = path + std::string(kCheckReportSuffix);
  if (Status published = publish::publish_sealed_check_report(report_path, report, checked); !published.ok())
    return fail(published.take_error());
  // A certificate request leaves two files but answers only the certificate's path; if the
  // certificate fails, the report stays.
  if (kind == CheckReportKind::SealedReport) return report_path;
  return publish_certificate_of(*outcome, report, path);
}

Result<std::string> save_check_report(SaveCheckServices& services, const std::string& path, std::string_view kind) {
  if (Status approved = approve_read(services.check.read_paths, services.check.write_paths, path); !approved.ok())
    return fail(approved.take_error());
  // Mapped before the job, so an unknown kind fails without the file being read.
  auto mapped = check_report_kind(kind);
  if (!mapped.ok()) return fail(mapped.take_error());
  std::optional<Result<std::string>> answer;
  Status ran =
      services.check.jobs.run_blocking([&] { answer.emplace(save_check_report_task(services, path, *mapped)); });
  if (!ran.ok()) return fail("saving stopped unexpectedly: " + ran.error());
  if (!answer) return fail(std::string("saving stopped unexpectedly: the job ended without an answer"));
  // The task's own failure passes through unchanged; only a job that broke off gets the "stopped
  // unexpectedly" wording.
  return std::move(*answer);
}

void add_save_check_report_command(CommandRouter& router, SaveCheckServices& services) {
  // |services| is held by reference and must outlive the router's use of this handler.
  router.add({"save_check_report", CommandRuns::Task, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto path = args.path("path");
                if (!path.ok()) return fail(path.take_error());
                auto kind = args.text("kind");
                if (!kind.ok()) return fail(kind.take_error());
                auto saved = save_check_report(services, *path, *kind);
                if (!saved.ok()) return fail(saved.take_error());
                return CommandAnswer(OrderedJson(std::move(saved).value()));
              }});
}

}  // namespace veskar
