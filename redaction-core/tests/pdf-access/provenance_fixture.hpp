// Files for the cross-reference, object-stream, provenance and revision
// tests: documents written by the fixture builder, cross-reference streams
// written row by row (so they can say what the builder would not), and
// documents made by the real tools.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"

namespace veskar::testing {

inline constexpr const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
inline constexpr const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
inline constexpr const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";

// classic_file: catalog, pages, page and content in a classic table.
inline std::string classic_file() {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).stream(4, "", "BT /F1 12 Tf (Hello) Tj ET");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// object_stream_file: objects 1 and 4 at offsets, 2, 3 and 6 packed in
// object stream 5, cross-reference stream 7.
inline std::string object_stream_file(XrefStreamForm form = {}) {
  FixturePdf pdf;
  pdf.object(1, kCatalog)
      .stream(4, "", "q Q")
      .packed(2, kPages)
      .packed(3, kPage)
      .packed(6, "(member six)")
      .object_stream(5)
      .xref_stream(7, "/Root 1 0 R", form)
      .startxref();
  return pdf.str();
}

// hybrid_file: object stream 5 (members 2 and 3) listed by cross-reference
// stream 7, which a classic table names through /XRefStm; the table lists 1
// and 4 and, as hybrid files do, object 2 as free.
inline std::string hybrid_file() {
  FixturePdf pdf;
  pdf.packed(2, kPages).packed(3, kPage).object_stream(5).xref_stream(7, "");
  const size_t stream_at = *pdf.offset_of(7);
  pdf.object(1, kCatalog).stream(4, "", "q Q").free_object(2, 0);
  pdf.xref_table();
  pdf.raw("trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(stream_at) + " >>\n");
  pdf.startxref();
  return pdf.str();
}

// incremental_file: classic_file with an appended update that replaces the
// content stream; the update's trailer carries /Prev.
inline std::string incremental_file() {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).stream(4, "", "BT (secret) Tj ET");
  pdf.xref_table().trailer().startxref();
  pdf.stream(4, "", "BT (clean) Tj ET").xref_table().trailer().startxref();
  return pdf.str();
}

// XrefRow: one entry of a hand-written cross-reference stream.
struct XrefRow {
  uint32_t number = 0;
  int type = 1;         // 0 free, 1 at an offset, 2 in an object stream
  uint64_t field2 = 0;  // offset or object stream number
  uint64_t field3 = 0;  // generation or index
};

// xref_stream_object returns object |num| as an uncompressed cross-reference
// stream with /W [1 4 2] listing |rows| (ascending numbers, one /Index pair
// each) and |extra| in its dictionary.
inline std::string xref_stream_object(int num, const std::vector<XrefRow>& rows, int size,
                                      std::string_view extra = "/Root 1 0 R") {
  std::string data;
  std::string index;
  for (const XrefRow& r : rows) {
    data.push_back(static_cast<char>(r.type));
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<char>((r.field2 >> (8 * i)) & 0xFF));
    for (int i = 1; i >= 0; --i) data.push_back(static_cast<char>((r.field3 >> (8 * i)) & 0xFF));
    index += (index.empty() ? "" : " ") + std::to_string(r.number) + " 1";
  }
  return std::to_string(num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" + index +
         "] /Length " + std::to_string(data.size()) + (extra.empty() ? "" : " ") + std::string(extra) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// startxref_tail returns the file's closing lines naming |offset|.
inline std::string startxref_tail(uint64_t offset) { return "startxref\n" + std::to_string(offset) + "\n%%EOF\n"; }

// tool_made_pdf returns a two-page document made by Ghostscript (text, a
// font, an image), cached for the test run; a failure fails the test.
inline const std::string& tool_made_pdf() {
  static const std::string made = [] {
    auto pdf = ps_to_pdf(
        "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
        "72 720 moveto (Provenance of every object) show\n72 700 moveto (Second line 12345) show\n"
        "100 100 translate 50 50 scale 4 4 8 [4 0 0 4 0 0] {<0055aaff00ff55aa0055aaff00ff55aa>} image\n"
        "showpage\n/Times-Roman findfont 12 scalefont setfont 72 720 moveto (Page two) show showpage\n");
    EXPECT_TRUE(pdf.ok()) << (pdf.ok() ? "" : pdf.error());
    return pdf.ok() ? pdf.value() : std::string();
  }();
  return made;
}

// padded_flate returns |prefix| followed by zero bytes up to |total| bytes,
// in zlib form, compressed piecewise so the whole never sits in memory.
inline std::string padded_flate(std::string_view prefix, size_t total) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
  const std::string zeros(65'536, '\0');
  std::string out;
  std::string buf(65'536, '\0');
  size_t left = total;
  bool first = true;
  int flush = Z_NO_FLUSH;
  do {
    std::string_view piece = first ? prefix.substr(0, std::min(prefix.size(), left))
                                   : std::string_view(zeros).substr(0, std::min(zeros.size(), left));
    first = false;
    left -= piece.size();
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// qpdf_packed returns |pdf| rewritten by qpdf with object streams generated.
inline std::string qpdf_packed(const std::string& pdf, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--object-streams=generate"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto out = qpdf_convert(pdf_bytes(pdf), args);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? out.value() : std::string();
}

}  // namespace veskar::testing
