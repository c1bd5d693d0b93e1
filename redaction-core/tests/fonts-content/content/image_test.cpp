// Image decoding and image redaction: what is refused and with which
// sentence, the pixel grid a region maps to, and redacted images as poppler's
// pdfimages extracts them from the saved file, compared pixel by pixel.
#include "veskar/content/image.hpp"
#include "veskar/base/work_meter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "image_codec.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::Compress;
using testing::FixturePdf;

// Object number of the image in the documents image_doc builds. Numbers 11 and 12 are taken there
// by the two profiles, and the first test adds an object 13 and relies on 14 being absent, so
// another fixture object needs a different number.
constexpr ObjectId kImage{10, 0};

// image_doc: a document holding only image stream 10 with |dict| (PDF
// syntax) and |data|, plus an ICC profile stream 11 with /N 3 and one with
// /N 2 as 12.
Document image_doc(std::string_view dict, std::string data) {
  // The document is put together in memory with no page or catalog, because decode_image needs
  // just the document and an object id. A |dict| that fails to parse is reported by EXPECT_TRUE
  // without stopping; the stream then keeps an empty dictionary.
  Document doc;
  auto parsed = parse_pdf_value(dict);
  EXPECT_TRUE(parsed.ok()) << dict;
  Stream s;
  if (parsed.ok() && parsed->as_dict()) s.dict = *parsed->as_dict();
  s.data = std::move(data);
  doc.set(kImage, Object(std::move(s)));
  // The profile streams carry no data at all, just /N. That is enough for these tests: an ICCBased
  // space pointing to 11 decodes as Rgb, and one pointing to 12 is refused for its component
  // count.
  for (auto [num, n] : {std::pair{11u, 3}, std::pair{12u, 2}}) {
    Stream icc;
    icc.dict.set("N", Object::integer(n));
    doc.set({num, 0}, Object(std::move(icc)));
  }
  return doc;
}

// pattern returns |w| × |h| × |c| samples that differ from pixel to pixel
// and never equal the black fill.
std::string pattern(int w, int h, int c) {
  // Samples are interleaved, row by row from the top, in the range 1 to 200. Pixel (1, 2), channel
  // 1 gives 1 + (7 + 26 + 50) % 200 = 84. Horizontal neighbours lie 7 apart and vertical ones 13
  // (mod 200), so a shift by one column or row shows up. As no sample is 0, neither an RGB or gray
  // black nor 0 0 0 255 can occur by chance.
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) s.push_back(static_cast<char>(1 + (x * 7 + y * 13 + k * 50) % 200));
  return s;
}

TEST(DecodeImage, RefusesWhatItCannotDecodeExactly) {
  const std::string rgb =
      "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8";
  // 4 x 2 pixels of 3 bytes are exactly the 24 bytes that |rgb| declares. The data is therefore of
  // the right length where |rgb| is extended by one entry, and the refusal must come from that
  // entry.
  const std::string raw24 = pattern(4, 2, 3);
  // Some cases depend on the order of checks. The two oversized images have no data, yet the
  // expected sentence is about their size, so the size is judged before the data length. For the
  // CMYK one, 4294967295 squared still fits 64 bits and the factor 4 overflows. A /Height of 2.0
  // counts as missing because it is a real number, not an integer.
  struct Case {
    std::string dict;
    std::string data;
    std::string sentence;
  } cases[] = {
      {"<< " + rgb + " /ImageMask true >>", raw24, "image mask (stencil)"},
      {"<< " + rgb + " /SMask 5 0 R >>", raw24, "image has a soft mask (/SMask)"},
      {"<< " + rgb + " /Mask [0 1 0 1 0 1] >>", raw24, "image has a colour-key/stencil mask (/Mask)"},
      {"<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1] >>", "12345678",
       "image has a non-default /Decode array"},
      {"<< " + rgb + " /Alternates [] >>", raw24, "image has an /Alternates alternate-image array"},
      {"<< /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 1 >>", raw24,
       "unsupported bits-per-component 1"},
      {"<< /Height 2 /ColorSpace /DeviceRGB >>", raw24, "missing /Width"},
      {"<< /Width 4 /Height 2.0 /ColorSpace /DeviceRGB >>", raw24, "missing /Height"},
      {"<< /Width 0 /Height 2 /ColorSpace /DeviceRGB >>", raw24, "zero-sized image"},
      {"<< " + rgb + " /Filter /JPXDecode >>", raw24, "unsupported filter chain [/JPXDecode]"},
      {"<< " + rgb + " /Filter [/DCTDecode /JBIG2Decode] >>", raw24,
       "unsupported filter chain [/DCTDecode /JBIG2Decode]"},
      {"<< " + rgb + " /Filter [/FlateDecode 3] >>", raw24, "non-name in /Filter array"},
      {"<< " + rgb + " /Filter (FlateDecode) >>", raw24, "unrecognised /Filter"},
      {"<< /Width 4 /Height 2 >>", raw24, "missing /ColorSpace"},
      {"<< /Width 4 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>", raw24, "indexed colour space"},
      {"<< /Width 4 /Height 2 /ColorSpace [/Lab << /WhitePoint [1 1 1] >>] >>", raw24, "Lab colour space"},
      {"<< /Width 4 /Height 2 /ColorSpace /Pattern >>", raw24, "unsupported colour space /Pattern"},
      {"<< /Width 4 /Height 2 /ColorSpace [/Separation /Spot /DeviceCMYK 5 0 R] >>", raw24,
       "unsupported colour-space array"},
      {"<< /Width 4 /Height 2 /ColorSpace [] >>", raw24, "unsupported colour-space array"},
      {"<< /Width 4 /Height 2 /ColorSpace 99 0 R >>", raw24, "unrecognised colour space"},
      {"<< /Width 4 /Height 2 /ColorSpace [/ICCBased] >>", raw24, "ICCBased without stream"},
      {"<< /Width 4 /Height 2 /ColorSpace [/ICCBased 99 0 R] >>", raw24, "ICCBased profile reference did not resolve"},
      {"<< /Width 4 /Height 2 /ColorSpace [/ICCBased 12 0 R] >>", raw24, "unsupported component count 2"},
      {"<< /Width 20000 /Height 20000 /ColorSpace /DeviceRGB >>", "",
       "declared image size 20000x20000x3 = 1200000000 bytes exceeds the 268435456-byte decode ceiling"},
      {"<< /Width 4294967295 /Height 4294967295 /ColorSpace /DeviceCMYK >>", "",
       "image dimensions overflow: 4294967295x4294967295x4"},
      {"<< " + rgb + " >>", raw24.substr(0, 23), "image data short: have 23, need 24"},
      {"<< " + rgb + " /Filter /LZWDecode >>", raw24,
       "image data not fully decodable within its declared size: left compressed/encoded (a filter this build "
       "does not decode, or a /Filter entry it cannot resolve)"},
  };
  for (const Case& c : cases) {
    Document doc = image_doc(c.dict, c.data);
    auto got = decode_image(doc, kImage);
    // ASSERT rather than EXPECT, since the next line reads the error, which a successful result
    // does not have. One dictionary that decodes therefore ends the whole test, and the cases
    // after it do not run.
    ASSERT_FALSE(got.ok()) << c.dict;
    EXPECT_EQ(got.error(), c.sentence) << c.dict;
  }

  Document doc = image_doc("<< >>", "");
  doc.set({13, 0}, Object::integer(1));
  EXPECT_EQ(decode_image(doc, {13, 0}).error(), "image object is not a stream");
  // rfind with start position 0 can match at the very beginning only, so a result of 0 means
  // "starts with". The text after the prefix is left open here and in the similar checks below.
  EXPECT_EQ(decode_image(doc, {14, 0}).error().rfind("image object: object not found", 0), 0u)
      << decode_image(doc, {14, 0}).error();
}

TEST(DecodeImage, DecodesFlateAndPlainSamplesInEveryFamily) {
  // 100 x 50 x 3 gives the 15000 samples expected below.
  const std::string rgb = pattern(100, 50, 3);
  Document doc = image_doc(
      "<< /Width 100 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /FlateDecode >>",
      testing::flate_compress(rgb));
  auto got = decode_image(doc, kImage);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->samples.size(), 15000u);
  EXPECT_EQ(got->samples, rgb);
  EXPECT_EQ(got->colour, ImageColour::Rgb);
  EXPECT_EQ(got->width, 100u);
  EXPECT_EQ(got->height, 50u);

  struct Space {
    std::string cs;
    ImageColour colour;
  } spaces[] = {{"/DeviceGray", ImageColour::Gray},       {"/G", ImageColour::Gray},
                {"[/CalGray << >>]", ImageColour::Gray},  {"[/CalRGB << >>]", ImageColour::Rgb},
                {"[/ICCBased 11 0 R]", ImageColour::Rgb}, {"/CMYK", ImageColour::Cmyk}};
  for (const Space& s : spaces) {
    // The channel count follows from the expected colour, so the pattern has the right length for
    // the space: 6 bytes for Gray, 18 for Rgb, 24 for Cmyk. With the two surplus bytes,
    // stored_bytes must be 8, 20 and 26, while the samples stay at the declared length. These
    // dictionaries omit /BitsPerComponent and must still decode.
    const uint32_t c = image_components(s.colour);
    // A surplus beyond the declared samples is cut off and counted.
    Document d = image_doc("<< /Width 3 /Height 2 /ColorSpace " + s.cs + " >>", pattern(3, 2, c) + "xy");
    auto img = decode_image(d, kImage);
    ASSERT_TRUE(img.ok()) << s.cs << ": " << img.error();
    EXPECT_EQ(img->colour, s.colour) << s.cs;
    EXPECT_EQ(img->samples, pattern(3, 2, c));
    EXPECT_EQ(img->stored_bytes, 3u * 2u * c + 2u);
  }

  // A decompression bomb stops at the declared size plus one byte a row plus 64.
  Document bomb = image_doc("<< /Width 10 /Height 10 /ColorSpace /DeviceGray /Filter /FlateDecode >>",
                            testing::flate_compress(std::string(100 + 10 + 65, 'A')));
  // For 10 x 10 gray the ceiling is 100 samples + 10 rows + 64 = 174 bytes. This stream inflates
  // to 175 and is refused; |fits| inflates to exactly 174 and passes, which pins the limit from
  // both sides.
  auto refused = decode_image(bomb, kImage);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("image data not fully decodable within its declared size: decoding stopped", 0), 0u)
      << refused.error();
  Document fits = image_doc("<< /Width 10 /Height 10 /ColorSpace /DeviceGray /Filter /FlateDecode >>",
                            testing::flate_compress(std::string(100 + 10 + 64, 'A')));
  EXPECT_TRUE(decode_image(fits, kImage).ok());
}

TEST(DecodeImage, DecodesJpegThroughItsOwnPathAndKeepsTheSideLimit) {
  const std::string gray = pattern(16, 8, 1);
  Document g = image_doc("<< /Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
                         testing::encode_jpeg(gray, 16, 8, 1, 100));
  auto img = decode_image(g, kImage);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img->colour, ImageColour::Gray) << "the JPEG decides, not /ColorSpace";
  ASSERT_EQ(img->samples.size(), 128u);
  // JPEG is lossy even at quality 100, hence a tolerance of 3 instead of equality. The casts
  // matter because char may be signed: the pattern reaches 197 here, which would otherwise compare
  // as -59.
  for (size_t i = 0; i < gray.size(); ++i) {
    EXPECT_NEAR(static_cast<uint8_t>(img->samples[i]), static_cast<uint8_t>(gray[i]), 3) << i;
  }

  // There is no /ColorSpace here, which is a refusal for images that are not JPEG. The short
  // filter name /DCT as the last entry must be enough to choose the JPEG path.
  Document rgb = image_doc("<< /Width 12 /Height 6 /Filter [/ASCIIHexDecode /DCT] >>",
                           testing::encode_jpeg(pattern(12, 6, 3), 12, 6, 3));
  img = decode_image(rgb, kImage);
  ASSERT_TRUE(img.ok()) << img.error() << " (other filters are not undone first; the bytes are raw JPEG)";
  EXPECT_EQ(img->colour, ImageColour::Rgb);
  EXPECT_EQ(img->samples.size(), 12u * 6 * 3);

  // This one JPEG serves three refusals: its true size against a dictionary that says 100 x 100,
  // its deflated bytes, and its first half alone. In the last two the size passed is the real 101
  // x 100, so a size mismatch cannot be the reason.
  const std::string wide = testing::encode_jpeg(pattern(101, 100, 3), 101, 100, 3);
  Document mismatch = image_doc("<< /Width 100 /Height 100 /Filter /DCTDecode >>", wide);
  EXPECT_EQ(decode_image(mismatch, kImage).error(), "jpeg size 101x100 disagrees with dict 100x100");

  // The deflated bytes of a JPEG are not a JPEG.
  Document deflated =
      image_doc("<< /Width 101 /Height 100 /Filter [/FlateDecode /DCTDecode] >>", testing::flate_compress(wide));
  auto refused = decode_image(deflated, kImage);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("jpeg decode: ", 0), 0u) << refused.error();

  // One pixel beyond the limit is refused before the data is decoded.
  const std::string too_wide = testing::encode_jpeg(std::string(16385u * 8, '\x40'), 16385, 8, 1);
  ASSERT_FALSE(too_wide.empty());
  EXPECT_EQ(decode_jpeg_image(too_wide, 16385, 8).error(),
            "jpeg decode: image is 16385x8 pixels, beyond the 16384-pixel limit per side");
  // The limit is inclusive: 16384 pixels on a side decode, 16385 do not. A height of 8 keeps the
  // test image small.
  const std::string at_limit = testing::encode_jpeg(std::string(16384u * 8, '\x40'), 16384, 8, 1);
  EXPECT_TRUE(decode_jpeg_image(at_limit, 16384, 8).ok());

  // Truncated data is refused rather than filled in by the decoder.
  refused = decode_jpeg_image(std::string_view(wide).substr(0, wide.size() / 2), 101, 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("jpeg decode: ", 0), 0u) << refused.error();
  EXPECT_EQ(decode_jpeg_image("not a jpeg", 1, 1).error().rfind("jpeg decode: ", 0), 0u);
}

// A progressive image is decoded once for every scan over all its pixels:
// that work is charged to the job's meter before any of it is done, and an
// image the meter cannot pay for is refused, saying why.
TEST(ImageDecode, ProgressiveScansArePaidForBeforeDecoding) {
  // The final argument asks the encoder for a progressive file. The same pixels encoded without it
  // must count as a single scan, which shows that jpeg_scan_count tells the two kinds apart.
  const std::string jpeg = testing::encode_jpeg(pattern(64, 64, 3), 64, 64, 3, 90, true);
  const uint64_t scans = jpeg_scan_count(jpeg);
  ASSERT_GT(scans, 1u);
  EXPECT_EQ(jpeg_scan_count(testing::encode_jpeg(pattern(64, 64, 3), 64, 64, 3)), 1u);
  // The price of one scan is its 4096 pixels divided by kJpegPixelsPerUnit, rounded down, plus 1.
  // The test repeats this formula on purpose, so a change to the charge in the decoder has to be
  // made here too.
  const uint64_t cost = scans * (64 * 64 / kJpegPixelsPerUnit + 1);
  {
    // The meter is not passed to decode_jpeg_image: constructing it is what makes it the one that
    // is charged. The block ends its life before the next meter is created. A budget of exactly
    // |cost| must be enough and be used up entirely.
    const WorkMeter meter(cost);
    EXPECT_TRUE(decode_jpeg_image(jpeg, 64, 64).ok());
    EXPECT_EQ(meter.used(), cost);
  }
  // One unit too little must refuse the whole image; no partly decoded picture comes back.
  // spent_on then names image scans as the work that exhausted the budget.
  const WorkMeter meter(cost - 1);
  auto refused = decode_jpeg_image(jpeg, 64, 64);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "jpeg decode: the image's " + std::to_string(scans) +
                                 " scans of 64x64 pixels are more decoding than Veskar does for a file of this size");
  EXPECT_EQ(meter.spent_on(), WorkKind::ImageScans);
}

// A PixelRect is x0, y0, x1, y1 with the last two exclusive. In the second case one pixel is one
// point: x 35 to 60 lies 25 to 50 from the left edge and becomes 24 to 51 with the margin. Counted
// from the top edge at y = 70, 45 and 32.5 give 25 and 37.5; rounded outwards to 25 and 38, with
// the margin 24 and 39.
TEST(RegionPixelRect, MapsPageSpaceOntoThePixelGridWithOnePixelMargin) {
  const Matrix place{100, 0, 0, 50, 10, 20};  // 100 x 50 points at (10, 20)
  struct Case {
    Rect region;
    uint32_t w, h;
    std::optional<PixelRect> want;
  } cases[] = {
      // The left half of a 10-pixel-wide image: exact cover ends at 5, one more column.
      {{10, 20, 60, 70}, 10, 4, PixelRect{0, 0, 6, 4}},
      {{35, 32.5, 60, 45}, 100, 50, PixelRect{24, 24, 51, 39}},
      // Rows count from the top: the bottom strip of the placement.
      {{0, 0, 200, 25}, 10, 10, PixelRect{0, 8, 10, 10}},
      // Touching the right edge only, and regions wholly outside.
      {{110, 20, 120, 70}, 10, 10, std::nullopt},
      {{0, 0, 10, 70}, 10, 10, std::nullopt},
      {{10, 70, 110, 90}, 10, 10, std::nullopt},
      {{10, 0, 110, 20}, 10, 10, std::nullopt},
      {{300, 300, 400, 400}, 10, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = region_pixel_rect(place, c.w, c.h, c.region);
    // Regions that merely touch an edge expect no rectangle at all, so the margin must not be what
    // brings a region onto the image: overlap is decided first, then widened. The result is also
    // cut to the grid, as in the first case, whose rows stay at 0 to 4.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.region.x0 << "," << c.region.y0;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.region.x0 << "," << c.region.y0 << " -> " << got->x0 << "," << got->y0 << ","
                               << got->x1 << "," << got->y1;
    }
  }
}

// ---- Redaction, judged from the saved file ----------------------------------

struct PlacedImage {
  // Must not repeat /BitsPerComponent, /Type or /Subtype, which page_with_image writes in front of
  // these entries.
  std::string dict;  // extra image dictionary entries
  std::string data;  // stream data as stored
  Compress compress = Compress::No;
  // Goes into the page's cm operator only. redact_image receives its matrix as a separate
  // argument, so a test that changes the placement has to change its Matrix to match.
  std::string placement;  // "a b c d e f"
};

// page_with_image: one 612 x 792 page drawing image /Im1 (object 5) with
// |img.placement|.
std::string page_with_image(const PlacedImage& img) {
  // Object 5 and the name /Im1 are fixed here and relied on by redact_fixture and the tests. The
  // cross-reference table records where the objects lie, so it comes after all of them, followed
  // by the trailer and startxref.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /XObject << /Im1 5 0 R >> >> >>")
      .stream(4, "", "q " + img.placement + " cm /Im1 Do Q")
      .stream(5, "/Type /XObject /Subtype /Image /BitsPerComponent 8 " + img.dict, img.data, img.compress)
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

struct Redacted {
  std::vector<ImageRedactionRecord> records;
  std::string saved;
};

// Runs load, redact and save on a fresh copy of the fixture and returns the first failure as plain
// text. The result is the bytes of a saved file, so the checks see what a reader of that file
// would get, not the state in memory.
Result<Redacted> redact_fixture(const PlacedImage& img, const Matrix& m, std::vector<ImageRegion> regions) {
  auto doc = Document::load(page_with_image(img));
  if (!doc) return fail(doc.error().text());
  auto records = redact_image(*doc, {5, 0}, "Im1", m, regions);
  if (!records) return fail(records.error());
  auto saved = save_document(*doc);
  if (!saved) return fail(saved.error().text());
  return Redacted{std::move(*records), std::move(*saved)};
}

testing::PngPixels only_png(const std::string& pdf) {
  auto pngs = testing::pdfimages_png(testing::pdf_bytes(pdf));
  EXPECT_TRUE(pngs.ok()) << (pngs.ok() ? "" : pngs.error());
  // Anything but exactly one image fails the test, but an empty picture is still returned so that
  // the caller can go on. Two empty pictures would compare as equal; the failure recorded here is
  // what keeps such a test from passing.
  if (!pngs.ok() || pngs->size() != 1) {
    ADD_FAILURE() << "expected one image";
    return {};
  }
  auto px = testing::read_png((*pngs)[0].data);
  EXPECT_TRUE(px.ok()) << (px.ok() ? "" : px.error());
  return px.ok() ? *px : testing::PngPixels{};
}

// The right and lower bounds are exclusive: {3, 11, 11, 17} covers columns 3 to 10 and rows 11 to
// 16.
bool inside(const std::vector<PixelRect>& rects, uint32_t x, uint32_t y) {
  for (const PixelRect& r : rects)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
  return false;
}

// expect_black_exactly_in compares |after| with |before| pixel by pixel:
// black (|black|) inside |rects|, unchanged everywhere else.
void expect_black_exactly_in(const testing::PngPixels& before, const testing::PngPixels& after,
                             const std::vector<PixelRect>& rects, const std::vector<uint8_t>& black) {
  // These must hold before pixels are compared, because the loops run over the size of |after| and
  // read |before| at the same positions. A mismatch leaves this helper only; the calling test
  // carries on.
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);
  ASSERT_EQ(after.channels, before.channels);
  size_t wrong = 0;
  for (uint32_t y = 0; y < after.height; ++y) {
    for (uint32_t x = 0; x < after.width; ++x) {
      const auto want = inside(rects, x, y) ? black : before.at(x, y);
      // ++wrong runs for each differing pixel, but only the first five are printed, so a badly
      // wrong image does not flood the output. The total is checked after the loops.
      if (after.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(RedactImage, RgbFlateImageIsBlackExactlyInTheRegionsPixelRectangle) {
  const PlacedImage img{"/Width 40 /Height 20 /ColorSpace /DeviceRGB", pattern(40, 20, 3), Compress::Flate,
                        "200 0 0 100 100 300"};
  const Matrix m{200, 0, 0, 100, 100, 300};
  // Two regions over the image, a third beside it.
  auto out = redact_fixture(img, m, {{0, {120, 320, 150, 340}}, {4, {240, 380, 320, 500}}, {7, {0, 0, 50, 50}}});
  ASSERT_TRUE(out.ok()) << out.error();
  // One pixel covers 5 x 5 points. Region 0 spans x 120 to 150, columns 4 to 10, widened to 3 to
  // 11; its y 320 to 340 lies 60 to 80 points below the top at 400, rows 12 to 16, widened to 11
  // to 17. Region 4 runs past the right and top edges and is cut to column 40 and row 0.
  const std::vector<PixelRect> rects = {{3, 11, 11, 17}, {27, 0, 40, 5}};
  ASSERT_EQ(out->records.size(), 2u);
  // The second field is the number given with the region, not its position in the list, hence 4 in
  // the second record. Region 7 misses the image and leaves no record, and it does not make the
  // call fail while others hit.
  EXPECT_EQ(out->records[0], (ImageRedactionRecord{"Im1", 0, 3, 11, 11, 17}));
  EXPECT_EQ(out->records[1], (ImageRedactionRecord{"Im1", 4, 27, 0, 40, 5}));

  const auto before = only_png(page_with_image(img));
  const auto after = only_png(out->saved);
  expect_black_exactly_in(before, after, rects, {0, 0, 0});

  // Written back uncompressed, without filters; qpdf finds nothing to fault.
  auto list = testing::pdfimages_list(testing::pdf_bytes(out->saved));
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].color, "rgb");
  EXPECT_EQ((*list)[0].encoding, "image");
  auto check = testing::qpdf_check(testing::pdf_bytes(out->saved));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
}

TEST(RedactImage, GrayAndCmykAndJpegComeBackInTheirDeviceSpace) {
  const Matrix m{100, 0, 0, 100, 0, 0};
  const std::vector<ImageRegion> left_half = {{2, {0, 0, 50, 100}}};  // columns 0..6 of 10 with the margin

  // Gray, 8 bits: pdfimages sees the region black and the rest untouched.
  const PlacedImage gray{"/Width 10 /Height 10 /ColorSpace /DeviceGray", pattern(10, 10, 1), Compress::Flate,
                         "100 0 0 100 0 0"};
  auto out = redact_fixture(gray, m, left_half);
  ASSERT_TRUE(out.ok()) << out.error();
  expect_black_exactly_in(only_png(page_with_image(gray)), only_png(out->saved), {{0, 0, 6, 10}}, {0});

  // CMYK (through an ICC profile of four components): black is 0 0 0 255,
  // read back from the saved file.
  PlacedImage cmyk{"/Width 10 /Height 10 /ColorSpace [/ICCBased 6 0 R]", pattern(10, 10, 4), Compress::No,
                   "100 0 0 100 0 0"};
  // redact_fixture cannot be used here, because the page refers to a profile in object 6 that
  // page_with_image does not write. The profile is added after loading, before redact_image has to
  // resolve it.
  std::string file = page_with_image(cmyk);
  {
    auto doc = Document::load(file);
    ASSERT_TRUE(doc.ok());
    Stream icc;
    icc.dict.set("N", Object::integer(4));
    doc->set({6, 0}, Object(std::move(icc)));
    auto records = redact_image(*doc, {5, 0}, "Im1", m, left_half);
    ASSERT_TRUE(records.ok()) << records.error();
    auto saved = save_document(*doc);
    ASSERT_TRUE(saved.ok());
    auto reread = Document::load(*saved);
    ASSERT_TRUE(reread.ok());
    const Dictionary& dict = (*reread->get({5, 0}))->as_stream()->dict;
    EXPECT_TRUE(dict.get("ColorSpace")->is_name("DeviceCMYK"));
    auto img = decode_image(*reread, {5, 0});
    ASSERT_TRUE(img.ok()) << img.error();
    const std::string original = pattern(10, 10, 4);
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 10; ++x) {
        const size_t at = (y * 10 + x) * 4;
        // The explicit length 4 is needed: without it the string would end at the first zero byte
        // and be empty. Samples start at (y * 10 + x) * 4, so pixel (3, 2) is at byte 92.
        const std::string want = x < 6 ? std::string("\0\0\0\xFF", 4) : original.substr(at, 4);
        EXPECT_EQ(img->samples.substr(at, 4), want) << x << "," << y;
      }
    }
    auto list = testing::pdfimages_list(testing::pdf_bytes(*saved));
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ((*list)[0].color, "cmyk");
  }

  // A JPEG comes back as uncompressed DeviceRGB samples without /Filter; the
  // part outside the region is the decoder's output, unchanged.
  const std::string jpeg = testing::encode_jpeg(pattern(10, 10, 3), 10, 10, 3, 95);
  // Object 6 does not exist in this file. The image must decode all the same, since a JPEG's
  // colour comes from its own data and /ColorSpace is not needed for it.
  const PlacedImage jpg{"/Width 10 /Height 10 /ColorSpace [/ICCBased 6 0 R] /Filter /DCTDecode", jpeg, Compress::No,
                        "100 0 0 100 0 0"};
  out = redact_fixture(jpg, m, left_half);
  ASSERT_TRUE(out.ok()) << out.error();
  auto reread = Document::load(out->saved);
  ASSERT_TRUE(reread.ok());
  const Dictionary& dict = (*reread->get({5, 0}))->as_stream()->dict;
  EXPECT_FALSE(dict.has("Filter"));
  EXPECT_TRUE(dict.get("ColorSpace")->is_name("DeviceRGB"));
  EXPECT_EQ(dict.get("BitsPerComponent")->as_integer(), 8);
  auto list = testing::pdfimages_list(testing::pdf_bytes(out->saved));
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ((*list)[0].encoding, "image");
  // The baseline is the original JPEG decoded once more, not pattern(), because lossy compression
  // has already altered the samples.
  auto decoded = decode_jpeg_image(jpeg, 10, 10);
  ASSERT_TRUE(decoded.ok());
  testing::PngPixels expected{10, 10, 3, {decoded->samples.begin(), decoded->samples.end()}};
  expect_black_exactly_in(expected, only_png(out->saved), {{0, 0, 6, 10}}, {0, 0, 0});
}

TEST(RedactImage, RefusesAndLeavesTheImageUnchanged) {
  const PlacedImage img{"/Width 10 /Height 10 /ColorSpace /DeviceRGB", pattern(10, 10, 3), Compress::Flate,
                        "100 0 0 100 0 0"};
  // Under an upright placement this region covers the lower left quarter of the image, so it would
  // hit pixels. The refusals that use it can come from the matrix alone.
  const std::vector<ImageRegion> over = {{0, {0, 0, 50, 50}}};
  struct Case {
    Matrix m;
    std::vector<ImageRegion> regions;
    std::string sentence;
  } cases[] = {
      {{-100, 0, 0, 100, 100, 0}, over, "image placement is rotated, skewed or flipped"},  // mirrored
      {{0, 100, -100, 0, 100, 0}, over, "image placement is rotated, skewed or flipped"},  // 90 degrees
      {{100, 0, 0, -100, 0, 100}, over, "image placement is rotated, skewed or flipped"},  // flipped
      {{100, 0, 5, 100, 0, 0}, over, "image placement is rotated, skewed or flipped"},     // skewed
      {{0, 0, 0, 0, 0, 0}, over, "image placement is rotated, skewed or flipped"},         // degenerate
      // Beside the image: inside the page area of the placement's rows, outside its unit square.
      {{100, 0, 0, 100, 0, 0}, {{0, {150, 0, 200, 100}}}, "region did not cover any image pixels"},
      {{100, 0, 0, 100, 0, 0}, {}, "region did not cover any image pixels"},
  };
  // Every case loads the document anew, so a change made by one could not hide in the next. The
  // matrices are handed to redact_image only; the page itself keeps its upright placement.
  for (const Case& c : cases) {
    auto doc = Document::load(page_with_image(img));
    ASSERT_TRUE(doc.ok());
    // Held as an object of its own to compare with after the refused call: a refusal must leave
    // the dictionary and the data as they were.
    const Object before = **doc->get({5, 0});
    auto got = redact_image(*doc, {5, 0}, "Im1", c.m, c.regions);
    ASSERT_FALSE(got.ok()) << c.sentence;
    EXPECT_EQ(got.error(), c.sentence);
    EXPECT_EQ(**doc->get({5, 0}), before) << c.sentence;
  }

  // A refusal of the decoder is passed on unchanged.
  PlacedImage masked = img;
  // Object 4 is the page's content stream, not a mask image. The presence of /SMask is enough for
  // the refusal, whatever it refers to.
  masked.dict += " /SMask 4 0 R";
  auto doc = Document::load(page_with_image(masked));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(redact_image(*doc, {5, 0}, "Im1", {100, 0, 0, 100, 0, 0}, over).error(), "image has a soft mask (/SMask)");
}

}  // namespace
}  // namespace veskar
