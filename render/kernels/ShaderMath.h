// Helpers shared by the shader effects' kernel bodies: safe number conversions, hashes and noise,
// colours from argument vectors, and pixel access in the effects' sRGB-encoded working values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/gfx/KernelABI.h"
#include "render/kernels/GradingMath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// A tile body built twice, for AVX2 and for any x86-64, with everything it calls built into it;
// the loader picks the build the processor runs.
#if defined(__x86_64__)
#define TAVELIN_TILE_BODY __attribute__((target_clones("avx2", "default"), flatten))
#else
#define TAVELIN_TILE_BODY __attribute__((flatten))
#endif

namespace tavelin::kernels {

inline constexpr double kPi = 3.14159265358979323846;

#if defined(__x86_64__)
// Eight single-precision lanes and eight 32-bit integer lanes, for the wide paths of the bodies.
using V8 = float __attribute__((vector_size(32)));
using I8 = int __attribute__((vector_size(32)));

// Eight pixels of four floats each, as four planes of eight lanes, and back.
__attribute__((target("avx2"))) inline void toPlanes8(const __m256 q[4], V8 out[4]) {
  const __m256 t0 = _mm256_permute2f128_ps(q[0], q[2], 0x20), t1 = _mm256_permute2f128_ps(q[0], q[2], 0x31);
  const __m256 t2 = _mm256_permute2f128_ps(q[1], q[3], 0x20), t3 = _mm256_permute2f128_ps(q[1], q[3], 0x31);
  const __m256 u0 = _mm256_unpacklo_ps(t0, t1), u1 = _mm256_unpackhi_ps(t0, t1);
  const __m256 u2 = _mm256_unpacklo_ps(t2, t3), u3 = _mm256_unpackhi_ps(t2, t3);
  out[0] = V8(_mm256_shuffle_ps(u0, u2, 0x44));
  out[1] = V8(_mm256_shuffle_ps(u0, u2, 0xEE));
  out[2] = V8(_mm256_shuffle_ps(u1, u3, 0x44));
  out[3] = V8(_mm256_shuffle_ps(u1, u3, 0xEE));
}
__attribute__((target("avx2"))) inline void storePixels8(V8 r, V8 g, V8 b, V8 a, float* out) {
  const __m256 u0 = _mm256_unpacklo_ps(__m256(r), __m256(g)), u1 = _mm256_unpackhi_ps(__m256(r), __m256(g));
  const __m256 u2 = _mm256_unpacklo_ps(__m256(b), __m256(a)), u3 = _mm256_unpackhi_ps(__m256(b), __m256(a));
  const __m256 t0 = _mm256_shuffle_ps(u0, u2, 0x44), t1 = _mm256_shuffle_ps(u0, u2, 0xEE);
  const __m256 t2 = _mm256_shuffle_ps(u1, u3, 0x44), t3 = _mm256_shuffle_ps(u1, u3, 0xEE);
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(t0, t1, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(t2, t3, 0x20));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(t0, t1, 0x31));
  _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(t2, t3, 0x31));
}
#endif

// A number from an argument slot: non-finite values become `fallback`, the rest are kept within
// ±limit so that products of two of them stay finite.
inline double arg(double v, double fallback = 0, double limit = 1e9) {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, -limit, limit);
}
inline double argIn(double v, double lo, double hi, double fallback) {
  if (!std::isfinite(v)) return fallback;
  return std::clamp(v, lo, hi);
}
// A whole number for an index or a count: NaN gives lo; everything lands in lo … hi before the
// conversion, so it is always defined.
inline int toInt(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return int(v);
}
inline double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
inline double mix(double a, double b, double t) { return a + (b - a) * t; }
inline double smoothstep(double e0, double e1, double x) {
  double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
// Fractional part in [0, 1), also for negative values.
inline double fract(double v) { return v - std::floor(v); }


// ---- colours -------------------------------------------------------------------------------

struct Rgb {
  float r = 0, g = 0, b = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }
inline float luma(Rgb c) { return luma(c.r, c.g, c.b); }
inline Rgb clamp01(Rgb c) { return {clamp01(c.r), clamp01(c.g), clamp01(c.b)}; }

// A colour argument (r, g, b, a) at args[i]: straight components in 0 … 1 (missing or NaN parts
// read 0, alpha 1).
struct Color {
  Rgb rgb;
  float a = 1;
};
inline Color colorArg(const double* args, int i) {
  return {{float(argIn(args[i], 0, 1, 0)), float(argIn(args[i + 1], 0, 1, 0)), float(argIn(args[i + 2], 0, 1, 0))},
          float(argIn(args[i + 3], 0, 1, 1))};
}

// The straight colour of a premultiplied pixel (transparent reads black).
inline Rgb straight(const float* p) {
  const float a = p[3];
  if (a == 1) return {p[0], p[1], p[2]};  // the common, opaque case costs no division
  const float inv = a > 1e-6f ? 1.0f / a : 0.0f;
  return {p[0] * inv, p[1] * inv, p[2] * inv};
}
inline Rgb pixelAt(const gfx::Sampler& s, int x, int y) { return straight(s.pixel(x, y)); }
inline Rgb sampleAt(const gfx::Sampler& s, double x, double y) {
  float p[4];
  s.sample(x, y, p);
  return straight(p);
}
inline void storeOpaque(float* out, Rgb c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = 1;
}
// Colour `c` over `under` with coverage a.
inline Rgb over(Rgb under, Rgb c, float a) { return mix(under, c, clamp01(a)); }

// Bilinear reads of a sampler's pixels in single precision, edge pixels repeated: what
// Sampler::sample gives, at a fraction of its cost.
struct Bilinear {
  const float* data;
  int x0, y0, w, h;
  ptrdiff_t stride;
  explicit Bilinear(const gfx::Sampler& s)
      : data(s.data), x0(s.x0), y0(s.y0), w(std::max(1, s.width)), h(std::max(1, s.height)), stride(s.stride) {}

  // The two stored pixels either side of a point along one axis, and the weight of the second.
  struct Tap {
    int i, i1;
    float a;
  };
  static Tap tap(float v, int origin, int n) {
    float f = v - 0.5f - float(origin);
    const float m = float(n - 1);
    f = f > 0 ? (f < m ? f : m) : 0;  // NaN lands on 0
    const int i = int(f);
    return {i, std::min(i + 1, n - 1), f - float(i)};
  }
  Tap tapX(float x) const { return tap(x, x0, w); }
  Tap tapY(float y) const { return tap(y, y0, h); }
  // Channel c of stored row `row` between the pixels of tap t.
  float across(int row, const Tap& t, int c) const {
    const float* r = data + row * stride;
    return r[t.i * 4 + c] + (r[t.i1 * 4 + c] - r[t.i * 4 + c]) * t.a;
  }

  // Premultiplied pixel at point (x, y), pixel centres at i + 0.5.
  void sample(float x, float y, float out[4]) const {
    const Tap tx = tapX(x), ty = tapY(y);
#if defined(__x86_64__)
    // The four channels side by side: the same arithmetic as across() for each.
    const float* r0 = data + ty.i * stride;
    const float* r1 = data + ty.i1 * stride;
    const __m128 a = _mm_set1_ps(tx.a);
    const __m128 p00 = _mm_loadu_ps(r0 + tx.i * 4), p01 = _mm_loadu_ps(r0 + tx.i1 * 4);
    const __m128 p10 = _mm_loadu_ps(r1 + tx.i * 4), p11 = _mm_loadu_ps(r1 + tx.i1 * 4);
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), a));
    const __m128 bot = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), a));
    _mm_storeu_ps(out, _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bot, top), _mm_set1_ps(ty.a))));
#else
    for (int c = 0; c < 4; ++c) {
      const float top = across(ty.i, tx, c);
      const float bot = across(ty.i1, tx, c);
      out[c] = top + (bot - top) * ty.a;
    }
#endif
  }
  Rgb rgb(float x, float y) const {
    float p[4];
    sample(x, y, p);
    return straight(p);
  }
#if defined(__x86_64__)
  // rgb() at the centres of pixels x … x+7 of row y, as three planes, where those pixels and the
  // one after them are stored (false otherwise): the same arithmetic, eight pixels at a time.
  __attribute__((target("avx2"))) bool centresRow8(int x, float y, V8 out[3]) const {
    const int i = x - x0;
    if (x <= -(1 << 22) || x >= (1 << 22) || i < 0 || i + 8 > w - 1) return false;
    const Tap ty = tapY(y);
    const float* r0 = data + ty.i * stride + i * 4;
    const float* r1 = data + ty.i1 * stride + i * 4;
    // Centres fall on stored pixels: the weight across is 0, as tap() finds for them.
    const __m256 across = _mm256_setzero_ps(), up = _mm256_set1_ps(ty.a);
    __m256 q[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 p00 = _mm256_loadu_ps(r0 + 8 * k), p01 = _mm256_loadu_ps(r0 + 8 * k + 4);
      const __m256 p10 = _mm256_loadu_ps(r1 + 8 * k), p11 = _mm256_loadu_ps(r1 + 8 * k + 4);
      const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p01, p00), across));
      const __m256 bot = _mm256_add_ps(p10, _mm256_mul_ps(_mm256_sub_ps(p11, p10), across));
      q[k] = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bot, top), up));
    }
    V8 p[4];
    toPlanes8(q, p);
    // straight(): opaque lanes as they are, the others divided by their alpha (or 0).
    const V8 a = p[3];
    const __m256 opaque = _mm256_cmp_ps(__m256(a), _mm256_set1_ps(1), _CMP_EQ_OQ);
    if (_mm256_movemask_ps(opaque) == 0xFF) {
      for (int c = 0; c < 3; ++c) out[c] = p[c];
      return true;
    }
    const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(__m256(a), _mm256_set1_ps(1e-6f), _CMP_GT_OQ),
                                     _mm256_div_ps(_mm256_set1_ps(1), __m256(a)));
    for (int c = 0; c < 3; ++c) out[c] = V8(_mm256_blendv_ps(_mm256_mul_ps(__m256(p[c]), inv), __m256(p[c]), opaque));
    return true;
  }
#endif
  // The pixel that holds point (x, y), edge pixels repeated.
  const float* nearest(float x, float y) const {
    float fx = x - float(x0), fy = y - float(y0);
    const float mx = float(w) - 0.5f, my = float(h) - 0.5f;
    fx = fx > 0 ? (fx < mx ? fx : mx) : 0;
    fy = fy > 0 ? (fy < my ? fy : my) : 0;
    return data + int(fy) * stride + int(fx) * 4;
  }
};

// Values of the lattice cells (i, j) that a tile reads, each made once for the tile on its first
// read when `cached` (the fast bodies), or on every read (their plain twins): both give the same
// numbers. A cell outside the range, or a range too large to hold, is made on every read.
template <class T, class Make>
class CellValues {
 public:
  CellValues(bool cached, int i0, int i1, int j0, int j1, Make make) : make_(std::move(make)) {
    const int64_t ni = int64_t(i1) - i0 + 1, nj = int64_t(j1) - j0 + 1;
    if (!cached || ni <= 0 || nj <= 0 || ni * nj > (int64_t(1) << 22)) return;
    i0_ = i0;
    j0_ = j0;
    ni_ = int(ni);
    nj_ = int(nj);
    // Left unset until a cell's first read: a tile reads only some of the cells of its range.
    values_.reset(new T[size_t(ni * nj)]);
    ready_.assign(size_t(ni * nj), 0);
  }
  T operator()(int i, int j) const { return ref(i, j); }
  // The same without a copy; a value made on the read lives until the next such read.
  const T& ref(int i, int j) const {
    const uint64_t di = uint64_t(int64_t(i) - i0_), dj = uint64_t(int64_t(j) - j0_);
    if (di >= uint64_t(ni_) || dj >= uint64_t(nj_)) {
      scratch_ = make_(i, j);
      return scratch_;
    }
    const size_t k = size_t(dj * uint64_t(ni_) + di);
    if (!ready_[k]) {
      values_[k] = make_(i, j);
      ready_[k] = 1;
    }
    return values_[k];
  }

 private:
  Make make_;
  int i0_ = 0, j0_ = 0, ni_ = 0, nj_ = 0;
  std::unique_ptr<T[]> values_;
  mutable std::vector<unsigned char> ready_;
  mutable T scratch_{};
};

// Adds to sum[4i … 4i+3] the pixel under (xs[i], ys[i]) for i < n, edge pixels repeated. The fast
// form works out eight pixels' places at a time where the processor has AVX2 and adds each pixel
// whole (the same additions, so the same sums); the plain form does one channel at a time.
inline void addNearestPlain(const Bilinear& pic, const float* xs, const float* ys, int from, int n, float* sum) {
  const float mx = float(pic.w) - 0.5f, my = float(pic.h) - 0.5f;
  for (int i = from; i < n; ++i) {
    float fx = xs[i] - float(pic.x0), fy = ys[i] - float(pic.y0);
    fx = fx > 0 ? (fx < mx ? fx : mx) : 0;
    fy = fy > 0 ? (fy < my ? fy : my) : 0;
    const float* p = pic.data + int(fy) * pic.stride + int(fx) * 4;
    for (int c = 0; c < 4; ++c) sum[i * 4 + c] += p[c];
  }
}
#if defined(__x86_64__)
// Eight points at a time: each point's pixel added whole to its four sums. Places are 32-bit
// offsets into the picture's floats (`fits` says whether they can be).
struct NearestAdder8 {
  __m256 mx, my, x0, y0;
  __m256i stride;
  const float* data;
  bool fits;
  __attribute__((target("avx2"))) explicit NearestAdder8(const Bilinear& pic)
      : mx(_mm256_set1_ps(float(pic.w) - 0.5f)),
        my(_mm256_set1_ps(float(pic.h) - 0.5f)),
        x0(_mm256_set1_ps(float(pic.x0))),
        y0(_mm256_set1_ps(float(pic.y0))),
        stride(_mm256_set1_epi32(int(pic.stride))),
        data(pic.data),
        fits(double(pic.h) * double(pic.stride) < 2e9) {}
  __attribute__((target("avx2"))) void add(__m256 xs, __m256 ys, float* sum) const {
    // min keeps NaN (its second operand) and max then makes it 0, as the plain comparisons do.
    const __m256 fx = _mm256_max_ps(_mm256_min_ps(mx, _mm256_sub_ps(xs, x0)), _mm256_setzero_ps());
    const __m256 fy = _mm256_max_ps(_mm256_min_ps(my, _mm256_sub_ps(ys, y0)), _mm256_setzero_ps());
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(fy), stride),
                                                                          _mm256_slli_epi32(_mm256_cvttps_epi32(fx), 2)));
    for (int k = 0; k < 8; ++k, sum += 4) _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), _mm_loadu_ps(data + at[k])));
  }
};
__attribute__((target("avx2"))) inline int addNearestAVX2(const Bilinear& pic, const float* xs, const float* ys, int n,
                                                           float* sum) {
  const NearestAdder8 adder(pic);
  if (!adder.fits) return 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) adder.add(_mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i), sum + i * 4);
  return i;
}
#endif
template <bool kFast>
inline void addNearest(const Bilinear& pic, const float* xs, const float* ys, int n, float* sum) {
  int done = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (kFast && avx2) done = addNearestAVX2(pic, xs, ys, n, sum);
#endif
  addNearestPlain(pic, xs, ys, done, n, sum);
}

// ---- hashes and noise ----------------------------------------------------------------------


// Smooth value noise in [0, 1] with its gradient, on the unit lattice.
struct Noise {
  float v, dx, dy;
};
inline Noise valueNoise(double x, double y, uint32_t seed) {
  int ix = latticeIndex(x), iy = latticeIndex(y);
  float fx = float(x - std::floor(x)), fy = float(y - std::floor(y));
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  float a = hashUnit(ix, iy, seed), b = hashUnit(ix + 1, iy, seed);
  float c = hashUnit(ix, iy + 1, seed), d = hashUnit(ix + 1, iy + 1, seed);
  float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  float dsx = 6 * fx * (1 - fx), dsy = 6 * fy * (1 - fy);
  float ab = a + (b - a) * sx, cd = c + (d - c) * sx;
  return {ab + (cd - ab) * sy, ((b - a) + (a - b - c + d) * sy) * dsx, (cd - ab) * dsy};
}

// Smooth value noise in [0, 1] along one axis.
inline float valueNoise1(double x, uint32_t seed) {
  const int ix = latticeIndex(x);
  float f = float(x - std::floor(x));
  if (!(f >= 0 && f <= 1)) f = 0;
  const float a = hashUnit(ix, 0, seed), b = hashUnit(ix + 1, 0, seed);
  return a + (b - a) * (f * f * (3 - 2 * f));
}
// The same, keeping the lattice values of the last cell read: neighbouring reads mostly share it.
class CachedNoise1 {
 public:
  explicit CachedNoise1(uint32_t seed) : seed_(seed) {}
  float operator()(double x) {
    const int ix = latticeIndex(x);
    if (ix != ix_ || !ready_) {
      ix_ = ix;
      ready_ = true;
      a_ = hashUnit(ix, 0, seed_);
      b_ = hashUnit(ix + 1, 0, seed_);
    }
    float f = float(x - std::floor(x));
    if (!(f >= 0 && f <= 1)) f = 0;
    return a_ + (b_ - a_) * (f * f * (3 - 2 * f));
  }

 private:
  uint32_t seed_;
  int ix_ = 0;
  bool ready_ = false;
  float a_ = 0, b_ = 0;
};

// The 128×128 noise texture, wrapped every 128 pixels, read straight from its sampler (which
// holds the square with its 2-pixel margin).
struct TextureTexels {
  const gfx::Sampler& tex;
  float at(int x, int y, int c) const { return tex.pixel(x & 127, y & 127)[c]; }
};
// The same texels as three planes whose rows run on past texel 127 with the row's first texels
// again, so that eight neighbouring texels of a row, wrapped, are one plain load.
struct TextureRows {
  static constexpr int kStride = 136;
  std::vector<float> v;
  explicit TextureRows(const gfx::Sampler& tex) : v(size_t(3 * 128 * kStride)) {
    // Made for every tile: the stored square's rows are read straight where it holds them all.
    const bool stored = tex.x0 <= 0 && tex.y0 <= 0 && tex.x0 + tex.width >= 128 && tex.y0 + tex.height >= 128;
    for (int y = 0; y < 128; ++y) {
      float* planes[3] = {v.data() + y * kStride, v.data() + (128 + y) * kStride, v.data() + (256 + y) * kStride};
      const float* row = tex.pixel(0, y);
      for (int x = 0; x < 128; ++x) {
        const float* p = stored ? row + 4 * x : tex.pixel(x, y);
        for (int c = 0; c < 3; ++c) planes[c][x] = p[c];
      }
      for (float* plane : planes) std::copy(plane, plane + (kStride - 128), plane + 128);
    }
  }
  const float* row(int y, int c) const { return v.data() + (c * 128 + (y & 127)) * kStride; }
  float at(int x, int y, int c) const { return row(y, c)[x & 127]; }
};

// Channel c of the texture at (x, y) in texels, smoothly interpolated, with its gradient.
template <class Texels>
inline Noise textureNoise(const Texels& tex, double x, double y, int c) {
  int ix = latticeIndex(x), iy = latticeIndex(y);
  float fx = float(x - std::floor(x)), fy = float(y - std::floor(y));
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  float a = tex.at(ix, iy, c), b = tex.at(ix + 1, iy, c);
  float cc = tex.at(ix, iy + 1, c), d = tex.at(ix + 1, iy + 1, c);
  float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  float dsx = 6 * fx * (1 - fx), dsy = 6 * fy * (1 - fy);
  float ab = a + (b - a) * sx, cd = cc + (d - cc) * sx;
  return {ab + (cd - ab) * sy, ((b - a) + (a - b - cc + d) * sy) * dsx, (cd - ab) * dsy};
}
// Channels 0 … 2 of the texture at (x, y) in texels, smoothly interpolated (values only).
template <class Texels>
inline void textureValues(const Texels& tex, double x, double y, float out[3]) {
  const int ix = latticeIndex(x), iy = latticeIndex(y);
  float fx = float(x - std::floor(x)), fy = float(y - std::floor(y));
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  for (int c = 0; c < 3; ++c) {
    const float a = tex.at(ix, iy, c), b = tex.at(ix + 1, iy, c);
    const float cc = tex.at(ix, iy + 1, c), d = tex.at(ix + 1, iy + 1, c);
    const float ab = a + (b - a) * sx, cd = cc + (d - cc) * sx;
    out[c] = ab + (cd - ab) * sy;
  }
}
// The same along one row of texels at height y, read left to right: the four texels around a
// point are fetched only when the row crosses into the next texel cell. Gives exactly what
// textureValues gives.
template <class Texels>
class RowTexture {
 public:
  RowTexture(const Texels& tex, double y) : tex_(tex), iy_(latticeIndex(y)) {
    float fy = float(y - std::floor(y));
    if (!(fy >= 0 && fy <= 1)) fy = 0;
    sy_ = fy * fy * (3 - 2 * fy);
  }
  void operator()(double x, float out[3]) {
    const int ix = latticeIndex(x);
    if (ix != ix_) {
      ix_ = ix;
      for (int c = 0; c < 3; ++c) {
        a_[c] = tex_.at(ix, iy_, c);
        b_[c] = tex_.at(ix + 1, iy_, c);
        c_[c] = tex_.at(ix, iy_ + 1, c);
        d_[c] = tex_.at(ix + 1, iy_ + 1, c);
      }
    }
    float fx = float(x - std::floor(x));
    if (!(fx >= 0 && fx <= 1)) fx = 0;
    const float sx = fx * fx * (3 - 2 * fx);
    for (int c = 0; c < 3; ++c) {
      const float ab = a_[c] + (b_[c] - a_[c]) * sx, cd = c_[c] + (d_[c] - c_[c]) * sx;
      out[c] = ab + (cd - ab) * sy_;
    }
  }
  // The texel row it reads and its vertical weight, for readers of many points at once.
  int row() const { return iy_; }
  float rowWeight() const { return sy_; }

 private:
  const Texels& tex_;
  int iy_, ix_ = -2147483647 - 1;
  float sy_ = 0, a_[3] = {}, b_[3] = {}, c_[3] = {}, d_[3] = {};
};
// The same in single precision, for texel coordinates that stay within ±1e6 (callers wrap their
// offsets by the texture's 128-texel period).
template <class Texels>
inline Noise textureNoise(const Texels& tex, float x, float y, int c) {
  x = x > -1e6f ? (x < 1e6f ? x : 1e6f) : -1e6f;  // NaN lands on the low end
  y = y > -1e6f ? (y < 1e6f ? y : 1e6f) : -1e6f;
  int ix = int(x), iy = int(y);
  ix -= float(ix) > x;
  iy -= float(iy) > y;
  float fx = x - float(ix), fy = y - float(iy);
  if (!(fx >= 0 && fx <= 1)) fx = 0;
  if (!(fy >= 0 && fy <= 1)) fy = 0;
  const float a = tex.at(ix, iy, c), b = tex.at(ix + 1, iy, c);
  const float cc = tex.at(ix, iy + 1, c), d = tex.at(ix + 1, iy + 1, c);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float dsx = 6 * fx * (1 - fx), dsy = 6 * fy * (1 - fy);
  const float ab = a + (b - a) * sx, cd = cc + (d - cc) * sx;
  return {ab + (cd - ab) * sy, ((b - a) + (a - b - cc + d) * sy) * dsx, (cd - ab) * dsy};
}
template <class Texels>
inline float texel(const Texels& tex, int x, int y, int c) {
  return tex.at(x, y, c);
}

#if defined(__x86_64__)
// Eight lanes of the single-precision reads above, from the texture's packed table: the same
// formulas in the same order; the gathers read what the plain reads read.
struct Noise8 {
  V8 v, dx, dy;
};

// The four texels around eight points: (ix, iy), (ix+1, iy), (ix, iy+1) and (ix+1, iy+1).
struct Corners8 {
  V8 a, b, c, d;
};

// The lattice cells and the fractions within them of eight single-precision points, clamped as
// the plain reads clamp them.
struct Cells8 {
  I8 ix, iy;
  V8 fx, fy;
};
__attribute__((target("avx2"))) inline Cells8 cells8(V8 x, V8 y) {
  const V8 lo = V8{} - 1e6f, hi = V8{} + 1e6f;
  // min keeps NaN (its second operand) and max then takes the low end: as the plain clamp does.
  x = V8(_mm256_max_ps(_mm256_min_ps(__m256(hi), __m256(x)), __m256(lo)));
  y = V8(_mm256_max_ps(_mm256_min_ps(__m256(hi), __m256(y)), __m256(lo)));
  const V8 flx = V8(_mm256_floor_ps(__m256(x))), fly = V8(_mm256_floor_ps(__m256(y)));
  return {I8(_mm256_cvttps_epi32(__m256(flx))), I8(_mm256_cvttps_epi32(__m256(fly))), x - flx, y - fly};
}

// textureNoise's interpolation and gradient from the corners, lane by lane.
__attribute__((target("avx2"))) inline Noise8 noiseFromCorners(const Corners8& k, V8 fx, V8 fy) {
  const V8 sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const V8 dsx = 6 * fx * (1 - fx), dsy = 6 * fy * (1 - fy);
  const V8 ab = k.a + (k.b - k.a) * sx, cd = k.c + (k.d - k.c) * sx;
  return {ab + (cd - ab) * sy, ((k.b - k.a) + (k.a - k.b - k.c + k.d) * sy) * dsx, (cd - ab) * dsy};
}

// The corners of eight cells from TextureRows. Neighbouring pixels' reads fall within a few texels
// of each other: then each texel row they touch is one load and every lane picks its texels from
// it; cells further apart are gathered one by one.
class TexelWindow8 {
 public:
  __attribute__((target("avx2"))) TexelWindow8(const TextureRows& tex, I8 ix, I8 iy)
      : tex_(tex), x0_(std::min(ix[0], ix[7])), y0_(std::min(iy[0], iy[7])) {
    using U8 = unsigned __attribute__((vector_size(32)));
    dx_ = I8(U8(ix) - unsigned(x0_));  // unsigned: cells far apart wrap instead of overflowing
    dy_ = I8(U8(iy) - unsigned(y0_));
    // Every lane's two columns within the eight loaded, its two rows within the three.
    const I8 outside = I8(U8(dx_) > 6u) | I8(U8(dy_) > 1u);
    near_ = _mm256_testz_si256(__m256i(outside), __m256i(outside));
    oneRow_ = _mm256_testz_si256(__m256i(dy_), __m256i(dy_));
    if (!near_) {
      const I8 c0 = ix & 127, c1 = (ix + 1) & 127;
      const I8 r0 = (iy & 127) * TextureRows::kStride, r1 = ((iy + 1) & 127) * TextureRows::kStride;
      at_[0] = r0 + c0, at_[1] = r0 + c1, at_[2] = r1 + c0, at_[3] = r1 + c1;
    }
  }
  __attribute__((target("avx2"))) Corners8 operator()(int c) const {
    if (!near_) {
      const float* base = tex_.row(0, c);
      return {V8(_mm256_i32gather_ps(base, __m256i(at_[0]), 4)), V8(_mm256_i32gather_ps(base, __m256i(at_[1]), 4)),
              V8(_mm256_i32gather_ps(base, __m256i(at_[2]), 4)), V8(_mm256_i32gather_ps(base, __m256i(at_[3]), 4))};
    }
    const int col = x0_ & 127;
    const __m256i left = __m256i(dx_), right = __m256i(dx_ + 1);
    const __m256 row0 = _mm256_loadu_ps(tex_.row(y0_, c) + col), row1 = _mm256_loadu_ps(tex_.row(y0_ + 1, c) + col);
    const Corners8 top{V8(_mm256_permutevar8x32_ps(row0, left)), V8(_mm256_permutevar8x32_ps(row0, right)),
                       V8(_mm256_permutevar8x32_ps(row1, left)), V8(_mm256_permutevar8x32_ps(row1, right))};
    if (oneRow_) return top;
    const __m256 row2 = _mm256_loadu_ps(tex_.row(y0_ + 2, c) + col);
    const V8 c2 = V8(_mm256_permutevar8x32_ps(row2, left)), d2 = V8(_mm256_permutevar8x32_ps(row2, right));
    const __m256 up = _mm256_castsi256_ps(__m256i(dy_ == 1));
    return {V8(_mm256_blendv_ps(__m256(top.a), __m256(top.c), up)), V8(_mm256_blendv_ps(__m256(top.b), __m256(top.d), up)),
            V8(_mm256_blendv_ps(__m256(top.c), __m256(c2), up)), V8(_mm256_blendv_ps(__m256(top.d), __m256(d2), up))};
  }

 private:
  const TextureRows& tex_;
  int x0_, y0_;
  I8 dx_, dy_, at_[4];
  bool near_, oneRow_;
};

__attribute__((target("avx2"))) inline Noise8 textureNoise8(const TextureRows& tex, V8 x, V8 y, int c) {
  const Cells8 p = cells8(x, y);
  return noiseFromCorners(TexelWindow8(tex, p.ix, p.iy)(c), p.fx, p.fy);
}
#endif

// Film-like grain in −0.5 … 0.5 for pixel (x, y) at a grain size in pixels.
inline float grain(double x, double y, double size, uint32_t seed) {
  double s = std::max(1.0, size);
  return valueNoise(x / s, y / s, seed).v - 0.5f;
}

// The same grain along one row of pixels, read left to right: the lattice values are fetched
// only when the row crosses into the next lattice cell. Gives exactly what grain() gives.
class RowGrain {
 public:
  RowGrain(double y, double size, uint32_t seed) : s_(std::max(1.0, size)), seed_(seed) {
    const double ly = y / s_;
    iy_ = latticeIndex(ly);
    float fy = float(ly - std::floor(ly));
    if (!(fy >= 0 && fy <= 1)) fy = 0;
    sy_ = fy * fy * (3 - 2 * fy);
  }
  float operator()(double x) {
    const double lx = x / s_;
    const int ix = latticeIndex(lx);
    if (ix != ix_) {
      ix_ = ix;
      a_ = hashUnit(ix, iy_, seed_);
      b_ = hashUnit(ix + 1, iy_, seed_);
      c_ = hashUnit(ix, iy_ + 1, seed_);
      d_ = hashUnit(ix + 1, iy_ + 1, seed_);
    }
    float fx = float(lx - std::floor(lx));
    if (!(fx >= 0 && fx <= 1)) fx = 0;
    const float sx = fx * fx * (3 - 2 * fx);
    const float ab = a_ + (b_ - a_) * sx, cd = c_ + (d_ - c_) * sx;
    return ab + (cd - ab) * sy_ - 0.5f;
  }
#if defined(__x86_64__)
  // The grain at x0, x0 + 1, … x0 + 7 (whole or half pixels), eight at a time: the same values.
  __attribute__((target("avx2"))) void eight(float x0, float* out) const {
    const __m256d s = _mm256_set1_pd(s_);
    const __m256 k = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(x0), k);
    const __m256d lo = _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), s);
    const __m256d hi = _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), s);
    const __m256d flo = _mm256_floor_pd(lo), fhi = _mm256_floor_pd(hi);
    const __m256d limit = _mm256_set1_pd(2e9);
    const __m256d big = _mm256_or_pd(_mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), lo), limit, _CMP_NLT_UQ),
                                     _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), hi), limit, _CMP_NLT_UQ));
    if (_mm256_movemask_pd(big)) {  // far from the origin (or not a number): one at a time
      RowGrain g = *this;
      for (int i = 0; i < 8; ++i) out[i] = g(double(x0 + float(i)));
      return;
    }
    const __m256i ix = _mm256_setr_m128i(_mm256_cvtpd_epi32(flo), _mm256_cvtpd_epi32(fhi));
    __m256 fx = _mm256_setr_m128(_mm256_cvtpd_ps(_mm256_sub_pd(lo, flo)), _mm256_cvtpd_ps(_mm256_sub_pd(hi, fhi)));
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(fx, _mm256_setzero_ps(), _CMP_GE_OQ),
                                        _mm256_cmp_ps(fx, _mm256_set1_ps(1), _CMP_LE_OQ));
    fx = _mm256_and_ps(inside, fx);
    const __m256 sx = _mm256_mul_ps(_mm256_mul_ps(fx, fx), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), fx)));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 a = hash8(ix, iy_), b = hash8(_mm256_add_epi32(ix, one), iy_);
    const __m256 c = hash8(ix, iy_ + 1), d = hash8(_mm256_add_epi32(ix, one), iy_ + 1);
    const __m256 ab = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), sx));
    const __m256 cd = _mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(d, c), sx));
    _mm256_storeu_ps(out, _mm256_sub_ps(_mm256_add_ps(ab, _mm256_mul_ps(_mm256_sub_ps(cd, ab), _mm256_set1_ps(sy_))),
                                        _mm256_set1_ps(0.5f)));
  }
#endif

 private:
#if defined(__x86_64__)
  // hashUnit(x, y, seed_) of eight x.
  __attribute__((target("avx2"))) __m256 hash8(__m256i x, int32_t y) const {
    __m256i h = _mm256_xor_si256(_mm256_mullo_epi32(x, _mm256_set1_epi32(int32_t(0x8da6b343u))),
                                 _mm256_set1_epi32(int32_t(uint32_t(y) * 0xd8163841u ^ seed_ * 0xcb1ab31fu)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int32_t(0x7feb352du)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int32_t(0x846ca68bu)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(h, 8)), _mm256_set1_ps(1.0f / 16777216.0f));
  }
#endif
  double s_;
  uint32_t seed_;
  int iy_ = 0, ix_ = -2147483647 - 1;
  float sy_ = 0, a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

}  // namespace tavelin::kernels
