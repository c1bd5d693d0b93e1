// The geometric interpreter and the page pass. Every number read from the
// file goes through operand_finite or next_finite_number, every nesting is
// bounded by the walk, and every refusal is a GeometryFailure: the caller
// treats a page it cannot measure as unverified, never as clean.
#include "veskar/verify/geom_verify.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

std::string id_pair(ObjectId id) {
  return "(" + std::to_string(id.number) + ", " + std::to_string(id.generation) + ")";
}

// The object id stays empty. FormRecursion failures, whose message prints an id, are built field
// by field instead.
GeometryFailure failure(GeometryFailureKind kind, std::string text = {}) {
  return GeometryFailure{kind, std::move(text), {}};
}

Failure<GeometryFailure> malformed(std::string text) {
  return fail(failure(GeometryFailureKind::MalformedGeometry, std::move(text)));
}

// These characters reorder the text around them when shown: the direction marks, the embeddings
// and overrides at 202A to 202E, and the isolates at 2066 to 2069. sentence_fragment spells them
// out so that a name from the file cannot rearrange a message.
bool is_bidi_control(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_hex_byte(std::string& out, uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  out += buf;
}

// Bounds of points, NaN coordinates left out; an empty set gives NaN bounds.
struct Bounds {
  // Starting from reversed infinities lets the first point set both ends. The any flags record per
  // axis whether a real coordinate came in, so rect() can give NaN instead of infinite bounds.
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
  bool any_x = false, any_y = false;

  void add(double x, double y) {
    if (!std::isnan(x)) {
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      any_x = true;
    }
    if (!std::isnan(y)) {
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
      any_y = true;
    }
  }
  Rect rect() const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Rect{any_x ? x0 : nan, any_y ? y0 : nan, any_x ? x1 : nan, any_y ? y1 : nan};
  }
};

// An image fills the unit square of its own space, so its box is the bounds of four mapped
// corners. Two corners would not do under rotation or shear. With the matrix [0 100 -50 0 200 300]
// the corners land on (200,300), (200,400), (150,400) and (150,300), giving the box 150, 300, 200,
// 400.
Rect unit_square_bounds(const Matrix& m) {
  Bounds b;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) {
    auto p = m.apply(x, y);
    b.add(p[0], p[1]);
  }
  return b.rect();
}

// number_array reads |obj| (one reference followed) as exactly |n| finite
// numbers.
template <size_t N>
std::optional<std::array<double, N>> number_array(const Document& doc, const Object* obj) {
  const Array* array = resolve_array(doc, obj);
  // One wrong element or a wrong length refuses the whole array, so callers do not see a partly
  // filled result.
  if (array == nullptr || array->size() != N) return std::nullopt;
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto v = next_finite_number(doc, (*array)[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

Matrix to_matrix(const std::array<double, 6>& v) { return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}; }

// Turns the operand reader's error text into a MalformedGeometry failure, the form the operator
// handlers return.
Result<double, GeometryFailure> finite_operand(const ContentOp& op, size_t i) {
  auto v = operand_finite(op.operands, i, op.op);
  if (!v.ok()) return malformed(v.error());
  return v.value();
}

// finite_operands reads the first |N| operands as finite numbers.
template <size_t N>
Result<std::array<double, N>, GeometryFailure> finite_operands(const ContentOp& op) {
  std::array<double, N> v{};
  for (size_t i = 0; i < N; ++i) {
    auto n = finite_operand(op, i);
    if (!n.ok()) return fail(n.take_error());
    v[i] = *n;
  }
  return v;
}

Result<std::string, GeometryFailure> name_operand(const ContentOp& op) {
  auto name = operand_name(op.operands.empty() ? nullptr : &op.operands[0]);
  if (!name) return malformed(op.op + ": missing/invalid name operand");
  return std::move(*name);
}

// The state q saves and Q restores.
struct SavedState {
  Matrix ctm;
  double line_width = 1.0;
  double miter_limit = 10.0;
  TextParams text;
  bool font_selected = false;
};

// Runs the operations of one stream with a tracked graphics state and appends a finding for each
// painted box that is to be kept. Each stream, forms included, gets an object of its own, while
// the operator budget, the open forms and the keep areas live in the shared walk. Resources,
// fonts, label and output are held by reference and must outlive the object.
class Interpreter {
 public:
  Interpreter(GeometryWalk& walk, const Dictionary& resources, const FontMap& fonts, const Matrix& ctm, size_t depth,
              const std::string& label, std::vector<GeometryFinding>& out)
      : walk_(walk),
        doc_(*walk.doc),
        resources_(resources),
        fonts_(fonts),
        ctm_(ctm),
        depth_(depth),
        label_(label),
        out_(out),
        text_(init_text_state()) {}

  // The per-stream cap is tested on the whole list before anything runs, the document-wide budget
  // before each operation. A nested form draws on the same budget, because the walk is shared. On
  // failure, findings already appended stay in out_, so a caller must not take them for a full
  // result.
  GeometryStatus run(const std::vector<ContentOp>& ops) {
    if (ops.size() > kGeometryStreamOpCap) {
      return fail(failure(GeometryFailureKind::SafetyBound, label_ + ": " + std::to_string(ops.size()) +
                                                                " operators exceeds the per-stream cap (" +
                                                                std::to_string(kGeometryStreamOpCap) + ")"));
    }
    collect_type3_names();
    for (index_ = 0; index_ < ops.size(); ++index_) {
      if (walk_.budget == 0) {
        return fail(failure(
            GeometryFailureKind::SafetyBound,
            label_ + ": exceeded the document-wide operator budget (" + std::to_string(kGeometryWalkBudget) + ")"));
      }
      --walk_.budget;
      const ContentOp& op = ops[index_];
      const uint32_t key = op_key(op.op);
      // The count before the step shows how many findings this one operation added, which
      // detect_sanitisation needs. A Do or gs can add many through a nested form.
      const size_t before = out_.size();
      if (auto status = step(op, key); !status.ok()) return status;
      detect_sanitisation(op, key, out_.size() - before);
    }
    return {};
  }

 private:
  std::string at_op(std::string_view what) const {
    return label_ + ": " + std::string(what) + " @op " + std::to_string(index_);
  }

  // Gathered once before the first operation, so that select_font can refuse a Type3 font by name.
  void collect_type3_names() {
    const Dictionary* fonts = resolve_dict(doc_, resources_.get("Font"));
    if (fonts == nullptr) return;
    for (const DictEntry& entry : fonts->entries()) {
      const Dictionary* font = resolve_dict(doc_, &entry.value);
      if (font == nullptr) continue;
      if (is_type3_font(doc_, *font)) type3_.insert(entry.key);
    }
  }

  // Points are mapped by the matrix in force when they are given. A later cm therefore does not
  // move a path already begun, and paint works in page coordinates.
  void append_point(double x, double y) {
    auto p = ctm_.apply(x, y);
    path_.push_back({p[0], p[1]});
  }

  void clear_path() {
    path_.clear();
    current_point_ = false;
    subpath_open_ = false;
  }

  // The box covers every point given, curve control points included. A Bezier curve stays within
  // the hull of its control points, so the box may be too large for a curve but not too small. The
  // path is dropped after painting even when nothing was recorded.
  void paint(const ContentOp& op, bool stroke) {
    if (!path_.empty()) {
      Bounds b;
      for (auto [x, y] : path_) b.add(x, y);
      Rect box = b.rect();
      if (stroke) {
        const double norm = std::sqrt(ctm_.a * ctm_.a + ctm_.b * ctm_.b + ctm_.c * ctm_.c + ctm_.d * ctm_.d);
        // The box grows by half the line width, scaled by the matrix norm and by the miter limit,
        // since a sharp join can reach that far. With an identity matrix the norm is sqrt(2), so a
        // width of 2 and a miter limit of 10 give 1 * 1.414 * 10, about 14.1 on each side. The
        // norm is never less than the matrix's largest stretch, which keeps the margin wide enough
        // under uneven scaling.
        const double e = (std::fabs(line_width_) * 0.5) * std::max(norm, 1e-9) * std::max(miter_limit_, 1.0);
        box = Rect{box.x0 - e, box.y0 - e, box.x1 + e, box.y1 + e};
      }
      if (kept(box)) {
        std::string label = stroke ? label_ + ": " + op.op + " (stroke) @op " + std::to_string(index_) : at_op(op.op);
        out_.push_back(GeometryFinding{GeometryFindingKind::Path, std::move(label), box, false, std::nullopt});
      }
    }
    clear_path();
  }

  // The pointer refers into |op| and is valid only as long as the operation is.
  Result<const PdfString*, GeometryFailure> string_operand(const ContentOp& op, size_t i) {
    const PdfString* s = i < op.operands.size() ? op.operands[i].as_string() : nullptr;
    if (s == nullptr) return malformed(op.op + ": missing/invalid string operand");
    return s;
  }

  // kept is true when a finding over |box| is to be recorded.
  bool kept(const Rect& box) const {
    // No keep areas means that everything is recorded. Appearance streams rely on this: they are
    // measured in full and filtered later in verify_page_geometry.
    if (walk_.keep.empty()) return true;
    return walk_.keep_grid != nullptr ? walk_.keep_grid->touches_any(box) : touches_any(box, walk_.keep);
  }

  // show records the glyph boxes a show left in boxes_ and moves the text
  // matrix on; the glyphs of one operation share its label.
  GeometryStatus show(const ContentOp& op, const ShowAdvance& result) {
    // Built at the first kept glyph, so a show that touches no keep area costs no string.
    std::string label;
    for (size_t i = 0; i < boxes_.size(); ++i) {
      const Rect& box = boxes_[i];
      if (!kept(box)) continue;
      if (label.empty()) label = at_op(op.op);
      // boxes_ and bodies_ are parallel: entry i of each belongs to the same glyph, so they must
      // be filled and cleared together.
      out_.push_back(GeometryFinding{GeometryFindingKind::Glyph, label, box, false, std::nullopt, bodies_[i]});
    }
    boxes_.clear();
    bodies_.clear();
    // The advance is in text space, so its translation goes in front of the text matrix and is
    // scaled by it. An advance of 5 under [2 0 0 2 100 700] moves the origin from x = 100 to 110.
    text_.text_matrix = matrix_concat(Matrix::translation(result.advance, 0), text_.text_matrix);
    text_.position_uncertainty = result.position_uncertainty;
    return {};
  }

  // Must pass before any show: without a resolved font there are no widths, and a guessed box
  // could miss a keep area.
  GeometryStatus require_font(const ContentOp& op) {
    if (!font_selected_) {
      return malformed(op.op + " shown with an unresolved/undefined font (op " + std::to_string(index_) + ")");
    }
    return {};
  }

  GeometryStatus show_string_operand(const ContentOp& op, size_t i) {
    if (auto s = require_font(op); !s.ok()) return s;
    auto str = string_operand(op, i);
    if (!str.ok()) return fail(str.take_error());
    return show(op, show_text_boxes(text_, ctm_, (*str)->bytes, boxes_, &metrics_, walk_.keep, &bodies_));
  }

  // Refuses at once the fonts that cannot be measured: Type3, vertical writing and unverified
  // encodings. This happens at Tf, even if no text follows. A name absent from the font map is no
  // failure yet; it only clears font_selected_, and require_font fails when text is shown.
  GeometryStatus select_font(const ContentOp& op) {
    auto name = name_operand(op);
    if (!name.ok()) return fail(name.take_error());
    auto size = finite_operand(op, 1);
    if (!size.ok()) return fail(size.take_error());
    text_.font_size = *size;
    if (type3_.count(*name) != 0) {
      return fail(failure(GeometryFailureKind::Type3Font, sentence_fragment(*name)));
    }
    auto found = fonts_.find(*name);
    if (found == fonts_.end()) {
      font_selected_ = false;
      return {};
    }
    // Nothing here measures text set down a column; it is refused before
    // any of it could be taken as measured.
    if (found->second->vertical) return fail(failure(GeometryFailureKind::VerticalFont, sentence_fragment(*name)));
    if (found->second->cmap_unverified) {
      return malformed("font /" + sentence_fragment(*name) +
                       ": Type0 encoding could not be verified (unrecognised named CMap) — glyph chunking is "
                       "unproven, cannot certify this page clean");
    }
    // Reached only by a font that passed the tests above, so text_.font and font_selected_ change
    // together.
    text_.font = found->second;
    font_selected_ = true;
    return {};
  }

  // Applies the entries that affect measured boxes: /LW and /ML act like the w and M operators,
  // and /SMask may bring in a form. A state that cannot be resolved fails the stream, because it
  // might have held such a form.
  GeometryStatus ext_gstate(const ContentOp& op) {
    auto name = name_operand(op);
    if (!name.ok()) return fail(name.take_error());
    const std::string shown = "gs /" + sentence_fragment(*name);
    const Dictionary* states = resolve_dict(doc_, resources_.get("ExtGState"));
    if (states == nullptr) {
      return malformed(shown +
                       ": /ExtGState resources missing or unresolvable — cannot prove it doesn't hide an "
                       "/SMask/G form");
    }
    const Object* entry = states->get(*name);
    if (entry == nullptr) return malformed(shown + ": not found in /ExtGState");
    const Dictionary* gs = resolve_dict(doc_, entry);
    if (gs == nullptr) return malformed(shown + ": ExtGState entry is not a resolvable dictionary");
    // Without a usable number the current width stays in force, and the miter limit below behaves
    // the same way.
    if (auto lw = resolve_number(doc_, gs->get("LW"))) {
      if (!std::isfinite(*lw)) return malformed(shown + ": /LW is not finite");
      line_width_ = *lw;
    }
    if (auto ml = resolve_number(doc_, gs->get("ML"))) {
      if (!std::isfinite(*ml)) return malformed(shown + ": /ML is not finite");
      miter_limit_ = *ml;
    }
    // A soft mask draws its group /G as a form, so the group is measured like one, with the matrix
    // in force at this gs. Its marks join the same findings although gs itself paints nothing.
    // /None switches masking off and leaves nothing to measure.
    if (const Object* smask_entry = gs->get("SMask")) {
      const Object* smask = resolve_object(doc_, smask_entry);
      if (smask == nullptr) return malformed(shown + ": /SMask could not be resolved");
      if (smask->is_name("None")) return {};
      if (const Dictionary* dict = smask->as_dict()) {
        const Object* group = dict->get("G");
        if (group == nullptr) return malformed(shown + ": /SMask missing /G");
        auto id = group->as_reference();
        if (!id) return malformed(shown + ": /SMask /G is not an indirect reference");
        return interpret_form_xobject(walk_, *id, ctm_, depth_, resources_, shown + " SMask/G", out_);
      }
      return malformed(shown + ": /SMask is present but is neither /None nor a resolvable dictionary");
    }
    return {};
  }

  // Sorts a Do by the stream's /Subtype: a form is entered recursively, an image becomes one box.
  // Any other subtype, or a name that does not lead to a stream through a reference, is a failure,
  // because its marks would be unknown.
  GeometryStatus invoke(const ContentOp& op) {
    auto name = name_operand(op);
    if (!name.ok()) return fail(name.take_error());
    const std::string shown = sentence_fragment(*name);
    auto unresolved = [&] { return fail(failure(GeometryFailureKind::UnresolvedXObject, shown)); };
    const Dictionary* xobjects = resolve_dict(doc_, resources_.get("XObject"));
    const Object* entry = xobjects != nullptr ? xobjects->get(*name) : nullptr;
    auto id = entry != nullptr ? entry->as_reference() : std::nullopt;
    if (!id) return unresolved();
    auto got = doc_.get(*id);
    const Stream* stream = got.ok() ? (*got)->as_stream() : nullptr;
    if (stream == nullptr) return unresolved();
    auto subtype = resolve_name(doc_, stream->dict.get("Subtype"));
    if (subtype && *subtype == "Form") {
      return interpret_form_xobject(walk_, *id, ctm_, depth_, resources_, "form /" + shown, out_);
    }
    if (subtype && *subtype == "Image") {
      // The size in pixels plays no part; the matrix alone decides where an image lands.
      const Rect box = unit_square_bounds(ctm_);
      if (kept(box)) {
        // The placement keeps the image's id and matrix with the finding, so a reader of the
        // finding can tell which image it is and how it was mapped.
        out_.push_back(GeometryFinding{GeometryFindingKind::Image,
                                       label_ + ": Do /" + shown + " @op " + std::to_string(index_), box, false,
                                       ImagePlacement{*id, ctm_}});
      }
      return {};
    }
    return unresolved();
  }

  GeometryStatus need_current_point(const ContentOp& op) {
    if (!current_point_) return malformed(op.op + " before any moveto");
    return {};
  }

  // points reads |count| coordinate pairs from the operands and appends them.
  GeometryStatus append_points(const ContentOp& op, size_t count) {
    // Six slots are enough because no operator passes a count above three. The operands are all
    // read before the first point is appended.
    std::array<double, 6> v{};
    for (size_t i = 0; i < count * 2; ++i) {
      auto n = finite_operand(op, i);
      if (!n.ok()) return fail(n.take_error());
      v[i] = *n;
    }
    for (size_t i = 0; i < count; ++i) append_point(v[2 * i], v[2 * i + 1]);
    return {};
  }

  // |target| is written only after the operand proved finite. |scale| serves Tz, whose operand is
  // a percentage: 150 is stored as 1.5.
  GeometryStatus set_number(const ContentOp& op, double& target, double scale = 1.0) {
    auto v = finite_operand(op, 0);
    if (!v.ok()) return fail(v.take_error());
    target = *v * scale;
    return {};
  }

  // The move starts from the line matrix, not from the text matrix, so what earlier shows advanced
  // is discarded, and the uncertainty they built up goes with it. TD also sets the leading to the
  // negated ty: 0 -14 TD gives a leading of 14.
  GeometryStatus move_line(const ContentOp& op, bool set_leading) {
    auto tx = finite_operand(op, 0);
    if (!tx.ok()) return fail(tx.take_error());
    auto ty = finite_operand(op, 1);
    if (!ty.ok()) return fail(ty.take_error());
    if (set_leading) text_.leading = -*ty;
    text_.line_matrix = matrix_concat(Matrix::translation(*tx, *ty), text_.line_matrix);
    text_.text_matrix = text_.line_matrix;
    text_.position_uncertainty = 0;
    return {};
  }

  // Handles one operation. An operator without a case ends in a failure rather than being passed
  // over, since an unknown operator might paint. Adding a case that returns success therefore
  // asserts that the operator is fully accounted for.
  GeometryStatus step(const ContentOp& op, uint32_t key) {
    const std::string& o = op.op;
    switch (key) {
      case op_key("q"):
        saved_.push_back(SavedState{ctm_, line_width_, miter_limit_, snapshot_text_params(text_), font_selected_});
        return {};
      case op_key("Q"):
        // A Q without a matching q is ignored and leaves the state as it is.
        if (!saved_.empty()) {
          SavedState s = std::move(saved_.back());
          saved_.pop_back();
          ctm_ = s.ctm;
          line_width_ = s.line_width;
          miter_limit_ = s.miter_limit;
          // Only the TextParams part of text_ is overwritten; the other members of the text state
          // keep their present values.
          static_cast<TextParams&>(text_) = std::move(s.text);
          font_selected_ = s.font_selected;
        }
        return {};
      case op_key("cm"): {
        auto v = finite_operands<6>(op);
        if (!v.ok()) return fail(v.take_error());
        // The new matrix goes first, so its numbers are read in the current space. Under a scale
        // of 2, a cm that moves by 10 shifts later marks by 20.
        ctm_ = matrix_concat(to_matrix(*v), ctm_);
        return {};
      }
      case op_key("w"):
        return set_number(op, line_width_);
      case op_key("M"):
        return set_number(op, miter_limit_);
      case op_key("gs"):
        return ext_gstate(op);
      // Colour, clipping, marked content and render mode can only hide
      // marks, so they change nothing measured.
      case op_key("J"):
      case op_key("j"):
      case op_key("d"):
      case op_key("i"):
      case op_key("ri"):
      case op_key("G"):
      case op_key("g"):
      case op_key("K"):
      case op_key("k"):
      case op_key("RG"):
      case op_key("rg"):
      case op_key("SC"):
      case op_key("sc"):
      case op_key("W"):
      case op_key("W*"):
      case op_key("MP"):
      case op_key("DP"):
      case op_key("BMC"):
      case op_key("BDC"):
      case op_key("EMC"):
      case op_key("BX"):
      case op_key("EX"):
      case op_key("ET"):
      case op_key("Tr"):
        return {};
      case op_key("CS"):
      case op_key("cs"):
        // Choosing the Pattern space is refused at once, before any pattern is named, because what
        // a pattern paints is not modeled.
        if (!op.operands.empty() && op.operands[0].is_name("Pattern")) {
          return fail(failure(GeometryFailureKind::PatternNotInterpreted, o + " /Pattern colour space"));
        }
        return {};
      case op_key("SCN"):
      case op_key("scn"):
        // Plain numeric operands set a colour and are ignored; a name among them selects a
        // pattern.
        for (const Object& operand : op.operands) {
          if (operand.as_name() != nullptr) {
            return fail(failure(GeometryFailureKind::PatternNotInterpreted, o + " with a pattern-name operand"));
          }
        }
        return {};
      case op_key("sh"):
        // sh paints the whole clip area, and clipping is not tracked here, so there is no box to
        // give.
        return fail(failure(GeometryFailureKind::PatternNotInterpreted, "sh"));
      case op_key("BI"):
      case op_key("ID"):
      case op_key("EI"):
        return fail(failure(GeometryFailureKind::InlineImage));
      case op_key("m"):
        // The starting point counts towards the box even when no line follows, which can only make
        // the box larger.
        if (auto s = append_points(op, 1); !s.ok()) return s;
        subpath_open_ = true;
        current_point_ = true;
        return {};
      case op_key("l"):
      case op_key("c"):
      case op_key("v"):
      case op_key("y"):
        // A segment needs a point to start from. Without one the box would lack its beginning, so
        // the stream is refused.
        if (auto s = need_current_point(op); !s.ok()) return s;
        // l takes one point and c three. v and y take two, since one control point of theirs
        // coincides with an end of the curve.
        return append_points(op, key == op_key("l") ? 1 : key == op_key("c") ? 3 : 2);
      case op_key("re"): {
        auto v = finite_operands<4>(op);
        if (!v.ok()) return fail(v.take_error());
        const auto [x, y, w, h] = *v;
        // All four corners are mapped, because the matrix may rotate the rectangle. A negative
        // width or height needs no special care, as the bounds take the minimum and maximum.
        append_point(x, y);
        append_point(x + w, y);
        append_point(x + w, y + h);
        append_point(x, y + h);
        subpath_open_ = true;
        current_point_ = true;
        return {};
      }
      case op_key("h"):
        // Closing returns to the start of the subpath, so there is a current point afterwards only
        // if a subpath was begun.
        current_point_ = subpath_open_;
        return {};
      case op_key("n"):
        // n ends a path without painting, so its points must not leak into the next path's box.
        clear_path();
        return {};
      case op_key("f"):
      case op_key("F"):
      case op_key("f*"):
      case op_key("B"):
      case op_key("B*"):
      case op_key("b"):
      case op_key("b*"):
        paint(op, false);
        return {};
      case op_key("S"):
      case op_key("s"):
        paint(op, true);
        return {};
      case op_key("BT"):
        // A text object starts from fresh matrices, while font, spacing and the other parameters
        // carry over from before.
        text_.text_matrix = Matrix::identity();
        text_.line_matrix = Matrix::identity();
        text_.position_uncertainty = 0;
        return {};
      case op_key("Tc"):
        return set_number(op, text_.char_spacing);
      case op_key("Tw"):
        return set_number(op, text_.word_spacing);
      case op_key("TL"):
        return set_number(op, text_.leading);
      case op_key("Ts"):
        return set_number(op, text_.rise);
      case op_key("Tz"):
        return set_number(op, text_.horizontal_scale, 0.01);
      case op_key("Tf"):
        return select_font(op);
      case op_key("Td"):
        return move_line(op, false);
      case op_key("TD"):
        return move_line(op, true);
      case op_key("Tm"): {
        // Tm replaces the text and line matrices instead of adding to them, so earlier moves and
        // their uncertainty no longer count.
        auto v = collect_tm_operands(op.operands);
        if (!v.ok()) return malformed(v.error());
        text_.text_matrix = text_.line_matrix = to_matrix(*v);
        text_.position_uncertainty = 0;
        return {};
      }
      case op_key("T*"):
        next_text_line(text_);
        return {};
      case op_key("Tj"):
        return show_string_operand(op, 0);
      case op_key("TJ"): {
        // The font is tested before the operand, so a show without a font is reported as that,
        // whatever its operand looks like.
        if (auto s = require_font(op); !s.ok()) return s;
        const Array* array = op.operands.empty() ? nullptr : op.operands[0].as_array();
        if (array == nullptr) return malformed("TJ: missing/invalid array operand");
        return show(op, show_text_array_boxes(text_, ctm_, *array, boxes_, &metrics_, walk_.keep, &bodies_));
      }
      case op_key("'"):
        // Equals T* followed by Tj: the line moves first, then the string is shown.
        if (auto s = require_font(op); !s.ok()) return s;
        next_text_line(text_);
        return show_string_operand(op, 0);
      case op_key("\""): {
        if (auto s = require_font(op); !s.ok()) return s;
        // The operands are word spacing, character spacing and string, in that order. Both
        // spacings have to be set before the show, because they affect its advance, and they stay
        // in force afterwards.
        if (auto s = set_number(op, text_.word_spacing); !s.ok()) return s;
        auto cs = finite_operand(op, 1);
        if (!cs.ok()) return fail(cs.take_error());
        text_.char_spacing = *cs;
        next_text_line(text_);
        return show_string_operand(op, 2);
      }
      case op_key("Do"):
        return invoke(op);
      default:
        break;
    }
    return fail(failure(GeometryFailureKind::UnmodeledOperator, sentence_fragment(o)));
  }

  // detect_sanitisation follows the run q, g (black), re, f, Q that draws the
  // engine's optional black box; only that exact run marks its fill.
  void detect_sanitisation(const ContentOp& op, uint32_t key, size_t added) {
    // A q restarts the run from any state, so the innermost q counts: q q 0 g still stands at
    // black after the g.
    if (key == op_key("q")) {
      sanitise_state_ = 1;
      return;
    }
    // Unless a branch below says otherwise the run is dropped, so any operator out of place ends
    // it.
    int next = 0;
    if (sanitise_state_ == 1 && key == op_key("g")) {
      const Object* v = op.operands.empty() ? nullptr : &op.operands[0];
      auto n = v != nullptr ? v->as_number() : std::nullopt;
      if (n && std::isfinite(*n) && std::fabs(*n) < 0.001) next = 2;
    } else if (sanitise_state_ == 2 && key == op_key("re")) {
      next = 3;
    } else if (sanitise_state_ == 3 && key == op_key("f") && added == 1) {
      // Kept as an index, because out_ may move its elements when it grows.
      sanitise_finding_ = out_.size() - 1;
      next = 4;
    } else if (sanitise_state_ == 4 && key == op_key("Q")) {
      // Marked only now that Q has closed the run; a fill followed by anything else stays an
      // ordinary path finding.
      out_[sanitise_finding_].sanitisation_fill = true;
    }
    sanitise_state_ = next;
  }

  GeometryWalk& walk_;
  const Document& doc_;
  const Dictionary& resources_;
  const FontMap& fonts_;
  Matrix ctm_;
  size_t depth_;
  const std::string& label_;
  std::vector<GeometryFinding>& out_;

  // Width 1 and miter limit 10 are PDF's initial values, in force until w, M or gs changes them.
  double line_width_ = 1.0;
  double miter_limit_ = 10.0;
  TextState text_;
  bool font_selected_ = false;
  std::vector<SavedState> saved_;
  std::vector<std::pair<double, double>> path_;
  // Filled by the text interpreter and emptied by show(). They are members, so their storage is
  // reused from one show to the next.
  std::vector<Rect> boxes_;   // the glyphs of the show in hand
  std::vector<Rect> bodies_;  // and their bodies
  GlyphMetricsCache metrics_;
  // Whether a segment may follow. It is separate from subpath_open_, which decides what h leaves
  // behind.
  bool current_point_ = false;
  bool subpath_open_ = false;
  // The last matched step of the run: 0 none, 1 q, 2 black g, 3 re, 4 f.
  int sanitise_state_ = 0;
  size_t sanitise_finding_ = 0;
  std::set<std::string, std::less<>> type3_;
  size_t index_ = 0;
};

// A stream's page fonts and operations, ready to measure.
struct PreparedStream {
  FontResources fonts;
  std::vector<ContentOp> ops;
};

// prepare_stream analyses the fonts of |resources| and decodes and parses
// |stream| within the form cap; |label_parse_errors| puts the label before a
// parser message as well as before a decoding outcome.
Result<PreparedStream, GeometryFailure> prepare_stream(const Document& doc, const Stream& stream,
                                                       const Dictionary& resources, const std::string& label,
                                                       bool label_parse_errors) {
  PreparedStream out{resource_fonts(doc, resources), {}};
  // Fonts are settled before any decoding, so unreadable font resources are reported without the
  // cost of inflating the stream.
  if (out.fonts.unreadable) return fail(failure(GeometryFailureKind::FontResourcesUnresolved, label));
  DecodedStream decoded = decode_stream(doc, stream, kGeometryFormDecodeCap);
  // A stream decoded in part is refused, because marks in the lost remainder would go unmeasured.
  if (decoded.status != DecodeStatus::Complete) {
    return fail(failure(GeometryFailureKind::Unparsable,
                        label + ": " + std::string(decode_status_description(decoded.status))));
  }
  auto ops = parse_content(decoded.data);
  if (!ops.ok()) {
    // The parser's message may quote bytes of the file, so it is cut to 256 bytes and escaped
    // before it goes into a sentence.
    const std::string message = sentence_fragment(ops.error(), 256);
    return fail(failure(GeometryFailureKind::Unparsable, label_parse_errors ? label + ": " + message : message));
  }
  out.ops = std::move(ops).value();
  return out;
}

}  // namespace

std::string sentence_fragment(std::string_view raw, size_t max_bytes) {
  std::string out;
  const bool cut = raw.size() > max_bytes;
  const std::string_view part = cut ? raw.substr(0, max_bytes) : raw;
  const auto* s = reinterpret_cast<const uint8_t*>(part.data());
  const int32_t length = static_cast<int32_t>(part.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // Advances |i| past one character and sets |c| negative when the bytes are not valid UTF-8. A
    // character split by the cut above lands here too, and its remaining bytes are printed in hex.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) append_hex_byte(out, s[k]);
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_byte(out, static_cast<uint8_t>(c));
    } else if ((c >= 0x80 && c < 0xA0) || is_bidi_control(c) || c == 0x2028 || c == 0x2029) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(part.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (cut) out += "...";
  return out;
}

// |text| plays a different part per kind: a name, an operator, a label or a whole explanation.
// NestingTooDeep and InlineImage ignore it, and FormRecursion prints |object| instead.
std::string GeometryFailure::message() const {
  switch (kind) {
    case GeometryFailureKind::Unparsable:
      return "content stream could not be parsed (" + text + ")";
    case GeometryFailureKind::UnmodeledOperator:
      return "unmodeled operator '" + text + "' — cannot prove the region is empty past it";
    case GeometryFailureKind::NestingTooDeep:
      return "Form XObject nesting exceeded the depth bound (" + std::to_string(kGeometryMaxFormDepth) + ")";
    case GeometryFailureKind::FormRecursion:
      return "Form XObject " + id_pair(object) + " recurses into itself";
    case GeometryFailureKind::UnresolvedXObject:
      return "XObject /" + text + " could not be resolved or classified";
    case GeometryFailureKind::InlineImage:
      return "inline image (BI/ID/EI) present — cannot trust stream re-sync past it";
    case GeometryFailureKind::PatternNotInterpreted:
      return "tiling/shading pattern via '" + text + "' is not interpreted";
    case GeometryFailureKind::Type3Font:
      return "Type3 font /" + text + " glyphs are not measured, not verified";
    case GeometryFailureKind::MalformedGeometry:
      return "malformed geometry (" + text + ")";
    case GeometryFailureKind::SafetyBound:
      return "content exceeded a safety bound (" + text + ")";
    case GeometryFailureKind::FontResourcesUnresolved:
      return text + ": font /Resources could not be resolved — widths and CID detection are unproven";
    case GeometryFailureKind::VerticalFont:
      return "vertical-writing font /" + text + " glyphs are not measured, not verified";
  }
  // Reached only if |kind| holds none of the listed values.
  return "malformed geometry (" + text + ")";
}

// Used for page content, forms and appearances alike. The caller supplies |ctm| with any form or
// appearance matrix already applied. After a failure |out| may hold some findings, and the status
// is what tells them from a full result.
GeometryStatus interpret_geometry(GeometryWalk& walk, const std::vector<ContentOp>& ops, const Dictionary& resources,
                                  const FontMap& fonts, const Matrix& ctm, size_t depth, const std::string& label,
                                  std::vector<GeometryFinding>& out) {
  Interpreter interpreter(walk, resources, fonts, ctm, depth, label, out);
  return interpreter.run(ops);
}

// Measures a form as part of the stream that draws it: its findings go to the same |out| and its
// operations use the same budget. Failures found inside travel up unchanged, so one unmeasurable
// form fails every stream around it.
GeometryStatus interpret_form_xobject(GeometryWalk& walk, ObjectId form, const Matrix& ctm, size_t depth,
                                      const Dictionary& resources, const std::string& label,
                                      std::vector<GeometryFinding>& out) {
  const Document& doc = *walk.doc;
  // Page content runs at depth 0 and each form one deeper, so a form at exactly
  // kGeometryMaxFormDepth is still measured.
  if (depth + 1 > kGeometryMaxFormDepth) return fail(failure(GeometryFailureKind::NestingTooDeep));
  // The stack lists the forms now being drawn, not every form seen. Drawing one form twice in a
  // row is allowed; drawing it from within itself is not.
  for (ObjectId open : walk.form_stack) {
    if (open == form) return fail(GeometryFailure{GeometryFailureKind::FormRecursion, {}, form});
  }
  auto got = doc.get(form);
  const Stream* stream = got.ok() ? (*got)->as_stream() : nullptr;
  if (stream == nullptr) return fail(failure(GeometryFailureKind::UnresolvedXObject, label));
  auto subtype = resolve_name(doc, stream->dict.get("Subtype"));
  if (!subtype || *subtype != "Form") {
    return fail(failure(GeometryFailureKind::UnresolvedXObject, label + ": target stream's /Subtype is not /Form"));
  }
  Matrix form_ctm = ctm;
  if (const Object* m = stream->dict.get("Matrix")) {
    auto values = number_array<6>(doc, m);
    if (!values) return malformed(label + ": malformed /Matrix");
    // The form's own matrix comes first and then the caller's, so form coordinates end up in page
    // space.
    form_ctm = matrix_concat(to_matrix(*values), ctm);
  }
  // A form without /Resources uses those of the stream that draws it. If the key is there but
  // cannot be resolved, borrowing would measure with the wrong fonts, so that fails.
  const Dictionary* form_resources = &resources;
  if (const Object* r = stream->dict.get("Resources")) {
    form_resources = resolve_dict(doc, r);
    if (form_resources == nullptr) return fail(failure(GeometryFailureKind::FontResourcesUnresolved, label));
  }
  auto prepared = prepare_stream(doc, *stream, *form_resources, label, true);
  if (!prepared.ok()) return fail(prepared.take_error());
  walk.form_stack.push_back(form);
  GeometryStatus status =
      interpret_geometry(walk, prepared->ops, *form_resources, prepared->fonts.fonts, form_ctm, depth + 1, label, out);
  // Popped before the status is returned, on failure too, so the stack again matches the forms
  // still open.
  walk.form_stack.pop_back();
  return status;
}

// Merges fonts, XObjects and graphics states found on the way from the page up through /Parent.
// The result holds all three categories even when they are empty, so a name that was not found is
// refused when it is used. It is returned by value, and the caller has to keep it alive while the
// interpreter runs.
Dictionary page_geometry_resources(const Document& doc, ObjectId page) {
  std::vector<const Dictionary*> dicts;
  auto page_dict = doc.get_dict(page);
  if (page_dict.ok()) {
    const Dictionary* node = *page_dict;
    if (const Object* r = node->get("Resources"); r != nullptr && r->as_dict() != nullptr)
      dicts.push_back(r->as_dict());
    std::set<ObjectId> seen{page};
    bool broken = false;
    for (size_t steps = 0;; ++steps) {
      if (const Object* r = node->get("Resources"); r != nullptr && r->as_reference()) {
        if (const Dictionary* d = resolve_dict(doc, r)) dicts.push_back(d);
      }
      const Object* parent = node->get("Parent");
      if (parent == nullptr) break;
      auto parent_id = parent->as_reference();
      const Dictionary* next = resolve_dict(doc, parent);
      // The set of seen ids catches a loop between indirect parents, and the step limit covers
      // parents without an id.
      if (next == nullptr || steps + 1 >= kInheritedLookupMax || (parent_id && !seen.insert(*parent_id).second)) {
        broken = true;
        break;
      }
      node = next;
    }
    // If the chain cannot be followed to its end, what was gathered is dropped as well: a partial
    // list could pass for a complete one.
    if (broken) dicts.clear();
  }
  Dictionary merged;
  for (const char* category : {"Font", "XObject", "ExtGState"}) {
    Dictionary merged_category;
    for (const Dictionary* resources : dicts) {
      const Dictionary* entries = resolve_dict(doc, resources->get(category));
      if (entries == nullptr) continue;
      for (const DictEntry& entry : entries->entries()) {
        // The first entry under a name wins. As the page comes before its ancestors, its own /F1
        // hides one inherited from above.
        if (!merged_category.has(entry.key)) merged_category.set(entry.key, entry.value);
      }
    }
    merged.set(category, Object(std::move(merged_category)));
  }
  return merged;
}

// A rectangle may be given by either pair of opposite corners, so the coordinates are sorted: [300
// 200 100 50] becomes 100, 50, 300, 200. Nullopt means there is no box to fall back on.
std::optional<Rect> usable_annotation_rect(const Document& doc, const Dictionary& annot) {
  auto v = number_array<4>(doc, annot.get("Rect"));
  if (!v) return std::nullopt;
  return Rect{std::min((*v)[0], (*v)[2]), std::min((*v)[1], (*v)[3]), std::max((*v)[0], (*v)[2]),
              std::max((*v)[1], (*v)[3])};
}

namespace {

GeometryFinding annotation_finding(GeometryFindingKind kind, std::string sentence, const Rect& rect) {
  return GeometryFinding{kind, std::move(sentence), rect, false, std::nullopt};
}

// coarse adds an AnnotationRect (or FieldValue) finding over |rect| when
// there is one, else fails with |without|.
GeometryStatus coarse(std::vector<GeometryFinding>& out, const std::optional<Rect>& rect, GeometryFindingKind kind,
                      std::string with, std::string without) {
  // Without a rectangle the doubt cannot be tied to a place on the page, so the whole page fails
  // instead of gaining a finding.
  if (!rect) return malformed(std::move(without));
  out.push_back(annotation_finding(kind, std::move(with), *rect));
  return {};
}

// True only if the chain from the trailer's /Root, which must be a reference, down to the flag
// resolves and the flag is the boolean true. A break on the way counts as false.
bool need_appearances(const Document& doc) {
  const Object* root = doc.trailer().get("Root");
  if (root == nullptr || !root->as_reference()) return false;
  const Dictionary* catalog = resolve_dict(doc, root);
  if (catalog == nullptr) return false;
  const Dictionary* form = resolve_dict(doc, catalog->get("AcroForm"));
  if (form == nullptr) return false;
  const Object* flag = resolve_object(doc, form->get("NeedAppearances"));
  return flag != nullptr && flag->as_bool() == std::optional<bool>(true);
}

GeometryStatus payload_check(const Document& doc, const Dictionary& annot, const std::optional<Rect>& rect,
                             std::vector<GeometryFinding>& out) {
  // The key /FS is enough by itself. /Contents and /RC count only as non-empty strings, except
  // that an /RC stream counts whatever its length.
  bool payload = annot.has("FS");
  if (const Object* contents = resolve_object(doc, annot.get("Contents"))) {
    if (const PdfString* s = contents->as_string(); s != nullptr && !s->bytes.empty()) payload = true;
  }
  if (const Object* rc = resolve_object(doc, annot.get("RC"))) {
    if (const PdfString* s = rc->as_string(); s != nullptr && !s->bytes.empty()) payload = true;
    if (rc->as_stream() != nullptr) payload = true;
  }
  if (!payload) return {};
  return coarse(out, rect, GeometryFindingKind::AnnotationRect,
                "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) this verifier "
                "cannot content-inspect",
                "annotation carries a non-appearance recoverable payload (/Contents, /RC or /FS) and has no usable "
                "/Rect to scope a coarse fallback to");
}

// Adds findings in three independent steps: the appearance streams, the field value, then the
// other payloads. One annotation can thus yield several findings over the same rectangle. A step
// fails when it has something to report but no usable rectangle, or when the appearance states
// nest too deeply or contain themselves.
GeometryStatus appearance_check(const Document& doc, const Dictionary& annot, const std::optional<Rect>& rect,
                                bool value_flag, std::vector<GeometryFinding>& out) {
  const Dictionary* ap = resolve_dict(doc, annot.get("AP"));
  if (ap == nullptr) {
    if (auto s = coarse(out, rect, GeometryFindingKind::AnnotationRect, "annotation /AP is present but malformed",
                        "annotation /AP is present but malformed, and the annotation has no usable /Rect to scope a "
                        "coarse fallback to");
        !s.ok()) {
      return s;
    }
  } else {
    bool any = false;
    // The rollover and down appearances are measured as well as the normal one, since their
    // content is in the file whether or not it is on show.
    for (const char* key : {"N", "R", "D"}) {
      const Object* entry = ap->get(key);
      if (entry == nullptr) continue;
      any = true;
      // A new stack for each key, so one object used for both /N and /D is not mistaken for
      // recursion.
      std::vector<ObjectId> stack;
      if (auto s = check_appearance_entry(doc, *entry, rect, out, stack, 0); !s.ok()) return s;
    }
    if (!any) {
      if (auto s = coarse(out, rect, GeometryFindingKind::AnnotationRect,
                          "annotation /AP dictionary is present but has none of /N, /R, /D",
                          "annotation /AP dictionary is present but has none of /N, /R, /D, and the annotation has "
                          "no usable /Rect to scope a coarse fallback to");
          !s.ok()) {
        return s;
      }
    }
  }
  if (value_flag) {
    if (auto s = coarse(out, rect, GeometryFindingKind::FieldValue,
                        "field carries a /V or /DV value alongside a baked /AP appearance stream — the appearance's "
                        "rendered geometry does not, by itself, prove the value is not recoverable",
                        "field carries a /V or /DV value alongside a baked /AP, and has no usable /Rect to scope a "
                        "coarse fallback to");
        !s.ok()) {
      return s;
    }
  }
  return payload_check(doc, annot, rect, out);
}

// Goes through the page's /Annots and stops at the first annotation that cannot be judged. No
// /Annots means nothing to do, but an array or entry that does not resolve fails the page, because
// an unseen annotation might lie over a keep area.
GeometryStatus annotation_pass(const Document& doc, ObjectId page, std::vector<GeometryFinding>& out) {
  auto page_dict = doc.get_dict(page);
  if (!page_dict.ok()) return {};
  const Object* annots_entry = (*page_dict)->get("Annots");
  if (annots_entry == nullptr) return {};
  const Array* annots = resolve_array(doc, annots_entry);
  if (annots == nullptr) return malformed("/Annots is present but not a resolvable array");
  const bool needs = need_appearances(doc);
  for (const Object& entry : *annots) {
    const Dictionary* annot = resolve_dict(doc, &entry);
    if (annot == nullptr) return malformed("/Annots entry does not resolve to a dictionary");
    const std::optional<Rect> rect = usable_annotation_rect(doc, *annot);
    const bool has_ap = annot->has("AP");
    auto subtype = resolve_name(doc, annot->get("Subtype"));
    // Any one sign of a form field is enough, so a merged or incomplete field is still checked for
    // a value.
    const bool field = (subtype && *subtype == "Widget") || annot->has("FT") || annot->has("V");
    GeometryStatus status;
    if (has_ap) {
      // NeedAppearances asks the viewer to rebuild field appearances, so the stored one may not be
      // what is shown. It therefore counts like a value even when none is found.
      const bool value_flag = field && (needs || field_has_value(doc, *annot));
      status = appearance_check(doc, *annot, rect, value_flag, out);
    } else {
      if (field && (needs || field_has_value(doc, *annot))) {
        status = coarse(out, rect, GeometryFindingKind::FieldValue,
                        "field value present; Rect-based check only (no /AP to interpret)",
                        "field carries a /V or /DV value, has no /AP to interpret, and has no usable /Rect to scope a "
                        "coarse fallback to");
      }
      // Skipped when the value check has already failed, so that its reason is the one reported.
      if (status.ok()) status = payload_check(doc, *annot, rect, out);
    }
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace

// An entry under /AP is either a stream or a dictionary of states, and the states are entered
// recursively. |stack| holds the indirect dictionaries now open, so one that contains itself is
// refused, while one shared by two states is not. |depth| bounds nesting made of direct
// dictionaries, which have no id to compare.
GeometryStatus check_appearance_entry(const Document& doc, const Object& entry, const std::optional<Rect>& rect,
                                      std::vector<GeometryFinding>& out, std::vector<ObjectId>& stack, size_t depth) {
  if (depth > kGeometryMaxFormDepth) return fail(failure(GeometryFailureKind::NestingTooDeep));
  const std::optional<ObjectId> id = entry.as_reference();
  if (id) {
    for (ObjectId open : stack) {
      if (open == *id) return fail(GeometryFailure{GeometryFailureKind::FormRecursion, {}, *id});
    }
  }
  const Object* target = resolve_object(doc, &entry);
  if (target != nullptr && target->as_dict() != nullptr) {
    const Dictionary& states = *target->as_dict();
    if (id) stack.push_back(*id);
    GeometryStatus status;
    if (states.empty()) {
      status = coarse(out, rect, GeometryFindingKind::AnnotationRect,
                      "annotation appearance state dictionary is empty (no sub-states)",
                      "annotation appearance state dictionary is empty and the annotation has no usable /Rect to "
                      "scope a coarse fallback to");
    } else {
      // Every state is measured, not just the one the annotation currently selects.
      for (const DictEntry& state : states.entries()) {
        status = check_appearance_entry(doc, state.value, rect, out, stack, depth + 1);
        // Leaves the loop instead of returning, so that the pop below still runs.
        if (!status.ok()) break;
      }
    }
    if (id) stack.pop_back();
    return status;
  }
  if (target != nullptr && target->as_stream() != nullptr) {
    GeometryResult measured = interpret_appearance_stream(doc, entry, id, rect);
    if (measured.ok()) {
      for (GeometryFinding& f : *measured) out.push_back(std::move(f));
      return {};
    }
    const std::string inner = measured.error().message();
    // An appearance that cannot be measured does not fail the page by itself: the annotation's
    // rectangle stands in for it, and the reason goes into the finding. Findings from a partial
    // run are not used.
    return coarse(
        out, rect, GeometryFindingKind::AnnotationRect,
        "annotation appearance stream could not be safely interpreted (" + inner + "); Rect-based coarse fallback",
        "annotation appearance stream could not be interpreted (" + inner +
            ") and has no usable /Rect to scope a coarse fallback to");
  }
  return coarse(out, rect, GeometryFindingKind::AnnotationRect,
                "/AP entry could not be resolved to a stream or state dictionary (dangling reference or malformed "
                "entry)",
                "/AP entry could not be resolved and annotation has no usable /Rect to scope a coarse fallback to");
}

// Places an appearance as PDF describes: /BBox is mapped by /Matrix, and the bounds of the result
// are stretched and moved onto the annotation's rectangle. With an identity /Matrix, a /BBox of [0
// 0 100 50] and a rectangle from (200,300) to (400,400), both scales are 2 and the point (50,25)
// lands on (300,350).
GeometryResult interpret_appearance_stream(const Document& doc, const Object& entry, std::optional<ObjectId> id,
                                           const std::optional<Rect>& rect) {
  if (!rect) return malformed("annotation has an /AP but no usable /Rect");
  const Object* target = resolve_object(doc, &entry);
  if (target == nullptr) return malformed("/AP entry could not be resolved");
  const Stream* stream = target->as_stream();
  if (stream == nullptr) return malformed("/AP entry is not a stream");
  auto bbox = number_array<4>(doc, stream->dict.get("BBox"));
  if (!bbox) return malformed("appearance stream missing/malformed /BBox");
  Matrix matrix;
  if (const Object* m = stream->dict.get("Matrix")) {
    auto values = number_array<6>(doc, m);
    if (!values) return malformed("appearance stream malformed /Matrix");
    matrix = to_matrix(*values);
  }
  const auto [x0, y0, x1, y1] = *bbox;
  Bounds b;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    auto p = matrix.apply(x, y);
    b.add(p[0], p[1]);
  }
  const Rect bounds = b.rect();
  // Written as a negated >= so that NaN bounds are refused too. Both differences are divisors
  // below, so they must not be zero.
  if (!(std::fabs(bounds.x1 - bounds.x0) >= 1e-9) || !(std::fabs(bounds.y1 - bounds.y0) >= 1e-9)) {
    return malformed("appearance BBox is degenerate (zero width/height after /Matrix)");
  }
  const double sx = (rect->x1 - rect->x0) / (bounds.x1 - bounds.x0);
  const double sy = (rect->y1 - rect->y0) / (bounds.y1 - bounds.y0);
  const Matrix fit{sx, 0, 0, sy, rect->x0 - bounds.x0 * sx, rect->y0 - bounds.y0 * sy};
  // The appearance's own matrix acts first and the fit second, the same order in which the bounds
  // were computed.
  const Matrix ctm = matrix_concat(matrix, fit);

  static const Dictionary kEmpty;
  const Dictionary* resources = resolve_dict(doc, stream->dict.get("Resources"));
  // With empty resources, any font or XObject the stream names is missing and is refused at its
  // use. A stream that needs no resources is measured as usual.
  if (resources == nullptr) resources = &kEmpty;
  const std::string label = "annotation appearance";
  auto prepared = prepare_stream(doc, *stream, *resources, label, false);
  if (!prepared.ok()) return fail(prepared.take_error());
  // Each appearance gets a full operator budget of its own and no keep areas, so its boxes are all
  // returned.
  GeometryWalk walk{&doc, kGeometryWalkBudget, {}};
  // Marks the appearance itself as open, so a form inside it that draws it again is reported as
  // recursion.
  if (id) walk.form_stack.push_back(*id);
  std::vector<GeometryFinding> found;
  if (auto s = interpret_geometry(walk, prepared->ops, *resources, prepared->fonts.fonts, ctm, 0, label, found);
      !s.ok()) {
    return fail(s.take_error());
  }
  return found;
}

// Measures the page content first and the annotations second, and returns the findings that touch
// |keep|, or all of them when |keep| is empty. Any failure gives an error instead of a partial
// list, so an empty list means that nothing was found in a page measured to the end.
GeometryResult verify_page_geometry(const Document& doc, ObjectId page, std::vector<ObjectId> content_ids,
                                    std::span<const Rect> keep, std::optional<bool>* marked_semantic_text) {
  const std::string label = "page content";
  PageFonts fonts = page_font_map(doc, page);
  if (!fonts.complete) return fail(failure(GeometryFailureKind::FontResourcesUnresolved, label));
  const Dictionary resources = page_geometry_resources(doc, page);
  SharedContentRead shared = shared_page_content_ops(doc, content_ids);
  const ContentRead<ContentOp>& read = *shared;
  if (const auto* undecoded = std::get_if<ContentUndecoded>(&read)) {
    return fail(failure(GeometryFailureKind::SafetyBound,
                        "page content stream: " + std::string(decode_status_description(undecoded->status))));
  }
  if (const auto* unparsable = std::get_if<ContentUnparsable>(&read)) {
    return fail(failure(GeometryFailureKind::Unparsable, sentence_fragment(unparsable->error, 256)));
  }
  const std::vector<ContentOp>& ops = std::get<ContentParsed<ContentOp>>(read).operations;
  // Written only once the content has parsed. On an earlier failure the caller's value is left
  // untouched.
  if (marked_semantic_text != nullptr) *marked_semantic_text = any_marked_content_semantic_text(ops);
  std::vector<GeometryFinding> findings;
  // The walk keeps a pointer to this grid, so the grid has to outlive it. It is also used again
  // for the annotations below.
  const RectGrid keep_grid(keep);
  GeometryWalk walk{&doc, kGeometryWalkBudget, {}, keep, &keep_grid};
  if (auto s = interpret_geometry(walk, ops, resources, fonts.fonts, Matrix::identity(), 0, label, findings); !s.ok()) {
    return fail(s.take_error());
  }
  // Gives up this function's hold on the shared operations before the annotation pass. |read| and
  // |ops| refer into them and must not be used from here on.
  shared.reset();
  // Content findings were already filtered by kept() as they were recorded. Annotation findings
  // are added without a filter, so only those from this index on are tested below.
  const size_t from_content = findings.size();
  if (auto s = annotation_pass(doc, page, findings); !s.ok()) return fail(s.take_error());
  if (!keep.empty()) {
    const auto apart = std::remove_if(findings.begin() + static_cast<std::ptrdiff_t>(from_content), findings.end(),
                                      [&](const GeometryFinding& f) { return !keep_grid.touches_any(f.box); });
    findings.erase(apart, findings.end());
  }
  return findings;
}

}  // namespace veskar
