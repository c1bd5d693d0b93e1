// export_certificate as the interface calls it: only to a chosen path, never
// over a verified output of this run, nothing on disk when refused, and a
// certificate that carries no attachment and is itself guarded afterwards.
#include "veskar/delivery/certificate_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <variant>

#include "checkers.hpp"
#include "delivery_fixture.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/report/audit_v1.hpp"

namespace veskar {
namespace {

using delivery_testing::as_bytes;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string with_report(const std::string& report) {
  auto attached = attach_to_pdf(delivery_testing::text_pdf(), "veskar-audit.json", "application/json",
                                "Veskar verifiable-redaction audit report", report);
  EXPECT_TRUE(attached.ok());
  return attached.ok() ? attached->bytes : std::string();
}

// An unsealed output carrying a legacy report: its certificate says NOT
// VERIFIED, but it is a certificate.
std::string legacy_output() {
  AuditReport r;
  r.schema = "veskar.audit/v1";
  r.created_at = "2025-03-01T09:00:00Z";
  r.provenance = {"2.4.0", "0.4.2", std::nullopt, "linux-x86_64", std::nullopt, std::nullopt};
  r.document.output_filename = "out.pdf";
  return with_report(write_audit_v1(r));
}

struct ExportSession {
  WorkDir dir = std::move(make_work_dir("veskar-certificate-").value());
  ApprovedWritePaths write_paths;
  std::string out = dir.file("certificate.pdf");
  ExportSession() {
    write_paths.files.with([&](PathSet& s) { s.insert(out); });
  }

  CommandAnswer call(const std::string& pdf, const std::string& path) {
    CommandRouter router;
    add_certificate_export_command(router, write_paths);
    CommandArgs args;
    args.bytes["pdf"] = pdf;
    args.object["outputPath"] = path;
    std::optional<CommandAnswer> answer;
    EXPECT_TRUE(
        router.dispatch("export_certificate", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : CommandAnswer{CommandError{"no answer"}};
  }
};

std::string error_of(const CommandAnswer& answer) {
  const auto* e = std::get_if<CommandError>(&answer);
  return e ? e->sentence : std::string("(no error)");
}

TEST(ExportCertificate, RefusalsLeaveNothingOnDisk) {
  ExportSession s;
  EXPECT_EQ(error_of(s.call(delivery_testing::text_pdf(), s.out)), kNoEmbeddedAuditReport);
  EXPECT_EQ(error_of(s.call(with_report("{\"schema\": \"veskar.audit/v2\"}"), s.out)),
            "the audit report in this PDF could not be verified; certificate not generated");
  EXPECT_EQ(error_of(s.call(with_report("{\"schema\": \"veskar.audit/v9\"}"), s.out)),
            "unsupported audit report schema \"veskar.audit/v9\"; certificate not generated");
  EXPECT_FALSE(exists(s.out));
  // A path the user never chose is refused before anything is read.
  const std::string other = s.dir.file("elsewhere.pdf");
  EXPECT_NE(error_of(s.call(legacy_output(), other)), "(no error)");
  EXPECT_FALSE(exists(other));
}

TEST(ExportCertificate, WritesACertificateThatIsThenGuarded) {
  ExportSession s;
  const CommandAnswer answer = s.call(legacy_output(), s.out);
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(answer)) << error_of(answer);
  EXPECT_TRUE(std::get<OrderedJson>(answer).is_null());
  auto attachments = testing::pdfdetach_list(testing::pdf_file(s.out));
  ASSERT_TRUE(attachments.ok()) << attachments.error();
  EXPECT_TRUE(attachments->empty());
  auto text = testing::pdftotext_text(testing::pdf_file(s.out));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Verdict: NOT VERIFIED"), std::string::npos);

  // A plain save to it, or another export there, is refused until the user
  // picks the file again in a save dialog.
  EXPECT_FALSE(refuse_verified_output_overwrite(s.write_paths, s.out).ok());
  EXPECT_NE(error_of(s.call(legacy_output(), s.out)), "(no error)");
  lift_verified_mark(s.write_paths, s.out);
  EXPECT_TRUE(std::holds_alternative<OrderedJson>(s.call(legacy_output(), s.out)));
}

}  // namespace
}  // namespace veskar
