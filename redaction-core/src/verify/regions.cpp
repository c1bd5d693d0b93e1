// Region verification re-reads the finished file: it takes every mark the
// geometric interpreter measures on a region's page and allows only two under
// a region, the region's own declared label (re-derived byte for byte from
// what the engine writes) and the recorded sanitisation fill. Everything else
// that meets the region, even touching its edge, is a finding, except a
// glyph: it counts where the region would take it, as the rewriter decides.
#include "veskar/verify/regions.hpp"

#include "veskar/base/parallel.hpp"
#include "veskar/base/rect_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>

#include "veskar/content/balance.hpp"
#include "veskar/content/image.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/verify/geom_verify.hpp"

namespace veskar {

namespace {

constexpr const char* kLabelMismatch =
    "the replacement label the report declares does not match what the page draws, so nothing in this region can "
    "be trusted";
constexpr double kSanitisationTolerance = 0.1;
constexpr double kUprightTolerance = 0.000001;

Rect region_rect(const RegionSpec& r) {
  return Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
              std::max(r.y, r.y + r.height)};
}

bool near(double a, double b) { return std::fabs(a - b) <= kSanitisationTolerance; }

bool matches_some_region(const Rect& box, std::span<const Rect> rects) {
  return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
    return near(box.x0, r.x0) && near(box.y0, r.y0) && near(box.x1, r.x1) && near(box.y1, r.y1);
  });
}

std::string_view fill_pixel(ImageColour colour) {
  using namespace std::string_view_literals;
  switch (colour) {
    case ImageColour::Gray:
      return "\x00"sv;
    case ImageColour::Rgb:
      return "\x00\x00\x00"sv;
    case ImageColour::Cmyk:
      return "\x00\x00\x00\xFF"sv;
  }
  return "\x00"sv;
}

// image_clean is true only when the image is placed upright, decodes to
// exactly its declared samples (bytes beyond them are drawn by no reader but
// stay in the file), covers the region with at least one pixel and every
// covered pixel is the fill.
bool image_clean(const Document& doc, const ImagePlacement& placed, const Rect& region) {
  const Matrix& m = placed.matrix;
  const double limit = std::max(m.a, m.d) * kUprightTolerance;
  if (!(m.a > kUprightTolerance) || !(m.d > kUprightTolerance) || !(std::fabs(m.b) <= limit) ||
      !(std::fabs(m.c) <= limit)) {
    return false;
  }
  auto image = decode_image(doc, placed.id);
  if (!image.ok()) return false;
  if (image->stored_bytes != image->samples.size()) return false;
  auto pixels = region_pixel_rect(m, image->width, image->height, region);
  if (!pixels) return false;
  const std::string_view fill = fill_pixel(image->colour);
  const size_t components = fill.size();
  const size_t row_bytes = size_t{image->width} * components;
  for (uint32_t y = pixels->y0; y < pixels->y1; ++y) {
    for (uint32_t x = pixels->x0; x < pixels->x1; ++x) {
      const size_t at = size_t{y} * row_bytes + size_t{x} * components;
      if (at + components > image->samples.size()) return false;
      if (std::string_view(image->samples).substr(at, components) != fill) return false;
    }
  }
  return true;
}

std::string image_message(const Document& doc, const GeometryFinding& finding, const Rect& region) {
  const ImagePlacement& placed = *finding.image;
  auto got = doc.get(placed.id);
  if (!got.ok()) {
    return "image dictionary could not be re-read (" + got.error().text() + "); region not proven clean (" +
           finding.label + ")";
  }
  const Stream* stream = (*got)->as_stream();
  if (stream == nullptr) {
    return "image dictionary could not be re-read (object is not a stream); region not proven clean (" + finding.label +
           ")";
  }
  if (stream->dict.has("Alternates")) {
    return "image has an /Alternates alternate-image array that may retain recoverable content (" + finding.label + ")";
  }
  if (image_clean(doc, placed, region)) return {};
  return "image still renders recoverable content into the region (" + finding.label + ")";
}

// Messages gathers a region's findings: the first eight spelled out, the
// rest counted.
struct Messages {
  std::vector<std::string> kept;
  size_t dropped = 0;

  void add(std::string message) {
    if (kept.size() < kRegionMessageCap) {
      kept.push_back(std::move(message));
    } else {
      ++dropped;
    }
  }
  std::optional<std::string> joined() const {
    if (kept.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) out += "; ";
      out += kept[i];
    }
    if (dropped > 0) out += " (+" + std::to_string(dropped) + " more)";
    return out;
  }
};

struct ExpectedDrawing {
  size_t region = 0;
  std::string text;
};

struct LabelPaint {
  size_t region = 0;
  GeometryFinding glyph;
};

enum class LabelCheck { Passed, NotFound, Ambiguous };

bool stream_equals(const Document& doc, ObjectId id, const std::string& expected_with_newline) {
  DecodedStream read = read_content_stream(doc, id);
  return read.status == DecodeStatus::Complete && read.data == expected_with_newline;
}

LabelCheck check_labels(const Document& doc, ObjectId page, const std::vector<ObjectId>& contents,
                        const std::string& concatenation) {
  // read_content_stream ends what it read with a line feed of its own.
  const std::string expected = concatenation + "\n";
  if (contents.empty() || !stream_equals(doc, contents.back(), expected)) return LabelCheck::NotFound;
  auto page_dict = doc.get_dict(page);
  if (!page_dict.ok()) return LabelCheck::NotFound;
  const Dictionary* resources = resolve_dict(doc, (*page_dict)->get("Resources"));
  const Dictionary* fonts = resources != nullptr ? resolve_dict(doc, resources->get("Font")) : nullptr;
  const Object* entry = fonts != nullptr ? fonts->get("VeskarLabel") : nullptr;
  const Dictionary* font = entry != nullptr ? entry->as_dict() : nullptr;
  if (font == nullptr || !is_label_font(*font)) return LabelCheck::NotFound;
  const std::span<const ObjectId> before(contents.data(), contents.size() - 1);
  const ContentBalance balance = content_balance(doc, before);
  if (balance.status != BalanceStatus::Enclosed || balance.min_save_depth < 0 || balance.end_save_depth != 0 ||
      balance.min_marked_depth < 0 || balance.end_marked_depth != 0 || balance.min_compat_depth < 0 ||
      balance.end_compat_depth != 0 || balance.open_text) {
    return LabelCheck::NotFound;
  }
  for (ObjectId id : before) {
    if (stream_equals(doc, id, expected)) return LabelCheck::Ambiguous;
  }
  return LabelCheck::Passed;
}

// measure_labels interprets each expected drawing of a page over the page's
// resources; glyphs become label paint, anything else a page finding.
GeometryStatus measure_labels(const Document& doc, ObjectId page, const std::vector<ExpectedDrawing>& drawings,
                              std::vector<GeometryFinding>& findings, std::vector<LabelPaint>& paint) {
  const PageFonts fonts = page_font_map(doc, page);
  if (!fonts.complete) {
    return fail(GeometryFailure{GeometryFailureKind::FontResourcesUnresolved, "declared label", {}});
  }
  const Dictionary resources = page_geometry_resources(doc, page);
  const std::string label = "declared replacement label";
  for (const ExpectedDrawing& drawing : drawings) {
    auto ops = parse_content(drawing.text);
    if (!ops.ok())
      return fail(GeometryFailure{GeometryFailureKind::Unparsable, sentence_fragment(ops.error(), 256), {}});
    GeometryWalk walk{&doc, kGeometryWalkBudget, {}};
    std::vector<GeometryFinding> found;
    if (auto s = interpret_geometry(walk, *ops, resources, fonts.fonts, Matrix::identity(), 0, label, found); !s.ok()) {
      return s;
    }
    for (GeometryFinding& f : found) {
      if (f.kind == GeometryFindingKind::Glyph) {
        paint.push_back(LabelPaint{drawing.region, std::move(f)});
      } else {
        findings.push_back(std::move(f));
      }
    }
  }
  return {};
}

}  // namespace

RegionCheck verify_regions(const Document& doc, const std::vector<RegionSpec>& regions,
                           const std::vector<PlacedLabel>& labels) {
  RegionCheck check;
  const size_t count = regions.size();
  check.region_failures.assign(count, std::nullopt);
  auto set_failure = [&](size_t region, const std::string& text) {
    if (!check.region_failures[region]) check.region_failures[region] = text;
  };

  std::map<size_t, std::vector<ExpectedDrawing>> expected;
  for (const PlacedLabel& label : labels) {
    if (label.region >= count) {
      check.label_failures.push_back(LabelFailure{label.region, false});
      continue;
    }
    const RegionSpec& r = regions[label.region];
    auto drawing = label_drawing(label, r.x, r.y, r.width, r.height);
    if (!drawing) {
      check.label_failures.push_back(LabelFailure{label.region, false});
      set_failure(label.region, kLabelMismatch);
      continue;
    }
    expected[r.page].push_back(ExpectedDrawing{label.region, std::move(*drawing)});
  }

  // The engine draws a page's labels ordered by region (equal regions in
  // list order); the expected stream follows the same order, so that a label
  // list handed over in another order is not taken for a mismatch.
  for (auto& [page, drawings] : expected) {
    std::stable_sort(drawings.begin(), drawings.end(),
                     [](const ExpectedDrawing& a, const ExpectedDrawing& b) { return a.region < b.region; });
  }

  std::map<size_t, std::vector<size_t>> by_page;
  for (size_t i = 0; i < count; ++i) by_page[regions[i].page].push_back(i);

  const PageList pages = page_list(doc);
  if (pages.incomplete) {
    for (size_t i = 0; i < count; ++i) set_failure(i, "page tree could not be fully read");
  }

  // Pages are re-read side by side: a page's verdicts touch only its own
  // regions, and they are applied in page order afterwards, so the result is
  // the same however many threads did the reading.
  struct PageVerdict {
    std::vector<std::pair<size_t, std::string>> failures;  // in the order found
    std::vector<LabelFailure> label_failures;
    std::vector<size_t> excluded;
    std::optional<bool> marked_semantic_text;  // when the page's whole content was read
  };
  std::vector<std::pair<size_t, const std::vector<size_t>*>> jobs;
  jobs.reserve(by_page.size());
  for (const auto& [page_index, page_regions] : by_page) jobs.emplace_back(page_index, &page_regions);
  std::vector<PageVerdict> verdicts(jobs.size());
  run_parallel(jobs.size(), worker_threads(), [&](size_t job) {
    const size_t page_index = jobs[job].first;
    const std::vector<size_t>& page_regions = *jobs[job].second;
    PageVerdict& verdict = verdicts[job];
    auto set_failure = [&](size_t region, const std::string& text) { verdict.failures.emplace_back(region, text); };
    if (page_index >= pages.pages.size()) {
      for (size_t r : page_regions) set_failure(r, "page out of range");
      return;
    }
    const ObjectId page = pages.pages[page_index];
    auto found_drawings = expected.find(page_index);
    const std::vector<ExpectedDrawing>* drawings = found_drawings != expected.end() ? &found_drawings->second : nullptr;

    std::optional<std::string> geometry_error;
    std::vector<ObjectId> contents;
    if (auto listed = doc.page_contents(page); listed.ok()) {
      contents = std::move(listed).value();
    } else {
      geometry_error = listed.error().text();
    }

    // A mark that meets none of the page's regions cannot fail any of
    // them, so the measuring keeps only those that meet one.
    std::vector<Rect> rects;
    rects.reserve(page_regions.size());
    for (size_t r : page_regions) rects.push_back(region_rect(regions[r]));

    LabelCheck label_check = LabelCheck::Passed;
    std::vector<GeometryFinding> findings;
    std::vector<LabelPaint> paint;
    if (!geometry_error) {
      if (drawings != nullptr) {
        std::string concatenation;
        for (const ExpectedDrawing& d : *drawings) concatenation += d.text;
        label_check = check_labels(doc, page, contents, concatenation);
      }
      if (drawings != nullptr && label_check == LabelCheck::Passed) {
        std::vector<ObjectId> before(contents.begin(), contents.end() - 1);
        GeometryResult measured = verify_page_geometry(doc, page, std::move(before), rects);
        if (!measured.ok()) {
          geometry_error = measured.error().message();
        } else {
          findings = std::move(measured).value();
          if (auto s = measure_labels(doc, page, *drawings, findings, paint); !s.ok()) {
            geometry_error = s.error().message();
          }
        }
      } else {
        GeometryResult measured = verify_page_geometry(doc, page, contents, rects, &verdict.marked_semantic_text);
        if (!measured.ok()) {
          geometry_error = measured.error().message();
        } else {
          findings = std::move(measured).value();
        }
      }
    }

    if (geometry_error) {
      for (size_t r : page_regions)
        set_failure(r, "page content could not be geometrically re-verified: " + *geometry_error);
      return;
    }
    if (drawings != nullptr && label_check != LabelCheck::Passed) {
      for (const ExpectedDrawing& d : *drawings) {
        verdict.label_failures.push_back(LabelFailure{d.region, label_check == LabelCheck::Ambiguous});
        set_failure(d.region, kLabelMismatch);
      }
    }

    // Each region meets the marks over it, found through a grid of the marks
    // rather than a test of every mark, in the marks' order; whether a path
    // is the sanitization fill of some region is decided once per path.
    std::vector<Rect> boxes;
    boxes.reserve(findings.size());
    for (const GeometryFinding& f : findings) boxes.push_back(f.box);
    const RectGrid marks(boxes);
    const RectGrid region_grid(rects);
    std::vector<int8_t> fill_of_a_region(findings.size(), -1);
    auto is_fill_of_a_region = [&](size_t i) {
      if (fill_of_a_region[i] < 0) {
        const Rect& b = findings[i].box;
        // Twice the tolerance: a region near in every coordinate surely
        // touches this, whatever the rounding.
        const double t = 2 * kSanitisationTolerance;
        const Rect reach{b.x0 - t, b.y0 - t, b.x1 + t, b.y1 + t};
        bool found = false;
        for (size_t r : region_grid.touching(reach)) found = found || matches_some_region(b, {&rects[r], 1});
        fill_of_a_region[i] = found ? 1 : 0;
      }
      return fill_of_a_region[i] == 1;
    };
    for (size_t k = 0; k < page_regions.size(); ++k) {
      const size_t region = page_regions[k];
      const Rect& rect = rects[k];
      Messages messages;
      for (size_t i : marks.touching(rect)) {  // overlapping or touching; a NaN never meets
        const GeometryFinding& f = findings[i];
        switch (f.kind) {
          case GeometryFindingKind::Glyph:
            // A glyph the region only grazes is none of the region's: the
            // rewriter keeps it by the same rule, and its ink lies outside.
            if (f.body && !glyph_body_takes(rect, *f.body)) break;
            messages.add("extractable text renders into the region (" + f.label + ")");
            break;
          case GeometryFindingKind::Path:
            if (!(f.sanitisation_fill && is_fill_of_a_region(i))) {
              messages.add("a vector path paints into the region and is not the recorded sanitization fill for it (" +
                           f.label + ")");
            }
            break;
          case GeometryFindingKind::AnnotationRect:
            messages.add("annotation content intersects the region and could not be geometrically verified (" +
                         f.label + ")");
            break;
          case GeometryFindingKind::FieldValue:
            messages.add(f.label + " — content geometry cannot be verified, region not safely redacted");
            break;
          case GeometryFindingKind::Image:
            if (std::string m = image_message(doc, f, rect); !m.empty()) messages.add(std::move(m));
            break;
        }
      }
      bool own_label = false;
      for (const LabelPaint& item : paint) {
        if (!rect.touches(item.glyph.box)) continue;
        if (item.region == region) {
          own_label = true;
        } else {
          messages.add("the replacement label of another region renders into this region (" + item.glyph.label + ")");
        }
      }
      if (auto joined = messages.joined()) set_failure(region, *joined);
      if (own_label) verdict.excluded.push_back(region);
    }
  });
  std::set<uint64_t> excluded;
  for (PageVerdict& verdict : verdicts) {
    for (const auto& [region, text] : verdict.failures) set_failure(region, text);
    for (const LabelFailure& f : verdict.label_failures) check.label_failures.push_back(f);
    excluded.insert(verdict.excluded.begin(), verdict.excluded.end());
  }
  for (size_t job = 0; job < jobs.size(); ++job) {
    if (verdicts[job].marked_semantic_text && jobs[job].first < pages.pages.size()) {
      check.marked_semantic_text[pages.pages[jobs[job].first]] = *verdicts[job].marked_semantic_text;
    }
  }

  std::sort(check.label_failures.begin(), check.label_failures.end());
  check.label_failures.erase(std::unique(check.label_failures.begin(), check.label_failures.end()),
                             check.label_failures.end());
  check.excluded_label_regions.assign(excluded.begin(), excluded.end());
  return check;
}

}  // namespace veskar
