/*
 * Checks which embedded files an output PDF may carry, and that the manifest commands decode their
 * arguments and answer through the router. The first test makes PDFs with qpdf and the seal
 * library, has pdfdetach confirm what each one carries, and then asks output_attachments_clean
 * about their bytes with different provers. The second sends JSON arguments by command name, with
 * jobs run on the spot so that each answer is there when the call returns. Both work inside the
 * temporary folder of a FolderRun.
 */
#include "folder_run_fixture.hpp"
#include "veskar/seal/keys.hpp"
#include "veskar/seal/mint.hpp"

namespace veskar::batch::testing {
namespace {

using veskar::testing::run_tool;

// attachment_list has pdfdetach list the embedded files of |path|.
std::string attachment_list(const std::string& path) {
  auto run = run_tool({"pdfdetach", "-list", path});
  EXPECT_TRUE(run.ok());
  return run.ok() ? run->out : std::string();
}

// A prover that vouches for nothing. With it even the program's own envelope counts as a foreign
// attachment.
OwnAttachmentProof unproven(std::span<const uint8_t>) { return {}; }

TEST(OutputAttachments, OnlyTheProgramsOwnProvenAttachmentsAreAllowed) {
  FolderRun f;
  const std::string plain = f.root() + "/plain.pdf";
  auto made = run_tool({"qpdf", "--empty", plain});
  ASSERT_TRUE(made.ok() && made->exit_code == 0);
  // Puts bytes made in memory on disk and returns the path, since qpdf and pdfdetach work on
  // files.
  const auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = f.root() + "/" + name;
    put_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
  };
  // Leaves |to| unchanged and writes a copy with one more embedded file: "plain.pdf" with key
  // "notes.txt" becomes "plain.pdf.notes.txt.pdf". The attached bytes are the same every time, so
  // the fixtures differ only in the name and in the file they start from.
  const auto attach = [&](const std::string& to, const std::string& key) {
    const std::string out = to + "." + key + ".pdf";
    put_file(f.root() + "/" + key, "attached bytes");
    auto run = run_tool({"qpdf", to, "--add-attachment", f.root() + "/" + key, "--key=" + key, "--", out});
    EXPECT_TRUE(run.ok() && run->exit_code == 0);
    return out;
  };
  // A sealed output without a report, as the seal library mints it.
  const std::array<uint8_t, 32> seed{};
  auto keys = derive_seal_keys(seed);
  ASSERT_TRUE(keys.ok());
  auto sealed_bytes = seal_pdf_v2(file_bytes(plain), *keys, std::nullopt);
  ASSERT_TRUE(sealed_bytes.ok()) << mint_error_text(sealed_bytes.error());
  const std::string sealed = save("sealed.pdf", *sealed_bytes);
  std::vector<uint8_t> changed = *sealed_bytes;
  // Flipping one bit keeps the length the same, so the change can be noticed only by looking at
  // the content.
  changed[changed.size() / 3] ^= 1;
  const std::string foreign = attach(plain, "notes.txt");
  const std::string sealed_plus = attach(sealed, "notes.txt");
  // Carries the name of the program's own report but no seal, to show that a familiar name alone
  // is not enough.
  const std::string report_unsealed = attach(plain, "veskar-audit.json");

  // What each fixture carries, as an independent reader lists it.
  EXPECT_EQ(attachment_list(plain), "0 embedded files\n");
  // Confirming the fixtures first means that a false answer further down cannot come from an
  // attachment that was never added or bears another name.
  EXPECT_NE(attachment_list(sealed).find("veskar-seal.env"), std::string::npos);
  EXPECT_NE(attachment_list(sealed_plus).find("notes.txt"), std::string::npos);
  EXPECT_NE(attachment_list(report_unsealed).find("veskar-audit.json"), std::string::npos);

  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool clean;
  };
  // Only two rows are clean: nothing embedded, or an envelope that the prover confirms. Bytes that
  // cannot be read as a PDF, including none at all, answer false.
  const Row rows[] = {
      {"no embedded file", file_bytes(plain), true},
      {"a sealed output with its intact envelope", *sealed_bytes, true},
      {"the same output with an extra attachment", file_bytes(sealed_plus), false},
      {"the output changed after sealing", changed, false},
      {"a report attachment without a valid seal", file_bytes(report_unsealed), false},
      {"an attachment of its own", file_bytes(foreign), false},
      {"not a PDF", bytes_of("just some text\n"), false},
      {"no bytes", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(output_attachments_clean(f.jobs, envelope_proof, row.bytes), row.clean);
  }
  // Unproven, the envelope is not allowed either.
  EXPECT_FALSE(output_attachments_clean(f.jobs, unproven, *sealed_bytes));

  // A job that ends abnormally answers false, not an error.
  const OwnAttachmentProver throws = [](std::span<const uint8_t>) -> OwnAttachmentProof {
    throw std::runtime_error("torn down");
  };
  // The same plain file is clean in the first row above, so the false answer here comes from the
  // exception alone.
  EXPECT_FALSE(output_attachments_clean(f.jobs, throws, file_bytes(plain)));
}

TEST(ManifestCommandRows, DecodeTheirArgumentsAndAnswerThroughTheRouter) {
  FolderRun f;
  // The router is given a runner that executes each job at once on the calling thread, so no
  // waiting is needed. |f| is declared before the router and therefore outlives it and the
  // commands that were given its services.
  CommandRouter router([](std::function<void()> job) { job(); });
  add_batch_manifest_commands(router, f.services, unproven);
  // The answer stays empty if the callback was not run, which is why each caller tests the
  // optional before looking inside it.
  auto call = [&](std::string_view name, Json args) {
    std::optional<CommandAnswer> answer;
    CommandArgs a;
    a.object = std::move(args);
    EXPECT_TRUE(router.dispatch(name, a, [&](CommandAnswer got) { answer = std::move(got); }));
    return answer;
  };
  auto missing =
      call("write_batch_manifest", Json{{"outputDir", f.out}, {"manifestJson", "{}"}, {"terms", Json::array()}});
  ASSERT_TRUE(missing && std::holds_alternative<CommandError>(*missing));
  // rfind with position 0 is a starts-with test: it returns 0 only when the sentence begins with
  // this text, and leaves the rest of the wording open.
  EXPECT_EQ(
      std::get<CommandError>(*missing).sentence.rfind("invalid args `labels` for command `write_batch_manifest`", 0),
      0u);
  // Everything but the label's value is well formed; the number 1 stands where a string is
  // expected, so the complaint has to be about labels.
  auto mistyped = call("write_batch_manifest", Json{{"outputDir", f.out},
                                                    {"manifestJson", f.args(f.manifest()).manifest_json},
                                                    {"terms", Json::array({"Alice", "Bob"})},
                                                    {"labels", Json{{"Alice", 1}}}});
  ASSERT_TRUE(mistyped && std::holds_alternative<CommandError>(*mistyped));
  EXPECT_EQ(std::get<CommandError>(*mistyped).sentence.rfind("invalid args `labels`", 0), 0u);
  // This call has to succeed before the read below, which finds the manifest that it writes.
  auto written = call("write_batch_manifest", Json{{"outputDir", f.out},
                                                   {"manifestJson", f.args(f.manifest()).manifest_json},
                                                   {"terms", Json::array({"Alice", "Bob"})},
                                                   {"labels", Json{{"Alice", "[A]"}}}});
  ASSERT_TRUE(written && std::holds_alternative<OrderedJson>(*written));
  EXPECT_EQ(std::get<OrderedJson>(*written), f.manifest_path());
  auto read = call("read_batch_manifest", Json{{"outputDir", f.out}});
  ASSERT_TRUE(read && std::holds_alternative<OrderedJson>(*read));
  // The fixture's manifest() does not set app_version, so this expectation has to follow the value
  // that is filled in elsewhere.
  EXPECT_EQ(std::get<OrderedJson>(*read)["latest"]["manifest"]["run"]["app_version"], "5.0.1");
  // An empty byte array is a valid argument: the command answers a plain false, as for the row
  // without bytes above, and not a CommandError.
  auto clean = call("output_attachments_clean", Json{{"pdf", Json::array()}});
  ASSERT_TRUE(clean && std::holds_alternative<OrderedJson>(*clean));
  EXPECT_EQ(std::get<OrderedJson>(*clean), false);
}

}  // namespace
}  // namespace veskar::batch::testing
