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
  float decode[256];       // 8-bit level → linear
  float threshold[256];    // linear value at which level k+1 begins (threshold[255] = +inf)

  // The 8-bit encode as steps on the float's top 16 bits over [2^-13, 1] (no step holds more
  // than one threshold, and every value below 2^-13 is level 0): a step's level where it begins
  // (bits 17 up) and where in its low 16 bits the next level begins (bits 0-16; 0x10000 when
  // it does not).
  static constexpr float kStepFloor = 0.0001220703125f;  // 2^-13
  static constexpr uint32_t kStepBase = 0x3900, kSteps = 0x3F80 - kStepBase + 1;
  uint32_t encodeStep[kSteps];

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
    // sends NaN to the floor; bits of positive floats order as the floats do.
    float v = linear > kStepFloor ? linear : kStepFloor;
    v = v < 1 ? v : 1.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const uint32_t step = encodeStep[(bits >> 16) - kStepBase];
    return uint8_t((step >> 17) + ((bits & 0xFFFFu) >= (step & 0x1FFFFu)));
  }

  // encode8 over the leading pixels of n (RGBA floats) whose alpha is at least `opaque`, into
  // 4-byte pixels, alpha 255; red at byte 2 when `bgr`, else at byte 0. Returns how many it
  // encoded. `widest` false takes the portable loop instead of the widest vector build this
  // processor runs (tests hold both to encode8).
  int encodeOpaque8(const float* rgba, int n, float opaque, uint8_t* out, bool bgr, bool widest = true) const;

  // decode[] of the leading opaque pixels of n (4 bytes, alpha 255; red at byte 2 when `bgr`)
  // into linear RGBA floats, alpha 1. Returns how many it decoded.
  int decodeOpaque8(const uint8_t* px, int n, float* out, bool bgr, bool widest = true) const;

  // The same two row loops for raw values: bytes / 255 in, and values clamped to [0, 1] times
  // 255, rounded, out (NaN to 0).
  static uint8_t rawUnit8(float v) { return uint8_t((v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * 255 + 0.5f); }
  static int encodeRawOpaque8(const float* rgba, int n, float opaque, uint8_t* out, bool bgr, bool widest = true);
  static int decodeRawOpaque8(const uint8_t* px, int n, float* out, bool bgr, bool widest = true);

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
