// The text interpreter: content operations in, positioned glyphs out. It
// follows the transformation matrix through q, Q and cm, the text state and
// text matrices through the text operators, shows text for Tj, TJ, ' and ",
// and records every Do with the transformation in force so that callers can
// descend into forms themselves. It is the one source of glyph geometry:
// the rewriter, the engine, detection and verification all take their glyph
// boxes from here, so that they agree glyph for glyph. Nothing here fails or
// warns; wrong operands degrade as documented per operator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Glyph boxes stand from 0.3 of the font size below the baseline to 0.9
// above it, whatever the font's metrics.
inline constexpr double kGlyphDescent = 0.3;
inline constexpr double kGlyphAscent = 0.9;

// What a region takes. A glyph's box is its share of the line's spacing,
// and on single-spaced text the boxes of two lines overlap: a box drawn
// over one line reaches into the next line's boxes where none of that
// line's ink is. So a region takes a glyph only when it covers a real part
// of the glyph's body: its extent along the baseline (the advance, widened
// to its ink where the font gives it) from the baseline up to the capital
// height, 0.7 of the font size, by more than kGlyphGraze of the font size
// each way. A region that only grazes a glyph's box (over its accents, or
// under its descenders), or only shares an edge with it, takes nothing; a
// glyph narrower than twice the graze is taken when the region crosses its
// middle. The rewriter removes exactly the glyphs regions take, and the
// check of an output finds exactly the glyphs left that a region would
// take, so the two agree glyph for glyph.
inline constexpr double kGlyphBodyTop = 0.7;
inline constexpr double kGlyphGraze = 0.05;

// glyph_body_takes is true when |region| takes a glyph whose body, already
// drawn in by the graze on every side, is |body|: the two overlap with
// room to spare (a shared edge is no overlap). Both normalised; a NaN
// coordinate takes nothing.
inline bool glyph_body_takes(const Rect& region, const Rect& body) {
  return region.x0 < body.x1 && body.x0 < region.x1 && region.y0 < body.y1 && body.y0 < region.y1;
}

// takes_any_glyph is glyph_body_takes for any of |regions|: rectangles, or
// values holding their rectangle as |rect| (such as page regions).
template <class Range>
bool takes_any_glyph(const Rect& body, const Range& regions) {
  return std::any_of(std::begin(regions), std::end(regions), [&](const auto& r) {
    if constexpr (requires { r.rect; }) {
      return glyph_body_takes(r.rect, body);
    } else {
      return glyph_body_takes(r, body);
    }
  });
}

// TextParams: the text state that q saves, Q restores and Do records.
// |font| is the selected font's record, shared, immutable, with the font map
// and every saved state: copying a font's tables at every q or Do would let a
// stream of q operators exhaust memory. nullptr stands for the default font
// record.
struct TextParams {
  std::shared_ptr<const FontInfo> font;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scale = 1;  // a factor: 1 is 100 percent
  double leading = 0;
  double rise = 0;
  bool invisible = false;  // render mode 3
};

// TextState: the working state of one interpretation.
struct TextState : TextParams {
  Matrix text_matrix;
  Matrix line_matrix;
  double position_uncertainty = 0;  // text-space units
};

// PlacedGlyph: one shown glyph. |box| is in the space of the initial CTM
// (for a page, its default user space without rotation).
// kMaxShowItems: the most glyphs and adjustments one text-showing operation
// may place: as many as one reading of content may hold operations.
inline constexpr uint64_t kMaxShowItems = 1'048'576;

struct PlacedGlyph {
  std::string code;  // 1 to 4 bytes
  std::optional<std::string> text;
  double advance = 0;  // text space, font size, scale and spacings applied
  Rect box;
  Rect body;                                         // what a region must overlap to take the glyph (glyph_body_takes)
  std::shared_ptr<const std::string> coverage_note;  // never while invisible
  // How far the glyph may really stand to the right of its computed place
  // because earlier glyphs on its line were placed with a guessed width.
  double position_uncertainty = 0;
  // The simple encoding's entry of a one-byte code of a simple font with a
  // usable ToUnicode; -1 otherwise.
  int32_t encoded_char = -1;
  bool unmappable = false;
  // encoded_char is the character of the standard glyph name by which a
  // viewer picks the glyph it draws, so the page shows that letter.
  bool drawn_by_name = false;
};

// ShownItem: a glyph, or an adjustment (text space) from a number in TJ.
struct ShownAdjustment {
  double displacement = 0;
};
using ShownItem = std::variant<PlacedGlyph, ShownAdjustment>;

// ShownText: one text-showing operation that showed at least one glyph.
struct ShownText {
  std::string op;  // "Tj", "TJ", "'" or "\""
  std::vector<ShownItem> items;
  size_t op_index = 0;
  double font_size = 0;
  double horizontal_scale = 1;
  // Device lengths (the space of the glyph boxes): one em along the
  // baseline, and the glyph box's height square to the baseline.
  double em_along = 0;
  double across = 0;
  // The font the show drew its glyphs in (null for the stand-in record).
  std::shared_ptr<const FontInfo> font;
  // The device direction (unit length) the pen moves along the baseline;
  // 0, 0 when the matrix collapses the baseline to a point.
  double along_x = 0;
  double along_y = 0;
};

// FormPlacement: one Do with a name operand (image or form alike).
struct FormPlacement {
  std::string name;  // without the slash
  size_t op_index = 0;
  Rect box;    // the unit square under the CTM
  Matrix ctm;  // the CTM in force
};

// ContentStart: what is in force where a content stream starts: for a page
// the identity and the starting parameters; for a form drawn by a Do, its
// /Matrix under the placement's CTM and the text state it inherits there.
struct ContentStart {
  Matrix ctm;
  TextParams params;
};

struct InterpretedText {
  std::vector<ShownText> shown;
  std::vector<FormPlacement> forms;
  std::vector<TextParams> form_states;  // one per placement: the state a form inherits
};

struct ExtractedText {
  std::vector<ShownText> shown;
  std::vector<FormPlacement> forms;
};

// ShowResult: what showing a string or an array gives before it is finished.
struct ShowResult {
  std::vector<ShownItem> items;
  double advance = 0;
  double position_uncertainty = 0;
};

// default_font_info returns the record that stands in for a font not in the
// map: 600 of 1000 units a glyph, every width a guess, no text.
FontInfo default_font_info();

// text_font returns the font of |params|: the default font record for nullptr.
const FontInfo& text_font(const TextParams& params);

// new_text_extractor returns the starting text parameters.
TextParams new_text_extractor();

// interpret_text returns the glyphs and placements of |ops| under |ctm|,
// starting from |params|.
InterpretedText interpret_text(std::span<const ContentOp> ops, const FontMap& fonts, const Matrix& ctm,
                               const TextParams& params);

// extract_page_text is interpret_text from the identity and the starting
// parameters, without the form states.
ExtractedText extract_page_text(std::span<const ContentOp> ops, const FontMap& fonts);

// GlyphPlace: where a glyph stands: its box, its position uncertainty and
// its body, as in PlacedGlyph.
struct GlyphPlace {
  Rect box;
  double position_uncertainty = 0;
  Rect body;
};

// ShowReach: a bound of what one show's glyphs cover: every glyph's box
// lies within |box|, and no glyph's position uncertainty exceeds
// |uncertainty| (0 or more). Every number of it is finite.
struct ShowReach {
  Rect box;
  double uncertainty = 0;
};

// extract_shown_text_where is extract_page_text's shown texts, only those
// whose glyph places |wanted| accepts. |wanted| is asked, in order, about
// every show that shows a glyph; a show it turns down costs no glyph
// records. Of a show taken, a glyph whose place |described| turns down gets
// its code, box, advance and uncertainty alone: no text, coverage note or
// encoded character, and unmappable false. |may_want|, when given, is asked
// first about a show's reach where it has one; a show it turns down is
// passed over without asking |wanted|, so it may turn down only a reach
// within which |wanted| would turn down, to no effect, any glyph places.
std::vector<ShownText> extract_shown_text_where(std::span<const ContentOp> ops, const FontMap& fonts,
                                                const std::function<bool(std::span<const GlyphPlace>)>& wanted,
                                                const std::function<bool(const GlyphPlace&)>& described,
                                                const std::function<bool(const ShowReach&)>& may_want = nullptr);
// take_shown_text_where hands each show extract_shown_text_where would
// return to |take| as soon as it is read, in the same order, and keeps none:
// a page's taken shows are not all held at once. With |start| the walk
// begins there instead of at the identity and the starting parameters.
void take_shown_text_where(std::span<const ContentOp> ops, const FontMap& fonts,
                           const std::function<bool(std::span<const GlyphPlace>)>& wanted,
                           const std::function<bool(const GlyphPlace&)>& described,
                           const std::function<bool(const ShowReach&)>& may_want,
                           const std::function<void(ShownText&)>& take, const ContentStart* start = nullptr);

// init_text_state returns a fresh working state.
TextState init_text_state();

// next_text_line moves to the next line (T*).
void next_text_line(TextState& state);

// GlyphMetricsCache: what one-byte codes measure (displacement, ink reach,
// doubt) under a font, size, spacings and scale, kept from show to show: a
// page shows few distinct codes many times, in few fonts and states. A walk
// over a page passes one to each of its shows; a show given none measures
// every code itself. The results are the same either way.
class GlyphMetricsCache {
 public:
  struct Metrics;
  struct Table;

  GlyphMetricsCache();
  ~GlyphMetricsCache();
  GlyphMetricsCache(const GlyphMetricsCache&) = delete;
  GlyphMetricsCache& operator=(const GlyphMetricsCache&) = delete;

  // table returns the table of |params|'s font and state, a fresh one (the
  // oldest reused) when none has them.
  Table& table(const TextParams& params);

 private:
  static constexpr size_t kTables = 8;
  std::vector<std::unique_ptr<Table>> tables_;
  size_t next_ = 0;  // the table reused next once all are in use
};

// show_text returns the glyphs of |bytes| shown in |state| under |ctm|, the
// total advance and the new uncertainty; the state is not changed.
ShowResult show_text(const TextState& state, const Matrix& ctm, std::string_view bytes,
                     GlyphMetricsCache* cache = nullptr);

// show_text_array is show_text for the elements of a TJ array.
ShowResult show_text_array(const TextState& state, const Matrix& ctm, std::span<const Object> elements,
                           GlyphMetricsCache* cache = nullptr);

// ShowAdvance: how far a show moves the pen (text space) and the
// uncertainty it leaves.
struct ShowAdvance {
  double advance = 0;
  double position_uncertainty = 0;
};

// show_text_boxes is show_text for a caller that needs only where the glyphs
// stand: it appends their boxes to |boxes|, each the box show_text gives,
// and with |bodies| their bodies there, in the same order. A caller that
// keeps only boxes meeting one of |near| (when not empty) may be left
// without the boxes of glyphs that could meet none of them; those it gets
// keep their order, and the pen and the uncertainty move on all the same.
ShowAdvance show_text_boxes(const TextState& state, const Matrix& ctm, std::string_view bytes, std::vector<Rect>& boxes,
                            GlyphMetricsCache* cache = nullptr, std::span<const Rect> near = {},
                            std::vector<Rect>* bodies = nullptr);

// show_text_array_boxes is show_text_boxes for the elements of a TJ array.
ShowAdvance show_text_array_boxes(const TextState& state, const Matrix& ctm, std::span<const Object> elements,
                                  std::vector<Rect>& boxes, GlyphMetricsCache* cache = nullptr,
                                  std::span<const Rect> near = {}, std::vector<Rect>* bodies = nullptr);

// finish_show records the operation in |shown| when it showed a glyph, then
// moves the text matrix by the advance and takes the new uncertainty.
void finish_show(std::vector<ShownText>& shown, TextState& state, size_t op_index, std::string_view op,
                 ShowResult result);

// snapshot_text_params returns the TextParams part of |state|.
TextParams snapshot_text_params(const TextState& state);

// glyph_extent returns the horizontal extent (x0, x1) in text space of a
// glyph at |pen| with |advance|, widened by its ink extents where known.
std::pair<double, double> glyph_extent(const TextState& state, std::string_view code, double pen, double advance);

// glyph_box returns the page-space box of the extent under the text matrix
// and |ctm|; coordinates that are not numbers are left out.
Rect glyph_box(const TextState& state, const Matrix& ctm, double x0, double x1);

// guessed_width_allowance returns one em in text space for a code placed
// with a guessed width, else 0.
double guessed_width_allowance(const TextState& state, std::string_view code);

}  // namespace veskar
