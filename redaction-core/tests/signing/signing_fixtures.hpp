// Small documents the signing tests start from, made with the fixture
// builder, and a private per-user temporary directory for the test program
// (so that the work folders of one program can be counted without seeing
// another's).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fixture_pdf.hpp"

namespace veskar::testing {

// one_page_pdf: catalog 1 (with |catalog_extra|), pages 2, page 3 (with
// |page_extra|), then |more| objects written by the caller's lambda.
template <class More>
std::string one_page_pdf(std::string_view catalog_extra, std::string_view page_extra, More more) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(page_extra) + " >>");
  more(pdf);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

inline std::string one_page_pdf(std::string_view catalog_extra = "", std::string_view page_extra = "") {
  return one_page_pdf(catalog_extra, page_extra, [](FixturePdf&) {});
}

// PrivateRuntimeDir points XDG_RUNTIME_DIR at a fresh private folder for the
// test program, so that its work directories live where nothing else puts
// any.
class PrivateRuntimeDir : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/veskar-sign-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    path_ = tmpl;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  static std::string work_root() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/veskar"; }

 private:
  std::string path_;
};

// leftover_work_dirs counts the folders named |prefix|... in the private
// per-user temporary directory.
inline size_t leftover_work_dirs(std::string_view prefix) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(PrivateRuntimeDir::work_root(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

}  // namespace veskar::testing
