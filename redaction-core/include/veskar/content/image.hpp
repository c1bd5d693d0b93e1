// Image XObjects as plain samples, and the destruction of the pixels under
// redaction regions. Decoding accepts only what it can decode exactly (no
// masks, no /Decode remapping, no alternates, 8 bits per component, gray, RGB
// and CMYK families) and bounds the work by a decode ceiling; everything else
// is refused with one sentence saying why. The redaction engine's image stage
// paints over images with these, and output verification re-reads redacted
// images with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/base/result.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kImageDecodeCeiling: the most bytes of declared samples an image may have.
inline constexpr uint64_t kImageDecodeCeiling = 268'435'456;
// kJpegMaxSide: JPEG images wider or taller than this are refused before
// their data is decoded.
inline constexpr uint32_t kJpegMaxSide = 16'384;

// ImageColour: the device colour family of decoded samples.
enum class ImageColour { Gray, Rgb, Cmyk };

// image_components returns the samples per pixel of |colour| (1, 3 or 4).
uint32_t image_components(ImageColour colour);

// DecodedImage: 8-bit samples, rows top to bottom, pixels left to right,
// image_components(colour) bytes per pixel. |samples| holds exactly
// width × height × components bytes: a surplus the data carried is cut off,
// so that nothing past the declared pixels is painted over or written back.
// |stored_bytes| is how many bytes the data decoded to before that cut, for
// a check that the stored image holds nothing beyond its pixels.
struct DecodedImage {
  std::string samples;
  uint32_t width = 0;
  uint32_t height = 0;
  ImageColour colour = ImageColour::Gray;
  uint64_t stored_bytes = 0;
};

// PixelRect: a half-open rectangle of pixels, columns x0 up to but excluding
// x1, rows y0 up to but excluding y1, row 0 at the top.
struct PixelRect {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelRect&) const = default;
};

// decode_image returns the samples of image XObject |id| in |doc|, or the
// sentence naming the first reason it cannot be decoded exactly: a missing
// object or one that is not a stream, a stencil or soft or colour-key mask, a
// /Decode array, /Alternates, bits per component other than 8, a missing or
// zero /Width or /Height, a filter chain other than the lossless ones or one
// JPEG filter, an unsupported colour space, declared samples beyond the
// 256 MiB ceiling, or data that does not decode in full to the declared size.
Result<DecodedImage> decode_image(const Document& doc, ObjectId id);

// region_pixel_rect returns the pixels of an image of |width| × |height|
// placed by |placement| (unit square to page; a, d > 0 and no rotation) that
// the page-space |region| touches, widened by one pixel on each side within
// the image; none when the region misses the image.
std::optional<PixelRect> region_pixel_rect(const Matrix& placement, uint32_t width, uint32_t height,
                                           const Rect& region);

// ImageFilterPath: how an image's /Filter is undone.
enum class ImageFilterPath {
  Plain,  // lossless filters only, left to the stream decoder
  Jpeg,   // one DCT filter: the raw bytes go to the JPEG decoder
};

// classify_image_filters returns the path for the /Filter entry |filter|
// (not resolved; nullptr when absent), or "non-name in /Filter array",
// "unrecognised /Filter" or "unsupported filter chain [..]".
Result<ImageFilterPath> classify_image_filters(const Object* filter);

// image_colour_space returns the colour family of the /ColorSpace value
// |space| (resolved here), or the sentence refusing it.
Result<ImageColour> image_colour_space(const Document& doc, const Object& space);

// decode_jpeg_image returns the RGB or grayscale samples of the JPEG data
// |bytes|, whose image dictionary declares |width| × |height|; refused when
// the header cannot be read, a side exceeds kJpegMaxSide, the data does not
// decode cleanly, its colour is neither RGB nor gray, or its size disagrees
// with the dictionary.
Result<DecodedImage> decode_jpeg_image(std::string_view bytes, uint32_t width, uint32_t height);

// kJpegPixelsPerUnit: the pixels of one scan one unit of the work meter pays
// for (see work_meter.hpp); decoding a scan takes about a nanosecond a pixel.
inline constexpr uint64_t kJpegPixelsPerUnit = 256;

// jpeg_scan_count returns the scans (start-of-scan markers) in JPEG data |bytes|.
uint64_t jpeg_scan_count(std::string_view bytes);

// ImageRegion: one redaction region to apply to an image: its index in the
// engine's region list and its rectangle in the page's user space
// (x0 <= x1, y0 <= y1).
struct ImageRegion {
  uint64_t region = 0;
  Rect rect;
};

// ImageRedactionRecord: the pixels one region destroyed in one image.
struct ImageRedactionRecord {
  std::string name;  // the image's resource name bytes
  uint64_t region = 0;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // as PixelRect
  bool operator==(const ImageRedactionRecord&) const = default;
};

// redact_image paints black every pixel of image |id| that a region of
// |regions| covers (as region_pixel_rect gives it) and stores the image back
// in |doc| as uncompressed 8-bit samples in the matching device colour space,
// without filters. Returns one record per covering region, in region order.
// Fails, leaving the image as it was, with "image placement is rotated,
// skewed or flipped", the sentence of decode_image, "region did not cover any
// image pixels", "image object (mut): .." or "image object is not a stream".
Result<std::vector<ImageRedactionRecord>> redact_image(Document& doc, ObjectId id, std::string_view name,
                                                       const Matrix& placement, std::span<const ImageRegion> regions);

}  // namespace veskar
