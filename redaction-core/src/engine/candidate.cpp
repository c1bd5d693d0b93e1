// The last proof before a delivery is sealed: the written candidate is read
// back once, as any reader would, and everything is proven about exactly
// those bytes.
#include "veskar/engine/candidate.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/read_back.hpp"
#include "veskar/base/deadline.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/model.hpp"
#include "veskar/engine/engine.hpp"
#include "veskar/evidence/output_evidence.hpp"
#include "veskar/evidence/reading_order_survivors.hpp"
#include "veskar/pdf/provenance.hpp"
#include "veskar/verify/regions.hpp"
#include "veskar/verify/survivor_location.hpp"

namespace veskar {

namespace {

// renderer_for: pages are drawn as qpdf runs, sandboxed alike and ended
// with the same cancel.
QpdfConfig renderer_for(const QpdfConfig& qpdf) {
  QpdfConfig renderer = renderer_config();
  renderer.sandbox = qpdf.sandbox;
  renderer.cancel = qpdf.cancel;
  renderer.log = qpdf.log;
  renderer.poppler_dir = qpdf.poppler_dir;
  return renderer;
}

}  // namespace

Result<OutputEvidence, EngineError> verify_candidate(const std::string& path, const std::vector<RegionSpec>& regions,
                                                     const RemovedTexts& removed_texts, const QpdfConfig& qpdf,
                                                     const std::vector<PlacedLabel>& labels,
                                                     const std::optional<TextLayerDeclaration>& text_layer,
                                                     const std::optional<CleanSurvivorSearch>& clean_search) {
  // The engine bounds its threads by the normalised file and the content of
  // its pages; here neither is known before the work, so the proof keeps to
  // the calling thread and its memory to what one page takes.
  const WorkerThreadBound one_thread(1);
  const WorkDeadline deadline(kOutputCheckTimeLimit);
  // The normalised copy is searched before the bytes are loaded, so that the
  // two never take memory together; the errors still come in the order
  // read, load, normalise. The engine's own search of the same bytes for
  // the same texts, when it found nothing, is that answer already.
  auto read_back = read_back_output(path, regions.size(), removed_texts, qpdf, true, nullptr,
                                    clean_search ? &*clean_search : nullptr);
  // A qpdf run the deadline ended, or never let start, failed for the time.
  if (!read_back) return fail(deadline.passed() ? output_check_time_error() : read_back.take_error());
  const std::string_view bytes(reinterpret_cast<const char*>(read_back->bytes.data()), read_back->bytes.size());
  // The proof's work on the candidate is bounded by its size, as every
  // job's on its file is.
  const WorkMeter meter(work_meter_units(bytes.size()));
  auto loaded = Document::load(bytes);
  if (!loaded && meter.spent()) return fail(output_check_work_error());
  if (!loaded) return fail(EngineError::verification("reload output: " + loaded.error().text()));
  if (read_back->normalise_failure)
    return fail(deadline.passed() ? output_check_time_error() : std::move(*read_back->normalise_failure));
  const Document& doc = loaded.value();
  // Content many pages draw is read once for all of them, and not at all
  // past the bound on such drawings.
  if (measure_shared_content(doc).over) return fail(output_shared_content_error());
  if (meter.spent()) return fail(output_check_work_error());

  RegionEvidence evidence;
  RegionCheck check = verify_regions(doc, regions, labels);
  // Every region needs a verdict; one the re-examination did not give is not
  // proven, never passed.
  if (check.region_failures.size() != regions.size())
    check.region_failures.assign(regions.size(), std::string("the region could not be re-examined"));
  evidence.region_failures = std::move(check.region_failures);
  evidence.label_failures = std::move(check.label_failures);
  evidence.excluded_label_regions = std::move(check.excluded_label_regions);
  evidence.region_survivors = std::move(read_back->survivors);
  evidence.survivor_locations = std::move(read_back->locations);
  evidence.region_survivors.resize(regions.size());
  evidence.survivor_locations.resize(regions.size());
  evidence.region_too_short.assign(regions.size(), false);
  // A copy the byte search cannot see, drawn in pieces out of order, in
  // other codes, in capitals or inside a form, that a reader of any page
  // still reads whole: the pages it reads on join those the bytes showed.
  auto take_read_survivors = [&](std::vector<std::optional<ReadingSurvivor>>& read_survivors) {
    for (size_t i = 0; i < regions.size() && i < read_survivors.size(); ++i) {
      if (!read_survivors[i]) continue;
      if (read_survivors[i]->too_short) {
        evidence.region_too_short[i] = true;
        continue;
      }
      SurvivorLocation& where = evidence.survivor_locations[i];
      if (!evidence.region_survivors[i]) {
        evidence.region_survivors[i] = std::move(read_survivors[i]->sentence);
        where = SurvivorLocation{};
        where.location_unknown = read_survivors[i]->pages.empty();
      }
      std::vector<uint64_t> pages = std::move(where.pages);
      pages.insert(pages.end(), read_survivors[i]->pages.begin(), read_survivors[i]->pages.end());
      std::sort(pages.begin(), pages.end());
      pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      where.pages = std::move(pages);
    }
  };
  std::vector<std::optional<ReadingSurvivor>> read_survivors =
      find_reading_order_survivors(doc, regions, removed_texts, labels);
  take_read_survivors(read_survivors);
  // A second reader that shares none of this code: poppler's pdftotext
  // reads a private copy of exactly these bytes, as the person's own tools
  // would. What it still reads fails its region; when it cannot read the
  // file, nothing is proven.
  {
    auto copy = write_private_copy(read_back->bytes);
    if (!copy) return fail(copy.take_error());
    auto independent = find_independent_reader_survivors(doc, copy->path, regions, removed_texts, labels, qpdf);
    if (!independent) return fail(independent.take_error());
    take_read_survivors(*independent);
  }

  // A region is searched when its removed code bytes reach the search's
  // minimum, or its text is a short mark both readings looked for as a
  // whole word, and every glyph it removed has text: a glyph without text is
  // looked for only as its codes, so a copy drawn in another font, which
  // readers still read as the same words, is found by neither the byte search
  // nor the reading of its page. A region removed text when any removal
  // record names it, whether a glyph, a text or an opaque removal (a word
  // removed only inside a form has no code of its own on the page, yet its
  // text is searched for elsewhere).
  evidence.region_searched.assign(regions.size(), false);
  for (const auto& [region, removed] : removed_bytes_by_region(removed_texts, regions.size())) {
    evidence.region_searched[region] = removed.size() >= kSurvivorMinBytes;
  }
  const std::vector<bool> short_marks = short_mark_regions(regions, removed_texts);
  for (size_t i = 0; i < regions.size(); ++i) {
    if (short_marks[i]) evidence.region_searched[i] = true;
  }
  for (const RemovedTextView removed : removed_texts) {
    if (removed.region < regions.size() && removed.placed && !removed.text)
      evidence.region_searched[removed.region] = false;
  }
  evidence.region_removed_text.assign(regions.size(), false);
  for (const RemovedTextView removed : removed_texts) {
    if (removed.region < regions.size()) evidence.region_removed_text[removed.region] = true;
  }
  evidence.declared_labels = labels;
  evidence.regions = regions;
  evidence.declared_text_layer = text_layer;

  EvidenceGathering gathered = gather_output_evidence(
      bytes, doc, evidence, removed_texts, false, false, [](uint8_t) { return true; }, renderer_for(qpdf));
  if (meter.spent()) return fail(output_check_work_error());
  if (auto* error = std::get_if<EngineError>(&gathered)) return fail(std::move(*error));
  if (std::holds_alternative<EvidenceStopped>(gathered))
    return fail(EngineError::verification("evidence gathering stopped"));
  if (deadline.passed()) return fail(output_check_time_error());
  return std::move(std::get<OutputEvidence>(gathered));
}

}  // namespace veskar
