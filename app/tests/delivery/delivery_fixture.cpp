#include "delivery_fixture.hpp"

#include <gtest/gtest.h>

#include "fixture_pdf.hpp"
#include "private_runtime.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar::delivery_testing {
namespace {

[[maybe_unused]] const auto* const kPrivateRuntime = ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

}  // namespace

std::string one_page_pdf(std::string_view content) {
  testing::FixturePdf pdf;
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

}  // namespace veskar::delivery_testing
