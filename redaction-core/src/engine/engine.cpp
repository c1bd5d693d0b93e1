// redact_document: the stages of one redaction, in their order, and what
// each stage's failure becomes. The stages themselves live with the modules
// that own them; this file only sequences them, keeps the call's working
// state and assembles the outcome.
#include "veskar/engine/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/heap.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/engine/annot_removal.hpp"
#include "veskar/engine/bookmark_tooltip_strip.hpp"
#include "veskar/engine/hidden.hpp"
#include "veskar/engine/page.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/write_trace.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/qpdf/beside.hpp"
#include "veskar/qpdf/description.hpp"

namespace veskar {
namespace {

// The work-directory counter: together with the process id it keeps the
// directories of concurrent and successive calls apart by name, which makes
// a leftover directory traceable to its call.
std::atomic<uint64_t> g_work_dir_counter{0};

using Clock = std::chrono::steady_clock;

// Pages read side by side per thread before their batch is finished: enough
// to keep the threads busy, few enough that the batch's contents stay small.
constexpr size_t kPagesPerThreadInBatch = 4;

// The memory that threads beyond the first may take, as a share of the
// normalised file's size: a run on one thread peaks at about twice that
// size, and the whole run is to stay within three times it.
constexpr double kExtraThreadsShare = 0.5;
// What each thread beyond the first holds while it works on a page: its own
// heap and buffers, and about twelve bytes for every byte of the largest
// page content it may read (operations, glyphs, the new content).
constexpr size_t kThreadBaseBytes = size_t{320} << 10;
constexpr size_t kThreadBytesPerContentByte = 12;

// threads_within_memory returns how many threads the memory share of a
// normalised file of |normalised_bytes| bytes allows when the largest page
// content read is |largest_content| bytes: one, and one more for each whole
// thread's worth of the share.
size_t threads_within_memory(size_t normalised_bytes, size_t largest_content) {
  const double share = kExtraThreadsShare * static_cast<double>(normalised_bytes);
  const double per_thread =
      static_cast<double>(kThreadBaseBytes) + static_cast<double>(kThreadBytesPerContentByte) * largest_content;
  return 1 + static_cast<size_t>(std::min(share / per_thread, 1024.0));
}

// page_content_bytes returns, for each page with regions in page order, the
// bytes of its content streams as the loaded document stores them.
std::vector<size_t> page_content_bytes(const Document& doc, const PageList& pages,
                                       const std::map<size_t, std::vector<PageRegion>>& by_page) {
  std::vector<size_t> out;
  out.reserve(by_page.size());
  for (const auto& [index, regions] : by_page) {
    size_t bytes = 0;
    if (auto ids = doc.page_contents(pages.pages[index]); ids.ok()) {
      for (ObjectId id : ids.value()) {
        const Object* object = doc.find(id);
        if (const Stream* stream = object != nullptr ? object->as_stream() : nullptr) bytes += stream->data.size();
      }
    }
    out.push_back(bytes);
  }
  return out;
}

// charge_output_reading charges the job's work meter with what the output
// check will read of the pages' own content, before any page is rewritten:
// at most a value or an operation for every two bytes of each content
// stream (the normalised copy holds them decoded), each stream once. Shared
// content's further drawings measure_shared_content has charged. False once
// the meter is spent: the output could then never be checked.
bool charge_output_reading(const Document& doc, const PageList& pages) {
  std::set<ObjectId> counted;
  uint64_t bytes = 0;
  for (ObjectId page : pages.pages) {
    auto ids = doc.page_contents(page);
    if (!ids.ok()) continue;
    for (ObjectId id : ids.value()) {
      if (!counted.insert(id).second) continue;
      const Object* object = doc.find(id);
      if (const Stream* stream = object != nullptr ? object->as_stream() : nullptr) bytes += stream->data.size();
    }
  }
  return charge_work(WorkKind::Values, bytes / 2);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// StageClock records the wall time of each stage into the caller's profile.
class StageClock {
 public:
  explicit StageClock(EngineProfile* profile) : profile_(profile), start_(Clock::now()) {}
  void done(const char* stage) {
    if (profile_ == nullptr) return;
    const Clock::time_point now = Clock::now();
    profile_->stages.push_back(
        {stage, std::chrono::duration<double>(now - start_).count(), process_peak_resident_bytes()});
    start_ = now;
  }
  // qpdf runs |step| and adds its wall time to the profile's qpdf total.
  template <class F>
  auto qpdf(F&& step) {
    const Clock::time_point start = Clock::now();
    auto result = step();
    if (profile_ != nullptr) profile_->qpdf_seconds += seconds_since(start);
    return result;
  }
  void add_qpdf(double seconds) {
    if (profile_ != nullptr) profile_->qpdf_seconds += seconds;
  }
  double* qpdf_total() { return profile_ != nullptr ? &profile_->qpdf_seconds : nullptr; }

 private:
  EngineProfile* profile_;
  Clock::time_point start_;
};

// WipeOnExit wipes the records still held as records on every return: they
// hold the very text the user wanted gone. The packed lists wipe themselves.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::vector<RemovedText>& forms) : forms_(forms) {}
  ~WipeOnExit() { wipe_removed_texts(forms_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<RemovedText>& forms_;
};

// page_region_of normalises a region's box; of a NaN and a number the number
// is taken.
PageRegion page_region_of(size_t index, const RegionSpec& r) {
  const double x_end = r.x + r.width;
  const double y_end = r.y + r.height;
  return PageRegion{index,
                    Rect{std::fmin(r.x, x_end), std::fmin(r.y, y_end), std::fmax(r.x, x_end), std::fmax(r.y, y_end)}};
}

std::vector<RegionRecord> region_records(const std::vector<RegionSpec>& regions, std::string_view timestamp,
                                         std::vector<std::optional<std::string>> failures) {
  std::vector<RegionRecord> records;
  records.reserve(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    const RegionSpec& r = regions[i];
    std::optional<std::string> failure = i < failures.size() ? std::move(failures[i]) : std::nullopt;
    records.push_back(
        RegionRecord{std::string(timestamp), r.reason_code, std::move(failure), r.page, r.x, r.y, r.width, r.height});
  }
  return records;
}

std::vector<std::string> warning_texts(const std::vector<EngineWarning>& warnings) {
  std::vector<std::string> texts;
  texts.reserve(warnings.size());
  for (const EngineWarning& w : warnings) texts.push_back(w.text);
  return texts;
}

// may_hold_unlocatable_font is false only when no dictionary of the
// document can be taken for a font the pre-check refuses: none has
// /CharProcs, /FontMatrix or /WMode, none has a /Subtype that is the name
// Type3 or a reference, and every Type0 font names Identity-H directly as its
// /Encoding. The pre-check measures a page's whole geometry to find such a
// font; a document without one cannot be refused by it, so the measuring is
// skipped.
bool may_hold_unlocatable_font(const Document& doc) {
  bool found = false;
  auto visit = [&](const Object& obj) {
    const Dictionary* dict = obj.dict_of();
    if (found || dict == nullptr) return;
    const Object* subtype = dict->get("Subtype");
    const Object* encoding = dict->get("Encoding");
    found = dict->has("CharProcs") || dict->has("FontMatrix") || dict->has("WMode") ||
            (subtype != nullptr && (subtype->is_name("Type3") || subtype->as_reference())) ||
            (dict->has("DescendantFonts") && (encoding == nullptr || !encoding->is_name("Identity-H")));
  };
  for (const auto& [id, obj] : doc.objects()) {
    for_each_direct(obj, visit);
    if (found) return true;
  }
  return false;
}

}  // namespace

Result<LabelCheck, EngineError> check_labels(std::span<const LabelSpec> labels, std::span<const RegionSpec> regions) {
  LabelCheck check;
  std::set<size_t> labelled;
  for (const LabelSpec& label : labels) {
    if (label.region >= regions.size())
      return fail(EngineError::pdf("a replacement label names a region that does not exist"));
    if (!labelled.insert(label.region).second)
      return fail(EngineError::pdf("two replacement labels name the same region"));
    const RegionSpec& r = regions[label.region];
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
        !(r.width > 0) || !(r.height > 0))
      return fail(EngineError::pdf("a replacement label's region has no usable size"));
    if (label.text.empty()) continue;
    const LabelFit fit = fit_label(label.text, label.fit, r.width, r.height);
    if (const auto* fitted = std::get_if<LabelFitted>(&fit)) {
      check.placed.push_back(PlacedLabel{label.text, label.region, fitted->font_size});
    } else if (std::get<LabelRefusal>(fit) == LabelRefusal::Unencodable) {
      ++check.unencodable;
    } else {
      ++check.unfit;
    }
  }
  std::stable_sort(check.placed.begin(), check.placed.end(),
                   [](const PlacedLabel& a, const PlacedLabel& b) { return a.region < b.region; });
  return check;
}

Result<void, EngineError> check_region_numbers(std::span<const RegionSpec> regions) {
  for (size_t i = 0; i < regions.size(); ++i) {
    const RegionSpec& r = regions[i];
    const double numbers[] = {r.x, r.y, r.width, r.height, r.x + r.width, r.y + r.height};
    if (std::all_of(std::begin(numbers), std::end(numbers), [](double v) { return std::isfinite(v); })) continue;
    return fail(EngineError::pdf("redaction region " + std::to_string(i + 1) + " (on page " +
                                 std::to_string(r.page + 1) +
                                 ") has a position or size that is not a finite number, so the area it covers is "
                                 "unknown; the document cannot be redacted safely, and no file was written"));
  }
  return {};
}

Result<void, EngineError> check_object_listing(std::span<const uint8_t> input) {
  // qpdf holds every object of the file it reads, and a million bookmarks
  // take it to its memory bound after most of a redaction's time; the
  // cross-reference data says at once how many there are. A listing that
  // cannot be read otherwise is left to qpdf, which may repair it.
  auto listed = listed_object_count(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  auto refused = [](const PdfError& bound) {
    return fail(EngineError::pdf("the file was not redacted: " + bound.detail + ", so nothing was written"));
  };
  if (!listed)
    return listed.error().kind == PdfErrorKind::Limit ? refused(listed.error()) : Result<void, EngineError>();
  if (*listed > kMaxLoadObjects) return refused(load_objects_refusal(*listed));
  return {};
}

EngineError redaction_work_error(const WorkMeter& meter) {
  return EngineError::pdf("the file was not redacted: " + work_meter_refusal(meter) + ", so nothing was written");
}

EngineError redaction_time_error() {
  return EngineError::pdf("the file could not be redacted in the " + std::to_string(kRedactionTimeLimit.count()) +
                          " seconds a redaction may take, so nothing was written");
}

uint64_t process_peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    uint64_t kib = 0;
    std::istringstream(line.substr(6)) >> kib;
    return kib * 1024;
  }
  return 0;
}

namespace {

// The normalised input, loaded, with the size of the copy it was read from.
struct LoadedInput {
  Document doc;
  size_t normalised_bytes = 0;
};

// describe_and_load holds qpdf's description against the raw file, then
// loads the normalised copy; its bytes are released once loaded. A chain the
// strict reader cannot walk is reported after normalisation, so that a file
// qpdf cannot read either is refused for that reason. The normalisation reads
// the same input and depends on nothing here, so with more than one thread it
// runs beside the description; its result is taken only where one thread
// would have run it, and a refused description ends it.
Result<LoadedInput, EngineError> describe_and_load(const QpdfConfig& qpdf, const std::string& input_path,
                                                   std::span<const uint8_t> input, StageClock& clock) {
  const size_t threads = worker_threads();
  double normalise_seconds = 0;
  BesideQpdf<Result<std::vector<uint8_t>, EngineError>> normalising(threads > 1, qpdf, [&](const QpdfConfig& own) {
    const Clock::time_point start = Clock::now();
    auto normalised = qpdf_qdf_checked(own, input_path);
    normalise_seconds = seconds_since(start);
    return normalised;
  });
  std::optional<EngineError> held;
  double describe_seconds = 0;
  {
    const Clock::time_point start = Clock::now();
    auto description = qpdf_describe(qpdf, input_path);
    describe_seconds = seconds_since(start);
    if (!description) return fail(description.take_error());
    const DescriptionCheck check = cross_check_description(*description, input);
    if (check.kind != DescriptionCheck::Kind::Passed) {
      auto refusal = check_qpdf_description(*description, input);
      if (check.kind == DescriptionCheck::Kind::Refused && check.text == kDescriptionChainUnreadable) {
        held = refusal.take_error();
      } else {
        return fail(refusal.take_error());
      }
    }
  }
  clock.done("describe");

  LoadedInput loaded_input;
  auto& normalised = normalising.get();
  // Side by side, the two runs took as long as the longer of them.
  clock.add_qpdf(threads > 1 ? std::max(describe_seconds, normalise_seconds) : describe_seconds + normalise_seconds);
  if (!normalised) return fail(normalised.take_error());
  if (held) return fail(std::move(*held));
  loaded_input.normalised_bytes = normalised->size();
  auto loaded = Document::load(std::string_view(reinterpret_cast<const char*>(normalised->data()), normalised->size()));
  *normalised = std::vector<uint8_t>();
  if (!loaded) return fail(EngineError::pdf(loaded.error().text()));
  loaded_input.doc = std::move(loaded).value();
  return loaded_input;
}

// plan_layer plans the text layer against the regions as the caller sent
// them; nothing when no layer was asked for.
Result<std::optional<TextLayerPlan>, EngineError> plan_layer(const Document& doc, const PageList& pages,
                                                             const TextLayerSpec* text_layer,
                                                             std::span<const RegionSpec> regions) {
  if (text_layer == nullptr) return std::optional<TextLayerPlan>();
  std::vector<std::optional<PageGeometry>> geometry;
  geometry.reserve(pages.pages.size());
  for (ObjectId page : pages.pages) geometry.push_back(page_box_and_rotation(doc, page));
  auto planned = plan_text_layer(*text_layer, regions, geometry, pages.pages.size());
  if (!planned) return fail(EngineError::pdf(text_layer_error_text(planned.error())));
  return std::optional<TextLayerPlan>(std::move(planned).value());
}

// precheck_region_pages refuses, before any change, a document where a page a
// region names holds a font whose glyphs cannot be located.
Result<void, EngineError> precheck_region_pages(const Document& doc, const PageList& pages,
                                                std::span<const RegionSpec> regions) {
  if (!may_hold_unlocatable_font(doc)) return {};
  std::set<size_t> named;
  for (const RegionSpec& r : regions) named.insert(r.page);
  for (size_t index : named) {
    if (index >= pages.pages.size()) continue;
    if (std::optional<UnlocatableFont> font = precheck_page(doc, pages.pages[index]))
      return fail(EngineError::pdf(unlocatable_font_refusal(index, *font)));
  }
  return {};
}

// document_warnings: what of the whole document could not be examined.
std::vector<EngineWarning> document_warnings(const Document& doc, const PageList& pages) {
  std::vector<EngineWarning> warnings;
  if (pages.incomplete) {
    warnings.push_back({std::nullopt,
                        "the page tree could not be read completely (or holds no page); a page may have been left "
                        "unexamined and unredacted — review manually",
                        EngineWarningKind::engine_page_tree_unreadable});
  }
  if (const Object* root = doc.trailer().get("Root"); root != nullptr && root->as_reference()) {
    auto files = collect_embedded_files(doc, *root->as_reference());
    if (!files) {
      warnings.push_back({std::nullopt,
                          "embedded-file attachments could not be fully inspected (" +
                              engine_error_text(files.error()) + ") — review manually",
                          EngineWarningKind::engine_embedded_files_uninspectable});
    }
  }
  return warnings;
}

// regions_by_page groups the regions by page; a region on a page beyond the
// list is left to the output check.
std::map<size_t, std::vector<PageRegion>> regions_by_page(const std::vector<RegionSpec>& expanded,
                                                          const PageList& pages) {
  std::map<size_t, std::vector<PageRegion>> by_page;
  for (size_t i = 0; i < expanded.size(); ++i) {
    if (expanded[i].page < pages.pages.size()) by_page[expanded[i].page].push_back(page_region_of(i, expanded[i]));
  }
  return by_page;
}

// How the pages are worked on: the threads there are (counted before the
// memory bound below takes effect), whether the operator set their number,
// and the content size of each page with regions, in page order.
struct PageThreads {
  size_t most_threads = 1;
  bool requested = false;
  std::vector<size_t> content_bytes;
};

// rewrite_region_pages rewrites every page with regions, in ascending order,
// and answers the most threads a batch of pages used. Unless the operator set
// the number, each batch of pages is worked on side by side only as far as
// its largest page allows within a share of the normalised file's size.
//
// With more than one thread the pages of a batch are read side by side first,
// then finished one by one in page order; a page whose reading met an object
// that an earlier page of its batch changed is read again at its turn, so the
// document, the lists and the warnings come out exactly as one thread makes
// them. Each show's removed texts are packed as the show is rewritten:
// straight onto the one list when the page is finished at once, else onto the
// page's own list, which joins the one list when the page is finished, in
// page order. No record is held whole for longer than its show.
Result<size_t, EngineError> rewrite_region_pages(Document& doc, const PageList& pages,
                                                 const std::map<size_t, std::vector<PageRegion>>& by_page,
                                                 const PageThreads& sizing, size_t normalised_bytes, bool draw_box,
                                                 PageStageLists& lists, RemovedTexts& removed,
                                                 std::vector<EngineWarning>& warnings) {
  const size_t most_threads = sizing.most_threads;
  const bool threads_requested = sizing.requested;
  const std::vector<size_t>& content_bytes = sizing.content_bytes;
  // Batches on one thread each are left to the plain loop.
  size_t page_threads = 1;
  size_t batch_threads = most_threads;
  if (!threads_requested && !content_bytes.empty()) {
    const size_t smallest = *std::min_element(content_bytes.begin(), content_bytes.end());
    batch_threads = std::min(batch_threads, threads_within_memory(normalised_bytes, smallest));
  }
  if (batch_threads <= 1) {
    for (const auto& [index, page_regions] : by_page) {
      auto rewritten = rewrite_page(doc, index, pages.pages[index], page_regions, draw_box, lists, removed, warnings);
      if (!rewritten) return fail(rewritten.take_error());
    }
    return page_threads;
  }
  std::vector<std::pair<size_t, const std::vector<PageRegion>*>> jobs;
  jobs.reserve(by_page.size());
  for (const auto& [index, page_regions] : by_page) jobs.emplace_back(index, &page_regions);
  const size_t batch = most_threads * kPagesPerThreadInBatch;
  for (size_t from = 0; from < jobs.size(); from += batch) {
    const size_t count = std::min(batch, jobs.size() - from);
    size_t threads = most_threads;
    if (!threads_requested) {
      const auto first = content_bytes.begin() + static_cast<std::ptrdiff_t>(from);
      const size_t largest = *std::max_element(first, first + static_cast<std::ptrdiff_t>(count));
      threads = std::min(threads, threads_within_memory(normalised_bytes, largest));
    }
    page_threads = std::max(page_threads, threads);
    std::vector<PreparedPage> prepared(count);
    run_parallel(count, threads, [&](size_t i) {
      const auto& [index, page_regions] = jobs[from + i];
      prepared[i] = prepare_page(doc, index, pages.pages[index], *page_regions, draw_box, true);
    });
    const DocumentWriteTrace changes(doc);
    for (size_t i = 0; i < count; ++i) {
      const auto& [index, page_regions] = jobs[from + i];
      PreparedPage page = std::move(prepared[i]);
      if (changes.changed_any(page.reads))
        page = prepare_page(doc, index, pages.pages[index], *page_regions, draw_box, false);
      auto finished = finish_page(doc, std::move(page), *page_regions, draw_box, lists, removed, warnings);
      if (!finished) return fail(finished.take_error());
    }
  }
  return page_threads;
}

// remove_annotations_under_regions removes the annotations and form fields
// the page stage found under regions, then checks each such page again.
AnnotationRemoval remove_annotations_under_regions(Document& doc, const PageStageLists& lists,
                                                   std::vector<EngineWarning>& warnings) {
  std::vector<AnnotationHit> hits;
  for (const AnnotationFinding& f : lists.annotation_findings) hits.insert(hits.end(), f.hits.begin(), f.hits.end());
  AnnotationRemoval removal = remove_region_annotations(doc, hits);
  if (removal.still_reachable) {
    warnings.push_back(
        {std::nullopt, annotation_still_reachable_warning(), EngineWarningKind::engine_appearance_under_region});
  }
  for (const AnnotationFinding& f : lists.annotation_findings) {
    std::vector<Rect> rects;
    rects.reserve(f.regions.size());
    for (const PageRegion& r : f.regions) rects.push_back(r.rect);
    const size_t left = annotations_meeting_regions(doc, f.page, rects).size();
    if (left > 0) {
      warnings.push_back({static_cast<uint32_t>(f.page_index), annotation_recheck_warning(f.page_index, left),
                          EngineWarningKind::engine_appearance_under_region});
    }
  }
  return removal;
}

// strip_hidden_content removes the hidden content, in its fixed order, and
// answers the disclosures of what it removed.
std::vector<std::string> strip_hidden_content(Document& doc, const EngineOptions& options, const RemovedTexts& removed,
                                              std::vector<EngineWarning>& warnings) {
  std::vector<std::string> strip_notices;
  if (!options.preserve_metadata) strip_metadata(doc);
  strip_comment_annotations(doc);
  strip_signature_identity(doc);
  strip_thumbnails(doc);
  if (const uint64_t actions = strip_document_actions(doc); actions != 0)
    strip_notices.push_back(document_actions_disclosure(actions));
  if (const uint64_t links = strip_dead_links(doc); links != 0) strip_notices.push_back(dead_links_disclosure(links));
  strip_embedded_files(doc);
  const std::optional<NeedleSearch> search = build_needle_search(removed);
  LazyNeedleMatcher removed_matcher(search);
  const SemanticStrip semantic = strip_semantic_text(doc, &removed_matcher);
  if (semantic.removed != 0) strip_notices.push_back(semantic_text_disclosure(semantic.removed));
  for (EngineWarning& w : semantic_text_warnings(semantic)) warnings.push_back(std::move(w));
  return strip_notices;
}

// save_edited streams the document to the file so that the document and its
// whole serialisation are never held together; the document is released
// once its bytes are on disk, and the heap it took is given back before qpdf
// and the output check run.
Result<void, EngineError> save_edited(Document& doc, const std::string& edited_path) {
  auto saved = save_document_to_new_file(doc, edited_path);
  if (!saved) {
    if (saved.error().kind == PdfErrorKind::Io) return fail(EngineError::io(saved.error().detail));
    return fail(EngineError::pdf("save edited: " + saved.error().text()));
  }
  doc = Document();
  release_free_heap();
  return {};
}

// What the stages after the output check hand to the outcome.
struct OutcomeParts {
  const std::vector<RegionSpec>& expanded;
  std::string_view timestamp;
  const EngineOptions& options;
  const std::string& final_path;
  const LabelCheck& labels;
  const std::optional<TextLayerPlan>& plan;
  AnnotationRemoval removal;
  std::vector<std::string> strip_notices;
};

// outcome_of: the records, the verdict and everything the caller reads.
Result<RedactionOutcome, EngineError> outcome_of(OutcomeParts parts, OutputCheck& check,
                                                 std::vector<EngineWarning> warnings, PageStageLists& lists,
                                                 RemovedTexts removed) {
  // The records and the verdict.
  RedactionOutcome outcome;
  outcome.entries = region_records(parts.expanded, parts.timestamp, std::move(check.failures));
  outcome.metadata_scrubbed = check.metadata_scrubbed;
  outcome.clean_search = check.clean_search;
  outcome.metadata_preserved_by_request = parts.options.preserve_metadata;
  outcome.all_passed = (outcome.metadata_preserved_by_request || outcome.metadata_scrubbed) && warnings.empty() &&
                       std::none_of(outcome.entries.begin(), outcome.entries.end(),
                                    [](const RegionRecord& r) { return r.failure.has_value(); });

  // The outcome.
  auto output = read_whole_file(parts.final_path, kQpdfStdoutCap);
  if (!output) return fail(EngineError::io(output.error()));
  outcome.output = std::move(output).value();
  outcome.warnings = warning_texts(warnings);
  outcome.engine_warnings = std::move(warnings);
  for (std::string& note : check.notes) outcome.disclosures.push_back(std::move(note));
  for (std::string& notice : lists.placement_notices) outcome.disclosures.push_back(std::move(notice));
  if (auto notice = annotation_removal_disclosure(parts.removal)) outcome.disclosures.push_back(std::move(*notice));
  for (std::string& notice : parts.strip_notices) outcome.disclosures.push_back(std::move(notice));
  outcome.removed_texts = std::move(removed);
  outcome.removed_texts_taken = false;
  const std::vector<PlacedLabel>& placed = parts.labels.placed;
  outcome.labels = placed;
  if (parts.plan) {
    outcome.text_layer = parts.plan->declaration;
    outcome.layer_words_written = parts.plan->words_written;
    outcome.layer_words_skipped = parts.plan->words_skipped;
  }
  outcome.labels_placed = placed.size();
  outcome.labels_unencodable = parts.labels.unencodable;
  outcome.labels_unfit = parts.labels.unfit;
  return outcome;
}

// redact_metered runs the stages in their fixed order under the job's work
// meter; each stage's time is recorded under its name when a profile is asked
// for.
Result<RedactionOutcome, EngineError> redact_metered(std::span<const uint8_t> input,
                                                     std::span<const RegionSpec> regions, const QpdfConfig& qpdf_config,
                                                     std::string_view timestamp, const EngineOptions& options,
                                                     std::span<const LabelSpec> labels, const TextLayerSpec* text_layer,
                                                     EngineProfile* profile) {
  StageClock clock(profile);
  // With a profile every qpdf run also records its own times there.
  QpdfConfig qpdf = qpdf_config;
  if (profile != nullptr) qpdf.log = std::make_shared<QpdfRunLog>();

  // 1. Replacement labels, before anything is written.
  auto label_check = check_labels(labels, regions);
  if (!label_check) return fail(label_check.take_error());
  if (auto numbers = check_region_numbers(regions); !numbers.ok()) return fail(numbers.take_error());
  if (auto listing = check_object_listing(input); !listing.ok()) return fail(listing.take_error());
  const std::vector<PlacedLabel>& placed = label_check->placed;
  clock.done("labels");

  // 2. The work directory: private, made by mkdtemp; removed with everything
  // in it on every return from here on.
  const uint64_t counter = g_work_dir_counter.fetch_add(1);
  auto work =
      make_work_dir(std::string(kWorkDirPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter) + "-");
  if (!work) return fail(EngineError::io(work.error()));
  const WorkDir dir = std::move(work).value();
  const std::string input_path = dir.file("input.pdf");
  const std::string edited_path = dir.file("edited.pdf");
  const std::string final_path = dir.file("final.pdf");
  clock.done("work_directory");

  // 3. The input, written exclusively.
  if (auto written = write_new_private_file(input_path, input); !written) return fail(EngineError::io(written.error()));
  clock.done("write_input");

  // 4-5. qpdf's description, held against the raw file; the normalised copy, loaded.
  auto loaded = describe_and_load(qpdf, input_path, input, clock);
  if (!loaded) return fail(loaded.take_error());
  Document doc = std::move(loaded->doc);
  const size_t normalised_bytes = loaded->normalised_bytes;
  // From here to the save, every reading stops once the time is up, and
  // the redaction then fails: a page it could not finish is no redaction.
  std::optional<WorkDeadline> deadline;
  deadline.emplace(options.time_limit, options.clock);
  // Content drawn by many pages is read once for all of them, and only as
  // far as the bound on such drawings allows.
  if (measure_shared_content(doc).over)
    return fail(EngineError::pdf("the file was not redacted: " + shared_content_refusal()));
  if (work_meter_spent()) return fail(redaction_work_error(*current_work_meter()));
  release_free_heap();
  clock.done("normalise_and_load");

  // 6. Pages, and what the output check will read of them.
  const PageList pages = page_list(doc);
  if (!charge_output_reading(doc, pages)) return fail(redaction_work_error(*current_work_meter()));
  clock.done("page_list");

  // 7. The text-layer plan.
  auto planned = plan_layer(doc, pages, text_layer, regions);
  if (!planned) return fail(planned.take_error());
  const std::optional<TextLayerPlan> plan = std::move(planned).value();
  clock.done("text_layer_plan");

  // 8. Fonts whose glyphs cannot be located, before any change.
  if (auto prechecked = precheck_region_pages(doc, pages, regions); !prechecked) return fail(prechecked.take_error());
  clock.done("type3_precheck");

  // 9. Document warnings.
  std::vector<EngineWarning> warnings = document_warnings(doc, pages);
  clock.done("document_warnings");

  // 10. Full-page regions take their page's media box.
  const std::vector<RegionSpec> expanded = expand_full_page_regions(regions, pages, doc, warnings);
  clock.done("full_page_expansion");

  // 11. Regions by page.
  const std::map<size_t, std::vector<PageRegion>> by_page = regions_by_page(expanded, pages);
  clock.done("page_regions");

  // 11a. Unless the operator set the number, pages are worked on side by
  // side only as far as the memory they take stays within a share of the
  // normalised file's size: from here on every stage as the largest page of
  // all allows, and each batch of pages as its largest page allows.
  PageThreads sizing{worker_threads(), worker_threads_requested(), page_content_bytes(doc, pages, by_page)};
  std::optional<WorkerThreadBound> bound;
  if (!sizing.requested) {
    const std::vector<size_t>& sizes = sizing.content_bytes;
    const size_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    bound.emplace(threads_within_memory(normalised_bytes, largest));
  }

  // 12. Every page with regions.
  RemovedTexts removed;
  PageStageLists lists;
  WipeOnExit wipe(lists.form_removed);
  auto page_threads =
      rewrite_region_pages(doc, pages, by_page, sizing, normalised_bytes, options.draw_box, lists, removed, warnings);
  if (!page_threads) return fail(page_threads.take_error());
  if (profile != nullptr) profile->threads = *page_threads;
  if (deadline->passed()) return fail(redaction_time_error());
  if (work_meter_spent()) return fail(redaction_work_error(*current_work_meter()));
  clock.done("page_rewrite");

  // 13. Shared originals no page uses any more.
  clean_up_orphans(doc, pages, expanded.size(), lists, warnings);
  clock.done("orphan_cleanup");

  // 14. Annotations and form fields under regions, then the re-check.
  AnnotationRemoval removal = remove_annotations_under_regions(doc, lists, warnings);
  clock.done("annotations");

  // Page records first, then those of Form XObject content: the replacement
  // texts kept below are compared with all of them.
  removed.append(lists.form_removed);

  // 15. Hidden content, in its fixed order.
  std::vector<std::string> strip_notices = strip_hidden_content(doc, options, removed, warnings);
  clock.done("hidden_content");

  // 16. Bookmarks and tooltips, on request.
  if (options.remove_labels) {
    if (auto notice = bookmark_tooltip_notice(remove_bookmarks_and_tooltips(doc))) strip_notices.push_back(*notice);
  }
  clock.done("bookmarks_and_tooltips");

  // 17. Replacement labels and the text layer.
  if (auto drawn = draw_labels_and_layer(doc, pages.pages, expanded, placed, plan ? &*plan : nullptr); !drawn)
    return fail(drawn.take_error());
  clock.done("labels_and_layer");

  if (deadline->passed()) return fail(redaction_time_error());
  if (work_meter_spent()) return fail(redaction_work_error(*current_work_meter()));

  // 18-19. Saving and qpdf's final file run under neither the deadline nor
  // the meter: a stream cut short there would be written cut short.
  {
    const CarriedDeadline unbounded(nullptr);
    const CarriedMeter unmetered(nullptr);
    // 18. Saved; the document is released.
    const std::string version = doc.version();
    if (auto saved = save_edited(doc, edited_path); !saved) return fail(saved.take_error());
    clock.done("save");

    // 19. qpdf writes the final file.
    if (auto finalised = clock.qpdf([&] { return qpdf_finalise(qpdf, edited_path, final_path, version); }); !finalised)
      return fail(finalised.take_error());
    clock.done("finalise");
  }

  // 20. The removed texts are whole (gathered before the hidden content).
  release_free_heap();
  clock.done("removed_texts");

  // 21. The output check, on the finished file, within what is left of the
  // job's time: one deadline for the redaction and its check together.
  auto check = check_redacted_output(final_path, expanded, removed, qpdf, placed, clock.qpdf_total());
  if (deadline->passed()) return fail(redaction_time_error());
  if (!check) return fail(check.take_error());
  for (const HiddenFinding& finding : check->findings) {
    if (finding.detail) warnings.push_back(hidden_content_warning(finding));
  }
  clock.done("output_check");

  // 22-24. Records, the verdict and the outcome.
  auto outcome = outcome_of(OutcomeParts{expanded, timestamp, options, final_path, *label_check, plan,
                                         std::move(removal), std::move(strip_notices)},
                            *check, std::move(warnings), lists, std::move(removed));
  if (!outcome) return fail(outcome.take_error());
  clock.done("outcome");
  if (profile != nullptr) profile->qpdf_runs = qpdf.log->runs();
  // 25. The work directory goes with |dir|.
  return outcome;
}

}  // namespace

Result<RedactionOutcome, EngineError> redact_document(std::span<const uint8_t> input,
                                                      std::span<const RegionSpec> regions,
                                                      const QpdfConfig& qpdf_config, std::string_view timestamp,
                                                      const EngineOptions& options, std::span<const LabelSpec> labels,
                                                      const TextLayerSpec* text_layer, EngineProfile* profile) {
  // One meter for the whole job, sized by the file given: the load, the
  // pages, the saving and the output check all charge it, so that a file
  // whose output could never be checked ends before it is rewritten far. A
  // job whose readers the meter stopped gave nothing that may stand, even
  // where it seemed to finish.
  const WorkMeter meter(options.work_units.value_or(work_meter_units(input.size())));
  auto outcome = redact_metered(input, regions, qpdf_config, timestamp, options, labels, text_layer, profile);
  if (!meter.spent()) return outcome;
  if (outcome) wipe_removed_texts(outcome->removed_texts);
  return fail(redaction_work_error(meter));
}

}  // namespace veskar
