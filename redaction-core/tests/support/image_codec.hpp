// Pixel-level helpers for image tests: reading the PNG files poppler's
// pdfimages writes, and making JPEG data for fixtures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar::testing {

// PngPixels: 8-bit samples, rows top to bottom, |channels| bytes a pixel
// (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA).
struct PngPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  std::vector<uint8_t> samples;
  // at returns the samples of pixel (x, y) as a vector of |channels| bytes.
  std::vector<uint8_t> at(uint32_t x, uint32_t y) const;
};

// read_png decodes |data|; palette images are expanded and 16-bit samples
// cut to 8 bits. Failure: a sentence from libpng.
Result<PngPixels> read_png(std::span<const uint8_t> data);

// encode_jpeg returns baseline (or, with |progressive|, progressive) JPEG
// data of the 8-bit |samples| (gray when |components| is 1, RGB when 3) at
// |quality|.
std::string encode_jpeg(std::string_view samples, int width, int height, int components, int quality = 90,
                        bool progressive = false);

}  // namespace veskar::testing
