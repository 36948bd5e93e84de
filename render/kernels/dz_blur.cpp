// Selective focus: the sharp picture inside the zone (a band or an ellipse), a blur taken from the
// half-resolution pyramid that grows with the distance from the zone's edge, and the looks that
// ride on it (miniature colour, warm or cool cast, haze, glow, darkening, colour fringe).
//
// A tile is worked row by row in passes that each run over plain arrays: how blurred every pixel
// is, the pyramid read (each level's two rows blended once per row), the fringe, then the looks
// on separate colour planes, so that the passes vectorise.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

namespace {

constexpr int kLevels = 7;  // pyramid levels after the base
constexpr int kGlowInput = kLevels + 1;
// Each level's size against the base.
constexpr float kLevelScale[kLevels + 1] = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f};

using v4 = float __attribute__((vector_size(16)));
inline v4 load4(const float* p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, v4 v) { std::memcpy(p, &v, sizeof v); }
using v8 = float __attribute__((vector_size(32)));

// The argument as a float (held within float range), or the fallback when it is not finite.
float finiteOr(double v, float fallback) { return std::isfinite(v) ? float(std::clamp(v, -1e30, 1e30)) : fallback; }

// log2 for x > 0 without a library call, so that row loops vectorise (error below 1e-4).
inline float fastLog2(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  float e = float(int(bits >> 23) - 127);
  float t = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1;
  float p = ((((0.04587074f * t - 0.19439042f) * t + 0.41539775f) * t - 0.70867493f) * t + 1.44182512f) * t;
  return e + p;
}

// Pyramid level (fractional) whose blur matches radius rho: level L blurs about unit · 2^(L−1).
inline float levelOf(float rho, float invUnit) {
  float r = std::max(rho * invUnit, 1e-30f);
  float l = r <= 1 ? r : fastLog2(r) + 1;
  return std::min(l, float(kLevels));
}

// What a sampler holds of a w × h picture at the origin: reads clamp to the picture's edge pixels
// as if it were clamped to its extent, whatever more the sampler holds.
gfx::Sampler within(const gfx::Sampler& s, int w, int h) {
  const int x0 = std::max(s.x0, 0), y0 = std::max(s.y0, 0);
  const int x1 = std::min(s.x0 + s.width, w), y1 = std::min(s.y0 + s.height, h);
  if (x1 <= x0 || y1 <= y0) return s;
  return {s.data + ptrdiff_t(y0 - s.y0) * s.stride + ptrdiff_t(x0 - s.x0) * 4, x0, y0, x1 - x0, y1 - y0, s.stride};
}

// The zone in the picture's pixels, y up.
struct Zone {
  float cx, cy, ca, sa;
  bool ellipse;
  float rx, ry;        // half-lengths across (u) and along (v) the zone's own axes
  float irx, iry;      // their inverses
  float invFalloff;    // 1 / pixels over which the blur fades in (infinite: a hard edge)
  float blur;          // blur radius at full strength

  explicit Zone(const double* a) {
    cx = finiteOr(a[4], 0);
    cy = finiteOr(a[5], 0);
    float angle = finiteOr(a[6], 0);
    ca = std::cos(angle);
    sa = std::sin(angle);
    ellipse = a[7] > 0.5;
    ry = std::max(finiteOr(a[8], 0), 0.0f);
    float falloff = std::max(finiteOr(a[9], 0), 0.0f);
    invFalloff = falloff > 0 ? 1 / falloff : 1e30f;
    float aspect = std::clamp(finiteOr(a[10], 1), 0.01f, 100.0f);
    rx = ry * aspect;
    // An ellipse of no size is a point.
    if (ellipse && ry < 1e-3f) rx = ry = 1e-3f;
    irx = ellipse ? 1 / rx : 0;
    iry = ellipse ? 1 / ry : 0;
    blur = std::max(finiteOr(a[11], 0), 0.0f);
  }
};

// For one row: how blurred each pixel is (0 … 1), the pyramid level that takes, and (for the
// fringe) the unit direction away from the zone. Without branches, so that it vectorises.
template <bool Ellipse, bool Directions>
[[gnu::always_inline]] inline void zoneRow(const Zone& z, float invUnit, int x0, float py, int n, float* strength, float* level, float* nx,
             float* ny) {
  const float dy = py - z.cy;
  for (int i = 0; i < n; ++i) {
    const float dx = float(x0 + i) + 0.5f - z.cx;
    const float u = z.ca * dx + z.sa * dy, v = -z.sa * dx + z.ca * dy;
    float d, gu, gv;
    if constexpr (Ellipse) {
      // First-order distance to an ellipse: exact along its axes and close to its edge.
      const float qu = u * z.irx, qv = v * z.iry;
      const float k1 = std::sqrt(qu * qu + qv * qv);
      const float eu = qu * z.irx, ev = qv * z.iry;
      const float k2 = std::sqrt(eu * eu + ev * ev);
      const bool centre = !(k2 > 1e-20f);
      const float inv = 1 / (centre ? 1.0f : k2);
      d = centre ? -z.ry : k1 * (k1 - 1) * inv;
      gu = eu * inv;
      gv = centre ? 1.0f : ev * inv;
    } else {
      gu = 0;
      gv = v < 0 ? -1.0f : 1.0f;
      d = std::fabs(v) - z.ry;
    }
    float t = clamp01(d * z.invFalloff);  // NaN reads as sharp
    t = t * t * (3 - 2 * t);
    strength[i] = t;
    level[i] = levelOf(t * z.blur, invUnit);
    if constexpr (Directions) {
      nx[i] = z.ca * gu - z.sa * gv;
      ny[i] = z.sa * gu + z.ca * gv;
    }
  }
}

// Where each output column of a tile reads a level: the level column to its left (as an offset
// into the level's row) and the weight of the one to its right. The same for every row.
struct LevelColumns {
  int j0 = 0, j1 = 0;  // level columns the tile reads
  std::vector<int> offset;
  std::vector<float> fx;
  std::vector<int> runs;  // where each run of columns reading the same two level columns begins, and n

  void build(float scale, int tileX0, int tileWidth) {
    j0 = floorToInt((float(tileX0) + 0.5f) * scale - 0.5f);
    j1 = floorToInt((float(tileX0 + tileWidth) - 0.5f) * scale - 0.5f) + 1;
    offset.resize(size_t(tileWidth));
    fx.resize(size_t(tileWidth));
    for (int i = 0; i < tileWidth; ++i) {
      const float lx = (float(tileX0 + i) + 0.5f) * scale - 0.5f;
      const int j = floorToInt(lx);
      offset[size_t(i)] = (j - j0) * 4;
      fx[size_t(i)] = lx - float(j);
    }
    runs.clear();
    for (int i = 0; i < tileWidth; ++i)
      if (i == 0 || offset[size_t(i)] != offset[size_t(i) - 1]) runs.push_back(i);
    runs.push_back(tileWidth);
  }
};

// One level row for the output row being written: the two stored rows around it blended
// vertically once, over just the columns that the tile's pixels [ia, ib) read.
struct LevelRow {
  std::vector<float> v;
  const LevelColumns* cols = nullptr;

  [[gnu::always_inline]] void build(const gfx::Sampler& s, const LevelColumns& c, float scale, float py, int ia,
                                    int ib) {
    cols = &c;
    const float ly = py * scale - 0.5f;
    const int iy = floorToInt(ly);
    const float fy = ly - float(iy);
    const float* r0 = s.pixel(s.x0, iy);
    const float* r1 = s.pixel(s.x0, iy + 1);
    v.resize(size_t(c.j1 - c.j0 + 1) * 4);
    const int ja = c.j0 + (c.offset[size_t(ia)] >> 2), jb = c.j0 + (c.offset[size_t(ib - 1)] >> 2) + 1;
    // Columns beyond what is stored repeat its edge pixels; those within blend as plain floats.
    const int inside0 = std::clamp(s.x0, ja, jb + 1), inside1 = std::clamp(s.x0 + s.width, inside0, jb + 1);
    auto edge = [&](int j, int k) {
      const v4 a = load4(r0 + 4 * k), b = load4(r1 + 4 * k);
      store4(v.data() + size_t(j - c.j0) * 4, a + (b - a) * fy);
    };
    for (int j = ja; j < inside0; ++j) edge(j, 0);
    const float* __restrict a = r0 + 4 * (inside0 - s.x0);
    const float* __restrict b = r1 + 4 * (inside0 - s.x0);
    float* __restrict d = v.data() + size_t(inside0 - c.j0) * 4;
    for (int q = 0, e = 4 * (inside1 - inside0); q < e; ++q) d[q] = a[q] + (b[q] - a[q]) * fy;
    for (int j = inside1; j <= jb; ++j) edge(j, s.width - 1);
  }
  // Horizontal bilinear read for the tile's column i.
  [[gnu::always_inline]] v4 at(int i) const {
    const float* a = v.data() + cols->offset[size_t(i)];
    const v4 p = load4(a), q = load4(a + 4);
    return p + (q - p) * cols->fx[size_t(i)];
  }
};

// The level whose blur is nearest a pixel's: the one its fringe reads.
inline int fringeLevel(float level) { return std::clamp(int(level + 0.5f), 1, kLevels); }

// One channel of a stored level at (lx, ly) in level coordinates, bilinear, each tap clamped
// into what is stored; plain 32-bit index arithmetic (a level holds far fewer than 2³¹ floats)
// so that a row of reads vectorises.
[[gnu::always_inline]] inline float tapAt(const gfx::Sampler& s, float lx, float ly, int c) {
  lx -= 0.5f;
  ly -= 0.5f;
  const int ix = floorToInt(lx), iy = floorToInt(ly);
  const float fx = lx - float(ix), fy = ly - float(iy);
  const int xa = std::min(std::max(ix - s.x0, 0), s.width - 1), xb = std::min(std::max(ix + 1 - s.x0, 0), s.width - 1);
  const int ya = std::min(std::max(iy - s.y0, 0), s.height - 1), yb = std::min(std::max(iy + 1 - s.y0, 0), s.height - 1);
  const int stride = int(s.stride);
  const float p00 = s.data[ya * stride + xa * 4 + c], p10 = s.data[ya * stride + xb * 4 + c];
  const float p01 = s.data[yb * stride + xa * 4 + c], p11 = s.data[yb * stride + xb * 4 + c];
  const float top = p00 + (p10 - p00) * fx;
  const float bot = p01 + (p11 - p01) * fx;
  return top + (bot - top) * fy;
}

// The fringe over pixels [a, b) of a row that all read level `level` (scale sc) and are out of
// focus: the displaced reads first, in a loop of their own that vectorises, then their
// differences from the reads at the pixels (`hereR`, `hereB`) laid on.
[[gnu::always_inline]] inline void fringeRun(const gfx::Sampler& level, float sc, float fringe, int x0, float py, int a,
                                             int b, const float* __restrict strength, const float* __restrict nx,
                                             const float* __restrict ny, const float* __restrict hereR,
                                             const float* __restrict hereB, float* __restrict red,
                                             float* __restrict blue, float* out) {
  const float ly = py * sc;
  for (int i = a; i < b; ++i) {
    const float k = fringe * strength[i] * sc;
    const float dx = nx[i] * k, dy = ny[i] * k;
    const float lx = (float(x0 + i) + 0.5f) * sc;
    red[i] = tapAt(level, lx + dx, ly + dy, 0) - hereR[i];
    blue[i] = tapAt(level, lx - dx, ly - dy, 2) - hereB[i];
  }
  for (int i = a; i < b; ++i) {
    float* o = out + 4 * i;
    o[0] = std::max(0.0f, o[0] + red[i]);
    o[2] = std::max(0.0f, o[2] + blue[i]);
  }
}

#if defined(__x86_64__)
// Eight pixel pairs, each a pixel and its right neighbour loaded at data + at[j]: channel C
// (0 or 2) of the eight left pixels and of the eight right ones, without gathers.
template <int C>
__attribute__((target("avx2"), always_inline)) inline void pairChannel8(const __m256 (&l)[8], __m256& left,
                                                                         __m256& right) {
  __m256 u[4];
  for (int j = 0; j < 4; ++j)
    u[j] = C == 0 ? _mm256_unpacklo_ps(l[2 * j], l[2 * j + 1]) : _mm256_unpackhi_ps(l[2 * j], l[2 * j + 1]);
  const __m256 s0 = _mm256_shuffle_ps(u[0], u[1], 0x44), s1 = _mm256_shuffle_ps(u[2], u[3], 0x44);
  left = _mm256_permute2f128_ps(s0, s1, 0x20);
  right = _mm256_permute2f128_ps(s0, s1, 0x31);
}

__attribute__((target("avx2"), always_inline)) inline void loadPairs8(const float* data, const int* at,
                                                                       __m256 (&l)[8]) {
  for (int j = 0; j < 8; ++j) l[j] = _mm256_loadu_ps(data + at[j]);
}

// Channel C of a stored level, bilinear at eight points (x, y less half a pixel, in level
// coordinates), each tap clamped into what is stored as tapAt does. A pair is always loaded
// whole: a point beyond an edge column reads the pair next to it with its weight at 0 or 1.
template <int C>
__attribute__((target("avx2"), always_inline)) inline __m256 taps8(const gfx::Sampler& s, __m256 x, __m256 y) {
  const __m256 flx = _mm256_floor_ps(x), fly = _mm256_floor_ps(y);
  __m256 fx = _mm256_sub_ps(x, flx);
  const __m256 fy = _mm256_sub_ps(y, fly);
  const __m256i zero = _mm256_setzero_si256(), lastPair = _mm256_set1_epi32(s.width - 2);
  const __m256i lastRow = _mm256_set1_epi32(s.height - 1);
  __m256i ix = _mm256_sub_epi32(_mm256_cvttps_epi32(flx), _mm256_set1_epi32(s.x0));
  const __m256i iy = _mm256_sub_epi32(_mm256_cvttps_epi32(fly), _mm256_set1_epi32(s.y0));
  fx = _mm256_blendv_ps(fx, _mm256_setzero_ps(), _mm256_castsi256_ps(_mm256_cmpgt_epi32(zero, ix)));
  fx = _mm256_blendv_ps(fx, _mm256_set1_ps(1), _mm256_castsi256_ps(_mm256_cmpgt_epi32(ix, lastPair)));
  ix = _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(ix, zero), lastPair), 2);
  const __m256i stride = _mm256_set1_epi32(int(s.stride));
  const __m256i ya = _mm256_min_epi32(_mm256_max_epi32(iy, zero), lastRow);
  const __m256i yb = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iy, _mm256_set1_epi32(1)), zero), lastRow);
  alignas(32) int at0[8], at1[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at0), _mm256_add_epi32(_mm256_mullo_epi32(ya, stride), ix));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at1), _mm256_add_epi32(_mm256_mullo_epi32(yb, stride), ix));
  __m256 l[8], p00, p10, p01, p11;
  loadPairs8(s.data, at0, l);
  pairChannel8<C>(l, p00, p10);
  loadPairs8(s.data, at1, l);
  pairChannel8<C>(l, p01, p11);
  const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), fx));
  const __m256 bot = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), fx));
  return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bot, top), fy));
}

// fringeRun eight pixels at a time, the reads and the lay-on alike; returns where it stopped
// (the caller does the rest). Levels one pixel wide are left to the caller.
__attribute__((target("avx2"))) int fringeRun8(const gfx::Sampler& level, float sc, float fringe, int x0, float py,
                                               int a, int b, const float* strength, const float* nx, const float* ny,
                                               const float* hereR, const float* hereB, float* out) {
  if (level.width < 2) return a;
  const __m256 half = _mm256_set1_ps(0.5f), scale = _mm256_set1_ps(sc), amount = _mm256_set1_ps(fringe * sc);
  const __m256 ly = _mm256_set1_ps(py * sc - 0.5f), steps = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  int i = a;
  for (; i + 8 <= b; i += 8) {
    const __m256 k = _mm256_mul_ps(amount, _mm256_loadu_ps(strength + i));
    const __m256 dx = _mm256_mul_ps(_mm256_loadu_ps(nx + i), k), dy = _mm256_mul_ps(_mm256_loadu_ps(ny + i), k);
    const __m256 lx = _mm256_sub_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(float(x0 + i)), steps), half), scale), half);
    const __m256 dr =
        _mm256_sub_ps(taps8<0>(level, _mm256_add_ps(lx, dx), _mm256_add_ps(ly, dy)), _mm256_loadu_ps(hereR + i));
    const __m256 db =
        _mm256_sub_ps(taps8<2>(level, _mm256_sub_ps(lx, dx), _mm256_sub_ps(ly, dy)), _mm256_loadu_ps(hereB + i));
    // (dr, 0, db, 0) for each pixel, two pixels a vector, added to red and blue only.
    const __m256 z = _mm256_setzero_ps();
    const __m256 t0 = _mm256_unpacklo_ps(dr, db), t1 = _mm256_unpackhi_ps(dr, db);
    const __m256 q0 = _mm256_unpacklo_ps(t0, z), q1 = _mm256_unpackhi_ps(t0, z);
    const __m256 q2 = _mm256_unpacklo_ps(t1, z), q3 = _mm256_unpackhi_ps(t1, z);
    const __m256 add[4] = {_mm256_permute2f128_ps(q0, q1, 0x20), _mm256_permute2f128_ps(q2, q3, 0x20),
                           _mm256_permute2f128_ps(q0, q1, 0x31), _mm256_permute2f128_ps(q2, q3, 0x31)};
    for (int p = 0; p < 4; ++p) {
      float* o = out + 4 * (i + 2 * p);
      const __m256 v = _mm256_loadu_ps(o);
      _mm256_storeu_ps(o, _mm256_blend_ps(v, _mm256_max_ps(z, _mm256_add_ps(v, add[p])), 0x55));
    }
  }
  return i;
}
#endif

// The looks that ride on the blur.
struct Looks {
  float miniature, glow, warmth, haze, darken, fringe;
  bool any;

  explicit Looks(const double* a) {
    auto amount = [](double v, float lo) { return std::clamp(finiteOr(v, 0), lo, 1.0f); };
    miniature = amount(a[12], 0);
    glow = amount(a[13], 0);
    warmth = amount(a[14], -1);
    haze = amount(a[15], 0);
    darken = amount(a[16], 0);
    // Never more than the picture's shorter side, so that displaced reads stay near the picture.
    fringe = std::clamp(finiteOr(a[17], 0), 0.0f, std::max(finiteOr(a[2], 0), 0.0f));
    any = miniature > 0 || glow > 0 || warmth != 0 || haze > 0 || darken > 0;
  }

  // Over one row of colour planes (premultiplied, changed in place), with each pixel's blur
  // strength t and the glow picture's planes. Every look runs at its amount, 0 leaving the
  // colour as it is, so that the loop has no branches; the miniature colour, the cast and haze,
  // the glow and the gamma encoding that the first two need are left out when they are at 0.
  // The planes are distinct arrays (restrict lets the loop run eight pixels at a time).
  template <bool Miniature, bool Tint, bool Glow>
  [[gnu::always_inline]] void apply(int n, float* __restrict R, float* __restrict G, float* __restrict B, const float* __restrict A,
             const float* __restrict t, const float* __restrict gR, const float* __restrict gG,
             const float* __restrict gB) const {
    const float sat = 1 + 0.5f * miniature, con = 1 + 0.22f * miniature, lift = 0.015f * miniature;
    const float hazeR = 0.82f + 0.03f * warmth, hazeB = 0.86f - 0.03f * warmth;
    const float warm = warmth, veil = haze, bloom = glow, dim = darken;
    for (int i = 0; i < n; ++i) {
      const float a = A[i];
      const bool covered = a > 0;
      const float inv = (covered ? 1.0f : 0.0f) / (covered ? a : 1.0f);
      const float s = t[i];
      float lr = R[i] * inv, lg = G[i] * inv, lb = B[i] * inv;
      if constexpr (Miniature || Tint) {
        float r = toPerceptual(lr), g = toPerceptual(lg), b = toPerceptual(lb);
        if constexpr (Miniature) {
          // Miniature: toy-like colour, richer saturation and a little more contrast, everywhere.
          const float y = luma(r, g, b);
          r = 0.5f + (y + (r - y) * sat - 0.5f) * con + lift;
          g = 0.5f + (y + (g - y) * sat - 0.5f) * con + lift;
          b = 0.5f + (y + (b - y) * sat - 0.5f) * con + lift;
        }
        if constexpr (Tint) {
          // Warm or cool cast, a little stronger out of focus.
          const float q = warm * (0.6f + 0.4f * s);
          r *= std::max(0.0f, 1 + 0.11f * q);
          g *= std::max(0.0f, 1 + 0.02f * q);
          b *= std::max(0.0f, 1 - 0.13f * q);
          // Haze: a pale veil, thicker where the picture is out of focus.
          const float k = 0.8f * veil * (0.3f + 0.7f * s);
          r += (hazeR - r) * k;
          g += (0.83f - g) * k;
          b += (hazeB - b) * k;
        }
        lr = toLinear(r);
        lg = toLinear(g);
        lb = toLinear(b);
      }
      if constexpr (Glow) {
        // Glow: the blurred highlights screened in, strongest out of focus.
        const float w = 1.5f * bloom * (0.5f + 0.5f * s);
        lr += std::max(0.0f, gR[i] * w) * (1 - clamp01(lr));
        lg += std::max(0.0f, gG[i] * w) * (1 - clamp01(lg));
        lb += std::max(0.0f, gB[i] * w) * (1 - clamp01(lb));
      }
      // Darken what is out of focus.
      const float dk = 1 - 0.85f * dim * s;
      // Transparent pixels stay transparent.
      const float m = (covered ? a : 0.0f) * dk;
      R[i] = lr * m;
      G[i] = lg * m;
      B[i] = lb * m;
    }
  }
};

// The row passes above are inlined into each build of the kernel (AVX2 and baseline), so they
// vectorise for the processor that runs them.

// Per-row scratch of one tile, kept by each thread from tile to tile: the tiles of a render share
// their columns, so the level columns are made again only when those change.
struct RowScratch {
  std::vector<float> strength, level, nx, ny, R, G, B, A, gR, gG, gB, hereR, hereB;
  std::vector<int> runs;  // where each run of pixels between the same two levels ends
  std::vector<uint8_t> pyramidLevel, fringeLevel;  // each pixel's whole level, and the one its fringe reads
  std::vector<float> split;  // a level row's colour planes and their differences
  LevelColumns columns[kLevels + 1];  // [0] unused: the base is read directly
  LevelRow levels[kLevels + 1];
  LevelRow glow;
  int x0 = 0, width = -1;

  void prepare(int tileX0, int tileWidth) {
    if (tileX0 == x0 && tileWidth == width) return;
    x0 = tileX0;
    width = tileWidth;
    for (auto* v : {&strength, &level, &nx, &ny, &R, &G, &B, &A, &gR, &gG, &gB, &hereR, &hereB})
      v->assign(size_t(width), 0.0f);
    runs.assign(size_t(width), 0);
    pyramidLevel.assign(size_t(width), 0);
    fringeLevel.assign(size_t(width), 0);
    for (int l = 1; l <= kLevels; ++l) columns[l].build(kLevelScale[l], x0, width);
  }
};

// Where the run of equal values that begins at v[i] ends (at most n), eight values at a time.
inline int runEnd(const uint8_t* v, int i, int n) {
  const uint64_t repeated = uint64_t(v[i]) * 0x0101010101010101ull;
  int e = i + 1;
  for (; e + 8 <= n; e += 8) {
    uint64_t w;
    std::memcpy(&w, v + e, sizeof w);
    if (const uint64_t differ = w ^ repeated) return e + std::countr_zero(differ) / 8;
  }
  while (e < n && v[e] == v[i]) ++e;
  return e;
}

// Four pixels' four channels turned from pixels to planes or back (a 4 × 4 transpose).
using i4 = int __attribute__((vector_size(16)));
[[gnu::always_inline]] inline void transpose4(v4& a, v4& b, v4& c, v4& d) {
  const v4 ab0 = __builtin_shuffle(a, b, i4{0, 4, 1, 5}), cd0 = __builtin_shuffle(c, d, i4{0, 4, 1, 5});
  const v4 ab1 = __builtin_shuffle(a, b, i4{2, 6, 3, 7}), cd1 = __builtin_shuffle(c, d, i4{2, 6, 3, 7});
  a = __builtin_shuffle(ab0, cd0, i4{0, 1, 4, 5});
  b = __builtin_shuffle(ab0, cd0, i4{2, 3, 6, 7});
  c = __builtin_shuffle(ab1, cd1, i4{0, 1, 4, 5});
  d = __builtin_shuffle(ab1, cd1, i4{2, 3, 6, 7});
}

// A row of n pixels split into colour planes, and planes joined into pixels.
[[gnu::always_inline]] inline void toPlanes(const float* px, int n, float* __restrict R, float* __restrict G,
                                            float* __restrict B, float* __restrict A) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    v4 a = load4(px + 4 * i), b = load4(px + 4 * i + 4), c = load4(px + 4 * i + 8), d = load4(px + 4 * i + 12);
    transpose4(a, b, c, d);
    store4(R + i, a);
    store4(G + i, b);
    store4(B + i, c);
    store4(A + i, d);
  }
  for (; i < n; ++i) {
    R[i] = px[4 * i];
    G[i] = px[4 * i + 1];
    B[i] = px[4 * i + 2];
    A[i] = px[4 * i + 3];
  }
}
[[gnu::always_inline]] inline void fromPlanes(const float* R, const float* G, const float* B, const float* A, int n,
                                              float* __restrict px) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    v4 a = load4(R + i), b = load4(G + i), c = load4(B + i), d = load4(A + i);
    transpose4(a, b, c, d);
    store4(px + 4 * i, a);
    store4(px + 4 * i + 4, b);
    store4(px + 4 * i + 8, c);
    store4(px + 4 * i + 12, d);
  }
  for (; i < n; ++i) {
    px[4 * i] = R[i];
    px[4 * i + 1] = G[i];
    px[4 * i + 2] = B[i];
    px[4 * i + 3] = A[i];
  }
}

// Pixels [a, b) of a row whose levels all lie between l0 and l0 + 1: each blends the two reads.
// With the fringe, each pixel's red and blue on the level its fringe reads (the nearer of the
// two) are kept for it.
template <bool Fringe>
[[gnu::always_inline]] inline void pyramidRun(RowScratch& rs, int l0, const gfx::Sampler& base, const float* baseRow,
                                              int x0, int y, int a, int b, float* out) {
  const float* __restrict level = rs.level.data();
  float* __restrict hereR = rs.hereR.data();
  float* __restrict hereB = rs.hereB.data();
  const LevelRow& up = rs.levels[std::min(l0 + 1, kLevels)];
  const float* uv = up.v.data();
  const int* uo = up.cols->offset.data();
  const float* uf = up.cols->fx.data();
  auto upper = [&](int i) {
    const float* p = uv + uo[i];
    const v4 q = load4(p);
    return q + (load4(p + 4) - q) * uf[i];
  };
  if (l0 == 0) {
    for (int i = a; i < b; ++i) {
      const float f = level[i];
      const v4 c = load4(baseRow ? baseRow + 4 * i : base.pixel(x0 + i, y));
      const v4 u = upper(i);
      store4(out + 4 * i, f > 1e-4f ? c + (u - c) * f : c);
      if constexpr (Fringe) {
        hereR[i] = u[0];
        hereB[i] = u[2];
      }
    }
    return;
  }
  const LevelRow& lower = rs.levels[l0];
  const float* lv = lower.v.data();
  const int* lo = lower.cols->offset.data();
  const float* lf = lower.cols->fx.data();
  for (int i = a; i < b; ++i) {
    const float f = level[i] - float(l0);
    const float* p = lv + lo[i];
    const v4 q = load4(p);
    const v4 c = q + (load4(p + 4) - q) * lf[i];
    const v4 u = upper(i);
    store4(out + 4 * i, f > 1e-4f && l0 < kLevels ? c + (u - c) * f : c);
    if constexpr (Fringe) {
      const bool nearer = level[i] + 0.5f < float(l0 + 1);  // as fringeLevel rounds
      hereR[i] = nearer ? c[0] : u[0];
      hereB[i] = nearer ? c[2] : u[2];
    }
  }
}

#if defined(__x86_64__)
// Bilinear reads of a level row (values v, columns' offsets o) at pixels i and i + 1, weights fx.
__attribute__((target("avx2"), always_inline)) inline __m256 readPair(const float* v, const int* o, __m256 fx, int i) {
  const float *p = v + o[i], *q = v + o[i + 1];
  const __m256 left = _mm256_loadu2_m128(q, p), right = _mm256_loadu2_m128(q + 4, p + 4);
  return _mm256_add_ps(left, _mm256_mul_ps(_mm256_sub_ps(right, left), fx));
}

// pyramidRun two pixels a vector, eight pixels a step: the same reads and blends, lane by lane;
// returns where it stopped (the caller does the rest). Runs on the base read it straight.
template <bool Fringe>
__attribute__((target("avx2"))) int pyramidRun8(RowScratch& rs, int l0, const float* baseRow, int a, int b,
                                                float* out) {
  if (l0 == 0 && !baseRow) return a;
  const LevelRow& up = rs.levels[std::min(l0 + 1, kLevels)];
  const LevelRow& low = rs.levels[std::max(l0, 1)];
  const float *uv = up.v.data(), *uf = up.cols->fx.data(), *lv = low.v.data(), *lf = low.cols->fx.data();
  const int *uo = up.cols->offset.data(), *lo = low.cols->offset.data();
  const float* level = rs.level.data();
  float *hereR = rs.hereR.data(), *hereB = rs.hereB.data();
  const __m256 from = _mm256_set1_ps(float(l0)), least = _mm256_set1_ps(l0 < kLevels ? 1e-4f : INFINITY);
  // Lanes of pixels 2k and 2k + 1 of eight: each pixel's value in its pixel's four lanes.
  const __m256i pairs[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                            _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
  int i = a;
  for (; i + 8 <= b; i += 8) {
    const __m256 f8 = _mm256_sub_ps(_mm256_loadu_ps(level + i), from);
    const __m256 ufx8 = _mm256_loadu_ps(uf + i), lfx8 = _mm256_loadu_ps(lf + i);
    // With the fringe: whether each pixel's fringe reads the lower level (as fringeLevel rounds;
    // never the base).
    const __m256 nearer8 = l0 == 0 ? _mm256_setzero_ps()
                                   : _mm256_cmp_ps(_mm256_add_ps(_mm256_loadu_ps(level + i), _mm256_set1_ps(0.5f)),
                                                   _mm256_set1_ps(float(l0 + 1)), _CMP_LT_OQ);
    __m256 here[4];
    for (int k = 0; k < 4; ++k) {
      const int j = i + 2 * k;
      const __m256 u = readPair(uv, uo, _mm256_permutevar8x32_ps(ufx8, pairs[k]), j);
      const __m256 c = l0 == 0 ? _mm256_loadu_ps(baseRow + 4 * j)
                               : readPair(lv, lo, _mm256_permutevar8x32_ps(lfx8, pairs[k]), j);
      const __m256 f = _mm256_permutevar8x32_ps(f8, pairs[k]);
      const __m256 blended = _mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(u, c), f));
      _mm256_storeu_ps(out + 4 * j, _mm256_blendv_ps(c, blended, _mm256_cmp_ps(f, least, _CMP_GT_OQ)));
      if constexpr (Fringe) here[k] = _mm256_blendv_ps(u, c, _mm256_permutevar8x32_ps(nearer8, pairs[k]));
    }
    if constexpr (Fringe) {
      // Red and blue of the eight pixels: pixels 0, 2, 4, 6 in the low lanes, 1, 3, 5, 7 in the
      // high ones, then put in order.
      const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
      const __m256 r =
          _mm256_shuffle_ps(_mm256_unpacklo_ps(here[0], here[1]), _mm256_unpacklo_ps(here[2], here[3]), 0x44);
      const __m256 bl =
          _mm256_shuffle_ps(_mm256_unpackhi_ps(here[0], here[1]), _mm256_unpackhi_ps(here[2], here[3]), 0x44);
      _mm256_storeu_ps(hereR + i, _mm256_permutevar8x32_ps(r, order));
      _mm256_storeu_ps(hereB + i, _mm256_permutevar8x32_ps(bl, order));
    }
  }
  return i;
}
#endif

// The glow picture's row read for each of a row's pixels, as straight colour planes: the level
// row split into planes of values and their differences to the next column, then each run of
// pixels between the same two columns read as p + d · fx on every plane at once, eight pixels at
// a time where a run is eight long (level 3 and coarser), with the alpha divided out.
[[gnu::always_inline]] inline void glowRow(const LevelRow& g, std::vector<float>& split, float* __restrict R,
                                           float* __restrict G, float* __restrict B) {
  const int m = int(g.v.size() / 4);
  split.resize(size_t(m) * 8);
  const float* v = g.v.data();
  const float* p[4];
  const float* d[4];
  for (int c = 0; c < 4; ++c) {
    float* __restrict pc = split.data() + size_t(c) * 2 * size_t(m);
    float* __restrict dc = pc + m;
    for (int j = 0; j < m; ++j) pc[j] = v[4 * j + c];
    for (int j = 0; j + 1 < m; ++j) dc[j] = pc[j + 1] - pc[j];
    dc[m - 1] = 0;
    p[c] = pc;
    d[c] = dc;
  }
  const LevelColumns& cols = *g.cols;
  const float* fx = cols.fx.data();
  const int* runs = cols.runs.data();
  const int* offset = cols.offset.data();
  for (size_t r = 0, count = cols.runs.size() - 1; r < count; ++r) {
    const int a = runs[r], b = runs[r + 1];
    const int j = offset[a] >> 2;
    if (b - a == 8) {
      v8 f;
      std::memcpy(&f, fx + a, sizeof f);
      const v8 alpha = p[3][j] + d[3][j] * f;
      const auto covered = alpha > 0;
      const v8 one = v8{} + 1, ia = covered ? one / (covered ? alpha : one) : v8{};
      const v8 o[3] = {(p[0][j] + d[0][j] * f) * ia, (p[1][j] + d[1][j] * f) * ia, (p[2][j] + d[2][j] * f) * ia};
      std::memcpy(R + a, &o[0], sizeof o[0]);
      std::memcpy(G + a, &o[1], sizeof o[1]);
      std::memcpy(B + a, &o[2], sizeof o[2]);
    } else {
      for (int i = a; i < b; ++i) {
        const float alpha = p[3][j] + d[3][j] * fx[i];
        const bool covered = alpha > 0;
        const float ia = (covered ? 1.0f : 0.0f) / (covered ? alpha : 1.0f);
        R[i] = (p[0][j] + d[0][j] * fx[i]) * ia;
        G[i] = (p[1][j] + d[1][j] * fx[i]) * ia;
        B[i] = (p[2][j] + d[2][j] * fx[i]) * ia;
      }
    }
  }
}

}  // namespace

TAVELIN_ROW_BODY void dz_blur(const gfx::GeneralTile& t) {
  if (t.inputCount < kGlowInput + 1 || t.width <= 0) return;
  const double* a = t.args;
  const Zone zone(a);
  const Looks looks(a);
  const float invUnit = a[3] > 0 && std::isfinite(a[3]) ? float(1 / a[3]) : 1 / 3.3f;
  // Each level and the glow picture held to its extent: level l of a w × h frame is
  // max(1, ⌊w / 2^l⌋) × max(1, ⌊h / 2^l⌋); the glow picture has level 1's size, 2's or 3's.
  const int glowLevel = a[18] == 2 || a[18] == 3 ? int(a[18]) : 1;
  const double fw = std::isfinite(a[0]) ? std::clamp(a[0], 1.0, 1e9) : 1e9;
  const double fh = std::isfinite(a[1]) ? std::clamp(a[1], 1.0, 1e9) : 1e9;
  gfx::Sampler in[kGlowInput + 1];
  in[0] = t.in[0];
  for (int l = 1; l <= kGlowInput; ++l) {
    const double k = kLevelScale[l == kGlowInput ? glowLevel : l];
    in[l] = within(t.in[l], int(std::max(1.0, std::floor(fw * k))), int(std::max(1.0, std::floor(fh * k))));
  }
  const gfx::Sampler& base = in[0];
  const int n = t.width;
  // The base row is read straight when the tile lies inside what is stored of it.
  const bool baseInside = t.x0 >= base.x0 && t.x0 + n <= base.x0 + base.width;

#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  thread_local RowScratch scratch;
  RowScratch& rs = scratch;
  rs.prepare(t.x0, n);
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    const float py = float(y) + 0.5f;
    float* out = t.out + ptrdiff_t(r) * t.stride;

    float *st = rs.strength.data(), *lv = rs.level.data(), *nx = rs.nx.data(), *ny = rs.ny.data();
    if (zone.ellipse && looks.fringe > 0)
      zoneRow<true, true>(zone, invUnit, t.x0, py, n, st, lv, nx, ny);
    else if (zone.ellipse)
      zoneRow<true, false>(zone, invUnit, t.x0, py, n, st, lv, nx, ny);
    else if (looks.fringe > 0)
      zoneRow<false, true>(zone, invUnit, t.x0, py, n, st, lv, nx, ny);
    else
      zoneRow<false, false>(zone, invUnit, t.x0, py, n, st, lv, nx, ny);

    // The row in runs of pixels between the same two levels; each level row is made over just the
    // columns its runs read.
    const float* __restrict level = rs.level.data();
    uint8_t* __restrict pl = rs.pyramidLevel.data();
    for (int i = 0; i < n; ++i) pl[i] = uint8_t(level[i]);
    int need0[kLevels + 1], need1[kLevels + 1];
    std::fill_n(need0, kLevels + 1, n);
    std::fill_n(need1, kLevels + 1, 0);
    int* runs = rs.runs.data();
    int runCount = 0;
    for (int i = 0; i < n;) {
      const int e = runEnd(pl, i, n);
      runs[runCount++] = e;
      for (int l : {std::max(int(pl[i]), 1), std::min(pl[i] + 1, kLevels)}) {
        need0[l] = std::min(need0[l], i);
        need1[l] = std::max(need1[l], e);
      }
      i = e;
    }
    for (int l = 1; l <= kLevels; ++l)
      if (need0[l] < need1[l]) rs.levels[l].build(in[l], rs.columns[l], kLevelScale[l], py, need0[l], need1[l]);

    // The pyramid read: the two levels around each pixel's level, blended.
    const float* baseRow = baseInside ? base.pixel(t.x0, y) : nullptr;
    for (int k = 0, i = 0; k < runCount; i = runs[k++]) {
      int done = i;
      if (looks.fringe > 0) {
#if defined(__x86_64__)
        if (avx2) done = pyramidRun8<true>(rs, pl[i], baseRow, i, runs[k], out);
#endif
        pyramidRun<true>(rs, pl[i], base, baseRow, t.x0, y, done, runs[k], out);
      } else {
#if defined(__x86_64__)
        if (avx2) done = pyramidRun8<false>(rs, pl[i], baseRow, i, runs[k], out);
#endif
        pyramidRun<false>(rs, pl[i], base, baseRow, t.x0, y, done, runs[k], out);
      }
    }

    if (looks.fringe > 0) {
      // Red and blue drift apart away from the zone, as an out-of-focus lens fringes: each moves
      // by the difference its displaced read makes on the level nearest the pixel's blur. In runs
      // of out-of-focus pixels that read the same level, so that the displaced reads vectorise.
      const float* __restrict strength = rs.strength.data();
      uint8_t* __restrict fl = rs.fringeLevel.data();
      for (int i = 0; i < n; ++i) fl[i] = strength[i] > 0 ? uint8_t(fringeLevel(level[i])) : 0;
      for (int i = 0; i < n;) {
        const int e = runEnd(fl, i, n);
        if (const int lf = fl[i]) {
          int done = i;
#if defined(__x86_64__)
          if (avx2)
            done = fringeRun8(in[lf], kLevelScale[lf], looks.fringe, t.x0, py, i, e, strength, rs.nx.data(),
                              rs.ny.data(), rs.hereR.data(), rs.hereB.data(), out);
#endif
          fringeRun(in[lf], kLevelScale[lf], looks.fringe, t.x0, py, done, e, strength, rs.nx.data(), rs.ny.data(),
                    rs.hereR.data(), rs.hereB.data(), rs.R.data(), rs.B.data(), out);
        }
        i = e;
      }
    }

    if (looks.any) {
      toPlanes(out, n, rs.R.data(), rs.G.data(), rs.B.data(), rs.A.data());
      if (looks.glow > 0) {
        rs.glow.build(in[kGlowInput], rs.columns[glowLevel], kLevelScale[glowLevel], py, 0, n);
        glowRow(rs.glow, rs.split, rs.gR.data(), rs.gG.data(), rs.gB.data());
      }
      float* R = rs.R.data();
      float* G = rs.G.data();
      float* B = rs.B.data();
      const float* A = rs.A.data();
      const float *gR = rs.gR.data(), *gG = rs.gG.data(), *gB = rs.gB.data();
      // Each look that is on, as its own build of the loop.
      const bool tint = looks.warmth != 0 || looks.haze > 0;
      const int which = (looks.miniature > 0 ? 4 : 0) | (tint ? 2 : 0) | (looks.glow > 0 ? 1 : 0);
      switch (which) {
        case 7: looks.apply<true, true, true>(n, R, G, B, A, st, gR, gG, gB); break;
        case 6: looks.apply<true, true, false>(n, R, G, B, A, st, gR, gG, gB); break;
        case 5: looks.apply<true, false, true>(n, R, G, B, A, st, gR, gG, gB); break;
        case 4: looks.apply<true, false, false>(n, R, G, B, A, st, gR, gG, gB); break;
        case 3: looks.apply<false, true, true>(n, R, G, B, A, st, gR, gG, gB); break;
        case 2: looks.apply<false, true, false>(n, R, G, B, A, st, gR, gG, gB); break;
        case 1: looks.apply<false, false, true>(n, R, G, B, A, st, gR, gG, gB); break;
        default: looks.apply<false, false, false>(n, R, G, B, A, st, gR, gG, gB); break;
      }
      fromPlanes(rs.R.data(), rs.G.data(), rs.B.data(), rs.A.data(), n, out);
    }
  }
}

}  // namespace tavelin::kernels::bodies
