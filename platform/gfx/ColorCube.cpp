// The colour cube's span body: each step runs over a block of pixels in its own tight loop.
#include "platform/gfx/ColorCube.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx {

namespace {

constexpr int kBlock = 64;
constexpr float kLinearEnd = 0.000244140625f;  // 2^-12: below it both curves are their linear segment
constexpr float kCurveEnd = 16.0f;             // the tables end here

using V8 = float __attribute__((vector_size(32)));
using V4 = float __attribute__((vector_size(16)));

// Where v in [2^-12, 16) lies in the curve tables: a piece and the fraction along it.
[[gnu::always_inline]] inline void piece(float v, int32_t& index, float& frac) {
  const uint32_t bits = std::bit_cast<uint32_t>(v) - SRGBTables::kCurveBase;
  index = int32_t(bits >> 15);
  frac = float(bits & 0x7FFFu) * (1.0f / 32768);
}

using Lanes = float[3][kBlock];
using Pieces = int32_t[3][kBlock];

// The table reads on their own: a plain loop of loads, so the arithmetic around it vectorises.
[[gnu::always_inline]] inline void fetch(const float* table, int m, const Pieces& at, Lanes& lo, Lanes& hi) {
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < m; ++i) {
      lo[c][i] = table[at[c][i]];
      hi[c][i] = table[at[c][i] + 1];
    }
}

[[gnu::always_inline]] inline void load8(V8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void cubeSpan(const ColorSpan& s) {
  const ColorCube& cube = *static_cast<const ColorCube*>(s.user);
  const int n = cube.size;
  const float* lut = cube.data->data();
  const float scale = float(n - 1);
  const float* encode = SRGBTables::get().encodeCurve;
  const float* decode = SRGBTables::get().decodeCurve;
  const SRGBTables& tables = SRGBTables::get();
  // Red neighbours are adjacent, so one 8-float load fetches both red corners of a cell edge.
  const ptrdiff_t dg = ptrdiff_t(n) * 4, db = ptrdiff_t(n) * n * 4;

  alignas(32) int32_t cell[kBlock];
  alignas(32) float fr[kBlock], fg[kBlock], fb[kBlock], alpha[kBlock];
  alignas(32) float res[kBlock * 4];
  alignas(32) Lanes val, frac, lo, hi;
  alignas(32) Pieces at;

  for (int x = 0; x < s.n; x += kBlock) {
    const int m = std::min(kBlock, s.n - x);
    const float* p = s.in[0] + ptrdiff_t(x) * 4;
    float* o = s.out + ptrdiff_t(x) * 4;

    // Unpremultiply and clamp to [0, 1]; find each value's piece of the encode table.
    for (int i = 0; i < m; ++i) {
      const float a = p[i * 4 + 3];
      const float q = 1.0f / (a > 0 ? a : 1.0f);  // divide unconditionally: the loop vectorises
      const float inv = a > 0 ? q : 0.0f;
      alpha[i] = a;
      for (int c = 0; c < 3; ++c) {
        float v = p[i * 4 + c] * inv;
        v = v > 0 ? v : 0.0f;  // NaN lands on 0
        v = v < 1 ? v : 1.0f;
        val[c][i] = v;
        piece(v > kLinearEnd ? v : kLinearEnd, at[c][i], frac[c][i]);
      }
    }
    fetch(encode, m, at, lo, hi);
    // Encode, and split into a cell and the fractions within it.
    for (int i = 0; i < m; ++i) {
      int l[3];
      float f[3];
      for (int c = 0; c < 3; ++c) {
        const float v = val[c][i];
        const float line = v * 12.92f, curve = lo[c][i] + (hi[c][i] - lo[c][i]) * frac[c][i];
        float e = v < kLinearEnd ? line : curve;
        e = (e < 1 ? e : 1.0f) * scale;
        int k = int(e);
        k = k < n - 2 ? k : n - 2;
        l[c] = k;
        f[c] = e - float(k);
      }
      cell[i] = ((l[2] * n + l[1]) * n + l[0]) * 4;
      fr[i] = f[0];
      fg[i] = f[1];
      fb[i] = f[2];
    }

    // The eight corners as four red pairs, blended along green, blue, then red.
    for (int i = 0; i < m; ++i) {
      const float* c = lut + cell[i];
      V8 p00, p10, p01, p11;
      load8(p00, c);
      load8(p10, c + dg);
      load8(p01, c + db);
      load8(p11, c + db + dg);
      const V8 q0 = p00 + (p10 - p00) * fg[i];
      const V8 q1 = p01 + (p11 - p01) * fg[i];
      const V8 q = q0 + (q1 - q0) * fb[i];
      const V4 l = __builtin_shufflevector(q, q, 0, 1, 2, 3);
      const V4 h = __builtin_shufflevector(q, q, 4, 5, 6, 7);
      const V4 r = l + (h - l) * fr[i];
      std::memcpy(res + i * 4, &r, sizeof r);
    }

    // Decode and premultiply; values beyond the tables are redone below with the exact curve.
    int outside = 0;
    for (int i = 0; i < m; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = res[i * 4 + c];
        outside |= int(!(v >= 0 && v < kCurveEnd));
        float w = v > kLinearEnd ? v : kLinearEnd;
        w = w < kCurveEnd ? w : kLinearEnd;
        piece(w, at[c][i], frac[c][i]);
      }
    }
    fetch(decode, m, at, lo, hi);
    for (int i = 0; i < m; ++i) {
      const float a = alpha[i];
      const float ka = a * res[i * 4 + 3];
      const float k = a > 0 ? ka : 0.0f;  // NaN alpha too
      for (int c = 0; c < 3; ++c) {
        const float v = res[i * 4 + c];
        const float line = v * (1 / 12.92f), curve = lo[c][i] + (hi[c][i] - lo[c][i]) * frac[c][i];
        const float d = v < kLinearEnd ? line : curve;
        o[i * 4 + c] = d * k;
      }
      o[i * 4 + 3] = k;
    }
    if (outside) {
      for (int i = 0; i < m; ++i) {
        const float a = alpha[i];
        if (!(a > 0)) continue;
        const float k = a * res[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
          const float v = res[i * 4 + c];
          if (!(v >= 0 && v < kCurveEnd)) o[i * 4 + c] = tables.decodeFast(v) * k;
        }
      }
    }
  }
}

void cubeDefault(const ColorSpan& s) { cubeSpan(s); }

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2,fma")]] void cubeAVX2(const ColorSpan& s) { cubeSpan(s); }
#endif

}  // namespace

ColorKernelBody ColorCube::body() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const ColorKernelBody chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                            ? cubeAVX2
                                            : cubeDefault;
  return chosen;
#else
  return cubeDefault;
#endif
}

}  // namespace tavelin::gfx
