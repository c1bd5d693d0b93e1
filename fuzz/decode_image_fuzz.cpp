// Fuzz target: decoding every image of a loaded document exactly (Flate
// samples, predictors, bit depths, Indexed colour, soft masks refused).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/content/image.hpp"
#include "veskar/pdf/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = veskar::Document::load(bytes);
  if (!doc.ok()) return 0;
  for (const auto& [id, obj] : doc->objects()) {
    auto image = veskar::decode_image(*doc, id);
    if (image.ok() &&
        image->samples.size() != size_t{image->width} * image->height * veskar::image_components(image->colour))
      __builtin_trap();
  }
  return 0;
}
