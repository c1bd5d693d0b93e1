#include "veskar/content/text_interpreter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "veskar/base/work_meter.hpp"
#include "veskar/content/read.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

double operand(const ContentOp& op, size_t i) { return operand_f32(std::span<const Object>(op.operands), i); }

Matrix matrix_operands(const ContentOp& op) {
  return Matrix{operand(op, 0), operand(op, 1), operand(op, 2), operand(op, 3), operand(op, 4), operand(op, 5)};
}

const std::shared_ptr<const FontInfo>& shared_default_font() {
  static const std::shared_ptr<const FontInfo> font = std::make_shared<const FontInfo>(default_font_info());
  return font;
}

void copy_params(TextParams& into, const TextParams& from) {
  into.font = from.font;
  into.font_size = from.font_size;
  into.char_spacing = from.char_spacing;
  into.word_spacing = from.word_spacing;
  into.horizontal_scale = from.horizontal_scale;
  into.leading = from.leading;
  into.rise = from.rise;
  into.invisible = from.invisible;
}

// text_interpreter_ink gives, for a code whose ink the font knows, how far
// its extent reaches left (|low|, at most 0) and right (|far|) of the pen.
bool text_interpreter_ink(const TextState& state, const FontInfo& font, uint32_t value, double advance, double& low,
                          double& far) {
  const auto it = font.ink_extents.find(value);
  if (it == font.ink_extents.end()) return false;
  const double scale = state.font_size * state.horizontal_scale / font.units_per_em;
  const double left = it->second.first * scale;
  const double right = it->second.second * scale;
  far = advance < right ? right : advance;
  if (std::isnan(far)) far = advance;
  low = std::min(left, 0.0);
  return true;
}

std::pair<double, double> text_interpreter_extent(const TextState& state, const FontInfo& font, uint32_t value,
                                                  double pen, double advance) {
  double low = 0;
  double far = 0;
  if (text_interpreter_ink(state, font, value, advance, low, far)) return {pen + low, pen + far};
  return {pen, pen + advance};
}

double text_interpreter_allowance(const TextState& state, const FontInfo& font, uint32_t value) {
  if (font.default_width_estimated && font.widths.count(value) == 0) return state.font_size * state.horizontal_scale;
  return 0;
}

}  // namespace

// The metrics of a code: its displacement, the reach of its ink from the
// pen when the font knows it (|inked|), and the doubt it adds to the glyphs
// after it. No member initialisers: a table's entries are written before
// they are read.
struct GlyphMetricsCache::Metrics {
  double displacement;
  double low;
  double far;
  double allowance;
  bool inked;
};

// Table: one font and text state's metrics of the one-byte codes measured
// so far. It holds the font, so that no other font can take its address
// while the table names the font by it.
struct GlyphMetricsCache::Table {
  std::shared_ptr<const FontInfo> font;
  const FontInfo* info = nullptr;
  std::array<uint64_t, 4> state{};  // font size, spacings and scale, bit for bit
  std::array<uint64_t, 4> measured{};
  std::array<Metrics, 256> known;
};

GlyphMetricsCache::GlyphMetricsCache() = default;
GlyphMetricsCache::~GlyphMetricsCache() = default;

GlyphMetricsCache::Table& GlyphMetricsCache::table(const TextParams& params) {
  const FontInfo* info = &text_font(params);
  const std::array<uint64_t, 4> state = {
      std::bit_cast<uint64_t>(params.font_size), std::bit_cast<uint64_t>(params.char_spacing),
      std::bit_cast<uint64_t>(params.word_spacing), std::bit_cast<uint64_t>(params.horizontal_scale)};
  for (const std::unique_ptr<Table>& t : tables_) {
    if (t->info == info && t->state == state) return *t;
  }
  Table* t = nullptr;
  if (tables_.size() < kTables) {
    // Default-initialised: the entries are written before they are read.
    t = tables_.emplace_back(new Table).get();
  } else {
    t = tables_[next_].get();
    next_ = (next_ + 1) % kTables;
  }
  t->font = params.font;
  t->info = info;
  t->state = state;
  t->measured = {};
  return *t;
}

namespace {

// text_interpreter_box is the PointBounds of the four corners. It runs for
// every glyph, twice in a redaction, so corners that are all numbers, nearly
// always the case, take the same comparisons in the same order without the
// general form's tests. A sum is NaN when one of its terms is, so one test
// finds them; a sum that is NaN from infinities alone takes the general
// form, which gives the same box.
Rect text_interpreter_box(const Matrix& m, double x0, double x1, double y0, double y1) {
  const std::array<double, 2> p0 = m.apply(x0, y0);
  const std::array<double, 2> p1 = m.apply(x1, y0);
  const std::array<double, 2> p2 = m.apply(x1, y1);
  const std::array<double, 2> p3 = m.apply(x0, y1);
  if (std::isnan(p0[0] + p0[1] + p1[0] + p1[1] + p2[0] + p2[1] + p3[0] + p3[1])) {
    PointBounds b;
    b.add(p0);
    b.add(p1);
    b.add(p2);
    b.add(p3);
    return b.box;
  }
  // std::min and std::max by value: each keeps its first operand on a tie.
  auto low = [](double a, double b) { return b < a ? b : a; };
  auto high = [](double a, double b) { return a < b ? b : a; };
  return Rect{low(low(low(p0[0], p1[0]), p2[0]), p3[0]), low(low(low(p0[1], p1[1]), p2[1]), p3[1]),
              high(high(high(p0[0], p1[0]), p2[0]), p3[0]), high(high(high(p0[1], p1[1]), p2[1]), p3[1])};
}

// The per-glyph arithmetic of every show, shared by the full glyph records
// and the boxes alone so that both place each glyph at the same point. The
// text matrix cannot change within one show, so its product with the CTM
// and the glyphs' vertical extent are taken once per string.
struct TextShowRun {
  const TextState& state;
  const FontInfo& font;
  GlyphMetricsCache::Table& table;
  Matrix m;
  double y0;
  double y1;
  double body_y0;  // the body's band, drawn in by the graze
  double body_y1;
  double graze_along;  // the graze along the baseline, text space
  double advance = 0;
  double position_uncertainty = 0;
  double first_uncertainty = 0;       // position_uncertainty at the start
  GlyphMetricsCache::Metrics longer;  // a longer code's, measured each time

  TextShowRun(const TextState& s, const Matrix& ctm, double uncertainty, GlyphMetricsCache& cache)
      : state(s),
        font(text_font(s)),
        table(cache.table(s)),
        m(matrix_concat(s.text_matrix, ctm)),
        y0(s.rise - kGlyphDescent * s.font_size),
        y1(s.rise + kGlyphAscent * s.font_size),
        body_y0(s.rise + kGlyphGraze * s.font_size),
        body_y1(s.rise + (kGlyphBodyTop - kGlyphGraze) * s.font_size),
        graze_along(std::fabs(kGlyphGraze * s.font_size * s.horizontal_scale)),
        position_uncertainty(uncertainty),
        first_uncertainty(uncertainty) {}

  GlyphMetricsCache::Metrics measure(std::string_view code, uint32_t value) const {
    GlyphMetricsCache::Metrics g;
    g.displacement = code_displacement(font, code, value, state.font_size, state.char_spacing, state.word_spacing,
                                       state.horizontal_scale);
    g.low = 0;
    g.far = 0;
    g.inked = text_interpreter_ink(state, font, value, g.displacement, g.low, g.far);
    g.allowance = text_interpreter_allowance(state, font, value);
    return g;
  }

  // metrics returns what |code| measures: for a one-byte code, from the
  // table once it has been measured under this font and state. The look-up
  // is the common case and stays small; measuring is kept out of its way.
  const GlyphMetricsCache::Metrics& metrics(std::string_view code, uint32_t value) {
    if (code.size() == 1 && (table.measured[value >> 6] & (uint64_t{1} << (value & 63))) != 0) {
      return table.known[value];
    }
    return learn(code, value);
  }

  [[gnu::noinline]] const GlyphMetricsCache::Metrics& learn(std::string_view code, uint32_t value) {
    if (code.size() != 1) {
      longer = measure(code, value);
      return longer;
    }
    table.known[value] = measure(code, value);
    table.measured[value >> 6] |= uint64_t{1} << (value & 63);
    return table.known[value];
  }

  // codes counts the codes of |bytes|.
  size_t codes(std::string_view bytes) const {
    if (!font.composite) return bytes.size();
    size_t n = 0;
    for (size_t at = 0; at < bytes.size(); ++n) at += code_length(font, bytes.substr(at));
    return n;
  }

  // pens calls on_pen(code, value, displacement, x0, x1, uncertainty) for
  // each code of |bytes|: the horizontal extent (text space) its box spans
  // and the uncertainty as it stands before the glyph; then moves the pen
  // and the uncertainty on.
  template <class OnPen>
  void pens(std::string_view bytes, OnPen&& on_pen) {
    size_t at = 0;
    while (at < bytes.size()) {
      // A simple font's codes are its bytes: code_length and code_value
      // would give the same, a call apiece for every glyph. The views are
      // built directly: |at| is within |bytes|, and substr's check of it is
      // a call of its own.
      const std::string_view rest(bytes.data() + at, bytes.size() - at);
      const std::string_view code(rest.data(), font.composite ? std::min(code_length(font, rest), rest.size()) : 1);
      at += code.size();
      const uint32_t value = font.composite ? code_value(code) : static_cast<uint8_t>(code[0]);
      const GlyphMetricsCache::Metrics& g = metrics(code, value);
      const double x0 = g.inked ? advance + g.low : advance;
      const double x1 = advance + (g.inked ? g.far : g.displacement);
      on_pen(code, value, g.displacement, x0, x1, position_uncertainty);
      advance += g.displacement;
      position_uncertainty += g.allowance;
    }
  }

  // box is the box of a glyph whose extent pens gave.
  Rect box(double x0, double x1) const { return text_interpreter_box(m, x0, x1, y0, y1); }

  // body is the body of a glyph whose extent pens gave, drawn in by the
  // graze along the baseline; a glyph too narrow for that keeps the line
  // through its middle.
  Rect body(double x0, double x1) const {
    double low = std::min(x0, x1) + graze_along;
    double high = std::max(x0, x1) - graze_along;
    if (!(low <= high)) low = high = (x0 + x1) / 2;
    return text_interpreter_box(m, low, high, body_y0, body_y1);
  }

  // glyphs calls on_glyph(code, value, displacement, box, body, uncertainty)
  // for each code of |bytes| as pens does, with the glyph's box and body.
  template <class OnGlyph>
  void glyphs(std::string_view bytes, OnGlyph&& on_glyph) {
    pens(bytes,
         [&](std::string_view code, uint32_t value, double displacement, double x0, double x1, double uncertainty) {
           on_glyph(code, value, displacement, box(x0, x1), body(x0, x1), uncertainty);
         });
  }

  // restart moves the pen and the uncertainty back to the show's start.
  void restart() {
    advance = 0;
    position_uncertainty = first_uncertainty;
  }

  // adjustment moves the pen by a TJ number and returns the displacement.
  double adjustment(std::span<const Object> elements, const Object& element) {
    const double n = operand_f32(elements, static_cast<size_t>(&element - elements.data()));
    const double d = (n / -1000) * state.font_size * state.horizontal_scale;
    advance += d;
    return d;
  }
};

// TextShowSpan gathers the extents pens gives for the glyphs of one show
// and the largest positive uncertainty among them, for the show's reach.
struct TextShowSpan {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  double doubt = 0;
  bool lost = false;  // an extent was not a number

  void add(double x0, double x1, double uncertainty) {
    lost = lost || std::isnan(x0) || std::isnan(x1);
    low = std::min(low, std::min(x0, x1));
    high = std::max(high, std::max(x0, x1));
    if (uncertainty > doubt) doubt = uncertainty;
  }
};

// text_interpreter_reach returns a box holding the box of every glyph whose
// extent |span| gathered under |run|, or none when the show placed no glyph
// or some number involved is not finite; those shows are taken glyph by
// glyph. A glyph's corners are those of the span's, with its extent's ends
// for the span's, and each coordinate of a corner is the same sums of the
// same products, rounding in the same direction, so it never falls outside
// the span's corners; the slack covers a compiler that fuses the products
// of one and not the other.
std::optional<ShowReach> text_interpreter_reach(const TextShowRun& run, const TextShowSpan& span) {
  if (span.lost || !(span.low <= span.high) || !std::isfinite(span.doubt)) return std::nullopt;
  const std::array<double, 2> p0 = run.m.apply(span.low, run.y0);
  const std::array<double, 2> p1 = run.m.apply(span.high, run.y0);
  const std::array<double, 2> p2 = run.m.apply(span.high, run.y1);
  const std::array<double, 2> p3 = run.m.apply(span.low, run.y1);
  // A sum is finite only when each of its terms is.
  if (!std::isfinite(p0[0] + p0[1] + p1[0] + p1[1] + p2[0] + p2[1] + p3[0] + p3[1])) return std::nullopt;
  Rect box{std::min(std::min(p0[0], p1[0]), std::min(p2[0], p3[0])),
           std::min(std::min(p0[1], p1[1]), std::min(p2[1], p3[1])),
           std::max(std::max(p0[0], p1[0]), std::max(p2[0], p3[0])),
           std::max(std::max(p0[1], p1[1]), std::max(p2[1], p3[1]))};
  const double largest = std::max(std::max(-box.x0, box.x1), std::max(-box.y0, box.y1));  // no coordinate is larger
  const double slack = 1e-9 * (1 + largest);
  box = Rect{box.x0 - slack, box.y0 - slack, box.x1 + slack, box.y1 + slack};
  return ShowReach{box, span.doubt};
}

// text_interpreter_boxes appends to |boxes| the box of each glyph |show|
// places with |run|, but none when |near| holds rectangles and the show's
// reach meets none of them: no box of it could meet one either. The reach
// is found by a first pass that only moves the pen; a show that may meet
// one is then placed again from its start.
template <class Show>
void text_interpreter_boxes(TextShowRun& run, std::vector<Rect>& boxes, std::vector<Rect>* bodies,
                            std::span<const Rect> near, Show&& show) {
  auto place = [&](std::string_view, uint32_t, double, double x0, double x1, double) {
    boxes.push_back(run.box(x0, x1));
    if (bodies != nullptr) bodies->push_back(run.body(x0, x1));
  };
  if (!near.empty()) {
    TextShowSpan span;
    show([&](std::string_view, uint32_t, double, double x0, double x1, double) { span.add(x0, x1, 0); });
    const std::optional<ShowReach> reach = text_interpreter_reach(run, span);
    if (reach && !touches_any(reach->box, near)) return;
    run.restart();
  }
  show(place);
}

// TextGlyphRecord fills the record of each glyph of one show from its code
// and where the show placed it.
struct TextGlyphRecord {
  const FontInfo& font;
  bool visible;
  bool encoded;

  explicit TextGlyphRecord(const TextShowRun& run)
      : font(run.font),
        visible(!run.state.invisible),
        encoded(!font.composite && !font.tounicode_unusable && font.simple_encoding) {}

  // A glyph not |described| gets its code and place alone. Runs once per
  // glyph of every rewritten show: the string and variant helpers it uses
  // are taken in rather than called.
  [[gnu::flatten]] void operator()(std::vector<ShownItem>& items, std::string_view code, uint32_t value,
                                   double displacement, const Rect& box, const Rect& body, double uncertainty,
                                   bool described = true) const {
    PlacedGlyph& glyph = std::get<PlacedGlyph>(items.emplace_back(std::in_place_type<PlacedGlyph>));
    glyph.code.append(code);  // fresh and short: no general replace
    glyph.box = box;
    glyph.body = body;
    glyph.advance = displacement;
    glyph.position_uncertainty = uncertainty;
    if (!described) return;
    const std::string* text = code_text(font, value);
    if (text != nullptr) glyph.text = *text;
    if (visible) glyph.coverage_note = code_coverage_note(font, code, value);
    glyph.unmappable = glyph.coverage_note != nullptr || text_unmappable(font, text != nullptr);
    if (encoded && code.size() == 1) {
      const auto byte = static_cast<uint8_t>(code[0]);
      glyph.encoded_char = (*font.simple_encoding)[byte];
      glyph.drawn_by_name = font.drawn_by_name[byte];
    }
  }
};

// show_string appends the glyphs of |bytes| to |out|, running pen and
// uncertainty on.
void show_string(TextShowRun& run, std::string_view bytes, std::vector<ShownItem>& items) {
  const TextGlyphRecord record(run);
  run.glyphs(bytes, [&](std::string_view code, uint32_t value, double displacement, const Rect& box, const Rect& body,
                        double uncertainty) { record(items, code, value, displacement, box, body, uncertainty); });
}

}  // namespace

FontInfo default_font_info() {
  FontInfo font;
  font.default_width = 600;
  font.units_per_em = 1000;
  font.default_width_estimated = true;
  return font;
}

const FontInfo& text_font(const TextParams& params) {
  return params.font != nullptr ? *params.font : *shared_default_font();
}

TextParams new_text_extractor() {
  TextParams params;
  params.font = shared_default_font();
  return params;
}

TextState init_text_state() {
  TextState state;
  state.font = shared_default_font();
  return state;
}

void next_text_line(TextState& state) {
  state.line_matrix = matrix_concat(Matrix::translation(0, -state.leading), state.line_matrix);
  state.text_matrix = state.line_matrix;
  state.position_uncertainty = 0;
}

TextParams snapshot_text_params(const TextState& state) {
  TextParams params;
  copy_params(params, state);
  return params;
}

std::pair<double, double> glyph_extent(const TextState& state, std::string_view code, double pen, double advance) {
  return text_interpreter_extent(state, text_font(state), code_value(code), pen, advance);
}

Rect glyph_box(const TextState& state, const Matrix& ctm, double x0, double x1) {
  return text_interpreter_box(matrix_concat(state.text_matrix, ctm), x0, x1,
                              state.rise - kGlyphDescent * state.font_size,
                              state.rise + kGlyphAscent * state.font_size);
}

double guessed_width_allowance(const TextState& state, std::string_view code) {
  return text_interpreter_allowance(state, text_font(state), code_value(code));
}

namespace {

// pay_for_show charges the job's work meter for a show of |glyphs| codes
// and |numbers| adjustments before any of them is placed: a placed glyph
// takes a record of its own in every reading. A show of more than
// kMaxShowItems spends the meter outright, as an operation past the cap ends
// a reading. False when the meter is spent: nothing of the show is placed,
// and the meter's owner ends the job.
bool pay_for_show(uint64_t glyphs, uint64_t numbers) {
  const WorkKind kind = numbers > glyphs ? WorkKind::Values : WorkKind::Glyphs;
  if (glyphs + numbers > kMaxShowItems) return charge_work(kind, UINT64_MAX);
  return charge_work(kind, glyphs + numbers);
}

// array_items counts the codes and the numbers of a TJ array.
std::pair<uint64_t, uint64_t> array_items(const TextShowRun& run, std::span<const Object> elements) {
  uint64_t glyphs = 0, numbers = 0;
  for (const Object& element : elements) {
    if (const PdfString* s = element.as_string()) {
      glyphs += run.codes(s->bytes);
    } else if (element.is_number()) {
      ++numbers;
    }
  }
  return {glyphs, numbers};
}

}  // namespace

ShowResult show_text(const TextState& state, const Matrix& ctm, std::string_view bytes, GlyphMetricsCache* cache) {
  GlyphMetricsCache own;
  TextShowRun run(state, ctm, state.position_uncertainty, cache != nullptr ? *cache : own);
  ShowResult out;
  if (!pay_for_show(run.codes(bytes), 0)) return out;
  out.items.reserve(run.codes(bytes));
  show_string(run, bytes, out.items);
  out.advance = run.advance;
  out.position_uncertainty = run.position_uncertainty;
  return out;
}

ShowResult show_text_array(const TextState& state, const Matrix& ctm, std::span<const Object> elements,
                           GlyphMetricsCache* cache) {
  GlyphMetricsCache own;
  TextShowRun run(state, ctm, state.position_uncertainty, cache != nullptr ? *cache : own);
  ShowResult out;
  const auto [glyphs, numbers] = array_items(run, elements);
  if (!pay_for_show(glyphs, numbers)) return out;
  out.items.reserve(glyphs + numbers);
  for (const Object& element : elements) {
    if (const PdfString* s = element.as_string()) {
      show_string(run, s->bytes, out.items);
    } else if (element.is_number()) {
      out.items.emplace_back(ShownAdjustment{run.adjustment(elements, element)});
    }
  }
  out.advance = run.advance;
  out.position_uncertainty = run.position_uncertainty;
  return out;
}

ShowAdvance show_text_boxes(const TextState& state, const Matrix& ctm, std::string_view bytes, std::vector<Rect>& boxes,
                            GlyphMetricsCache* cache, std::span<const Rect> near, std::vector<Rect>* bodies) {
  GlyphMetricsCache own;
  TextShowRun run(state, ctm, state.position_uncertainty, cache != nullptr ? *cache : own);
  if (!pay_for_show(run.codes(bytes), 0)) return ShowAdvance{run.advance, run.position_uncertainty};
  text_interpreter_boxes(run, boxes, bodies, near, [&](auto&& add) { run.pens(bytes, add); });
  return ShowAdvance{run.advance, run.position_uncertainty};
}

ShowAdvance show_text_array_boxes(const TextState& state, const Matrix& ctm, std::span<const Object> elements,
                                  std::vector<Rect>& boxes, GlyphMetricsCache* cache, std::span<const Rect> near,
                                  std::vector<Rect>* bodies) {
  GlyphMetricsCache own;
  TextShowRun run(state, ctm, state.position_uncertainty, cache != nullptr ? *cache : own);
  const auto [glyphs, numbers] = array_items(run, elements);
  if (!pay_for_show(glyphs, numbers)) return ShowAdvance{run.advance, run.position_uncertainty};
  text_interpreter_boxes(run, boxes, bodies, near, [&](auto&& add) {
    for (const Object& element : elements) {
      if (const PdfString* s = element.as_string()) {
        run.pens(s->bytes, add);
      } else if (element.is_number()) {
        run.adjustment(elements, element);
      }
    }
  });
  return ShowAdvance{run.advance, run.position_uncertainty};
}

namespace {

// text_interpreter_record adds the show to |shown| when it showed a glyph;
// |m| is the text matrix under the CTM the show was drawn with.
void text_interpreter_record(std::vector<ShownText>& shown, const TextState& state, const Matrix& m, size_t op_index,
                             std::string_view op, std::vector<ShownItem>&& items) {
  bool any_glyph = false;
  for (const ShownItem& item : items) {
    if (std::holds_alternative<PlacedGlyph>(item)) {
      any_glyph = true;
      break;
    }
  }
  if (!any_glyph) return;
  ShownText text;
  text.op = std::string(op);
  text.items = std::move(items);
  text.op_index = op_index;
  text.font_size = state.font_size;
  text.horizontal_scale = state.horizontal_scale;
  // The glyphs' parallelogram: one em along the baseline, and the glyph
  // box's height measured square to it (a box's bounds alone do not show a
  // matrix that flattens it onto a slanted line).
  const double along = std::hypot(m.a, m.b);
  const double height = (kGlyphAscent + kGlyphDescent) * std::fabs(state.font_size);
  text.em_along = along * std::fabs(state.font_size * state.horizontal_scale);
  text.across = along > 0 ? std::fabs(m.a * m.d - m.b * m.c) * height / along : 0;
  text.font = state.font;
  // Glyph displacements scale with the font size and the horizontal
  // scaling: a negative product moves the pen backwards along the baseline.
  const double sense = state.font_size * state.horizontal_scale < 0 ? -1 : 1;
  if (along > 0 && std::isfinite(along)) {
    text.along_x = sense * m.a / along;
    text.along_y = sense * m.b / along;
  }
  shown.push_back(std::move(text));
}

// text_interpreter_advance moves the text matrix on by a show's advance and
// takes the uncertainty it leaves.
void text_interpreter_advance(TextState& state, const ShowAdvance& moved) {
  state.text_matrix = matrix_concat(Matrix::translation(moved.advance, 0), state.text_matrix);
  state.position_uncertainty = moved.position_uncertainty;
}

}  // namespace

void finish_show(std::vector<ShownText>& shown, TextState& state, size_t op_index, std::string_view op,
                 ShowResult result) {
  text_interpreter_record(shown, state, state.text_matrix, op_index, op, std::move(result.items));
  text_interpreter_advance(state, ShowAdvance{result.advance, result.position_uncertainty});
}

namespace {

// text_interpreter_walk runs the text state through |ops| and hands each
// show and each Do to |shows|: text(state, ctm, index, op, bytes) and
// array(state, ctm, index, elements) return how far the show moved the pen,
// place(state, ctm, index, name) records a placement. Every caller that
// interprets text shares this one walk, so that they agree on the state
// each glyph is shown in.
template <class Shows>
void text_interpreter_walk(std::span<const ContentOp> ops, const FontMap& fonts, const Matrix& initial_ctm,
                           const TextParams& params, Shows& shows) {
  TextState state = init_text_state();
  copy_params(state, params);
  Matrix ctm = initial_ctm;
  std::vector<Matrix> ctm_stack;
  std::vector<TextParams> params_stack;

  auto set_line = [&](const Matrix& line) {
    state.line_matrix = line;
    state.text_matrix = line;
    state.position_uncertainty = 0;
  };
  auto show_operand = [&](size_t index, const ContentOp& op, size_t operand_index) {
    if (operand_index >= op.operands.size()) return;
    const PdfString* s = op.operands[operand_index].as_string();
    if (s == nullptr) return;
    text_interpreter_advance(state, shows.text(std::as_const(state), std::as_const(ctm), index, op.op, s->bytes));
  };

  for (size_t index = 0; index < ops.size(); ++index) {
    const ContentOp& op = ops[index];
    // Every operator that matters here has one or two bytes.
    if (op.op.size() > 2) continue;
    switch (op_key(op.op)) {
      case op_key("q"):
        ctm_stack.push_back(ctm);
        params_stack.push_back(snapshot_text_params(state));
        break;
      case op_key("Q"):
        if (!ctm_stack.empty()) {
          ctm = ctm_stack.back();
          ctm_stack.pop_back();
        }
        if (!params_stack.empty()) {
          copy_params(state, params_stack.back());
          params_stack.pop_back();
        }
        break;
      case op_key("cm"):
        ctm = matrix_concat(matrix_operands(op), ctm);
        break;
      case op_key("BT"):
        state.text_matrix = Matrix::identity();
        state.line_matrix = Matrix::identity();
        state.position_uncertainty = 0;
        break;
      case op_key("Tf"):
        if (auto font = operand_name(op.operands.empty() ? nullptr : &op.operands[0])) {
          auto it = fonts.find(*font);
          state.font = it != fonts.end() ? it->second : shared_default_font();
        }
        state.font_size = operand(op, 1);
        break;
      case op_key("Td"):
        set_line(matrix_concat(Matrix::translation(operand(op, 0), operand(op, 1)), state.line_matrix));
        break;
      case op_key("TD"):
        state.leading = -operand(op, 1);
        set_line(matrix_concat(Matrix::translation(operand(op, 0), operand(op, 1)), state.line_matrix));
        break;
      case op_key("Tm"):
        set_line(matrix_operands(op));
        break;
      case op_key("T*"):
        next_text_line(state);
        break;
      case op_key("TL"):
        state.leading = operand(op, 0);
        break;
      case op_key("Tc"):
        state.char_spacing = operand(op, 0);
        break;
      case op_key("Tw"):
        state.word_spacing = operand(op, 0);
        break;
      case op_key("Tz"):
        state.horizontal_scale = operand(op, 0) / 100;
        break;
      case op_key("Ts"):
        state.rise = operand(op, 0);
        break;
      case op_key("Tr"):
        state.invisible = op.operands.size() == 1 && op.operands[0].as_integer() == std::optional<int64_t>(3);
        break;
      case op_key("Tj"):
        show_operand(index, op, 0);
        break;
      case op_key("TJ"): {
        const Array* array = op.operands.empty() ? nullptr : op.operands[0].as_array();
        if (array != nullptr) {
          text_interpreter_advance(
              state, shows.array(std::as_const(state), std::as_const(ctm), index, std::span<const Object>(*array)));
        }
        break;
      }
      case op_key("'"):
        next_text_line(state);
        show_operand(index, op, 0);
        break;
      case op_key("\""):
        state.word_spacing = operand(op, 0);
        state.char_spacing = operand(op, 1);
        next_text_line(state);
        if (op.operands.size() >= 3) show_operand(index, op, 2);
        break;
      case op_key("Do"):
        if (auto xobject = operand_name(op.operands.empty() ? nullptr : &op.operands[0])) {
          shows.place(std::as_const(state), std::as_const(ctm), index, std::move(*xobject));
        }
        break;
      default:
        break;
    }
  }
}

// TextInterpreterFull: the shows of interpret_text, every glyph in full.
struct TextInterpreterFull {
  InterpretedText out;
  GlyphMetricsCache metrics;

  ShowAdvance text(const TextState& state, const Matrix& ctm, size_t index, std::string_view op,
                   std::string_view bytes) {
    return keep(state, ctm, index, op, show_text(state, ctm, bytes, &metrics));
  }
  ShowAdvance array(const TextState& state, const Matrix& ctm, size_t index, std::span<const Object> elements) {
    return keep(state, ctm, index, "TJ", show_text_array(state, ctm, elements, &metrics));
  }
  ShowAdvance keep(const TextState& state, const Matrix& ctm, size_t index, std::string_view op, ShowResult result) {
    text_interpreter_record(out.shown, state, matrix_concat(state.text_matrix, ctm), index, op,
                            std::move(result.items));
    return ShowAdvance{result.advance, result.position_uncertainty};
  }
  void place(const TextState& state, const Matrix& ctm, size_t index, std::string name) {
    FormPlacement placement;
    placement.name = std::move(name);
    placement.op_index = index;
    PointBounds b;
    b.add(ctm.apply(0, 0));
    b.add(ctm.apply(1, 0));
    b.add(ctm.apply(1, 1));
    b.add(ctm.apply(0, 1));
    placement.box = b.box;
    placement.ctm = ctm;
    out.forms.push_back(std::move(placement));
    out.form_states.push_back(snapshot_text_params(state));
  }
};

// TextInterpreterSelect: only where each glyph stands, until |wanted| takes
// a show; the glyph records of that show alone are then built from the
// same placing. Most shows of a page are never taken, and their glyphs'
// texts and notes are never looked up. Where |may_want| turns down a
// show's reach, its glyphs are not even boxed.
struct TextInterpreterSelect {
  // One glyph of the current show as placed, or a TJ number's displacement
  // (|glyph| false).
  struct Step {
    std::string_view code;
    uint32_t value = 0;
    double displacement = 0;
    bool glyph = true;
  };
  // One glyph's extent and uncertainty as pens gives them.
  struct Pen {
    double x0;
    double x1;
    double uncertainty;
  };

  const std::function<bool(std::span<const GlyphPlace>)>& wanted;
  const std::function<bool(const GlyphPlace&)>& described;
  const std::function<bool(const ShowReach&)>& may_want;
  const std::function<void(ShownText&)>* take;  // else every show is kept in |shown|
  std::vector<ShownText> shown;
  std::vector<Pen> pens;           // the current show's glyphs, reused
  std::vector<GlyphPlace> places;  // and their places, reused
  std::vector<Step> steps;         // the current show's items, reused
  TextShowSpan span;               // the current show's extents
  GlyphMetricsCache metrics;

  ShowAdvance text(const TextState& state, const Matrix& ctm, size_t index, std::string_view op,
                   std::string_view bytes) {
    TextShowRun run = start(state, ctm);
    run.pens(bytes, [this](std::string_view code, uint32_t value, double displacement, double x0, double x1,
                           double uncertainty) { placed(code, value, displacement, x0, x1, uncertainty); });
    finish(run, state, index, op);
    return ShowAdvance{run.advance, run.position_uncertainty};
  }
  ShowAdvance array(const TextState& state, const Matrix& ctm, size_t index, std::span<const Object> elements) {
    TextShowRun run = start(state, ctm);
    auto add = [this](std::string_view code, uint32_t value, double displacement, double x0, double x1,
                      double uncertainty) { placed(code, value, displacement, x0, x1, uncertainty); };
    for (const Object& element : elements) {
      if (const PdfString* s = element.as_string()) {
        run.pens(s->bytes, add);
      } else if (element.is_number()) {
        steps.push_back(Step{{}, 0, run.adjustment(elements, element), false});
      }
    }
    finish(run, state, index, "TJ");
    return ShowAdvance{run.advance, run.position_uncertainty};
  }
  void place(const TextState&, const Matrix&, size_t, std::string) {}

  TextShowRun start(const TextState& state, const Matrix& ctm) {
    pens.clear();
    steps.clear();
    span = TextShowSpan{};
    return TextShowRun(state, ctm, state.position_uncertainty, metrics);
  }
  void placed(std::string_view code, uint32_t value, double displacement, double x0, double x1, double uncertainty) {
    pens.push_back(Pen{x0, x1, uncertainty});
    span.add(x0, x1, uncertainty);
    steps.push_back(Step{code, value, displacement, true});
  }
  // finish records the show when |wanted| takes it: its items as show_text
  // and show_text_array give them.
  void finish(const TextShowRun& run, const TextState& state, size_t index, std::string_view op) {
    if (pens.empty()) return;
    if (may_want) {
      const std::optional<ShowReach> reach = text_interpreter_reach(run, span);
      if (reach && !may_want(*reach)) return;
    }
    places.clear();
    for (const Pen& pen : pens) {
      places.push_back(GlyphPlace{run.box(pen.x0, pen.x1), pen.uncertainty, run.body(pen.x0, pen.x1)});
    }
    if (!wanted(std::span<const GlyphPlace>(places))) return;
    const TextGlyphRecord record(run);
    std::vector<ShownItem> items;
    items.reserve(steps.size());
    size_t glyph = 0;
    for (const Step& step : steps) {
      if (!step.glyph) {
        items.emplace_back(ShownAdjustment{step.displacement});
        continue;
      }
      const GlyphPlace& at = places[glyph++];
      record(items, step.code, step.value, step.displacement, at.box, at.body, at.position_uncertainty, described(at));
    }
    text_interpreter_record(shown, state, run.m, index, op, std::move(items));
    if (take != nullptr && !shown.empty()) {
      (*take)(shown.back());
      shown.clear();
    }
  }
};

}  // namespace

InterpretedText interpret_text(std::span<const ContentOp> ops, const FontMap& fonts, const Matrix& ctm,
                               const TextParams& params) {
  TextInterpreterFull full;
  text_interpreter_walk(ops, fonts, ctm, params, full);
  return std::move(full.out);
}

std::vector<ShownText> extract_shown_text_where(std::span<const ContentOp> ops, const FontMap& fonts,
                                                const std::function<bool(std::span<const GlyphPlace>)>& wanted,
                                                const std::function<bool(const GlyphPlace&)>& described,
                                                const std::function<bool(const ShowReach&)>& may_want) {
  TextInterpreterSelect select{wanted, described, may_want, nullptr, {}, {}, {}, {}, {}, {}};
  text_interpreter_walk(ops, fonts, Matrix::identity(), new_text_extractor(), select);
  return std::move(select.shown);
}

void take_shown_text_where(std::span<const ContentOp> ops, const FontMap& fonts,
                           const std::function<bool(std::span<const GlyphPlace>)>& wanted,
                           const std::function<bool(const GlyphPlace&)>& described,
                           const std::function<bool(const ShowReach&)>& may_want,
                           const std::function<void(ShownText&)>& take, const ContentStart* start) {
  TextInterpreterSelect select{wanted, described, may_want, &take, {}, {}, {}, {}, {}, {}};
  if (start != nullptr) {
    text_interpreter_walk(ops, fonts, start->ctm, start->params, select);
  } else {
    text_interpreter_walk(ops, fonts, Matrix::identity(), new_text_extractor(), select);
  }
}

ExtractedText extract_page_text(std::span<const ContentOp> ops, const FontMap& fonts) {
  InterpretedText full = interpret_text(ops, fonts, Matrix::identity(), new_text_extractor());
  return ExtractedText{std::move(full.shown), std::move(full.forms)};
}

}  // namespace veskar
