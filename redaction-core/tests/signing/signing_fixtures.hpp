// Small documents the signing tests start from, made with the fixture
// builder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fixture_pdf.hpp"
#include "private_runtime.hpp"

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

}  // namespace veskar::testing
