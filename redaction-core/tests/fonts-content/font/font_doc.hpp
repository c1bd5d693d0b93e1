// FontDoc: a document whose objects are written as PDF value text, with
// streams added from bytes, for analysing font dictionaries in memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

struct FontDoc {
  Document doc;

  void obj(uint32_t num, std::string_view text) {
    auto value = parse_pdf_value(text);
    ASSERT_TRUE(value.ok()) << value.error().text() << " in " << text;
    doc.set({num, 0}, std::move(value).value());
  }
  void stream(uint32_t num, std::string_view dict_text, std::string data) {
    auto dict = parse_pdf_value(dict_text);
    ASSERT_TRUE(dict.ok()) << dict.error().text();
    Stream s;
    s.dict = *dict->as_dict();
    s.data = std::move(data);
    doc.set({num, 0}, Object(std::move(s)));
  }
  FontInfo font(std::string_view text) {
    auto value = parse_pdf_value(text);
    EXPECT_TRUE(value.ok()) << text;
    if (!value.ok() || value->as_dict() == nullptr) return {};
    return analyse_font(doc, *value->as_dict());
  }
};

}  // namespace veskar
