// Rectangles, affine transforms and vectors of the picture engine (y-up, origin bottom left).
#pragma once

#include <cmath>

namespace tavelin::gfx {

struct Vec4 {
  double x = 0, y = 0, z = 0, w = 0;
};

struct Point {
  double x = 0, y = 0;
};

// A rectangle in picture coordinates. The infinite rectangle is the very large finite one that
// `infinite()` returns (so arithmetic on it stays finite); any rectangle whose size is not a
// positive finite number counts as empty, NaN included.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  static Rect infinite();
  static Rect null() { return Rect{}; }
  bool isInfinite() const;
  bool isEmpty() const;  // zero, negative or non-finite size (an infinite rect is not empty)
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Rect intersection(const Rect& o) const;  // empty result when they do not overlap
  Rect unionWith(const Rect& o) const;     // an empty side is ignored
  Rect insetBy(double dx, double dy) const;  // negative grows; the infinite rect stays infinite
  Rect offsetBy(double dx, double dy) const;
  // The smallest rectangle of whole pixels that holds this one; infinite and empty stay so.
  Rect integral() const;
  bool contains(const Rect& o) const;
  bool operator==(const Rect&) const = default;
};

// x' = a x + c y + tx ; y' = b x + d y + ty (the usual 2D affine layout).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Affine identity() { return {}; }
  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotation(double radians);  // counter-clockwise in y-up coordinates
  // This transform followed by `next`.
  Affine then(const Affine& next) const;
  Affine inverted() const;  // identity when not invertible
  bool isInvertible() const;
  bool isIdentity() const;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Rect apply(const Rect& r) const;  // bounding box of the transformed corners
  bool operator==(const Affine&) const = default;
};

}  // namespace tavelin::gfx
