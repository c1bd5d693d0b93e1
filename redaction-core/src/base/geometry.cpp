/*
 * Rectangle and affine-matrix arithmetic on plain values, in which results may be inverted or
 * unbounded unless the caller checks.
 */
#include "veskar/base/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace veskar {

Rect Rect::normalized() const { return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}; }

bool Rect::contains(const Rect& o) const { return o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1; }

Rect Rect::intersection(const Rect& o) const {
  // Disjoint inputs give an inverted rectangle: x ranges 0..1 and 2..3 yield x0 = 2, x1 = 1.
  // Calling normalized() on that would turn the gap into an area.
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

Rect Rect::united(const Rect& o) const {
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

Rect Matrix::transform_rect(const Rect& r) const {
  const std::array<std::array<double, 2>, 4> pts = {apply(r.x0, r.y0), apply(r.x1, r.y0), apply(r.x0, r.y1),
                                                    apply(r.x1, r.y1)};
  // The result is the bounding box of the four mapped corners, so a rotation can enlarge it.
  Rect out{pts[0][0], pts[0][1], pts[0][0], pts[0][1]};
  for (const auto& p : pts) out = out.united(Rect{p[0], p[1], p[0], p[1]});
  return out;
}

bool Matrix::inverted(Matrix& out) const {
  const double det = determinant();
  // On failure |out| is left untouched.
  if (det == 0 || !std::isfinite(det)) return false;
  const Matrix inv{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  if (!std::isfinite(inv.a) || !std::isfinite(inv.b) || !std::isfinite(inv.c) || !std::isfinite(inv.d) ||
      !std::isfinite(inv.e) || !std::isfinite(inv.f))
    return false;
  out = inv;
  return true;
}

// A's translation is carried through B, so the product applies A first and then B.
Matrix matrix_concat(const Matrix& A, const Matrix& B) {
  return {A.a * B.a + A.b * B.c, A.a * B.b + A.b * B.d,       A.c * B.a + A.d * B.c,
          A.c * B.b + A.d * B.d, A.e * B.a + A.f * B.c + B.e, A.e * B.b + A.f * B.d + B.f};
}

}  // namespace veskar
