// Rect and Matrix: geometry in PDF user space.
#pragma once

#include <array>

namespace veskar {

// Rect: an axis-aligned rectangle; normalised rectangles have x0 <= x1, y0 <= y1.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  // normalized returns the same rectangle with its corners ordered.
  Rect normalized() const;
  // touches is true when the closed rectangles share at least one point
  // (a shared edge or corner counts). Both must be normalised.
  bool touches(const Rect& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
  // contains is true when |other| lies inside this closed rectangle.
  bool contains(const Rect& other) const;
  bool contains_point(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  // intersection of two normalised rectangles; empty (x0 > x1 or y0 > y1) when apart.
  Rect intersection(const Rect& other) const;
  // united returns the smallest rectangle holding both.
  Rect united(const Rect& other) const;
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }

  bool operator==(const Rect&) const = default;
};

// Matrix: [a b c d e f] in the PDF convention; (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Matrix identity() { return {}; }
  static Matrix translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Matrix scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  std::array<double, 2> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // transform_rect returns the bounding box of the rectangle's four mapped corners.
  Rect transform_rect(const Rect& r) const;
  double determinant() const { return a * d - b * c; }
  // inverted writes the inverse to |out| and returns true, or returns false
  // when the matrix is singular or not finite.
  bool inverted(Matrix& out) const;

  bool operator==(const Matrix&) const = default;
};

// matrix_concat returns the product in which |first| is applied first.
Matrix matrix_concat(const Matrix& first, const Matrix& then);

}  // namespace veskar
