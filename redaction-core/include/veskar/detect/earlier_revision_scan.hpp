// Earlier revisions and unreferenced objects: an incremental update leaves
// every earlier revision in the file, so text a later revision removed or
// replaced is still in the bytes where no reader following the
// cross-reference chain sees it. The scan reads each earlier revision as a
// document of its own, carves the objects each increment defines straight
// out of the bytes and searches those no longer part of the current document.
// Every revision it could not read completely is listed, never passed clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/detect/detectors.hpp"
#include "veskar/detect/dual_pass.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/pdf/decoded_stream.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {

inline constexpr uint64_t kEarlierScanByteBudget = 1'073'741'824;  // summed prefix lengths
inline constexpr size_t kEarlierScanMaxRevisions = 64;
inline constexpr size_t kEarlierObjectMaxDepth = 64;
inline constexpr size_t kEarlierStreamDecodeCap = 16'777'216;
// EarlierRevisionScan: the hits of earlier revisions ("prior-revision") in the order
// found, and the earlier revisions not read completely, ascending.
struct EarlierRevisionScan {
  std::vector<LocatedHit> hits;
  std::vector<size_t> unscanned_revisions;
};

// scan_earlier_revisions searches the earlier revisions of |bytes|. A pair
// (kind, text) that |current_pages| (the page scan of the current file, when
// the caller has one) or the scan already holds is not reported again.
// Never fails.
EarlierRevisionScan scan_earlier_revisions(std::string_view bytes, std::span<const Detector> detectors,
                                           DecodeBudget& budget, const PageScan* current_pages = nullptr,
                                           const RegexLimits& limits = {});
EarlierRevisionScan scan_earlier_revisions(std::string_view bytes);

// text_string_bytes returns a string's bytes for searching: after a UTF-16BE
// byte-order mark the rest decoded as UTF-8 (an odd last byte dropped,
// unpaired surrogates as U+FFFD), otherwise the bytes unchanged.
std::string text_string_bytes(std::string_view bytes);

// is_image_codec_filter returns true when the stream's /Filter is (an array
// of exactly) one image codec: DCTDecode, JPXDecode, JBIG2Decode or
// CCITTFaxDecode.
bool is_image_codec_filter(const Document& doc, const Stream& stream);

// shows_text_operators returns true when |bytes| hold a BT operator and a
// text-showing operator (Tj, TJ, ' or ") as separate tokens.
bool shows_text_operators(std::string_view bytes);

// stream_filter_parms_disagree returns true when a stream dictionary pairs
// an array of filters with one parameter dictionary, or one filter with an
// array of parameter dictionaries, while a predictor is involved: readers
// then disagree about which filter the parameters belong to.
bool stream_filter_parms_disagree(const Document& doc, const Dictionary& dict);

}  // namespace veskar
