// Path cutting: a path that paints over a region is replaced by the fill
// and stroke pieces that lie clear of every region. Filled rectangles come
// back as strips, stroked straight segments as the pieces outside the
// stroke-grown regions; curves, polygons and anything under a rotating
// matrix cannot be cut exactly here and lose the paint that reaches a region.
#include "rewriter_paths.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <queue>
#include <string_view>
#include <variant>

#include "veskar/content/read.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/content/walker_paths.hpp"

namespace veskar {

namespace {

constexpr double kStrokeBoxMargin = 0.025;
constexpr double kStripEpsilon = 1e-6;

using UserPoint = std::array<double, 2>;

ContentOp numbers_op(std::string_view name, std::initializer_list<double> values) {
  ContentOp op{std::string(name), {}};
  op.operands.reserve(values.size());
  for (double v : values) op.operands.push_back(Object::real(static_cast<float>(v)));
  return op;
}

Rect grown(const Rect& r, double by) { return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by}; }

// Shape: one shape of the path. Point lists are in user space, with the
// closed flag; curve lists carry their device points and the operations
// that build them.
struct Shape {
  PathShape shape;
  bool closed = false;
  std::vector<ContentOp> ops;
};

enum class PathOp {
  Rectangle,
  Move,
  Line,
  Curve,
  Close,
  Clip,
  Fill,
  Stroke,
  CloseStroke,
  FillStroke,
  CloseFillStroke,
  End,
  Save,
  Restore,
  Concat,
  LineWidth,
  MiterLimit,
  Other
};

PathOp classify(std::string_view op) {
  switch (op.size()) {
    case 1:
      switch (op[0]) {
        case 'm':
          return PathOp::Move;
        case 'l':
          return PathOp::Line;
        case 'c':
        case 'v':
        case 'y':
          return PathOp::Curve;
        case 'h':
          return PathOp::Close;
        case 'W':
          return PathOp::Clip;
        case 'f':
        case 'F':
          return PathOp::Fill;
        case 'S':
          return PathOp::Stroke;
        case 's':
          return PathOp::CloseStroke;
        case 'B':
          return PathOp::FillStroke;
        case 'b':
          return PathOp::CloseFillStroke;
        case 'n':
          return PathOp::End;
        case 'q':
          return PathOp::Save;
        case 'Q':
          return PathOp::Restore;
        case 'w':
          return PathOp::LineWidth;
        case 'M':
          return PathOp::MiterLimit;
        default:
          return PathOp::Other;
      }
    case 2:
      if (op == "re") return PathOp::Rectangle;
      if (op == "cm") return PathOp::Concat;
      if (op == "W*") return PathOp::Clip;
      if (op == "f*") return PathOp::Fill;
      if (op == "B*") return PathOp::FillStroke;
      if (op == "b*") return PathOp::CloseFillStroke;
      return PathOp::Other;
    default:
      return PathOp::Other;
  }
}

bool fills(PathOp k) { return k == PathOp::Fill || k == PathOp::FillStroke || k == PathOp::CloseFillStroke; }
bool strokes(PathOp k) {
  return k == PathOp::Stroke || k == PathOp::CloseStroke || k == PathOp::FillStroke || k == PathOp::CloseFillStroke;
}
bool closes(PathOp k) { return k == PathOp::CloseStroke || k == PathOp::CloseFillStroke; }

// any_two_touch is true when two of |rects| touch. A sweep along x keeps the
// rectangles that reach the sweep line; while none touch, those are apart in
// y, so one ordered lookup finds a touching neighbour. O(n log n), so a path
// of many rectangles cannot stall the rewrite.
bool any_two_touch(std::vector<Rect> rects) {
  std::erase_if(rects, [](const Rect& r) { return std::isnan(r.x0 + r.y0 + r.x1 + r.y1); });
  std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
  std::multimap<double, double> active;  // y0 -> y1 of rectangles reaching the sweep line
  using Leaving = std::pair<double, std::multimap<double, double>::iterator>;
  auto later = [](const Leaving& a, const Leaving& b) { return a.first > b.first; };
  std::priority_queue<Leaving, std::vector<Leaving>, decltype(later)> leaving(later);
  for (const Rect& r : rects) {
    while (!leaving.empty() && leaving.top().first < r.x0) {
      active.erase(leaving.top().second);
      leaving.pop();
    }
    auto next = active.upper_bound(r.y1);  // first one starting above r
    if (next != active.begin() && std::prev(next)->second >= r.y0) return true;
    leaving.emplace(r.x1, active.emplace(r.y0, r.y1));
  }
  return false;
}

struct Saved {
  Matrix ctm;
  double line_width;
  double miter_limit;
};

class PathTracker {
 public:
  PathTracker(std::span<const ContentOp> ops, std::span<const PageRegion> regions, const Matrix& ctm)
      : ops_(ops), ctm_(ctm) {
    regions_.reserve(regions.size());
    for (const PageRegion& r : regions) regions_.push_back(r.rect);
  }

  std::unordered_map<size_t, PathRewrite> run() {
    for (size_t i = 0; i < ops_.size(); ++i) step(i);
    return std::move(replaced_);
  }

 private:
  double num(size_t i, size_t k) const { return operand_f32(std::span<const Object>(ops_[i].operands), k); }
  UserPoint device(const UserPoint& p) const { return ctm_.apply(p[0], p[1]); }

  void open_path(size_t i) {
    if (open_) return;
    open_ = true;
    start_ = i;
  }
  void finish_shape() {
    if (current_) finished_.push_back(std::move(*current_));
    current_.reset();
  }
  void reset_path() {
    built_ = PointBounds{};
    moved_ = false;
    current_.reset();
    finished_.clear();
    interleaved_.clear();
    open_ = false;
    clip_ = false;
  }

  // to_curve_list turns the current shape into a curve list, rebuilding the
  // operations of a point list or rectangle (mapped with the CTM in force).
  // A point list closed with "h" keeps its closing, so that a curve that
  // follows starts where the closed subpath began, as it did.
  Shape& to_curve_list() {
    if (!current_) {
      current_ = Shape{PathCurveList{}, false, {}};
      return *current_;
    }
    if (std::holds_alternative<PathCurveList>(current_->shape)) return *current_;
    Shape curve{PathCurveList{transform_to_points(current_->shape, ctm_)}, false, {}};
    if (const auto* list = std::get_if<PathPoints>(&current_->shape)) {
      for (size_t k = 0; k < list->points.size(); ++k) {
        const auto& [x, y] = list->points[k];
        curve.ops.push_back(numbers_op(k == 0 ? "m" : "l", {x, y}));
      }
      if (current_->closed) curve.ops.push_back(ContentOp{"h", {}});
    } else if (const auto* r = std::get_if<PathRectangle>(&current_->shape)) {
      curve.ops.push_back(numbers_op("re", {r->x, r->y, r->width, r->height}));
    }
    current_ = std::move(curve);
    return *current_;
  }

  void line_to(size_t i) {
    const PathPoint p{num(i, 0), num(i, 1)};
    if (current_) {
      if (auto* list = std::get_if<PathPoints>(&current_->shape); list != nullptr && !current_->closed) {
        list->points.push_back(p);
        return;
      }
      if (auto* curve = std::get_if<PathCurveList>(&current_->shape)) {
        const UserPoint d = device({p.first, p.second});
        curve->points.emplace_back(d[0], d[1]);
        current_->ops.push_back(ops_[i]);
        return;
      }
    }
    // After a rectangle or a closed subpath the pen stands at the subpath's
    // start, and the line is drawn from there.
    std::vector<PathPoint> points;
    if (current_) {
      if (const auto* r = std::get_if<PathRectangle>(&current_->shape)) {
        points.emplace_back(r->x, r->y);
      } else if (const auto* list = std::get_if<PathPoints>(&current_->shape); list && !list->points.empty()) {
        points.push_back(list->points.front());
      }
    }
    points.push_back(p);
    finish_shape();
    current_ = Shape{PathPoints{std::move(points)}, false, {}};
  }

  void curve_to(size_t i) {
    Shape& shape = to_curve_list();
    auto& points = std::get<PathCurveList>(shape.shape).points;
    const size_t pairs = ops_[i].operands.size() / 2;
    for (size_t k = 0; k < pairs; ++k) {
      const UserPoint d = device({num(i, 2 * k), num(i, 2 * k + 1)});
      points.emplace_back(d[0], d[1]);
    }
    shape.ops.push_back(ops_[i]);
  }

  // note_built records where the renderer puts the points of construction
  // operation |i|: under the CTM in force now, even if it changes before the
  // path is painted.
  void note_built(size_t i, PathOp kind) {
    auto add = [&](double x, double y) {
      const UserPoint d = device({x, y});
      built_.add(d[0], d[1]);
    };
    if (kind == PathOp::Rectangle) {
      const double x = num(i, 0), y = num(i, 1), w = num(i, 2), h = num(i, 3);
      add(x, y);
      add(x + w, y);
      add(x + w, y + h);
      add(x, y + h);
      return;
    }
    for (size_t k = 0; k + 1 < ops_[i].operands.size(); k += 2) add(num(i, k), num(i, k + 1));
  }

  void step(size_t i) {
    const PathOp kind = classify(ops_[i].op);
    if (kind == PathOp::Rectangle || kind == PathOp::Move || kind == PathOp::Line || kind == PathOp::Curve) {
      note_built(i, kind);
    }
    const Matrix ctm_before = ctm_;
    switch (kind) {
      case PathOp::Rectangle:
        open_path(i);
        finish_shape();
        current_ = Shape{PathRectangle{num(i, 0), num(i, 1), num(i, 2), num(i, 3)}, false, {}};
        return;
      case PathOp::Move:
        open_path(i);
        finish_shape();
        current_ = Shape{PathPoints{{{num(i, 0), num(i, 1)}}}, false, {}};
        return;
      case PathOp::Line:
        open_path(i);
        line_to(i);
        return;
      case PathOp::Curve:
        open_path(i);
        curve_to(i);
        return;
      case PathOp::Close:
        if (current_ && std::holds_alternative<PathPoints>(current_->shape)) current_->closed = true;
        if (current_ && std::holds_alternative<PathCurveList>(current_->shape)) current_->ops.push_back(ops_[i]);
        return;
      case PathOp::Clip:
        clip_ = true;
        return;
      case PathOp::Fill:
      case PathOp::Stroke:
      case PathOp::CloseStroke:
      case PathOp::FillStroke:
      case PathOp::CloseFillStroke:
      case PathOp::End:
        finish_shape();
        if (kind != PathOp::End && open_ && !clip_) decide(i, kind);
        reset_path();
        return;
      case PathOp::Save:
        saved_.push_back({ctm_, line_width_, miter_limit_});
        break;
      case PathOp::Restore:
        if (!saved_.empty()) {
          ctm_ = saved_.back().ctm;
          line_width_ = saved_.back().line_width;
          miter_limit_ = saved_.back().miter_limit;
          saved_.pop_back();
        }
        break;
      case PathOp::Concat:
        ctm_ = matrix_concat(Matrix{num(i, 0), num(i, 1), num(i, 2), num(i, 3), num(i, 4), num(i, 5)}, ctm_);
        break;
      case PathOp::LineWidth:
        line_width_ = num(i, 0);
        break;
      case PathOp::MiterLimit:
        miter_limit_ = num(i, 0);
        break;
      case PathOp::Other:
        break;
    }
    if (open_ && !(ctm_ == ctm_before)) moved_ = true;
    if (open_) interleaved_.push_back(i);
  }

  // decide replaces the path painted by operation |paint| when its paint,
  // stroke width included, reaches a region.
  void decide(size_t paint, PathOp kind) {
    const Matrix& m = ctm_;
    const double hw = strokes(kind) ? std::fabs(line_width_) * 0.5 *
                                          std::max(std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d), 1e-9) *
                                          std::max(miter_limit_, 1.0)
                                    : 0.0;
    PointBounds bounds;
    for (const Shape& s : finished_) {
      for (const auto& [x, y] : transform_to_points(s.shape, ctm_)) bounds.add(x, y);
    }
    const bool reaches = touches_any(grown(bounds.box, hw), regions_);
    // A CTM changed inside the path (cm or Q there, which content must not
    // hold but renderers accept) means the points were placed under another
    // matrix than the one in force at painting: the path is judged where it
    // was built too, and when it reaches a region its paint goes whole,
    // since pieces written under the final matrix would not land where it was.
    if (moved_ && (reaches || touches_any(grown(built_.box, hw), regions_))) {
      PathRewrite rewrite;
      rewrite.paint_index = paint;
      rewrite.interleaved = std::move(interleaved_);
      replaced_.emplace(start_, std::move(rewrite));
      return;
    }
    if (!reaches) return;

    PathRewrite rewrite;
    rewrite.paint_index = paint;
    rewrite.interleaved = std::move(interleaved_);
    if (fills(kind)) fill_pieces(rewrite.pieces);
    if (strokes(kind)) stroke_pieces(rewrite.pieces, hw, closes(kind));
    replaced_.emplace(start_, std::move(rewrite));
  }

  void fill_pieces(std::vector<ContentOp>& out) const {
    const Matrix& m = ctm_;
    const bool axis_aligned = m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0;
    if (!axis_aligned) return;  // nothing here can be cut exactly: the whole fill goes
    std::vector<Rect> rects;
    for (const Shape& s : finished_) {
      if (const auto* r = std::get_if<PathRectangle>(&s.shape)) {
        rects.push_back(m.transform_rect(Rect{r->x, r->y, r->x + r->width, r->y + r->height}));
      } else if (std::holds_alternative<PathPoints>(s.shape)) {
        std::vector<Point> points;
        for (const auto& [x, y] : transform_to_points(s.shape, m)) points.push_back({x, y});
        if (auto rect = rect_from_points(points)) rects.push_back(*rect);
      }
    }
    // Touching rectangles would make the fill rule matter where the pieces
    // meet; then the whole fill goes.
    if (any_two_touch(rects)) return;
    std::vector<Rect> pieces, next;
    for (const Rect& rect : rects) {
      pieces.assign(1, rect);
      for (const Rect& region : regions_) {
        next.clear();
        next_rect_remainder(pieces, grown(region, kRegionClearance), next);
        pieces.swap(next);
      }
      for (const Rect& p : pieces) {
        const double x0 = (p.x0 - m.e) / m.a, x1 = (p.x1 - m.e) / m.a;
        const double y0 = (p.y0 - m.f) / m.d, y1 = (p.y1 - m.f) / m.d;
        out.push_back(numbers_op("re", {std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)}));
        out.push_back(ContentOp{"f", {}});
      }
    }
  }

  void stroke_pieces(std::vector<ContentOp>& out, double hw, bool closing) const {
    std::vector<Rect> stroke_grown;
    stroke_grown.reserve(regions_.size());
    for (const Rect& r : regions_) stroke_grown.push_back(grown(r, kRegionClearance + hw));
    auto segment = [&](const PathPoint& a, const PathPoint& b) {
      clip_stroke_segment(ctm_, regions_, stroke_grown, out, {a.first, a.second}, {b.first, b.second}, hw);
    };
    for (const Shape& s : finished_) {
      if (const auto* list = std::get_if<PathPoints>(&s.shape)) {
        const auto& p = list->points;
        for (size_t k = 1; k < p.size(); ++k) segment(p[k - 1], p[k]);
        if (p.size() >= 3 && (s.closed || closing)) segment(p.back(), p.front());
      } else if (const auto* r = std::get_if<PathRectangle>(&s.shape)) {
        const PathPoint c0{r->x, r->y}, c1{r->x + r->width, r->y};
        const PathPoint c2{r->x + r->width, r->y + r->height}, c3{r->x, r->y + r->height};
        segment(c0, c1);
        segment(c1, c2);
        segment(c2, c3);
        segment(c3, c0);
      } else if (const auto* curve = std::get_if<PathCurveList>(&s.shape)) {
        PointBounds bounds;
        for (const auto& [x, y] : curve->points) bounds.add(x, y);
        if (touches_any(grown(bounds.box, kRegionClearance + hw), regions_)) continue;  // dropped whole
        for (const ContentOp& op : s.ops) out.push_back(op);
        out.push_back(ContentOp{closing ? "s" : "S", {}});
      }
    }
  }

  std::span<const ContentOp> ops_;
  std::vector<Rect> regions_;
  Matrix ctm_;
  double line_width_ = 1.0;
  double miter_limit_ = 10.0;
  std::vector<Saved> saved_;

  bool open_ = false;
  bool clip_ = false;
  bool moved_ = false;  // the CTM changed while the path was open
  PointBounds built_;   // device points as placed when each was given
  size_t start_ = 0;
  std::vector<Shape> finished_;
  std::optional<Shape> current_;
  std::vector<size_t> interleaved_;

  std::unordered_map<size_t, PathRewrite> replaced_;
};

}  // namespace

std::unordered_map<size_t, PathRewrite> track_paths(std::span<const ContentOp> ops, std::span<const PageRegion> regions,
                                                    const Matrix& ctm) {
  return PathTracker(ops, regions, ctm).run();
}

void next_rect_remainder(std::span<const Rect> rects, const Rect& region, std::vector<Rect>& out) {
  const Rect& r = region;
  auto yield = [&](double x0, double y0, double x1, double y1) {
    if (x1 - x0 > kStripEpsilon && y1 - y0 > kStripEpsilon) out.push_back({x0, y0, x1, y1});
  };
  for (const Rect& q : rects) {
    if (!q.touches(r)) {
      out.push_back(q);
      continue;
    }
    if (q.x0 < r.x0) yield(q.x0, q.y0, r.x0, q.y1);
    if (r.x1 < q.x1) yield(r.x1, q.y0, q.x1, q.y1);
    const double mx0 = std::max(q.x0, r.x0), mx1 = std::min(q.x1, r.x1);
    if (mx1 > mx0) {
      if (q.y0 < r.y0) yield(mx0, q.y0, mx1, r.y0);
      if (r.y1 < q.y1) yield(mx0, r.y1, mx1, q.y1);
    }
  }
}

void clip_stroke_segment(const Matrix& ctm, std::span<const Rect> regions, std::span<const Rect> grown_regions,
                         std::vector<ContentOp>& out, std::array<double, 2> p0, std::array<double, 2> p1,
                         double half_width) {
  const UserPoint d0 = ctm.apply(p0[0], p0[1]);
  const UserPoint d1 = ctm.apply(p1[0], p1[1]);
  const double dx = d1[0] - d0[0], dy = d1[1] - d0[1];
  std::vector<std::pair<double, double>> visible{{0.0, 1.0}}, next;
  for (const Rect& g : grown_regions) {
    double t0 = 0, t1 = 1;
    bool miss = false;
    const std::array<std::pair<double, double>, 4> tests = {std::pair{-dx, d0[0] - g.x0}, std::pair{dx, g.x1 - d0[0]},
                                                            std::pair{-dy, d0[1] - g.y0}, std::pair{dy, g.y1 - d0[1]}};
    for (const auto& [p, q] : tests) {
      if (p == 0) {
        if (q < 0) miss = true;
      } else if (p < 0) {
        const double t = q / p;
        if (t > t1)
          miss = true;
        else
          t0 = std::max(t0, t);
      } else {
        const double t = q / p;
        if (t < t0)
          miss = true;
        else
          t1 = std::min(t1, t);
      }
      if (miss) break;
    }
    if (miss) continue;
    next.clear();
    for (const auto& [u, v] : visible) {
      if (t1 > u && t0 < v) {
        if (t0 > u) next.emplace_back(u, t0);
        if (t1 < v) next.emplace_back(t1, v);
      } else {
        next.emplace_back(u, v);
      }
    }
    visible.swap(next);
  }
  for (const auto& [ta, tb] : visible) {
    const std::array<double, 2> a{p0[0] + ta * (p1[0] - p0[0]), p0[1] + ta * (p1[1] - p0[1])};
    const std::array<double, 2> b{p0[0] + tb * (p1[0] - p0[0]), p0[1] + tb * (p1[1] - p0[1])};
    emit_stroke_piece(ctm, regions, 0, out, a, b, half_width);
  }
}

void emit_stroke_piece(const Matrix& ctm, std::span<const Rect> regions, int depth, std::vector<ContentOp>& out,
                       std::array<double, 2> p0, std::array<double, 2> p1, double half_width) {
  for (;;) {
    const UserPoint d0 = ctm.apply(p0[0], p0[1]);
    const UserPoint d1 = ctm.apply(p1[0], p1[1]);
    if (std::hypot(d1[0] - d0[0], d1[1] - d0[1]) < kMinStrokePiece) return;
    PointBounds bounds;
    bounds.add(d0[0], d0[1]);
    bounds.add(d1[0], d1[1]);
    if (!touches_any(grown(bounds.box, kStrokeBoxMargin + half_width), regions)) {
      out.push_back(numbers_op("m", {p0[0], p0[1]}));
      out.push_back(numbers_op("l", {p1[0], p1[1]}));
      out.push_back(ContentOp{"S", {}});
      return;
    }
    if (depth >= kMaxStrokeSplitDepth) return;
    ++depth;
    const std::array<double, 2> mid{(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2};
    emit_stroke_piece(ctm, regions, depth, out, p0, mid, half_width);
    p0 = mid;
  }
}

}  // namespace veskar
