// The page text is read with the interpreter, fonts and form walk the page's
// own detection uses. Lines are put together from runs of glyphs rather than
// whole shows: producers draw a line's words out of order inside one TJ
// (Ghostscript steps back within the array), which reads whole in every
// extractor. A reader reads what a form draws and what an annotation's
// appearance shows as part of the page, so both are read here too, and on
// every page: a copy of a name on another page is as readable as one beside
// the mark. Its copies of the removed text live in wiping buffers.
#include "veskar/evidence/reading_order_survivors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/content/walker_paths.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/detect/form_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/reader_fold.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/qpdf/poppler.hpp"

namespace veskar {

std::string reading_survivor_sentence(uint64_t page, ReadPlace place) {
  std::string where = "the removed text can still be read on page " + std::to_string(page + 1);
  switch (place) {
    case ReadPlace::page_content:
      break;
    case ReadPlace::form:
      where += ", in text a form drawn on the page shows";
      break;
    case ReadPlace::annotation:
      where += ", in an annotation's appearance";
      break;
    case ReadPlace::independent_reader:
      return where + ": an independent reader (poppler's pdftotext) still reads it there";
  }
  return where + ": the page's text, read in reading order (or in the order it is drawn), still holds it";
}

namespace {

// read_past: a folded character a reader reads past inside a name: white
// space, and a hyphen, which joins the halves of a word hyphenated at a line
// end ("Kes-" "trel" reads "Kestrel") as it joins a double name. Neither is
// compared; both end a word.
bool read_past(char32_t c) { return c == kFoldedSpace || c == kFoldedHyphen; }

// RegionNeedle: a region's removed text folded as a reader compares it
// (reader_fold.hpp) without the characters read past (read_past), whether
// it holds a letter or digit, and whether it begins and ends with one that
// goes on with a word (continues_word).
struct RegionNeedle {
  SensitiveText text;
  size_t chars = 0;
  bool any_alphanumeric = false;
  bool first_alphanumeric = false;
  bool last_alphanumeric = false;
  bool untexted = false;  // a glyph without Unicode text was removed
};

// append_compact appends the folded characters of |text| that are not read
// past, each as well-formed UTF-8, to |needle|.
void append_compact(RegionNeedle& needle, std::string_view text) {
  fold_for_reading(text, [&](char32_t letter, size_t) {
    if (read_past(letter)) return;
    const bool word = continues_word(letter);
    if (needle.chars == 0) needle.first_alphanumeric = word;
    needle.last_alphanumeric = word;
    needle.any_alphanumeric = needle.any_alphanumeric || word || is_alphanumeric(letter);
    ++needle.chars;
    append_utf8(needle.text, letter);
  });
}

// compact_needle: |text| as append_compact reads it.
RegionNeedle compact_needle(std::string_view text) {
  RegionNeedle needle;
  append_compact(needle, text);
  return needle;
}

// PageReading: a page's text in one order, folded as a reader compares it,
// without the characters read past; for each character kept, where it
// starts, whether a word gap came before it, whether it goes on with a word
// (continues_word), and what drew it; and where each line with a character
// kept begins.
struct PageReading {
  struct Char {
    size_t start = 0;
    bool gap_before = false;
    bool alphanumeric = false;
    ReadPlace place = ReadPlace::page_content;
  };
  std::string text;
  std::vector<Char> chars;
  std::vector<size_t> line_starts;  // the index of each line's first character
  bool gap = false;
  bool new_line = true;

  // add appends |piece|, drawn at |place|.
  void add(std::string_view piece, ReadPlace place) {
    fold_for_reading(piece, [&](char32_t letter, size_t) {
      if (read_past(letter)) {
        gap = true;
        return;
      }
      if (new_line) line_starts.push_back(chars.size());
      new_line = false;
      chars.push_back({text.size(), gap, continues_word(letter), place});
      append_utf8(text, letter);
      gap = false;
    });
  }
  // break_word: what comes next is a word of its own.
  void break_word() { gap = true; }
  // break_line: what comes next begins a line.
  void break_line() {
    gap = true;
    new_line = true;
  }

  // append_chars appends characters [from, to) of |other|.
  void append_chars(const PageReading& other, size_t from, size_t to) {
    if (from >= to) return;
    const size_t start = other.chars[from].start;
    const size_t end = to < other.chars.size() ? other.chars[to].start : other.text.size();
    for (size_t k = from; k < to; ++k) {
      Char c = other.chars[k];
      c.start = c.start - start + text.size();
      chars.push_back(c);
    }
    text.append(other.text, start, end - start);
  }

  // char_starting_at: the index of the character starting at byte |at|, or
  // chars.size() for the end of the text.
  size_t char_starting_at(size_t at) const {
    const auto found =
        std::lower_bound(chars.begin(), chars.end(), at, [](const Char& c, size_t byte) { return c.start < byte; });
    return static_cast<size_t>(found - chars.begin());
  }

  // holds_at: whether |needle| occurs at character |first|, beginning and
  // ending where words do as it does.
  bool holds_at(const RegionNeedle& needle, size_t first) const {
    const std::string_view n = needle.text.view();
    const size_t at = chars[first].start;
    if (at + n.size() > text.size() || std::memcmp(text.data() + at, n.data(), n.size()) != 0) return false;
    const size_t after = char_starting_at(at + n.size());
    const bool starts_word =
        !needle.first_alphanumeric || first == 0 || chars[first].gap_before || !chars[first - 1].alphanumeric;
    const bool ends_word =
        !needle.last_alphanumeric || after == chars.size() || chars[after].gap_before || !chars[after].alphanumeric;
    return starts_word && ends_word;
  }
};

// ReadingShow: one shown text of a page, and what drew it.
struct ReadingShow {
  ShownText shown;
  ReadPlace place = ReadPlace::page_content;
};

// GlyphRun: glyphs of one show that follow each other along a line, with
// the box of the first and of the last, and what drew them.
struct GlyphRun {
  std::string text;
  Rect first;
  Rect last;
  ReadPlace place = ReadPlace::page_content;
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
// before it on its line. A glyph without a finite box makes a run of its
// own, and |all_finite| is cleared.
std::vector<GlyphRun> glyph_runs(std::span<const ReadingShow> shows, bool& all_finite) {
  all_finite = true;
  std::vector<GlyphRun> runs;
  for (const ReadingShow& show : shows) {
    bool open = false;
    for (const ShownItem& item : show.shown.items) {
      const auto* glyph = std::get_if<PlacedGlyph>(&item);
      if (glyph == nullptr) continue;
      const bool finite = rect_is_finite(glyph->box);
      if (!finite) all_finite = false;
      if (!open || !finite || !rect_is_finite(runs.back().last) || !on_one_line(runs.back().last, glyph->box) ||
          gap_shows(runs.back().last, glyph->box)) {
        runs.push_back({std::string(), glyph->box, glyph->box, show.place});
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

// read_in_order reads |runs| (every box finite) as a reader reads them
// (reading_sequence); runs of a line are one word where no gap shows.
PageReading read_in_order(const std::vector<GlyphRun>& runs) {
  std::vector<RunStart> starts;
  starts.reserve(runs.size());
  for (const GlyphRun& run : runs) starts.push_back({centre_of(run.first), run.first.height(), run.first.x0});
  PageReading out;
  const GlyphRun* before = nullptr;
  for (const ReadStep& step : reading_sequence(starts)) {
    const GlyphRun& run = runs[step.run];
    if (before != nullptr && step.new_line) {
      out.break_line();
    } else if (before != nullptr && gap_shows(before->last, run.first)) {
      out.break_word();
    }
    out.add(run.text, run.place);
    before = &run;
  }
  return out;
}

// read_as_drawn reads |runs| in the order they were drawn; one run joins the
// one before where it follows it along its line.
PageReading read_as_drawn(const std::vector<GlyphRun>& runs) {
  PageReading out;
  const GlyphRun* before = nullptr;
  for (const GlyphRun& run : runs) {
    if (before != nullptr &&
        (!rect_is_finite(before->last) || !rect_is_finite(run.first) || !on_one_line(before->last, run.first))) {
      out.break_line();
    } else if (before != nullptr && gap_shows(before->last, run.first)) {
      out.break_word();
    }
    out.add(run.text, run.place);
    before = &run;
  }
  return out;
}

// MarkedText: what one region removed, as text: in removal order, its runs
// one after another with a space between, and, where a reader reads its runs
// in another order, in that order (a line drawn last word first was removed
// "SmithAlice", and any other copy of it reads "Alice Smith"); whether a
// removed glyph had no text; and where the region's text starts, by page and
// by the start of its first run, so that regions can be read in order. The
// texts are held in wiping buffers.
struct MarkedText {
  size_t region = 0;
  SensitiveText drawn;
  std::optional<SensitiveText> read;
  bool untexted = false;
  uint64_t page = 0;
  std::optional<RunStart> first;
};

// RegionTexts gathers a region's removed glyphs' texts by the region's runs.
class RegionTexts {
 public:
  explicit RegionTexts(std::span<const RemovedTexts::RemovedRun> region_runs)
      : runs(region_runs), pieces(region_runs.size()) {}

  // take adds the text of the region's next placed record to its run.
  void take(const std::optional<std::string_view>& text) {
    if (!text) out.untexted = true;
    if (run >= runs.size()) {
      usable = false;
      if (text) out.drawn += *text;
      return;
    }
    if (taken == 0 && run > 0) out.drawn += ' ';
    if (text) {
      pieces[run] += *text;
      out.drawn += *text;
    }
    if (++taken == runs[run].records) {
      ++run;
      taken = 0;
    }
  }

  // finish gives the region's text: read in order when every record was
  // taken into its run, every run starts at a finite place and read in
  // order the runs do not come as they were removed.
  MarkedText finish(size_t region, uint64_t page) {
    usable =
        usable && run == runs.size() && std::all_of(runs.begin(), runs.end(), [](const RemovedTexts::RemovedRun& r) {
          return std::isfinite(r.middle) && std::isfinite(r.height) && std::isfinite(r.left);
        });
    out.region = region;
    out.page = page;
    if (usable && !runs.empty()) out.first = RunStart{runs[0].middle, runs[0].height, runs[0].left};
    if (usable && runs.size() > 1) {
      std::vector<RunStart> starts;
      starts.reserve(runs.size());
      for (const RemovedTexts::RemovedRun& r : runs) starts.push_back({r.middle, r.height, r.left});
      const std::vector<ReadStep> steps = reading_sequence(starts);
      bool reordered = false;
      for (size_t k = 0; k < steps.size(); ++k) reordered = reordered || steps[k].run != k;
      if (reordered) {
        SensitiveText& read = out.read.emplace();
        for (const ReadStep& step : steps) {
          if (!read.empty()) read += ' ';
          read += pieces[step.run];
        }
      }
    }
    std::vector<SensitiveText>().swap(pieces);
    return std::move(out);
  }

 private:
  std::span<const RemovedTexts::RemovedRun> runs;
  std::vector<SensitiveText> pieces;
  MarkedText out;
  size_t run = 0;
  uint32_t taken = 0;
  bool usable = true;
};

// marked_texts: every region's removed text, the regions in the order a
// reader reads them: by page, then as reading_sequence orders the starts of
// their first runs (a region whose start is not known comes after those of
// its page whose start is, in region order).
std::vector<MarkedText> marked_texts(std::span<const RegionSpec> regions, const RemovedTexts& removed) {
  std::map<size_t, RegionTexts> gathered;
  removed.for_each([&](const RemovedTextView& r) {
    if (r.region >= regions.size() || !r.placed) return true;
    gathered.try_emplace(r.region, removed.runs_of(r.region)).first->second.take(r.text);
    return true;
  });
  std::map<uint64_t, std::vector<MarkedText>> by_page;
  for (auto& [region, texts] : gathered) {
    MarkedText text = texts.finish(region, regions[region].page);
    by_page[text.page].push_back(std::move(text));
  }
  std::vector<MarkedText> out;
  for (auto& [page, texts] : by_page) {
    std::vector<RunStart> starts;
    std::vector<size_t> placed;
    for (size_t k = 0; k < texts.size(); ++k) {
      if (!texts[k].first) continue;
      starts.push_back(*texts[k].first);
      placed.push_back(k);
    }
    for (const ReadStep& step : reading_sequence(starts)) out.push_back(std::move(texts[placed[step.run]]));
    for (MarkedText& text : texts) {
      if (!text.first) out.push_back(std::move(text));
    }
  }
  return out;
}

// joined_text: the word a reader reads where |before|'s text ends and
// |after|'s begins, when one mark ends inside a word and the next one goes
// on with it (a name hyphenated at a line end or split over a page break
// and marked with a region on each side): the last word of one and the
// first word of the other; none when either side ends the word.
std::optional<SensitiveText> joined_text(const MarkedText& before, const MarkedText& after) {
  if (before.untexted || after.untexted) return std::nullopt;
  const std::string_view a = before.drawn.view(), b = after.drawn.view();
  const std::string_view tail = a.substr(a.find_last_of(" \t\r\n") + 1);
  const std::string_view head = b.substr(0, b.find_first_of(" \t\r\n"));
  if (tail.empty() || head.empty()) return std::nullopt;
  SensitiveText joined(tail);
  joined += head;
  return joined;
}

// drop_label_glyphs drops from |shows| the glyphs whose middles lie inside
// |labelled|: the labels the engine drew there say what the user chose, and
// anything else drawn inside a region fails its own check.
void drop_label_glyphs(std::vector<ReadingShow>& shows, std::span<const Rect> labelled) {
  if (labelled.empty()) return;
  auto inside = [&](const ShownItem& item) {
    const auto* glyph = std::get_if<PlacedGlyph>(&item);
    if (glyph == nullptr) return false;
    const double x = (glyph->box.x0 + glyph->box.x1) / 2, y = centre_of(glyph->box);
    return std::any_of(labelled.begin(), labelled.end(),
                       [&](const Rect& r) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; });
  };
  for (ReadingShow& show : shows) std::erase_if(show.shown.items, inside);
}

// add_drawn_forms appends, in drawing order, the shows of |own| (whose
// paint-order keys are their operation indices) and of the forms |text|
// places, walked through |resources| and |fonts|, to |out|: what a form
// draws is read where its Do stands.
void reading_add_forms(const Document& doc, std::shared_ptr<FormCache> cache,
                       std::span<const Dictionary* const> resources, const PageFonts& fonts, InterpretedText& text,
                       ReadPlace own, std::vector<ReadingShow>& out) {
  FormTextWalk walk(doc, std::move(cache));
  collect_form_texts(walk, resources, fonts, text.forms, text.form_states, {}, 0);
  struct Keyed {
    PaintKey key;
    ShownText* shown;
    ReadPlace place;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(text.shown.size() + walk.texts.size());
  for (ShownText& shown : text.shown) keyed.push_back({{shown.op_index}, &shown, own});
  for (FormText& form_text : walk.texts) keyed.push_back({form_text.key_path, &form_text.shown, ReadPlace::form});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
  });
  for (Keyed& k : keyed) out.push_back({std::move(*k.shown), k.place});
}

// appearance_streams: the appearances of |annot| a reader may draw: its
// normal appearance, or of a normal appearance by state the one /AS names,
// all of them when /AS names none.
std::vector<const Object*> reading_appearance_streams(const Document& doc, const Dictionary& annot) {
  std::vector<const Object*> out;
  const Dictionary* ap = resolve_dict(doc, annot.get("AP"));
  if (ap == nullptr) return out;
  const Object* normal = ap->get("N");
  const Object* resolved = resolve_object(doc, normal);
  if (resolved == nullptr) return out;
  if (resolved->as_stream() != nullptr) {
    out.push_back(normal);
    return out;
  }
  const Dictionary* states = resolved->as_dict();
  if (states == nullptr) return out;
  if (const std::optional<std::string> state = resolve_name(doc, annot.get("AS"))) {
    const Object* chosen = states->get(*state);
    const Object* value = resolve_object(doc, chosen);
    if (value != nullptr && value->as_stream() != nullptr) out.push_back(chosen);
    return out;
  }
  for (const DictEntry& entry : states->entries()) {
    const Object* value = resolve_object(doc, &entry.value);
    if (value != nullptr && value->as_stream() != nullptr) out.push_back(&entry.value);
  }
  return out;
}

// add_appearance appends the text |appearance| (a form) draws, fitted to
// the annotation's /Rect as a viewer fits it, and the forms it draws.
void reading_add_appearance(const Document& doc, const std::shared_ptr<FormCache>& cache, const Dictionary& annot,
                            const Object* appearance, std::vector<ReadingShow>& out) {
  const Stream& stream = *resolve_object(doc, appearance)->as_stream();
  std::shared_ptr<const FormContent> form;
  if (std::optional<ObjectId> ref = appearance->as_reference()) {
    form = cached_form_content(doc, *ref, stream, *cache);
  } else if (std::optional<FormContent> direct = load_form_content(doc, stream, *cache)) {
    form = std::make_shared<const FormContent>(std::move(*direct));
  }
  if (!form) return;
  // Where the appearance lands matters only to how its lines read; without
  // a box or a rectangle it is read where its matrix puts it.
  Matrix fit = Matrix::identity();
  const Array* rect_array = resolve_array(doc, annot.get("Rect"));
  if (form->bbox && rect_array != nullptr && rect_array->size() == 4) {
    double v[4];
    bool numbers = true;
    for (size_t k = 0; k < 4 && numbers; ++k) {
      const std::optional<double> n = resolve_number(doc, &(*rect_array)[k]);
      numbers = n && std::isfinite(*n);
      if (numbers) v[k] = *n;
    }
    const Rect placed = form->matrix.transform_rect(*form->bbox);
    if (numbers && placed.width() > 0 && placed.height() > 0) {
      const Rect rect = Rect{v[0], v[1], v[2], v[3]}.normalized();
      const double sx = rect.width() / placed.width(), sy = rect.height() / placed.height();
      fit = Matrix{sx, 0, 0, sy, rect.x0 - sx * placed.x0, rect.y0 - sy * placed.y0};
    }
  }
  std::vector<const Dictionary*> resources;
  PageFonts fonts;
  if (const Dictionary* own = resolve_dict(doc, stream.dict.get("Resources"))) {
    resources.push_back(own);
    FontResources read = resource_fonts(doc, *own);
    fonts = PageFonts{std::move(read.fonts), !read.unreadable};
  }
  InterpretedText text =
      interpret_text(*form->operations, fonts.fonts, matrix_concat(form->matrix, fit), new_text_extractor());
  reading_add_forms(doc, cache, resources, fonts, text, ReadPlace::annotation, out);
}

// page_shows reads what page |page| of |doc| shows, in drawing order: its
// content with the forms it draws where they are drawn, then its
// annotations' appearances in /Annots order, the glyphs inside |labelled|
// left out; none when its content cannot be read in full or shows more text
// than a page is read for.
std::optional<std::vector<ReadingShow>> reading_page_shows(const Document& doc, ObjectId page,
                                                           std::span<const Rect> labelled) {
  auto ids = doc.page_contents(page);
  if (!ids.ok()) return std::nullopt;
  const SharedContentRead read = shared_page_content_ops(doc, *ids);
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(read.get());
  if (parsed == nullptr || over_page_text_bound(parsed->operations)) return std::nullopt;
  const PageFonts fonts = page_font_map(doc, page);
  InterpretedText text = interpret_text(parsed->operations, fonts.fonts, Matrix::identity(), new_text_extractor());
  const std::vector<Dictionary> owned = inherited_resources_chain(doc, page);
  const std::vector<const Dictionary*> chain = page_resource_chain(owned);
  // One decoding budget serves the page's forms and its appearances.
  auto cache = std::make_shared<FormCache>();
  std::vector<ReadingShow> shows;
  reading_add_forms(doc, cache, chain, fonts, text, ReadPlace::page_content, shows);
  const Dictionary* page_dict = resolve_dict(doc, doc.find(page));
  const Array* annots = page_dict != nullptr ? resolve_array(doc, page_dict->get("Annots")) : nullptr;
  if (annots != nullptr) {
    const size_t count = std::min(annots->size(), kMaxCoverAnnotations);
    for (size_t k = 0; k < count; ++k) {
      const Dictionary* annot = resolve_dict(doc, &(*annots)[k]);
      if (annot == nullptr) continue;
      for (const Object* appearance : reading_appearance_streams(doc, *annot))
        reading_add_appearance(doc, cache, *annot, appearance, shows);
    }
  }
  drop_label_glyphs(shows, labelled);
  return shows;
}

// reading_key_of: |length| characters of |reading| from character |k| (fewer
// at its end), the key needles are found by.
std::string_view reading_key_of(const PageReading& reading, size_t k, size_t length) {
  const size_t start = reading.chars[k].start;
  const size_t end = k + length < reading.chars.size() ? reading.chars[k + length].start : reading.text.size();
  return std::string_view(reading.text).substr(start, end - start);
}

// ReadingNeedle: one distinct removed text looked for, the regions that
// removed it, and whether it is a short mark (fewer than
// kReadingOrderMinChars characters), looked for as a whole word.
struct ReadingNeedle {
  const RegionNeedle* text = nullptr;
  std::vector<size_t> regions;
  bool short_mark = false;
};

// The lines at the foot of a page and at the head of the next that a
// reading across the break may read past: a footnote's line and the page
// number, a running title and a blank rule's caption.
constexpr size_t kPageFurnitureLines = 3;

// ReadingFinding: where a region's removed text was read so far, and where
// its short mark was read as a word.
struct ReadingFinding {
  std::optional<std::pair<uint64_t, ReadPlace>> first;
  std::set<uint64_t> pages;
  bool short_read = false;
  std::set<uint64_t> short_pages;
};

// SurvivorSearch: every region's removed text, looked for in page readings
// one page at a time, and across each page break, and what was found.
class SurvivorSearch {
 public:
  // |marked| holds each region's text, the regions in the order a reader
  // reads them, so that a word marked in two halves is looked for whole.
  SurvivorSearch(size_t region_count, std::vector<MarkedText> marked) : found_(region_count) {
    // The distinct texts looked for, by their first characters: the same
    // name removed in many places is looked for once.
    std::map<std::string_view, size_t> index;
    auto look_for = [&](RegionNeedle needle, std::initializer_list<size_t> regions) {
      auto at = index.find(needle.text.view());
      if (at == index.end()) {
        // The index's key is a view of the text kept here, which never moves.
        owned_.push_back(std::make_unique<RegionNeedle>(std::move(needle)));
        const RegionNeedle* kept = owned_.back().get();
        at = index.emplace(kept->text.view(), distinct_.size()).first;
        distinct_.push_back({kept, {}, kept->chars < kReadingOrderMinChars});
      }
      std::vector<size_t>& of = distinct_[at->second].regions;
      for (const size_t region : regions) {
        if (std::find(of.begin(), of.end(), region) == of.end()) of.push_back(region);
      }
    };
    for (size_t k = 0; k < marked.size(); ++k) {
      const MarkedText& m = marked[k];
      if (m.region >= region_count) continue;
      RegionNeedle drawn = compact_needle(m.drawn.view());
      if (m.untexted || drawn.chars == 0 || !drawn.any_alphanumeric) continue;
      const bool whole = drawn.chars >= kReadingOrderMinChars;
      look_for(std::move(drawn), {m.region});
      if (!whole) continue;
      if (m.read) {
        RegionNeedle read = compact_needle(m.read->view());
        if (read.chars >= kReadingOrderMinChars) look_for(std::move(read), {m.region});
      }
      if (k + 1 < marked.size() && marked[k + 1].region < region_count) {
        if (std::optional<SensitiveText> joined = joined_text(m, marked[k + 1])) {
          RegionNeedle word = compact_needle(joined->view());
          if (word.chars >= kReadingOrderMinChars && word.any_alphanumeric)
            look_for(std::move(word), {m.region, marked[k + 1].region});
        }
      }
    }
    for (size_t n = 0; n < distinct_.size(); ++n) {
      const RegionNeedle& needle = *distinct_[n].text;
      size_t end = 0;
      for (size_t c = 0; c < kReadingOrderMinChars && end < needle.text.size(); ++c)
        next_code_point(needle.text.view(), end);
      by_key_[needle.text.view().substr(0, end)].push_back(n);
      has_short_ = has_short_ || distinct_[n].short_mark;
      longest_ = std::max(longest_, needle.chars);
    }
  }

  // empty: no region has a text to look for.
  bool empty() const { return distinct_.empty(); }
  // unfinished: the work bound was reached; nothing more is looked at.
  bool unfinished() const { return unfinished_; }

  // search looks for every text in |reading|, the text of page |page|.
  void search(const PageReading& reading, uint64_t page) {
    scan(reading, 0, reading.chars.size(),
         [&](size_t k, const ReadingNeedle& needle) { record(needle, page, reading.chars[k].place, std::nullopt); });
  }

  // search_across searches |reading|, the main reading of page |page|, as
  // search does, and across the break from the main reading of the page
  // before it, when that one was searched so: a name whose first half ends
  // one page and whose second half begins the next is read whole.
  // A reader going on across a page break reads past what stands between
  // the halves: a footnote, the page number and running title at the foot
  // of one page and the head of the next. So the page before is read on
  // from its end and from before each of its last lines, up to the seam
  // from before every line but its first, into this page's start and each
  // of its first lines, up to the same number.
  void search_across(const PageReading& reading, uint64_t page) {
    search(reading, page);
    if (unfinished_) return;
    if (!seams_.empty() && seam_page_ + 1 == page && !reading.chars.empty()) {
      for (const size_t start : line_cuts(reading, false)) {
        for (const Seam& seam : seams_) {
          PageReading across = seam.tail;
          const size_t cut = across.chars.size();
          across.append_chars(reading, start, start + std::min(reading.chars.size() - start, longest_));
          across.chars[cut].gap_before = true;
          // A match must begin before the break and end after it, and begin
          // where the kept tail lets its start be told (past its first
          // character, unless that is the page's first).
          scan(across, seam.whole ? 0 : 1, cut, [&](size_t k, const ReadingNeedle& needle) {
            if (k + needle.text->chars > cut) record(needle, seam_page_, across.chars[k].place, page);
          });
          if (unfinished_) return;
        }
      }
    }
    // The tails kept for the next page: enough to hold all but one
    // character of the longest text, and one before it to tell where a
    // word starts.
    seams_.clear();
    for (const size_t end : line_cuts(reading, true)) {
      const size_t tail = std::min(end, longest_ + 1);
      Seam& seam = seams_.emplace_back();
      seam.tail.append_chars(reading, end - tail, end);
      seam.whole = tail == end;
    }
    seam_page_ = page;
  }

  // page_unread: the page before the next one could not be read, so no
  // word is read across its breaks.
  void page_unread() { seams_.clear(); }

  // results: one entry per region, as find_reading_order_survivors says.
  std::vector<std::optional<ReadingSurvivor>> results() const {
    std::vector<std::optional<ReadingSurvivor>> out(found_.size());
    for (size_t region = 0; region < found_.size(); ++region) {
      const ReadingFinding& f = found_[region];
      if (f.first) {
        out[region] = ReadingSurvivor{reading_survivor_sentence(f.first->first, f.first->second),
                                      std::vector<uint64_t>(f.pages.begin(), f.pages.end())};
      } else if (unfinished_ && std::any_of(distinct_.begin(), distinct_.end(), [&](const ReadingNeedle& n) {
                   return std::find(n.regions.begin(), n.regions.end(), region) != n.regions.end();
                 })) {
        out[region] = ReadingSurvivor{std::string(kReadingSearchUnfinishedSentence), {}};
      } else if (f.short_read) {
        out[region] = ReadingSurvivor{std::string(kReadingTooShortSentence),
                                      std::vector<uint64_t>(f.short_pages.begin(), f.short_pages.end()), true};
      }
    }
    return out;
  }

 private:
  // scan looks for every text starting at characters [from, to) of
  // |reading| and calls |found|(k, needle) for each one read at character k.
  template <class F>
  void scan(const PageReading& reading, size_t from, size_t to, F&& found) {
    for (size_t k = from; k < to && !unfinished_; ++k) {
      if (budget_ == 0) {
        unfinished_ = true;
        return;
      }
      --budget_;
      // Short marks are found by their whole text, the others by their first
      // kReadingOrderMinChars characters.
      for (size_t length = has_short_ ? 1 : kReadingOrderMinChars;
           length <= kReadingOrderMinChars && k + length <= reading.chars.size(); ++length) {
        const auto candidates = by_key_.find(reading_key_of(reading, k, length));
        if (candidates == by_key_.end()) continue;
        for (size_t n : candidates->second) {
          const ReadingNeedle& needle = distinct_[n];
          if (needle.short_mark != (length < kReadingOrderMinChars)) continue;
          const uint64_t cost = needle.text->text.size();
          if (cost > budget_) {
            unfinished_ = true;
            return;
          }
          budget_ -= cost;
          if (reading.holds_at(*needle.text, k)) found(k, needle);
        }
      }
    }
  }

  // record notes |needle| read on |page| (and |also| when it was read across
  // the break into that page) at |place|.
  void record(const ReadingNeedle& needle, uint64_t page, ReadPlace place, std::optional<uint64_t> also) {
    for (size_t region : needle.regions) {
      ReadingFinding& f = found_[region];
      std::set<uint64_t>& pages = needle.short_mark ? f.short_pages : f.pages;
      if (needle.short_mark) {
        f.short_read = true;
      } else if (!f.first) {
        f.first.emplace(page, place);
      }
      for (const std::optional<uint64_t> p : {std::optional<uint64_t>(page), also}) {
        if (p && pages.size() < kReadingSurvivorMaxPages) pages.insert(*p);
      }
    }
  }

  std::vector<std::unique_ptr<RegionNeedle>> owned_;
  std::vector<ReadingNeedle> distinct_;
  std::unordered_map<std::string_view, std::vector<size_t>> by_key_;
  std::vector<ReadingFinding> found_;
  bool has_short_ = false;
  size_t longest_ = 0;  // characters of the longest text
  // Seam: the end of the page before, as its main reading read, up to one
  // of its cuts (line_cuts), and whether it holds all of the page up to it.
  struct Seam {
    PageReading tail;
    bool whole = false;
  };
  // line_cuts: where |reading| may be cut for a reading across a page
  // break: at its end and before each of its last kPageFurnitureLines
  // lines (|ends|), or at its start and after each of its first ones; a
  // cut always leaves one line of the page.
  static std::vector<size_t> line_cuts(const PageReading& reading, bool ends) {
    std::vector<size_t> cuts{ends ? reading.chars.size() : 0};
    const size_t lines = reading.line_starts.size();
    for (size_t k = 1; k <= kPageFurnitureLines && k < lines; ++k)
      cuts.push_back(reading.line_starts[ends ? lines - k : k]);
    return cuts;
  }
  std::vector<Seam> seams_;  // cut at each of the page before's line_cuts
  uint64_t seam_page_ = 0;
  uint64_t budget_ = kReadingOrderSearchBudget;
  bool unfinished_ = false;
};

// labelled_rects: by page, the regions that have a replacement label, their
// corners ordered.
std::map<size_t, std::vector<Rect>> labelled_rects(std::span<const RegionSpec> regions,
                                                   std::span<const PlacedLabel> labels) {
  std::map<size_t, std::vector<Rect>> labelled;
  for (const PlacedLabel& label : labels) {
    if (label.region >= regions.size()) continue;
    const RegionSpec& r = regions[label.region];
    labelled[r.page].push_back(Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height),
                                    std::max(r.x, r.x + r.width), std::max(r.y, r.y + r.height)});
  }
  return labelled;
}

// ReaderWord: one word of the independent reader, its box in the reader's
// space of the page (from the top left of the page as shown).
struct ReaderWord {
  std::string text;
  Rect box;
};

// ReaderPage: one page as the independent reader read it, words in its order.
struct ReaderPage {
  std::vector<ReaderWord> words;
};

// xml_attribute_number: the number in attribute |name| of the tag |tag|.
std::optional<double> xml_attribute_number(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + key.size();
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(tag.data() + start, tag.data() + end, value);
  if (ec != std::errc() || ptr != tag.data() + end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// xml_text: |text| with the XML escapes the reader writes read back.
std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.starts_with("#")) {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      uint32_t code = 0;
      const char* from = entity.data() + (hex ? 2 : 1);
      const auto [ptr, ec] = std::from_chars(from, entity.data() + entity.size(), code, hex ? 16 : 10);
      if (ec != std::errc() || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      append_utf8(out, static_cast<char32_t>(code));
    } else {
      out += text.substr(i, end - i + 1);
    }
    i = end + 1;
  }
  return out;
}

// reader_pages reads pdftotext's -bbox page: one ReaderPage per <page>, its
// words in order; none when the text is not that form.
std::optional<std::vector<ReaderPage>> reader_pages(std::string_view html) {
  std::vector<ReaderPage> pages;
  bool open = false;
  for (size_t at = 0;;) {
    const size_t tag = html.find('<', at);
    if (tag == std::string_view::npos) break;
    const size_t close = html.find('>', tag);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view element = html.substr(tag, close - tag + 1);
    at = close + 1;
    if (element.starts_with("<page ") || element == "<page>") {
      pages.emplace_back();
      open = true;
    } else if (element == "</page>") {
      open = false;
    } else if (element.starts_with("<word ")) {
      if (!open) return std::nullopt;
      const size_t end = html.find("</word>", at);
      if (end == std::string_view::npos) return std::nullopt;
      const auto x0 = xml_attribute_number(element, "xMin"), y0 = xml_attribute_number(element, "yMin");
      const auto x1 = xml_attribute_number(element, "xMax"), y1 = xml_attribute_number(element, "yMax");
      if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
      pages.back().words.push_back({xml_text(html.substr(at, end - at)), Rect{*x0, *y0, *x1, *y1}});
      at = end + 7;
    }
  }
  if (!html.empty() && html.find("<doc>") == std::string_view::npos) return std::nullopt;
  return pages;
}

// in_reader_space: |rect| (PDF user space of a page laid out by |geometry|)
// in the space the reader gives its words: from the top left of the page as
// it is shown, turned as /Rotate turns it.
Rect in_reader_space(const Rect& rect, const PageGeometry& g) {
  auto place = [&](double x, double y) -> std::pair<double, double> {
    switch (((g.quarter_turns % 4) + 4) % 4) {
      case 1:
        return {y - g.y0, x - g.x0};
      case 2:
        return {g.x1 - x, y - g.y0};
      case 3:
        return {g.y1 - y, g.x1 - x};
      default:
        return {x - g.x0, g.y1 - y};
    }
  };
  const auto [ax, ay] = place(rect.x0, rect.y0);
  const auto [bx, by] = place(rect.x1, rect.y1);
  return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

}  // namespace

std::vector<std::optional<ReadingSurvivor>> find_reading_order_survivors(const Document& doc,
                                                                         std::span<const RegionSpec> regions,
                                                                         const RemovedTexts& removed,
                                                                         std::span<const PlacedLabel> labels) {
  SurvivorSearch search(regions.size(), marked_texts(regions, removed));
  if (search.empty()) return search.results();
  const std::map<size_t, std::vector<Rect>> labelled = labelled_rects(regions, labels);
  const PageList pages = page_list(doc);
  for (size_t page = 0; page < pages.pages.size() && !search.unfinished(); ++page) {
    const auto labels_here = labelled.find(page);
    std::optional<std::vector<ReadingShow>> shows = reading_page_shows(
        doc, pages.pages[page],
        labels_here != labelled.end() ? std::span<const Rect>(labels_here->second) : std::span<const Rect>());
    if (!shows) {
      search.page_unread();
      continue;
    }
    bool all_finite = true;
    const std::vector<GlyphRun> runs = glyph_runs(*shows, all_finite);
    std::vector<ReadingShow>().swap(*shows);
    // The page is read across its breaks in reading order where every box
    // can be placed, else as drawn.
    if (all_finite) {
      search.search_across(read_in_order(runs), page);
      search.search(read_as_drawn(runs), page);
    } else {
      search.search_across(read_as_drawn(runs), page);
    }
  }
  return search.results();
}

std::vector<bool> short_mark_regions(std::span<const RegionSpec> regions, const RemovedTexts& removed) {
  std::vector<bool> out(regions.size(), false);
  for (const MarkedText& text : marked_texts(regions, removed)) {
    const RegionNeedle needle = compact_needle(text.drawn.view());
    out[text.region] = !text.untexted && needle.any_alphanumeric && needle.chars < kReadingOrderMinChars;
  }
  return out;
}

std::vector<std::optional<ReadingSurvivor>> find_text_survivors(std::span<const std::vector<std::string>> pages,
                                                                std::span<const std::string> marked) {
  std::vector<MarkedText> texts;
  for (size_t k = 0; k < marked.size(); ++k) {
    MarkedText& text = texts.emplace_back();
    text.region = k;
    text.drawn = SensitiveText(std::string_view(marked[k]));
  }
  SurvivorSearch search(marked.size(), std::move(texts));
  if (search.empty()) return search.results();
  for (size_t page = 0; page < pages.size() && !search.unfinished(); ++page) {
    PageReading reading;
    for (const std::string& line : pages[page]) {
      reading.break_line();
      reading.add(line, ReadPlace::page_content);
    }
    search.search_across(reading, page);
  }
  return search.results();
}

Result<std::vector<std::optional<ReadingSurvivor>>, EngineError> find_independent_reader_survivors(
    const Document& doc, const std::string& pdf_path, std::span<const RegionSpec> regions, const RemovedTexts& removed,
    std::span<const PlacedLabel> labels, const QpdfConfig& qpdf) {
  SurvivorSearch search(regions.size(), marked_texts(regions, removed));
  if (search.empty()) return search.results();
  auto unproven = [](const std::string& why) {
    return EngineError::verification("the output's text could not be read by an independent reader (pdftotext: " + why +
                                     "), so nothing about it is proven");
  };
  // pdftotext reads every font's tables anew on each page, in a process no
  // meter of ours sees: that reading is charged to the job's meter first,
  // and once it is spent the meter's owner ends the job.
  for (const ObjectId page : page_list(doc).pages) {
    if (!charge_work(WorkKind::TableEntries, page_font_table_entries(doc, page)))
      return fail(unproven("the file holds more font table entries than Veskar reads in a file of its size"));
  }
  auto dir = make_work_dir(kIndependentReaderDirPrefix);
  if (!dir) return fail(unproven(dir.error()));
  const std::string text_path = dir->file("text.html");
  auto run =
      run_poppler_tool(qpdf, {"pdftotext", {"-q", "-bbox", "-enc", "UTF-8"}, pdf_path, {text_path}}, qpdf_timeout());
  if (!run) {
    if (run.error().message == kQpdfCancelled) return fail(run.take_error());
    return fail(unproven(run.error().message));
  }
  if (run->status != 0 || run->outputs.size() != 1)
    return fail(unproven("it ended with status " + std::to_string(run->status)));
  const std::string_view html(reinterpret_cast<const char*>(run->outputs[0].data()), run->outputs[0].size());
  std::optional<std::vector<ReaderPage>> read = reader_pages(html);
  if (!read) return fail(unproven("its text could not be understood"));
  const PageList pages = page_list(doc);
  const std::map<size_t, std::vector<Rect>> labelled = labelled_rects(regions, labels);
  for (size_t page = 0; page < read->size() && !search.unfinished(); ++page) {
    // Words inside a labelled region are the label the engine drew there.
    std::vector<Rect> skip;
    if (const auto here = labelled.find(page); here != labelled.end()) {
      const std::optional<PageGeometry> geometry =
          page < pages.pages.size() ? page_box_and_rotation(doc, pages.pages[page]) : std::nullopt;
      if (geometry) {
        for (const Rect& r : here->second) skip.push_back(in_reader_space(r, *geometry));
      }
    }
    PageReading reading;
    const ReaderWord* before = nullptr;
    for (const ReaderWord& word : (*read)[page].words) {
      const double x = (word.box.x0 + word.box.x1) / 2, y = (word.box.y0 + word.box.y1) / 2;
      if (std::any_of(skip.begin(), skip.end(),
                      [&](const Rect& r) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; }))
        continue;
      // The reader's words run along a line; one that starts back to the
      // left or off the line of the word before begins another.
      if (before == nullptr || word.box.x0 < before->box.x0 || y < before->box.y0 || y > before->box.y1) {
        reading.break_line();
      } else {
        reading.break_word();
      }
      reading.add(word.text, ReadPlace::independent_reader);
      before = &word;
    }
    search.search_across(reading, page);
  }
  return search.results();
}

}  // namespace veskar
