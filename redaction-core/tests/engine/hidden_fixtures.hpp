// Support for the hidden-content tests: small documents written object by
// object, loaded into our model, and the written result handed to qpdf
// --qdf so that an independent reader shows what the file still holds.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar::testing {

// FixtureObject: one object of a fixture; with |data| it is a stream whose
// dictionary entries are |body|.
struct FixtureObject {
  int num = 0;
  std::string body;
  std::optional<std::string> data;
};

// make_pdf writes |objects| in order with a classic table and a trailer
// holding |trailer|.
inline std::string make_pdf(const std::vector<FixtureObject>& objects, const std::string& trailer = "/Root 1 0 R") {
  FixturePdf pdf;
  for (const FixtureObject& o : objects) {
    if (o.data) {
      pdf.stream(o.num, o.body, *o.data);
    } else {
      pdf.object(o.num, o.body);
    }
  }
  pdf.xref_table().trailer(trailer).startxref();
  return pdf.str();
}

inline Document load_doc(const std::string& bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  if (!doc) return Document();
  return std::move(doc.value());
}

// saved returns the bytes our writer makes of |doc|.
inline std::string saved(const Document& doc) {
  auto bytes = save_document(doc);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().text());
  return bytes.ok() ? bytes.value() : std::string();
}

// qdf_of returns qpdf's QDF rewrite of |doc| as written by us (streams
// uncompressed, one object a block), after qpdf --check found it clean.
inline std::string qdf_of(const Document& doc) {
  const std::string bytes = saved(doc);
  auto check = qpdf_check(pdf_bytes(bytes));
  EXPECT_TRUE(check.ok() && check.value().clean()) << (check.ok() ? check.value().output : check.error());
  auto qdf = qpdf_convert(pdf_bytes(bytes), {"--qdf", "--object-streams=disable"});
  EXPECT_TRUE(qdf.ok()) << (qdf.ok() ? "" : qdf.error());
  return qdf.ok() ? qdf.value() : std::string();
}

// The usual first objects: catalog 1 (with |catalog_extra|), pages 2, one
// page 3 (with |page_extra|) drawing content 4 in Helvetica.
inline std::vector<FixtureObject> one_page(const std::string& catalog_extra = "", const std::string& page_extra = "",
                                           const std::string& content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n") {
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>", std::nullopt},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", std::nullopt},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << /Type "
       "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> " +
           page_extra + " >>",
       std::nullopt},
      {4, "", content},
  };
}

inline std::vector<FixtureObject> plus(std::vector<FixtureObject> base, const std::vector<FixtureObject>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace veskar::testing
