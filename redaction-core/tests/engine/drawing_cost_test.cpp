// What drawing a page costs the renderer, read from the sizes the page
// declares: each thing poppler allocates or draws beyond the page itself
// (a codec's declared image, a transparency group, a soft mask, a tiling
// cell) counted for each time it is drawn, however deep, and a drawing that
// cannot be measured said so.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fixture_pdf.hpp"
#include "veskar/evidence/drawing_cost.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar::testing {
namespace {

// A Letter page drawn at 72 pixels an inch: a pixel a point.
constexpr double kPagePixels = 612.0 * 792.0;
constexpr PageDrawingScale kScale{kPagePixels, 1.0};

// Writes the highest byte first, as the JBIG2 and JPEG 2000 headers need: 120,000 is 0x0001D4C0
// and gives 00 01 D4 C0. The braces build the string from a list of characters, so zero bytes are
// kept.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// One page drawing |content| with |resources|; |extra| adds objects from
// 100 on.
std::string cost_page(
    const std::string& content, const std::string& resources,
    const std::function<void(FixturePdf&)>& extra = [](FixturePdf&) {}) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " +
                    resources + " >> /Contents 4 0 R >>");
  // The newline parts this text from the last operator of |content|; the case "text alone" pins
  // that the text adds nothing to the figures.
  pdf.stream(4, "", content + "\nBT /F1 12 Tf 72 720 Td (Plain words) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  extra(pdf);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

std::string image_page(const std::string& dict, const std::string& data) {
  // The matrix places the image on 100 x 100 points whatever size it declares, so a cost taken
  // from the placed size would miss the expected figures.
  return cost_page("q 100 0 0 100 72 400 cm /Im Do Q", "/XObject << /Im 100 0 R >>",
                   [&](FixturePdf& pdf) { pdf.stream(100, "/Type /XObject /Subtype /Image " + dict, data); });
}

std::string jbig2_segment(uint32_t number, uint8_t type, const std::string& data) {
  // The header takes 11 bytes: four of number, one of type, one zero for no segments referred to,
  // one for page 1 and four of data length. The counted constructor is needed for the zero, since
  // a plain "\0" literal would add nothing.
  return be32(number) + std::string(1, static_cast<char>(type)) + std::string(1, '\0') + std::string(1, '\1') +
         be32(static_cast<uint32_t>(data.size())) + data;
}

// A JBIG2 stream whose page and one generic region declare |side| pixels
// square.
std::string jbig2(uint32_t side) {
  const std::string info = be32(side) + be32(side) + be32(0) + be32(0) + std::string(1, '\0') + be16(0);
  // Only 64 bytes of data follow however large |side| is, so the cost can come from the declared
  // size alone.
  const std::string region = be32(side) + be32(side) + be32(0) + be32(0) + std::string(2, '\0') +
                             std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8) + std::string(64, '\x5a');
  return jbig2_segment(0, 48, info) + jbig2_segment(1, 38, region) + jbig2_segment(2, 49, "");
}

// A JPEG 2000 codestream of one component declaring |side| pixels square.
std::string jpx(uint32_t side) {
  // 41 is the length of the size segment for one component: 2 for the length itself, 2 for
  // capabilities, eight numbers of 4, 2 for the component count and 3 for the component. One tile
  // covers the whole image, and no tile data follows.
  return std::string("\xFF\x4F", 2) + be16(0xFF51) + be16(41) + be16(0) + be32(side) + be32(side) + be32(0) + be32(0) +
         be32(side) + be32(side) + be32(0) + be32(0) + be16(1) + std::string("\x07\x01\x01", 3) + be16(0xFFD9);
}

// A progressive JPEG frame of |side| pixels square, one component, and
// |scans| scans.
std::string progressive_jpeg(uint16_t side, int scans) {
  std::string j = std::string("\xFF\xD8\xFF\xC2\x00\x0B\x08", 7) + be16(side) + be16(side) + "\x01\x01\x11\x00";
  for (int i = 0; i < scans; ++i) j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\x56", 13);
  return j + "\xFF\xD9";
}

// nested_forms: a chain of |depth| forms, each drawing the next, each a
// transparency group when |groups|.
std::string nested_forms(int depth, bool groups) {
  return cost_page("/X Do", "/XObject << /X 100 0 R >>", [&](FixturePdf& pdf) {
    for (int k = 0; k < depth; ++k) {
      // For a |depth| of 48 the forms are objects 100 to 147. Form 100 + k names form 101 + k as
      // /X in its own resources, so the same "/X Do" leads one level further down; the last form
      // has no resources and fills a rectangle.
      const bool last = k + 1 == depth;
      pdf.stream(100 + k,
                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792]" +
                     std::string(groups ? " /Group << /S /Transparency /I true >>" : "") +
                     (last ? std::string() : " /Resources << /XObject << /X " + std::to_string(101 + k) + " 0 R >> >>"),
                 last ? std::string("0 0 1 rg 10 10 50 50 re f") : std::string("/X Do"));
    }
  });
}

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

DrawingCost cost_of(const std::string& pdf) {
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok());
  // EXPECT only records a failure and goes on, so the early returns keep the code below from
  // reading a document or page that is not there.
  if (!doc.ok()) return {};
  const PageList pages = page_list(*doc);
  EXPECT_EQ(pages.pages.size(), 1u);
  if (pages.pages.empty()) return {};
  return page_drawing_cost(*doc, pages.pages[0], kScale);
}

TEST(DrawingCost, EachDeclaredAllocationIsCountedEachTimeItIsDrawn) {
  const double page = kPagePixels;
  struct Case {
    const char* name;
    std::string pdf;
    double work;  // beyond the page's own pixels
    double peak;  // beyond the page's own bitmap
  };
  // The JBIG2 dictionary says 100 x 100, but its page and region each declare 14.4 billion pixels:
  // 28.8 billion of work, and 3.6 billion bytes for the two at one bit a pixel. The JPEG's 1024 x
  // 1024 pixels count for each of 500 scans, while its 2 bytes a pixel are held once. The 48
  // nested groups are open together, so their peak adds up; the same chain without groups adds
  // nothing.
  const Case cases[] = {
      {"text alone", cost_page("", ""), 0, 0},
      {"a plain image, by its dictionary",
       image_page("/Width 400 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(120'000, '\x80')),
       400.0 * 300, 0},
      {"a JBIG2 image, by its page and region",
       image_page("/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                  jbig2(120'000)),
       2 * 120'000.0 * 120'000, 120'000.0 * 120'000 / 4},
      {"a JPEG 2000 image, by its codestream",
       image_page("/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode", jpx(20'000)),
       20'000.0 * 20'000, 20'000.0 * 20'000 * 4},
      {"a JPEG 2000 image behind a Flate layer",
       image_page("/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode "
                  "/JPXDecode]",
                  flate_compress(jpx(20'000))),
       20'000.0 * 20'000, 20'000.0 * 20'000 * 4},
      {"a progressive JPEG, once a scan",
       image_page("/Width 1024 /Height 1024 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                  progressive_jpeg(1024, 500)),
       1024.0 * 1024 * 500, 1024.0 * 1024 * 2},
      {"an inline image", cost_page("BI /W 3000 /H 2000 /BPC 8 /CS /G ID \x80\x80 EI", ""), 3000.0 * 2000, 0},
      {"48 nested transparency groups", nested_forms(48, true), 48 * kGroupPixelWeight * page, 48 * 4 * page},
      {"48 nested forms without groups", nested_forms(48, false), 0, 0},
      {"a soft mask set 80 times",
       cost_page(repeated("q /G0 gs 0 0 1 rg 10 10 50 50 re f Q\n", 80), "/ExtGState << /G0 100 0 R >>",
                 [](FixturePdf& pdf) {
                   // Each of the 80 settings costs a group and a mask over the page. The q and Q
                   // around each setting end one mask before the next, so the peak holds a single
                   // pair: 4 bytes a pixel for the group and 1 for the mask.
                   pdf.object(100, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 101 0 R >> >>");
                   pdf.stream(101, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >>",
                              "0.5 g 0 0 612 792 re f");
                 }),
       80 * (kGroupPixelWeight + kSoftMaskPixelWeight) * page, (4 + 1) * page},
      {"a form of an image drawn 1,000 times",
       cost_page(repeated("/X Do\n", 1000), "/XObject << /X 100 0 R >>",
                 [](FixturePdf& pdf) {
                   // The form has no group and adds nothing itself; it passes its 1,000 drawings
                   // on to the image, whose 10,000 pixels come to 10 million.
                   pdf.stream(100,
                              "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im 101 0 "
                              "R >> >>",
                              "/Im Do");
                   pdf.stream(101,
                              "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              std::string(10'000, '\x80'));
                 }),
       1000 * 100.0 * 100, 0},
      {"a tiling pattern a tenth of a point wide",
       cost_page("/Pattern cs /P0 scn 0 0 612 650 re f", "/Pattern << /P0 100 0 R >>",
                 [](FixturePdf& pdf) {
                   // A cell of 0.1 by 0.1 covers 0.01 square points, so the page's 484,704 hold
                   // 48,470,400 cells, each charged kTilingCellPixels. The expected work takes the
                   // whole page, although the filled rectangle is 612 x 650.
                   pdf.stream(100,
                              "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 0.1 0.1] /XStep 0.1 /YStep 0.1 "
                              "/Resources << >>",
                              "0 0 1 rg 0 0 0.05 0.05 re f");
                 }),
       page / 0.01 * kTilingCellPixels, 0},
      {"the same pattern set, but the fill in a colour",
       cost_page("/Pattern cs /P0 scn 0 g 0 0 612 650 re f", "/Pattern << /P0 100 0 R >>",
                 [](FixturePdf& pdf) {
                   // "0 g" replaces the pattern before the rectangle is filled, so no cell is
                   // drawn: setting a pattern costs nothing until something is painted with it.
                   pdf.stream(100, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.1 /YStep 0.1",
                              "0 0 1 rg 0 0 0.05 0.05 re f");
                 }),
       0, 0},
      {"an annotation's appearance, a group",
       [] {
         // Built by hand because cost_page cannot give a page /Annots. There is no /Contents
         // either, so the extra cost can come only from the appearance.
         FixturePdf pdf;
         pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
         pdf.object(3,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [<< /Type /Annot /Subtype "
                    "/Square /Rect [0 0 612 792] /AP << /N 4 0 R >> >>] >>");
         pdf.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >>",
                    "0 0 1 rg 0 0 612 792 re f");
         pdf.xref_table().trailer().startxref();
         return pdf.str();
       }(),
       kGroupPixelWeight * page, 4 * page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrawingCost cost = cost_of(c.pdf);
    EXPECT_FALSE(cost.unknown);
    // The tolerance is a millionth of the expected figure, about half a pixel for the plain page
    // of 484,704.
    EXPECT_NEAR(cost.work, page + c.work, 1e-6 * (page + c.work));
    // The page's own bitmap counts 3 bytes a pixel, 1,454,112 in all.
    EXPECT_NEAR(cost.peak_bytes, 3 * page + c.peak, 1e-6 * (3 * page + c.peak));
  }
}

// What cannot be measured is said so: a form that draws itself, forms
// nested past what is measured, a JPEG 2000 image whose header cannot be
// found, content that cannot be decoded.
TEST(DrawingCost, WhatCannotBeMeasuredIsUnknown) {
  // The chain of 200 forms must be given up, while the test above needs the chain of 48 measured,
  // so the depth limit has to stay between the two.
  const std::string cases[] = {
      cost_page("/X Do", "/XObject << /X 100 0 R >>",
                [](FixturePdf& pdf) {
                  pdf.stream(100,
                             "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X 100 0 R "
                             ">> >>",
                             "/X Do");
                }),
      nested_forms(200, false),
      image_page("/Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                 "not a codestream"),
      [] {
        FixturePdf pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        pdf.stream(4, "/Filter /FlateDecode", "not compressed data at all");
        pdf.xref_table().trailer().startxref();
        return pdf.str();
      }(),
  };
  for (const std::string& pdf : cases) EXPECT_TRUE(cost_of(pdf).unknown);
}

}  // namespace
}  // namespace veskar::testing
