// Small pages for the label, text-layer and attachment tests: one-page PDFs
// written by the fixture builder, loading and saving through the object
// model, and pdftoppm renderings to compare pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture_pdf.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar::testing {

// PageFixture: the parts of a one-page document: catalog 1, pages 2, page 3
// with the font /F1 (object 5, Helvetica), content streams from object 10 on.
struct PageFixture {
  std::vector<std::string> contents = {"BT /F1 24 Tf 72 700 Td (Hello world) Tj ET"};
  std::string page_entries = "/MediaBox [0 0 612 792]";
  std::string resources = "<< /Font << /F1 5 0 R >> >>";
  std::string pages_entries;  // extra entries of the page tree node
  std::vector<std::pair<int, std::string>> extra_objects;
  Compress compress = Compress::No;  // of the content streams
};

// page_pdf writes |f| as PDF bytes.
inline std::string page_pdf(const PageFixture& f) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + f.pages_entries + " >>");
  std::string refs;
  for (size_t k = 0; k < f.contents.size(); ++k) refs += std::to_string(10 + k) + " 0 R ";
  std::string page = "<< /Type /Page /Parent 2 0 R " + f.page_entries;
  if (!f.resources.empty()) page += " /Resources " + f.resources;
  page += " /Contents [" + refs + "] >>";
  pdf.object(3, page);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (const auto& [num, body] : f.extra_objects) pdf.object(num, body);
  for (size_t k = 0; k < f.contents.size(); ++k) pdf.stream(static_cast<int>(10 + k), "", f.contents[k], f.compress);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

inline Document load_pdf(std::string_view bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

inline std::string save_pdf(const Document& doc) {
  auto saved = save_document(doc);
  EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().text());
  return saved.ok() ? std::move(saved).value() : std::string();
}

// GrayImage: one rendered page, 8-bit gray, row by row from the top.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
};

// render_gray renders page 1 of |pdf| with pdftoppm at |dpi| as gray pixels.
inline Result<GrayImage> render_gray(std::string_view pdf, int dpi = 72) {
  auto dir = make_work_dir("veskar-render-");
  if (!dir.ok()) return fail(dir.take_error());
  const std::string input = dir->file("in.pdf");
  auto written = write_new_private_file(input, std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
  if (!written.ok()) return fail(written.take_error());
  auto run = run_tool(
      {"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", "1", "-l", "1", "-singlefile", input, dir->file("out")},
      ToolOptions{.cwd = dir->path()});
  if (!run.ok()) return fail(run.take_error());
  if (run->exit_code != 0) return fail(describe_run("pdftoppm", *run));
  auto bytes = read_whole_file(dir->file("out.pgm"), uint64_t{64} << 20);
  if (!bytes.ok()) return fail(bytes.take_error());
  // Binary PGM: "P5", width, height, maximum value, one white-space byte.
  const std::string text(bytes->begin(), bytes->end());
  size_t at = 0;
  std::vector<int> fields;
  if (text.compare(0, 2, "P5") != 0) return fail("pdftoppm: not a binary PGM");
  at = 2;
  while (fields.size() < 3) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at) return fail("pdftoppm: malformed PGM header");
    fields.push_back(std::stoi(text.substr(at, end - at)));
    at = end;
  }
  ++at;
  GrayImage image{fields[0], fields[1], {}};
  const size_t size = static_cast<size_t>(image.width) * image.height;
  if (fields[2] != 255 || text.size() - at != size) return fail("pdftoppm: unexpected PGM layout");
  image.pixels.assign(bytes->begin() + static_cast<std::ptrdiff_t>(at), bytes->end());
  return image;
}

// dark_pixels counts the pixels below 128 inside the box (x0, y0)-(x1, y1)
// given in image pixels from the top-left corner.
inline size_t dark_pixels(const GrayImage& image, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) n += image.at(x, y) < 128 ? 1 : 0;
  }
  return n;
}

}  // namespace veskar::testing
