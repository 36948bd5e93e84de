// Colour conversions of the colour wells.
#include "panels/ColorWell.h"

#include <algorithm>
#include <cmath>

namespace tavelin::panels {

namespace {
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0; }
}  // namespace

std::array<double, 3> rgbComponents(const QColor& color) {
  if (!color.isValid()) return {0, 0, 0};
  // HSV, HSL and CMYK picks come back as RGB; extended-range values are held to the gamut.
  const QColor rgb = color.toRgb();
  return {unit(rgb.redF()), unit(rgb.greenF()), unit(rgb.blueF())};
}

QColor colorOf(double r, double g, double b) { return QColor::fromRgbF(float(unit(r)), float(unit(g)), float(unit(b)), 1.0f); }

}  // namespace tavelin::panels
