/*
 * Blacks out regions of an image object in place, and refuses an image it cannot decode exactly.
 * redact_image first checks the placement, then has decode_image turn the stream into 8-bit
 * samples, either through decode_jpeg_image or through the lossless stream decoder.
 * region_pixel_rect maps each page region to pixels, which are overwritten in the decoded copy.
 * Only after at least one region has hit pixels is the document's object changed: its dictionary
 * is rewritten to describe raw samples and the copy replaces the old data. A failure before that
 * point leaves the stored image as it was.
 */
#include "veskar/content/image.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "veskar/base/work_meter.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

std::string u64_text(uint64_t v) { return std::to_string(v); }

// Filters the stream decoder undoes exactly, full names and abbreviations.
bool is_lossless_filter(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "FlateDecode", "ASCIIHexDecode", "ASCII85Decode", "LZWDecode", "RunLengthDecode", "Fl", "AHx", "A85", "LZW",
      "RL"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::string filter_list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += format_name(names[i]);
  }
  return out + "]";
}

// resolved returns the object |obj| leads to (itself when not a reference),
// or nullptr when a reference does not resolve.
const Object* resolved(const Document& doc, const Object& obj) {
  auto r = doc.resolve(obj);
  return r ? *r : nullptr;
}

// to_pixel clamps a pixel coordinate to 0 .. 4,294,967,295 and truncates it;
// not-a-number counts as 0.
uint32_t to_pixel(double v) {
  // The negated test also catches not-a-number. Both limits are needed because converting an
  // out-of-range double to an integer is undefined in C++; -1, which the margin in
  // region_pixel_rect can produce, becomes 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Owns the decoder handle, so that each early return in decode_jpeg_image releases it. The handle
// is null when the decoder could not start, which the user of this type must check.
struct TjHandle {
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

std::string tj_error(tjhandle h) {
  const char* text = tjGetErrorStr2(h);
  return text && *text ? std::string(text) : std::string("unknown decoder error");
}

// Returns one black pixel in the sample layout of |colour|; for CMYK that is no cyan, magenta or
// yellow and full black. The bytes contain zeros, so they must be copied by component count and
// never treated as a C string.
const char* fill_value(ImageColour colour) {
  switch (colour) {
    case ImageColour::Gray:
      return "\x00";
    case ImageColour::Rgb:
      return "\x00\x00\x00";
    case ImageColour::Cmyk:
      return "\x00\x00\x00\xFF";
  }
  return "\x00";
}

const char* device_space_name(ImageColour colour) {
  switch (colour) {
    case ImageColour::Gray:
      return "DeviceGray";
    case ImageColour::Rgb:
      return "DeviceRGB";
    case ImageColour::Cmyk:
      return "DeviceCMYK";
  }
  return "DeviceGray";
}

}  // namespace

uint32_t image_components(ImageColour colour) {
  switch (colour) {
    case ImageColour::Gray:
      return 1;
    case ImageColour::Rgb:
      return 3;
    case ImageColour::Cmyk:
      return 4;
  }
  return 1;
}

// Sorts a filter chain by what lies outside the lossless group. Nothing outside it, including no
// filter or an empty array, gives Plain; exactly one filter outside it, and that one DCT, gives
// Jpeg. Two DCT filters make |outside| 2 and are refused, as is a name found in neither group.
Result<ImageFilterPath> classify_image_filters(const Object* filter) {
  if (!filter) return ImageFilterPath::Plain;
  std::vector<std::string> names;
  if (const std::string* name = filter->as_name()) {
    names.push_back(*name);
  } else if (const Array* array = filter->as_array()) {
    for (const Object& element : *array) {
      const std::string* name = element.as_name();
      if (!name) return fail("non-name in /Filter array");
      names.push_back(*name);
    }
  } else {
    return fail("unrecognised /Filter");
  }
  size_t outside = 0;
  bool dct = false, refused_codec = false;
  for (const std::string& n : names) {
    if (is_lossless_filter(n)) continue;
    ++outside;
    if (n == "DCTDecode" || n == "DCT") dct = true;
    if (n == "JBIG2Decode" || n == "JPXDecode" || n == "CCITTFaxDecode") refused_codec = true;
  }
  if (outside == 0) return ImageFilterPath::Plain;
  if (outside == 1 && dct && !refused_codec) return ImageFilterPath::Jpeg;
  return fail("unsupported filter chain " + filter_list_text(names));
}

// Reduces a colour space to its number of components, which fixes the sample layout and the fill.
// Calibrated and ICC spaces are treated as the device space of the same size, so redact_image
// later stores the image under that device space.
Result<ImageColour> image_colour_space(const Document& doc, const Object& space) {
  const Object* cs = resolved(doc, space);
  if (!cs) return fail("unrecognised colour space");
  if (const std::string* name = cs->as_name()) {
    if (*name == "DeviceGray" || *name == "CalGray" || *name == "G") return ImageColour::Gray;
    if (*name == "DeviceRGB" || *name == "CalRGB" || *name == "RGB") return ImageColour::Rgb;
    if (*name == "DeviceCMYK" || *name == "CMYK") return ImageColour::Cmyk;
    return fail("unsupported colour space " + format_name(*name));
  }
  const Array* array = cs->as_array();
  if (!array) return fail("unrecognised colour space");
  const std::string* family = array->empty() ? nullptr : (*array)[0].as_name();
  if (!family) return fail("unsupported colour-space array");
  // Indexed samples are palette positions, so zero bytes would paint whatever colour the first
  // entry holds instead of black.
  if (*family == "Indexed" || *family == "I") return fail("indexed colour space");
  if (*family == "Lab") return fail("Lab colour space");
  if (*family == "CalRGB") return ImageColour::Rgb;
  if (*family == "CalGray") return ImageColour::Gray;
  if (*family != "ICCBased") return fail("unsupported colour-space array");
  if (array->size() < 2) return fail("ICCBased without stream");
  const Object* profile = resolved(doc, (*array)[1]);
  if (!profile) return fail("ICCBased profile reference did not resolve");
  const Dictionary* dict = profile->dict_of();
  if (!dict) return fail("ICCBased profile not a stream");
  const Object* n = dict->get("N");
  std::optional<int64_t> count = n ? n->as_integer() : std::nullopt;
  if (!count) return fail("ICCBased /N missing");
  // Only the profile's /N is used; its data is not read. A count of 3 is taken as RGB, and a count
  // such as 2 has no matching layout here and fails.
  switch (*count) {
    case 1:
      return ImageColour::Gray;
    case 3:
      return ImageColour::Rgb;
    case 4:
      return ImageColour::Cmyk;
    default:
      return fail("unsupported component count " + std::to_string(*count));
  }
}

uint64_t jpeg_scan_count(std::string_view bytes) {
  // Inside entropy-coded data a 0xFF byte is followed by a stuffed zero or a
  // restart marker, so FF DA stands only where a scan starts.
  uint64_t scans = 0;
  // The search resumes one byte further on, so in the run FF FF DA the second FF is still tried
  // and the scan is counted.
  for (size_t at = bytes.find('\xFF'); at != std::string_view::npos && at + 1 < bytes.size();
       at = bytes.find('\xFF', at + 1)) {
    if (bytes[at + 1] == '\xDA') ++scans;
  }
  return scans;
}

// The order of steps matters: the header is read first, then the side limit and the work charge
// are applied, and only then is memory taken and the image decoded. |width| and |height| are the
// dictionary's values and must match the header exactly.
Result<DecodedImage> decode_jpeg_image(std::string_view bytes, uint32_t width, uint32_t height) {
  TjHandle tj;
  if (!tj.h) return fail("jpeg decode: the decoder could not be started");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, subsamp = 0, space = 0;
  if (tjDecompressHeader3(tj.h, data, bytes.size(), &w, &h, &subsamp, &space) != 0) {
    return fail("jpeg decode: " + tj_error(tj.h));
  }
  if (w <= 0 || h <= 0) return fail("jpeg has no header info");
  // The side limit is ours to keep: the decoder would allocate for any size
  // the header claims.
  if (static_cast<uint64_t>(w) > kJpegMaxSide || static_cast<uint64_t>(h) > kJpegMaxSide) {
    return fail("jpeg decode: image is " + std::to_string(w) + "x" + std::to_string(h) + " pixels, beyond the " +
                std::to_string(kJpegMaxSide) + "-pixel limit per side");
  }
  int format = 0;
  ImageColour colour = ImageColour::Gray;
  // YCbCr data is converted to RGB by the decoder, so the samples come out with three components
  // either way. The four-component kinds are refused.
  switch (space) {
    case TJCS_GRAY:
      format = TJPF_GRAY;
      colour = ImageColour::Gray;
      break;
    case TJCS_RGB:
    case TJCS_YCbCr:
      format = TJPF_RGB;
      colour = ImageColour::Rgb;
      break;
    case TJCS_CMYK:
      return fail("unsupported jpeg colour space CMYK");
    case TJCS_YCCK:
      return fail("unsupported jpeg colour space YCCK");
    default:
      return fail("jpeg colour space unknown");
  }
  // A progressive image is decoded once for every scan, each over all its
  // pixels: that work is charged to the job's meter before any of it is
  // done, and an image it cannot pay for is refused.
  const uint64_t scans = jpeg_scan_count(bytes);
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The division rounds down and the 1 added keeps a small image from being free. Taking at least
  // one scan does the same for data in which no scan marker was found.
  if (!charge_work(WorkKind::ImageScans, std::max<uint64_t>(1, scans) * (pixels / kJpegPixelsPerUnit + 1))) {
    return fail("jpeg decode: the image's " + u64_text(scans) + " scans of " + std::to_string(w) + "x" +
                std::to_string(h) + " pixels are more decoding than Veskar does for a file of this size");
  }
  const size_t components = image_components(colour);
  const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * components;
  DecodedImage image;
  try {
    image.samples.resize(need);
  } catch (const std::bad_alloc&) {
    return fail("jpeg decode: not enough memory for " + u64_text(need) + " bytes of samples");
  }
  // A warning (truncated or corrupt data the decoder would paper over) is
  // refused too: only an exact decode may stand in for the image. Progressive
  // scans are bounded so that a hostile file cannot spin the decoder.
  if (tjDecompress2(tj.h, data, bytes.size(), reinterpret_cast<unsigned char*>(image.samples.data()), w, 0, h, format,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    return fail("jpeg decode: " + tj_error(tj.h));
  }
  // Page regions are mapped to pixels by size, so a dictionary that disagrees with the header
  // would put the black in the wrong place.
  if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != height) {
    return fail("jpeg size " + std::to_string(w) + "x" + std::to_string(h) + " disagrees with dict " + u64_text(width) +
                "x" + u64_text(height));
  }
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.colour = colour;
  image.stored_bytes = image.samples.size();
  const uint64_t want = uint64_t{width} * height * components;
  if (image.samples.size() < want) {
    return fail("jpeg data short: have " + u64_text(image.samples.size()) + ", need " + u64_text(want));
  }
  return image;
}

// Accepts only an opaque image with 8 bits per component and one of the three known layouts.
// Masks, /Decode and /Alternates are refused up front, since overwriting the samples alone would
// not account for them.
Result<DecodedImage> decode_image(const Document& doc, ObjectId id) {
  auto got = doc.get(id);
  if (!got) return fail("image object: " + got.error().text());
  const Stream* stream = (*got)->as_stream();
  if (!stream) return fail("image object is not a stream");
  const Dictionary& dict = stream->dict;

  if (const Object* mask = dict.get("ImageMask"); mask && mask->as_bool() == true) {
    return fail("image mask (stencil)");
  }
  if (dict.has("SMask")) return fail("image has a soft mask (/SMask)");
  if (dict.has("Mask")) return fail("image has a colour-key/stencil mask (/Mask)");
  if (dict.has("Decode")) return fail("image has a non-default /Decode array");
  if (dict.has("Alternates")) return fail("image has an /Alternates alternate-image array");

  if (const Object* bpc = dict.get("BitsPerComponent")) {
    // A missing entry passes and the samples are read as 8-bit; redact_image writes the value out
    // explicitly afterwards.
    if (auto bits = bpc->as_integer(); bits && *bits != 8) {
      return fail("unsupported bits-per-component " + std::to_string(*bits));
    }
  }
  const Object* w_obj = dict.get("Width");
  const Object* h_obj = dict.get("Height");
  std::optional<int64_t> w = w_obj ? w_obj->as_integer() : std::nullopt;
  if (!w) return fail("missing /Width");
  std::optional<int64_t> h = h_obj ? h_obj->as_integer() : std::nullopt;
  if (!h) return fail("missing /Height");
  const uint32_t width = static_cast<uint32_t>(static_cast<uint64_t>(*w));
  const uint32_t height = static_cast<uint32_t>(static_cast<uint64_t>(*h));
  if (width == 0 || height == 0) return fail("zero-sized image");

  auto path = classify_image_filters(dict.get("Filter"));
  if (!path) return fail(path.error());
  // The JPEG path ends here, before /ColorSpace is looked at: the layout then comes from the JPEG
  // header, and redact_image replaces the dictionary's entry with it.
  if (*path == ImageFilterPath::Jpeg) return decode_jpeg_image(stream->data, width, height);

  const Object* space = dict.get("ColorSpace");
  if (!space) return fail("missing /ColorSpace");
  auto colour = image_colour_space(doc, *space);
  if (!colour) return fail(colour.error());
  const uint64_t components = image_components(*colour);

  uint64_t declared = 0;
  // The product of two 32-bit sizes fits in 64 bits, but multiplying by the components may not. A
  // wrapped product could look small and slip under the ceiling below.
  if (__builtin_mul_overflow(uint64_t{width}, uint64_t{height}, &declared) ||
      __builtin_mul_overflow(declared, components, &declared)) {
    return fail("image dimensions overflow: " + u64_text(width) + "x" + u64_text(height) + "x" + u64_text(components));
  }
  if (declared > kImageDecodeCeiling) {
    return fail("declared image size " + u64_text(width) + "x" + u64_text(height) + "x" + u64_text(components) + " = " +
                u64_text(declared) + " bytes exceeds the " + u64_text(kImageDecodeCeiling) + "-byte decode ceiling");
  }
  // One byte per row beyond the samples leaves room for predictor rows; a
  // decompression bomb stops at the cap and shows as not fully decoded.
  DecodedStream decoded = decode_stream(doc, *stream, static_cast<size_t>(declared + height + 64));
  if (decoded.status != DecodeStatus::Complete) {
    return fail("image data not fully decodable within its declared size: " +
                std::string(decode_status_description(decoded.status)));
  }
  if (decoded.data.size() < declared) {
    return fail("image data short: have " + u64_text(decoded.data.size()) + ", need " + u64_text(declared));
  }
  DecodedImage image;
  // Taken before the trim, so it reports the decoded length including surplus bytes, while
  // |samples| holds exactly the declared ones.
  image.stored_bytes = decoded.data.size();
  // Bytes past the declared samples are no pixel: a redaction that kept them
  // would write back whatever they hold.
  decoded.data.resize(static_cast<size_t>(declared));
  image.samples = std::move(decoded.data);
  image.width = width;
  image.height = height;
  image.colour = *colour;
  return image;
}

// The placement maps the unit square to the page, so s and t are positions in the image from 0 to
// 1. Only a, d, e and f are used: the caller must rule out skew and a zero scale first. Placed at
// the origin with a = 100 and d = 200, an image of 100x200 pixels and a region of x 25-50, y
// 100-150 give s 0.25-0.5 and t 0.5-0.75, hence columns 24 to 51 and rows 49 to 101, upper ends
// excluded.
std::optional<PixelRect> region_pixel_rect(const Matrix& placement, uint32_t width, uint32_t height,
                                           const Rect& region) {
  const double s0 = (region.x0 - placement.e) / placement.a;
  const double s1 = (region.x1 - placement.e) / placement.a;
  const double t0 = (region.y0 - placement.f) / placement.d;
  const double t1 = (region.y1 - placement.f) / placement.d;
  if (t0 >= 1 || s0 >= 1 || s1 <= 0 || t1 <= 0) return std::nullopt;
  const double w = width, h = height;
  PixelRect r;
  // Edges are rounded outwards and widened by one pixel, so a partly touched pixel is blacked out
  // whole and rounding errors cannot leave a sliver. Rows use 1 - t because image rows run
  // downwards while t runs up the page.
  r.x0 = to_pixel(std::floor(std::max(s0, 0.0) * w) - 1);
  r.x1 = std::min(to_pixel(std::ceil(std::min(s1, 1.0) * w) + 1), width);
  r.y0 = to_pixel(std::floor((1 - std::min(t1, 1.0)) * h) - 1);
  r.y1 = std::min(to_pixel(std::ceil((1 - std::max(t0, 0.0)) * h) + 1), height);
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return std::nullopt;
  return r;
}

Result<std::vector<ImageRedactionRecord>> redact_image(Document& doc, ObjectId id, std::string_view name,
                                                       const Matrix& placement, std::span<const ImageRegion> regions) {
  const double a = placement.a, d = placement.d;
  const double skew_limit = std::max(a, d) * 0.000001;
  // The negated comparisons refuse not-a-number as well as bad values. Skew may reach a millionth
  // of the larger scale: with a = 200 and d = 100, |b| and |c| may be up to 0.0002.
  if (!(a > 0.000001) || !(d > 0.000001) || !(std::fabs(placement.b) <= skew_limit) ||
      !(std::fabs(placement.c) <= skew_limit)) {
    return fail("image placement is rotated, skewed or flipped");
  }
  auto decoded = decode_image(doc, id);
  if (!decoded) return fail(decoded.error());
  DecodedImage& image = *decoded;
  const size_t components = image_components(image.colour);
  const char* fill = fill_value(image.colour);

  std::vector<ImageRedactionRecord> records;
  for (const ImageRegion& region : regions) {
    auto rect = region_pixel_rect(placement, image.width, image.height, region.rect);
    // A region that misses the image is skipped without a record, so the caller learns from the
    // records which regions took effect. Overlapping regions simply write the same black twice.
    if (!rect) continue;
    const size_t row_bytes = size_t{image.width} * components;
    for (uint32_t y = rect->y0; y < rect->y1; ++y) {
      char* row = image.samples.data() + size_t{y} * row_bytes;
      for (uint32_t x = rect->x0; x < rect->x1; ++x) {
        std::copy(fill, fill + components, row + size_t{x} * components);
      }
    }
    records.push_back({std::string(name), region.region, rect->x0, rect->y0, rect->x1, rect->y1});
  }
  // Returning here, before the object is opened for change, keeps an untouched image in its
  // original encoding.
  if (records.empty()) return fail("region did not cover any image pixels");

  auto target = doc.get_mut(id);
  if (!target) return fail("image object (mut): " + target.error().text());
  Stream* stream = (*target)->as_stream();
  if (!stream) return fail("image object is not a stream");
  Dictionary& dict = stream->dict;
  // The new data is raw samples, so a filter or its parameters left behind would make a reader
  // decode them wrongly.
  dict.remove("Filter");
  dict.remove("DecodeParms");
  dict.remove("DP");
  dict.set("ColorSpace", Object::name(device_space_name(image.colour)));
  dict.set("BitsPerComponent", Object::integer(8));
  dict.set("Width", Object::integer(image.width));
  dict.set("Height", Object::integer(image.height));
  // The size must be read before the samples are moved into the stream on the next line.
  dict.set("Length", Object::integer(static_cast<int64_t>(image.samples.size())));
  stream->data = std::move(image.samples);
  stream->data_offset.reset();
  stream->length_unresolved = false;
  return records;
}

}  // namespace veskar
