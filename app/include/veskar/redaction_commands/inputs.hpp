// How the redaction commands read the interface's request into the engine's
// inputs: the regions, the replacement labels bound one to one to regions,
// the option flags and the recognised-text layer; and the provenance part of
// a region's reason code, which decides the checks a commit demands. Every
// step is a pure conversion that yields the engine input or one sentence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// RegionInput: one region as the interface sends it is exactly the engine's
// region (0-based page, a box in the page's PDF user space, the reason code).
using RegionInput = RegionSpec;

// LabelInput: one replacement label, naming its region by the region's exact
// page and rectangle. |fit| absent: no fitting; "shrink": shrink to width.
struct LabelInput {
  uint64_t page = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::string text;
  std::optional<std::string> fit;
  bool operator==(const LabelInput&) const = default;
};

// OcrPageReason: why the recogniser skipped a page, in declaration order.
enum class OcrPageReason : uint8_t { RenderFailed, MalformedRotate, Cancelled, Timeout, Unknown };
inline constexpr std::array<std::string_view, 5> kOcrPageReasonNames = {"render_failed", "malformed_rotate",
                                                                        "cancelled", "timeout", "unknown"};

struct OcrAssertionInput {
  std::string engine;
  std::string version;
  std::string lang;
  uint8_t min_confidence = 0;
  double render_scale = 0;
  std::string candidate_sha256;
  bool operator==(const OcrAssertionInput&) const = default;
};

struct OcrLayerWordInput {
  double x = 0, y = 0, width = 0, height = 0;
  std::string text;
  bool operator==(const OcrLayerWordInput&) const = default;
};

struct OcrLayerPageInput {
  uint64_t page = 0;
  bool examined = false;
  std::optional<std::vector<OcrLayerWordInput>> words;
  std::optional<OcrPageReason> reason;
  bool low_coverage = false;
  bool operator==(const OcrLayerPageInput&) const = default;
};

// OcrLayerInput: the recognised-text layer as the interface sends it.
struct OcrLayerInput {
  OcrAssertionInput asserted;
  std::vector<OcrLayerPageInput> pages;
  bool operator==(const OcrLayerInput&) const = default;
};

// The most regions one request, and one page of it, may hold: far above any
// real use (a find-all over a long document gives a few tens of thousands),
// and a bound on the engine's work, which grows with the regions on a page
// times what the page draws. The first also keeps the report, which lists
// every region, within what its sealed copy may hold (about 60,000 regions
// of short reason codes fit its 16 MiB). Labels bind one to one to regions,
// so the first bounds them too.
inline constexpr size_t kMaxRegionsPerRequest = 50'000;
inline constexpr size_t kMaxRegionsPerPage = 10'000;
// kReasonCodeBytes: the longest reason code or label text a region may
// carry; each is copied into the report.
inline constexpr size_t kReasonCodeBytes = 1024;

inline constexpr std::string_view kLabelMatchesNoRegion = "a replacement label does not match any redaction region";

// ---- reading the JSON values ------------------------------------------------
// Each reader takes one JSON value; a key a record does not know is skipped,
// a repeated key answers "duplicate field `{}`", a missing required key
// "missing field `{}`", a value of the wrong type the reader's own
// "invalid type: …" sentence. A record may also be written as an array of
// its values in declaration order.

Result<std::vector<RegionInput>> parse_region_inputs(std::string_view json);
// parse_label_inputs: null gives the empty list.
Result<std::vector<LabelInput>> parse_label_inputs(std::string_view json);
Result<OcrLayerInput> parse_ocr_layer_input(std::string_view json);

// The same readers over one command argument, their sentence wrapped as
// "invalid args `{key}` for command `{command}`: {sentence}". Labels absent
// or null give the empty list; the layer is required. Regions beyond
// kMaxRegionsPerRequest (counted before they are read) or kMaxRegionsPerPage
// on one page are refused, and labels beyond kMaxRegionsPerRequest, each
// with a sentence naming the limit.
Result<std::vector<RegionInput>> read_region_inputs(const ArgReader& args, std::string_view key);
Result<std::vector<LabelInput>> read_label_inputs(const ArgReader& args, std::string_view key);
Result<OcrLayerInput> read_ocr_layer_input(const ArgReader& args, std::string_view key);
// read_optional_boolean: absent or null gives nothing, else a JSON boolean.
Result<std::optional<bool>> read_optional_boolean(const ArgReader& args, std::string_view key);

// ---- conversions ------------------------------------------------------------

// bind_replacement_labels binds each label, in order, to the first region
// not yet taken whose page and rectangle are exactly equal to the label's.
// Failures: "unknown replacement label fit {}" (checked first, per label),
// kLabelMatchesNoRegion.
Result<std::vector<LabelSpec>> bind_replacement_labels(const std::vector<RegionSpec>& regions,
                                                       const std::vector<LabelInput>& labels);

// engine_options: remove_labels is false when not given.
EngineOptions engine_options(bool draw_box, bool preserve_metadata, std::optional<bool> remove_labels);

// text_layer_spec converts the layer page by page: an examined page has a
// word list and no reason; an unexamined page has a reason, no word list and
// no low coverage. Failure: "text-layer page {} mixes examined and
// unexamined fields" (1-based). The assertion is moved unchecked: the engine
// validates it.
Result<TextLayerSpec> text_layer_spec(const OcrLayerInput& layer);

// user_page_number writes a 0-based page index as the user counts pages,
// from 1; the last index's number is written out, never wrapped to 0.
std::string user_page_number(uint64_t index);

// check_engine_inputs refuses, before anything runs, what the engine would
// refuse only later, or leave to its output check: a region whose position
// or size is not a finite number, a region without width or height (so no
// label is ever bound to one), a file whose streams expand beyond the
// engine's bounds (the engine's own sentence; checked before the file is read
// here), and a region on a page the document does not have (judged when the
// core's own reader reads |input| with its whole page tree; otherwise the
// engine decides). Each sentence names the region (1-based) and its page.
// With |layer|, a recognised-text layer that the engine's planning would
// refuse on that reading of the pages (every page's box read) is refused
// with the engine's own sentence.
Status check_engine_inputs(std::span<const uint8_t> input, const std::vector<RegionSpec>& regions,
                           const TextLayerSpec* layer);

}  // namespace veskar
