/*
 * Walks a content stream operator by operator and records which areas it paints, with what colour
 * and under which clip. Each operator updates the graphics state or the current path, and a
 * painting operator turns the two into records in the shared output. A form drawn by Do gets a
 * child walker that starts from a copy of the state and writes to the same output, so limits and
 * the incomplete flag span the nesting. When record_hidden is set, the walk also follows text,
 * shadings and images, which other walks ignore. What can't be worked out is marked unknown or
 * sets the incomplete flag, and the walk carries on.
 */
#include "veskar/content/paint_walker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "veskar/content/read.hpp"

namespace veskar {

// An empty answer means the name is none of the device spaces or Pattern, which sends set_space to
// look it up in the resources.
std::optional<ColourFamily> colour_space_family(std::string_view name) {
  if (name == "G" || name == "DeviceGray") return ColourFamily::Gray;
  if (name == "RGB" || name == "DeviceRGB") return ColourFamily::Rgb;
  if (name == "CMYK" || name == "DeviceCMYK") return ColourFamily::Cmyk;
  if (name == "Pattern") return ColourFamily::Pattern;
  return std::nullopt;
}

namespace {

// Weighted by how bright each part looks, so pure red (1, 0, 0) gives 0.299.
double rgb_gray(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Takes the darkest of the three converted parts, not a weighted mean as rgb_gray does. For c 0.2,
// m 0.5, y 0, k 0.5 the parts are 0.4, 0.25 and 0.5, so the gray is 0.25.
double cmyk_gray(double c, double m, double y, double k) {
  return std::min({(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)});
}

Rgb cmyk_rgb(double c, double m, double y, double k) {
  return {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
}

bool is_text_show(std::string_view o) { return o == "Tj" || o == "TJ" || o == "'" || o == "\""; }

// inline_image_source: an inline image paints every point of its placement
// unless it is a stencil mask or its decode array inverts it.
PaintSource inline_image_source(const ContentOp& op) {
  // The image's dictionary is expected as the first operand. Without it nothing shows that the
  // image is opaque, so the answer is MaskedImage.
  const Dictionary* dict = op.operands.empty() ? nullptr : op.operands[0].as_dict();
  if (dict == nullptr) return PaintSource::MaskedImage;
  for (std::string_view key : {"IM", "ImageMask"}) {
    if (const Object* v = dict->get(key); v != nullptr && v->as_bool().value_or(false)) return PaintSource::MaskedImage;
  }
  for (std::string_view key : {"D", "Decode"}) {
    const Object* v = dict->get(key);
    const Array* a = v != nullptr ? v->as_array() : nullptr;
    if (a != nullptr && a->size() >= 2) {
      const std::optional<double> lo = (*a)[0].as_number(), hi = (*a)[1].as_number();
      // The first pair decides: 0 then 1 passes, 1 then 0 counts as inverted, and an entry that
      // isn't a number is treated like an inverted one.
      if (!lo || !hi || *lo > *hi) return PaintSource::MaskedImage;
    }
  }
  return PaintSource::OpaqueImage;
}

// One walk: its graphics state, its save stacks and its path. The record
// list, form-operation count and incomplete flag live in the shared output.
class Walker {
 public:
  Walker(PaintResources& resources, const WalkState& initial, std::span<const uint64_t> prefix, size_t depth,
         std::vector<ObjectId>& form_stack, WalkOutput& out)
      : resources_(resources),
        colour_(initial.colour),
        clip_(initial.clip),
        ctm_(initial.ctm),
        device_gray_(initial.device_gray),
        line_width_(initial.line_width),
        render_mode_(initial.render_mode),
        type3_font_(initial.type3_font),
        text_clipped_(initial.text_clipped),
        prefix_(prefix),
        depth_(depth),
        form_stack_(form_stack),
        out_(out) {
    // Once an enclosing walk has default colour spaces, its forms count as having them too, even
    // if their own resources define none.
    default_spaces_ = initial.default_spaces || resources_.default_spaces();
  }

  void walk(std::span<const ContentOp> ops) {
    // The index is the operator's place in the whole list and ends up in the record keys, so
    // ignored operators must still be counted.
    for (size_t i = 0; i < ops.size(); ++i) step(static_cast<uint64_t>(i), ops[i]);
  }

 private:
  // What q saves besides the colour state. Colours sit in a stack of their own, colours_, because
  // that one has a size limit and this one doesn't.
  struct Saved {
    std::optional<Clip> clip;
    Matrix ctm;
    double line_width;
    int render_mode;
    bool type3_font;
    bool text_clipped;
    bool width_from_gstate;
  };

  double num(const ContentOp& op, size_t i) const { return operand_f32(std::span<const Object>(op.operands), i); }
  static const std::string* name_operand(const ContentOp& op) {
    return op.operands.empty() ? nullptr : op.operands[0].as_name();
  }

  // Switches on the first letter, then compares the whole operator, so an unknown operator that
  // shares a letter falls through without effect.
  void step(uint64_t i, const ContentOp& op) {
    const std::string& o = op.op;
    if (o.empty()) return;
    // Must run before the switch: sh, BT and BI share first letters with painting operators, and
    // the switch would drop them.
    if (out_.record_hidden && hidden_step(i, op)) return;
    switch (o[0]) {
      case 'c':
        if (o == "cm") return concat(op);
        if (o == "c")
          return path_.curve_to(ctm_, num(op, 0), num(op, 1), num(op, 2), num(op, 3), num(op, 4), num(op, 5));
        if (o == "cs") return set_space(op, /*fill=*/true);
        break;
      case 'C':
        if (o == "CS") return set_space(op, false);
        break;
      case 'w':
        if (o == "w") {
          line_width_ = num(op, 0);
          // An explicit w replaces a width set by gs, so the width is known again.
          width_from_gstate_ = false;
        }
        return;
      case 'q':
        if (o == "q") save();
        return;
      case 'Q':
        if (o == "Q") restore();
        return;
      case 'g':
        // The fill operators g, rg and k also update device_gray_, while their stroke forms G, RG
        // and K pass false and leave it alone.
        if (o == "g") return set_known(true, ColourFamily::Gray, num(op, 0), true, gray_rgb(num(op, 0)));
        if (o == "gs") return set_gstate(op);
        break;
      case 'G':
        if (o == "G") set_known(false, ColourFamily::Gray, num(op, 0), false, gray_rgb(num(op, 0)));
        return;
      case 'r':
        if (o == "rg")
          set_known(true, ColourFamily::Rgb, rgb_gray(num(op, 0), num(op, 1), num(op, 2)), true,
                    Rgb{num(op, 0), num(op, 1), num(op, 2)});
        if (o == "re") path_.rectangle(ctm_, num(op, 0), num(op, 1), num(op, 2), num(op, 3));
        return;
      case 'R':
        if (o == "RG")
          set_known(false, ColourFamily::Rgb, rgb_gray(num(op, 0), num(op, 1), num(op, 2)), false,
                    Rgb{num(op, 0), num(op, 1), num(op, 2)});
        return;
      case 'k':
        if (o == "k")
          set_known(true, ColourFamily::Cmyk, cmyk_gray(num(op, 0), num(op, 1), num(op, 2), num(op, 3)), true,
                    cmyk_rgb(num(op, 0), num(op, 1), num(op, 2), num(op, 3)));
        return;
      case 'K':
        if (o == "K")
          set_known(false, ColourFamily::Cmyk, cmyk_gray(num(op, 0), num(op, 1), num(op, 2), num(op, 3)), false,
                    cmyk_rgb(num(op, 0), num(op, 1), num(op, 2), num(op, 3)));
        return;
      case 's':
        if (o == "sc" || o == "scn") return set_components(op, true);
        if (o == "s") return paint(i, /*close=*/true, /*fill=*/false, false, /*stroke=*/true);
        break;
      case 'S':
        if (o == "SC" || o == "SCN") return set_components(op, false);
        if (o == "S") return paint(i, false, false, false, true);
        break;
      case 'm':
        if (o == "m") path_.move_to(ctm_, num(op, 0), num(op, 1));
        return;
      case 'l':
        if (o == "l") path_.line_to(ctm_, num(op, 0), num(op, 1));
        return;
      case 'v':
        if (o == "v") path_.curve_v(ctm_, num(op, 0), num(op, 1), num(op, 2), num(op, 3));
        return;
      case 'y':
        if (o == "y") path_.curve_y(ctm_, num(op, 0), num(op, 1), num(op, 2), num(op, 3));
        return;
      case 'h':
        if (o == "h") path_.close();
        return;
      case 'W':
        // W and W* only note which rule to use. The clip changes when paint runs for the next
        // painting operator, n included.
        if (o == "W") pending_clip_ = false;
        if (o == "W*") pending_clip_ = true;
        return;
      case 'n':
        if (o == "n") paint(i, false, false, false, false);
        return;
      case 'f':
      case 'F':
        if (o == "f" || o == "F") paint(i, false, true, false, false);
        if (o == "f*") paint(i, false, true, true, false);
        return;
      case 'B':
        if (o == "B") paint(i, false, true, false, true);
        if (o == "B*") paint(i, false, true, true, true);
        return;
      case 'b':
        if (o == "b") paint(i, true, true, false, true);
        if (o == "b*") paint(i, true, true, true, true);
        return;
      case 'D':
        if (o == "Do") invoke_form(i, op);
        return;
      default:
        break;
    }
  }

  // ---- graphics state ----

  void concat(const ContentOp& op) {
    const Matrix m{num(op, 0), num(op, 1), num(op, 2), num(op, 3), num(op, 4), num(op, 5)};
    // The new matrix goes first, so coordinates pass through it before the matrix already in
    // force.
    ctm_ = matrix_concat(m, ctm_);
  }

  void save() {
    saved_.push_back({clip_, ctm_, line_width_, render_mode_, type3_font_, text_clipped_, width_from_gstate_});
    // Past the limit the colour isn't stored, only counted, and the fill is marked unknown. The
    // count lets restore pair each Q with the right q.
    if (colours_.size() < kMaxColourStack) {
      colours_.push_back(colour_);
    } else {
      ++colour_overflow_;
      colour_.fill_known = false;
    }
  }

  // Undoes the latest save in both stacks. A Q with no matching q finds them empty and leaves the
  // state as it is.
  void restore() {
    if (!saved_.empty()) {
      Saved s = std::move(saved_.back());
      saved_.pop_back();
      clip_ = std::move(s.clip);
      ctm_ = s.ctm;
      line_width_ = s.line_width;
      render_mode_ = s.render_mode;
      type3_font_ = s.type3_font;
      text_clipped_ = s.text_clipped;
      width_from_gstate_ = s.width_from_gstate;
    }
    // Uncounted saves are the innermost, so they are undone first. With a full stack and two more
    // q, the first two Q only lower the count and the third pops a stored colour.
    if (colour_overflow_ > 0) {
      --colour_overflow_;
      // The colour in force at that q was not kept, so everything about it becomes unknown. The
      // Pattern family also stops a later sc or scn from making it known until a colour space or
      // device colour is set.
      colour_ = ColourState{false,
                            0,
                            false,
                            0,
                            CompositeFlags{false, false, false, false, false},
                            ColourFamily::Pattern,
                            ColourFamily::Pattern,
                            Rgb{},
                            Rgb{},
                            std::nullopt,
                            std::nullopt,
                            nullptr,
                            nullptr,
                            false,
                            false};
    } else if (!colours_.empty()) {
      colour_ = colours_.back();
      colours_.pop_back();
    }
  }

  void set_gstate(const ContentOp& op) {
    CompositeFlags& f = colour_.flags;
    const std::string* name = name_operand(op);
    const std::optional<ExtGStateFlags> answer = name ? resources_.ext_gstate(*name) : std::nullopt;
    // With no name or no answer from the resources, the dictionary could have set anything, so no
    // flag can be relied on after it.
    if (!answer) {
      f = CompositeFlags{false, false, false, false, false};
      return;
    }
    // A graphics state dictionary changes just the entries it holds, so an absent one keeps its
    // earlier value.
    if (answer->fill_opaque) f.fill_opaque = *answer->fill_opaque;
    if (answer->stroke_opaque) f.stroke_opaque = *answer->stroke_opaque;
    if (answer->normal_blend) f.normal_blend = *answer->normal_blend;
    if (answer->no_soft_mask) f.no_soft_mask = *answer->no_soft_mask;
    if (answer->identity_transfer) f.identity_transfer = *answer->identity_transfer;
    if (answer->multiply_blend) f.multiply_blend = *answer->multiply_blend;
    if (answer->fill_alpha) f.fill_alpha = *answer->fill_alpha;
    if (answer->stroke_alpha) f.stroke_alpha = *answer->stroke_alpha;
    // The text model sizes glyphs by Tf alone: a font set here (size 0
    // hides the text) leaves what the next shows paint unproven.
    if (answer->sets_font && out_.record_hidden) type3_font_ = true;
    // Only the fact that a width was set is kept here, not its value. Text shown afterwards gets
    // an infinite stroke width.
    if (answer->sets_line_width) width_from_gstate_ = true;
  }

  // ---- colours ----

  static Rgb gray_rgb(double g) { return {g, g, g}; }

  void set_colour(bool fill, ColourFamily family, bool known, double gray, const Rgb& rgb) {
    if (fill) {
      colour_.fill_family = family;
      colour_.fill_known = known;
      colour_.fill_gray = gray;
      colour_.fill_rgb = rgb;
    } else {
      colour_.stroke_family = family;
      colour_.stroke_known = known;
      colour_.stroke_gray = gray;
      colour_.stroke_rgb = rgb;
    }
  }

  // Sets a device colour written directly by g, rg, k or their stroke forms. Family must be Gray,
  // Rgb or Cmyk, as it indexes a three-entry table below.
  void set_known(bool fill, ColourFamily family, double gray, bool sets_device_gray, const Rgb& rgb) {
    set_colour(fill, family, true, gray, rgb);
    if (sets_device_gray) device_gray_ = gray;
    if (!out_.record_hidden) return;
    // The order must match the values of ColourFamily, because the enum value is used as the
    // index.
    static constexpr const char* kDeviceSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    std::shared_ptr<const ColourSpaceEval> space = device_colour_space(kDeviceSpaces[static_cast<int>(family)]);
    // A default colour space stands in for the device space: the colour
    // shown is not the one written (a DefaultGray can turn 0 g white).
    if (default_spaces_) return set_seen(fill, nullptr, std::nullopt, false);
    // Operands outside 0 to 1 are brought into range for what is seen, so 1.5 g is seen as 1. The
    // colour stored by set_colour above keeps the written value.
    const Rgb seen{std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0), std::clamp(rgb[2], 0.0, 1.0)};
    set_seen(fill, std::move(space), seen, false);
  }

  void set_seen(bool fill, std::shared_ptr<const ColourSpaceEval> space, std::optional<Rgb> seen, bool nothing) {
    (fill ? colour_.fill_space : colour_.stroke_space) = std::move(space);
    (fill ? colour_.fill_seen : colour_.stroke_seen) = seen;
    (fill ? colour_.fill_nothing : colour_.stroke_nothing) = nothing;
  }

  void set_space(const ContentOp& op, bool fill) {
    // Pattern doubles as the answer for a missing name: such a colour is stored as not known.
    ColourFamily family = ColourFamily::Pattern;
    if (const std::string* name = name_operand(op)) {
      const std::optional<ColourFamily> device = colour_space_family(*name);
      family = device ? *device : resources_.colour_space(*name);
    }
    // Choosing a space also resets the colour to its initial value, which is black for the gray,
    // RGB and CMYK families.
    set_colour(fill, family, family != ColourFamily::Pattern, 0, Rgb{});
    if (!out_.record_hidden) return;
    const std::string* name = name_operand(op);
    std::shared_ptr<const ColourSpaceEval> space;
    // Default spaces replace the device ones, so with them in force the device lookup is skipped
    // and the resources are asked instead.
    if (name != nullptr && !default_spaces_) space = device_colour_space(*name);
    if (name != nullptr && !space && *name != "Pattern") space = resources_.colour_space_eval(*name);
    if (!space) return set_seen(fill, nullptr, std::nullopt, false);
    const std::vector<double> initial = initial_components(*space);
    const bool nothing = space->paints_nothing;
    // Has to be worked out before the next line, which moves the space away.
    const std::optional<Rgb> seen = nothing ? std::nullopt : evaluate_colour(*space, initial);
    set_seen(fill, std::move(space), seen, nothing);
  }

  // Applies sc, scn and their stroke forms in the space chosen earlier. The plain colour goes by
  // family, the seen colour by evaluating the space itself, so one can be known while the other is
  // not.
  void set_components(const ContentOp& op, bool fill) {
    const ColourFamily family = fill ? colour_.fill_family : colour_.stroke_family;
    std::vector<double> v;
    NumberOperands<Object> numbers{std::span<const Object>(op.operands)};
    while (std::optional<double> n = numbers.next_number_operand()) v.push_back(*n);
    std::optional<double> gray;
    Rgb rgb{};
    // The number of components must fit the family exactly. Two numbers in an Rgb space leave gray
    // empty, and the colour is then marked unknown.
    if (!numbers.failed()) {
      if (family == ColourFamily::Gray && v.size() == 1) gray = v[0], rgb = gray_rgb(v[0]);
      if (family == ColourFamily::Rgb && v.size() == 3) gray = rgb_gray(v[0], v[1], v[2]), rgb = {v[0], v[1], v[2]};
      if (family == ColourFamily::Cmyk && v.size() == 4)
        gray = cmyk_gray(v[0], v[1], v[2], v[3]), rgb = cmyk_rgb(v[0], v[1], v[2], v[3]);
    }
    if (gray) {
      set_colour(fill, family, true, *gray, rgb);
    } else if (fill) {
      colour_.fill_known = false;
    } else {
      colour_.stroke_known = false;
    }
    if (!out_.record_hidden) return;
    const std::shared_ptr<const ColourSpaceEval>& space = fill ? colour_.fill_space : colour_.stroke_space;
    std::optional<Rgb> seen;
    // A space that paints nothing yields no seen colour. The nothing flag belongs to the space and
    // is not touched here.
    if (space && !numbers.failed() && !space->paints_nothing) seen = evaluate_colour(*space, v);
    (fill ? colour_.fill_seen : colour_.stroke_seen) = seen;
  }

  // seen_plain: what a person sees of |seen| painted with |opaque|, when it
  // is composited plainly.
  std::optional<Rgb> seen_plain(const std::optional<Rgb>& seen, bool opaque) const {
    const CompositeFlags& f = colour_.flags;
    if (!opaque || !f.normal_blend || !f.no_soft_mask || !f.identity_transfer) return std::nullopt;
    return seen;
  }

  // Unlike seen_plain, this must test for default spaces itself, because fill_known and
  // stroke_known stay true under them while set_known drops the seen colour.
  bool plain(bool known, bool opaque) const {
    const CompositeFlags& f = colour_.flags;
    return known && opaque && f.normal_blend && f.no_soft_mask && f.identity_transfer && !default_spaces_;
  }

  // tint_of: the paint as a tint, when it keeps at least kTintKeeps of the
  // contrast under it in every colour part (see Tint); none otherwise.
  std::optional<Tint> tint_of(bool fill) const {
    const CompositeFlags& f = colour_.flags;
    const double alpha = fill ? f.fill_alpha : f.stroke_alpha;
    // The range test is written as a negation so that an alpha that is not a number is refused
    // too.
    if (!f.no_soft_mask || !f.identity_transfer || default_spaces_ || !(alpha >= 0 && alpha <= 1)) return std::nullopt;
    if (!f.normal_blend && !f.multiply_blend) return std::nullopt;
    Tint tint;
    tint.alpha = alpha;
    tint.multiply = !f.normal_blend;
    const bool known = fill ? colour_.fill_known : colour_.stroke_known;
    const ColourFamily family = fill ? colour_.fill_family : colour_.stroke_family;
    // The colour is optional for a normal blend, where alpha alone decides the contrast kept, but
    // the multiply branch below needs it.
    if (known && family != ColourFamily::Pattern) {
      const Rgb& rgb = fill ? colour_.fill_rgb : colour_.stroke_rgb;
      tint.colour = Rgb{std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0), std::clamp(rgb[2], 0.0, 1.0)};
    }
    if (!tint.multiply) {
      // At alpha 0.25 a normal blend keeps 0.75 of the contrast beneath it.
      tint.keeps = 1 - alpha;
    } else {
      // Multiplied, a part of the colour scales what lies under it by itself.
      if (!tint.colour) return std::nullopt;
      tint.keeps = 1;
      // The worst part counts. At alpha 0.5 a part of 0.2 keeps 0.5 + 0.5 * 0.2 = 0.6, and at
      // alpha 1 pure yellow keeps 0 because of its blue part.
      for (double part : *tint.colour) tint.keeps = std::min(tint.keeps, 1 - alpha + alpha * part);
    }
    if (!(tint.keeps >= kTintKeeps)) return std::nullopt;
    return tint;
  }

  // ---- painting ----

  PaintRecord record(uint64_t i) const {
    PaintRecord r;
    r.key.assign(prefix_.begin(), prefix_.end());
    r.key.push_back(i);
    r.top_index = r.key.front();
    return r;
  }

  void add(PaintRecord r) {
    // At the limit the record is dropped and the output marked incomplete, so a caller that goes
    // on to use records.back() must first check that one was added.
    if (out_.records.size() >= out_.max_records) {
      out_.incomplete = true;
      return;
    }
    r.text_clipped = text_clipped_;
    out_.records.push_back(std::move(r));
  }

  // within_clip narrows |box| to the clip box; false when nothing is left.
  bool within_clip(Rect& box) const {
    if (clip_) box = box.intersection(clip_->box);
    return !rect_is_empty(box);
  }

  // Shared end of the path painting operators. The order matters: fill and stroke use the clip
  // from before this operator, since a pending W takes effect only after the painting. The path is
  // then emptied, as it doesn't outlive its painting operator.
  void paint(uint64_t i, bool close, bool fill, bool even_odd, bool stroke) {
    path_.end_subpath(close);
    if (fill) fill_records(i, even_odd);
    if (stroke) stroke_record(i);
    if (pending_clip_) clip_ = apply_clip(clip_, *pending_clip_, path_, out_.incomplete);
    pending_clip_.reset();
    path_ = WalkPath{};
  }

  // Adds one record for each rectangle in the path, then one for the path as a whole if it holds
  // anything other than rectangles. All of them share the colour fields of base.
  void fill_records(uint64_t i, bool even_odd) {
    PaintRecord base = record(i);
    base.colour_ok = plain(colour_.fill_known, colour_.flags.fill_opaque);
    base.gray = colour_.fill_gray;
    base.rgb = colour_.fill_rgb;
    base.device_gray = device_gray_;
    base.tint = tint_of(true);
    if (out_.record_hidden) base.seen = seen_plain(colour_.fill_seen, colour_.flags.fill_opaque);
    // Coordinates that were not finite left part of the path unseen.
    if (path_.non_finite) out_.incomplete = true;

    const bool in_form = !prefix_.empty();
    for (const std::vector<Rect>* rects : {&path_.rects_from_re, &path_.rects_from_subpaths}) {
      for (const Rect& rect : *rects) {
        if (!rect_is_finite(rect)) {
          out_.incomplete = true;
          continue;
        }
        PaintRecord r = base;
        r.box = rect;
        // In a form the box is cut to the clip, and a rectangle wholly outside it leaves no
        // record. The clip's shapes are attached because its box alone can be larger than the
        // clipped area.
        if (in_form && clip_) {
          if (!within_clip(r.box)) continue;
          r.clip_sets = clip_->shape_sets;
        }
        add(std::move(r));
      }
    }

    if (!(path_.has_curve || path_.non_rect || path_.over_budget)) return;
    if (!path_.bbox || !rect_is_finite(*path_.bbox)) {
      out_.incomplete = true;
      return;
    }
    PaintRecord r = std::move(base);
    r.box = *path_.bbox;
    if (!within_clip(r.box)) return;
    if (clip_) r.clip_sets = clip_->shape_sets;
    // The polygons of a damaged path can't be relied on, so the record goes out with its box but
    // no shapes.
    if (path_.damaged) {
      out_.incomplete = true;
    } else {
      ShapeSet shapes;
      shapes.even_odd = even_odd;
      shapes.polygons.reserve(path_.polygons.size());
      // Copied and not moved, because path_ is still needed by a stroke and by a pending clip
      // after the fill.
      for (const PathPolygon& p : path_.polygons) shapes.polygons.push_back(p.points);
      r.shapes = std::move(shapes);
    }
    add(std::move(r));
  }

  void stroke_record(uint64_t i) {
    if (path_.non_finite) out_.incomplete = true;
    std::optional<StrokeOutline> outline = stroke_outline(path_, ctm_, line_width_);
    // No outline means there is nothing to record, and this alone doesn't make the output
    // incomplete.
    if (!outline) return;
    PaintRecord r = record(i);
    r.colour_ok = plain(colour_.stroke_known, colour_.flags.stroke_opaque);
    r.gray = colour_.stroke_gray;
    r.rgb = colour_.stroke_rgb;
    // device_gray_ follows fill operators only, so a stroke carries a fixed value in its place.
    r.device_gray = 0.5;
    r.tint = tint_of(false);
    if (out_.record_hidden) r.seen = seen_plain(colour_.stroke_seen, colour_.flags.stroke_opaque);
    r.box = outline->box;
    if (!rect_is_finite(r.box)) {
      out_.incomplete = true;
      return;
    }
    if (!within_clip(r.box)) return;
    if (clip_) r.clip_sets = clip_->shape_sets;
    r.shapes = std::move(outline->shapes);
    add(std::move(r));
  }

  // ---- what hides text, for walks that record it ----

  // hidden_step handles the operators only such walks follow; true when
  // |op| was one of them.
  bool hidden_step(uint64_t i, const ContentOp& op) {
    const std::string& o = op.op;
    if (o == "Tr") {
      render_mode_ = static_cast<int>(num(op, 0));
      return true;
    }
    // A text object showing text in a clipping render mode (4 to 7) clips
    // what follows to its glyph outlines when it ends.
    if (o == "BT") {
      text_clip_pending_ = false;
      return true;
    }
    if (o == "ET") {
      // Stays set once true, until a Q brings back the value saved by its q.
      text_clipped_ = text_clipped_ || text_clip_pending_;
      text_clip_pending_ = false;
      return true;
    }
    if (o == "Tf") {
      const std::string* name = name_operand(op);
      // A Tf without a usable name clears the flag that an earlier font or gs may have set.
      type3_font_ = name != nullptr && resources_.type3_unproven(*name);
      return true;
    }
    if (is_text_show(o)) {
      const CompositeFlags& f = colour_.flags;
      TextPaint t;
      t.key = record(i).key;
      t.render_mode = render_mode_;
      t.fill_seen = colour_.fill_seen;
      t.stroke_seen = colour_.stroke_seen;
      t.fill_nothing = colour_.fill_nothing;
      t.stroke_nothing = colour_.stroke_nothing;
      t.fill_opaque = f.fill_opaque;
      t.stroke_opaque = f.stroke_opaque;
      t.plain = f.normal_blend && f.no_soft_mask && f.identity_transfer;
      t.type3 = type3_font_;
      t.clip_by_text = text_clipped_;
      // The width is scaled by the square root of the matrix's area factor. Width 0.5 under scales
      // of 4 and 9 gives 0.5 * sqrt(36) = 3. A width from gs has no known value and becomes
      // infinite.
      t.stroke_width = width_from_gstate_
                           ? std::numeric_limits<double>::infinity()
                           : std::fabs(line_width_) * std::sqrt(std::fabs(ctm_.a * ctm_.d - ctm_.b * ctm_.c));
      t.clip = clip_;
      // Only noted here, so later shows in the same text object are not yet marked as clipped by
      // text.
      if (render_mode_ >= 4) text_clip_pending_ = true;
      out_.texts.push_back(std::move(t));
      return true;
    }
    if (o == "sh") {
      // A shading fills the clip; without one, everything.
      constexpr double kFar = 1e7;
      if (add_hidden_paint(i, PaintSource::Shading, Rect{-kFar, -kFar, kFar, kFar})) {
        if (const std::string* name = name_operand(op))
          out_.records.back().shading_range = resources_.shading_range(*name);
      }
      return true;
    }
    if (o == "BI") {
      // An image fills the unit square of its own space. Under the matrix 200 0 0 100 50 50 the
      // box runs from (50, 50) to (250, 150).
      add_hidden_paint(i, inline_image_source(op), ctm_.transform_rect(Rect{0, 0, 1, 1}));
      return true;
    }
    return false;
  }

  // add_hidden_paint records an image or shading over |box|, within the
  // clip; true when a record was added.
  bool add_hidden_paint(uint64_t i, PaintSource source, Rect box) {
    if (!rect_is_finite(box)) {
      out_.incomplete = true;
      return false;
    }
    PaintRecord r = record(i);
    r.source = source;
    r.box = box;
    if (!within_clip(r.box)) return false;
    if (clip_) r.clip_sets = clip_->shape_sets;
    const size_t before = out_.records.size();
    add(std::move(r));
    // add gives no result of its own, so the growth of the list tells whether the limit dropped
    // the record.
    return out_.records.size() > before;
  }

  // ---- forms ----

  void invoke_form(uint64_t i, const ContentOp& op) {
    const std::string* name = name_operand(op);
    if (!name) return;
    // The second argument tells the lookup whether any of the operation budget is left.
    FormLookup lookup = resources_.form_xobject(*name, out_.form_operations < kMaxFormOperations);
    if (std::holds_alternative<FormNotPaintable>(lookup)) {
      if (!out_.record_hidden) return;
      if (const std::optional<PaintSource> image = resources_.image_xobject(*name)) {
        if (add_hidden_paint(i, *image, ctm_.transform_rect(Rect{0, 0, 1, 1})))
          out_.records.back().image = resources_.image_object(*name);
      }
      return;
    }
    if (std::holds_alternative<FormUnreadable>(lookup)) {
      out_.incomplete = true;
      return;
    }
    FormXObject& form = std::get<FormXObject>(lookup);
    // Noted before the checks below, so the list also holds forms that turn out to be too deep,
    // over budget or recursive.
    if (out_.record_hidden && form.indirect) out_.drawn_forms.push_back(form.id);
    // A partly read form is still walked for what it has, but the result can no longer count as
    // complete.
    if (form.partial) out_.incomplete = true;
    const size_t count = form.operations ? form.operations->size() : 0;
    // A form that doesn't fit the remaining budget is refused whole. With 10 operations left, a
    // form of 11 isn't walked at all.
    if (!form.resources || depth_ >= kMaxFormDepth || out_.form_operations + count > kMaxFormOperations) {
      out_.incomplete = true;
      return;
    }
    // A form already being walked further up would draw itself without end. Forms without an
    // object id can't be matched this way and are held by the depth limit.
    if (form.indirect && std::find(form_stack_.begin(), form_stack_.end(), form.id) != form_stack_.end()) {
      out_.incomplete = true;
      return;
    }

    // The child works on copies, so its changes to colour, matrix or clip end with the form, as if
    // wrapped in q and Q.
    WalkState inner;
    inner.colour = colour_;
    // The form's matrix applies before the current one, and the result also places the form's
    // bounding box below.
    inner.ctm = matrix_concat(form.matrix, ctm_);
    inner.device_gray = device_gray_;
    inner.line_width = line_width_;
    inner.default_spaces = default_spaces_;
    inner.render_mode = render_mode_;
    inner.type3_font = type3_font_;
    inner.text_clipped = text_clipped_;
    if (form.bbox) {
      const Rect box = inner.ctm.transform_rect(form.bbox->normalized());
      if (!rect_is_finite(box)) {
        out_.incomplete = true;
        return;
      }
      if (!clip_) {
        inner.clip = Clip{{}, box};
      } else {
        const Rect meet = clip_->box.intersection(box);
        if (rect_is_empty(meet)) {  // nothing of the form can show
          if (out_.record_hidden) {
            out_.clipped_forms.push_back(record(i).key);
          }
          return;
        }
        // The bounding box narrows only the clip's box, and the shapes of the clip outside the
        // form still apply inside it.
        inner.clip = Clip{clip_->shape_sets, meet};
      }
    } else {
      inner.clip = clip_;
    }

    // Charged before the child runs, so that forms nested in this one see the reduced budget.
    out_.form_operations += count;
    if (form.indirect) form_stack_.push_back(form.id);
    // The child keeps only a span of this key, so the vector must live until its walk is over.
    std::vector<uint64_t> key(prefix_.begin(), prefix_.end());
    key.push_back(i);
    if (count > 0) {
      Walker child(*form.resources, inner, key, depth_ + 1, form_stack_, out_);
      child.walk(*form.operations);
    }
    // Must mirror the push above, or a second, separate use of the same form would be taken for
    // recursion.
    if (form.indirect) form_stack_.pop_back();
  }

  PaintResources& resources_;
  ColourState colour_;
  std::optional<Clip> clip_;
  Matrix ctm_;
  double device_gray_;
  double line_width_;
  int render_mode_ = 0;
  bool type3_font_ = false;
  bool text_clipped_ = false;
  bool text_clip_pending_ = false;  // the open text object showed text in a clipping mode
  bool width_from_gstate_ = false;  // the line width was last set by a graphics state's /LW
  bool default_spaces_ = false;
  // Empty for top-level content, which is how fill_records tells it from a form. It is a view, so
  // its storage must outlive the walker.
  std::span<const uint64_t> prefix_;
  size_t depth_;
  // Object ids of the forms now being walked, shared by the nested walkers and left as found when
  // each form ends.
  std::vector<ObjectId>& form_stack_;
  WalkOutput& out_;

  std::vector<Saved> saved_;
  std::vector<ColourState> colours_;
  // Number of q whose colours were not stored because colours_ was full.
  uint64_t colour_overflow_ = 0;
  WalkPath path_;
  std::optional<bool> pending_clip_;  // even-odd when true
};

}  // namespace

// Runs one walk over the operators and adds its results to the given output. What the output
// already holds counts towards the limits, and the operators, resources and key prefix must stay
// valid throughout the call.
void walk_paint_coverage(std::span<const ContentOp> ops, PaintResources& resources, const WalkState& initial,
                         std::span<const uint64_t> key_prefix, size_t depth, std::vector<ObjectId>& form_stack,
                         WalkOutput& out) {
  Walker walker(resources, initial, key_prefix, depth, form_stack, out);
  walker.walk(ops);
}

}  // namespace veskar
