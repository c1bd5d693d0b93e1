// The redaction engine: one synchronous call that turns a PDF and a list of
// regions into a redacted PDF, with one record per region, the warnings it
// raised, the disclosures the user must read and the texts it removed; and
// the engine's own check of the file it has just finished.
//
// The call works in a private directory of its own, runs every qpdf step
// through the qpdf module, edits the normalised document in memory, and
// reads the finished file back independently before it reports anything as
// checked. It keeps nothing between calls but a work-directory counter.
#pragma once

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/deadline.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/content/removed_text.hpp"
#include "veskar/detect/visible_texts.hpp"
#include "veskar/evidence/region_record.hpp"
#include "veskar/evidence/warning.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/qpdf/qpdf.hpp"

namespace veskar {

// The prefix of every work directory; the process id, the call counter and a
// random suffix follow.
inline constexpr std::string_view kWorkDirPrefix = "veskar-redact-";

// kRedactionTimeLimit: how long one redaction may work on the loaded
// document, from its pages through the check of its output (qpdf's runs
// have their own bounds; the output check's own limit is no extension);
// past it every reading stops and the redaction fails with
// redaction_time_error(), writing nothing.
inline constexpr std::chrono::seconds kRedactionTimeLimit{180};
EngineError redaction_time_error();

// redaction_work_error: the redaction whose work meter (see work_meter.hpp),
// sized by the file given, was spent; the sentence names what was too much.
EngineError redaction_work_error(const WorkMeter& meter);

// EngineOptions: |draw_box| fills each removed area with a black box;
// |preserve_metadata| keeps document metadata; |remove_labels| removes
// bookmarks and tooltips. |time_limit| and |clock| (the steady clock when
// empty) bound the time of the work on the loaded document, |work_units|
// its amount.
struct EngineOptions {
  bool draw_box = false;
  bool preserve_metadata = false;
  bool remove_labels = false;
  std::chrono::steady_clock::duration time_limit = kRedactionTimeLimit;
  DeadlineClock clock;
  // The work the whole job may do (see work_meter.hpp); by the file's size
  // when absent.
  std::optional<uint64_t> work_units;
};

// LabelSpec: a replacement label the caller asks for over region |region|;
// with |fit| the text shrinks to the region's width.
struct LabelSpec {
  std::string text;  // UTF-8
  size_t region = 0;
  bool fit = false;
};

// RedactionOutcome: the finished file and everything the caller reports
// about it. |removed_texts| holds the very text the user wanted gone: the
// caller wipes it (wipe_removed_texts) before releasing it.
struct RedactionOutcome {
  std::vector<uint8_t> output;
  std::vector<RegionRecord> entries;
  std::vector<std::string> warnings;
  std::vector<EngineWarning> engine_warnings;
  std::vector<std::string> disclosures;
  RemovedTexts removed_texts;
  bool removed_texts_taken = false;
  std::vector<PlacedLabel> labels;
  std::optional<TextLayerDeclaration> text_layer;
  uint64_t labels_placed = 0;
  uint64_t labels_unencodable = 0;
  uint64_t labels_unfit = 0;
  uint64_t layer_words_written = 0;
  uint64_t layer_words_skipped = 0;
  bool metadata_scrubbed = false;
  bool metadata_preserved_by_request = false;
  bool all_passed = false;
  // The output check's survivor search of |output|, when it found nothing.
  std::optional<CleanSurvivorSearch> clean_search;
};

// StageTime: the wall time one stage of a call took, and the process's peak
// resident memory when it ended.
struct StageTime {
  std::string stage;
  double seconds = 0;
  uint64_t peak_rss_bytes = 0;
};

// EngineProfile: where the time of one call went, for the benchmark: each
// stage in the order run, and the total wall time spent waiting on qpdf
// (the output check's run included), with each run's own times.
struct EngineProfile {
  std::vector<StageTime> stages;
  double qpdf_seconds = 0;
  size_t threads = 0;                  // the most threads the pages were worked on with
  std::vector<QpdfRunTime> qpdf_runs;  // each qpdf run, in the order started
};

// process_peak_resident_bytes returns the high-water mark of this process's
// own resident memory (VmHWM), 0 when it cannot be read. getrusage's peak is
// no measure of a program: Linux carries it over exec from the process that
// started it, so a program run from a large parent reports the parent's size.
uint64_t process_peak_resident_bytes();

// redact_document redacts |input| under |regions| (their order gives the
// region indexes). Inputs are borrowed. Fails with the first stage that
// cannot finish; the work directory never outlives the call. With |profile|
// the call records its stage times there.
Result<RedactionOutcome, EngineError> redact_document(std::span<const uint8_t> input,
                                                      std::span<const RegionSpec> regions, const QpdfConfig& qpdf,
                                                      std::string_view timestamp, const EngineOptions& options,
                                                      std::span<const LabelSpec> labels,
                                                      const TextLayerSpec* text_layer,
                                                      EngineProfile* profile = nullptr);

// ---- replacement labels ----------------------------------------------------

// LabelCheck: the accepted labels ordered by region index and the counts of
// labels refused (empty texts are neither placed nor counted).
struct LabelCheck {
  std::vector<PlacedLabel> placed;
  uint64_t unencodable = 0;
  uint64_t unfit = 0;
};

// check_labels checks every label against |regions| before anything is
// written: a region that does not exist, a second label on one region, or a
// labelled region without a finite, positive size fails (kind Pdf).
Result<LabelCheck, EngineError> check_labels(std::span<const LabelSpec> labels, std::span<const RegionSpec> regions);

// check_region_numbers fails (kind Pdf) on the first region whose position,
// size or far edges are not finite numbers: the area it covers is unknown,
// so it could neither be redacted nor be failed by the output check.
Result<void, EngineError> check_region_numbers(std::span<const RegionSpec> regions);

// check_object_listing fails (kind Pdf), naming the bound, when the
// cross-reference data of |input| lists more objects in use than a load may
// read, or meets a bound of the reading itself; it reads no object, and a
// listing it cannot read otherwise passes (qpdf may repair it).
Result<void, EngineError> check_object_listing(std::span<const uint8_t> input);

// ---- the output check ------------------------------------------------------

// HiddenFinding: the result of one of the ten hidden-content checks; no
// detail means the check passed. |kind| is one of the warning kinds 0 to 9.
struct HiddenFinding {
  EngineWarningKind kind = EngineWarningKind::engine_hidden_content_thumbnails;
  std::optional<std::string> detail;
  bool operator==(const HiddenFinding&) const = default;
};

// OutputCheck: one optional failure per region, the ten findings in kind
// order, the notes that become the first disclosures, and whether the file
// is free of document metadata and was read unambiguously.
struct OutputCheck {
  std::vector<std::optional<std::string>> failures;
  std::vector<HiddenFinding> findings;
  std::vector<std::string> notes;
  bool metadata_scrubbed = false;
  std::optional<CleanSurvivorSearch> clean_search;  // the search, when it found nothing
};

// The sentence every region and check gets when the output's objects could
// not all be read unambiguously.
inline constexpr std::string_view kProvenanceUnproven =
    "the file's objects could not all be read unambiguously (an object the library could not load, or one loaded "
    "from somewhere other than where the cross-reference data puts it), so this could not be proven";

// kOutputCheckTimeLimit: how long the check of one output (the engine's own,
// and the proof about a written candidate) may read it; past it every
// reading stops and the check fails with output_check_time_error().
inline constexpr std::chrono::seconds kOutputCheckTimeLimit{180};
EngineError output_check_time_error();
// output_check_work_error: the check of an output whose readers the work
// meter stopped proves nothing.
EngineError output_check_work_error();
// output_shared_content_error: the check of an output (the engine's own, and
// the proof about a written candidate) that draws shared content past the
// bound on such drawings reads none of it and proves nothing.
EngineError output_shared_content_error();

// check_redacted_output reads |final_path| back and checks it region by
// region, for hidden content, for label texts and strings still holding
// removed text, and for metadata. Fails only when the file cannot be read
// (Io), loaded (Verification) or normalised by qpdf. |qpdf_seconds|, when
// given, grows by the time the qpdf run took.
Result<OutputCheck, EngineError> check_redacted_output(const std::string& final_path,
                                                       const std::vector<RegionSpec>& regions,
                                                       const RemovedTexts& removed, const QpdfConfig& qpdf,
                                                       const std::vector<PlacedLabel>& labels,
                                                       double* qpdf_seconds = nullptr);

// hidden_check_name returns the name of hidden-content check |kind| (0 to 9),
// e.g. "thumbnails", "hidden-layers".
std::string_view hidden_check_name(EngineWarningKind kind);

// hidden_content_warning returns the warning the engine raises for a failed
// hidden-content check.
EngineWarning hidden_content_warning(const HiddenFinding& finding);

// count_label_hits returns "{count} {noun}" for the sources of |kind|, or
// none when there are none.
std::optional<std::string> count_label_hits(std::span<const LabelSource> sources, LabelKind kind);

// label_hit_location returns where one source lives: "object N" or "a direct
// entry", then " (page P)" and " [not readable as text]" as they apply.
std::string label_hit_location(const LabelSource& source);

// labels_check_detail returns the "labels" finding for |sources| and the
// places that could not be read, or none when there are neither.
// |matched| counts the sources holding removed text; |inconclusive| says the
// match could not tell for the others.
std::optional<std::string> labels_check_detail(std::span<const LabelSource> sources,
                                               std::span<const std::string> unreadable, uint64_t matched,
                                               bool inconclusive);

}  // namespace veskar
