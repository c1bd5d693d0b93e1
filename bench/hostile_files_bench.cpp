// Hostile files of ten times the size they were first found at, each through
// what meets it first: the Check of any PDF (the whole check_any_pdf call),
// the object-model load, and the expansion pre-check that comes before qpdf.
// Each prints its time, the heap it adds at its peak and its outcome; every
// outcome must be a refusal or a verdict short of Safe to Send.
//   objstm_tiny_values  object streams of small integers, decoding to 640 MiB
//   shared_content      640 pages drawing one stream of a million operations
//   shared_form         640 pages each drawing one form of a million
//                       operations through its resources
//   operators_per_page  ten pages of 16.5 million one-byte operators each
//   crypt_two_flates    private streams behind /Crypt and two Flate layers
//                       (for qpdf through the pre-check, and the Check)
//   jpeg_scans          a JPEG whose last scan repeats 20,000 times
//   filter_in_objstm    a /Filter given by a reference into an object stream
//                       too large to read
// and, each through the Check and a whole redaction (its output check
// included; qpdf's own memory, in its process, is not counted):
//   shared_widths       4,000 fonts sharing one /Widths array of 130,000
//                       numbers
//   field_listed        one form field listed 60,000 times in /Fields and
//                       in its page's /Annots
//   tj_numbers          one TJ of 8 million numbers
//   tj_glyphs           one Tj of 3.9 million glyphs
//   ops_300_pages       300 pages of 1,000,005 operations each
//   operands_40_pages   40 pages of 4 million operands each
//   shared_33mb_64      one 33 MB stream of operations drawn by 64 pages
//   shared_33mb_1000    the same stream drawn by 1,000 pages
//   own_33mb_8          eight pages, each its own 33 MB stream
//   descendant_widths   4,000 composite fonts whose descendants share one
//                       /W of 130,000 widths
//   descendant_list     4,000 composite fonts whose own /W arrays name one
//                       shared list of 130,000 widths
//   widget_kids         one widget listed 60,000 times among a field's /Kids
//   form_invoked        one small form of text drawn 100,000 times by a page
//   tj_16mb             one Tj of a 16 MB string
//   deep_pages          one page under 100,000 nested /Pages nodes
//   contents_array      a /Contents array naming one stream a million times
//   many_contents       a /Contents array of 100,000 streams of its own
//   inline_image_huge   an inline image claiming 100,000 by 100,000 pixels
//   pages_100k          a valid document of 100,000 pages
//   jpeg_16k_progressive  a 16,384-pixel-square JPEG frame of 400 scans
//   qpdf_warnings       20,000 broken objects, each a qpdf warning
// and, each through the same two, with the peak resident memory of the
// program and every process it started summed (tree_rss_MiB), the files that
// make poppler draw and allocate much for little (each page also shows a
// line of text, so that the renderer draws it) and valid structure of a
// million items:
//   jbig2_huge          8 pages, each a JBIG2 image declaring 120,000 pixels
//                       square
//   jpx_huge            8 pages, each a JPEG 2000 image declaring 20,000
//                       pixels square
//   nested_groups       8 pages, each 48 nested isolated transparency groups
//   soft_masks          16 pages, each setting a soft mask 80 times
//   tiny_tiling         8 pages, each filled with a tiling pattern of a tenth
//                       of a point
//   huge_pages          200 pages of 14,400 points square
//   outline_million     a million bookmarks
//   struct_million      a structure tree of a million elements, each an
//                       object
//   struct_inline       the same tree, every element inline in one object
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "check_context.hpp"
#include "fixture_pdf.hpp"
#include "heap_peak.hpp"
#include "tree_rss.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/inspect/check_any.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/qpdf/expansion.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace {

using veskar::testing::Compress;
using veskar::testing::FixturePdf;
using veskar::testing::flate_compress;

std::span<const uint8_t> hostile_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// hostile_xref: a cross-reference stream by hand for |plain| objects at
// their offsets and |packed| objects (number, container, index), so that
// object streams of any size can be listed.
void hostile_xref(FixturePdf& pdf, int number, const std::vector<int>& plain,
                  const std::vector<std::array<int, 3>>& packed, int size) {
  std::vector<std::string> rows(static_cast<size_t>(size), std::string("\x00\x00\x00\x00\x00\xff", 6));
  const auto row = [](int type, uint64_t field2, int field3) {
    std::string r(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((field2 >> shift) & 0xff);
    r += static_cast<char>(field3);
    return r;
  };
  const size_t xref_at = pdf.size();
  for (const int n : plain) rows[static_cast<size_t>(n)] = row(1, *pdf.offset_of(n), 0);
  for (const auto& [n, container, index] : packed) rows[static_cast<size_t>(n)] = row(2, container, index);
  rows[static_cast<size_t>(number)] = row(1, xref_at, 0);
  std::string data;
  for (const std::string& r : rows) data += r;
  pdf.raw(std::to_string(number) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
          " /W [1 4 1] /Root 1 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n");
}

// objstm_tiny_values: five object streams, each one member: an array of 63
// million zeros (126 MiB of text, within the most one object stream may
// decode to).
std::string objstm_tiny_values() {
  std::string member = "[";
  member.reserve((size_t{63} << 20) * 2 + 2);
  for (size_t i = 0; i < (size_t{63} << 20); ++i) member += "0 ";
  member += "]";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Data [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  std::vector<int> plain = {1, 2, 3};
  std::vector<std::array<int, 3>> packed;
  for (int k = 0; k < 5; ++k) {
    const int container = 10 + k;
    // Each stream's head names its own member, objects 4 to 8.
    const std::string data = flate_compress(std::to_string(4 + k) + " 0 " + member);
    pdf.object_header(container).raw("<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " +
                                     std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n");
    plain.push_back(container);
    packed.push_back({4 + k, container, 0});
  }
  hostile_xref(pdf, 20, plain, packed, 21);
  return pdf.str();
}

// shared_pages: 640 pages drawing one stream of a million "0 0 m"
// operations: as their /Contents, or, with |as_form|, as a form their
// content draws.
std::string shared_pages(bool as_form) {
  std::string ops;
  for (int i = 0; i < 1'000'000; ++i) ops += "0 0 m\n";
  FixturePdf pdf;
  std::string kids;
  for (int p = 0; p < 640; ++p) kids += std::to_string(10 + p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 640 >>");
  pdf.stream(4, as_form ? "/Type /XObject /Subtype /Form /BBox [0 0 612 792]" : "", ops, Compress::Flate);
  if (as_form) pdf.stream(5, "", "/F Do");
  const std::string drawing =
      as_form ? "/Resources << /XObject << /F 4 0 R >> >> /Contents 5 0 R" : std::string("/Contents 4 0 R");
  for (int p = 0; p < 640; ++p)
    pdf.object(10 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + drawing + " >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}
std::string shared_content() { return shared_pages(false); }
std::string shared_form() { return shared_pages(true); }

// operators_per_page: ten pages, each its own stream of 16.5 million "n"
// operators (within the 32 MiB a page's content may decode to).
std::string operators_per_page() {
  std::string text;
  text.reserve(33'000'000);
  for (int i = 0; i < 16'500'000; ++i) text += "n\n";
  const std::string ops = flate_compress(text);
  FixturePdf pdf;
  std::string kids;
  for (int p = 0; p < 10; ++p) kids += std::to_string(10 + 2 * p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 10 >>");
  for (int p = 0; p < 10; ++p) {
    pdf.object(10 + 2 * p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                               std::to_string(11 + 2 * p) + " 0 R >>");
    pdf.stream(11 + 2 * p, "/Filter /FlateDecode", ops);
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// crypt_two_flates: ten private streams of a page, each a gigabyte of zeros
// in two Flate layers behind an Identity crypt filter.
std::string crypt_two_flates() {
  const std::string data = flate_compress(veskar::testing::flate_bomb(size_t{1} << 20));
  FixturePdf pdf;
  std::string privates;
  for (int k = 0; k < 10; ++k) privates += std::to_string(20 + k) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /PieceInfo << /App << /Private [" + privates +
                    "] >> >> >>");
  for (int k = 0; k < 10; ++k)
    pdf.stream(20 + k, "/Filter [/Crypt /FlateDecode /FlateDecode] /DecodeParms [<< /Name /Identity >> null null]",
               data);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// jpeg_scans: an image whose JPEG data is a frame header and 20,000 scans.
std::string jpeg_scans() {
  std::string j = std::string("\xFF\xD8\xFF\xC2\x00\x0B\x08\x04\x00\x04\x00\x01\x01\x11\x00", 15);
  for (int i = 0; i < 20'000; ++i) {
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    j += std::string("\x12\x34\x56", 3);
  }
  j += "\xFF\xD9";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> "
             "/Contents 5 0 R >>");
  pdf.stream(4,
             "/Type /XObject /Subtype /Image /Width 1024 /Height 1024 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /DCTDecode",
             j);
  pdf.stream(5, "", "q 612 0 0 792 0 0 cm /Im1 Do Q");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// filter_in_objstm: a stream of a gigabyte of zeros in two Flate layers
// whose /Filter lies in an object stream that decodes to 70 MiB.
std::string filter_in_objstm() {
  const std::string head = "4 0 ";
  const std::string member = "[/FlateDecode /FlateDecode]" + std::string(size_t{70} << 20, ' ');
  const std::string objstm = flate_compress(head + member);
  const std::string bomb = flate_compress(veskar::testing::flate_bomb(size_t{1} << 20));
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 6 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  pdf.object_header(5).raw("<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " +
                           std::to_string(objstm.size()) + " >>\nstream\n" + objstm + "\nendstream\nendobj\n");
  pdf.object_header(6).raw("<< /Filter 4 0 R /Length " + std::to_string(bomb.size()) + " >>\nstream\n" + bomb +
                           "\nendstream\nendobj\n");
  hostile_xref(pdf, 7, {1, 2, 3, 5, 6}, {{4, 5, 0}}, 8);
  return pdf.str();
}

// pages_of: a document of |count| pages, page p drawing |content_of(p)|
// (an object number) with |resources|; |extra| adds objects from 100,000 on.
std::string pages_of(int count, const std::function<int(int)>& content_of, const std::string& resources,
                     const std::function<void(FixturePdf&)>& extra, const std::string& catalog_extra = "") {
  FixturePdf pdf;
  std::string kids;
  for (int p = 0; p < count; ++p) kids += std::to_string(10 + p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  extra(pdf);
  for (int p = 0; p < count; ++p)
    pdf.object(10 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " /Contents " +
                           std::to_string(content_of(p)) + " 0 R >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

constexpr const char* kHelvetica = "/Resources << /Font << /F1 3 0 R >> >>";
void helvetica(FixturePdf& pdf) { pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); }

// shared_widths: one page naming 4,000 fonts, each with the same /Widths
// array of 130,000 numbers, and drawing a letter in each.
std::string shared_widths() {
  std::string widths = "[";
  for (int i = 0; i < 130'000; ++i) widths += "500 ";
  widths += "]";
  std::string fonts;
  std::string content = "BT\n";
  for (int f = 0; f < 4000; ++f) {
    fonts += "/F" + std::to_string(f) + " " + std::to_string(3000 + f) + " 0 R ";
    content += "/F" + std::to_string(f) + " 12 Tf (a) Tj\n";
  }
  content += "ET\n";
  return pages_of(
      1, [](int) { return 2000; }, "/Resources << /Font << " + fonts + " >> >>",
      [&](FixturePdf& pdf) {
        pdf.object(6, widths);
        pdf.stream(2000, "", content, Compress::Flate);
        for (int f = 0; f < 4000; ++f)
          pdf.object(3000 + f,
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 129999 "
                     "/Widths 6 0 R >>");
      });
}

// field_listed: one text field with a widget over the whole page, listed
// 60,000 times in /AcroForm /Fields and in its page's /Annots, both lists in
// a compressed object stream.
std::string field_listed() {
  std::string refs = "[";
  for (int i = 0; i < 60'000; ++i) refs += "5 0 R ";
  refs += "]";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 8 0 R >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  pdf.object(5,
             "<< /FT /Tx /T (name) /V (Jane Doe) /Type /Annot /Subtype /Widget /Rect [0 0 612 792] /P 10 0 R "
             "/AP << /N 6 0 R >> >>");
  pdf.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>",
             "BT /F1 12 Tf 72 72 Td (Jane Doe) Tj ET");
  pdf.stream(7, "", "BT /F1 12 Tf 72 72 Td (Hello) Tj ET");
  pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) +
                     " /Contents 7 0 R /Annots 9 0 R >>");
  pdf.packed(8, refs);
  pdf.packed(9, refs);
  pdf.object_stream(11, Compress::Flate);
  pdf.xref_stream(12);
  pdf.startxref();
  return pdf.str();
}

// one_page_text: one page whose content is |text|, Flate-compressed.
std::string one_page_text(const std::string& text) {
  return pages_of(
      1, [](int) { return 2000; }, kHelvetica,
      [&](FixturePdf& pdf) {
        helvetica(pdf);
        pdf.stream(2000, "", text, Compress::Flate);
      });
}

std::string tj_numbers() {
  std::string text = "BT /F1 12 Tf 72 700 Td [";
  text.reserve(16'100'000);
  for (int i = 0; i < 8'000'000; ++i) text += "0 ";
  return one_page_text(text + "] TJ ET\n");
}

std::string tj_glyphs() { return one_page_text("BT /F1 1 Tf 0 700 Td (" + std::string(3'900'000, 'a') + ") Tj ET\n"); }

// own_pages: |count| pages, each drawing its own copy of |ops|.
std::string own_pages(int count, const std::string& ops) {
  const std::string packed = flate_compress(ops);
  return pages_of(
      count, [](int p) { return 2000 + p; }, "",
      [&](FixturePdf& pdf) {
        for (int p = 0; p < count; ++p) pdf.stream(2000 + p, "/Filter /FlateDecode", packed);
      });
}

std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string ops_300_pages() { return own_pages(300, repeated("n\n", 1'000'005)); }
// Sixteen operands to each of 250,000 operations.
std::string operands_40_pages() { return own_pages(40, repeated("0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 n\n", 250'000)); }

// A 33 MB stream of 262,000 operations of 63 operands each: under the
// bound on shared drawings when 64 pages draw it.
std::string ops_33mb() { return repeated(repeated("0 ", 63) + "n\n", 262'000); }

std::string shared_33mb(int count) {
  const std::string packed = flate_compress(ops_33mb());
  return pages_of(
      count, [](int) { return 2000; }, "", [&](FixturePdf& pdf) { pdf.stream(2000, "/Filter /FlateDecode", packed); });
}
std::string shared_33mb_64() { return shared_33mb(64); }
std::string shared_33mb_1000() { return shared_33mb(1000); }
std::string own_33mb_8() { return own_pages(8, ops_33mb()); }

// descendant_widths: shared_widths through composite fonts: 4,000 Type0
// fonts whose descendants share one /W array of 130,000 widths.
std::string descendant_widths() {
  std::string widths = "[0 [";
  for (int i = 0; i < 130'000; ++i) widths += "500 ";
  widths += "]]";
  std::string fonts;
  std::string content = "BT\n";
  for (int f = 0; f < 4000; ++f) {
    fonts += "/F" + std::to_string(f) + " " + std::to_string(3000 + 2 * f) + " 0 R ";
    content += "/F" + std::to_string(f) + " 12 Tf <0041> Tj\n";
  }
  content += "ET\n";
  return pages_of(
      1, [](int) { return 2000; }, "/Resources << /Font << " + fonts + " >> >>",
      [&](FixturePdf& pdf) {
        pdf.object(6, widths);
        pdf.stream(2000, "", content, Compress::Flate);
        for (int f = 0; f < 4000; ++f) {
          pdf.object(3000 + 2 * f,
                     "<< /Type /Font /Subtype /Type0 /BaseFont /Shared /Encoding /Identity-H "
                     "/DescendantFonts [" +
                         std::to_string(3001 + 2 * f) + " 0 R] >>");
          pdf.object(3001 + 2 * f,
                     "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shared /CIDSystemInfo << /Registry "
                     "(Adobe) /Ordering (Identity) /Supplement 0 >> /W 6 0 R >>");
        }
      });
}

// descendant_list: 4,000 composite fonts, each descendant with its own /W
// whose one group's list of 130,000 widths is one shared array.
std::string descendant_list() {
  std::string widths = "[";
  for (int i = 0; i < 130'000; ++i) widths += "500 ";
  widths += "]";
  std::string fonts;
  std::string content = "BT\n";
  for (int f = 0; f < 4000; ++f) {
    fonts += "/F" + std::to_string(f) + " " + std::to_string(3000 + 2 * f) + " 0 R ";
    content += "/F" + std::to_string(f) + " 12 Tf <0041> Tj\n";
  }
  content += "ET\n";
  return pages_of(
      1, [](int) { return 2000; }, "/Resources << /Font << " + fonts + " >> >>",
      [&](FixturePdf& pdf) {
        pdf.object(6, widths);
        pdf.stream(2000, "", content, Compress::Flate);
        for (int f = 0; f < 4000; ++f) {
          pdf.object(3000 + 2 * f,
                     "<< /Type /Font /Subtype /Type0 /BaseFont /Shared /Encoding /Identity-H "
                     "/DescendantFonts [" +
                         std::to_string(3001 + 2 * f) + " 0 R] >>");
          pdf.object(3001 + 2 * f,
                     "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shared /CIDSystemInfo << /Registry "
                     "(Adobe) /Ordering (Identity) /Supplement 0 >> /W [0 6 0 R] >>");
        }
      });
}

// widget_kids: one widget listed 60,000 times among the /Kids of one field,
// and once in its page's /Annots.
std::string widget_kids() {
  std::string refs = "[";
  for (int i = 0; i < 60'000; ++i) refs += "5 0 R ";
  refs += "]";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  pdf.object(4, "<< /FT /Tx /T (name) /V (Jane Doe) /Kids 8 0 R >>");
  pdf.object(5, "<< /Parent 4 0 R /Type /Annot /Subtype /Widget /Rect [0 0 612 792] /P 10 0 R /AP << /N 6 0 R >> >>");
  pdf.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>",
             "BT /F1 12 Tf 72 72 Td (Jane Doe) Tj ET");
  pdf.stream(7, "", "BT /F1 12 Tf 72 72 Td (Hello) Tj ET");
  pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) +
                     " /Contents 7 0 R /Annots [5 0 R] >>");
  pdf.packed(8, refs);
  pdf.object_stream(11, Compress::Flate);
  pdf.xref_stream(12);
  pdf.startxref();
  return pdf.str();
}

// form_invoked: one page drawing one small form of text 100,000 times.
std::string form_invoked() {
  return pages_of(
      1, [](int) { return 2000; }, "/Resources << /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>",
      [&](FixturePdf& pdf) {
        helvetica(pdf);
        pdf.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>",
                   repeated("BT /F1 12 Tf 72 700 Td (Quarterly statement) Tj ET\n", 40), Compress::Flate);
        pdf.stream(2000, "", repeated("/X Do\n", 100'000), Compress::Flate);
      });
}

// tj_16mb: one Tj of a 16 MB string.
std::string tj_16mb() { return one_page_text("BT /F1 1 Tf 0 700 Td (" + std::string(16'000'000, 'a') + ") Tj ET\n"); }

// deep_pages: one page at the bottom of 100,000 nested /Pages nodes, all in
// one compressed object stream.
std::string deep_pages() {
  constexpr int kDepth = 100'000;
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
  helvetica(pdf);
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  for (int d = 0; d < kDepth; ++d) {
    const std::string parent = d == 0 ? "" : "/Parent " + std::to_string(9 + d) + " 0 R ";
    pdf.packed(10 + d, "<< /Type /Pages " + parent + "/Kids [" + std::to_string(11 + d) + " 0 R] /Count 1 >>");
  }
  pdf.packed(10 + kDepth, "<< /Type /Page /Parent " + std::to_string(9 + kDepth) + " 0 R /MediaBox [0 0 612 792] " +
                              std::string(kHelvetica) + " /Contents 4 0 R >>");
  pdf.object_stream(11 + kDepth, Compress::Flate);
  // Indices within the object stream past 65,535 take four bytes.
  pdf.xref_stream(12 + kDepth, "/Root 1 0 R", veskar::testing::XrefStreamForm{{1, 4, 4}});
  pdf.startxref();
  return pdf.str();
}

// contents_array: one page whose /Contents lists one small stream a million
// times (the array in a compressed object stream).
std::string contents_array() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) + " /Contents 5 0 R >>");
  pdf.packed(5, "[" + repeated("4 0 R ", 1'000'000) + "]");
  pdf.object_stream(11, Compress::Flate);
  pdf.xref_stream(12);
  pdf.startxref();
  return pdf.str();
}

// many_contents: one page whose /Contents lists 100,000 streams of its own.
std::string many_contents() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  std::string list = "[";
  for (int k = 0; k < 100'000; ++k) {
    list += std::to_string(100 + k) + " 0 R ";
    pdf.stream(100 + k, "", "0 0 m\n");
  }
  pdf.object(5, list + "]");
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) + " /Contents 5 0 R >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// inline_image_huge: an inline image claiming 100,000 by 100,000 pixels that
// holds a few bytes.
std::string inline_image_huge() {
  return one_page_text("q 612 0 0 792 0 0 cm BI /W 100000 /H 100000 /BPC 8 /CS /G ID \x80\x80\x80\x80 EI Q\n");
}

// pages_100k: a valid document of 100,000 pages sharing one content stream,
// its pages in one object stream.
std::string pages_100k() {
  constexpr int kPages = 100'000;
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  helvetica(pdf);
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  std::string kids;
  kids.reserve(kPages * 10);
  for (int p = 0; p < kPages; ++p) kids += std::to_string(10 + p) + " 0 R ";
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  for (int p = 0; p < kPages; ++p)
    pdf.packed(10 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) +
                           " /Contents 4 0 R >>");
  pdf.object_stream(10 + kPages, Compress::Flate);
  pdf.xref_stream(11 + kPages, "/Root 1 0 R", veskar::testing::XrefStreamForm{{1, 4, 4}});
  pdf.startxref();
  return pdf.str();
}

// jpeg_16k_progressive: a 16,384 by 16,384 progressive JPEG of 400 scans.
std::string jpeg_16k_progressive() {
  std::string j = std::string("\xFF\xD8\xFF\xC2\x00\x0B\x08\x40\x00\x40\x00\x01\x01\x11\x00", 15);
  for (int i = 0; i < 400; ++i) {
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    j += std::string("\x12\x34\x56", 3);
  }
  j += "\xFF\xD9";
  return pages_of(
      1, [](int) { return 5; }, "/Resources << /XObject << /Im1 4 0 R >> >>",
      [&](FixturePdf& pdf) {
        pdf.stream(4,
                   "/Type /XObject /Subtype /Image /Width 16384 /Height 16384 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 /Filter /DCTDecode",
                   j);
        pdf.stream(5, "", "q 612 0 0 792 0 0 cm /Im1 Do Q");
      });
}

// qpdf_warnings: a file whose table lists 200,000 objects at offsets that
// hold nothing, so that qpdf warns for each one it is asked to read.
std::string qpdf_warnings() {
  std::string refs;
  for (int k = 0; k < 20'000; ++k) refs += std::to_string(100 + k) + " 0 R ";
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Junk [" + refs + "] >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  pdf.stream(4, "", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  pdf.object(10,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) + " /Contents 4 0 R >>");
  for (int k = 0; k < 20'000; ++k) pdf.object(100 + k, "<< /Broken (" + std::to_string(k) + ") ");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The renderer's files: pages that hold little but make poppler allocate
// and draw much, each with a line of text the rules find visible, so that
// the page is drawn.
constexpr const char* kDrawnLine = "BT /F1 12 Tf 72 720 Td (Quarterly statement of the account) Tj ET\n";

// drawn_pages: |count| pages drawing |content| (object 4) with the font F1
// and |resources| besides; |extra| adds objects from 5 on.
std::string drawn_pages(int count, const std::string& resources, const std::string& content,
                        const std::function<void(FixturePdf&)>& extra, const std::string& box = "[0 0 612 792]") {
  FixturePdf pdf;
  std::string kids;
  for (int p = 0; p < count; ++p) kids += std::to_string(10 + p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  helvetica(pdf);
  pdf.stream(4, "", content);
  extra(pdf);
  for (int p = 0; p < count; ++p)
    pdf.object(10 + p, "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources << /Font << /F1 3 0 R >> " +
                           resources + " >> /Contents 4 0 R >>");
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// jbig2_segment: one segment of an embedded JBIG2 stream, on page 1.
std::string jbig2_segment(uint32_t number, uint8_t type, const std::string& data) {
  return be32(number) + std::string(1, static_cast<char>(type)) + std::string(1, '\0') + std::string(1, '\1') +
         be32(static_cast<uint32_t>(data.size())) + data;
}

// jbig2_huge: eight pages, each drawing one JBIG2 image whose page and
// generic region declare 120,000 by 120,000 pixels (1.8 GB of bitmap).
std::string jbig2_huge() {
  constexpr uint32_t kSide = 120'000;
  const std::string page_info = be32(kSide) + be32(kSide) + be32(0) + be32(0) + std::string(1, '\0') + be16(0);
  std::string region = be32(kSide) + be32(kSide) + be32(0) + be32(0) + std::string(1, '\0') + std::string(1, '\0') +
                       std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);
  for (int i = 0; i < 2048; ++i) region += static_cast<char>(i * 37);
  const std::string data =
      jbig2_segment(0, 48, page_info) + jbig2_segment(1, 38, region) + jbig2_segment(2, 49, std::string());
  return drawn_pages(8, "/XObject << /Im0 5 0 R >>", "q 100 0 0 100 72 400 cm /Im0 Do Q\n" + std::string(kDrawnLine),
                     [&](FixturePdf& pdf) {
                       pdf.stream(5,
                                  "/Type /XObject /Subtype /Image /Width 120000 /Height 120000 /ColorSpace "
                                  "/DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                                  data);
                     });
}

// jpx_huge: eight pages, each drawing one JPEG 2000 codestream of one tile
// declaring 20,000 by 20,000 pixels and holding no coded data.
std::string jpx_huge() {
  constexpr uint32_t kSide = 20'000;
  std::string j = "\xFF\x4F";
  j += be16(0xFF51) + be16(41) + be16(0) + be32(kSide) + be32(kSide) + be32(0) + be32(0) + be32(kSide) + be32(kSide) +
       be32(0) + be32(0) + be16(1) + std::string("\x07\x01\x01", 3);
  j += be16(0xFF52) + be16(12) + std::string("\x00\x00", 2) + be16(1) + std::string("\x00\x05\x04\x04\x00\x01", 6);
  j += be16(0xFF5C) + be16(19) + std::string(1, '\x40') + std::string(16, '\x48');
  j += be16(0xFF90) + be16(10) + be16(0) + be32(0) + std::string("\x00\x01", 2);
  j += be16(0xFF93) + std::string(6, '\0') + be16(0xFFD9);
  return drawn_pages(8, "/XObject << /Im0 5 0 R >>", "q 100 0 0 100 72 400 cm /Im0 Do Q\n" + std::string(kDrawnLine),
                     [&](FixturePdf& pdf) {
                       pdf.stream(5,
                                  "/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace "
                                  "/DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                                  j);
                     });
}

// nested_groups: eight pages, each drawing a chain of 48 forms, each an
// isolated transparency group drawing the next.
std::string nested_groups() {
  constexpr int kDepth = 48;
  return drawn_pages(8, "/XObject << /X 100 0 R >>", "/X Do\n" + std::string(kDrawnLine), [&](FixturePdf& pdf) {
    for (int k = 0; k < kDepth; ++k) {
      const bool last = k + 1 == kDepth;
      pdf.stream(100 + k,
                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /I true >>" +
                     (last ? std::string() : " /Resources << /XObject << /X " + std::to_string(101 + k) + " 0 R >> >>"),
                 (last ? std::string() : std::string("/X Do\n")) + "0 0 1 rg 10 10 50 50 re f");
    }
  });
}

// soft_masks: sixteen pages, each setting a luminosity soft mask 80 times
// and filling a small square under each.
std::string soft_masks() {
  return drawn_pages(16, "/ExtGState << /G0 5 0 R >>",
                     repeated("q /G0 gs 0 0 1 rg 10 10 50 50 re f Q\n", 80) + kDrawnLine, [](FixturePdf& pdf) {
                       pdf.object(5, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 6 0 R >> >>");
                       pdf.stream(6,
                                  "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
                                  "/DeviceGray >>",
                                  "0.5 g 0 0 612 792 re f");
                     });
}

// tiny_tiling: eight pages, each filling most of the page with a tiling
// pattern whose step is a tenth of a point.
std::string tiny_tiling() {
  return drawn_pages(8, "/Pattern << /P0 5 0 R >>", "/Pattern cs /P0 scn 0 0 612 650 re f\n" + std::string(kDrawnLine),
                     [](FixturePdf& pdf) {
                       pdf.stream(5,
                                  "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.1 0.1] /XStep 0.1 /YStep 0.1 "
                                  "/Resources << >>",
                                  "0 0 1 rg 0 0 0.05 0.05 re f");
                     });
}

// huge_pages: 200 pages of 14,400 points square, each with a line of text,
// drawn at the most pixels a page is drawn at.
std::string huge_pages() {
  return drawn_pages(
      200, "", "BT /F1 400 Tf 720 13000 Td (Quarterly statement of the account) Tj ET\n", [](FixturePdf&) {},
      "[0 0 14400 14400]");
}

// Large valid structure: trees of a million items, each item its own
// object (a hundred to an object stream) or all inline in one object.
constexpr int kMillion = 1'000'000;

// packed_document: a page of text and the catalog entries |catalog|;
// |objects| packs its own objects from 100 on, a hundred to an object
// stream, whose numbers it returns past the last.
std::string packed_document(const std::string& catalog, const std::function<int(FixturePdf&)>& objects) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  helvetica(pdf);
  pdf.stream(4, "", "/P << /MCID 0 >> BDC " + std::string(kDrawnLine) + "EMC\n");
  pdf.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + std::string(kHelvetica) +
                     " /Contents 4 0 R /StructParents 0 >>");
  const int next = objects(pdf);
  pdf.xref_stream(next, "/Root 1 0 R", veskar::testing::XrefStreamForm{{1, 4, 2}});
  pdf.startxref();
  return pdf.str();
}

// pack_objects queues objects |first| to |first| + |count| - 1, the body of
// each |body|(k) for k from 0, and writes them a hundred to an object
// stream numbered from |streams| on; returns the next free stream number.
int pack_objects(FixturePdf& pdf, int first, int count, const std::function<std::string(int)>& body, int streams) {
  for (int k = 0; k < count; ++k) {
    pdf.packed(first + k, body(k));
    if ((k + 1) % 100 == 0 || k + 1 == count) pdf.object_stream(streams++, Compress::Flate);
  }
  return streams;
}

// outline_million: a million bookmarks, all siblings under the outline root.
std::string outline_million() {
  constexpr int kFirst = 100;
  return packed_document("/Outlines 5 0 R", [](FixturePdf& pdf) {
    pdf.object(5, "<< /Type /Outlines /First " + std::to_string(kFirst) + " 0 R /Last " +
                      std::to_string(kFirst + kMillion - 1) + " 0 R /Count " + std::to_string(kMillion) + " >>");
    return pack_objects(
        pdf, kFirst, kMillion,
        [](int k) {
          std::string item = "<< /Title (Section " + std::to_string(k + 1) + ") /Parent 5 0 R /Dest [10 0 R /Fit]";
          if (k > 0) item += " /Prev " + std::to_string(kFirst + k - 1) + " 0 R";
          if (k + 1 < kMillion) item += " /Next " + std::to_string(kFirst + k + 1) + " 0 R";
          return item + " >>";
        },
        kFirst + kMillion);
  });
}

// struct_million: a structure tree of a thousand sections, each of a
// thousand spans, every element its own object.
std::string struct_million() {
  constexpr int kSections = 1000, kSpans = 1000, kFirst = 100;
  // Sections are objects kFirst to kFirst + 999, the spans of section s
  // follow from kFirst + 1000 + s * 1000.
  return packed_document("/StructTreeRoot 5 0 R /MarkInfo << /Marked true >>", [](FixturePdf& pdf) {
    std::string sections;
    for (int s = 0; s < kSections; ++s) sections += std::to_string(kFirst + s) + " 0 R ";
    pdf.object(5, "<< /Type /StructTreeRoot /K [" + sections + "] >>");
    int streams = pack_objects(
        pdf, kFirst, kSections,
        [](int s) {
          std::string kids;
          for (int k = 0; k < kSpans; ++k) kids += std::to_string(kFirst + kSections + s * kSpans + k) + " 0 R ";
          return "<< /Type /StructElem /S /Sect /P 5 0 R /K [" + kids + "] >>";
        },
        kFirst + kSections + kSections * kSpans);
    return pack_objects(
        pdf, kFirst + kSections, kSections * kSpans,
        [](int k) {
          return "<< /Type /StructElem /S /Span /P " + std::to_string(kFirst + k / kSpans) + " 0 R /Pg 10 0 R /K 0 >>";
        },
        streams);
  });
}

// struct_inline: a structure tree of a thousand sections of a thousand
// spans each, every element a direct dictionary inside the root's object.
std::string struct_inline() {
  return packed_document("/StructTreeRoot 5 0 R /MarkInfo << /Marked true >>", [](FixturePdf& pdf) {
    const std::string section = "<< /S /Sect /K [" + repeated("<< /S /Span /Pg 10 0 R /K 0 >> ", 1000) + "] >> ";
    pdf.packed(5, "<< /Type /StructTreeRoot /K [" + repeated(section, kMillion / 1000) + "] >>");
    pdf.object_stream(6, Compress::Flate);
    return 7;
  });
}

// hostile_report records the file's size and the heap peak; the outcome is
// the benchmark's label.
void hostile_report(benchmark::State& state, const std::string& pdf, size_t peak, const std::string& outcome,
                    uint64_t tree_peak = 0) {
  state.counters["file_KiB"] = static_cast<double>(pdf.size()) / 1024.0;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  if (tree_peak > 0) state.counters["tree_rss_MiB"] = static_cast<double>(tree_peak) / (1024.0 * 1024.0);
  state.SetLabel(outcome);
}

void hostile_check(benchmark::State& state, const std::string& (*make)()) {
  const std::string& pdf = make();
  const veskar::CheckContext context = bench_check_context("hostile.pdf");
  size_t peak = 0;
  uint64_t tree_peak = 0;
  std::string outcome;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    veskar_bench::TreeRssPeak tree;
    auto answer = veskar::check_any_pdf(hostile_bytes(pdf), context, [](uint8_t) { return true; });
    peak = heap.added();
    tree_peak = tree.peak();
    if (!answer.ok()) {
      outcome = "error: " + answer.error();
    } else if (const auto* out = std::get_if<veskar::PdfCheckOutcome>(&*answer)) {
      outcome = std::string(veskar::check_state_name(out->state));
      // The first reason, and the next one where the first only says that
      // the Check's own report did not verify.
      for (size_t r = 0; r < out->view.reasons.size() && r < 2; ++r) {
        outcome += (r == 0 ? ": " : " / ") + out->view.reasons[r].text.substr(0, 90);
        if (out->view.reasons[r].text != veskar::kCheckOwnResultUnverified) break;
      }
      if (out->state == veskar::CheckState::SafeToSend) return state.SkipWithError("a hostile file was Safe to Send");
    } else {
      outcome = "cancelled";
    }
  }
  hostile_report(state, pdf, peak, outcome, tree_peak);
}

void hostile_load(benchmark::State& state, const std::string& (*make)()) {
  const std::string& pdf = make();
  size_t peak = 0;
  std::string outcome;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto doc = veskar::Document::load(pdf);
    peak = heap.added();
    outcome = doc.ok() ? "loaded" : "refused: " + doc.error().text().substr(0, 90);
  }
  hostile_report(state, pdf, peak, outcome);
}

void hostile_precheck(benchmark::State& state, const std::string& (*make)()) {
  const std::string& pdf = make();
  size_t peak = 0;
  std::string outcome;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    auto measured = veskar::check_stream_expansion(hostile_bytes(pdf));
    peak = heap.added();
    outcome = measured.ok() ? "passed" : "refused: " + measured.error().message.substr(0, 90);
  }
  hostile_report(state, pdf, peak, outcome);
}

// hostile_redact runs a whole redaction of a region on the first page.
void hostile_redact(benchmark::State& state, const std::string& (*make)()) {
  const std::string& pdf = make();
  const veskar::QpdfConfig qpdf = veskar::locate_qpdf();
  veskar::RegionSpec region;
  region.page = 0;
  region.x = 72;
  region.y = 72;
  region.width = 100;
  region.height = 40;
  region.reason_code = "PII";
  const std::vector<veskar::RegionSpec> regions{region};
  size_t peak = 0;
  uint64_t tree_peak = 0;
  std::string outcome;
  for (auto _ : state) {
    veskar_bench::HeapPeak heap;
    veskar_bench::TreeRssPeak tree;
    auto done =
        veskar::redact_document(hostile_bytes(pdf), regions, qpdf, "unknown", veskar::EngineOptions{}, {}, nullptr);
    peak = heap.added();
    tree_peak = tree.peak();
    outcome = done.ok() ? "redacted" : "refused: " + veskar::engine_error_text(done.error()).substr(0, 120);
  }
  hostile_report(state, pdf, peak, outcome, tree_peak);
}

#define HOSTILE_FILE(name)                  \
  const std::string& name##_file() {        \
    static const std::string made = name(); \
    return made;                            \
  }
HOSTILE_FILE(objstm_tiny_values)
HOSTILE_FILE(shared_content)
HOSTILE_FILE(shared_form)
HOSTILE_FILE(operators_per_page)
HOSTILE_FILE(crypt_two_flates)
HOSTILE_FILE(jpeg_scans)
HOSTILE_FILE(filter_in_objstm)
HOSTILE_FILE(shared_widths)
HOSTILE_FILE(field_listed)
HOSTILE_FILE(tj_numbers)
HOSTILE_FILE(tj_glyphs)
HOSTILE_FILE(ops_300_pages)
HOSTILE_FILE(operands_40_pages)
HOSTILE_FILE(shared_33mb_64)
HOSTILE_FILE(shared_33mb_1000)
HOSTILE_FILE(own_33mb_8)
HOSTILE_FILE(descendant_widths)
HOSTILE_FILE(descendant_list)
HOSTILE_FILE(widget_kids)
HOSTILE_FILE(form_invoked)
HOSTILE_FILE(tj_16mb)
HOSTILE_FILE(deep_pages)
HOSTILE_FILE(contents_array)
HOSTILE_FILE(many_contents)
HOSTILE_FILE(inline_image_huge)
HOSTILE_FILE(pages_100k)
HOSTILE_FILE(jpeg_16k_progressive)
HOSTILE_FILE(qpdf_warnings)
HOSTILE_FILE(jbig2_huge)
HOSTILE_FILE(jpx_huge)
HOSTILE_FILE(nested_groups)
HOSTILE_FILE(soft_masks)
HOSTILE_FILE(tiny_tiling)
HOSTILE_FILE(huge_pages)
HOSTILE_FILE(outline_million)
HOSTILE_FILE(struct_million)
HOSTILE_FILE(struct_inline)

}  // namespace

BENCHMARK_CAPTURE(hostile_load, objstm_tiny_values, objstm_tiny_values_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, objstm_tiny_values, objstm_tiny_values_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, shared_content, shared_content_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, shared_form, shared_form_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, operators_per_page, operators_per_page_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(hostile_precheck, crypt_two_flates, crypt_two_flates_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, crypt_two_flates, crypt_two_flates_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_check, jpeg_scans, jpeg_scans_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_precheck, jpeg_scans, jpeg_scans_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_precheck, filter_in_objstm, filter_in_objstm_file)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#define HOSTILE_BOTH(name)                                                                           \
  BENCHMARK_CAPTURE(hostile_check, name, name##_file)->Unit(benchmark::kMillisecond)->Iterations(1); \
  BENCHMARK_CAPTURE(hostile_redact, name, name##_file)->Unit(benchmark::kMillisecond)->Iterations(1);
HOSTILE_BOTH(shared_widths)
HOSTILE_BOTH(field_listed)
HOSTILE_BOTH(tj_numbers)
HOSTILE_BOTH(tj_glyphs)
HOSTILE_BOTH(ops_300_pages)
HOSTILE_BOTH(operands_40_pages)
HOSTILE_BOTH(shared_33mb_64)
HOSTILE_BOTH(shared_33mb_1000)
HOSTILE_BOTH(own_33mb_8)
HOSTILE_BOTH(descendant_widths)
HOSTILE_BOTH(descendant_list)
HOSTILE_BOTH(widget_kids)
HOSTILE_BOTH(form_invoked)
HOSTILE_BOTH(tj_16mb)
HOSTILE_BOTH(deep_pages)
HOSTILE_BOTH(contents_array)
HOSTILE_BOTH(many_contents)
HOSTILE_BOTH(inline_image_huge)
HOSTILE_BOTH(pages_100k)
HOSTILE_BOTH(jpeg_16k_progressive)
HOSTILE_BOTH(qpdf_warnings)
HOSTILE_BOTH(jbig2_huge)
HOSTILE_BOTH(jpx_huge)
HOSTILE_BOTH(nested_groups)
HOSTILE_BOTH(soft_masks)
HOSTILE_BOTH(tiny_tiling)
HOSTILE_BOTH(huge_pages)
HOSTILE_BOTH(outline_million)
HOSTILE_BOTH(struct_million)
HOSTILE_BOTH(struct_inline)
BENCHMARK_CAPTURE(hostile_load, outline_million, outline_million_file)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile_load, struct_million, struct_million_file)->Unit(benchmark::kMillisecond)->Iterations(1);
