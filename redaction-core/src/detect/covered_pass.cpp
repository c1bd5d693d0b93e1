#include "veskar/detect/covered_pass.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "veskar/base/utf8.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/content/covered_text.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/paint_walker.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/detect/form_text.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/detect/invisible.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/detect/paint_index.hpp"
#include "veskar/detect/reader_fold.hpp"
#include "veskar/detect/text_string.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// Annotations that mark up text rather than draw over it, or draw nothing
// on the page itself.
constexpr std::string_view kNonCoveringSubtypes[] = {"Highlight", "Underline", "StrikeOut",
                                                     "Squiggly",  "Link",      "Popup"};
constexpr int64_t kHiddenOrNoView = 0x22;

size_t letters_and_digits(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) count += is_alphanumeric(next_code_point(text, pos)) ? 1 : 0;
  return count;
}

// quarter_page_area returns a quarter of the page's /MediaBox area, or none
// when the box cannot be read.
std::optional<double> quarter_page_area(const Document& doc, ObjectId page) {
  const Array* media = resolve_array(doc, inherited_page_attr(doc, page, "MediaBox"));
  if (media == nullptr) return std::nullopt;
  std::vector<double> n;
  for (const Object& element : *media) {
    if (std::optional<double> v = resolve_number(doc, &element)) n.push_back(*v);
  }
  if (n.size() != 4) return std::nullopt;
  const double width = n[2] - n[0], height = n[3] - n[1];
  if (!std::isfinite(width) || !std::isfinite(height) || width == 0 || height == 0) return std::nullopt;
  // A quarter turn swaps width and height, which leaves the area as it is.
  const double area = std::fabs(width) * std::fabs(height);
  if (!std::isfinite(area) || !(area > 0)) return std::nullopt;
  return area / 4;
}

uint8_t cover_class_of(const PaintRecord& paint, std::optional<double> quarter_area) {
  if (quarter_area && paint.box.width() * paint.box.height() >= *quarter_area) return kCoverPageSized;
  if (paint.colour_ok && paint.gray >= kLightFillMinGray) return kCoverLight;
  if (paint.colour_ok && paint.gray <= kDarkFillMaxGray) return kCoverDark;
  return kCoverOther;
}

// AppearanceText: one shown text of an annotation's appearance, with its
// paint-order key and the appearance stream, when it was read in full.
struct AppearanceText {
  PaintKey key;
  ShownText shown;
  std::optional<ObjectId> stream;
};

// PageCover: the working records of one page.
struct PageCover {
  const Document& doc;
  ObjectId page;
  std::shared_ptr<FormCache> forms = std::make_shared<FormCache>();
  WalkOutput paints;
  bool unproven = false;
  // The text annotation appearances draw, keyed after all page content:
  // glyphs that may lie over the page's own.
  std::vector<AppearanceText> appearance_texts;
};

// appearance_stream returns the normal appearance of |annot| to walk, or
// nullptr when it has none that could hide anything; a malformed one marks
// the page unproven.
const Object* appearance_stream(PageCover& cover, const Dictionary& annot) {
  const Document& doc = cover.doc;
  const Dictionary* ap = resolve_dict(doc, annot.get("AP"));
  if (ap == nullptr) return nullptr;
  const Object* normal = ap->get("N");
  const Object* resolved = resolve_object(doc, normal);
  if (resolved == nullptr) return nullptr;
  if (resolved->as_stream() != nullptr) return normal;
  const Dictionary* states = resolved->as_dict();
  if (states == nullptr) {
    cover.unproven = true;
    return nullptr;
  }
  const std::optional<std::string> state = resolve_name(doc, annot.get("AS"));
  if (!state) {
    cover.unproven = true;
    return nullptr;
  }
  const Object* chosen = states->get(*state);
  const Object* chosen_value = resolve_object(doc, chosen);
  if (chosen_value == nullptr) return nullptr;
  if (chosen_value->as_stream() == nullptr) {
    cover.unproven = true;
    return nullptr;
  }
  return chosen;
}

std::optional<Rect> annotation_rect(const Document& doc, const Dictionary& annot) {
  const Array* rect = resolve_array(doc, annot.get("Rect"));
  if (rect == nullptr || rect->size() != 4) return std::nullopt;
  double v[4];
  for (size_t k = 0; k < 4; ++k) {
    const std::optional<double> n = resolve_number(doc, &(*rect)[k]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[k] = *n;
  }
  return Rect{v[0], v[1], v[2], v[3]}.normalized();
}

// walk_annotation adds the paints of the annotation at |position| of /Annots.
// The appearances of annotations that mark text up rather than cover it are
// walked as overlays: no cover of their own, but not proof that what they
// lie over shows.
void walk_annotation(PageCover& cover, const Dictionary& annot, size_t position, uint64_t page_operations) {
  const Document& doc = cover.doc;
  bool overlay = false;
  if (const std::optional<std::string> subtype = resolve_name(doc, annot.get("Subtype"))) {
    overlay = std::find(std::begin(kNonCoveringSubtypes), std::end(kNonCoveringSubtypes), *subtype) !=
              std::end(kNonCoveringSubtypes);
  }
  if (const Object* flags = annot.get("F")) {
    const std::optional<int64_t> f = flags->as_integer();
    if (f && (*f & kHiddenOrNoView) != 0) return;
  }
  const Object* appearance = appearance_stream(cover, annot);
  if (appearance == nullptr) return;
  const std::optional<Rect> rect = annotation_rect(doc, annot);
  if (!rect) cover.unproven = true;

  // Loaded whatever the rectangle, so that a skipped annotation still spends
  // budget and a hostile page cannot load without bound.
  const Stream& stream = *resolve_object(doc, appearance)->as_stream();
  std::shared_ptr<const FormContent> form;
  if (std::optional<ObjectId> ref = appearance->as_reference()) {
    form = cached_form_content(doc, *ref, stream, *cover.forms);
  } else if (std::optional<FormContent> direct = load_form_content(doc, stream, *cover.forms)) {
    form = std::make_shared<const FormContent>(std::move(*direct));
  }
  if (!form) {
    cover.unproven = true;
    return;
  }
  if (form->partial) cover.unproven = true;
  if (!form->bbox) {
    cover.unproven = true;
    return;
  }
  if (!rect) return;

  // The appearance is fitted to the annotation's rectangle: its box under
  // its matrix is scaled and moved onto /Rect.
  const Rect placed = form->matrix.transform_rect(*form->bbox);
  if (!(placed.width() > 0) || !(placed.height() > 0)) return;
  const double sx = rect->width() / placed.width(), sy = rect->height() / placed.height();
  const Matrix fit{sx, 0, 0, sy, rect->x0 - sx * placed.x0, rect->y0 - sy * placed.y0};

  std::vector<const Dictionary*> own;
  if (const Dictionary* resources = resolve_dict(doc, stream.dict.get("Resources"))) own.push_back(resources);
  DetectPaintResources resources(doc, std::move(own), cover.forms);
  WalkState initial;
  initial.ctm = matrix_concat(form->matrix, fit);
  // A viewer clips the appearance to its box, which the fit lays on /Rect.
  initial.clip = Clip{{}, *rect};
  const uint64_t prefix[] = {page_operations + position};
  std::vector<ObjectId> form_stack;
  const size_t first = cover.paints.records.size();
  walk_paint_coverage(*form->operations, resources, initial, prefix, 0, form_stack, cover.paints);
  for (size_t k = first; overlay && k < cover.paints.records.size(); ++k) cover.paints.records[k].overlay = true;
  if (overlay) return;
  // Text the appearance draws (a stamp's or a free-text note's words) lies
  // over the page as its paths do.
  if (const Dictionary* own = resolve_dict(doc, stream.dict.get("Resources"))) {
    const FontResources fonts = resource_fonts(doc, *own);
    InterpretedText text = interpret_text(*form->operations, fonts.fonts, initial.ctm, TextParams{});
    const std::optional<ObjectId> stream_id = form->partial ? std::nullopt : appearance->as_reference();
    for (ShownText& shown : text.shown) {
      PaintKey key{prefix[0], shown.op_index};
      cover.appearance_texts.push_back({std::move(key), std::move(shown), stream_id});
    }
  }
}

void walk_annotations(PageCover& cover, uint64_t page_operations) {
  const Document& doc = cover.doc;
  const Dictionary* page = resolve_dict(doc, doc.find(cover.page));
  const Array* annots = page != nullptr ? resolve_array(doc, page->get("Annots")) : nullptr;
  if (annots == nullptr) return;
  if (annots->size() > kMaxCoverAnnotations) {
    cover.unproven = true;
    return;
  }
  for (size_t k = 0; k < annots->size(); ++k) {
    const Dictionary* annot = resolve_dict(doc, &(*annots)[k]);
    if (annot == nullptr) {
      cover.unproven = true;
      continue;
    }
    walk_annotation(cover, *annot, k, page_operations);
  }
}

// GlyphGroup: the glyphs of one shown text, with its paint-order key and
// its source among CoveredText::sources.
struct GlyphGroup {
  const PaintKey* key;
  const ShownText* shown;
  uint32_t source = kNoDrawnSource;
};

struct PendingRun {
  std::string text;
  std::vector<Rect> boxes;
  GlyphLine last;
  uint8_t cover_class = kNoCoverClass;
};

bool painted_path(const PaintRecord& paint) { return paint.source == PaintSource::Path && !paint.overlay; }

GlyphLine glyph_line(const PlacedGlyph& glyph, const ShownText& shown) {
  return GlyphLine{glyph.box, shown.along_x, shown.along_y, shown.em_along, shown.across};
}

// HiddenRun: hidden glyphs of one kind along one line, gathered into a hit.
// |visible| is the page's visible box.
struct HiddenRun {
  std::optional<Rect> visible;
  std::string text;
  std::vector<Rect> boxes;
  GlyphLine last;
  double em = 0;
  uint8_t kind = 0;

  void close(std::vector<HiddenText>& out, size_t page) {
    const std::string trimmed(trim_white_space(utf8_lossy(text)));
    const std::optional<Rect> box = union_box(boxes);
    const size_t letters = letters_and_digits(trimmed);
    if (!trimmed.empty() && letters >= kRunLetters && box && !cut_at_edge(*box, letters))
      out.push_back({page, kind, trimmed, *box});
    text.clear();
    boxes.clear();
    em = 0;
  }
  // cut_at_edge: whether the run is one letter or digit just past the
  // visible page's edge, within an em of it: a word the edge cuts, as a
  // margin note set against the page's edge is cut, shows the rest of
  // itself on the page.
  bool cut_at_edge(const Rect& box, size_t letters) const {
    if (kind != kHiddenOffPage || letters != 1 || !visible || !(em > 0)) return false;
    const Rect near{visible->x0 - em, visible->y0 - em, visible->x1 + em, visible->y1 + em};
    return near.intersection(box).width() > 0 && near.intersection(box).height() > 0;
  }
  void add(std::vector<HiddenText>& out, size_t page, uint8_t glyph_kind, const PlacedGlyph& glyph,
           const ShownText& shown) {
    const GlyphLine line = glyph_line(glyph, shown);
    if (!boxes.empty() && (glyph_kind != kind || !continues_line(last, line))) close(out, page);
    kind = glyph_kind;
    text += glyph_text_or_code(glyph);
    boxes.push_back(glyph.box);
    last = line;
    em = std::max(em, shown.em_along);
  }
};

bool accent_like(std::string_view text);

// claims_beyond_glyph: whether |glyph|, a glyph its simple font's encoding
// names as one character that is no ligature (its compatibility
// decomposition is that one character), has text claiming more characters
// than that (marks left out). A glyph drawn as "A" that a reader extracts as
// "ana@" shows no one the words a reader recovers.
bool claims_beyond_glyph(const PlacedGlyph& glyph, std::string_view text) {
  if (glyph.encoded_char < 0 || text.size() < 2) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || nfkd == nullptr) return false;
  auto characters = [&](const icu::UnicodeString& s) {
    icu::UnicodeString decomposed;
    UErrorCode st = U_ZERO_ERROR;
    nfkd->normalize(s, decomposed, st);
    if (U_FAILURE(st)) return int32_t{0};
    int32_t n = 0;
    for (int32_t i = 0; i < decomposed.length();) {
      const UChar32 c = decomposed.char32At(i);
      i += U16_LENGTH(c);
      if (u_charType(c) != U_NON_SPACING_MARK && u_charType(c) != U_ENCLOSING_MARK) ++n;
    }
    return n;
  };
  if (characters(icu::UnicodeString(static_cast<UChar32>(glyph.encoded_char))) != 1) return false;
  return characters(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))) > 1;
}

// folded_letters returns |s| as a reader compares letters: folded as every
// comparison of what a reader reads is (reader_fold.hpp: compatibility
// forms such as superior figures and the long s, case), then without marks
// (each folded letter canonically decomposed), and the dotless i and j
// taken for their dotted letters.
std::u32string folded_letters(const icu::UnicodeString& s) {
  std::u32string out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) return out;
  std::string text;
  s.toUTF8String(text);
  fold_for_reading(text, [&](char32_t folded, size_t) {
    icu::UnicodeString decomposed;
    if (!nfd->getDecomposition(static_cast<UChar32>(folded), decomposed)) decomposed = static_cast<UChar32>(folded);
    for (int32_t i = 0; i < decomposed.length();) {
      UChar32 c = decomposed.char32At(i);
      i += U16_LENGTH(c);
      if (u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK) continue;
      if (c == 0x0131) c = U'i';
      if (c == 0x0237) c = U'j';
      out.push_back(static_cast<char32_t>(c));
    }
  });
  return out;
}

// claims_another_letter: whether |glyph|, drawn as the letter or digit of
// the standard glyph name a viewer picks it by, has text claiming one other
// letter or digit. The page shows "A" where a reader extracts "j": no one
// sees the words a reader recovers. Letters the same but for case, accents
// or a compatibility form are the letter drawn.
bool claims_another_letter(const PlacedGlyph& glyph, std::string_view text) {
  if (!glyph.drawn_by_name || glyph.encoded_char < 0 || text.empty()) return false;
  // Most glyphs are ASCII drawn and claimed: compared without ICU.
  auto ascii_folded = [](int32_t c) -> int32_t {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : -1;
  };
  if (glyph.encoded_char < 0x80) {
    const int32_t drawn = ascii_folded(glyph.encoded_char);
    if (drawn < 0) return false;
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
      const int32_t claimed = ascii_folded(static_cast<unsigned char>(text[0]));
      return claimed >= 0 && claimed != drawn;
    }
  }
  const std::u32string drawn = folded_letters(icu::UnicodeString(static_cast<UChar32>(glyph.encoded_char)));
  if (drawn.size() != 1 || !u_isalnum(static_cast<UChar32>(drawn[0]))) return false;
  const std::u32string claimed =
      folded_letters(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
  return claimed.size() == 1 && u_isalnum(static_cast<UChar32>(claimed[0])) && claimed != drawn;
}

// GlyphAt: where a copy of the file finds a glyph's code: its source
// (kNoDrawnSource when none can be rewritten), its show's operation there
// and the code's first byte among the show's string bytes.
struct GlyphAt {
  uint32_t source = kNoDrawnSource;
  size_t op = 0;
  size_t byte = 0;
};

// drawn_glyph describes |glyph| of a show for the renderer's confirmation.
// A glyph that does not advance is judged, as the rules judge it, on a box
// a quarter of its em to each side.
DrawnGlyph drawn_glyph(const PlacedGlyph& glyph, const ShownText& shown, size_t page, uint32_t show, uint8_t rules_kind,
                       const GlyphAt& at, std::optional<int> mode) {
  const std::string text = glyph_text_or_code(glyph);
  DrawnGlyph d;
  Rect box = glyph.box;
  if (!(box.width() > 0)) box = Rect{box.x0 - shown.em_along / 4, box.y0, box.x1 + shown.em_along / 4, box.y1};
  d.x0 = static_cast<float>(box.x0);
  d.y0 = static_cast<float>(box.y0);
  d.x1 = static_cast<float>(box.x1);
  d.y1 = static_cast<float>(box.y1);
  d.em = static_cast<float>(shown.em_along);
  d.across = static_cast<float>(shown.across);
  d.page = static_cast<uint32_t>(page);
  d.show = show;
  // A code no copy of the file could find again (or draw in its mode) is
  // left without a source: the drawing then leaves its glyph unconfirmed.
  if (at.source != kNoDrawnSource && at.op <= UINT32_MAX && at.byte <= UINT16_MAX && glyph.code.size() <= 4 && mode &&
      *mode >= 0 && *mode <= 7) {
    d.mode = static_cast<uint8_t>(*mode);
    d.source = at.source;
    d.op = static_cast<uint32_t>(at.op);
    d.code_at = static_cast<uint16_t>(at.byte);
    d.code_size = static_cast<uint8_t>(glyph.code.size());
  }
  auto in_127ths = [](double v) { return static_cast<int8_t>(std::clamp(std::lround(v * 127), -127L, 127L)); };
  if (std::isfinite(shown.along_x) && std::isfinite(shown.along_y)) {
    d.along_x = in_127ths(shown.along_x);
    d.along_y = in_127ths(shown.along_y);
  }
  d.text_hash = static_cast<uint32_t>(std::hash<std::string>{}(text));
  d.characters = static_cast<uint8_t>(std::min<size_t>(count_visible_units(text), 255));
  d.letters = static_cast<uint8_t>(std::min<size_t>(letters_and_digits(text), 255));
  d.rules_kind = rules_kind;
  d.blank = trim_white_space(utf8_lossy(text)).empty();
  d.mark = accent_like(text);
  d.overclaims = glyph.text && claims_beyond_glyph(glyph, *glyph.text);
  d.claims_other = glyph.text && claims_another_letter(glyph, *glyph.text);
  return d;
}

// A glyph lies under later glyphs when they hold this share of its box.
constexpr double kGlyphCoverFraction = 0.9;

// accent_like: whether |text| begins with a mark or a modifier (a combining
// accent, a spacing circumflex or tilde).
bool accent_like(std::string_view text) {
  size_t pos = 0;
  const auto c = static_cast<UChar32>(next_code_point(text, pos));
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_MODIFIER_SYMBOL || type == U_MODIFIER_LETTER;
}

// GlyphMarks: every glyph of a page as a mark that may lie over an earlier
// glyph: text drawn over text hides it as a box does (a row of block
// glyphs, a second line printed on the first). A glyph's key is its show's
// followed by its place in the show; glyphs that follow one another along
// one line, in one show or in many, share a line number.
class GlyphMarks {
 public:
  // |groups| are the page's glyphs, in the order over() is asked about
  // them; |more| are further glyphs that may lie over them.
  GlyphMarks(std::span<const GlyphGroup> groups, std::span<const GlyphGroup> more) {
    for (std::span<const GlyphGroup> list : {groups, more}) add(list);
    index_.emplace(marks_);
  }

  // over: whether later glyphs that draw something else lie over nearly
  // all of the glyph at |position| (in the order the constructor met them).
  // A glyph box is the whole em, not the ink, so only glyphs that hold the
  // box between them count, and never an accent or a mark set over a
  // letter (as TeX composes accented letters).
  bool over(size_t position) const {
    const PaintRecord& mine = marks_[position];
    const double area = mine.box.width() * mine.box.height();
    if (!(area > 0)) return false;
    double held = 0;
    // Glyphs stacked on one spot are each other's candidates: the pairs
    // compared are charged to the job's work meter, which a page of
    // thousands of glyphs drawn on one place spends.
    const std::vector<uint32_t> candidates = index_->candidates(mine.box);
    if (!charge_work(WorkKind::Glyphs, candidates.size())) return false;
    for (uint32_t p : candidates) {
      const PaintRecord& other = marks_[p];
      if (!key_greater(other.key, mine.key)) continue;
      // Glyphs of one line follow each other along it, however it is split
      // into shows; slanted or tight ones overlap their neighbours' boxes
      // without hiding them.
      if (lines_[p] == lines_[position]) continue;
      // The same character printed again (as a bolder stroke) hides
      // nothing; a blank draws nothing.
      const std::string& text = texts_[p];
      if (text == texts_[position] || trim_white_space(text).empty() || accent_like(text)) continue;
      held += overlap_fraction(mine.box, other.box) * area;
    }
    return held >= kGlyphCoverFraction * area;
  }

 private:
  void add(std::span<const GlyphGroup> groups) {
    for (const GlyphGroup& group : groups) {
      uint64_t ordinal = 0;
      for (const ShownItem& item : group.shown->items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph == nullptr) continue;
        PaintRecord mark;
        mark.key = *group.key;
        mark.key.push_back(ordinal++);
        mark.box = glyph->box;
        marks_.push_back(std::move(mark));
        texts_.push_back(glyph_text_or_code(*glyph));
        const GlyphLine line = glyph_line(*glyph, *group.shown);
        if (lines_.empty()) {
          lines_.push_back(0);
        } else {
          lines_.push_back(continues_line(last_, line) ? lines_.back() : lines_.back() + 1);
        }
        last_ = line;
      }
    }
  }

  std::vector<PaintRecord> marks_;
  std::vector<std::string> texts_;
  std::vector<uint32_t> lines_;  // each glyph's line number
  GlyphLine last_;
  std::optional<PaintIndex> index_;
};

}  // namespace

// Glyphs whose baselines lie within this angle's cosine of one another run
// the same way: about 10 degrees, wider than the rounding of a stored
// direction, narrower than the steps of text set along a curve.
constexpr double kSameDirection = 0.985;

bool continues_line(const GlyphLine& last, const GlyphLine& next) {
  if (!(last.along_x * next.along_x + last.along_y * next.along_y >= kSameDirection)) return false;
  const double dx = (next.box.x0 + next.box.x1 - last.box.x0 - last.box.x1) / 2;
  const double dy = (next.box.y0 + next.box.y1 - last.box.y0 - last.box.y1) / 2;
  const double square = dy * last.along_x - dx * last.along_y;
  const double along = dx * last.along_x + dy * last.along_y;
  return std::fabs(square) <= 0.5 * std::min(last.across, next.across) && along >= -0.5 * std::max(last.em, next.em);
}

GlyphLine DrawnGlyph::line() const {
  const double length = std::hypot(along_x, along_y);
  if (!(length > 0)) return GlyphLine{box(), 0, 0, em, across};
  return GlyphLine{box(), along_x / length, along_y / length, em, across};
}

void record_text_run(RunContext& context, std::string& text, std::vector<Rect>& boxes, uint8_t& cover_class) {
  const uint8_t given = cover_class;
  const std::string lossy = utf8_lossy(text);
  const std::string trimmed(trim_white_space(lossy));
  const std::optional<Rect> box = union_box(boxes);
  text.clear();
  boxes.clear();
  cover_class = kNoCoverClass;
  if (trimmed.empty() || letters_and_digits(trimmed) < kRunLetters || !box) return;

  const std::string visible = strip_invisible(trimmed).text;
  std::string kind = "text";
  for (const Detector& detector : context.detectors) {
    bool found = false;
    const SearchEnd end = detector.full.for_each_match(
        visible,
        [&](size_t start, size_t stop) {
          if (!found && stop > start &&
              checksum_passes(detector.validator, std::string_view(visible).substr(start, stop - start)))
            found = true;
        },
        context.limits);
    if (end == SearchEnd::Limited) context.limited = true;
    if (found) {
      kind = detector.kind;
      break;
    }
  }
  context.hits.push_back(PageHit{std::move(kind), trimmed, context.page, box->x0, box->y0, box->x1 - box->x0,
                                 box->y1 - box->y0, true, given == kNoCoverClass ? kCoverOther : given});
}

namespace {

// resource_forms returns the Form XObjects that |chain| lists by reference.
std::vector<ObjectId> resource_forms(const Document& document, std::span<const Dictionary> chain) {
  std::vector<ObjectId> forms;
  for (const Dictionary& resources : chain) {
    const Dictionary* xobjects = resolve_dict(document, resources.get("XObject"));
    if (xobjects == nullptr) continue;
    for (const DictEntry& entry : xobjects->entries()) {
      const std::optional<ObjectId> ref = entry.value.as_reference();
      const Object* value = ref ? resolve_object(document, &entry.value) : nullptr;
      const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
      if (stream == nullptr) continue;
      const std::optional<std::string> subtype = resolve_name(document, stream->dict.get("Subtype"));
      if (subtype && *subtype == "Form") forms.push_back(*ref);
    }
  }
  return forms;
}

}  // namespace

CoveredText find_covered_text(const Document& document, std::span<const Detector> detectors,
                              const RegexLimits& limits) {
  CoveredText result;
  std::set<size_t> unproven;
  // Forms some page or appearance draws, and the forms each walked page's
  // resources offer: one that nothing draws is reported on its first page.
  std::set<ObjectId> drawn;
  std::vector<std::pair<size_t, std::vector<ObjectId>>> offered;
  const PageList list = page_list(document);
  if (list.incomplete) unproven.insert(list.pages.size());
  GlyphFaces faces;
  std::map<DrawnSource, uint32_t> source_numbers;
  auto source_of = [&](ObjectId id, bool page) {
    const auto [at, added] =
        source_numbers.emplace(DrawnSource{id, page}, static_cast<uint32_t>(result.sources.size()));
    if (added) result.sources.push_back(DrawnSource{id, page});
    return at->second;
  };

  for (size_t i = 0; i < list.pages.size(); ++i) {
    const ObjectId page = list.pages[i];
    const PageFonts fonts = page_font_map(document, page);

    std::optional<HeldOperations> ops;
    bool ops_whole = false;
    auto ids = document.page_contents(page);
    if (ids.ok()) {
      SharedContentRead read = shared_page_content_ops(document, *ids);
      if (std::holds_alternative<ContentParsed<ContentOp>>(*read)) {
        ops.emplace(std::move(read));
        ops_whole = true;
      } else {
        unproven.insert(i);
        if (std::holds_alternative<ContentUndecoded>(*read)) {
          const DecodedStream joined =
              concat_page_content(ModelContentStreams{&document}, std::span<const ObjectId>(*ids));
          if (auto partial = partial_content_ops(joined)) ops.emplace(std::move(*partial));
        }
      }
    } else {
      unproven.insert(i);
    }
    if (!ops) continue;
    if (over_page_text_bound(*ops)) {
      unproven.insert(i);
      result.text_bound_pages.push_back(i);
      continue;
    }

    const InterpretedText text = interpret_text(*ops, fonts.fonts, Matrix::identity(), new_text_extractor());

    PageCover cover{document, page};
    cover.paints.record_hidden = true;
    const std::vector<Dictionary> owned = inherited_resources_chain(document, page);
    const std::vector<const Dictionary*> chain = page_resource_chain(owned);
    DetectPaintResources resources(document, chain, cover.forms);
    page_paint_records(*ops, resources, cover.paints);
    walk_annotations(cover, ops->size());
    // One record list and budget serve the page and its appearances: a walk
    // that stopped short anywhere leaves the page unproven.
    if (cover.unproven || cover.paints.incomplete) unproven.insert(i);

    // Pages without a painted path have nothing a cover could hide, and
    // are judged for hidden text only.
    const bool painted = std::any_of(cover.paints.records.begin(), cover.paints.records.end(), painted_path);
    if (painted && !text_fully_mapped(fonts, text.shown)) unproven.insert(i);

    FormTextWalk form_walk(document, cover.forms);
    collect_form_texts(form_walk, chain, fonts, text.forms, text.form_states, {}, 0);
    if (painted && form_walk.incomplete) unproven.insert(i);
    drawn.insert(cover.paints.drawn_forms.begin(), cover.paints.drawn_forms.end());
    offered.emplace_back(i, resource_forms(document, owned));

    std::vector<PaintKey> page_keys;
    page_keys.reserve(text.shown.size());
    for (const ShownText& shown : text.shown) page_keys.push_back({shown.op_index});
    std::vector<GlyphGroup> groups;
    groups.reserve(text.shown.size() + form_walk.texts.size());
    const uint32_t page_source = ops_whole ? source_of(page, true) : kNoDrawnSource;
    for (size_t k = 0; k < text.shown.size(); ++k) groups.push_back({&page_keys[k], &text.shown[k], page_source});
    for (const FormText& form_text : form_walk.texts) {
      groups.push_back({&form_text.key_path, &form_text.shown,
                        form_text.stream ? source_of(*form_text.stream, false) : kNoDrawnSource});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const GlyphGroup& a, const GlyphGroup& b) {
      return std::lexicographical_compare(a.key->begin(), a.key->end(), b.key->begin(), b.key->end());
    });

    const std::optional<double> quarter_area = quarter_page_area(document, page);
    const PaintIndex index(cover.paints.records);
    const std::optional<Rect> visible = page_visible_box(document, page);
    const HiddenTextJudge judge(document, cover.paints, index, visible, quarter_area);
    std::vector<GlyphGroup> appearance_groups;
    for (const AppearanceText& a : cover.appearance_texts) {
      appearance_groups.push_back({&a.key, &a.shown, a.stream ? source_of(*a.stream, false) : kNoDrawnSource});
    }
    const GlyphMarks marks(groups, appearance_groups);
    size_t glyph_position = 0;
    RunContext context{result.hits, i, detectors, limits};
    PendingRun run;
    HiddenRun hidden{visible};
    auto close = [&] {
      if (!run.text.empty() || !run.boxes.empty()) record_text_run(context, run.text, run.boxes, run.cover_class);
    };
    auto count_unseen = [&](const PlacedGlyph& glyph) {
      size_t& units = result.unseen_units[i];
      units += std::min(count_visible_units(glyph_text_or_code(glyph)), SIZE_MAX - units);
    };
    auto covers = [&](uint32_t p, const Rect& box, const PaintKey& key) {
      const PaintRecord& paint = cover.paints.records[p];
      // Paint inside a text clip shows only in the clip's glyphs: the
      // drawing of the page, not its box, tells what it covers.
      return painted_path(paint) && !paint.text_clipped && paint_covers_text(paint, box, key);
    };
    // Text the rules find visible goes to the renderer to confirm; so does
    // text drawn only as a clip, which shows wherever later paint fills it.
    uint32_t show_number = 0;
    auto confirm = [&](const PlacedGlyph& glyph, const GlyphGroup& group, const GlyphAt& at,
                       std::optional<uint8_t> kind) {
      const std::optional<int> mode = judge.render_mode(*group.key);
      if (!kind) {
        result.drawn.push_back(drawn_glyph(glyph, *group.shown, i, show_number, kDrawnRulesVisible, at, mode));
      } else if (*kind == kHiddenInvisibleMode && mode == 7) {
        result.drawn.push_back(drawn_glyph(glyph, *group.shown, i, show_number, *kind, at, mode));
      } else {
        return false;
      }
      result.drawn.back().face = faces.face_of(group.shown->font, glyph);
      return true;
    };
    WorkCharge compared(WorkKind::Glyphs);
    bool stopped = false;
    for (const GlyphGroup& group : groups) {
      if (stopped || work_stopped()) {
        unproven.insert(i);
        break;
      }
      ++show_number;
      GlyphAt at{group.source, group.shown->op_index, 0};
      for (const ShownItem& item : group.shown->items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph == nullptr) continue;
        const size_t position = glyph_position++;
        const GlyphAt here = at;
        at.byte += glyph->code.size();
        const std::vector<uint32_t> candidates = painted ? index.candidates(glyph->box) : std::vector<uint32_t>{};
        // The paints each glyph is compared with are charged like the
        // glyphs stacked under it (see GlyphMarks::over); once the meter is
        // spent, or the time is up, the page is left unproven and the
        // meter's or the deadline's owner ends the job.
        if (!compared.add(candidates.size() + 1)) {
          stopped = true;
          break;
        }
        auto first = std::find_if(candidates.begin(), candidates.end(),
                                  [&](uint32_t p) { return covers(p, glyph->box, *group.key); });
        // Tints hide nothing alone; stacked until too little shows through,
        // they cover as paint of a colour not established does.
        const bool tinted_away =
            first == candidates.end() && tints_hide_text(cover.paints.records, candidates, glyph->box, *group.key);
        if (first == candidates.end() && !tinted_away) {
          close();
          std::optional<uint8_t> kind =
              judge.judge(GlyphShape{glyph->box, group.shown->em_along, group.shown->across}, *group.key);
          if (!kind && marks.over(position)) kind = kUnprovenCover;
          if (kind) count_unseen(*glyph);
          if (confirm(*glyph, group, here, kind)) {
            hidden.close(result.hidden, i);
          } else {
            hidden.add(result.hidden, i, *kind, *glyph, *group.shown);
          }
          continue;
        }
        hidden.close(result.hidden, i);
        count_unseen(*glyph);
        const GlyphLine line = glyph_line(*glyph, *group.shown);
        if (!run.boxes.empty() && !continues_line(run.last, line)) close();
        run.last = line;
        uint8_t glyph_class = tinted_away ? kCoverOther : cover_class_of(cover.paints.records[*first], quarter_area);
        for (auto later = tinted_away ? candidates.end() : std::next(first); later != candidates.end(); ++later) {
          if (covers(*later, glyph->box, *group.key))
            glyph_class = std::max(glyph_class, cover_class_of(cover.paints.records[*later], quarter_area));
        }
        run.cover_class = run.cover_class == kNoCoverClass ? glyph_class : std::max(run.cover_class, glyph_class);
        run.text += glyph_text_or_code(*glyph);
        run.boxes.push_back(glyph->box);
      }
    }
    close();
    hidden.close(result.hidden, i);
    // Readers extract the words an appearance draws as the page's own: words
    // it draws where no one sees them are hidden text as well.
    for (const GlyphGroup& group : appearance_groups) {
      ++show_number;
      const ShownText& shown = *group.shown;
      GlyphAt at{group.source, shown.op_index, 0};
      for (const ShownItem& item : shown.items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph == nullptr) continue;
        const GlyphAt here = at;
        at.byte += glyph->code.size();
        const std::optional<uint8_t> kind =
            judge.judge(GlyphShape{glyph->box, shown.em_along, shown.across}, *group.key);
        if (kind) count_unseen(*glyph);
        if (confirm(*glyph, group, here, kind)) {
          hidden.close(result.hidden, i);
          continue;
        }
        hidden.add(result.hidden, i, *kind, *glyph, shown);
      }
    }
    hidden.close(result.hidden, i);
    if (context.limited) unproven.insert(i);
  }
  std::set<ObjectId> reported;
  for (const auto& [page, forms] : offered) {
    for (const ObjectId form : forms) {
      if (drawn.contains(form) || !reported.insert(form).second) continue;
      result.hidden.push_back({page, kHiddenUndrawnForm, "form " + std::to_string(form.number), Rect{}});
    }
  }
  std::stable_sort(result.hidden.begin(), result.hidden.end(),
                   [](const HiddenText& a, const HiddenText& b) { return a.page < b.page; });
  result.unproven_pages.assign(unproven.begin(), unproven.end());
  result.faces = faces.take();
  return result;
}

}  // namespace veskar
