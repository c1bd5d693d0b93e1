// Flate (zlib format) for the object model: reading object streams and
// cross-reference streams, and compressing stream data on request. Decoding
// of stream data in general belongs to the stream decoder, not here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// flate_decode returns the inflated bytes of the zlib stream |data|. Output
// beyond |cap| bytes fails with a Limit error; a damaged or truncated stream
// fails with an InvalidStream error.
Result<std::string, PdfError> flate_decode(std::string_view data, size_t cap);

// kFlateDefaultLevel: zlib's default compression level.
inline constexpr int kFlateDefaultLevel = -1;

// flate_encode returns |data| compressed in zlib format at zlib level |level|
// (0-9, or kFlateDefaultLevel), in a buffer of exactly its size: compressed
// data is often kept for long, and the working buffer is sized for the worst
// case.
Result<std::string, PdfError> flate_encode(std::string_view data, int level = kFlateDefaultLevel);

// undo_png_predictor reverses PNG row predictors (/Predictor 10-15) or the
// identity (/Predictor 1) of a decoded stream with the given /Colors,
// /BitsPerComponent and /Columns. A partial last row or an unknown filter
// byte fails with InvalidStream; other predictors are refused.
Result<std::string, PdfError> undo_predictor(std::string_view data, int64_t predictor, int64_t colors,
                                             int64_t bits_per_component, int64_t columns);

// decode_model_stream returns the data of |stream| with its /Filter applied
// when that is absent, /FlateDecode or [/FlateDecode], with /DecodeParms
// predictors as above; any other filter is refused with InvalidStream. Output
// is capped at |cap| bytes.
Result<std::string, PdfError> decode_model_stream(const Stream& stream, size_t cap);

// compress_stream replaces the data of a stream without filters by its Flate
// compression, sets /Filter /FlateDecode and /Length and removes
// /DecodeParms. A stream that already has a /Filter is refused with a Type
// error.
PdfStatus compress_stream(Stream& stream);

}  // namespace veskar
