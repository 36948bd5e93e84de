// The sRGB transfer curve as functions and as the exact 8-bit tables of import and export.
#pragma once

#include <algorithm>
#include <bit>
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

  // The float curves as linear pieces on a log-spaced grid (256 pieces an octave from 2^-12 to
  // 2^4, relative error below 1e-5), for the per-pixel paths. Below 2^-12 both curves are their
  // linear segment; above 16 and below 0 they take the exact curve.
  static constexpr int kOctaves = 16, kPerOctave = 256, kCurveSize = kOctaves * kPerOctave + 1;
  static constexpr uint32_t kCurveBase = (127u - 12u) << 23;  // bits of 2^-12
  float encodeCurve[kCurveSize];
  float decodeCurve[kCurveSize];

  static const SRGBTables& get();

  float encodeFast(float v) const { return lookup(encodeCurve, v, 12.92f, srgbEncode); }
  float decodeFast(float v) const { return lookup(decodeCurve, v, 1 / 12.92f, srgbDecode); }

  // Linear value in [0, 1] (clamped) → the 8-bit level whose encoded value is nearest.
  uint8_t encode8(float linear) const {
    // Branch-free: pixels land at 0, at 1 and either side of a threshold at random. The clamp
    // sends NaN to 0; a cell never holds more than one step, so one check finishes the rounding,
    // taken as the sign of the difference (zero only when equal).
    float v = linear > 0 ? linear : 0.0f;
    v = v < 1 ? v : 1.0f;
    const int level = cellLevel[int(v * kCells)];
    const uint32_t below = std::bit_cast<uint32_t>(v - threshold[level]) >> 31;
    return uint8_t(level + 1 - int(below));
  }

  // encode8 over n opaque pixels (RGBA floats) into 4-byte pixels, alpha 255; red at byte 2
  // when `bgr`, else at byte 0. A block at a time, so the arithmetic vectorises.
  void encodeOpaque8(const float* rgba, int n, uint8_t* out, bool bgr) const;

 private:
  static float lookup(const float* table, float v, float slope, float (*exact)(float)) {
    if (v < 0.000244140625f) return v >= 0 ? v * slope : exact(v);
    if (!(v < 16.0f)) return exact(v);
    uint32_t bits = std::bit_cast<uint32_t>(v) - kCurveBase;
    uint32_t i = bits >> 15;
    float t = float(bits & 0x7FFFu) * (1.0f / 32768);
    return table[i] + (table[i + 1] - table[i]) * t;
  }
};

}  // namespace tavelin::gfx
