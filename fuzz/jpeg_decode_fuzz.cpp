// Fuzz target: JPEG decoding for image redaction. The declared size is taken
// from the first frame header found (or 1 × 1); a decoded image has exactly
// the declared size and one or three samples per pixel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/content/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  uint32_t width = 1, height = 1;
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC1 || data[i + 1] == 0xC2)) {
      height = static_cast<uint32_t>(data[i + 5] << 8 | data[i + 6]);
      width = static_cast<uint32_t>(data[i + 7] << 8 | data[i + 8]);
      break;
    }
  }
  auto image = decode_jpeg_image(std::string_view(reinterpret_cast<const char*>(data), size), width, height);
  if (!image.ok()) return 0;
  if (image->width != width || image->height != height) __builtin_trap();
  const uint64_t pixels = uint64_t{width} * height;
  if (image->samples.size() != pixels * image_components(image->colour)) __builtin_trap();
  if (image_components(image->colour) != 1 && image_components(image->colour) != 3) __builtin_trap();
  return 0;
}
