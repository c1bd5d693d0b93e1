/*
 * Builds the PDFs, contexts and fonts that the check tests run on, and runs the check for them. A
 * test usually passes the bytes from text_pdf and a context to outcome_of, which records progress
 * in a Steps and unwraps the answer, then compares the view through all_lines or prints it with
 * view_text. Failures are reported through gtest and an empty value is returned, so the calling
 * test keeps running.
 */
#include "check_any_fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

#include "fixture_pdf.hpp"
#include "run_tool.hpp"

namespace veskar::check_any_testing {

std::string text_pdf(const std::vector<std::string>& pages, std::string_view catalog_extra,
                     const std::vector<std::string>& extra) {
  testing::FixturePdf pdf;
  const int font = 3;
  std::string kids;
  // Page i is object 10 + 2i and its content the next number, so the third page is 14 with content
  // 15. Only 45 pages fit below 100, where the extra objects start.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const int page = static_cast<int>(10 + 2 * i);
    pdf.object(page,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " +
                   std::to_string(page + 1) + " 0 R >>");
    pdf.stream(page + 1, "", pages[i]);
  }
  for (size_t i = 0; i < extra.size(); ++i) pdf.object(static_cast<int>(100 + i), extra[i]);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

CheckContext context(std::optional<std::string> file_name) {
  std::array<uint8_t, 32> seed{};
  // The seed is the same on every call, so a test can compare a report's public key with that of a
  // fresh context.
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0x30 + i);
  return CheckContext{.veskar_version = "5.0.1",
                      .platform = std::string(kReportPlatform),
                      .checked_at = "2026-12-15T06:00:00Z",
                      .file_name = std::move(file_name),
                      .check_key = Ed25519SigningKey::from_seed(seed),
                      .build_sha = "0123456789abcdef0123456789abcdef01234567",
                      .signer = nullptr};
}

CheckStepProgress Steps::callback() {
  // The callback holds a pointer to this Steps, which must outlive it. A step is recorded before
  // the stop is decided, so with stop_at 2 the last entry seen is 2.
  return [this](uint8_t step) {
    seen.push_back(step);
    return !(stop_at && *stop_at == step);
  };
}

std::span<const uint8_t> as_span(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

PdfCheckOutcome outcome_of(std::string_view pdf, const CheckContext& ctx, Steps* steps) {
  Steps local;
  Steps& s = steps != nullptr ? *steps : local;
  auto answer = check_any_pdf(as_span(pdf), ctx, s.callback());
  if (!answer.ok()) {
    ADD_FAILURE() << answer.error();
    return {};
  }
  // A cancelled check counts as a failure here, so tests that set stop_at to cancel call
  // check_any_pdf themselves.
  if (!std::holds_alternative<PdfCheckOutcome>(*answer)) {
    ADD_FAILURE() << "the check was cancelled";
    return {};
  }
  return std::get<PdfCheckOutcome>(std::move(*answer));
}

std::vector<std::string> all_lines(const CheckResultView& view) {
  std::vector<std::string> out;
  for (const auto* list : {&view.reasons, &view.problems, &view.review, &view.information, &view.not_checked}) {
    for (const ResultNote& n : *list) out.push_back(n.text);
  }
  return out;
}

std::string view_text(const CheckResultView& view) { return write_check_result_view(view); }

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veskar-check-XXXXXX").string();
  // mkdtemp writes the chosen name into pattern, so path is set only once the directory exists.
  if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string font_from_script(const std::string& script, const std::vector<std::string>& args,
                             const std::string& file_name) {
  ScratchDir dir;
  const std::filesystem::path out = dir.path / file_name;
  std::vector<std::string> command{"/usr/bin/python3", "-c", script};
  command.insert(command.end(), args.begin(), args.end());
  // The output path goes last, so the script finds it at sys.argv[-1] however many args precede
  // it.
  command.push_back(out.string());
  auto run = testing::run_tool(command);
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("python3", *run) : run.error());
  std::ifstream in(out, std::ios::binary);
  // The bytes are copied out before dir is destroyed and the file removed with it.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace veskar::check_any_testing
