// One redaction from the request to the files on disk: redact_pdf prepares
// the delivery, the gates are judged here on the pending bytes as the
// interface judges them, and commit_delivery publishes. The published files
// are then judged by sha256sum, pdfdetach, qpdf and pdftotext, and the
// verified-output guard protects all of them for the rest of the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "private_runtime.hpp"
#include "redaction_rig.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/delivery/commit.hpp"
#include "veskar/outputs/written_output.hpp"

namespace veskar::redaction_testing {
namespace {

std::string whole_file(const std::string& path) {
  auto bytes = read_whole_file(path, 64 << 20);
  EXPECT_TRUE(bytes.ok()) << path << ": " << (bytes.ok() ? "" : bytes.error());
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::span<const uint8_t> text_span(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(RedactThenCommit, PublishedFilesAreWhatIndependentReadersSee) {
  RedactionRig rig;
  const RegionInput walrus = region_on(0, "Walrus", "NAME_LIST=>Jo");
  auto receipt = redact_pdf(rig.services, rig.request({walrus}, {label_over(walrus, "JoLabel")}));
  ASSERT_TRUE(receipt.ok()) << receipt.error();
  const std::string output = receipt->summary.output_path;
  // The folder the save dialog approved exists, as a chosen folder does.
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());

  // The gates, judged on exactly the bytes waiting to be published.
  auto pending = pending_delivery_bytes(rig.pending, receipt->delivery_id);
  ASSERT_TRUE(pending.ok()) << pending.error();
  const std::string sha = sha256_hex(*pending);
  const std::string pending_text = pdf_text(*pending);
  const std::vector<GateOutcome> gates = {
      {GateKind::TextSurvivors, pending_text.find("Walrus") == std::string::npos, sha, std::nullopt},
      {GateKind::StampTally, pending_text.find("JoLabel") != std::string::npos, sha, std::nullopt},
  };

  auto committed =
      commit_delivery(CommitServices{&rig.pending, &rig.write_paths, {}}, receipt->delivery_id, gates, false);
  ASSERT_TRUE(committed.ok()) << committed.error();
  const RedactionSummary& s = *committed;

  auto summed = testing::run_tool({"sha256sum", output});
  ASSERT_TRUE(summed.ok() && summed->exit_code == 0);
  EXPECT_EQ(summed->out.substr(0, 64), s.published_sha256);
  EXPECT_EQ(s.published_sha256, sha);

  const std::string detached = output + ".detached";
  auto detach = testing::run_tool({"pdfdetach", "-savefile", "veskar-audit.json", "-o", detached, output});
  ASSERT_TRUE(detach.ok() && detach->exit_code == 0) << (detach.ok() ? detach->err : detach.error());
  EXPECT_EQ(whole_file(detached), whole_file(output + ".audit.json"));

  const std::string pdf = whole_file(output);
  auto check = testing::qpdf_check(testing::pdf_bytes(pdf));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;
  const std::string text = pdf_text(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  EXPECT_EQ(text.find("Walrus"), std::string::npos) << text;
  EXPECT_NE(text.find("Bravo"), std::string::npos) << text;

  EXPECT_EQ(s.audit_html_path, output + ".audit.html");
  EXPECT_NE(whole_file(s.audit_html_path).find("<div class=\"verdict ok\""), std::string::npos);

  auto written = verify_written_output(text_span(pdf), text_span(pdf),
                                       {s.signature_public_key, whole_file(output + ".audit.json")});
  ASSERT_TRUE(written.ok()) << written_output_error_text(written.error());
  ASSERT_TRUE(written->report_v2);
  EXPECT_EQ(s.audit_v2_view, written->report_v2->view);
  EXPECT_TRUE(s.all_passed);

  for (const std::string& path : {output, output + ".audit.json", output + ".audit.html", output + ".anchor.json"}) {
    EXPECT_EQ(refuse_verified_output_overwrite(rig.write_paths, path).error(),
              "write refused: this file is a verified Veskar output saved in this session; choose it again in the "
              "save dialog to replace it")
        << path;
  }
}

}  // namespace
}  // namespace veskar::redaction_testing
