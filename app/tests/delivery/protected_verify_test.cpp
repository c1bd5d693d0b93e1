// Verify of a password-protected output against the report saved beside
// it: outputs made by the export with the real qpdf, and the reports a
// reader may hold beside it (its own, an older one, another output's, a
// sealed output's, none, a broken one, a link) or choose elsewhere, through the command as the interface calls it in a
// run where only the PDF was chosen in the open dialog.
#include "veskar/delivery/protected_verify.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <variant>

#include "delivery_fixture.hpp"
#include "private_runtime.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/delivery/legacy_export.hpp"

namespace veskar {
namespace {

using delivery_testing::as_bytes;

// protected_output: |content| exported with |password| as the program does,
// its decrypted digest recorded.
LegacyOutput protected_output(const std::string& content, const std::string& password) {
  DocumentIdentity document{"in.pdf", "out.pdf", std::string(64, 'a'), sha256_hex(content), "note"};
  AuditReport report = build_v1_report("2026-01-02T03:04:05Z", true, true, {"a warning"}, {},
                                       legacy_report_provenance("qpdf version 11.3.0"), std::move(document));
  std::vector<std::string> warnings;
  auto out =
      finish_legacy_output(as_bytes(content), std::move(report), SensitiveText(password), locate_qpdf(), warnings);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  if (!out.ok()) return {};
  EXPECT_TRUE(record_decrypted_digest(*out, SensitiveText(password), locate_qpdf()).ok());
  return std::move(*out);
}

// A report beside the output as a recipient may find it: its text, or a
// link to a file holding it; or one the person chose elsewhere in the open
// dialog (approved there unless |chosen_approved| is false).
struct Beside {
  std::optional<std::string> text;
  bool as_link = false;
  std::optional<std::string> chosen;
  bool chosen_approved = true;
};

void write_file(const std::string& path, const std::string& text) {
  Status written = write_new_private_file(path, as_bytes(text));
  ASSERT_TRUE(written.ok()) << written.error();
}

// call_verify: |pdf| saved as "out.pdf" in a fresh folder with |beside| as
// its report, the PDF alone approved as the open dialog approves it (unless
// |approve| is false), and the command called with that path.
CommandAnswer call_verify(const std::string& pdf, const std::string& password, const Beside& beside,
                          bool approve = true) {
  auto dir = make_work_dir("protected-verify-");
  EXPECT_TRUE(dir.ok());
  if (!dir.ok()) return CommandError{"no folder"};
  const std::string path = dir->file("out.pdf");
  write_file(path, pdf);
  if (beside.text) {
    if (beside.as_link) {
      write_file(dir->file("elsewhere.json"), *beside.text);
      EXPECT_EQ(::symlink(dir->file("elsewhere.json").c_str(), (path + ".audit.json").c_str()), 0);
    } else {
      write_file(path + ".audit.json", *beside.text);
    }
  }
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  if (approve) read_paths.files.with([&](PathSet& files) { files.insert(path); });
  const std::string chosen_path = dir->file("kept elsewhere.json");
  if (beside.chosen) {
    write_file(chosen_path, *beside.chosen);
    if (beside.chosen_approved) read_paths.files.with([&](PathSet& files) { files.insert(chosen_path); });
  }
  CommandRouter router;
  add_verify_protected_command(router, read_paths, write_paths);
  CommandArgs args;
  args.bytes["pdf"] = pdf;
  args.object["path"] = path;
  args.object["password"] = password;
  if (beside.chosen) args.object["reportPath"] = chosen_path;
  std::optional<CommandAnswer> answer;
  EXPECT_TRUE(
      router.dispatch("verify_protected_output", std::move(args), [&](CommandAnswer a) { answer = std::move(a); }));
  return answer ? std::move(*answer) : CommandAnswer{CommandError{"no answer"}};
}

TEST(ProtectedVerify, TheDecryptedContentIsComparedWithTheDigestItsReportRecorded) {
  const LegacyOutput own = protected_output(delivery_testing::text_pdf(), "pw");
  const LegacyOutput other =
      protected_output(delivery_testing::one_page_pdf("BT /F1 12 Tf 72 700 Td (Other) Tj ET"), "pw");
  const std::string pdf(own.pdf.begin(), own.pdf.end());
  AuditReport older_report = own.report;
  older_report.document.decrypted_output_sha256.reset();
  const std::string older = write_audit_v1(older_report);
  ASSERT_EQ(older.find("decrypted_output_sha256"), std::string::npos);

  struct Case {
    const char* name;
    Beside report;
    OrderedJson matches;       // true, false or null
    bool report_read;          // the report is answered
    const char* report_error;  // leading words, when it cannot be read
    bool other_file = false;   // answered as the report of a different file
  };
  // What a sealed output saves beside itself: a report of the current kind.
  const std::string sealed_report = R"({"schema":"veskar.audit/v2","document":{"output_sha256":"00"}})";
  const Case cases[] = {
      {"its own report", {own.audit_json}, true, true, nullptr},
      {"a report made before the digest was recorded", {older}, nullptr, true, nullptr},
      {"another output's report", {other.audit_json}, false, true, nullptr},
      {"no report beside it", {}, nullptr, false, nullptr},
      {"a report that is not JSON",
       {std::string("{ not json")},
       nullptr,
       false,
       "the report beside it cannot be read: "},
      {"its own report reached through a link",
       {own.audit_json, true},
       nullptr,
       false,
       "the report beside it cannot be read: it is not a regular file"},
      {"a sealed output's report",
       {sealed_report},
       nullptr,
       false,
       "the report beside it belongs to a different file",
       true},
      {"a report of something else",
       {std::string(R"({"schema":"acme.report/1"})")},
       nullptr,
       false,
       "the report beside it is not the record of a password-protected output"},
      // A renamed output: nothing beside it, its own report chosen where it was kept.
      {"its own report, chosen", {std::nullopt, false, own.audit_json}, true, true, nullptr},
      {"another output's report, chosen", {std::nullopt, false, other.audit_json}, false, true, nullptr},
      {"a sealed output's report, chosen",
       {own.audit_json, false, sealed_report},
       nullptr,
       false,
       "the report you chose belongs to a different file",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandAnswer answer = call_verify(pdf, "pw", c.report);
    ASSERT_TRUE(std::holds_alternative<OrderedJson>(answer))
        << (std::holds_alternative<CommandError>(answer) ? std::get<CommandError>(answer).sentence : "bytes");
    const OrderedJson& v = std::get<OrderedJson>(answer);
    EXPECT_EQ(v["file_sha256"], sha256_hex(own.pdf));
    EXPECT_EQ(v["decrypted_sha256"], *own.report.document.decrypted_output_sha256);
    EXPECT_EQ(v["matches"], c.matches);
    EXPECT_EQ(!v["report"].is_null(), c.report_read);
    if (c.report_error == nullptr) {
      EXPECT_TRUE(v["report_error"].is_null()) << v["report_error"];
    } else {
      EXPECT_TRUE(v["report_error"].get<std::string>().starts_with(c.report_error)) << v["report_error"];
    }
    EXPECT_EQ(v["report_of_other_file"], c.other_file);
  }

  // What the report says is answered as it says it, the content's digest before encryption included.
  const OrderedJson v = std::get<OrderedJson>(call_verify(pdf, "pw", {own.audit_json}));
  EXPECT_EQ(v["report"]["content_sha256"], sha256_hex(delivery_testing::text_pdf()));
  EXPECT_EQ(v["report"]["recorded_decrypted_sha256"], v["decrypted_sha256"]);
  EXPECT_EQ(v["report"]["all_passed"], true);
  EXPECT_EQ(v["report"]["output_filename"], "out.pdf");

  // A wrong password is answered as the open of a protected file answers it.
  const CommandAnswer wrong = call_verify(pdf, "px", {own.audit_json});
  ASSERT_TRUE(std::holds_alternative<CommandError>(wrong));
  EXPECT_EQ(std::get<CommandError>(wrong).sentence, "WRONG_PASSWORD");

  // A path the open dialog did not approve is refused as any read is, its report unread.
  const CommandAnswer unchosen = call_verify(pdf, "pw", {own.audit_json}, false);
  ASSERT_TRUE(std::holds_alternative<CommandError>(unchosen));
  EXPECT_TRUE(std::get<CommandError>(unchosen).sentence.starts_with("read refused: this path was not approved"));
  // So is a report the open dialog did not approve, though the PDF was.
  const CommandAnswer unapproved = call_verify(pdf, "pw", {std::nullopt, false, own.audit_json, false});
  ASSERT_TRUE(std::holds_alternative<CommandError>(unapproved));
  EXPECT_TRUE(std::get<CommandError>(unapproved).sentence.starts_with("read refused: this path was not approved"));
  EXPECT_EQ(testing::leftover_work_dirs("veskar-decrypt-"), 0u);
}

}  // namespace
}  // namespace veskar
