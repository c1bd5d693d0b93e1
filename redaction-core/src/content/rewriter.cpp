// The page-content rewriter: text removal, path cutting and the output walk.
// Geometry of fills and strokes lives in rewriter_paths.cpp.
#include "veskar/content/rewriter.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rewriter_paths.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/content/balance.hpp"

namespace veskar {

namespace {

constexpr double kNumberEpsilon = 1e-6;

// A distance that replaces removed glyphs is written as up to this many TJ
// numbers, until what is left moves the pen by less than kPositionTolerance
// (text space).
constexpr int kMaxDisplacementParts = 3;
constexpr double kPositionTolerance = 1e-12;

// append_displacement writes the TJ numbers that move the pen by |distance|
// (text space) at |scale| (font size × horizontal scale). A reader turns
// each number, a 32-bit real, back into a distance on its own; one number
// alone would shift every kept glyph after it by up to half its last digit,
// and a glyph that ended just clear of a region would then touch it. So
// each further number carries what the ones before could not hold, and the
// kept glyphs stay where they were read.
void append_displacement(Array& elements, double distance, double scale) {
  double rest = -(distance * 1000) / scale;
  for (int part = 0; part < kMaxDisplacementParts; ++part) {
    const float number = static_cast<float>(rest);
    if (!std::isfinite(number) || number == 0.0f) return;
    elements.push_back(Object::real(number));
    rest -= static_cast<double>(number);
    if (std::fabs(rest * scale / 1000) < kPositionTolerance) return;
  }
}

// uncertain_glyph is true when moving the glyph by its position uncertainty
// either way changes whether some region takes it.
bool uncertain_glyph(const GlyphPlace& glyph, std::span<const PageRegion> regions) {
  const double u = glyph.position_uncertainty;
  if (!(u > 0)) return false;
  const Rect& b = glyph.body;
  const Rect left{b.x0 - u, b.y0, b.x1 - u, b.y1};
  const Rect right{b.x0 + u, b.y0, b.x1 + u, b.y1};
  for (const PageRegion& r : regions) {
    const bool here = glyph_body_takes(r.rect, b);
    if (glyph_body_takes(r.rect, left) != here || glyph_body_takes(r.rect, right) != here) return true;
  }
  return false;
}

ContentOp operation(std::string_view name, Array operands = {}) {
  return ContentOp{std::string(name), std::move(operands)};
}

// TextRewrite: the replacement of one text-showing operation.
struct TextRewrite {
  std::vector<ContentOp> ops;
};

// rewrite_shown_text returns the replacement of |shown| (held in |op|), or
// none when no region takes a glyph of it; records of removed glyphs go to
// |removed|, their code and text moved out of |shown|. It runs per glyph of
// every touched show, so the string, optional and vector helpers it uses
// are taken in rather than called.
[[gnu::flatten]] std::optional<TextRewrite> rewrite_shown_text(ShownText& shown, const ContentOp& op,
                                                               std::span<const PageRegion> regions,
                                                               std::vector<RemovedText>& removed) {
  const double scale = shown.font_size * shown.horizontal_scale;
  const bool numbers =
      std::fabs(shown.font_size) > kNumberEpsilon && std::fabs(shown.horizontal_scale) > kNumberEpsilon;

  // Decide first, so that an operation without a removal costs no copies.
  bool any = false;
  for (const ShownItem& item : shown.items) {
    const auto* glyph = std::get_if<PlacedGlyph>(&item);
    if (glyph != nullptr && takes_any_glyph(glyph->body, regions)) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;

  Array elements;
  std::string run;
  double pending = 0;
  auto flush_run = [&] {
    if (run.empty()) return;
    elements.push_back(Object::string(run));
    run.clear();
  };
  auto write_pending = [&] {
    if (numbers && std::fabs(pending) > kNumberEpsilon) append_displacement(elements, pending, scale);
  };
  for (ShownItem& item : shown.items) {
    if (const auto* adjustment = std::get_if<ShownAdjustment>(&item)) {
      flush_run();
      pending += adjustment->displacement;
      continue;
    }
    PlacedGlyph& glyph = std::get<PlacedGlyph>(item);
    const PageRegion* hit = nullptr;
    for (const PageRegion& r : regions) {
      if (glyph_body_takes(r.rect, glyph.body)) {
        hit = &r;
        break;
      }
    }
    if (hit != nullptr) {
      flush_run();
      pending += glyph.advance;
      // Built in place: the list is reserved for every removal, and each
      // string moves once, from the glyph into its record.
      RemovedText& record = removed.emplace_back();
      if (glyph.text) {
        record.text = std::move(glyph.text);
      } else {
        record.text = glyph_text(glyph);
      }
      record.code = std::move(glyph.code);
      record.location = InContent{0, shown.op_index, glyph.box};
      record.region = hit->region;
      continue;
    }
    write_pending();
    run += glyph.code;
    pending = 0;
  }
  flush_run();
  write_pending();

  TextRewrite out;
  const Array& incoming = op.operands;
  if (shown.op == "\"") {
    out.ops.push_back(operation("Tw", {incoming.size() > 0 ? incoming[0] : Object::real(0)}));
    out.ops.push_back(operation("Tc", {incoming.size() > 1 ? incoming[1] : Object::real(0)}));
    out.ops.push_back(operation("T*"));
  } else if (shown.op == "'") {
    out.ops.push_back(operation("T*"));
  }
  out.ops.push_back(operation("TJ", {Object(std::move(elements))}));
  return out;
}

// drop_touched_actual_text removes the /ActualText of every marked-content
// sequence that encloses an operation of |touched|: its replacement stands
// for content a region changed, so it may spell what was removed. Where the
// sequences do not balance, which text stands for which content cannot be
// told, and every /ActualText goes. A Do counts as touched, since the form
// it draws may have been rewritten or dropped.
void drop_touched_actual_text(std::vector<ContentOp>& ops, std::vector<size_t>& touched) {
  std::sort(touched.begin(), touched.end());
  std::vector<size_t> open;  // the BDC and BMC operations open at each point
  std::vector<bool> enclosing(ops.size(), false);
  bool balanced = true;
  size_t next = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string& name = ops[i].op;
    if (name == "BMC" || name == "BDC") {
      open.push_back(i);
    } else if (name == "EMC") {
      if (open.empty()) {
        balanced = false;
      } else {
        open.pop_back();
      }
    }
    while (next < touched.size() && touched[next] < i) ++next;
    if (next < touched.size() && touched[next] == i) {
      for (size_t b : open) enclosing[b] = true;
    }
  }
  if (!open.empty()) balanced = false;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].op != "BDC" || (balanced && !enclosing[i])) continue;
    for (Object& operand : ops[i].operands) {
      if (Dictionary* dict = operand.as_dict()) dict->remove("ActualText");
    }
  }
}

void append_repeated(std::vector<ContentOp>& out, const ContentOp& op, int64_t times) {
  for (int64_t k = 0; k < times; ++k) out.push_back(op);
}

// OutputWalk: step 8's single pass over the incoming operations, moving each
// into the output, replaced, or not at all.
struct OutputWalk {
  std::vector<ContentOp>& ops;
  std::unordered_map<size_t, TextRewrite>& text;
  std::unordered_map<size_t, PathRewrite>& paths;
  const DropSet& drop;
  std::vector<ContentOp>& out;

  void emit(size_t index) {
    if (auto it = text.find(index); it != text.end()) {
      for (ContentOp& op : it->second.ops) out.push_back(std::move(op));
      return;
    }
    if (ops[index].op == "BI" || drop.contains(index)) return;
    out.push_back(std::move(ops[index]));
  }

  void run() {
    for (size_t i = 0; i < ops.size(); ++i) {
      auto it = paths.find(i);
      if (it == paths.end()) {
        emit(i);
        continue;
      }
      PathRewrite& path = it->second;
      for (size_t k : path.interleaved) emit(k);
      for (ContentOp& op : path.pieces) out.push_back(std::move(op));
      i = path.paint_index;
    }
  }
};

}  // namespace

std::optional<std::string> glyph_text(const PlacedGlyph& glyph) {
  if (glyph.text) return glyph.text;
  if (glyph.unmappable || glyph.encoded_char < 0) return std::nullopt;
  const auto c = static_cast<char32_t>(glyph.encoded_char);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;  // not a scalar value
  std::string out;
  append_utf8(out, c);
  return out;
}

PageRewrite rewrite_page_content(std::vector<ContentOp> ops, const PageFonts& fonts,
                                 std::span<const PageRegion> regions, bool draw_box, const DropSet& drop,
                                 RemovedTexts* removed_into, const ContentStart* start) {
  PageRewrite result;
  std::unordered_map<size_t, TextRewrite> text;
  std::unordered_map<size_t, PathRewrite> paths;

  if (!regions.empty()) {
    // Only a show with a glyph some region takes is rewritten, so only such a
    // show needs its glyphs' codes, and only its removed glyphs their texts;
    // every glyph still counts towards the uncertain ones. Each show is
    // rewritten as it is read, so that only its own glyphs are held, and
    // its records go on at once; they are first put in room made for them,
    // so that none is copied and left behind unwiped.
    std::vector<RemovedText> show_removed;
    std::vector<size_t> touched;
    size_t removing = 0;  // the glyphs the show's rewrite removes, each a record
    take_shown_text_where(
        ops, fonts.fonts,
        [&](std::span<const GlyphPlace> places) {
          bool taken = false;
          for (const GlyphPlace& place : places) {
            if (uncertain_glyph(place, regions)) ++result.uncertain_glyphs;
            taken = taken || takes_any_glyph(place.body, regions);
          }
          return taken;
        },
        [&](const GlyphPlace& place) {
          const bool removed = takes_any_glyph(place.body, regions);
          removing += removed ? 1 : 0;
          return removed;
        },
        // A glyph's body lies within its box, and a glyph within the reach,
        // moved by up to its uncertainty either way, stays within the reach
        // widened by as much; where that meets no region, no region takes a
        // glyph of the show and none is uncertain.
        [&](const ShowReach& reach) {
          const Rect& b = reach.box;
          const double u = reach.uncertainty;
          return touches_any(Rect{b.x0 - u, b.y0, b.x1 + u, b.y1}, regions);
        },
        [&](ShownText& shown) {
          const size_t records = std::exchange(removing, 0);
          if (shown.op_index >= ops.size()) return;  // cannot happen: the interpreter indexes this list
          show_removed.reserve(records);
          if (records > 0) touched.push_back(shown.op_index);
          auto rewrite = rewrite_shown_text(shown, ops[shown.op_index], regions, show_removed);
          if (rewrite) text.emplace(shown.op_index, std::move(*rewrite));
          if (removed_into != nullptr) {
            removed_into->append(show_removed);
          } else {
            move_removed_texts(show_removed, result.removed);
          }
        },
        start);
    paths = track_paths(ops, regions, start != nullptr ? start->ctm : Matrix::identity());
    for (const auto& [first, path] : paths) {
      for (size_t k = first; k <= path.paint_index && k < ops.size(); ++k) touched.push_back(k);
    }
    for (size_t k = 0; k < ops.size(); ++k) {
      if (ops[k].op == "BI" || ops[k].op == "Do" || drop.contains(k)) touched.push_back(k);
    }
    drop_touched_actual_text(ops, touched);
  }

  const bool boxes = draw_box && !regions.empty();
  std::vector<ContentOp> body;
  body.reserve(ops.size() + 5 * regions.size() + 2);
  OutputWalk{ops, text, paths, drop, body}.run();
  // What was moved out of goes before the wrapped copy is made.
  std::vector<ContentOp>().swap(ops);
  std::unordered_map<size_t, TextRewrite>().swap(text);
  std::unordered_map<size_t, PathRewrite>().swap(paths);
  if (!boxes) {
    result.operations = std::move(body);
    return result;
  }

  // The boxes must be painted in the page's default user space and outside
  // any text object, whatever the rewritten content leaves open or closes
  // too often, so the content is wrapped in a balancing prefix and suffix.
  BalanceWalk walk;
  for (const ContentOp& op : body) walk.add(op.op);
  const BalancePadding pad = balance_padding(walk.result());
  const int64_t padding = pad.saves_before + pad.marked_before + pad.compat_before + (pad.end_text ? 1 : 0) +
                          pad.compat_after + pad.marked_after + pad.saves_after;
  std::vector<ContentOp>& out = result.operations;
  out.reserve(body.size() + static_cast<size_t>(padding) + 5 * regions.size());
  append_repeated(out, operation("q"), pad.saves_before);
  append_repeated(out, operation("BMC", {Object::name(kPaddingTag)}), pad.marked_before);
  append_repeated(out, operation("BX"), pad.compat_before);
  for (ContentOp& op : body) out.push_back(std::move(op));
  if (pad.end_text) out.push_back(operation("ET"));
  append_repeated(out, operation("EX"), pad.compat_after);
  append_repeated(out, operation("EMC"), pad.marked_after);
  append_repeated(out, operation("Q"), pad.saves_after);
  for (const PageRegion& r : regions) {
    const Rect& b = r.rect;
    out.push_back(operation("q"));
    out.push_back(operation("g", {Object::real(0)}));
    out.push_back(operation(
        "re", {Object::real(static_cast<float>(b.x0)), Object::real(static_cast<float>(b.y0)),
               Object::real(static_cast<float>(b.x1 - b.x0)), Object::real(static_cast<float>(b.y1 - b.y0))}));
    out.push_back(operation("f"));
    out.push_back(operation("Q"));
  }
  return result;
}

}  // namespace veskar
