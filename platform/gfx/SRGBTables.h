// The sRGB transfer curve as functions and as the exact 8-bit tables of import and export.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavelin::gfx {

// Extended curves: odd-symmetric, so unbounded working values survive a round trip.
inline float srgbDecode(float v) {
  float a = std::fabs(v);
  float r = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return v < 0 ? -r : r;
}
inline float srgbEncode(float v) {
  float a = std::fabs(v);
  float r = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return v < 0 ? -r : r;
}

struct SRGBTables {
  static constexpr int kCells = 8192;
  float decode[256];       // 8-bit level → linear
  float threshold[256];    // linear value at which level k+1 begins (threshold[255] = +inf)
  uint8_t cellLevel[kCells + 1];  // level at the start of each cell of [0, 1]

  // The float curves on [0, 1] in kCurveSteps linear pieces (max error about 1e-5), for the
  // per-pixel paths; values outside [0, 1] take the exact curve.
  static constexpr int kCurveSteps = 4096;
  float encodeCurve[kCurveSteps + 2];
  float decodeCurve[kCurveSteps + 2];

  static const SRGBTables& get();

  float encodeFast(float v) const { return lookup(encodeCurve, v, srgbEncode); }
  float decodeFast(float v) const { return lookup(decodeCurve, v, srgbDecode); }

  // Linear value in [0, 1] (clamped) → the 8-bit level whose encoded value is nearest.
  uint8_t encode8(float linear) const {
    if (!(linear > 0)) return 0;
    if (linear >= 1) return 255;
    int cell = int(linear * kCells);
    int level = cellLevel[cell];
    // A cell never holds more than one step, so one check finishes the rounding.
    return uint8_t(level + (linear >= threshold[level]));
  }

 private:
  static float lookup(const float* table, float v, float (*exact)(float)) {
    if (!(v >= 0 && v <= 1)) return exact(v);
    float f = v * kCurveSteps;
    int i = int(f);
    float t = f - float(i);
    return table[i] + (table[i + 1] - table[i]) * t;
  }
};

}  // namespace tavelin::gfx
