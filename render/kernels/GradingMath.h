// Small colour and noise helpers shared by the grading kernels' bodies.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// A row body built twice, for AVX2 (eight lanes) and for any x86-64; the loader picks the one
// the processor runs.
#if defined(__x86_64__)
#define TAVELIN_ROW_BODY __attribute__((target_clones("avx2", "default")))
#else
#define TAVELIN_ROW_BODY
#endif

namespace tavelin::kernels {

// Straight colour of a premultiplied working-space pixel; a transparent pixel reads as black.
struct Straight {
  float r, g, b, a;
};
// Written without branches so that row loops can run several pixels at once.
inline Straight unpremultiply(const float* p) {
  float a = p[3];
  bool covered = a > 0;
  float inv = (covered ? 1.0f : 0.0f) / (covered ? a : 1.0f);
  return {p[0] * inv, p[1] * inv, p[2] * inv, a};
}
inline void storePremultiplied(float* out, float r, float g, float b, float a) {
  float m = a > 0 ? a : 0;
  out[0] = r * m;
  out[1] = g * m;
  out[2] = b * m;
  out[3] = a;
}

// A gamma-2 perceptual encoding: close to the sRGB curve, cheap, and defined for negative values.
inline float toPerceptual(float v) { return std::copysign(std::sqrt(std::fabs(v)), v); }
inline float toLinear(float e) { return e * std::fabs(e); }

// Perceptual pixel: straight colour in the gamma-2 encoding plus alpha.
struct Perceptual {
  float r, g, b, a;
};
inline Perceptual loadPerceptual(const float* p) {
  Straight s = unpremultiply(p);
  return {toPerceptual(s.r), toPerceptual(s.g), toPerceptual(s.b), s.a};
}
inline void storePerceptual(float* out, const Perceptual& e) {
  storePremultiplied(out, toLinear(e.r), toLinear(e.g), toLinear(e.b), e.a);
}

// Writes the graded pixel where the input has coverage and the input itself elsewhere. The choice
// is a mask over the bits: as a condition, the compiler would move the grading under it and leave
// the row loop unvectorised.
inline void storeCovered(float* out, const float* in, const Perceptual& e) {
  float res[4];
  storePerceptual(res, e);
  const uint32_t keep = in[3] > 0 ? ~0u : 0u;
  for (int c = 0; c < 4; ++c)
    out[c] = std::bit_cast<float>((std::bit_cast<uint32_t>(res[c]) & keep) | (std::bit_cast<uint32_t>(in[c]) & ~keep));
}

inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
inline float luma(const Perceptual& e) { return luma(e.r, e.g, e.b); }

// floor() of a value well inside int range, without a library call on baseline x86-64.
inline int floorToInt(float v) {
  int i = int(v);
  return i - (v < float(i));
}

// A raised-cosine-like wave of period 1: 1 at whole numbers, 0 halfway (smoothstep of a triangle).
inline float wave(float x) {
  float f = x - float(floorToInt(x));
  float tri = std::fabs(2 * f - 1);
  return tri * tri * (3 - 2 * tri);
}

inline float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
// Edges are constants at nearly every call: the reciprocal folds, and no division is left.
inline float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) * (1 / (e1 - e0)));
  return t * t * (3 - 2 * t);
}
// Integer hash of a lattice point and a seed (lowbias32 mixing).
inline uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
// Uniform in [0, 1).
inline float hashUnit(int32_t x, int32_t y, uint32_t seed) {
  return float(hash3(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}
// A lattice coordinate of a (possibly huge or NaN) double, kept within int range; floor without
// a library call.
inline int32_t latticeIndex(double v) {
  if (!(v > -2e9)) return -2000000000;
  if (!(v < 2e9)) return 2000000000;
  int32_t i = int32_t(v);
  return i - (v < double(i));
}

// How much a perceptual straight colour looks like skin, 0 … 1: a soft ellipse around the skin
// cluster in YCbCr, faded out in deep shadows and near white.
inline float skinLikelihood(float r, float g, float b) {
  float y = 0.299f * r + 0.587f * g + 0.114f * b;
  float cb = (b - y) * 0.564f;
  float cr = (r - y) * 0.713f;
  float du = (cb + 0.10f) * (1.0f / 0.075f);
  float dv = (cr - 0.11f) * (1.0f / 0.065f);
  float d2 = du * du + dv * dv;
  float chroma = 1 - smoothstep(0.5f, 1.6f, d2);
  float gate = smoothstep(0.10f, 0.24f, y) * (1 - smoothstep(0.94f, 1.04f, y));
  return chroma * gate;
}

}  // namespace tavelin::kernels
