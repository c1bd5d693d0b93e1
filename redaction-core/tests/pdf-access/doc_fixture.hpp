// Small documents for the helper and walk tests: objects written by the
// fixture builder with a classic table and loaded by the object model, and
// direct values read from PDF text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar::testing {

// ObjectText: one object of a fixture, its number and its body in PDF syntax.
using ObjectText = std::pair<int, std::string>;

// finish_and_load ends |pdf| with a classic table, a trailer holding
// |trailer| and startxref, and loads it; a load failure fails the test.
inline Document finish_and_load(FixturePdf& pdf, std::string_view trailer = "/Root 1 0 R") {
  pdf.xref_table().trailer(trailer).startxref();
  auto doc = Document::load(pdf.str());
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

// doc_of writes |objects| in order and loads them.
inline Document doc_of(const std::vector<ObjectText>& objects, std::string_view trailer = "/Root 1 0 R") {
  FixturePdf pdf;
  for (const auto& [num, body] : objects) pdf.object(num, body);
  return finish_and_load(pdf, trailer);
}

// value_of reads one direct PDF value; a parse failure fails the test.
inline Object value_of(std::string_view text) {
  auto v = parse_pdf_value(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().text());
  return v.ok() ? std::move(v).value() : Object();
}

inline ObjectId oid(uint32_t number) { return ObjectId{number, 0}; }

}  // namespace veskar::testing
