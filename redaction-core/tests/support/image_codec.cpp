/*
 * Decodes PNG data through libpng's simplified API and compresses raw samples through TurboJPEG,
 * both entirely in memory. read_png fixes the channel count and the row layout that PngPixels::at
 * relies on to find a pixel; encode_jpeg stands apart and shares no state with them.
 */
#include "image_codec.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>

namespace veskar::testing {

std::vector<uint8_t> PngPixels::at(uint32_t x, uint32_t y) const {
  // Rows are packed without padding: at width 10 with 3 channels, pixel (2, 1) starts at (10 + 2)
  // * 3 = 36. The caller keeps x and y inside the image.
  const size_t off = (size_t{y} * width + x) * channels;
  return {samples.begin() + off, samples.begin() + off + channels};
}

Result<PngPixels> read_png(std::span<const uint8_t> data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return fail(std::string("png: ") + image.message);
  }
  PngPixels out;
  const bool gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Must be set before the size macros and the finish call, which both read it; libpng then
  // converts to this layout.
  image.format = gray ? (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY) : (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
  out.width = image.width;
  out.height = image.height;
  out.channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
  out.samples.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("png: " + message);
  }
  return out;
}

std::string encode_jpeg(std::string_view samples, int width, int height, int components, int quality,
                        bool progressive) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int format = components == 1 ? TJPF_GRAY : TJPF_RGB;
  // 4:4:4 keeps colour at full resolution, so neighbouring pixels do not share chroma samples.
  const int subsamp = components == 1 ? TJSAMP_GRAY : TJSAMP_444;
  std::string out;
  if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(samples.data()), width, 0, height, format, &buf, &size,
                  subsamp, quality, progressive ? TJFLAG_PROGRESSIVE : 0) == 0) {
    out.assign(reinterpret_cast<const char*>(buf), size);
  }
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

}  // namespace veskar::testing
