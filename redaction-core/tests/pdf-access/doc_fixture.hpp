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

// stream_of returns a stream with the dictionary |dict| (PDF text), /Length
// set, and |data| as stored.
inline Object stream_of(std::string_view dict, std::string data) {
  Stream s;
  const Object d = value_of(dict);
  if (d.as_dict() != nullptr) s.dict = *d.as_dict();
  s.dict.set("Length", Object::integer(static_cast<int64_t>(data.size())));
  s.data = std::move(data);
  return Object(std::move(s));
}

// memory_doc builds a document in memory, without writing a file, from
// object bodies in PDF syntax and ready-made objects, with /Root 1 0 R.
inline Document memory_doc(const std::vector<ObjectText>& bodies, std::vector<std::pair<int, Object>> objects = {}) {
  Document doc;
  for (const auto& [num, body] : bodies) doc.set(oid(static_cast<uint32_t>(num)), value_of(body));
  for (auto& [num, obj] : objects) doc.set(oid(static_cast<uint32_t>(num)), std::move(obj));
  doc.trailer_mut().set("Root", Object::reference(1));
  return doc;
}

}  // namespace veskar::testing
