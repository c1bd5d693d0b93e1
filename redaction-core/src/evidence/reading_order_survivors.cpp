// The page text is read with the interpreter, fonts and form walk the page's
// own detection uses. Lines are put together from runs of glyphs rather than
// whole shows: producers draw a line's words out of order inside one TJ
// (Ghostscript steps back within the array), which reads whole in every
// extractor. A reader reads what a form draws and what an annotation's
// appearance shows as part of the page, so both are read here too, and on
// every page: a copy of a name on another page is as readable as one beside
// the mark. Its copies of the removed text live in wiping buffers.
#include "veskar/evidence/reading_order_survivors.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "veskar/base/utf8.hpp"
#include "veskar/base/wiping_allocator.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/content/walker_paths.hpp"
#include "veskar/detect/covered_pass.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/detect/form_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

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
  }
  return where + ": the page's text, read in reading order (or in the order it is drawn), still holds it";
}

namespace {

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

// for_each_compared calls |f| with the characters |c| is compared as: its
// letters as read (a ligature as its letters), each case-folded in full
// (locale-independent): a name removed as "Alice Smith" still reads in a
// copy set in capitals, and "Straße" in "STRASSE".
template <class F>
void for_each_compared(char32_t c, F&& f) {
  for (const char32_t letter : as_read(c)) {
    if (letter < 0x80) {
      f(letter >= 'A' && letter <= 'Z' ? letter + ('a' - 'A') : letter);
      continue;
    }
    UChar in[2];
    int32_t in_size = 0;
    U16_APPEND_UNSAFE(in, in_size, static_cast<UChar32>(letter));
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t out_size = u_strFoldCase(out, 8, in, in_size, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || out_size > 8) {
      f(letter);
      continue;
    }
    for (int32_t i = 0; i < out_size;) {
      UChar32 folded;
      U16_NEXT(out, i, out_size, folded);
      f(static_cast<char32_t>(folded));
    }
  }
}

// RegionNeedle: a region's removed text without white space or invisible
// characters, compared as for_each_compared says, and whether it begins and
// ends with a letter or digit.
struct RegionNeedle {
  SensitiveText text;
  size_t chars = 0;
  bool any_alphanumeric = false;
  bool first_alphanumeric = false;
  bool last_alphanumeric = false;
  bool untexted = false;  // a glyph without Unicode text was removed
};

// append_compact appends the characters of |text| that are neither white
// space nor invisible, compared as for_each_compared says, each as
// well-formed UTF-8, to |needle|.
void append_compact(RegionNeedle& needle, std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c) || is_invisible_char(c)) continue;
    for_each_compared(c, [&](char32_t letter) {
      const bool alphanumeric = is_alphanumeric(letter);
      if (needle.chars == 0) needle.first_alphanumeric = alphanumeric;
      needle.last_alphanumeric = alphanumeric;
      needle.any_alphanumeric = needle.any_alphanumeric || alphanumeric;
      ++needle.chars;
      append_utf8(needle.text, letter);
    });
  }
}

// PageReading: a page's text in one order without white space or invisible
// characters, compared as for_each_compared says; for each character kept,
// where it starts, whether white space came before it, whether it is a
// letter or digit, and what drew it.
struct PageReading {
  struct Char {
    size_t start = 0;
    bool gap_before = false;
    bool alphanumeric = false;
    ReadPlace place = ReadPlace::page_content;
  };
  std::string text;
  std::vector<Char> chars;
  bool gap = false;

  // add appends |piece|, drawn at |place|.
  void add(std::string_view piece, ReadPlace place) {
    for (size_t pos = 0; pos < piece.size();) {
      const char32_t c = next_code_point(piece, pos);
      if (is_invisible_char(c)) continue;
      if (is_white_space(c)) {
        gap = true;
        continue;
      }
      for_each_compared(c, [&](char32_t letter) {
        chars.push_back({text.size(), gap, is_alphanumeric(letter), place});
        append_utf8(text, letter);
        gap = false;
      });
    }
  }
  // break_word: what comes next is a word of its own.
  void break_word() { gap = true; }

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
    if (before != nullptr && (step.new_line || gap_shows(before->last, run.first))) out.break_word();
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
    if (before != nullptr && (!rect_is_finite(before->last) || !rect_is_finite(run.first) ||
                              !on_one_line(before->last, run.first) || gap_shows(before->last, run.first))) {
      out.break_word();
    }
    out.add(run.text, run.place);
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

// ReadingNeedle: one distinct removed text looked for, and the regions that
// removed it.
struct ReadingNeedle {
  const RegionNeedle* text = nullptr;
  std::vector<size_t> regions;
};

// key_of: the first kReadingOrderMinChars characters of |reading| from
// character |k|, the key needles are found by.
std::string_view reading_key_of(const PageReading& reading, size_t k) {
  const size_t start = reading.chars[k].start;
  const size_t end = k + kReadingOrderMinChars < reading.chars.size() ? reading.chars[k + kReadingOrderMinChars].start
                                                                      : reading.text.size();
  return std::string_view(reading.text).substr(start, end - start);
}

// ReadingFinding: where a region's removed text was read so far.
struct ReadingFinding {
  std::optional<std::pair<uint64_t, ReadPlace>> first;
  std::set<uint64_t> pages;
};

}  // namespace

std::vector<std::optional<ReadingSurvivor>> find_reading_order_survivors(const Document& doc,
                                                                         std::span<const RegionSpec> regions,
                                                                         const RemovedTexts& removed,
                                                                         std::span<const PlacedLabel> labels) {
  std::vector<std::optional<ReadingSurvivor>> out(regions.size());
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
  // The distinct texts looked for, by their first characters: the same
  // name removed in many places is looked for once.
  std::vector<ReadingNeedle> distinct;
  {
    std::map<std::string_view, size_t> index;
    for (const auto& [region, needle] : needles) {
      const RegionNeedle& drawn = needle.drawn;
      if (drawn.untexted || drawn.chars < kReadingOrderMinChars || !drawn.any_alphanumeric) continue;
      for (const RegionNeedle* text : {&needle.drawn, needle.read ? &*needle.read : nullptr}) {
        if (text == nullptr || text->chars < kReadingOrderMinChars) continue;
        auto [at, added] = index.try_emplace(text->text.view(), distinct.size());
        if (added) distinct.push_back({text, {}});
        std::vector<size_t>& of = distinct[at->second].regions;
        if (of.empty() || of.back() != region) of.push_back(region);
      }
    }
  }
  if (distinct.empty()) return out;
  std::unordered_map<std::string_view, std::vector<size_t>> by_key;
  for (size_t n = 0; n < distinct.size(); ++n) {
    const std::string_view text = distinct[n].text->text.view();
    size_t end = 0;
    for (size_t c = 0; c < kReadingOrderMinChars; ++c) next_code_point(text, end);
    by_key[text.substr(0, end)].push_back(n);
  }

  std::map<size_t, std::vector<Rect>> labelled;
  for (const PlacedLabel& label : labels) {
    if (label.region >= regions.size()) continue;
    const RegionSpec& r = regions[label.region];
    labelled[r.page].push_back(Rect{std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height),
                                    std::max(r.x, r.x + r.width), std::max(r.y, r.y + r.height)});
  }
  std::vector<ReadingFinding> found(regions.size());
  const PageList pages = page_list(doc);
  uint64_t budget = kReadingOrderSearchBudget;
  bool unfinished = false;
  for (size_t page = 0; page < pages.pages.size() && !unfinished; ++page) {
    const auto labels_here = labelled.find(page);
    std::optional<std::vector<ReadingShow>> shows = reading_page_shows(
        doc, pages.pages[page],
        labels_here != labelled.end() ? std::span<const Rect>(labels_here->second) : std::span<const Rect>());
    if (!shows) continue;
    bool all_finite = true;
    const std::vector<GlyphRun> runs = glyph_runs(*shows, all_finite);
    std::vector<ReadingShow>().swap(*shows);
    std::optional<PageReading> in_order;
    if (all_finite) in_order.emplace(read_in_order(runs));
    const PageReading as_drawn = read_as_drawn(runs);
    for (const PageReading* reading : {in_order ? &*in_order : static_cast<const PageReading*>(nullptr), &as_drawn}) {
      if (reading == nullptr || reading->chars.size() < kReadingOrderMinChars) continue;
      for (size_t k = 0; k + kReadingOrderMinChars <= reading->chars.size(); ++k) {
        if (budget == 0) {
          unfinished = true;
          break;
        }
        --budget;
        const auto candidates = by_key.find(reading_key_of(*reading, k));
        if (candidates == by_key.end()) continue;
        for (size_t n : candidates->second) {
          const ReadingNeedle& needle = distinct[n];
          const uint64_t cost = needle.text->text.size();
          if (cost > budget) {
            unfinished = true;
            break;
          }
          budget -= cost;
          if (!reading->holds_at(*needle.text, k)) continue;
          for (size_t region : needle.regions) {
            ReadingFinding& f = found[region];
            if (!f.first) f.first.emplace(page, reading->chars[k].place);
            if (f.pages.size() < kReadingSurvivorMaxPages) f.pages.insert(page);
          }
        }
        if (unfinished) break;
      }
      if (unfinished) break;
    }
  }
  for (size_t region = 0; region < regions.size(); ++region) {
    const ReadingFinding& f = found[region];
    if (f.first) {
      out[region] = ReadingSurvivor{reading_survivor_sentence(f.first->first, f.first->second),
                                    std::vector<uint64_t>(f.pages.begin(), f.pages.end())};
    } else if (unfinished && std::any_of(distinct.begin(), distinct.end(), [&](const ReadingNeedle& n) {
                 return std::find(n.regions.begin(), n.regions.end(), region) != n.regions.end();
               })) {
      out[region] = ReadingSurvivor{std::string(kReadingSearchUnfinishedSentence), {}};
    }
  }
  return out;
}

}  // namespace veskar
