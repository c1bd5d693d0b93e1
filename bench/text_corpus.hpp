// The text corpus shared by the text benchmarks: a 300-page document made by
// Ghostscript (standard, embedded Type 1 and TrueType fonts) and normalised
// by qpdf, with every page's content parsed and fonts analysed once.
#pragma once

#include <string>
#include <vector>

#include "checkers.hpp"
#include "veskar/content_model.hpp"
#include "veskar/content_read.hpp"
#include "veskar/font.hpp"
#include "veskar/pdf_document.hpp"

namespace bench_corpus {

using veskar::ObjectId;

constexpr int kPages = 300;

inline std::string postscript_document() {
  std::string ps = "%!PS\n";
  const char* fonts[] = {"/Helvetica", "/URWGothic-Book", "/DejaVuSans", "/Times-Roman"};
  for (int page = 0; page < kPages; ++page) {
    for (int line = 0; line < 60; ++line) {
      ps += std::string(fonts[line % 4]) + " findfont 10 scalefont setfont\n";
      ps += "40 " + std::to_string(740 - 12 * line) + " moveto (Page " + std::to_string(page + 1) + " line " +
            std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog 0123456789) show\n";
    }
    ps += "showpage\n";
  }
  return ps;
}

struct Page {
  std::vector<veskar::ContentOp> ops;
  ObjectId id;
  veskar::PageFonts fonts;
};

struct Corpus {
  std::string error;
  veskar::Document doc;
  std::vector<Page> pages;
};

inline const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    auto pdf = veskar::testing::ps_to_pdf(postscript_document());
    if (!pdf.ok()) return Corpus{"ghostscript: " + pdf.error()};
    auto qdf = veskar::testing::qpdf_convert(veskar::testing::pdf_bytes(*pdf), {"--object-streams=generate"});
    if (!qdf.ok()) return Corpus{"qpdf: " + qdf.error()};
    auto doc = veskar::Document::load(*qdf);
    if (!doc.ok()) return Corpus{"load: " + doc.error().text()};
    out.doc = std::move(doc).value();
    auto pages = out.doc.page_ids();
    if (!pages.ok()) return Corpus{"pages: " + pages.error().text()};
    for (ObjectId id : *pages) {
      auto ids = out.doc.page_contents(id);
      if (!ids.ok()) return Corpus{"contents: " + ids.error().text()};
      auto read = veskar::page_content_ops(out.doc, std::span<const ObjectId>(*ids));
      auto* parsed = std::get_if<veskar::ContentParsed<veskar::ContentOp>>(&read);
      if (parsed == nullptr) return Corpus{"a page's content could not be read"};
      out.pages.push_back(Page{std::move(parsed->operations), id, veskar::page_font_map(out.doc, id)});
    }
    return out;
  }();
  return c;
}

}  // namespace bench_corpus
