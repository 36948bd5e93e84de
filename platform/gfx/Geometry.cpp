// Rectangle and affine arithmetic.
#include "platform/gfx/Geometry.h"

#include <algorithm>
#include <limits>

namespace tavelin::gfx {

namespace {
constexpr double kInfSize = std::numeric_limits<double>::max();  // 1.797693134862316e308
// Starting half the size below zero puts the far edge at +kInfSize / 2, so every edge is finite
// and isEmpty does not reject the rect.
constexpr double kInfOrigin = -kInfSize / 2;                      // -8.988465674311579e307
}  // namespace

Rect Rect::infinite() { return Rect{kInfOrigin, kInfOrigin, kInfSize, kInfSize}; }

bool Rect::isInfinite() const {
  // Anything reaching as far as the infinite rect on every side counts as it.
  return !isEmpty() && x <= kInfOrigin && y <= kInfOrigin && width >= kInfSize && height >= kInfSize;
}

bool Rect::isEmpty() const {
  // The negated comparisons also catch NaN. IEEE infinities count as empty too; the infinite rect
  // is built from finite values.
  return !(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) ||
         !std::isfinite(x) || !std::isfinite(y);
}

// Rects that only touch, such as 0 to 4 and 4 to 8, give null. An infinite operand returns the
// other unchanged, avoiding rounding.
Rect Rect::intersection(const Rect& o) const {
  if (isEmpty() || o.isEmpty()) return null();
  if (isInfinite()) return o;
  if (o.isInfinite()) return *this;
  double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  if (!(x1 > x0) || !(y1 > y0)) return null();
  return {x0, y0, x1 - x0, y1 - y0};
}

// Empty rects add nothing, not even their origin. A span too wide for a double becomes the
// infinite rect.
Rect Rect::unionWith(const Rect& o) const {
  if (isEmpty()) return o.isEmpty() ? null() : o;
  if (o.isEmpty()) return *this;
  if (isInfinite() || o.isInfinite()) return infinite();
  double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
  double x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
  Rect r{x0, y0, x1 - x0, y1 - y0};
  if (!std::isfinite(r.width) || !std::isfinite(r.height)) return infinite();
  return r;
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isEmpty()) return null();
  if (isInfinite()) return *this;
  Rect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
  // Insetting a width of 10 by 6 leaves −2, so the rect is gone: null. A size that overflowed
  // while growing means infinite instead.
  if (r.isEmpty()) {
    if (std::isfinite(r.width) && std::isfinite(r.height)) return null();
    return (dx < 0 || dy < 0) ? infinite() : null();
  }
  return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (isEmpty()) return null();
  if (isInfinite()) return *this;
  Rect r{x + dx, y + dy, width, height};
  return r.isEmpty() ? null() : r;
}

Rect Rect::integral() const {
  if (isEmpty()) return null();
  if (isInfinite()) return *this;
  // Rounds the edges, not the size: x = 0.5 with width 2 spans 0.5 to 2.5 and becomes 0 to 3.
  double x0 = std::floor(x), y0 = std::floor(y);
  double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
  Rect r{x0, y0, x1 - x0, y1 - y0};
  if (r.isEmpty()) return infinite();  // overflowed: as large as it gets
  return r;
}

bool Rect::contains(const Rect& o) const {
  // The empty rect lies within any other, even an empty one, so this test comes first.
  if (o.isEmpty()) return true;
  if (isEmpty()) return false;
  if (isInfinite()) return true;
  return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
}

Affine Affine::rotation(double radians) {
  double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// Applies this transform first, then n. Scaling by 2 then moving by 3 gives 2x + 3; the reverse
// order gives 2x + 6.
Affine Affine::then(const Affine& n) const {
  // n ∘ this
  return {n.a * a + n.c * b,        n.b * a + n.d * b,        n.a * c + n.c * d,
          n.b * c + n.d * d,        n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

bool Affine::isInvertible() const {
  double det = a * d - b * c;
  return std::isfinite(det) && det != 0 && std::isfinite(tx) && std::isfinite(ty);
}

// A transform that cannot be inverted yields the identity, so callers that must tell the
// difference check isInvertible first.
Affine Affine::inverted() const {
  if (!isInvertible()) return identity();
  double det = a * d - b * c;
  double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The translation is undone through the inverted matrix: 2x + 6 inverts to 0.5x − 3.
  return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

bool Affine::isIdentity() const { return *this == identity(); }

// Returns the upright box around the four moved corners, so a rotated rect grows: a unit square
// turned 45° becomes about 1.414 wide.
Rect Affine::apply(const Rect& r) const {
  if (r.isEmpty()) return Rect::null();
  if (r.isInfinite()) return r;
  Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return Rect::infinite();
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  Rect out{x0, y0, x1 - x0, y1 - y0};
  if (!std::isfinite(out.width) || !std::isfinite(out.height)) return Rect::infinite();
  // A transform that flattens the rect to a line or point leaves no area, hence null.
  if (!(out.width > 0) || !(out.height > 0)) return Rect::null();
  return out;
}

}  // namespace tavelin::gfx
