// Cubic Bézier timing curves: the time fraction is solved for the curve parameter, then the
// progress read at it.
#include "app/Easing.h"

#include <algorithm>
#include <cmath>

namespace tavelin::app {

namespace {

double bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double slope(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

}  // namespace

double BezierCurve::at(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0 || t == 1) return t;
  // Newton's steps from t, then bisection when the slope is too flat to trust.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double err = bezier(x1, x2, s) - t;
    if (std::abs(err) < 1e-7) return bezier(y1, y2, s);
    const double d = slope(x1, x2, s);
    if (std::abs(d) < 1e-6) break;
    s = std::clamp(s - err / d, 0.0, 1.0);
  }
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(x1, x2, s);
    if (std::abs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return bezier(y1, y2, s);
}

}  // namespace tavelin::app
