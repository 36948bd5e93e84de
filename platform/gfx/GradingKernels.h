// The row and tile bodies of the grading chain's built-in filters, and the values they derive
// from the filters' settings. Private to GradingFilters.cpp and its tests.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/gfx/KernelABI.h"

namespace tavelin::gfx::grading {

// Rec. 709 luma weights, for linear and encoded values alike.
inline constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

inline float luma(float r, float g, float b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

// --- sRGB transfer, mirrored below zero so unbounded working values survive a round trip ----
inline float encodeExact(float x) {
  float a = std::fabs(x);
  float e = a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(e, x);
}
inline float decodeExact(float x) {
  float a = std::fabs(x);
  float d = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(d, x);
}

// The curves as tables with linear interpolation, mirrored below zero; beyond the tables' reach
// (and for NaN) the exact curve. Encoding is tabled over √x, where it is nearly straight, so
// both tables stay small enough for the first-level cache and within 4e-6 of the curves.
struct TransferTables {
  static constexpr int kPerUnit = 1024;
  static constexpr float kEncodeReach = 4.0f;  // linear values; √4 = 2 units of the table
  static constexpr float kDecodeReach = 2.0f;  // encoded values
  static constexpr int kCells = 2 * kPerUnit;
  float encodeOfRoot[kCells + 2];
  float decodeOf[kCells + 2];

  TransferTables() {
    for (int i = 0; i <= kCells; ++i) {
      double u = double(i) / kPerUnit;
      encodeOfRoot[i] = encodeExact(float(u * u));
      decodeOf[i] = decodeExact(float(u));
    }
    encodeOfRoot[kCells + 1] = encodeOfRoot[kCells];
    decodeOf[kCells + 1] = decodeOf[kCells];
  }
  float encode(float x) const {
    float a = std::fabs(x);
    if (!(a <= kEncodeReach)) return encodeExact(x);
    return std::copysign(lerp(encodeOfRoot, std::sqrt(a)), x);
  }
  float decode(float x) const {
    float a = std::fabs(x);
    if (!(a <= kDecodeReach)) return decodeExact(x);
    return std::copysign(lerp(decodeOf, a), x);
  }
  // For values already in 0 … 1 (NaN excluded): no sign or reach checks.
  float encodeUnit(float x) const { return lerp(encodeOfRoot, std::sqrt(x)); }
  float decodeUnit(float x) const { return lerp(decodeOf, x); }
  // Made once on first use; hot loops fetch it once per span.
  static const TransferTables& get() {
    static const TransferTables tables;
    return tables;
  }

 private:
  static float lerp(const float* table, float u) {
    float f = u * kPerUnit;
    int i = int(f);
    float t = f - float(i);
    return table[i] + (table[i + 1] - table[i]) * t;
  }
};

// The curves without branches, for row loops that run several pixels at once. A float is
// 2^e · m with m in [1, 2), so x^p = (2^(p·e) taken from a table by the exponent field) · (m^p as
// a polynomial). Relative error below 1e-6 up to 16 and a few e-6 beyond; NaN and infinities
// pass through as the exact curves have them.
namespace curve {

// k · 2^(kNum·e / kDen) for every exponent field E of a float (e = E − 127), built from the kDen
// roots 2^(r / kDen); beyond the float range, infinity.
template <int kNum, int kDen>
constexpr std::array<float, 256> octaveScales(const double (&roots)[kDen], double k) {
  std::array<float, 256> t{};
  for (int field = 0; field < 256; ++field) {
    const int n = kNum * (field - 127);
    int q = n >= 0 ? n / kDen : -((-n + kDen - 1) / kDen);
    double v = roots[n - q * kDen] * k;
    for (; q > 0; --q) v *= 2;
    for (; q < 0; ++q) v *= 0.5;
    t[size_t(field)] = v > double(std::numeric_limits<float>::max()) ? std::numeric_limits<float>::infinity() : float(v);
  }
  return t;
}
inline constexpr double kTwelfthRoots[12] = {1.0,
                                             1.0594630943592953,
                                             1.122462048309373,
                                             1.189207115002721,
                                             1.2599210498948732,
                                             1.3348398541700344,
                                             1.4142135623730951,
                                             1.4983070768766815,
                                             1.5874010519681994,
                                             1.681792830507429,
                                             1.7817974362806785,
                                             1.8877486253633868};
inline constexpr double kFifthRoots[5] = {1.0, 1.1486983549970351, 1.3195079107728942, 1.515716566510398,
                                          1.7411011265922482};
// 1.055 · 2^(e / 2.4) and 2^(2.4 · e).
inline constexpr std::array<float, 256> kEncodeScale = octaveScales<5, 12>(kTwelfthRoots, 1.055);
inline constexpr std::array<float, 256> kDecodeScale = octaveScales<12, 5>(kFifthRoots, 1.0);

// The mantissa of a positive float in [1, 2), as t = 2m − 3 in [−1, 1), and its exponent field.
inline float mantissaT(float x, int32_t& field) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  field = int32_t((bits >> 23) & 0xFFu);  // the mask lets the compiler read the table unconditionally
  return 2 * std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 3;
}

// `when ? yes : no` as a bit mask: a plain select beside a table read becomes a branch, and the
// loop around it stops vectorising.
inline float pick(bool when, float yes, float no) {
  const uint32_t mask = when ? ~0u : 0u;
  return std::bit_cast<float>((std::bit_cast<uint32_t>(yes) & mask) | (std::bit_cast<uint32_t>(no) & ~mask));
}


// log2 of a positive normal float: its exponent, and the mantissa m in [√½, √2) through
// log2 m = 2/ln2 · atanh f with f = (m − 1)/(m + 1), |f| ≤ 0.172. Within a few e-8.
inline float log2Normal(float x) {
  const int32_t ix = std::bit_cast<int32_t>(x) - 0x3F3504F3;  // the bits of √½
  const float k = float(ix >> 23);
  const float m = std::bit_cast<float>((ix & 0x007FFFFF) + 0x3F3504F3);
  const float f = (m - 1) / (m + 1), f2 = f * f;
  return k + f * (2.885390082f + f2 * (0.9617966939f + f2 * (0.5770780164f + f2 * (0.4121985831f + f2 * 0.3205988980f))));
}

// 2^x for x within ±125 (clamped there: 2^−125 stands for zero), as 2^k by the exponent field
// times 2^f, f in [−½, ½], a near-minimax polynomial of degree 6. Relative error below 1e-7;
// exactly 1 at 0.
inline float exp2Near(float x) {
  x = x < -125.0f ? -125.0f : (x > 125.0f ? 125.0f : x);
  constexpr float kRound = 12582912.0f;  // 1.5 · 2^23: adding it rounds to an integer in the low bits
  const float shifted = x + kRound;
  const float f = x - (shifted - kRound);
  const float p = 1.0f + f * (0.6931472067f + f * (0.2402265121f + f * (0.05550327214f +
                  f * (0.009618025603f + f * (0.001340043217f + f * 1.546973191e-4f)))));
  const int32_t k = std::bit_cast<int32_t>(shifted) - std::bit_cast<int32_t>(kRound);
  return std::bit_cast<float>(std::bit_cast<int32_t>(p) + k * (1 << 23));
}

}  // namespace curve

// The curves of a value ≥ 0 and finite (0 … 1 for the blends that clamp first).
inline float encodeMagnitude(float a) {
  int32_t field;
  const float t = curve::mantissaT(a, field);
  // m^(1/2.4) on [1, 2), near-minimax (Chebyshev) of degree 7.
  const float m = 1.184053612f + t * (0.1644518801f + t * (-0.01598916955f + t * (0.002812993774f +
                  t * (-6.016229575e-4f + t * (1.435515284e-4f + t * (-4.286558067e-5f + t * 1.149400295e-5f))))));
  return curve::pick(a <= 0.0031308f, 12.92f * a, m * curve::kEncodeScale[field] - 0.055f);
}
inline float decodeMagnitude(float a) {
  int32_t field;
  const float t = curve::mantissaT(a * (1.0f / 1.055f) + (0.055f / 1.055f), field);
  // m^2.4 on [1, 2), near-minimax (Chebyshev) of degree 6.
  const float m = 2.646177801f + t * (2.116942581f + t * (0.4939531235f + t * (0.02195076362f +
                  t * (-0.001097148896f + t * (1.224259767e-4f + t * -1.794381855e-5f)))));
  return curve::pick(a <= 0.04045f, a * (1.0f / 12.92f), m * curve::kDecodeScale[field]);
}

inline float encodeCurve(float x) {
  const float a = std::fabs(x);
  const float e = curve::pick(a <= std::numeric_limits<float>::max(), encodeMagnitude(a), a);  // infinity and NaN
  return std::copysign(e, x);
}
inline float decodeCurve(float x) {
  const float a = std::fabs(x);
  const float d = curve::pick(a <= std::numeric_limits<float>::max(), decodeMagnitude(a), a);
  return std::copysign(d, x);
}

// The curves over n values in place, eight at a time. Where every value lies within 16 octaves
// above the knee's (below 128 encoding, 4096 decoding) the octave's power comes from two
// registers by a shuffle instead of eight table reads; otherwise the values take the curves
// one by one. The same arithmetic, so the same values, either way.
namespace curve {

using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int32_t __attribute__((vector_size(32)));
using Bits8 = uint32_t __attribute__((vector_size(32)));

template <size_t... I>
constexpr std::array<float, sizeof...(I)> slice(const std::array<float, 256>& t, int first, std::index_sequence<I...>) {
  return {t[size_t(first) + I]...};
}
inline constexpr int kEncodeFirst = 127 - 9, kDecodeFirst = 127 - 4;  // exponent fields of 2^-9, 2^-4
alignas(32) inline constexpr std::array<float, 16> kEncodeOctaves =
    slice(kEncodeScale, kEncodeFirst, std::make_index_sequence<16>());
alignas(32) inline constexpr std::array<float, 16> kDecodeOctaves =
    slice(kDecodeScale, kDecodeFirst, std::make_index_sequence<16>());

}  // namespace curve

[[gnu::always_inline]] inline void encodeCurves(float* v, int n) {
  using namespace curve;
  int outside = 0;
  for (int i = 0; i < n; ++i) outside |= !(std::fabs(v[i]) < 128.0f);
  int i = 0;
  if (!outside) {
    Floats8 lo, hi;  // the octaves' powers, as two registers
    __builtin_memcpy(&lo, kEncodeOctaves.data(), sizeof lo);
    __builtin_memcpy(&hi, kEncodeOctaves.data() + 8, sizeof hi);
    for (; i + 8 <= n; i += 8) {
      Bits8 bits;
      __builtin_memcpy(&bits, v + i, sizeof bits);
      const Bits8 ab = bits & 0x7FFFFFFFu;
      const Floats8 a = (Floats8)ab, t = 2 * (Floats8)((ab & 0x007FFFFFu) | 0x3F800000u) - 3;
      const Floats8 m = 1.184053612f + t * (0.1644518801f + t * (-0.01598916955f + t * (0.002812993774f +
                        t * (-6.016229575e-4f + t * (1.435515284e-4f + t * (-4.286558067e-5f + t * 1.149400295e-5f))))));
      const Floats8 scale = __builtin_shuffle(lo, hi, (Ints8)(ab >> 23) - kEncodeFirst);
      const Ints8 knee = a <= 0.0031308f;
      const Bits8 out = ((Bits8)(12.92f * a) & (Bits8)knee) | ((Bits8)(m * scale - 0.055f) & ~(Bits8)knee) |
                        (bits & 0x80000000u);
      __builtin_memcpy(v + i, &out, sizeof out);
    }
  }
  for (; i < n; ++i) v[i] = encodeCurve(v[i]);
}

[[gnu::always_inline]] inline void decodeCurves(float* v, int n) {
  using namespace curve;
  int outside = 0;
  for (int i = 0; i < n; ++i) outside |= !(std::fabs(v[i]) < 4096.0f);
  int i = 0;
  if (!outside) {
    Floats8 lo, hi;
    __builtin_memcpy(&lo, kDecodeOctaves.data(), sizeof lo);
    __builtin_memcpy(&hi, kDecodeOctaves.data() + 8, sizeof hi);
    for (; i + 8 <= n; i += 8) {
      Bits8 bits;
      __builtin_memcpy(&bits, v + i, sizeof bits);
      const Floats8 a = (Floats8)(bits & 0x7FFFFFFFu);
      const Bits8 base = (Bits8)(a * (1.0f / 1.055f) + (0.055f / 1.055f));
      const Floats8 t = 2 * (Floats8)((base & 0x007FFFFFu) | 0x3F800000u) - 3;
      const Floats8 m = 2.646177801f + t * (2.116942581f + t * (0.4939531235f + t * (0.02195076362f +
                        t * (-0.001097148896f + t * (1.224259767e-4f + t * -1.794381855e-5f)))));
      const Floats8 scale = __builtin_shuffle(lo, hi, (Ints8)(base >> 23) - kDecodeFirst);
      const Ints8 knee = a <= 0.04045f;
      const Bits8 out = ((Bits8)(a * (1.0f / 12.92f)) & (Bits8)knee) | ((Bits8)(m * scale) & ~(Bits8)knee) |
                        (bits & 0x80000000u);
      __builtin_memcpy(v + i, &out, sizeof out);
    }
  }
  for (; i < n; ++i) v[i] = decodeCurve(v[i]);
}

inline float encode(float x) { return TransferTables::get().encode(x); }
inline float decode(float x) { return TransferTables::get().decode(x); }

inline float smoothstep01(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Pixels per block of the encoded-value loops: the curves run over a block's channels in tight
// loops of their own, apart from the filter's step.
inline constexpr int kEncodedBlock = 128;

// Runs `op(rgb)` on the sRGB-encoded, unpremultiplied colour of every pixel that has some
// alpha; transparent pixels pass through.
template <class Op>
inline void perEncodedPixel(const float* in, float* out, int n, Op op) {
  float r[kEncodedBlock], g[kEncodedBlock], b[kEncodedBlock];
  for (int i0 = 0; i0 < n; i0 += kEncodedBlock) {
    const int m = std::min(kEncodedBlock, n - i0);
    const float* p = in + 4 * i0;
    float* o = out + 4 * i0;
    for (int i = 0; i < m; ++i) {
      float a = p[4 * i + 3];
      bool covered = a > 0;
      float inv = (covered ? 1.0f : 0.0f) / (covered ? a : 1.0f);
      r[i] = p[4 * i + 0] * inv;
      g[i] = p[4 * i + 1] * inv;
      b[i] = p[4 * i + 2] * inv;
    }
    encodeCurves(r, m);
    encodeCurves(g, m);
    encodeCurves(b, m);
    for (int i = 0; i < m; ++i) {
      float c[3] = {r[i], g[i], b[i]};
      op(c);
      r[i] = c[0];
      g[i] = c[1];
      b[i] = c[2];
    }
    decodeCurves(r, m);
    decodeCurves(g, m);
    decodeCurves(b, m);
    for (int i = 0; i < m; ++i) {
      // The pick as a bit mask: this loop's float selects do not vectorise.
      float a = p[4 * i + 3];
      uint32_t covered = a > 0 ? ~0u : 0u;
      auto pick = [covered](float graded, float kept) {
        return std::bit_cast<float>((std::bit_cast<uint32_t>(graded) & covered) |
                                    (std::bit_cast<uint32_t>(kept) & ~covered));
      };
      o[4 * i + 0] = pick(r[i] * a, p[4 * i + 0]);
      o[4 * i + 1] = pick(g[i] * a, p[4 * i + 1]);
      o[4 * i + 2] = pick(b[i] * a, p[4 * i + 2]);
      o[4 * i + 3] = a;
    }
  }
}

// --- colour kernel bodies ---------------------------------------------------------------------

// [picture, factor]: colour × factor in linear light (exposure: factor = 2^EV).
inline void scaleBody(const ColorSpan& s) {
  const float k = float(s.args[0]);
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    s.out[4 * i + 0] = in[4 * i + 0] * k;
    s.out[4 * i + 1] = in[4 * i + 1] * k;
    s.out[4 * i + 2] = in[4 * i + 2] * k;
    s.out[4 * i + 3] = in[4 * i + 3];
  }
}

// [picture, m00 … m22]: linear colour through a 3×3 matrix, rows in order. Premultiplied values
// go straight through, as the map is linear.
inline void matrix3Body(const ColorSpan& s) {
  float m[9];
  for (int k = 0; k < 9; ++k) m[k] = float(s.args[k]);
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    float r = p[0], g = p[1], b = p[2];
    o[0] = m[0] * r + m[1] * g + m[2] * b;
    o[1] = m[3] * r + m[4] * g + m[5] * b;
    o[2] = m[6] * r + m[7] * g + m[8] * b;
    o[3] = p[3];
  }
}

// [picture, saturation, brightness, contrast] on encoded values:
// c = mix(luma, c, saturation); c += brightness; c = (c − 0.5) · contrast + 0.5.
inline void colorControlsBody(const ColorSpan& s) {
  const float sat = float(s.args[0]), bright = float(s.args[1]), con = float(s.args[2]);
  perEncodedPixel(s.in[0], s.out, s.n, [&](float c[3]) {
    float y = luma(c[0], c[1], c[2]);
    for (int k = 0; k < 3; ++k) {
      float v = y + (c[k] - y) * sat + bright;
      c[k] = (v - 0.5f) * con + 0.5f;
    }
  });
}

// [picture] → the encoded luminance, premultiplied by alpha: the local-mean source of the
// highlight and shadow adjustment (its blur divided by the blurred alpha is the local mean).
inline void localLumaBody(const ColorSpan& s) {
  float l[kEncodedBlock];
  for (int i0 = 0; i0 < s.n; i0 += kEncodedBlock) {
    const int n = std::min(kEncodedBlock, s.n - i0);
    const float* p = s.in[0] + 4 * i0;
    float* o = s.out + 4 * i0;
    for (int i = 0; i < n; ++i) {
      const float a = p[4 * i + 3];
      const bool covered = a > 0;
      l[i] = std::min(std::max(luma(p[4 * i + 0], p[4 * i + 1], p[4 * i + 2]) * ((covered ? 1.0f : 0.0f) / (covered ? a : 1.0f)), 0.0f), 1.0f);
    }
    encodeCurves(l, n);
    for (int i = 0; i < n; ++i) {
      const float a = p[4 * i + 3];
      const float v = curve::pick(a > 0, std::min(std::max(l[i], 0.0f), 1.0f) * a, 0.0f);
      o[4 * i + 0] = o[4 * i + 1] = o[4 * i + 2] = v;
      o[4 * i + 3] = curve::pick(a > 0, a, 0.0f);
    }
  }
}

// Local tone mapping of one encoded luminance `l` (0 … 1) around local mean `m`: shadows lift
// (or sink) by a gamma of 2^−(shadow·(1−m)²); highlights compress by a gamma on 1 − l of
// 2^−((1−highlight)·m²). Values outside (0, 1) pass through. Without branches, so that a row
// loop runs it several pixels at once.
inline float toneMapLocal(float l, float m, float shadow, float highlight) {
  constexpr float kLeast = std::numeric_limits<float>::min();
  const float ws = (1 - m) * (1 - m), wh = m * m;
  const float e = curve::exp2Near(-shadow * ws), p = curve::exp2Near(-(1 - highlight) * wh);
  const float inside = std::min(std::max(l, kLeast), 1.0f);
  const float lifted = curve::exp2Near(e * curve::log2Normal(inside));
  const float mapped = 1 - curve::exp2Near(p * curve::log2Normal(std::max(1 - lifted, kLeast)));
  return curve::pick(l > 0.0f && l < 1.0f, mapped, l);
}

// [picture, blurred localLumaBody output, shadow amount, highlight amount]: the colour scaled by
// the ratio of the mapped luminance to the old one; pixels without luminance pass through. A
// block's luminances and means are gathered first, so the curves and the mapping run in loops
// of their own over plain arrays.
inline void highlightShadowBody(const ColorSpan& s) {
  const float shadow = float(s.args[0]), highlight = float(s.args[1]);
  const float* in = s.in[0];
  const float* mean = s.in[1];
  float lin[kEncodedBlock], l[kEncodedBlock], mu[kEncodedBlock];
  for (int i0 = 0; i0 < s.n; i0 += kEncodedBlock) {
    const int n = std::min(kEncodedBlock, s.n - i0);
    const float* p = in + 4 * i0;
    const float* q = mean + 4 * i0;
    float* o = s.out + 4 * i0;
    for (int i = 0; i < n; ++i) {
      const float a = p[4 * i + 3];
      const bool covered = a > 0;
      lin[i] = luma(p[4 * i + 0], p[4 * i + 1], p[4 * i + 2]) * ((covered ? 1.0f : 0.0f) / (covered ? a : 1.0f));
      l[i] = curve::pick(lin[i] > 0.0f, lin[i], 1.0f);  // a harmless value where the pixel passes through
      const float w = q[4 * i + 3];
      // Above 1 where the blurred alpha is empty: the luminance itself stands in for the mean.
      mu[i] = curve::pick(w > 0.0f, std::clamp(q[4 * i + 0] / (w > 0.0f ? w : 1.0f), 0.0f, 1.0f), 2.0f);
    }
    encodeCurves(l, n);
    for (int i = 0; i < n; ++i) {
      const float m = curve::pick(mu[i] > 1.0f, std::min(std::max(l[i], 0.0f), 1.0f), mu[i]);
      l[i] = toneMapLocal(l[i], m, shadow, highlight);
    }
    decodeCurves(l, n);
    for (int i = 0; i < n; ++i) {
      const bool lit = lin[i] > 0.0f;
      const float gain = curve::pick(lit, l[i] / (lit ? lin[i] : 1.0f), 1.0f);
      o[4 * i + 0] = p[4 * i + 0] * gain;
      o[4 * i + 1] = p[4 * i + 1] * gain;
      o[4 * i + 2] = p[4 * i + 2] * gain;
      o[4 * i + 3] = p[4 * i + 3];
    }
  }
}

// A monotone cubic (Fritsch–Carlson) through control points of increasing x, straight beyond
// the end points along the end tangents.
struct ToneCurveData {
  static constexpr int kPoints = 5;
  float x[kPoints], y[kPoints], m[kPoints];

  // False when the x values do not increase or a value is not finite.
  bool build(const double px[kPoints], const double py[kPoints]) {
    for (int i = 0; i < kPoints; ++i) {
      if (!std::isfinite(px[i]) || !std::isfinite(py[i])) return false;
      x[i] = float(px[i]);
      y[i] = float(py[i]);
      if (i > 0 && !(x[i] > x[i - 1])) return false;
    }
    float d[kPoints - 1];
    for (int i = 0; i + 1 < kPoints; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[kPoints - 1] = d[kPoints - 2];
    for (int i = 1; i + 1 < kPoints; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0.0f : (d[i - 1] + d[i]) / 2;
    for (int i = 0; i + 1 < kPoints; ++i) {
      if (d[i] == 0) {
        m[i] = m[i + 1] = 0;
        continue;
      }
      float a = m[i] / d[i], b = m[i + 1] / d[i];
      float h = a * a + b * b;
      if (h > 9) {
        float t = 3 / std::sqrt(h);
        m[i] = t * a * d[i];
        m[i + 1] = t * b * d[i];
      }
    }
    return true;
  }

  float operator()(float v) const {
    if (!(v > x[0])) return std::isnan(v) ? v : y[0] + (v - x[0]) * m[0];
    if (v >= x[kPoints - 1]) return y[kPoints - 1] + (v - x[kPoints - 1]) * m[kPoints - 1];
    int i = 0;
    while (v >= x[i + 1]) ++i;
    float h = x[i + 1] - x[i];
    float t = (v - x[i]) / h;
    float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * y[i + 1] +
           (t3 - t2) * h * m[i + 1];
  }
};

// [picture], user = ToneCurveData: the curve on each encoded channel.
inline void toneCurveBody(const ColorSpan& s) {
  const auto& curve = *static_cast<const ToneCurveData*>(s.user);
  perEncodedPixel(s.in[0], s.out, s.n, [&](float c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = curve(c[k]);
  });
}

// The classic sepia matrix, on encoded values.
inline constexpr float kSepia[9] = {0.393f, 0.769f, 0.189f, 0.349f, 0.686f, 0.168f, 0.272f, 0.534f, 0.131f};

// [picture, intensity]: mix(c, sepia · c, intensity) on encoded values.
inline void sepiaBody(const ColorSpan& s) {
  const float k = float(s.args[0]);
  perEncodedPixel(s.in[0], s.out, s.n, [&](float c[3]) {
    float r = c[0], g = c[1], b = c[2];
    for (int j = 0; j < 3; ++j) {
      float t = kSepia[3 * j] * r + kSepia[3 * j + 1] * g + kSepia[3 * j + 2] * b;
      c[j] += (t - c[j]) * k;
    }
  });
}

// Noir: encoded luma y (clamped to 0 … 1), then an S-curve mix(y, smoothstep(y), 0.6) as grey.
inline constexpr float kNoirContrast = 0.6f;
inline float noirTone(float y) {
  y = std::clamp(y, 0.0f, 1.0f);
  return y + (smoothstep01(y) - y) * kNoirContrast;
}

// [picture]
inline void noirBody(const ColorSpan& s) {
  perEncodedPixel(s.in[0], s.out, s.n, [](float c[3]) { c[0] = c[1] = c[2] = noirTone(luma(c[0], c[1], c[2])); });
}

// [picture, r, g, b, a, bias] (five 4-vectors): on unpremultiplied linear values,
// c'_k = dot(c, vector_k) + bias_k; the new alpha (clamped to 0 … 1) premultiplies the result.
inline void colorMatrixBody(const ColorSpan& s) {
  float m[20];
  for (int k = 0; k < 20; ++k) m[k] = float(s.args[k]);
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    float a = p[3];
    float c[4] = {0, 0, 0, 0};
    if (a > 0) {
      c[0] = p[0] / a;
      c[1] = p[1] / a;
      c[2] = p[2] / a;
      c[3] = a;
    }
    float r[4];
    for (int k = 0; k < 4; ++k) {
      r[k] = m[4 * k] * c[0] + m[4 * k + 1] * c[1] + m[4 * k + 2] * c[2] + m[4 * k + 3] * c[3] + m[16 + k];
    }
    float na = std::clamp(r[3], 0.0f, 1.0f);
    if (std::isnan(r[3])) na = r[3];
    o[0] = r[0] * na;
    o[1] = r[1] * na;
    o[2] = r[2] * na;
    o[3] = na;
  }
}

// [picture, cx, cy, inner, outer, intensity]: colour × max(0, 1 − intensity · smoothstep(inner,
// outer, distance from the centre)).
inline void vignetteBody(const ColorSpan& s) {
  const double cx = s.args[0], inner = s.args[2], outer = s.args[3];
  const float intensity = float(s.args[4]);
  const bool hard = !(outer > inner);
  // Distances in float from the span's own origin: a frame is far smaller than float's reach.
  const float scale = hard ? 0.0f : float(1.0 / (outer - inner)), in0 = float(inner);
  const double dy = s.y + 0.5 - s.args[1];
  const float dx0 = float(s.x0 + 0.5 - cx), dy2 = float(dy * dy);
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    const float dx = dx0 + float(i);
    const float d = std::sqrt(dx * dx + dy2);
    const float t = hard ? (d >= in0 ? 1.0f : 0.0f) : (d - in0) * scale;
    const float f = std::max(0.0f, 1.0f - intensity * smoothstep01(t));
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    o[0] = p[0] * f;
    o[1] = p[1] * f;
    o[2] = p[2] * f;
    o[3] = p[3];
  }
}

// [picture, blurred picture, intensity]: the glow screened over the picture,
// c' = c + intensity · blur · max(0, 1 − c), per premultiplied channel and alpha.
inline void bloomBody(const ColorSpan& s) {
  const float k = float(s.args[0]);
  const float* in = s.in[0];
  const float* blur = s.in[1];
  for (int i = 0; i < 4 * s.n; ++i) s.out[i] = in[i] + k * blur[i] * std::max(0.0f, 1.0f - in[i]);
}

// The W3C soft-light blend of encoded, unpremultiplied values (clamped to 0 … 1): backdrop b,
// source s. Both sides are computed and one picked, so row loops can run several at once.
inline float softLight(float b, float s) {
  b = std::clamp(b, 0.0f, 1.0f);
  s = std::clamp(s, 0.0f, 1.0f);
  float darker = b - (1 - 2 * s) * b * (1 - b);
  float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  float lighter = b + (2 * s - 1) * (d - b);
  return s <= 0.5f ? darker : lighter;
}

// [source, backdrop]: the blend composited as W3C separable blend modes do, in linear
// premultiplied values: co = cs(1 − ab) + cb(1 − as) + as·ab·B(Cb, Cs); ao = as + ab − as·ab.
inline void softLightBody(const ColorSpan& s) {
  constexpr int B = kEncodedBlock;
  // The blend clamps its encoded inputs to 0 … 1; clamping the linear values first is the same
  // (the curve keeps 0 and 1). NaN reads as 0.
  auto unit = [](float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; };
  float back[3 * B] = {}, source[3 * B] = {};  // encoded, channel by channel
  for (int i0 = 0; i0 < s.n; i0 += B) {
    const int m = std::min(B, s.n - i0);
    const float* cs = s.in[0] + 4 * i0;
    const float* cb = s.in[1] + 4 * i0;
    float* o = s.out + 4 * i0;
    // Channels written out one by one: loops inside would stop the vectoriser.
    for (int i = 0; i < m; ++i) {
      const float* ps = cs + 4 * i;
      const float* pb = cb + 4 * i;
      float as = ps[3], ab = pb[3];
      bool both = (as > 0) & (ab > 0);  // no short cut: a branch would stop the vectoriser
      float invS = (both ? 1.0f : 0.0f) / (both ? as : 1.0f), invB = (both ? 1.0f : 0.0f) / (both ? ab : 1.0f);
      back[i] = unit(pb[0] * invB);
      back[B + i] = unit(pb[1] * invB);
      back[2 * B + i] = unit(pb[2] * invB);
      source[i] = unit(ps[0] * invS);
      source[B + i] = unit(ps[1] * invS);
      source[2 * B + i] = unit(ps[2] * invS);
    }
    encodeCurves(back, 3 * B);
    encodeCurves(source, 3 * B);
    for (int k = 0; k < 3 * B; ++k) back[k] = softLight(back[k], source[k]);
    decodeCurves(back, 3 * B);
    for (int i = 0; i < m; ++i) {
      const float* ps = cs + 4 * i;
      const float* pb = cb + 4 * i;
      float s0 = ps[0], s1 = ps[1], s2 = ps[2], as = ps[3];
      float b0 = pb[0], b1 = pb[1], b2 = pb[2], ab = pb[3];
      float both = (as > 0) & (ab > 0) ? as * ab : 0.0f;
      float* q = o + 4 * i;
      q[0] = s0 * (1 - ab) + b0 * (1 - as) + back[i] * both;
      q[1] = s1 * (1 - ab) + b1 * (1 - as) + back[B + i] * both;
      q[2] = s2 * (1 - ab) + b2 * (1 - as) + back[2 * B + i] * both;
      q[3] = as + ab - as * ab;
    }
  }
}

// [p0.x, p0.y, dx, dy, colour0, colour1] with (dx, dy) = (p1 − p0) / |p1 − p0|²:
// mix(colour0, colour1, smoothstep(clamp(dot(p − p0, (dx, dy))))).
inline void gradientBody(const ColorSpan& s) {
  const double* a = s.args;
  const double py = s.y + 0.5 - a[1];
  const double t0 = (s.x0 + 0.5 - a[0]) * a[2] + py * a[3];
  float c0[4], dc[4];
  for (int k = 0; k < 4; ++k) {
    c0[k] = float(a[4 + k]);
    dc[k] = float(a[8 + k] - a[4 + k]);
  }
  if (a[2] == 0) {  // a gradient along y: one colour for the whole row
    const float w = smoothstep01(float(t0));
    const float px[4] = {c0[0] + dc[0] * w, c0[1] + dc[1] * w, c0[2] + dc[2] * w, c0[3] + dc[3] * w};
    for (int i = 0; i < s.n; ++i) std::copy(px, px + 4, s.out + 4 * i);
    return;
  }
  const float ft0 = float(t0), step = float(a[2]);
  for (int i = 0; i < s.n; ++i) {
    const float w = smoothstep01(ft0 + float(i) * step);
    float* o = s.out + 4 * i;
    o[0] = c0[0] + dc[0] * w;
    o[1] = c0[1] + dc[1] * w;
    o[2] = c0[2] + dc[2] * w;
    o[3] = c0[3] + dc[3] * w;
  }
}

// The blur levels of the masked variable blur, as fractions of its radius.
inline constexpr float kBlurLevels[] = {0.0f, 0.25f, 0.5f, 1.0f};
inline constexpr int kBlurLevelCount = int(std::size(kBlurLevels));

// A mask value's weights over the levels: linear between the two levels around the mask value
// (a tent over each level), without branches so that row loops vectorise. NaN reads as 0.
inline void blurLevelWeights(float m, float w[kBlurLevelCount]) {
  m = m > 0 ? (m < 1 ? m : 1.0f) : 0.0f;
  for (int l = 0; l < kBlurLevelCount; ++l) {
    const float up = l > 0 ? (m - kBlurLevels[l - 1]) / (kBlurLevels[l] - kBlurLevels[l - 1]) : 1.0f;
    const float down = l + 1 < kBlurLevelCount ? (kBlurLevels[l + 1] - m) / (kBlurLevels[l + 1] - kBlurLevels[l]) : 1.0f;
    const float t = up < down ? up : down;
    w[l] = t > 0 ? t : 0.0f;
  }
}

// [level 0 (the picture), level 1, …, mask]: the levels blended by the mask's luma.
inline void maskedBlurBody(const ColorSpan& s) {
  const float* mask = s.in[kBlurLevelCount];
  for (int i = 0; i < s.n; ++i) {
    const float* q = mask + 4 * i;
    float w[kBlurLevelCount];
    blurLevelWeights(luma(q[0], q[1], q[2]), w);
    float* o = s.out + 4 * i;
    for (int k = 0; k < 4; ++k) {
      float v = 0;
      for (int l = 0; l < kBlurLevelCount; ++l) v += w[l] * s.in[l][4 * i + k];
      o[k] = v;
    }
  }
}

// A grey ramp given by numbers rather than pixels: smoothstep(c + x · ux + y · uy) at a point,
// the point first clamped into [x0, x1] × [y0, y1] (the pixel centres of the rectangle it is
// cropped to, as a clamped picture reads its edge pixels beyond). Its luma, as the mask's.
struct Ramp {
  double c = 1, ux = 0, uy = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // The grey at a point.
  float weight(double x, double y) const {
    x = x < x0 ? x0 : (x > x1 ? x1 : x);
    y = y < y0 ? y0 : (y > y1 ? y1 : y);
    return smoothstep01(float(c + x * ux + y * uy));
  }
  float at(double x, double y) const { return weight(x, y) * (kLumaR + kLumaG + kLumaB); }
  bool insideX(double x) const { return x >= x0 && x <= x1; }
  bool insideY(double y) const { return y >= y0 && y <= y1; }
  bool inside(double x, double y) const { return insideX(x) && insideY(y); }
};

// The share of the sharp picture at mask value m: 1 at mask 0, none from the first blurred
// level on.
inline float sharpShare(float m) {
  constexpr float kFirst = kBlurLevels[1];
  m = m > 0 ? (m < 1 ? m : 1.0f) : 0.0f;  // NaN reads as 0
  return std::max(0.0f, (kFirst - m) / kFirst);
}

// --- the masked variable blur at a reduced size ---------------------------------------------
// The picture averaged over f × f blocks (block j covers pixels [f·j, f·j + f) on each axis),
// each blurred level made there separably: first along rows into one picture that holds the
// levels side by side, then, for each output tile, down the columns of the blocks it covers,
// blended by the mask at each block's centre, scaled back up bilinearly and mixed with the
// sharp picture. Each pass is one general kernel, so that its rows spread over every worker.
struct ReducedLevels {
  static constexpr int kCount = kBlurLevelCount - 1;  // the blurred levels
  int f = 1;                   // block size
  int x0 = 0, width = 0;       // block columns of one level; level l's copy begins at x0 + l · width
  int ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;  // the picture's pixels; transparent beyond
  int by0 = 0, by1 = 0;        // its packed block rows; transparent beyond
  int radius[kCount] = {};     // taps on each side
  std::vector<float> taps[kCount];  // the symmetric kernel, centre first
  Ramp ramp;                   // the mask, when it is a ramp rather than a picture
  float tint = 0;              // under a ramp: colour blended in by tint × the ramp's grey
  float colour[4] = {};

  int reach() const { return *std::max_element(radius, radius + kCount); }
  // The block columns [lo, hi) that packed columns [a, b) need before the row blur; false when
  // they hold no level.
  bool sourceColumns(int a, int b, int& lo, int& hi) const {
    lo = std::numeric_limits<int>::max();
    hi = std::numeric_limits<int>::min();
    for (int l = 0; l < kCount; ++l) {
      const int u0 = std::max(a, x0 + l * width) - l * width, u1 = std::min(b, x0 + (l + 1) * width) - l * width;
      if (u0 >= u1) continue;
      lo = std::min(lo, u0 - radius[l]);
      hi = std::max(hi, u1 + radius[l]);
    }
    return lo < hi;
  }
};

// out[i] = w[0] · c(0)[i] + Σ_k w[k] · (c(k)[i] + c(−k)[i]) over n floats, eight at a time.
// Four vectors at a time, so that the additions of one do not wait on another's.
template <class Tap>
inline void symmetricTaps(const Tap& c, float* out, int n, const float* w, int r) {
  using Floats8 = float __attribute__((vector_size(32)));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    Floats8 acc[4], up, down;
    for (int v = 0; v < 4; ++v) {
      std::memcpy(&acc[v], c(0) + i + 8 * v, sizeof up);
      acc[v] *= w[0];
    }
    for (int k = 1; k <= r; ++k) {
      const float* pu = c(k) + i;
      const float* pd = c(-k) + i;
      for (int v = 0; v < 4; ++v) {
        std::memcpy(&up, pu + 8 * v, sizeof up);
        std::memcpy(&down, pd + 8 * v, sizeof down);
        acc[v] += w[k] * (up + down);
      }
    }
    for (int v = 0; v < 4; ++v) std::memcpy(out + i + 8 * v, &acc[v], sizeof up);
  }
  for (; i + 8 <= n; i += 8) {
    Floats8 acc, up, down;
    std::memcpy(&acc, c(0) + i, sizeof acc);
    acc *= w[0];
    for (int k = 1; k <= r; ++k) {
      std::memcpy(&up, c(k) + i, sizeof up);
      std::memcpy(&down, c(-k) + i, sizeof down);
      acc += w[k] * (up + down);
    }
    std::memcpy(out + i, &acc, sizeof acc);
  }
  for (; i < n; ++i) {
    float acc = c(0)[i] * w[0];
    for (int k = 1; k <= r; ++k) acc += w[k] * (c(k)[i] + c(-k)[i]);
    out[i] = acc;
  }
}

// [picture] → the levels side by side, blurred along rows: row y of a level is block row y of
// the picture, block-averaged and convolved across.
inline void reducedRowsBody(const GeneralTile& t) {
  const ReducedLevels& L = *static_cast<const ReducedLevels*>(t.user);
  const Sampler& in = t.in[0];
  const int f = L.f;
  int lo, hi;
  if (!L.sourceColumns(t.x0, t.x0 + t.width, lo, hi)) return;
  const int n = hi - lo, c0 = lo * f, c1 = hi * f;
  // Columns [cs, ce) hold picture; of them [s0, s1) are read straight from the sampler's rows,
  // the rest clamped into what it holds.
  const int cs = std::clamp(L.ex0, c0, c1), ce = std::clamp(L.ex1, cs, c1);
  const int s0 = std::clamp(in.x0, cs, ce), s1 = std::clamp(in.x0 + in.width, s0, ce);
  std::vector<float> sum(size_t(c1 - c0) * 4), blocks(size_t(n) * 4);
  const float norm = 1.0f / float(f * f);
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    // The block row's f picture rows added up, then f columns at a time.
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int dy = 0; dy < f; ++dy) {
      const int yy = y * f + dy;
      if (yy < L.ey0 || yy >= L.ey1) continue;
      const float* row = in.pixel(s0, yy);
      float* acc = sum.data() + size_t(s0 - c0) * 4;
      for (int k = 0; k < (s1 - s0) * 4; ++k) acc[k] += row[k];
      for (int c = cs; c < s0; ++c)
        for (int k = 0; k < 4; ++k) sum[size_t(c - c0) * 4 + k] += in.pixel(c, yy)[k];
      for (int c = s1; c < ce; ++c)
        for (int k = 0; k < 4; ++k) sum[size_t(c - c0) * 4 + k] += in.pixel(c, yy)[k];
    }
    for (int j = 0; j < n; ++j) {
      float b[4] = {0, 0, 0, 0};
      const float* p = sum.data() + size_t(j) * f * 4;
      for (int dx = 0; dx < f; ++dx)
        for (int k = 0; k < 4; ++k) b[k] += p[4 * dx + k];
      for (int k = 0; k < 4; ++k) blocks[size_t(j) * 4 + k] = b[k] * norm;
    }
    float* out = t.out + ptrdiff_t(r) * t.stride;
    for (int l = 0; l < ReducedLevels::kCount; ++l) {
      const int a = std::max(t.x0, L.x0 + l * L.width), b = std::min(t.x0 + t.width, L.x0 + (l + 1) * L.width);
      if (a >= b) continue;
      const float* c = blocks.data() + size_t(a - l * L.width - lo) * 4;
      symmetricTaps([&](int k) { return c + 4 * k; }, out + ptrdiff_t(a - t.x0) * 4, (b - a) * 4, L.taps[l].data(),
                    L.radius[l]);
    }
  }
}

// Block row j of the blend over block columns [i0, i0 + n): the levels blurred down the
// columns and blended by the mask's luma at each block's centre, the share of level 0 given to
// level 1 (the sharp picture joins at full size). Each level is computed only over the columns
// that weigh it. With kRamp the mask is L.ramp and `mask` is not read.
template <bool kRamp>
inline void reducedBlendRow(const ReducedLevels& L, const Sampler& rows, const Sampler& mask, int j, int i0, int n,
                            float* out, std::vector<float>& weight, std::vector<float>& level,
                            std::vector<const float*>& taps, const float* zeros) {
  constexpr int kCount = ReducedLevels::kCount;
  const int f = L.f;
  int lo[kCount], hi[kCount];
  for (int l = 0; l < kCount; ++l) {
    lo[l] = n;
    hi[l] = 0;
  }
  for (int i = 0; i < n; ++i) {
    const double px = (double(i0 + i) + 0.5) * f, py = (double(j) + 0.5) * f;
    float m;
    if constexpr (kRamp) {
      m = L.ramp.at(px, py);
    } else {
      float q[4];
      mask.sample(px, py, q);
      m = luma(q[0], q[1], q[2]);
    }
    float w[kBlurLevelCount];
    blurLevelWeights(m, w);
    w[1] += w[0];
    for (int l = 0; l < kCount; ++l) {
      weight[size_t(l) * n + i] = w[l + 1];
      if (w[l + 1] > 0) {
        lo[l] = std::min(lo[l], i);
        hi[l] = i + 1;
      }
    }
  }
  std::fill(out, out + 4 * n, 0.0f);
  for (int l = 0; l < kCount; ++l) {
    if (lo[l] >= hi[l]) continue;
    const int R = L.radius[l];
    for (int k = -R; k <= R; ++k)
      taps[size_t(k + R)] = j + k >= L.by0 && j + k < L.by1 ? rows.pixel(i0 + lo[l] + l * L.width, j + k) : zeros;
    const int m = hi[l] - lo[l];
    symmetricTaps([&](int k) { return taps[size_t(k + R)]; }, level.data(), 4 * m, L.taps[l].data(), R);
    const float* w = weight.data() + size_t(l) * n + lo[l];
    float* o = out + 4 * lo[l];
    for (int i = 0; i < m; ++i)
      for (int c = 0; c < 4; ++c) o[4 * i + c] += w[i] * level[size_t(4 * i + c)];
  }
}

// Where pixel p of an axis lands between the blend's block centres: the block below it (floor
// division) and the weight of the next.
inline int reducedBlockBelow(int p, int f) {
  const int num = 2 * p + 1 - f, den = 2 * f;
  return num >= 0 ? num / den : -((-num + den - 1) / den);
}

// [the levels blurred along rows, the sharp picture, mask (kRamp: none)] → the blur at full
// size: the blend of the blocks the tile covers, scaled up bilinearly (as a transform samples
// it), the sharp picture mixed in where the mask gives level 0 a share, and under a ramp the
// tint laid over.
template <bool kRamp>
inline void reducedOutput(const GeneralTile& t) {
  using Floats4 = float __attribute__((vector_size(16)));
  const ReducedLevels& L = *static_cast<const ReducedLevels*>(t.user);
  const Sampler& rows = t.in[0];
  const Sampler& sharp = t.in[1];
  const Sampler& mask = t.in[kRamp ? 1 : 2];
  const int f = L.f, w = t.width;
  const int x1 = t.x0 + w, y1 = t.y0 + t.height;
  const int i0 = reducedBlockBelow(t.x0, f), n = reducedBlockBelow(x1 - 1, f) + 2 - i0;
  const int j0 = reducedBlockBelow(t.y0, f), nb = reducedBlockBelow(y1 - 1, f) + 2 - j0;
  std::vector<float> blend(size_t(nb) * n * 4), vrow(size_t(n) * 4);
  std::vector<float> weight(size_t(n) * ReducedLevels::kCount), level(size_t(n) * 4);
  std::vector<const float*> taps(size_t(2 * L.reach() + 1));
  const std::vector<float> zeros(size_t(n) * 4, 0.0f);
  for (int b = 0; b < nb; ++b)
    reducedBlendRow<kRamp>(L, rows, mask, j0 + b, i0, n, blend.data() + size_t(b) * n * 4, weight, level, taps,
                           zeros.data());
  // Each column's block to the left of it (as an offset into a blend row) and the next
  // block's weight: the same for every row.
  std::vector<int> at(static_cast<size_t>(w));
  std::vector<float> ahead(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) {
    const int x = t.x0 + i, jb = reducedBlockBelow(x, f);
    at[size_t(i)] = 4 * (jb - i0);
    ahead[size_t(i)] = float((x + 0.5) / f - 0.5 - jb);
  }
  // The sharp picture's share and the tint of each column, and the columns where each is not
  // zero: under a ramp along x alone the same for every row (inside the ramp's rectangle for
  // the tint), under one along y alone a single value a row.
  std::vector<float> keep(static_cast<size_t>(w)), dark(static_cast<size_t>(w));
  int keep0 = 0, keep1 = 0, dark0 = 0, dark1 = 0;
  const bool alongX = kRamp && L.ramp.uy == 0, alongY = kRamp && L.ramp.ux == 0 && !alongX;
  auto shares = [&](int y) {
    const double py = y + 0.5;
    keep0 = dark0 = w;
    keep1 = dark1 = 0;
    for (int i = 0; i < w; ++i) {
      const double px = t.x0 + i + 0.5;
      float m, d = 0;
      if constexpr (kRamp) {
        m = L.ramp.at(px, py);
        if (L.tint > 0 && (alongX ? L.ramp.insideX(px) : L.ramp.inside(px, py)))
          d = std::clamp(L.tint * L.ramp.weight(px, py), 0.0f, 1.0f);
      } else {
        float q[4];
        mask.sample(px, py, q);
        m = luma(q[0], q[1], q[2]);
      }
      const float k = sharpShare(m);
      keep[size_t(i)] = k;
      dark[size_t(i)] = d;
      if (k > 0) keep0 = std::min(keep0, i), keep1 = i + 1;
      if (d > 0) dark0 = std::min(dark0, i), dark1 = i + 1;
    }
  };
  // The tint's columns under a ramp along y: those inside its rectangle.
  int in0 = 0, in1 = 0;
  if (alongY) {
    for (int i = 0; i < w; ++i) {
      if (!L.ramp.insideX(t.x0 + i + 0.5)) continue;
      if (in1 == 0) in0 = i;
      in1 = i + 1;
    }
  }
  if (alongX) shares(t.y0);
  Floats4 colour;
  std::memcpy(&colour, L.colour, sizeof colour);
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    const double py = y + 0.5;
    float rowKeep = 0, rowDark = 0;
    if (alongY) {
      rowKeep = sharpShare(L.ramp.at(t.x0 + 0.5, py));
      if (L.tint > 0 && L.ramp.insideY(py)) rowDark = std::clamp(L.tint * L.ramp.weight(t.x0 + 0.5, py), 0.0f, 1.0f);
    } else if (!alongX) {
      shares(y);
    }
    // The blend between the two block rows around this row, then along the row.
    const int jb = reducedBlockBelow(y, f);
    const float wy = float((y + 0.5) / f - 0.5 - jb);
    const float* a = blend.data() + size_t(jb - j0) * n * 4;
    const float* b = a + size_t(n) * 4;
    for (int k = 0; k < 4 * n; ++k) vrow[size_t(k)] = a[k] + wy * (b[k] - a[k]);
    float* out = t.out + ptrdiff_t(r) * t.stride;
    for (int i = 0; i < w; ++i) {
      Floats4 lo, hi;
      std::memcpy(&lo, vrow.data() + at[size_t(i)], sizeof lo);
      std::memcpy(&hi, vrow.data() + at[size_t(i)] + 4, sizeof hi);
      const Floats4 o = lo + ahead[size_t(i)] * (hi - lo);
      std::memcpy(out + ptrdiff_t(i) * 4, &o, sizeof o);
    }
    // The sharp picture where it keeps a share, then the tint.
    auto lay = [&](int i, float k, const float* toward) {
      Floats4 o, p;
      std::memcpy(&o, out + ptrdiff_t(i) * 4, sizeof o);
      std::memcpy(&p, toward, sizeof p);
      o += k * (p - o);
      std::memcpy(out + ptrdiff_t(i) * 4, &o, sizeof o);
    };
    if (alongY) {
      if (rowKeep > 0)
        for (int i = 0; i < w; ++i) lay(i, rowKeep, sharp.pixel(t.x0 + i, y));
      if (rowDark > 0)
        for (int i = in0; i < in1; ++i) lay(i, rowDark, L.colour);
      continue;
    }
    for (size_t i = size_t(keep0); i < size_t(keep1); ++i)
      if (keep[i] > 0) lay(int(i), keep[i], sharp.pixel(t.x0 + int(i), y));
    if (!alongX || L.ramp.insideY(py))
      for (size_t i = size_t(dark0); i < size_t(dark1); ++i)
        if (dark[i] > 0) lay(int(i), dark[i], L.colour);
  }
}

// --- several reduced blurs of one size, in shared passes ----------------------------------------
// Each blur's packed rows, and then its output, lie one above the other in the two pictures the
// passes make, each at whole-pixel offsets from its own coordinates; a tile is worked blur by
// blur, in each blur's own coordinates, so that small blurs share their passes' workers.
struct ReducedBatch {
  struct Blur {
    ReducedLevels L;
    int oy0 = 0, oy1 = 0, ox0 = 0, ox1 = 0;  // the output's pixels in its own coordinates
    int rows0 = 0;  // where its packed rows begin among the stacked ones
    int out0 = 0;   // where its output's rows begin among the stacked ones
    int mask = -1;  // the output pass's input of its mask picture; -1 under a ramp
    // Its own coordinates from the stacked ones: packed (x + dx, y + dy), output (x, y + outDy).
    int dx() const { return L.x0; }
    int dy() const { return L.by0 - rows0; }
    int outDy() const { return oy0 - out0; }
    int packedRows() const { return L.by1 - L.by0; }
    int outRows() const { return oy1 - oy0; }
  };
  std::vector<Blur> blurs;
};

inline Sampler offsetSampler(Sampler s, int dx, int dy) {
  s.x0 += dx;
  s.y0 += dy;
  return s;
}

// [picture of blur 0, picture of blur 1, …] → the packed rows of every blur, stacked.
inline void reducedBatchRowsBody(const GeneralTile& t) {
  const ReducedBatch& B = *static_cast<const ReducedBatch*>(t.user);
  for (size_t k = 0; k < B.blurs.size(); ++k) {
    const ReducedBatch::Blur& b = B.blurs[k];
    const int y0 = std::max(t.y0, b.rows0), y1 = std::min(t.y0 + t.height, b.rows0 + b.packedRows());
    if (y0 >= y1) continue;
    float* out = t.out + ptrdiff_t(y0 - t.y0) * t.stride;
    const GeneralTile own{t.x0 + b.dx(), y0 + b.dy(), t.width, y1 - y0, out, t.stride, &t.in[k], 1, t.args, &b.L};
    reducedRowsBody(own);
    // Columns past this blur's levels hold nothing.
    const int used = std::clamp(3 * b.L.width - t.x0, 0, t.width);
    for (int r = 0; r < y1 - y0; ++r) std::fill(out + ptrdiff_t(r) * t.stride + 4 * used, out + ptrdiff_t(r) * t.stride + 4 * t.width, 0.0f);
  }
}

// [the stacked packed rows, picture of blur 0, picture of blur 1, …, mask pictures] → every
// blur's output, stacked.
inline void reducedBatchOutputBody(const GeneralTile& t) {
  const ReducedBatch& B = *static_cast<const ReducedBatch*>(t.user);
  for (size_t k = 0; k < B.blurs.size(); ++k) {
    const ReducedBatch::Blur& b = B.blurs[k];
    const int y0 = std::max(t.y0, b.out0), y1 = std::min(t.y0 + t.height, b.out0 + b.outRows());
    if (y0 >= y1) continue;
    const int x0 = std::clamp(b.ox0, t.x0, t.x0 + t.width), x1 = std::clamp(b.ox1, x0, t.x0 + t.width);
    float* out = t.out + ptrdiff_t(y0 - t.y0) * t.stride;
    for (int r = 0; r < y1 - y0; ++r) {
      float* row = out + ptrdiff_t(r) * t.stride;
      std::fill(row, row + 4 * (x0 - t.x0), 0.0f);
      std::fill(row + 4 * (x1 - t.x0), row + 4 * t.width, 0.0f);
    }
    if (x0 >= x1) continue;
    const Sampler in[3] = {offsetSampler(t.in[0], b.dx(), b.dy()), t.in[1 + k], t.in[b.mask >= 0 ? b.mask : 1 + int(k)]};
    const GeneralTile own{x0, y0 + b.outDy(), x1 - x0, y1 - y0, out + ptrdiff_t(x0 - t.x0) * 4, t.stride, in, 3, t.args,
                          &b.L};
    if (b.mask >= 0)
      reducedOutput<false>(own);
    else
      reducedOutput<true>(own);
  }
}

// [picture, background, mask]: background + m · (picture − background), m the mask's green
// channel clamped to 0 … 1.
inline void blendWithMaskBody(const ColorSpan& s) {
  const float* in = s.in[0];
  const float* bg = s.in[1];
  const float* mask = s.in[2];
  for (int i = 0; i < s.n; ++i) {
    float m = mask[4 * i + 1];
    m = std::isnan(m) ? 0.0f : std::clamp(m, 0.0f, 1.0f);
    for (int k = 0; k < 4; ++k) s.out[4 * i + k] = bg[4 * i + k] + m * (in[4 * i + k] - bg[4 * i + k]);
  }
}

// --- derived values ------------------------------------------------------------------------

using Matrix3 = std::array<double, 9>;

inline Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[size_t(3 * i + j)] += a[size_t(3 * i + k)] * b[size_t(3 * k + j)];
  return r;
}

// Rotation of the colour about the grey axis by `angle` radians (Rodrigues' formula).
inline Matrix3 hueRotation(double angle) {
  const double c = std::cos(angle), s = std::sin(angle), k = (1 - c) / 3, q = s / std::sqrt(3.0);
  return {c + k, k - q, k + q, k + q, c + k, k - q, k - q, k + q, c + k};
}

// CIE 1960 (u, v) of a Planckian radiator (Krystek's fit, 1000 K … 15000 K), moved off the
// locus by tint along its normal, Δuv = tint / 3000 (positive towards magenta).
inline void planckianUV(double kelvin, double tint, double& u, double& v) {
  auto uv = [](double t, double& uu, double& vv) {
    uu = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    vv = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
  };
  const double t = std::clamp(kelvin, 1000.0, 15000.0);
  uv(t, u, v);
  double u1, v1;
  uv(t + 1, u1, v1);
  double du = u1 - u, dv = v1 - v, len = std::hypot(du, dv);
  // The locus runs towards lower u and v as the temperature rises; (−dv, du) points below it,
  // towards magenta.
  double off = tint / 3000.0;
  u += off * -dv / len;
  v += off * du / len;
}

// XYZ (Y = 1) of a white given as (temperature, tint).
inline std::array<double, 3> whiteXYZ(double kelvin, double tint) {
  double u, v;
  planckianUV(kelvin, tint, u, v);
  double d = 2 * u - 8 * v + 4;
  double x = 3 * u / d, y = 2 * v / d;
  return {x / y, 1.0, (1 - x - y) / y};
}

// Linear sRGB → linear sRGB matrix that moves white `from` onto white `to` (Bradford cone
// response, von Kries scaling).
inline Matrix3 whiteAdaptation(double fromK, double fromTint, double toK, double toTint) {
  static constexpr Matrix3 kToXYZ = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                     0.0721750, 0.0193339, 0.1191920, 0.9503041};
  static constexpr Matrix3 kFromXYZ = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                       0.0415560, 0.0556434, -0.2040259, 1.0572252};
  static constexpr Matrix3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  static constexpr Matrix3 kBradfordInv = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                           0.0492912, -0.0085287, 0.0400428, 0.9684867};
  auto cone = [&](const std::array<double, 3>& w) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r[size_t(i)] += kBradford[size_t(3 * i + k)] * w[size_t(k)];
    return r;
  };
  auto src = cone(whiteXYZ(fromK, fromTint)), dst = cone(whiteXYZ(toK, toTint));
  Matrix3 scale{dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
  return multiply(kFromXYZ, multiply(kBradfordInv, multiply(scale, multiply(kBradford, kToXYZ))));
}

// --- the guided filter ----------------------------------------------------------------------

// Means over (2r + 1)² boxes of the w × h values `src`, for the dw × dh window at (ox, oy) of
// it; boxes are clipped to src. Sums run over a summed-area table, so the cost does not grow
// with r.
inline void boxMeans(const std::vector<float>& src, int w, int h, int r, int ox, int oy, int dw, int dh,
                     std::vector<double>& sat, std::vector<float>& dst) {
  const size_t sw = size_t(w) + 1;
  sat.assign(sw * (size_t(h) + 1), 0.0);
  for (int y = 0; y < h; ++y) {
    double row = 0;
    const float* s = src.data() + size_t(y) * size_t(w);
    double* above = sat.data() + size_t(y) * sw;
    double* here = above + sw;
    for (int x = 0; x < w; ++x) {
      row += s[x];
      here[x + 1] = above[x + 1] + row;
    }
  }
  dst.resize(size_t(dw) * size_t(dh));
  for (int y = 0; y < dh; ++y) {
    const int y0 = std::max(oy + y - r, 0), y1 = std::min(oy + y + r + 1, h);
    const double* top = sat.data() + size_t(y1) * sw;
    const double* bottom = sat.data() + size_t(y0) * sw;
    for (int x = 0; x < dw; ++x) {
      const int x0 = std::max(ox + x - r, 0), x1 = std::min(ox + x + r + 1, w);
      double sum = top[x1] - bottom[x1] - top[x0] + bottom[x0];
      dst[size_t(y) * size_t(dw) + size_t(x)] = float(sum / double((x1 - x0) * (y1 - y0)));
    }
  }
}

// He et al.'s guided filter over one output tile, guided by the guide's luma, each channel of
// the picture filtered on its own: a = cov(I, p) / (var(I) + ε), b = p̄ − a·Ī, q = ā·I + b̄, with
// means over (2r + 1)² boxes. Inputs [picture, guide], args [r, ε]; reads the tile grown by 2r.
inline void guidedFilterBody(const GeneralTile& t) {
  const int r = std::max(0, int(t.args[0]));
  const float eps = float(t.args[1]);
  const Sampler& pic = t.in[0];
  const Sampler& gd = t.in[1];
  // Means of I and p over the tile grown by 2r give a and b over the tile grown by r, whose
  // means give the tile.
  const int gw = t.width + 4 * r, gh = t.height + 4 * r, gx = t.x0 - 2 * r, gy = t.y0 - 2 * r;
  const int aw = t.width + 2 * r, ah = t.height + 2 * r;
  const size_t count = size_t(gw) * size_t(gh);
  std::vector<double> sat;
  std::vector<float> I(count), II(count), p(count), Ip(count), a(size_t(aw) * size_t(ah)), b(a.size());
  std::vector<float> meanI, meanII, meanP, meanIp, meanA, meanB;
  for (int y = 0; y < gh; ++y) {
    for (int x = 0; x < gw; ++x) {
      const float* q = gd.pixel(gx + x, gy + y);
      float v = luma(q[0], q[1], q[2]);
      I[size_t(y) * size_t(gw) + size_t(x)] = v;
      II[size_t(y) * size_t(gw) + size_t(x)] = v * v;
    }
  }
  boxMeans(I, gw, gh, r, r, r, aw, ah, sat, meanI);
  boxMeans(II, gw, gh, r, r, r, aw, ah, sat, meanII);
  for (int c = 0; c < 4; ++c) {
    for (int y = 0; y < gh; ++y) {
      for (int x = 0; x < gw; ++x) {
        size_t k = size_t(y) * size_t(gw) + size_t(x);
        p[k] = pic.pixel(gx + x, gy + y)[c];
        Ip[k] = I[k] * p[k];
      }
    }
    boxMeans(p, gw, gh, r, r, r, aw, ah, sat, meanP);
    boxMeans(Ip, gw, gh, r, r, r, aw, ah, sat, meanIp);
    for (size_t k = 0; k < a.size(); ++k) {
      float var = meanII[k] - meanI[k] * meanI[k];
      float cov = meanIp[k] - meanI[k] * meanP[k];
      a[k] = cov / (var + eps);
      b[k] = meanP[k] - a[k] * meanI[k];
    }
    boxMeans(a, aw, ah, r, r, r, t.width, t.height, sat, meanA);
    boxMeans(b, aw, ah, r, r, r, t.width, t.height, sat, meanB);
    for (int y = 0; y < t.height; ++y) {
      float* row = t.out + y * t.stride;
      const float* guide = I.data() + size_t(y + 2 * r) * size_t(gw) + size_t(2 * r);
      for (int x = 0; x < t.width; ++x) {
        size_t k = size_t(y) * size_t(t.width) + size_t(x);
        row[4 * x + c] = meanA[k] * guide[x] + meanB[k];
      }
    }
  }
}

}  // namespace tavelin::gfx::grading
