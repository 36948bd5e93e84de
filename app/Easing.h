// The timing curves of the shell's eased animations, as cubic Béziers from (0, 0) to (1, 1).
#pragma once

#include <array>

namespace tavelin::app {

struct BezierCurve {
  double x1, y1, x2, y2;
  // The curve's progress at time fraction t (0…1, held there).
  double at(double t) const;
  // The control points as QML's bezierCurve list wants them (the end point 1, 1 last).
  std::array<double, 6> qmlList() const { return {x1, y1, x2, y2, 1, 1}; }
};

inline constexpr BezierCurve kEaseOut{0, 0, 0.58, 1};
inline constexpr BezierCurve kEaseIn{0.42, 0, 1, 1};
inline constexpr BezierCurve kEaseInOut{0.42, 0, 0.58, 1};

inline double easeOut(double t) { return kEaseOut.at(t); }

}  // namespace tavelin::app
