// Documents for the page-detection and covered-text tests: pages written by
// the fixture builder from content text, resources and extra objects, so
// that each case states only what it draws.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar::testing {

// FixturePage: one page. Its content becomes one stream unless |contents|
// holds several; |content_dict| goes into each content stream's dictionary.
struct FixturePage {
  std::string content;
  std::string resources = "<< /Font << /F1 5 0 R >> >>";
  std::string entries = "/MediaBox [0 0 612 792]";
  std::string content_dict;
};

// FixtureDoc: pages from object 10 on (page k is object 10 + 2k, its content
// 11 + 2k); object 5 is Helvetica; |extra| objects as written (numbers
// below 10 other than 1, 2 and 5, or from 500 on).
struct FixtureDoc {
  std::vector<FixturePage> pages;
  std::vector<std::pair<int, std::string>> extra;
  std::vector<std::tuple<int, std::string, std::string>> streams;  // number, dictionary entries, data
  std::string kids;                                                // replaces the page references in /Kids when set
};

inline std::string fixture_pdf(const FixtureDoc& d) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t k = 0; k < d.pages.size(); ++k) kids += std::to_string(10 + 2 * k) + " 0 R ";
  if (!d.kids.empty()) kids = d.kids;
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(d.pages.size()) + " >>");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t k = 0; k < d.pages.size(); ++k) {
    const FixturePage& p = d.pages[k];
    const int page = static_cast<int>(10 + 2 * k);
    pdf.object(page, "<< /Type /Page /Parent 2 0 R " + p.entries + " /Resources " + p.resources + " /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
    pdf.stream(page + 1, p.content_dict, p.content);
  }
  for (const auto& [num, body] : d.extra) pdf.object(num, body);
  for (const auto& [num, dict, data] : d.streams) pdf.stream(num, dict, data);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

inline Document fixture_document(const FixtureDoc& d) {
  auto doc = Document::load(fixture_pdf(d));
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

// one_page is a document of one page drawing |content| with |resources|.
inline Document one_page(std::string content, std::string resources = "<< /Font << /F1 5 0 R >> >>") {
  FixtureDoc d;
  d.pages.push_back({std::move(content), std::move(resources)});
  return fixture_document(d);
}

}  // namespace veskar::testing
