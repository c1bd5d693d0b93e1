// Fuzz target: the stream decoder. The input inflates on its own under a cap,
// and loads as a PDF whose every stream is decoded (Flate with PNG and TIFF
// predictors, ASCIIHex, ASCII85, chains) under a small cap: no output may
// exceed its cap, and a complete result is only ever claimed within it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kCap = 1 << 16;
  if (auto inflated = inflate_capped(bytes, kCap); inflated && inflated->data.size() > kCap) __builtin_trap();

  auto doc = Document::load(bytes);
  if (!doc.ok()) return 0;
  size_t streams = 0;
  for (const auto& [id, object] : doc->objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || ++streams > 64) continue;
    for (size_t cap : {size_t{0}, size_t{7}, kCap}) {
      const DecodedStream decoded = decode_stream(*doc, *stream, cap);
      if (decoded.data.size() > cap) __builtin_trap();
      (void)decode_status_description(decoded.status);
    }
  }
  return 0;
}
