// Fixtures shared by the object-model tests, made with the fixture builder.
#pragma once

#include <cstdio>
#include <string>

#include "fixture_pdf.hpp"

namespace veskar::model_fixtures {

// hybrid_file: a classic table whose trailer's /XRefStm names a
// cross-reference stream that holds the packed object 6.
inline std::string hybrid_file() {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .stream(4, "", "q Q")
      .packed(6, "(member six)")
      .object_stream(5)
      .xref_stream(7);
  std::string table = "xref\n0 8\n0000000000 65535 f \n";
  char row[32];
  for (int n = 1; n <= 7; ++n) {
    if (n == 6) {
      table += "0000000000 00001 f \n";
    } else {
      std::snprintf(row, sizeof row, "%010zu 00000 n \n", *pdf.offset_of(n));
      table += row;
    }
  }
  const size_t xref_at = pdf.size();
  pdf.raw(table + "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(*pdf.offset_of(7)) + " >>\nstartxref\n" +
          std::to_string(xref_at) + "\n%%EOF\n");
  return pdf.str();
}

}  // namespace veskar::model_fixtures
