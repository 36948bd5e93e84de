// Four-ink halftone print: the picture separated into cyan, magenta, yellow and black, each ink
// screened on its own grid angle (15°, 75°, 0°, 45°, so the dots form rosettes) and printed over
// the paper colour, each ink multiplying what lies under it.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace tavelin::kernels {

namespace {

enum DotType { kDots = 0, kInk = 1, kSharp = 2 };

struct Screen {
  float cs, sn;  // grid direction
  int texelX;    // where this ink reads its cell noise in the texture
};
const Screen kScreens[4] = {
    {0.9659258f, 0.2588190f, 0},   // cyan 15°
    {0.2588190f, 0.9659258f, 32},  // magenta 75°
    {1, 0, 64},                    // yellow 0°
    {0.7071068f, 0.7071068f, 96},  // black 45°
};

// Ink amounts of an encoded colour, black taken out of the three colours as far as they share it.
void separate(Rgb c, float ink[4]) {
  const float k = 1 - std::max({c.r, c.g, c.b});
  const float inv = k < 0.999f ? 1 / (1 - k) : 0;
  ink[0] = clamp01((1 - c.r - k) * inv);
  ink[1] = clamp01((1 - c.g - k) * inv);
  ink[2] = clamp01((1 - c.b - k) * inv);
  ink[3] = k;
}

// The lattice cell of a grid coordinate, as latticeIndex gives it, in single precision.
inline int floorIndex(float v) {
  v = v > -2e9f ? (v < 2e9f ? v : 2e9f) : -2e9f;  // NaN lands on the low end
  const int i = int(v);
  return i - (v < float(i));
}

// One dot of one ink's screen: how much ink it prints and where it sits in its cell.
struct Dot {
  float v;       // ink amount 0 … 1 (0 when the dot prints nothing)
  float r;       // radius of a round dot, in cells
  float du, dv;  // offset of the dot from the cell's centre, in cells
};

// The dots of one ink that a tile reads, each made on the tile's first read of its cell. A slot
// counts as made when its stamp is the tile's, so a new tile starts without clearing the table.
struct DotTable {
  std::vector<Dot> dots;
  std::vector<int32_t> stamp;
  int32_t now = 0;
  int i0 = 0, j0 = 0, ni = 0, nj = 0;  // no slots (ni = 0) when the range is too large to keep

  void start(int ci0, int ci1, int cj0, int cj1) {
    const int64_t wi = int64_t(ci1) - ci0 + 1, wj = int64_t(cj1) - cj0 + 1;
    ni = nj = 0;
    if (wi <= 0 || wj <= 0 || wi * wj > (int64_t(1) << 22)) return;
    i0 = ci0, j0 = cj0, ni = int(wi), nj = int(wj);
    if (dots.size() < size_t(wi * wj)) {
      dots.resize(size_t(wi * wj));
      stamp.resize(size_t(wi * wj), 0);
    }
    if (now == INT32_MAX) {
      std::fill(stamp.begin(), stamp.end(), 0);
      now = 0;
    }
    ++now;
  }
  template <class Make>
  Dot get(int i, int j, const Make& make) {
    const uint64_t di = uint64_t(int64_t(i) - i0), dj = uint64_t(int64_t(j) - j0);
    if (di >= uint64_t(ni) || dj >= uint64_t(nj)) return make(i, j);
    const size_t k = size_t(dj * uint64_t(ni) + di);
    if (stamp[k] != now) {
      dots[k] = make(i, j);
      stamp[k] = now;
    }
    return dots[k];
  }
};

#if defined(__x86_64__)
// Pixel centres x + 0.5 … x + 7.5, as float(x + i + 0.5) gives them for |x| below 2^22.
__attribute__((target("avx2"))) inline V8 centres8(int x) {
  return __builtin_convertvector(I8{0, 1, 2, 3, 4, 5, 6, 7} + x, V8) + 0.5f;
}

// floorIndex of eight values.
__attribute__((target("avx2"))) inline I8 floorIndex8(V8 v) {
  // The high end first: the comparisons are false for NaN, which lands on the low end.
  const __m256 hi = _mm256_set1_ps(2e9f), lo = _mm256_set1_ps(-2e9f);
  __m256 c = _mm256_blendv_ps(hi, __m256(v), _mm256_cmp_ps(__m256(v), hi, _CMP_LT_OQ));
  c = _mm256_blendv_ps(lo, c, _mm256_cmp_ps(__m256(v), lo, _CMP_GT_OQ));
  const __m256i i = _mm256_cvttps_epi32(c);
  return I8(_mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(c, _mm256_cvtepi32_ps(i), _CMP_LT_OQ))));
}

// One ink's screen over the first w pixels (a multiple of 8) from pixel x of a row, as the plain
// loop works it out: the lattice cell of each and its offset from the cell's centre.
__attribute__((target("avx2"))) void screenCellsWide(int x, int w, float cx0, float cs, float sn, float yu, float yv,
                                                     float invCell, int32_t* cellU, int32_t* cellV, float* offU,
                                                     float* offV) {
  for (int i = 0; i < w; i += 8) {
    const V8 px = centres8(x + i) - cx0;
    const V8 gu = (px * cs + yu) * invCell, gv = (-px * sn + yv) * invCell;
    const I8 iu = floorIndex8(gu), iv = floorIndex8(gv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cellU + i), __m256i(iu));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cellV + i), __m256i(iv));
    _mm256_storeu_ps(offU + i, __m256(gu - __builtin_convertvector(iu, V8) - 0.5f));
    _mm256_storeu_ps(offV + i, __m256(gv - __builtin_convertvector(iv, V8) - 0.5f));
  }
}

// The ink bleed's three wander values over the first w pixels from pixel x of texel row iy (sy
// its vertical weight): what RowTexture gives, eight pixels at a time.
__attribute__((target("avx2"))) void bleedWide(const TextureRows& tex, int iy, float sy, int x, int w, float bleedPx,
                                               float cell, float* b0, float* b1, float* b2) {
  float* out[3] = {b0, b1, b2};
  const I8 row = I8{} + iy;
  for (int i = 0; i < w; i += 8) {
    const V8 px = centres8(x + i) / bleedPx;
    const V8 fl = V8(_mm256_floor_ps(__m256(px)));
    const V8 fx = px - fl;
    const V8 sx = fx * fx * (3 - 2 * fx);
    const TexelWindow8 texels(tex, I8(_mm256_cvttps_epi32(__m256(fl))), row);
    for (int k = 0; k < 3; ++k) {
      const Corners8 q = texels(k);
      const V8 ab = q.a + (q.b - q.a) * sx, cd = q.c + (q.d - q.c) * sx;
      _mm256_storeu_ps(out[k] + i, __m256((ab + (cd - ab) * sy - 0.5f) * cell * 0.3f));
    }
  }
}

// The paper's grain laid over the first w pixels from pixel x of row py.
__attribute__((target("avx2"))) void grainWide(const TextureRows& tex, int x, int w, float py, float grainPx,
                                               float grainOver, float* outR, float* outG, float* outB) {
  const V8 gy = V8{} + py / grainPx;
  for (int i = 0; i < w; i += 8) {
    const V8 v = textureNoise8(tex, centres8(x + i) / grainPx, gy, 1).v;
    const V8 g = 1 + grainOver * 0.3f * (v - 0.5f);
    _mm256_storeu_ps(outR + i, __m256(V8(_mm256_loadu_ps(outR + i)) * g));
    _mm256_storeu_ps(outG + i, __m256(V8(_mm256_loadu_ps(outG + i)) * g));
    _mm256_storeu_ps(outB + i, __m256(V8(_mm256_loadu_ps(outB + i)) * g));
  }
}

// The dots under the first w pixels (a multiple of 8) of a chunk, eight at a time: each pixel
// gets its dot's ink and radius, and its offset moves by the dot's own. A dot is looked up only
// where the row enters its cell, and laid over that lane and the lanes after it.
template <class Make>
__attribute__((target("avx2"))) void dotsWide(DotTable& tab, const Make& make, int w, const int32_t* cellU,
                                              const int32_t* cellV, float* offU, float* offV, float* dotV, float* dotR) {
  alignas(32) static const int32_t kFrom[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m256i before = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  __m256 v = _mm256_setzero_ps(), r = v, du = v, dv = v;
  for (int i = 0; i < w; i += 8) {
    const __m256i cu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cellU + i));
    const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cellV + i));
    // Each lane against the lane before it (the first against the last of the group before).
    __m256i pu = _mm256_permutevar8x32_epi32(cu, before), pv = _mm256_permutevar8x32_epi32(cv, before);
    pu = _mm256_blend_epi32(pu, _mm256_set1_epi32(i ? cellU[i - 1] : ~cellU[0]), 1);
    pv = _mm256_blend_epi32(pv, _mm256_set1_epi32(i ? cellV[i - 1] : cellV[0]), 1);
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(cu, pu), _mm256_cmpeq_epi32(cv, pv));
    unsigned enter = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & 0xffu;
    while (enter) {
      const int l = __builtin_ctz(enter);
      enter &= enter - 1;
      const Dot d = tab.get(cellU[i + l], cellV[i + l], make);
      const __m256 from = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFrom + 8 - l)));
      v = _mm256_blendv_ps(v, _mm256_set1_ps(d.v), from);
      r = _mm256_blendv_ps(r, _mm256_set1_ps(d.r), from);
      du = _mm256_blendv_ps(du, _mm256_set1_ps(d.du), from);
      dv = _mm256_blendv_ps(dv, _mm256_set1_ps(d.dv), from);
    }
    _mm256_storeu_ps(dotV + i, v);
    _mm256_storeu_ps(dotR + i, r);
    _mm256_storeu_ps(offU + i, _mm256_sub_ps(_mm256_loadu_ps(offU + i), du));
    _mm256_storeu_ps(offV + i, _mm256_sub_ps(_mm256_loadu_ps(offV + i), dv));
    // The group's last dot carries into the next group's lanes until a lane enters a new cell.
    v = _mm256_permutevar8x32_ps(v, _mm256_set1_epi32(7));
    r = _mm256_permutevar8x32_ps(r, _mm256_set1_epi32(7));
    du = _mm256_permutevar8x32_ps(du, _mm256_set1_epi32(7));
    dv = _mm256_permutevar8x32_ps(dv, _mm256_set1_epi32(7));
  }
}

struct InkPass {
  int type;
  float cell, invSoft, flood, alpha;
  Rgb tint;  // ink colour − 1
};

// One ink printed over eight pixels: their dots' edges, coverage and the ink multiplied in.
__attribute__((target("avx2"))) inline void print8(const InkPass& k, const float* offU, const float* offV, const float* dotV,
                                                   const float* dotR, const float* wander, const float* wobble, float* outR,
                                                   float* outG, float* outB) {
  const V8 u = V8(_mm256_loadu_ps(offU)), v = V8(_mm256_loadu_ps(offV)), dv = V8(_mm256_loadu_ps(dotV));
  const V8 wob = V8(_mm256_loadu_ps(wobble));
  V8 e;
  if (k.type == kSharp) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const V8 ax = V8(_mm256_andnot_ps(sign, __m256(u))) * 2, ay = V8(_mm256_andnot_ps(sign, __m256(v))) * 2;
    const V8 inner = 1 - (ax * ax + ay * ay) * 0.5f;
    const V8 outer = ((1 - ax) * (1 - ax) + (1 - ay) * (1 - ay)) * 0.5f;
    const V8 pick = V8(_mm256_blendv_ps(__m256(outer), __m256(inner), _mm256_cmp_ps(__m256(ax + ay), _mm256_set1_ps(1), _CMP_LE_OQ)));
    e = ((1 - dv) - pick) * k.cell * 0.5f;
  } else {
    e = (V8(_mm256_sqrt_ps(__m256(u * u + v * v))) - V8(_mm256_loadu_ps(dotR))) * k.cell;
  }
  e += k.type == kInk ? V8(_mm256_loadu_ps(wander)) + wob : wob;
  // clamp01 as min(1, max(0, x)): NaN lands on 0.
  const __m256 edge = _mm256_min_ps(_mm256_max_ps(__m256(0.5f - e * k.invSoft), _mm256_setzero_ps()), _mm256_set1_ps(1));
  __m256 cover = _mm256_and_ps(edge, _mm256_cmp_ps(__m256(dv), _mm256_setzero_ps(), _CMP_GT_OQ));
  cover = _mm256_max_ps(_mm256_set1_ps(k.flood), cover);  // std::max(cover, flood)
  const V8 c = V8(cover) * k.alpha;
  _mm256_storeu_ps(outR, __m256(V8(_mm256_loadu_ps(outR)) * (1 + k.tint.r * c)));
  _mm256_storeu_ps(outG, __m256(V8(_mm256_loadu_ps(outG)) * (1 + k.tint.g * c)));
  _mm256_storeu_ps(outB, __m256(V8(_mm256_loadu_ps(outB)) * (1 + k.tint.b * c)));
}
__attribute__((target("avx2"))) void printWide(const InkPass& k, int w, const float* offU, const float* offV,
                                               const float* dotV, const float* dotR, const float* wander,
                                               const float* wobble, float* outR, float* outG, float* outB) {
  for (int i = 0; i < w; i += 8)
    print8(k, offU + i, offV + i, dotV + i, dotR + i, wander + i, wobble + i, outR + i, outG + i, outB + i);
}
#endif

template <bool kCached, class Texels>
void cmyk(const gfx::GeneralTile& t, const Texels& tex) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const Color paper = colorArg(a, 4);
  const Color inks[4] = {colorArg(a, 8), colorArg(a, 12), colorArg(a, 16), colorArg(a, 20)};
  const double size = argIn(a[24], 0, 1, 0.2);
  const float contrast = float(argIn(a[25], 0, 4, 1));
  const float softness = float(argIn(a[26], 0, 1, 0.5));
  const int type = toInt(std::round(arg(a[27], 1)), 0, 2);
  const double grainSize = argIn(a[28], 0, 1, 0.5);
  const float grainEdges = float(argIn(a[29], 0, 1, 0));
  const float grainOver = float(argIn(a[30], 0, 1, 0));
  const float disorder = float(argIn(a[31], 0, 1, 0));
  float flood[4], gainExp[4];
  for (int c = 0; c < 4; ++c) {
    flood[c] = float(argIn(a[32 + c], 0, 1, 0));
    // Dot gain: above 0 the ink spreads (more coverage), below it holds back.
    gainExp[c] = float(std::exp2(-1.5 * argIn(a[36 + c], -1, 1, 0)));
  }

  const double unit = std::min(W, H) * 2 / 1000;
  const float cell = float(unit * (2 + 40 * size * size));
  const float invCell = 1 / cell;
  const float invSoft = 1 / float(mix(0.6, double(cell) * 0.45, double(softness)));  // edge width in pixels
  const double grainPx = unit * (0.5 + 4 * grainSize);
  const float bleedPx = float(unit * 2.5);
  const float cx0 = float(W * 0.5), cy0 = float(H * 0.5);

  // The dot of ink c in lattice cell (iu, iv) of that ink's rotated grid.
  auto make = [&](int c, int iu, int iv) {
    const Screen s = kScreens[c];
    Dot d{0, 0, 0, 0};
    float jitter = 0;
    if (disorder > 0) {
      // Disorder: each dot sits off its place and prints a little heavier or lighter.
      d.du = disorder * 0.35f * (texel(tex, iu + s.texelX, iv, 0) - 0.5f);
      d.dv = disorder * 0.35f * (texel(tex, iu + s.texelX, iv, 1) - 0.5f);
      jitter = disorder * 0.25f * (texel(tex, iu + s.texelX, iv, 2) - 0.5f);
    }
    // The tone the dot prints: the picture at the cell's centre.
    const float cu = float(iu) + 0.5f, cv = float(iv) + 0.5f;
    const float x = (cu * s.cs - cv * s.sn) * cell + cx0, y = (cu * s.sn + cv * s.cs) * cell + cy0;
    float amount[4];
    separate(clamp01(pic.rgb(x, y)), amount);
    d.v = std::pow(clamp01((amount[c] - 0.5f) * contrast + 0.5f + jitter), gainExp[c]);
    if (!(d.v > 0.002f)) d.v = 0;
    d.r = std::sqrt(d.v * float(1 / kPi)) * 1.03f;
    return d;
  };
  // Each ink's table over the cells the tile can reach.
  thread_local DotTable tables[4];
  for (int c = 0; c < 4; ++c) {
    if (!kCached) break;
    const Screen s = kScreens[c];
    float umin = 1e30f, umax = -1e30f, vmin = 1e30f, vmax = -1e30f;
    for (int k = 0; k < 4; ++k) {
      const float x = float(k & 1 ? t.x0 + t.width : t.x0) - cx0, y = float(k & 2 ? t.y0 + t.height : t.y0) - cy0;
      const float u = (x * s.cs + y * s.sn) * invCell, v = (-x * s.sn + y * s.cs) * invCell;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    tables[c].start(latticeIndex(umin) - 1, latticeIndex(umax) + 1, latticeIndex(vmin) - 1, latticeIndex(vmax) + 1);
  }

#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Eight pixels at a time where the positions stay exact in single precision.
  const bool wide = kCached && avx2 && std::is_same_v<Texels, TextureRows> && t.x0 > -(1 << 22) &&
                    int64_t(t.x0) + t.width < (1 << 22) && float(t.x0 + t.width) / bleedPx < 2e8f &&
                    float(-t.x0) / bleedPx < 2e8f;
#else
  const bool wide = false;
#endif

  // A row is worked a chunk at a time, one ink after another: the per-pixel arithmetic runs over
  // plain arrays, and a dot is looked up only when the row enters its cell.
  constexpr int kChunk = 256;
  float outR[kChunk], outG[kChunk], outB[kChunk], wobble[kChunk], bleed[3][kChunk];
  float dotV[kChunk], dotR[kChunk], offU[kChunk], offV[kChunk];
  int32_t cellU[kChunk], cellV[kChunk];
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const float py = float(t.y0 + r + 0.5);
    const float y = py - cy0;
    RowGrain edgeGrain(py, grainPx, 0xabcdu);
    RowTexture<Texels> bleedRow(tex, py / bleedPx);
    for (int c0 = 0; c0 < t.width; c0 += kChunk) {
      const int n = std::min(kChunk, t.width - c0);
      for (int i = 0; i < n; ++i) {
        outR[i] = paper.rgb.r;
        outG[i] = paper.rgb.g;
        outB[i] = paper.rgb.b;
      }
      // The lanes of the wide paths: the first `w` pixels of the chunk.
      const int w = wide ? n & ~7 : 0;
      if (grainEdges > 0) {
#if defined(__x86_64__)
        for (int i = 0; i < w; i += 8) edgeGrain.eight(float(t.x0 + c0 + i + 0.5), wobble + i);
#endif
        for (int i = w; i < n; ++i) wobble[i] = edgeGrain(float(t.x0 + c0 + i + 0.5));
        for (int i = 0; i < n; ++i) wobble[i] = wobble[i] * grainEdges * cell * 0.35f;
      } else {
        std::fill(wobble, wobble + n, 0.0f);
      }
      if (type == kInk) {
#if defined(__x86_64__)
        if constexpr (std::is_same_v<Texels, TextureRows>)
          if (w) bleedWide(tex, bleedRow.row(), bleedRow.rowWeight(), t.x0 + c0, w, bleedPx, cell, bleed[0], bleed[1], bleed[2]);
#endif
        for (int i = w; i < n; ++i) {
          const float px = float(t.x0 + c0 + i + 0.5);
          float b[3];
          if constexpr (kCached)
            bleedRow(px / bleedPx, b);
          else
            textureValues(tex, px / bleedPx, py / bleedPx, b);
          for (int k = 0; k < 3; ++k) bleed[k][i] = (b[k] - 0.5f) * cell * 0.3f;
        }
      }
      for (int c = 0; c < 4; ++c) {
        const Color& ink = inks[c];
        // An ink of no opacity prints nothing.
        if (!(ink.a > 0)) continue;
        const Screen& s = kScreens[c];
        // Worked from each pixel's own position, so a tile's start never shows.
        const float yu = y * s.sn, yv = y * s.cs;
#if defined(__x86_64__)
        if (w) screenCellsWide(t.x0 + c0, w, cx0, s.cs, s.sn, yu, yv, invCell, cellU, cellV, offU, offV);
#endif
        for (int i = w; i < n; ++i) {
          const float x = float(t.x0 + c0 + i + 0.5) - cx0;
          const float gu = (x * s.cs + yu) * invCell, gv = (-x * s.sn + yv) * invCell;
          const int iu = floorIndex(gu), iv = floorIndex(gv);
          cellU[i] = iu;
          cellV[i] = iv;
          offU[i] = gu - float(iu) - 0.5f;
          offV[i] = gv - float(iv) - 0.5f;
        }
        auto makeDot = [&, c](int iu, int iv) { return make(c, iu, iv); };
        auto dotAt = [&](int iu, int iv) -> Dot {
          if constexpr (kCached)
            return tables[c].get(iu, iv, makeDot);
          else
            return makeDot(iu, iv);
        };
#if defined(__x86_64__)
        if constexpr (kCached)
          if (w) dotsWide(tables[c], makeDot, w, cellU, cellV, offU, offV, dotV, dotR);
#endif
        int lastU = 0, lastV = 0;
        Dot d{0, 0, 0, 0};
        bool have = false;
        for (int i = w; i < n; ++i) {
          if (!have || cellU[i] != lastU || cellV[i] != lastV) {
            d = dotAt(cellU[i], cellV[i]);
            lastU = cellU[i];
            lastV = cellV[i];
            have = true;
          }
          dotV[i] = d.v;
          dotR[i] = d.r;
          offU[i] -= d.du;
          offV[i] -= d.dv;
        }
        const float* wander = type == kInk ? bleed[c == 3 ? 0 : c] : wobble;
        const Rgb tintOf = ink.rgb - Rgb{1, 1, 1};
#if defined(__x86_64__)
        if (w) printWide(InkPass{type, cell, invSoft, flood[c], ink.a, tintOf}, w, offU, offV, dotV, dotR, wander, wobble,
                         outR, outG, outB);
#endif
        for (int i = w; i < n; ++i) {
          float e;  // signed distance to the dot's edge, in pixels (negative inside)
          if (type == kSharp) {
            // Euclidean spot: round dots in the light tones, a checkerboard at half, round holes
            // in the dark ones; the threshold gives exact coverage.
            const float ax = std::fabs(offU[i]) * 2, ay = std::fabs(offV[i]) * 2;
            const float inner = 1 - (ax * ax + ay * ay) * 0.5f;
            const float outer = ((1 - ax) * (1 - ax) + (1 - ay) * (1 - ay)) * 0.5f;
            e = ((1 - dotV[i]) - (ax + ay <= 1 ? inner : outer)) * cell * 0.5f;
          } else {
            // Ink bleeds: the dot's edge wanders with the paper's fibres.
            e = (std::sqrt(offU[i] * offU[i] + offV[i] * offV[i]) - dotR[i]) * cell;
          }
          e += type == kInk ? wander[i] + wobble[i] : wobble[i];
          float cover = dotV[i] > 0 ? clamp01(0.5f - e * invSoft) : 0;
          cover = std::max(cover, flood[c]) * ink.a;
          outR[i] *= 1 + tintOf.r * cover;
          outG[i] *= 1 + tintOf.g * cover;
          outB[i] *= 1 + tintOf.b * cover;
        }
      }
      if (grainOver > 0) {
#if defined(__x86_64__)
        if constexpr (std::is_same_v<Texels, TextureRows>)
          if (w) grainWide(tex, t.x0 + c0, w, py, float(grainPx), grainOver, outR, outG, outB);
#endif
        for (int i = w; i < n; ++i) {
          const float px = float(t.x0 + c0 + i + 0.5);
          const float g = 1 + grainOver * 0.3f * (textureNoise(tex, px / float(grainPx), py / float(grainPx), 1).v - 0.5f);
          outR[i] *= g;
          outG[i] *= g;
          outB[i] *= g;
        }
      }
      for (int i = 0; i < n; ++i) storeOpaque(o + size_t(c0 + i) * 4, clamp01(Rgb{outR[i], outG[i], outB[i]}));
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_cmyk(const gfx::GeneralTile& t) { cmyk<true>(t, TextureRows(t.in[1])); }
TAVELIN_TILE_BODY void plain::ps_cmyk(const gfx::GeneralTile& t) { cmyk<false>(t, TextureTexels{t.in[1]}); }

}  // namespace tavelin::kernels
