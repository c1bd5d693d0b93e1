// How far a file's streams expand when decoded, measured before qpdf is asked
// to write them all out decoded: a small file whose streams inflate past the
// output cap is refused in the time our own bounded decoder needs to reach
// the cap, not after qpdf has spent minutes and gigabytes getting there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"

namespace veskar {

// StreamExpansion: what measure_stream_expansion found. |decoded| counts the
// bytes every stream decodes to (stopping one byte past the cap);
// |streams| the streams measured; |from_xref| whether they were found through
// the file's own cross-reference data (else by scanning its bytes);
// |too_many_layers| that measuring stopped at a stream with more filters
// than it undoes (16); |too_many_scans| that it stopped at a JPEG of more
// than kMaxJpegScans scans.
struct StreamExpansion {
  uint64_t decoded = 0;
  uint64_t streams = 0;
  bool from_xref = false;
  bool over_cap = false;
  bool too_many_layers = false;
  bool too_many_scans = false;
};

// kMaxJpegScans: a JPEG of more scans is refused before qpdf decodes it, as
// our own decoder refuses it (each scan is one more pass over the image).
inline constexpr size_t kMaxJpegScans = 500;

// measure_stream_expansion decodes, counting only, every stream of |file|
// (the raw file as stored): the objects in use according to its own
// cross-reference data, or, where that data cannot be read or points at
// something that is not an object, every object found in the bytes, the last
// of each number winning, as a repairing reader would take them. Filters,
// their parameters and lengths are followed through references, into
// object streams too. Flate, LZW, ASCIIHex, ASCII85 and RunLength layers
// are undone and /Crypt passed through; a filter given by a reference that
// cannot be read counts as spending the budget; a JPEG counts as its dimensions decode (width x height x
// components, the larger of its frame header's and its dictionary's); a
// stream's count is what its chain yields up to the first other filter.
// A stream with more than 16 filters stops the measuring. Every stream is
// charged to one budget and measuring stops once it exceeds |cap|.
StreamExpansion measure_stream_expansion(std::span<const uint8_t> file, uint64_t cap);

// expansion_refusal returns the error of a document whose streams decode to
// more than qpdf's output cap.
EngineError expansion_refusal();

// layers_refusal returns the error of a document with a stream of more
// filters than the measuring undoes.
EngineError layers_refusal();

// scans_refusal returns the error of a document with a JPEG of more than
// kMaxJpegScans scans.
EngineError scans_refusal();

// check_stream_expansion returns success when the streams of |file| decode to
// at most qpdf's output cap, else layers_refusal(), scans_refusal() or
// expansion_refusal().
Result<void, EngineError> check_stream_expansion(std::span<const uint8_t> file);

}  // namespace veskar
