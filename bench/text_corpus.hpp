// The text corpus shared by the text benchmarks: a 300-page document made by
// Ghostscript (standard, embedded Type 1 and TrueType fonts) and normalised
// by qpdf, with every page's content parsed and fonts analysed once.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

namespace bench_corpus {

using veskar::ObjectId;

constexpr int kPages = 300;

// text_postscript returns kPages pages of 60 lines of text 12 apart from a
// baseline of 740 at 10 points, the lines cycling through |fonts|, each page
// framed by a stroked rectangle when |framed|.
inline std::string text_postscript(std::initializer_list<const char*> fonts, bool framed) {
  const std::vector<const char*> cycle(fonts);
  std::string ps = "%!PS-Adobe-3.0\n";
  for (int page = 0; page < kPages; ++page) {
    if (framed) ps += "0.2 setgray 36 36 540 720 rectstroke\n";
    for (int line = 0; line < 60; ++line) {
      ps += std::string(cycle[static_cast<size_t>(line) % cycle.size()]) + " findfont 10 scalefont setfont\n";
      ps += "40 " + std::to_string(740 - 12 * line) + " moveto (Page " + std::to_string(page + 1) + " line " +
            std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog 0123456789) show\n";
    }
    ps += "showpage\n";
  }
  return ps;
}

// text_document returns the document Ghostscript makes of
// text_postscript(|fonts|, |framed|), passed through qpdf with |qpdf_args|.
inline veskar::Result<veskar::Document> text_document(std::initializer_list<const char*> fonts, bool framed,
                                                      const std::vector<std::string>& qpdf_args) {
  auto pdf = veskar::testing::ps_to_pdf(text_postscript(fonts, framed));
  if (!pdf.ok()) return veskar::fail("ghostscript: " + pdf.error());
  auto converted = veskar::testing::qpdf_convert(veskar::testing::pdf_bytes(*pdf), qpdf_args);
  if (!converted.ok()) return veskar::fail("qpdf: " + converted.error());
  auto doc = veskar::Document::load(*converted);
  if (!doc.ok()) return veskar::fail("load: " + doc.error().text());
  return std::move(doc).value();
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
    auto doc = text_document({"/Helvetica", "/URWGothic-Book", "/DejaVuSans", "/Times-Roman"}, false,
                             {"--object-streams=generate"});
    if (!doc.ok()) return Corpus{doc.error()};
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
