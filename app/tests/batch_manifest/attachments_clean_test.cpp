#include "folder_run_fixture.hpp"

namespace veskar::batch::testing {
namespace {

using veskar::testing::run_tool;

// attachment_list has pdfdetach list the embedded files of |path|.
std::string attachment_list(const std::string& path) {
  auto run = run_tool({"pdfdetach", "-list", path});
  EXPECT_TRUE(run.ok());
  return run.ok() ? run->out : std::string();
}

// The answer this build gives: no proof of the program's own attachments
// is available, so none of them is allowed.
OwnAttachmentProof unproven(std::span<const uint8_t>) { return {}; }

TEST(OutputAttachments, OnlyADocumentWithoutForeignOrUnprovenAttachmentsIsClean) {
  FolderRun f;
  const std::string plain = f.root() + "/plain.pdf";
  ASSERT_TRUE(run_tool({"qpdf", "--empty", plain}).ok());
  const auto add = [&](const std::string& key, const std::string& out) {
    put_file(f.root() + "/" + key, "attached bytes");
    auto run = run_tool({"qpdf", plain, "--add-attachment", f.root() + "/" + key, "--key=" + key, "--", out});
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->exit_code, 0) << run->err;
  };
  const std::string foreign = f.root() + "/foreign.pdf";
  const std::string own = f.root() + "/own.pdf";
  add("notes.txt", foreign);
  add("veskar-seal.env", own);
  EXPECT_EQ(attachment_list(plain), "0 embedded files\n");
  EXPECT_NE(attachment_list(foreign).find("notes.txt"), std::string::npos);
  EXPECT_NE(attachment_list(own).find("veskar-seal.env"), std::string::npos);

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool clean;
  };
  const Row rows[] = {
      {"no embedded file", file_bytes(plain), true},
      {"an attachment of its own", file_bytes(foreign), false},
      {"a seal attachment nothing vouches for", file_bytes(own), false},
      {"not a PDF", bytes_of("just some text\n"), false},
      {"no bytes", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(output_attachments_clean(f.jobs, unproven, row.bytes), row.clean);
  }

  // A job that ends abnormally answers false, not an error.
  const OwnAttachmentProver throws = [](std::span<const uint8_t>) -> OwnAttachmentProof {
    throw std::runtime_error("torn down");
  };
  EXPECT_FALSE(output_attachments_clean(f.jobs, throws, file_bytes(plain)));
}

TEST(ManifestCommandRows, DecodeTheirArgumentsAndAnswerThroughTheRouter) {
  FolderRun f;
  CommandRouter router([](std::function<void()> job) { job(); });
  add_batch_manifest_commands(router, f.services, unproven);
  auto call = [&](std::string_view name, Json args) {
    std::optional<CommandAnswer> answer;
    CommandArgs a;
    a.object = std::move(args);
    EXPECT_TRUE(router.dispatch(name, a, [&](CommandAnswer got) { answer = std::move(got); }));
    return answer;
  };
  auto missing = call("write_batch_manifest", Json{{"outputDir", f.out}, {"manifestJson", "{}"}, {"terms", Json::array()}});
  ASSERT_TRUE(missing && std::holds_alternative<CommandError>(*missing));
  EXPECT_EQ(std::get<CommandError>(*missing).sentence.rfind("invalid args `labels` for command `write_batch_manifest`", 0),
            0u);
  auto mistyped = call("write_batch_manifest", Json{{"outputDir", f.out},
                                                     {"manifestJson", f.args(f.manifest()).manifest_json},
                                                     {"terms", Json::array({"Alice", "Bob"})},
                                                     {"labels", Json{{"Alice", 1}}}});
  ASSERT_TRUE(mistyped && std::holds_alternative<CommandError>(*mistyped));
  EXPECT_EQ(std::get<CommandError>(*mistyped).sentence.rfind("invalid args `labels`", 0), 0u);
  auto written = call("write_batch_manifest", Json{{"outputDir", f.out},
                                                    {"manifestJson", f.args(f.manifest()).manifest_json},
                                                    {"terms", Json::array({"Alice", "Bob"})},
                                                    {"labels", Json{{"Alice", "[A]"}}}});
  ASSERT_TRUE(written && std::holds_alternative<OrderedJson>(*written));
  EXPECT_EQ(std::get<OrderedJson>(*written), f.manifest_path());
  auto read = call("read_batch_manifest", Json{{"outputDir", f.out}});
  ASSERT_TRUE(read && std::holds_alternative<OrderedJson>(*read));
  EXPECT_EQ(std::get<OrderedJson>(*read)["latest"]["manifest"]["run"]["app_version"], "5.0.1");
  auto clean = call("output_attachments_clean", Json{{"pdf", Json::array()}});
  ASSERT_TRUE(clean && std::holds_alternative<OrderedJson>(*clean));
  EXPECT_EQ(std::get<OrderedJson>(*clean), false);
}

}  // namespace
}  // namespace veskar::batch::testing
