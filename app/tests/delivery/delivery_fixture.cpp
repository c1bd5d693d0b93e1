/*
 * Makes the inputs the delivery tests share and runs outside tools over them. one_page_pdf is the
 * base: text_pdf fills it with the known text, and locked_copy sends that result through files and
 * the qpdf tool to get an encrypted copy. Tool runs go through a fresh working folder, so bytes
 * are written out first and results read back before the function returns. Setup failures come
 * back as an empty string after a recorded test failure, or as an error Result.
 */
#include "delivery_fixture.hpp"

#include <gtest/gtest.h>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "private_runtime.hpp"
#include "run_tool.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar::delivery_testing {
namespace {

// Registered during static initialization, so it is in place before the tests run. googletest owns
// the environment and deletes it; the pointer exists only to force the call.
[[maybe_unused]] const auto* const kPrivateRuntime =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

}  // namespace

std::string one_page_pdf(std::string_view content) {
  testing::FixturePdf pdf;
  // The references chain 1 to 2 to 3, and the page names 4 as content and 5 as font, so
  // renumbering one object means changing the others.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /Font << /F1 5 0 R >> >> >>")
      .stream(4, "", content)
      .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// The text goes into a PDF literal string unescaped, which works because kPageText has no
// parentheses or backslashes.
std::string text_pdf() { return one_page_pdf("BT /F1 24 Tf 72 700 Td (" + std::string(kPageText) + ") Tj ET"); }

std::string locked_copy(const std::string& user) {
  auto dir = make_work_dir("delivery-fixture-");
  if (!dir.ok()) {
    ADD_FAILURE() << dir.error();
    return {};
  }
  const std::string plain = dir->file("plain.pdf"), locked = dir->file("locked.pdf");
  const std::string text = text_pdf();
  if (auto w = write_new_private_file(plain, as_bytes(text)); !w.ok()) {
    ADD_FAILURE() << w.error();
    return {};
  }
  auto run = testing::run_tool({"qpdf", "--encrypt", user, "owner-pw", "256", "--", plain, locked});
  if (!run.ok() || run->exit_code != 0) {
    ADD_FAILURE() << (run.ok() ? testing::describe_run("qpdf", *run) : run.error());
    return {};
  }
  auto bytes = read_whole_file(locked, 1 << 20);
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error();
    return {};
  }
  return std::string(bytes->begin(), bytes->end());
}

Result<testing::ToolRun> run_on_file(std::string_view pdf, const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
  auto dir = make_work_dir("delivery-tool-");
  if (!dir.ok()) return fail(dir.take_error());
  const std::string path = dir->file("file.pdf");
  if (auto w = write_new_private_file(path, as_bytes(pdf)); !w.ok()) return fail(w.take_error());
  std::vector<std::string> argv = before;
  argv.push_back(path);
  argv.insert(argv.end(), after.begin(), after.end());
  return testing::run_tool(argv);
}

const SealKeys& install_keys() {
  static const SealKeys keys = [] {
    std::array<uint8_t, 32> seed{};
    // Gives the bytes 0x30 to 0x4F, so each run derives the same keys.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0x30 + i);
    auto derived = derive_seal_keys(seed);
    if (!derived) std::abort();
    return std::move(derived).value();
  }();
  return keys;
}

DeliveryContext delivery_context(const std::string& input, std::string output_path) {
  DeliveryContext c;
  c.output_path = std::move(output_path);
  c.source_filename = "statement.pdf";
  c.input_sha256 = sha256_hex(input);
  c.timestamp = "2026-01-02T03:04:05Z";
  c.notices = {"a notice of the preparation"};
  c.required_gates = {GateKind::TextSurvivors, GateKind::PiiSurvivors};
  c.scanned_regions = 0;
  c.qpdf_version = qpdf_version(testing::engine_qpdf());
  return c;
}

std::string form_once_document() {
  return testing::ps_prelude() +
         "/F << /FormType 1 /BBox [0 0 200 30] /Matrix [1 0 0 1 0 0] /PaintProc { pop 12 T1 0 10 moveto "
         "(Form Echo text) show } >> def\n"
         "gsave 72 600 translate F execform grestore\n"
         "12 T1 72 200 moveto (Page Foxtrot line) show\nshowpage\n";
}

}  // namespace veskar::delivery_testing
