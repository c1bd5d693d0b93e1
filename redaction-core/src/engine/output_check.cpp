// The engine's check of its own output: the finished file is read back from
// disk and examined apart from the document the engine edited, so that
// nothing the writer or qpdf did can pass unseen.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/heap.hpp"
#include "engine/output_check_text.hpp"
#include "engine/read_back.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/removed_text_match.hpp"
#include "veskar/detect/string_sweep.hpp"
#include "veskar/detect/visible_text_match.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/evidence/link_descriptions.hpp"
#include "veskar/evidence/reading_order_survivors.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/provenance.hpp"
#include "veskar/pdf/single_revision.hpp"
#include "veskar/qpdf/beside.hpp"
#include "veskar/verify/attachments.hpp"
#include "veskar/verify/hidden_content.hpp"
#include "veskar/verify/optional_content.hpp"
#include "veskar/verify/regions.hpp"
#include "veskar/verify/survivor_location.hpp"

namespace veskar {
namespace {

// The finished file may be as large as qpdf's output cap.
constexpr uint64_t kMaxOutputRead = kQpdfStdoutCap;

std::string stream_pair(ObjectId id) {
  return "(" + std::to_string(id.number) + ", " + std::to_string(id.generation) + ")";
}

// semantic_page_finding: why page |page| (numbered |number| from 1) may still
// carry /ActualText, /Alt or /E in its content that must go, or none. |known|
// says which pages the region check read in full and found no payload on.
std::optional<std::string> semantic_page_finding(const Document& doc, size_t number, ObjectId page,
                                                 const std::map<ObjectId, bool>& known, LazyNeedleMatcher& removed,
                                                 MatchBudget& budget) {
  const std::string n = std::to_string(number);
  auto contents = doc.page_contents(page);
  if (!contents) {
    return "page " + n + " content could not be decoded to prove it carries no inline semantic-text payload (" +
           contents.error().text() + ")";
  }
  if (auto it = known.find(page); it != known.end() && !it->second) return std::nullopt;
  const SharedContentRead shared = shared_page_marked_content_ops(doc, contents.value());
  const ContentRead<ContentOp>& read = *shared;
  if (auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read)) {
    return marked_payload_page_text(marked_payload_finding(parsed->operations, removed, budget), n);
  } else if (auto* undecoded = std::get_if<ContentUndecoded>(&read)) {
    return "page " + n + " content could not be fully decompressed (" +
           std::string(decode_status_description(undecoded->status)) +
           ") to prove it carries no inline semantic-text payload";
  } else if (auto* unparsable = std::get_if<ContentUnparsable>(&read)) {
    return "page " + n + " content could not be decoded to prove it carries no inline semantic-text payload (" +
           unparsable->error + ")";
  }
  return std::nullopt;
}

// semantic_text_finding: the first place that may still carry
// /ActualText, /Alt or /E that must go, in the order dictionaries, streams
// outside pages, the page tree, pages. |known|: see semantic_page_finding;
// |removed|: the removed text a page's kept replacement text is compared with.
std::optional<std::string> semantic_text_finding(const Document& doc, const std::map<ObjectId, bool>& known,
                                                 LazyNeedleMatcher& removed) {
  // The matcher is built before the pages are read side by side, which then
  // only read it.
  if (removed.needles() != nullptr) (void)removed.get();
  if (has_semantic_text_strings(doc))
    return "a document dictionary still carries a string-shaped /ActualText, /Alt, or /E";
  for (ObjectId id : embedded_content_stream_ids(doc)) {
    const std::string where = stream_pair(id);
    const SharedStreamContentRead shared = shared_stream_marked_content_ops(doc, id);
    const StreamContentRead<ContentOp>& read = *shared;
    if (auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read)) {
      if (any_marked_content_semantic_text(parsed->operations))
        return "a Form XObject, pattern, or Type3 glyph stream " + where +
               " still carries an inline BDC/DP /ActualText, /Alt, or /E payload";
    } else if (std::holds_alternative<StreamMissing>(read)) {
      return "content-bearing stream " + where +
             " could not be read to prove it carries no inline semantic-text payload";
    } else if (auto* undecoded = std::get_if<StreamUndecoded>(&read)) {
      return "content-bearing stream " + where +
             " could not be decompressed to prove it carries no inline semantic-text payload (" +
             std::string(decode_status_description(undecoded->status)) + ")";
    } else if (auto* unparsable = std::get_if<ContentUnparsable>(&read)) {
      return "content-bearing stream " + where +
             " could not be decoded to prove it carries no inline semantic-text payload (" + unparsable->error + ")";
    }
  }
  if (page_tree_incomplete(doc))
    return "the page tree could not be fully read, so inline semantic-text payloads cannot be ruled out";
  // Pages are read side by side; the finding is that of the first page in
  // page order that has one, as if they were read one after another, and
  // no page after a page with a finding needs reading.
  const std::vector<std::pair<size_t, ObjectId>> pages = numbered_pages(doc);
  std::vector<std::optional<std::string>> found(pages.size());
  std::atomic<size_t> first_found{pages.size()};
  run_parallel(pages.size(), worker_threads(), [&](size_t i) {
    if (i > first_found.load()) return;
    MatchBudget budget;
    found[i] = semantic_page_finding(doc, pages[i].first, pages[i].second, known, removed, budget);
    if (!found[i]) return;
    size_t seen = first_found.load();
    while (i < seen && !first_found.compare_exchange_weak(seen, i)) {
    }
  });
  if (first_found.load() < pages.size()) return std::move(found[first_found.load()]);
  return std::nullopt;
}

std::optional<std::string> hidden_layers_finding(const Document& doc) {
  const OptionalContentResult hidden = hidden_optional_content(doc);
  if (hidden.first_error) return "optional-content layer configuration is unparseable";
  if (hidden.hidden_items.empty()) return std::nullopt;
  return hidden_optional_content_sentence(hidden.hidden_items);
}

// ReadGate holds a read back until it is opened, once, for good.
class ReadGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

EngineWarningKind kind_of(HiddenContentKind kind) { return static_cast<EngineWarningKind>(static_cast<uint8_t>(kind)); }

}  // namespace

std::string_view hidden_check_name(EngineWarningKind kind) {
  const auto hidden = hidden_content_kind_from_code(static_cast<uint8_t>(kind));
  return hidden ? hidden_content_kind_name(*hidden) : std::string_view();
}

EngineWarning hidden_content_warning(const HiddenFinding& finding) {
  return EngineWarning{std::nullopt,
                       "output failed the '" + std::string(hidden_check_name(finding.kind)) +
                           "' hidden-content check: " + finding.detail.value_or("") + " — review manually",
                       finding.kind};
}

EngineError output_check_time_error() {
  return EngineError::verification("the output could not be checked in the " +
                                   std::to_string(kOutputCheckTimeLimit.count()) +
                                   " seconds its check may take, so nothing about it is proven");
}

EngineError output_check_work_error() {
  const WorkMeter* meter = current_work_meter();
  return EngineError::verification(
      "the output could not be checked: " +
      (meter != nullptr ? work_meter_refusal(*meter) : std::string("the work allowed for reading it ran out")) +
      ", so nothing about it is proven");
}

EngineError output_shared_content_error() {
  return EngineError::verification("the output could not be checked: " + shared_content_refusal() +
                                   ", so nothing about it is proven");
}

Result<OutputCheck, EngineError> check_redacted_output(const std::string& final_path,
                                                       const std::vector<RegionSpec>& regions,
                                                       const RemovedTexts& removed, const QpdfConfig& qpdf,
                                                       const std::vector<PlacedLabel>& labels, double* qpdf_seconds) {
  // A. Regions. The survivor search runs on qpdf's normalised copy; its
  // verdicts only fill regions the geometric check left clean, and a load
  // failure still comes before a qpdf failure. With one thread the search
  // runs before the file is loaded, so that the copy and the loaded file
  // never take memory at the same time. With more, qpdf makes the copy
  // beside the loading and the checks, and the copy is read in and searched
  // once the loaded file is released, which keeps that apart as well. qpdf
  // runs in a process of its own and a thread that only waits for it takes
  // no memory to speak of, so the memory bound on this stage's threads does
  // not keep it from running beside.
  // Every reading stops once the time is up, and what it then gave is no
  // verdict.
  const WorkDeadline deadline(kOutputCheckTimeLimit);
  auto bytes = read_whole_file(final_path, kMaxOutputRead);
  if (!bytes) return fail(EngineError::io(bytes.error()));
  const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // What the search below finds is recorded against exactly these bytes.
  const Sha256 file_digest = sha256(*bytes);
  // qpdf reads a private copy of exactly these bytes, never the path again:
  // whatever replaced the file since would otherwise be judged in its place.
  auto private_copy = write_private_copy(*bytes);

  struct NormalisedCopy {
    Result<std::vector<uint8_t>, EngineError> copy;
    double seconds = 0;
  };
  // A reload failure returns before the copy is needed, and ends its run.
  const bool beside = worker_threads_beside_memory() > 1;
  ReadGate loaded_file_released;
  BesideQpdf<NormalisedCopy> normalising(beside, qpdf, [&](const QpdfConfig& own) {
    if (!private_copy) return NormalisedCopy{fail(EngineError(private_copy.error())), 0};
    using SteadyClock = std::chrono::steady_clock;
    const auto qpdf_start = SteadyClock::now();
    SteadyClock::duration held{};
    std::function<void()> before_read;
    if (beside) {
      before_read = [&] {
        const auto wait_start = SteadyClock::now();
        loaded_file_released.wait();
        held = SteadyClock::now() - wait_start;
      };
    }
    auto normalised = qpdf_qdf(own, private_copy->path, std::move(before_read));
    return NormalisedCopy{std::move(normalised),
                          std::chrono::duration<double>(SteadyClock::now() - qpdf_start - held).count()};
  });
  // Any return opens the gate before the run is cancelled and joined.
  struct OpenOnExit {
    ReadGate& gate;
    ~OpenOnExit() { gate.open(); }
  } open_on_exit{loaded_file_released};
  std::optional<EngineError> qpdf_failure;
  std::vector<std::optional<std::string>> survivors;
  std::optional<CleanSurvivorSearch> clean_search;
  auto search_survivors = [&] {
    NormalisedCopy& normalised = normalising.get();
    if (qpdf_seconds != nullptr) *qpdf_seconds += normalised.seconds;
    if (normalised.copy) {
      survivors = find_region_survivors(
          std::string_view(reinterpret_cast<const char*>(normalised.copy->data()), normalised.copy->size()),
          regions.size(), removed);
      clean_search = clean_survivor_search(file_digest, removed, survivors);
      *normalised.copy = std::vector<uint8_t>();
    } else {
      qpdf_failure = normalised.copy.take_error();
    }
    release_free_heap();
  };
  auto take_survivors = [&](OutputCheck& check) {
    for (size_t i = 0; i < check.failures.size() && i < survivors.size(); ++i) {
      if (!check.failures[i] && survivors[i]) check.failures[i] = std::move(survivors[i]);
    }
  };
  if (!beside) search_survivors();

  OutputCheck check;
  std::vector<std::optional<ReadingSurvivor>> read_survivors;
  {
    auto loaded = load_with_provenance(file);
    if (!loaded) return fail(EngineError::verification("reload output: " + loaded.error().text()));
    if (qpdf_failure) return fail(std::move(*qpdf_failure));
    // The loaded document owns all it read, and the revision proof is the
    // last reader of the bytes: they go before the checks, which take the
    // most memory of the stage.
    std::optional<std::string> revisions_detail;
    if (auto proof = prove_single_revision(file); !proof) revisions_detail = proof.error().message;
    *bytes = std::vector<uint8_t>();
    const Document& doc = loaded->document;
    const bool provenance_unproven = !loaded->findings.empty();
    if (measure_shared_content(doc).over) return fail(output_shared_content_error());
    if (work_meter_spent()) return fail(output_check_work_error());

    RegionCheck regions_check = verify_regions(doc, regions, labels);
    check.failures = std::move(regions_check.region_failures);
    // Every region needs a verdict; one the verification did not give is not
    // proven, never passed.
    if (check.failures.size() != regions.size()) {
      check.failures.assign(regions.size(), std::string("the region could not be re-examined"));
    }
    if (provenance_unproven) {
      for (auto& f : check.failures) {
        if (!f) f = std::string(kProvenanceUnproven);
      }
    }
    if (!beside) take_survivors(check);
    // The byte search sees a copy only as drawn, code for code; readers see
    // every page in reading order, forms and appearances included, where a
    // copy drawn in pieces, in capitals or inside a form reads whole.
    read_survivors = find_reading_order_survivors(doc, regions, removed, labels);

    // B. Hidden content; C and D share one needle set and one budget.
    // Both searches read one matcher, built with the needles in one pass so
    // that the needle texts are never held as lists beside it.
    const std::optional<NeedleSearch> search = build_needle_search(removed);
    LazyNeedleMatcher shared_matcher(search);
    MatchBudget budget;

    std::optional<std::string> labels_detail;
    {
      LabelSources sources = collect_label_sources(doc);
      if (!sources.sources.empty() || !sources.notes.empty()) {
        const LabelMatchResult match = match_label_sources(sources.sources, shared_matcher, budget);
        // Once no label holds removed text, a link described by the words
        // drawn under it and a bookmark named by words a page shows hide
        // nothing a reader does not see, as the Check of any file judges
        // them. With a layer hidden at opening no page's words count as
        // shown; a title matching words the Check finds hidden or covered
        // stays counted by the Check's own label evidence.
        if (!match.inconclusive && match.matched == 0 && sources.notes.empty()) {
          DecodeBudget shown_budget;
          drop_drawn_link_descriptions(doc, sources, shown_budget);
          if (!hidden_layers_finding(doc)) drop_drawn_bookmark_titles(doc, sources, shown_budget, {});
        }
        if (!sources.sources.empty() || !sources.notes.empty())
          labels_detail = labels_check_detail(sources.sources, sources.notes, match.matched, match.inconclusive);
      }
    }
    std::optional<std::string> strings_detail;
    if (std::optional<StringSweep> sweep = sweep_document_strings(doc, shared_matcher, budget)) {
      strings_detail = strings_check_detail(*sweep, search->needles);
    }

    for (HiddenContentKind kind : kHiddenContentKinds) {
      HiddenFinding finding{kind_of(kind), std::nullopt};
      switch (kind) {
        case HiddenContentKind::Thumbnails:
          finding.detail = check_thumbnails(doc);
          break;
        case HiddenContentKind::DocumentActions:
          finding.detail = check_document_actions(doc);
          break;
        case HiddenContentKind::EmbeddedFiles:
          finding.detail = check_embedded_files(doc, {});
          break;
        case HiddenContentKind::IncrementalRevisions:
          finding.detail = std::move(revisions_detail);
          break;
        case HiddenContentKind::HiddenLayers:
          finding.detail = hidden_layers_finding(doc);
          break;
        case HiddenContentKind::CommentAnnotations:
          finding.detail = check_comment_annotations(doc);
          break;
        case HiddenContentKind::SignatureIdentity:
          finding.detail = find_signature_identity(doc);
          break;
        case HiddenContentKind::SemanticText:
          finding.detail = semantic_text_finding(doc, regions_check.marked_semantic_text, shared_matcher);
          break;
        case HiddenContentKind::Labels:
          finding.detail = std::move(labels_detail);
          break;
        case HiddenContentKind::RedactedTextInStrings:
          finding.detail = std::move(strings_detail);
          break;
      }
      if (provenance_unproven && !finding.detail && kind != HiddenContentKind::IncrementalRevisions)
        finding.detail = std::string(kProvenanceUnproven);
      check.findings.push_back(std::move(finding));
    }

    // E. Notes and metadata.
    check.notes = untestable_field_values(doc);
    check.metadata_scrubbed = !provenance_unproven && metadata_absent(doc);
  }

  if (beside) {
    release_free_heap();
    loaded_file_released.open();
    search_survivors();
    if (qpdf_failure) return fail(std::move(*qpdf_failure));
    take_survivors(check);
  }
  if (deadline.passed()) return fail(output_check_time_error());
  if (work_meter_spent()) return fail(output_check_work_error());
  for (size_t i = 0; i < check.failures.size() && i < read_survivors.size(); ++i) {
    // A short mark read as a word is not proven gone, which the proof of the
    // candidate reports for review; it is no survivor the engine fails.
    if (!check.failures[i] && read_survivors[i] && !read_survivors[i]->too_short)
      check.failures[i] = std::move(read_survivors[i]->sentence);
  }
  check.clean_search = std::move(clean_search);
  return check;
}

}  // namespace veskar
