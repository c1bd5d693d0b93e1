// Documents for the end-to-end tests of the redaction engine, made at test
// time by real producers (Ghostscript from small PostScript programs, qpdf
// conversions), and the independent readings the tests hold the output
// against: poppler's words with their boxes, the raw bytes of every decoded
// stream, and qpdf --check.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkers.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {

inline constexpr const char* kTrueTypeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// ps_prelude: a Letter page and the two text fonts: /TT (DejaVu Sans,
// embedded as TrueType) and /T1 (Nimbus Sans, embedded as Type 1).
inline std::string ps_prelude() {
  return std::string("%!PS\n<< /PageSize [612 792] >> setpagedevice\n/DJ (") + kTrueTypeFont +
         ") (r) file .loadfont\n"
         "/TT { /DejaVuSans findfont exch scalefont setfont } def\n"
         "/T1 { /NimbusSans-Regular findfont exch scalefont setfont } def\n";
}

// ps_text_document: page 1 has a TrueType line and a Type 1 line, page 2 one
// TrueType line.
inline std::string ps_text_document() {
  return ps_prelude() +
         "14 TT 72 700 moveto (Secret Walrus keeps Bravo) show\n"
         "14 T1 72 650 moveto (Type one Charlie words) show\n"
         "showpage\n"
         "14 TT 72 600 moveto (Second page Quokka stays) show\n"
         "showpage\n";
}

// ps_form_image_document: one form placed three times (its text "Form Echo
// text"), an RGB image, a Type 1 line and, with |bookmark|, an outline entry.
inline std::string ps_form_image_document(std::string_view bookmark = {}) {
  std::string ps = ps_prelude() +
                   "/F << /FormType 1 /BBox [0 0 200 30] /Matrix [1 0 0 1 0 0] /PaintProc { pop 12 T1 0 10 moveto "
                   "(Form Echo text) show } >> def\n"
                   "gsave 72 600 translate F execform grestore\n"
                   "gsave 72 500 translate F execform grestore\n"
                   "gsave 72 400 translate F execform grestore\n"
                   "/s 12288 string def 0 1 12287 { s exch dup 7 mul 256 mod put } for\n"
                   "gsave 300 300 translate 100 100 scale 64 64 8 [64 0 0 -64 0 64] { s } false 3 colorimage "
                   "grestore\n"
                   "12 T1 72 200 moveto (Page Foxtrot line) show\n";
  if (!bookmark.empty()) ps += "[ /Title (" + std::string(bookmark) + ") /Page 1 /OUT pdfmark\n";
  return ps + "showpage\n";
}

// ps_type3_document: a Type 3 font on page |type3_page| (0 or 1) of two pages;
// the other page has a Type 1 line.
inline std::string ps_type3_document(int type3_page) {
  const std::string t3 =
      "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]\n"
      " /Encoding 256 array dup 0 1 255 { /.notdef put dup } for pop dup 65 /A put\n"
      " /CharProcs << /.notdef {} /A { 0 0 moveto 1000 0 lineto 500 1000 lineto closepath fill } >>\n"
      " /BuildGlyph { 1000 0 0 0 1000 1000 setcachedevice exch /CharProcs get exch get exec }\n"
      " /BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } >> definefont pop\n";
  const std::string type3_page_ps = "/T3 findfont 20 scalefont setfont 72 700 moveto (AAA) show showpage\n";
  const std::string text_page_ps = "12 T1 72 700 moveto (Plain page Golf) show showpage\n";
  return ps_prelude() + t3 + (type3_page == 0 ? type3_page_ps + text_page_ps : text_page_ps + type3_page_ps);
}

// A line that draws "Smith" first and then "Alice" to its left (Ghostscript
// writes both in one TJ, the second after a step back), and below it
// the same name drawn in order.
inline std::string reordered_name_document() {
  return ps_prelude() +
         "18 T1 125 700 moveto (Smith) show 72 700 moveto (Alice) show\n"
         "18 T1 72 650 moveto (Alice Smith) show\n"
         "18 T1 72 600 moveto (Nothing else here) show\n"
         "showpage\n";
}

inline std::string make_pdf(std::string_view ps) {
  auto pdf = ps_to_pdf(ps);
  EXPECT_TRUE(pdf.ok()) << (pdf.ok() ? "" : pdf.error());
  return pdf.ok() ? *pdf : std::string();
}

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// word_region: a region just inside the box poppler gives |word| on page
// |page| of |pdf|, in PDF user space (poppler measures from the top).
inline std::optional<RegionSpec> word_region(std::string_view pdf, size_t page, std::string_view word,
                                             std::string reason = "PII") {
  auto pages = pdftotext_words(pdf_bytes(pdf));
  if (!pages.ok() || page >= pages->size()) return std::nullopt;
  const TextPage& p = (*pages)[page];
  for (const TextWord& w : p.words) {
    if (w.text != word) continue;
    RegionSpec r;
    r.page = page;
    r.x = w.box.x0 + 0.3;
    r.width = (w.box.x1 - w.box.x0) - 0.6;
    r.y = p.height - w.box.y1 + 0.5;
    r.height = (w.box.y1 - w.box.y0) - 1.0;
    r.reason_code = std::move(reason);
    return r;
  }
  return std::nullopt;
}

// ProducerCase: a document as Ghostscript made it (no arguments) or as qpdf
// rewrote it with |qpdf_args|.
struct ProducerCase {
  const char* name;
  std::vector<std::string> qpdf_args;
};

// kProducerCases: Ghostscript's file, with object streams, and linearized.
inline const ProducerCase kProducerCases[] = {
    {"ghostscript", {}},
    {"object streams", {"--object-streams=generate"}},
    {"linearized", {"--linearize"}},
};

// as_produced returns |pdf| rewritten as |c| says (empty on failure).
inline std::string as_produced(const std::string& pdf, const ProducerCase& c) {
  if (c.qpdf_args.empty()) return pdf;
  auto converted = qpdf_convert(pdf_bytes(pdf), c.qpdf_args);
  EXPECT_TRUE(converted.ok()) << (converted.ok() ? "" : converted.error());
  return converted.ok() ? *converted : std::string();
}

// decoded_streams: the output normalised by qpdf with every stream decoded,
// for a raw byte search.
inline std::string decoded_streams(std::string_view pdf) {
  auto qdf = qpdf_convert(pdf_bytes(pdf), {"--qdf", "--object-streams=disable", "--decode-level=all"}, true);
  EXPECT_TRUE(qdf.ok()) << (qdf.ok() ? "" : qdf.error());
  return qdf.ok() ? *qdf : std::string();
}

// expect_words_kept: every word of |before| other than |removed| is still on
// its page of |after| at the same place, and those of |removed| are gone.
inline void expect_words_kept(std::string_view before, std::string_view after, const std::vector<std::string>& removed,
                              BboxMode mode = BboxMode::Words) {
  for (const std::string& change : word_changes(pdf_bytes(before), pdf_bytes(after), removed, mode)) {
    ADD_FAILURE() << change;
  }
}

inline QpdfConfig engine_qpdf() { return locate_qpdf(); }

// work_dirs: the names of this process's work directories that exist now.
inline std::vector<std::string> work_dirs() {
  std::vector<std::string> names;
  auto base = per_user_temp_dir();
  if (!base.ok()) return names;
  const std::string prefix = std::string(kWorkDirPrefix) + std::to_string(getpid()) + "-";
  if (DIR* d = opendir(base->c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// redact: redact_document with no labels and no text layer.
inline Result<RedactionOutcome, EngineError> redact(std::string_view pdf, const std::vector<RegionSpec>& regions,
                                                    EngineOptions options = {},
                                                    const std::vector<LabelSpec>& labels = {},
                                                    const TextLayerSpec* layer = nullptr) {
  return redact_document(bytes_of(pdf), regions, engine_qpdf(), "2026-01-02T03:04:05Z", options, labels, layer);
}

inline bool has_kind(const RedactionOutcome& o, EngineWarningKind kind) {
  for (const EngineWarning& w : o.engine_warnings) {
    if (w.kind == kind) return true;
  }
  return false;
}

// warnings_of lists an outcome's warnings and region failures, for messages
// of failed assertions.
inline std::string warnings_of(const RedactionOutcome& o) {
  std::string out;
  for (const std::string& w : o.warnings) out += "\n  warning: " + w;
  for (const RegionRecord& r : o.entries) {
    if (r.failure) out += "\n  region failure: " + *r.failure;
  }
  return out;
}

// page_glyphs: every glyph page |index| of |pdf| shows, in order, as the
// engine's text interpreter places it.
inline std::vector<PlacedGlyph> page_glyphs(std::string_view pdf, size_t index = 0) {
  std::vector<PlacedGlyph> glyphs;
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return glyphs;
  const std::vector<ObjectId> pages = page_list(*doc).pages;
  EXPECT_LT(index, pages.size());
  if (index >= pages.size()) return glyphs;
  const ObjectId page = pages[index];
  auto read = page_content_ops(*doc, doc->page_contents(page).value());
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  EXPECT_NE(parsed, nullptr);
  if (parsed == nullptr) return glyphs;
  for (const ShownText& shown : extract_page_text(parsed->operations, page_font_map(*doc, page).fonts).shown) {
    for (const ShownItem& item : shown.items) {
      if (const auto* glyph = std::get_if<PlacedGlyph>(&item)) glyphs.push_back(*glyph);
    }
  }
  return glyphs;
}

// box returns a region on |page| with the reason code "PII".
inline RegionSpec box(size_t page, double x, double y, double w, double h) {
  RegionSpec r;
  r.page = page;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.reason_code = "PII";
  return r;
}

}  // namespace veskar::testing
