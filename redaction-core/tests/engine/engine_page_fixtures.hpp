// Multi-page documents for the engine's page stages: pages with their own
// resources and contents, shared images and forms, written by the fixture
// builder and loaded through the object model.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "checkers.hpp"
#include "engine_fixtures.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {

// A 4 x 4 gray image whose samples are all mid-gray, uncompressed.
inline std::string gray_image_entries() {
  return "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8";
}
inline std::string gray_image_data() { return std::string(16, '\x80'); }

// DocFixture: catalog 1, page tree 2; page k (0-based) is object 3 + k with
// |resources[k]| and content stream 100 + k holding |contents[k]|. Extra
// objects and streams are written as given.
struct DocFixture {
  std::vector<std::string> resources;
  std::vector<std::string> contents;
  std::vector<std::string> page_extra;       // extra page entries, by page
  std::vector<std::string> content_entries;  // extra content stream entries, by page
  std::string pages_entries = "/MediaBox [0 0 612 792]";
  std::vector<std::pair<int, std::string>> objects;
  struct StreamObject {
    int num;
    std::string entries;
    std::string data;
  };
  std::vector<StreamObject> streams;
};

inline std::string doc_pdf(const DocFixture& f) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t k = 0; k < f.contents.size(); ++k) kids += std::to_string(3 + k) + " 0 R ";
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(f.contents.size()) + " " +
                    f.pages_entries + " >>");
  for (size_t k = 0; k < f.contents.size(); ++k) {
    std::string page = "<< /Type /Page /Parent 2 0 R";
    if (k < f.resources.size() && !f.resources[k].empty()) page += " /Resources " + f.resources[k];
    if (k < f.page_extra.size()) page += " " + f.page_extra[k];
    page += " /Contents " + std::to_string(100 + k) + " 0 R >>";
    pdf.object(static_cast<int>(3 + k), page);
  }
  for (const auto& [num, body] : f.objects) pdf.object(num, body);
  for (size_t k = 0; k < f.contents.size(); ++k) {
    pdf.stream(static_cast<int>(100 + k), k < f.content_entries.size() ? f.content_entries[k] : "", f.contents[k]);
  }
  for (const auto& s : f.streams) pdf.stream(s.num, s.entries, s.data);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

inline ObjectId id(uint32_t number) { return ObjectId{number, 0}; }

// is_null_object returns true when |doc| holds object |number| as null.
inline bool is_null_object(const Document& doc, uint32_t number) {
  const Object* o = doc.find(id(number));
  return o != nullptr && o->is_null();
}

}  // namespace veskar::testing
