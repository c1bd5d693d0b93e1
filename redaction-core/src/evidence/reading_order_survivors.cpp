// The page text is read with the interpreter and fonts the page's own
// detection uses. Lines are put together from runs of glyphs rather than
// whole shows: producers draw a line's words out of order inside one TJ
// (Ghostscript steps back within the array), which reads whole in every
// extractor. Its copies of the removed text live in wiping buffers.
#include "veskar/evidence/reading_order_survivors.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/base/utf8.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/content/walker_paths.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// RegionNeedle: a region's removed text without white space or invisible
// characters, and whether it begins and ends with a letter or digit.
struct RegionNeedle {
  SensitiveText text;
  size_t chars = 0;
  bool any_alphanumeric = false;
  bool first_alphanumeric = false;
  bool last_alphanumeric = false;
  bool untexted = false;  // a glyph without Unicode text was removed
};

// as_read: the letters a reader takes |c| for. A ligature is its letters to
// anyone reading the page (pdftotext reads the glyph named "fi" as the two
// letters), so a name removed with a ligature still reads in a copy drawn
// letter by letter, and the other way round.
std::u32string_view as_read(const char32_t& c) {
  switch (c) {
    case 0xFB00:
      return U"ff";
    case 0xFB01:
      return U"fi";
    case 0xFB02:
      return U"fl";
    case 0xFB03:
      return U"ffi";
    case 0xFB04:
      return U"ffl";
    case 0xFB05:
    case 0xFB06:
      return U"st";
    default:
      return {&c, 1};
  }
}

// append_compact appends the characters of |text| that are neither white
// space nor invisible, each as well-formed UTF-8 and a ligature as its
// letters, to |needle|.
void append_compact(RegionNeedle& needle, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c) || is_invisible_char(c)) continue;
    for (const char32_t letter : as_read(c)) {
      const bool alphanumeric = is_alphanumeric(letter);
      if (needle.chars == 0) needle.first_alphanumeric = alphanumeric;
      needle.last_alphanumeric = alphanumeric;
      needle.any_alphanumeric = needle.any_alphanumeric || alphanumeric;
      ++needle.chars;
      append_utf8(needle.text, letter);
    }
  }
}

// PageReading: a page's text in reading order without white space or
// invisible characters, a ligature as its letters; for each character kept,
// where it starts, whether white space came before it and whether it is a
// letter or digit.
struct PageReading {
  struct Char {
    size_t start = 0;
    bool gap_before = false;
    bool alphanumeric = false;
  };
  std::string text;
  std::vector<Char> chars;
  std::vector<uint32_t> char_at;  // by byte of |text|: the character it belongs to

  explicit PageReading(std::string_view flat) {
    bool gap = false;
    for (size_t pos = 0; pos < flat.size();) {
      const char32_t c = next_code_point(flat, pos);
      if (is_invisible_char(c)) continue;
      if (is_white_space(c)) {
        gap = true;
        continue;
      }
      for (const char32_t letter : as_read(c)) {
        chars.push_back({text.size(), gap, is_alphanumeric(letter)});
        append_utf8(text, letter);
        gap = false;
      }
    }
    char_at.resize(text.size());
    for (size_t k = 0; k < chars.size(); ++k) {
      const size_t end = k + 1 < chars.size() ? chars[k + 1].start : text.size();
      for (size_t b = chars[k].start; b < end; ++b) char_at[b] = static_cast<uint32_t>(k);
    }
  }

  // holds: whether |needle| occurs where words begin and end as it does.
  bool holds(const RegionNeedle& needle) const {
    const std::string_view n = needle.text.view();
    for (size_t from = 0; from + n.size() <= text.size();) {
      const void* hit = memmem(text.data() + from, text.size() - from, n.data(), n.size());
      if (hit == nullptr) return false;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      from = at + 1;
      const size_t first = char_at[at];
      if (chars[first].start != at) continue;
      const size_t after = at + n.size() < text.size() ? char_at[at + n.size()] : chars.size();
      const bool starts_word =
          !needle.first_alphanumeric || first == 0 || chars[first].gap_before || !chars[first - 1].alphanumeric;
      const bool ends_word =
          !needle.last_alphanumeric || after == chars.size() || chars[after].gap_before || !chars[after].alphanumeric;
      if (starts_word && ends_word) return true;
    }
    return false;
  }
};

// GlyphRun: glyphs of one show that follow each other along a line, with
// the box of the first and of the last.
struct GlyphRun {
  std::string text;
  Rect first;
  Rect last;
};

double centre_of(const Rect& r) { return (r.y0 + r.y1) / 2; }

// on_one_line: boxes whose middles lie within half the smaller height.
bool on_one_line(const Rect& a, const Rect& b) {
  return std::fabs(centre_of(a) - centre_of(b)) <= 0.5 * std::min(a.height(), b.height());
}

// gap_shows: whether the space from |before| to |after| along a line is
// wider than a kerning step (0.15 em, an em being the smaller height / 1.2),
// or runs backwards by more than half an em.
bool gap_shows(const Rect& before, const Rect& after) {
  const double em = std::min(before.height(), after.height()) / 1.2;
  const double gap = after.x0 - before.x1;
  return gap > kKernSpaceEm * em || gap < -0.5 * em;
}

// glyph_runs cuts every show into runs where a glyph does not follow the one
// before it on its line; none when a glyph has no finite box.
std::optional<std::vector<GlyphRun>> glyph_runs(std::span<const ShownText> shown) {
  std::vector<GlyphRun> runs;
  for (const ShownText& show : shown) {
    bool open = false;
    for (const ShownItem& item : show.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph == nullptr) continue;
      if (!rect_is_finite(glyph->box)) return std::nullopt;
      if (!open || !on_one_line(runs.back().last, glyph->box) || gap_shows(runs.back().last, glyph->box)) {
        runs.push_back({std::string(), glyph->box, glyph->box});
        open = true;
      }
      runs.back().text += glyph_text_or_code(*glyph);
      runs.back().last = glyph->box;
    }
  }
  return runs;
}

// RunStart: where a run of glyphs starts: the middle and the height of its
// first box, and that box's left edge.
struct RunStart {
  double middle = 0;
  double height = 0;
  double left = 0;
};

// ReadStep: one run in reading order, and whether it begins a line.
struct ReadStep {
  size_t run = 0;
  bool new_line = false;
};

// reading_sequence orders runs starting at |starts| as a reader reads them:
// lines from the top (a run whose middle lies within half a line of the
// line's first run joins it), each from the left, drawing order breaking
// ties. Every start must be finite.
std::vector<ReadStep> reading_sequence(std::span<const RunStart> starts) {
  std::vector<size_t> order(starts.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return starts[a].middle > starts[b].middle; });
  std::vector<ReadStep> out;
  out.reserve(order.size());
  for (size_t start = 0; start < order.size();) {
    const RunStart& first = starts[order[start]];
    size_t end = start + 1;
    while (end < order.size() && std::fabs(first.middle - starts[order[end]].middle) <=
                                     0.5 * std::min(first.height, starts[order[end]].height)) {
      ++end;
    }
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start),
                     order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](size_t a, size_t b) { return starts[a].left < starts[b].left; });
    for (size_t k = start; k < end; ++k) out.push_back({order[k], k == start});
    start = end;
  }
  return out;
}

// read_in_order joins |runs| as a reader reads them (reading_sequence);
// runs of a line are joined with a space where a gap shows, lines with a
// line feed.
std::string read_in_order(const std::vector<GlyphRun>& runs) {
  std::vector<RunStart> starts;
  starts.reserve(runs.size());
  for (const GlyphRun& run : runs) starts.push_back({centre_of(run.first), run.first.height(), run.first.x0});
  std::string out;
  const GlyphRun* before = nullptr;
  for (const ReadStep& step : reading_sequence(starts)) {
    const GlyphRun& run = runs[step.run];
    if (step.new_line && before != nullptr) out += '\n';
    if (!step.new_line && gap_shows(before->last, run.first)) out += ' ';
    out += run.text;
    before = &run;
  }
  return out;
}

// RegionNeedles: a region's removed text as it was removed, and as a reader
// reads it when that differs: a line drawn last word first was removed
// "SmithAlice", and any other copy of it reads "Alice Smith". The removed
// glyphs' texts are gathered by the region's runs, in wiping buffers.
struct RegionNeedles {
  RegionNeedle drawn;
  std::optional<RegionNeedle> read;

  explicit RegionNeedles(std::span<const RemovedTexts::RemovedRun> region_runs)
      : runs(region_runs), pieces(region_runs.size()) {}

  // take adds the text of the region's next placed record to its run.
  void take(const std::optional<std::string_view>& text) {
    if (run >= runs.size()) {
      usable = false;
      return;
    }
    if (text) pieces[run] += *text;
    if (++taken == runs[run].records) {
      ++run;
      taken = 0;
    }
  }

  // finish sets |read| when every record was taken into its run, every run
  // starts at a finite place and read in order the runs do not come as
  // they were removed; then lets the pieces go.
  void finish() {
    usable =
        usable && run == runs.size() && std::all_of(runs.begin(), runs.end(), [](const RemovedTexts::RemovedRun& r) {
          return std::isfinite(r.middle) && std::isfinite(r.height) && std::isfinite(r.left);
        });
    if (usable && runs.size() > 1) {
      std::vector<RunStart> starts;
      starts.reserve(runs.size());
      for (const RemovedTexts::RemovedRun& r : runs) starts.push_back({r.middle, r.height, r.left});
      const std::vector<ReadStep> steps = reading_sequence(starts);
      bool reordered = false;
      for (size_t k = 0; k < steps.size(); ++k) reordered = reordered || steps[k].run != k;
      if (reordered) {
        read.emplace();
        for (const ReadStep& step : steps) append_compact(*read, pieces[step.run]);
      }
    }
    std::vector<SensitiveText>().swap(pieces);
  }

 private:
  std::span<const RemovedTexts::RemovedRun> runs;
  std::vector<SensitiveText> pieces;
  size_t run = 0;
  uint32_t taken = 0;
  bool usable = true;
};

// PageReadings: a page's text in reading order and as drawn.
struct PageReadings {
  std::optional<PageReading> in_order;
  PageReading as_drawn;
};

// drop_label_glyphs drops from |shown| the glyphs whose middles lie inside
// |labelled|: the labels the engine drew there say what the user chose, and
// anything else drawn inside a region fails its own check.
void drop_label_glyphs(std::vector<ShownText>& shown, std::span<const Rect> labelled) {
  if (labelled.empty()) return;
  auto inside = [&](const ShownItem& item) {
    const auto* glyph = std::get_if<PlacedGlyph>(&item);
    if (glyph == nullptr) return false;
    const double x = (glyph->box.x0 + glyph->box.x1) / 2, y = centre_of(glyph->box);
    return std::any_of(labelled.begin(), labelled.end(),
                       [&](const Rect& r) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; });
  };
  for (ShownText& show : shown) std::erase_if(show.items, inside);
}

// page_readings reads page |page| of |doc|, the glyphs inside |labelled|
// left out; none when its content cannot be read in full or shows more text
// than a page is read for.
std::optional<PageReadings> page_readings(const Document& doc, ObjectId page, std::span<const Rect> labelled) {
  auto ids = doc.page_contents(page);
  if (!ids.ok()) return std::nullopt;
  const SharedContentRead read = shared_page_content_ops(doc, *ids);
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(read.get());
  if (parsed == nullptr || over_page_text_bound(parsed->operations)) return std::nullopt;
  const PageFonts fonts = page_font_map(doc, page);
  ExtractedText text = extract_page_text(parsed->operations, fonts.fonts);
  drop_label_glyphs(text.shown, labelled);
  std::optional<PageReading> in_order;
  if (std::optional<std::vector<GlyphRun>> runs = glyph_runs(text.shown)) in_order.emplace(read_in_order(*runs));
  return PageReadings{std::move(in_order), PageReading(flatten_page(text.shown).text)};
}

}  // namespace

std::vector<std::optional<std::string>> find_reading_order_survivors(const Document& doc,
                                                                     std::span<const RegionSpec> regions,
                                                                     const RemovedTexts& removed,
                                                                     std::span<const PlacedLabel> labels) {
  std::vector<std::optional<std::string>> out(regions.size());
  std::map<size_t, RegionNeedles> needles;
  removed.for_each([&](const RemovedTextView& r) {
    if (r.region >= regions.size() || !r.placed) return true;
    RegionNeedles& needle = needles.try_emplace(r.region, removed.runs_of(r.region)).first->second;
    if (!r.text) {
      needle.drawn.untexted = true;
    } else {
      append_compact(needle.drawn, *r.text);
    }
    needle.take(r.text);
    return true;
  });
  for (auto& [region, needle] : needles) needle.finish();
  // Regions by page, so that each page is read once.
  std::map<size_t, std::vector<size_t>> by_page;
  for (const auto& [region, needle] : needles) {
    const RegionNeedle& drawn = needle.drawn;
    if (drawn.untexted || drawn.chars < kReadingOrderMinChars || !drawn.any_alphanumeric) continue;
    by_page[regions[region].page].push_back(region);
  }
  if (by_page.empty()) return out;
  std::map<size_t, std::vector<Rect>> labelled;
  for (const PlacedLabel& label : labels) {
    if (label.region >= regions.size()) continue;
    const RegionSpec& r = regions[label.region];
    labelled[r.page].push_back(Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height),
                                    std::max(r.x, r.x + r.width), std::max(r.y, r.y + r.height)});
  }
  const PageList pages = page_list(doc);
  size_t budget = kReadingOrderSearchBudget;
  for (const auto& [page, on_page] : by_page) {
    if (page >= pages.pages.size()) continue;
    const auto found = labelled.find(page);
    const std::optional<PageReadings> readings =
        page_readings(doc, pages.pages[page],
                      found != labelled.end() ? std::span<const Rect>(found->second) : std::span<const Rect>());
    if (!readings) continue;
    for (size_t region : on_page) {
      const RegionNeedles& needle = needles.at(region);
      for (const PageReading* reading : {readings->in_order ? &*readings->in_order : nullptr, &readings->as_drawn}) {
        if (reading == nullptr || out[region]) continue;
        for (const RegionNeedle* text : {&needle.drawn, needle.read ? &*needle.read : nullptr}) {
          if (text == nullptr) continue;
          const size_t cost = reading->text.size() + text->text.size();
          if (cost > budget) return out;
          budget -= cost;
          if (reading->holds(*text)) {
            out[region] = std::string(kReadingOrderSurvivorSentence);
            break;
          }
        }
      }
    }
  }
  return out;
}

}  // namespace veskar
