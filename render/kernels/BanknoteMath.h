// Helpers shared by the banknote engraving's kernel bodies: safe argument reads, the separable
// pass that the blur and the softening share, cheap trigonometry and value noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gfx/KernelABI.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::banknote {

// A scalar argument inside [lo, hi]; `fallback` when it is not a number.
inline double argIn(double v, double lo, double hi, double fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : (v > 0 ? hi : v < 0 ? lo : fallback);
}
inline float argF(double v, double lo, double hi) { return float(argIn(v, lo, hi, lo)); }

// One output tile of a separable convolution with symmetric taps w[0] (centre) … w[taps], along
// x or y. Reads stay within `taps` pixels of the tile along that axis. Defined in bn_blur.cpp.
void convolveSymmetric(const gfx::GeneralTile& t, const float* w, int taps, bool horizontal);
// Normalised Gaussian taps w[0 … taps] of standard deviation sigma (> 0). Defined in bn_blur.cpp.
std::vector<float> gaussianTaps(double sigma, int taps);

// smoothstep() with the reciprocal of the width folded in, so constant edges cost no division.
inline float smooth(float e0, float e1, float x) {
  const float t = clamp01((x - e0) * (1.0f / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

// sin(2π t) for any finite t, to about 1e-6.
inline float sinTurns(float t) {
  float x = t - std::floor(t + 0.5f);  // −0.5 … 0.5
  x = x > 0.25f ? 0.5f - x : (x < -0.25f ? -0.5f - x : x);
  const float z = x * 6.2831853f, z2 = z * z;
  return z * (1 + z2 * (-1.0f / 6 + z2 * (1.0f / 120 + z2 * (-1.0f / 5040 + z2 * (1.0f / 362880)))));
}
inline float cosTurns(float t) { return sinTurns(t + 0.25f); }

// atan2(y, x) in turns (−0.5 … 0.5), to about 2e-6 turns; 0 at the origin.
inline float atan2Turns(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float hi = std::max(ax, ay), lo = std::min(ax, ay);
  const float q = hi > 0 ? lo / hi : 0.0f, q2 = q * q;
  // Minimax polynomial of atan on [0, 1], in radians.
  float a = q * (0.99997726f + q2 * (-0.33262347f + q2 * (0.19354346f + q2 * (-0.11643287f +
                  q2 * (0.05265332f - q2 * 0.01172120f)))));
  if (ay > ax) a = 1.5707963f - a;
  if (x < 0) a = 3.1415927f - a;
  if (y < 0) a = -a;
  return a * 0.15915494f;
}

// floor() of v as a lattice index, kept within ±1e9 (NaN lands low); no branch, so row loops
// vectorise.
inline int32_t cellOf(float v) {
  const float c = v > -1e9f ? (v < 1e9f ? v : 1e9f) : -1e9f;
  return int32_t(std::floor(c));
}

// A cheap hash of a lattice point (three multiplies): enough for paper texture, where the
// grading kernels' stronger mix would cost twice as much a pixel.
inline uint32_t latticeHash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x27d4eb2du ^ uint32_t(y) * 0x165667b1u ^ seed;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 13;
  return h;
}

// Two independent value noises over the same lattice, for the price of one.
struct Noise2 {
  float a, b;
};
inline Noise2 valueNoise2(float x, float y, uint32_t seed) {
  const int32_t ix = cellOf(x), iy = cellOf(y);
  float fx = clamp01(x - float(ix)), fy = clamp01(y - float(iy));
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  const uint32_t h00 = latticeHash(ix, iy, seed), h10 = latticeHash(ix + 1, iy, seed);
  const uint32_t h01 = latticeHash(ix, iy + 1, seed), h11 = latticeHash(ix + 1, iy + 1, seed);
  auto lo = [](uint32_t h) { return float(h & 0xffffu) * (1.0f / 65536); };
  auto hi = [](uint32_t h) { return float(h >> 16) * (1.0f / 65536); };
  return {mix(mix(lo(h00), lo(h10), fx), mix(lo(h01), lo(h11), fx), fy),
          mix(mix(hi(h00), hi(h10), fx), mix(hi(h01), hi(h11), fx), fy)};
}

// Smooth value noise over lattice cells of size 1, 0 … 1.
inline float valueNoise(float x, float y, uint32_t seed) { return valueNoise2(x, y, seed).a; }

// The same along one axis.
inline float valueNoise1(float x, uint32_t seed) {
  const int32_t ix = cellOf(x);
  float fx = clamp01(x - float(ix));
  fx = fx * fx * (3 - 2 * fx);
  auto unit = [&](int32_t i) { return float(latticeHash(i, 0, seed) >> 8) * (1.0f / 16777216); };
  return mix(unit(ix), unit(ix + 1), fx);
}

// `count` pixels of row y from x on, as the sampler reads them (clamped into its rectangle):
// straight from its memory when they lie inside it, else gathered into `buf`.
inline const float* rowSpan(const gfx::Sampler& in, int x, int y, int count, float* buf) {
  const int yy = std::clamp(y - in.y0, 0, in.height - 1);
  if (x >= in.x0 && x + count <= in.x0 + in.width)
    return in.data + ptrdiff_t(yy) * in.stride + ptrdiff_t(x - in.x0) * 4;
  for (int i = 0; i < count; ++i) std::copy_n(in.pixel(x + i, y), 4, buf + 4 * i);
  return buf;
}

}  // namespace tavelin::kernels::banknote
