// The stream decoder: a stream object of the document turned into its
// decoded bytes for every reader in the core (content, fonts, images,
// embedded files, cross-reference and object streams, the sweeps). Only the
// filters the core needs are undone: FlateDecode with PNG and TIFF
// predictors, ASCIIHexDecode and ASCII85Decode. The caller's output cap is
// never exceeded, and decoding never fails: the DecodeStatus says how far it
// got, and each caller decides what an incomplete or still-encoded result
// means for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kInflateRound: Flate output is produced in rounds of this many bytes, so an
// expanding stream is cut at the cap instead of being expanded in full.
inline constexpr size_t kInflateRound = 65'536;
// kMaxFilterChain: a /Filter array longer than this is not decoded.
inline constexpr size_t kMaxFilterChain = 4;

// decode_status_description returns the fixed description of |status| that
// callers put into their messages.
std::string_view decode_status_description(DecodeStatus status);

// PredictorParams: the predictor record of one filter, read from a
// /DecodeParms dictionary.
struct PredictorParams {
  enum class Kind {
    None,         // no /Predictor, a null one, or /Predictor 1
    Tiff,         // /Predictor 2 with /BitsPerComponent 8
    Png,          // /Predictor 10-15 with /BitsPerComponent 1, 2, 4, 8 or 16
    Unsupported,  // any other predictor, or unusable parameters
    Mismatch,     // the parameters do not pair with the filter chain
  };
  Kind kind = Kind::None;
  int64_t colors = 1;
  int64_t bits_per_component = 8;
  int64_t columns = 1;
  bool operator==(const PredictorParams&) const = default;
};

// decode_stream returns the data of |stream| with its filters undone, never
// longer than |cap| bytes, and its status:
//   Complete    every filter undone, the whole result within the cap;
//   Incomplete  stopped early (cap reached, a later filter failed, unusable
//               predictor parameters, more than one FlateDecode in the
//               chain), or a stream without filters longer than the cap; the
//               data is what was obtained;
//   Encoded     the chain is not supported or its first filter failed; the
//               data is the raw bytes cut to the cap;
//   External    decoding was complete but the dictionary has /F.
// A /Crypt filter is passed through when its crypt filter is Identity or
// the document is not encrypted (readers do the same); any other is Encoded.
// A stream whose /Length could not be resolved while loading holds no data
// it can vouch for, nor does any once the calling thread's work deadline
// has passed: Incomplete with no bytes.
DecodedStream decode_stream(const Document& doc, const Stream& stream, size_t cap);

// raw_stream_copy returns |raw| cut to |cap| with |status|; Complete becomes
// Incomplete when bytes were cut.
DecodedStream raw_stream_copy(std::string_view raw, size_t cap, DecodeStatus status);

// inflate_capped inflates the zlib stream |data| in rounds, keeping at most
// |cap| bytes: Complete when the stream ended within the cap; Incomplete when
// it produced more (then exactly |cap| bytes are kept) or was cut short or
// damaged after producing something; none when it was damaged or cut short
// before producing anything. Empty input is an empty Complete result.
std::optional<DecodedStream> inflate_capped(std::string_view data, size_t cap);

// parse_decode_parms reads "Predictor", "Colors", "BitsPerComponent" and
// "Columns" (each resolved) of |parms| into a predictor record (never
// Mismatch; that depends on the chain).
PredictorParams parse_decode_parms(const Document& doc, const Dictionary& parms);

// kSweepDecodeBudget: decoded bytes one document sweep (or one evidence
// gathering, which runs the sweep) may produce in all; thousands of small
// compression bombs would otherwise cost hours.
inline constexpr uint64_t kSweepDecodeBudget = 4'294'967'296;

// DecodeBudget: the decoded bytes one sweep has left, shared by every reader
// of the same document in that sweep. A stream met after it is spent is not
// decoded and counts as incompletely decoded.
class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t bytes = kSweepDecodeBudget) : remaining_(bytes) {}
  // decode is decode_stream within |cap| and what is left of the budget.
  DecodedStream decode(const Document& doc, const Stream& stream, size_t cap);
  uint64_t remaining() const { return remaining_; }

 private:
  uint64_t remaining_;
};

}  // namespace veskar
