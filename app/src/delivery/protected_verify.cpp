/*
 * Decrypts a password-protected PDF, hashes what comes out and compares that digest with the one
 * recorded in a version-1 report. The router command approves the paths, finds the report either
 * where the person pointed or beside the PDF, and hands its text to verify_protected_output. A PDF
 * that does not open fails the whole command, whereas trouble with the report is told inside a
 * successful answer, as report_error.
 */
#include "veskar/delivery/protected_verify.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/delivery/decrypt.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/report/report_read.hpp"
#include "veskar/router/bounded_read.hpp"

namespace veskar {
namespace {

// The span borrows |text| and copies nothing, so the text must outlive it.
std::span<const uint8_t> protected_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <class T>
OrderedJson protected_or_null(const std::optional<T>& value) {
  // An absent value is written as an explicit null, so the key is still there for the reader of
  // the answer.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Two digests change their names on the way out: output_sha256 becomes content_sha256, and
// decrypted_output_sha256 becomes recorded_decrypted_sha256.
OrderedJson protected_report_json(const AuditReport& r) {
  OrderedJson out = OrderedJson::object();
  out["recorded_decrypted_sha256"] = protected_or_null(r.document.decrypted_output_sha256);
  out["content_sha256"] = r.document.output_sha256;
  out["input_sha256"] = r.document.input_sha256;
  out["source_filename"] = protected_or_null(r.document.source_filename);
  out["output_filename"] = r.document.output_filename;
  out["all_passed"] = r.all_passed;
  out["created_at"] = r.created_at;
  out["veskar_version"] = r.provenance.veskar_version;
  out["qpdf_version"] = protected_or_null(r.provenance.qpdf_version);
  out["region_count"] = r.region_count;
  out["page_count"] = r.page_count;
  OrderedJson warnings = OrderedJson::array();
  for (const std::string& w : r.warnings) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace

// There are three outcomes: text alone when the report was read, an error alone when it could not
// be, and neither when no file is there. Callers must tell the last two apart.
ProtectedReport read_protected_report(const std::string& report_path, std::string_view which) {
  struct stat st {};
  // lstat does not follow a link, so a link to nowhere counts as present and goes on to the reader
  // instead of passing for a missing report. Failures other than ENOENT also go on, so that the
  // reader puts them into words.
  if (lstat(report_path.c_str(), &st) != 0 && errno == ENOENT) return {};
  auto text = read_regular_path(report_path, "it is not a regular file", {});
  if (!text) return {std::nullopt, std::string(which) + " cannot be read: " + text.error()};
  return {std::move(*text), std::nullopt};
}

ProtectedReport read_report_beside(const std::string& pdf_path) {
  // The suffix is added to the whole path, with the PDF's own extension kept.
  return read_protected_report(pdf_path + std::string(kProtectedReportSuffix), kReportBeside);
}

Result<OrderedJson> verify_protected_output(const QpdfConfig& config, std::string_view pdf, SensitiveText password,
                                            std::optional<std::string_view> report_text, std::string_view which) {
  auto opened = decrypt_pdf(config, protected_bytes(pdf), std::move(password));
  if (!opened.ok()) return fail(opened.take_error());
  const std::string decrypted = sha256_hex(*opened);

  OrderedJson out = OrderedJson::object();
  // This is the digest of the protected file as given, while the next one is of its decrypted
  // bytes. The report comparison uses the second.
  out["file_sha256"] = sha256_hex(pdf);
  out["decrypted_sha256"] = decrypted;
  out["qpdf_version"] = protected_or_null(qpdf_version(config));
  out["report"] = nullptr;
  out["report_error"] = nullptr;
  out["report_of_other_file"] = false;
  // The keys are all set before the first early return, so each answer has the same shape. For
  // |matches|, null means that nothing was compared, and false means that the digests differ.
  out["matches"] = nullptr;
  if (!report_text) return out;
  auto parsed = parse_audit_report(*report_text);
  if (!parsed.ok()) {
    out["report_error"] = std::string(which) + " cannot be read: " + parsed.error();
    return out;
  }
  if (const ParsedReport::Other* other = parsed->other()) {
    // A protected output is always recorded in a version-1 report; any other
    // report of this program is the record of another output.
    if (other->schema.starts_with(kAuditSchemaFamily)) {
      out["report_error"] = std::string(which) + " belongs to a different file: it is the report of an output " +
                            "that carries its own seal, not the record of this password-protected one";
      out["report_of_other_file"] = true;
    } else {
      out["report_error"] = std::string(which) + " is not the record of a password-protected output";
    }
    return out;
  }
  // Parsing succeeded and the report is of no other kind, so the version-1 form is the one left to
  // read.
  const AuditReport& report = *parsed->v1();
  out["report"] = protected_report_json(report);
  // A report without a recorded digest leaves |matches| null, since it neither confirms nor
  // contradicts the file.
  if (report.document.decrypted_output_sha256) out["matches"] = *report.document.decrypted_output_sha256 == decrypted;
  return out;
}

void add_verify_protected_command(CommandRouter& router, ApprovedReadPaths& read_paths, ApprovedWritePaths& write_paths,
                                  std::function<QpdfConfig()> qpdf) {
  router.add({"verify_protected_output", CommandRuns::Main,
              [&read_paths, &write_paths, qpdf = std::move(qpdf)](const ArgReader& args) -> Result<CommandAnswer> {
                auto pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                auto path = args.path("path");
                if (!path) return fail(path.error());
                auto given = args.text("password");
                if (!given) return fail(given.error());
                SensitiveText password(*given);
                secure_wipe(*given);
                auto chosen = args.optional_path("reportPath");
                if (!chosen) return fail(chosen.error());
                // The report's approval is the PDF's: the open dialog chose
                // the PDF, and the one other file this reads is the name the
                // export gives its report, derived here from that path. A
                // report the person chose instead is approved as any read is.
                if (Status approved = approve_read(read_paths, write_paths, *path); !approved)
                  return fail(approved.take_error());
                // The outer value is the outcome of reading the argument and the inner one is the
                // path, if it was given; hence the double dereference below.
                if (*chosen) {
                  if (Status approved = approve_read(read_paths, write_paths, **chosen); !approved)
                    return fail(approved.take_error());
                }
                const std::string_view which = *chosen ? kReportChosen : kReportBeside;
                ProtectedReport report = *chosen ? read_protected_report(**chosen, which) : read_report_beside(*path);
                // A missing report is an error only when the person chose it. Beside the PDF it
                // may simply not exist, and the answer then keeps both report and report_error
                // null.
                if (*chosen && !report.text && !report.error)
                  report.error = std::string(which) + " cannot be read: it is no longer there";
                auto answer = verify_protected_output(qpdf(), *pdf, std::move(password), report.text, which);
                // With no text, verify_protected_output leaves report_error null, so the read
                // error is put in here. If the PDF did not open, the answer is that failure and
                // the report's error is dropped.
                if (answer && report.error) (*answer)["report_error"] = *report.error;
                return json_answer(std::move(answer));
              }});
}

}  // namespace veskar
