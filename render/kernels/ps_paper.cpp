// Paper: the picture printed on a sheet of paper lit from one side. The sheet's fine grain, laid
// lines and fibres shade the print a little; its folds, wrinkles and crumpled facets shade it more
// and bend it; water stains tint it with the background colour. The shading runs from the paper
// colour down to the shadow colour.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

#include <type_traits>
#include <vector>

namespace tavelin::kernels {

namespace {

// A slope field (per pixel) and the sheet's extra darkening on seams.
struct Relief {
  float dx = 0, dy = 0;
  void add(float k, const Noise& n, float invScale) {
    dx += k * n.dx * invScale;
    dy += k * n.dy * invScale;
  }
};

// The ridge of noise n: 1 where the noise crosses its middle, falling off as base^sharp, so the
// sheet gets thin raised lines along the noise's contours.
template <int kSharp>
Noise ridge(const Noise& n) {
  const float c = 2 * n.v - 1;
  const float s = c >= 0 ? 1.0f : -1.0f;
  const float base = std::max(0.0f, 1 - std::fabs(c));
  float p = 1;  // base^(kSharp − 1)
  for (int k = 1; k < kSharp; ++k) p *= base;
  const float dv = float(kSharp) * p;
  return {p * base, -s * 2 * n.dx * dv, -s * 2 * n.dy * dv};
}

// Creases every `spacing` pixels from `origin` along one axis: the panels lean alternately, so
// neighbours catch the light differently, with a sharp fold line between them.
bool creasesOn(float spacing, float strength) { return spacing > 1 && strength > 0; }
float creaseSlope(float p, float origin, float spacing, float strength, float unit) {
  const float q = (p - origin) / spacing;
  const float k = std::floor(q + 0.5f);
  const float d = (q - k) * spacing;  // pixels from the nearest crease
  const float lean = (int64_t(k) & 1) ? 1.0f : -1.0f;
  const float w = 1.3f * unit;
  const float e = std::max(0.0f, 1 - d * d / (9 * w * w));
  return lean * strength * (0.3f * (d >= 0 ? 1.0f : -1.0f) - 1.6f * d / (3 * w) * e * e);
}
void creases(float p, float origin, float spacing, float strength, float unit, float& slope) {
  if (creasesOn(spacing, strength)) slope += creaseSlope(p, origin, spacing, strength, unit);
}

struct Facet {
  float x, y;    // the facet's point, in facet cells
  float tx, ty;  // its tilt
};

// The 3×3 facets around a cell, side by side, so that a point's nine candidates are one read.
struct Neighbourhood {
  float x[9], y[9], tx[9], ty[9];
};
template <class Facets>
Neighbourhood neighbourhood(int i, int j, const Facets& facets) {
  Neighbourhood n;
  for (int k = 0; k < 9; ++k) {
    const Facet f = facets(i + k % 3 - 1, j + k / 3 - 1);
    n.x[k] = f.x;
    n.y[k] = f.y;
    n.tx[k] = f.tx;
    n.ty[k] = f.ty;
  }
  return n;
}

// Where a point lies among the facets: the tilt of its facet, its distance to the nearest seam
// (in facet cells) and the direction across that seam.
struct Crease {
  float tx, ty, seam, nx, ny;
};
template <class Blocks>
Crease crease(double gx, double gy, const Blocks& blocks) {
  const Neighbourhood& b = blocks.ref(latticeIndex(gx), latticeIndex(gy));
  const float px = float(gx), py = float(gy);
  float d[9];
  for (int k = 0; k < 9; ++k) d[k] = (px - b.x[k]) * (px - b.x[k]) + (py - b.y[k]) * (py - b.y[k]);
  int k1 = 0, k2 = 1;
  if (d[1] < d[0]) std::swap(k1, k2);
  for (int k = 2; k < 9; ++k) {
    if (d[k] < d[k1]) {
      k2 = k1;
      k1 = k;
    } else if (d[k] < d[k2]) {
      k2 = k;
    }
  }
  // Distance to the bisector of the two nearest points, and the way across it.
  float nx = b.x[k2] - b.x[k1], ny = b.y[k2] - b.y[k1];
  const float len = std::sqrt(nx * nx + ny * ny);
  nx = len > 1e-6f ? nx / len : 0;
  ny = len > 1e-6f ? ny / len : 0;
  const float mx = (b.x[k1] + b.x[k2]) * 0.5f, my = (b.y[k1] + b.y[k2]) * 0.5f;
  const float seam = std::fabs((mx - px) * nx + (my - py) * ny);
  return {b.tx[k1], b.ty[k1], seam, nx, ny};
}

// The sheet's fine relief at one pixel: slopes that shade the print, and the grain's brightness.
struct Fine {
  float dx, dy, albedo;
  float wdx, wdy;  // the wrinkles' fine crumpling
};
struct FineParams {
  float roughness, rows, fiber, wrinkles;
  float invRough, ox, oy, invFiberA, invFiberB, invWrinkleFine, laidCos, chain, fu;
};

template <class Texels>
Fine fineAt(const FineParams& q, const Texels& tex, float fx, float fy) {
  Fine f{0, 0, 1, 0, 0};
  if (q.roughness > 0) {
    const Noise g1 = textureNoise(tex, fx * q.invRough + q.ox, fy * q.invRough + q.oy, 0);
    const Noise g2 = textureNoise(tex, fx * q.invRough * 0.385f + q.oy, fy * q.invRough * 0.385f, 2);
    const float k1 = q.roughness * 0.35f, k2 = q.roughness * 0.2f * 0.385f;
    f.dx += k1 * g1.dx + k2 * g2.dx;
    f.dy += k1 * g1.dy + k2 * g2.dy;
    f.albedo += q.roughness * 0.12f * (g1.v + g2.v - 1);
  }
  if (q.rows > 0) {
    // Laid paper: fine wire lines across, chain lines down.
    f.dy += q.rows * 0.25f * q.laidCos;
    const float c = (fx - std::floor(fx / q.chain + 0.5f) * q.chain) / (1.5f * q.fu);
    const float g = std::max(0.0f, 1 - c * c * 0.25f);
    f.dx -= q.rows * 0.35f * c * g * g;
  }
  if (q.fiber > 0) {
    // Fibres: noise stretched six to one along two directions, kept to its thin ridges.
    const float u1 = (fx * 0.866f + fy * 0.5f) * q.invFiberA, v1 = (-fx * 0.5f + fy * 0.866f) * q.invFiberB;
    const Noise f1 = ridge<6>(textureNoise(tex, u1 + q.ox, v1 + q.oy, 1));
    const float k1 = q.fiber * 0.16f * q.invFiberB;
    f.dx += k1 * (f1.dx * (0.866f / 6) - f1.dy * 0.5f);
    f.dy += k1 * (f1.dx * (0.5f / 6) + f1.dy * 0.866f);
    const float u2 = (fx * 0.643f - fy * 0.766f) * q.invFiberA, v2 = (fx * 0.766f + fy * 0.643f) * q.invFiberB;
    const Noise f2 = ridge<6>(textureNoise(tex, u2 + q.oy, v2 + 50, 2));
    const float k2 = q.fiber * 0.12f * q.invFiberB;
    f.dx += k2 * (f2.dx * (0.643f / 6) + f2.dy * 0.766f);
    f.dy += k2 * (-f2.dx * (0.766f / 6) + f2.dy * 0.643f);
  }
  if (q.wrinkles > 0) {
    const Noise n = textureNoise(tex, fx * q.invWrinkleFine + 3, fy * q.invWrinkleFine + 7, 0);
    f.wdx = n.dx;
    f.wdy = n.dy;
  }
  return f;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline Noise8 ridge6(const Noise8& n) {
  const V8 c = 2 * n.v - 1;
  const V8 s = c >= 0 ? V8{} + 1 : V8{} - 1;
  const V8 absC = V8(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), __m256(c)));
  const V8 base = V8(_mm256_max_ps(__m256(V8{}), __m256(1 - absC)));
  V8 p = V8{} + 1;
  for (int k = 1; k < 6; ++k) p *= base;
  const V8 dv = 6 * p;
  return {p * base, -s * 2 * n.dx * dv, -s * 2 * n.dy * dv};
}

struct Fine8 {
  V8 dx, dy, albedo, wdx, wdy;
};

// Eight pixels from fx0 on (one apart) along row fy.
__attribute__((target("avx2"))) inline Fine8 fineAt8(const FineParams& q, const TextureRows& tex, float fx0, float fy) {
  const V8 fx = V8{0, 1, 2, 3, 4, 5, 6, 7} + fx0, fyv = V8{} + fy;
  V8 dx{}, dy{}, albedo = V8{} + 1, wdx{}, wdy{};
  if (q.roughness > 0) {
    const Noise8 g1 = textureNoise8(tex, fx * q.invRough + q.ox, fyv * q.invRough + q.oy, 0);
    const Noise8 g2 = textureNoise8(tex, fx * q.invRough * 0.385f + q.oy, fyv * q.invRough * 0.385f, 2);
    const float k1 = q.roughness * 0.35f, k2 = q.roughness * 0.2f * 0.385f;
    dx += k1 * g1.dx + k2 * g2.dx;
    dy += k1 * g1.dy + k2 * g2.dy;
    albedo += q.roughness * 0.12f * (g1.v + g2.v - 1);
  }
  if (q.rows > 0) {
    dy += q.rows * 0.25f * q.laidCos;
    const V8 c = (fx - V8(_mm256_floor_ps(__m256(fx / q.chain + 0.5f))) * q.chain) / (1.5f * q.fu);
    const V8 g = V8(_mm256_max_ps(__m256(V8{}), __m256(1 - c * c * 0.25f)));
    dx -= q.rows * 0.35f * c * g * g;
  }
  if (q.fiber > 0) {
    const V8 u1 = (fx * 0.866f + fyv * 0.5f) * q.invFiberA, v1 = (-fx * 0.5f + fyv * 0.866f) * q.invFiberB;
    const Noise8 f1 = ridge6(textureNoise8(tex, u1 + q.ox, v1 + q.oy, 1));
    const float k1 = q.fiber * 0.16f * q.invFiberB;
    dx += k1 * (f1.dx * (0.866f / 6) - f1.dy * 0.5f);
    dy += k1 * (f1.dx * (0.5f / 6) + f1.dy * 0.866f);
    const V8 u2 = (fx * 0.643f - fyv * 0.766f) * q.invFiberA, v2 = (fx * 0.766f + fyv * 0.643f) * q.invFiberB;
    const Noise8 f2 = ridge6(textureNoise8(tex, u2 + q.oy, v2 + 50, 2));
    const float k2 = q.fiber * 0.12f * q.invFiberB;
    dx += k2 * (f2.dx * (0.643f / 6) + f2.dy * 0.766f);
    dy += k2 * (-f2.dx * (0.766f / 6) + f2.dy * 0.643f);
  }
  if (q.wrinkles > 0) {
    const Noise8 n = textureNoise8(tex, fx * q.invWrinkleFine + 3, fyv * q.invWrinkleFine + 7, 0);
    wdx = n.dx;
    wdy = n.dy;
  }
  return {dx, dy, albedo, wdx, wdy};
}

__attribute__((target("avx2"))) inline V8 select8(V8 mask, V8 a, V8 b) {  // mask ? a : b
  return V8(_mm256_blendv_ps(__m256(b), __m256(a), __m256(mask)));
}
__attribute__((target("avx2"))) inline V8 max8(V8 a, V8 b) { return V8(_mm256_max_ps(__m256(a), __m256(b))); }
__attribute__((target("avx2"))) inline V8 min8(V8 a, V8 b) { return V8(_mm256_min_ps(__m256(a), __m256(b))); }
// clamp01 of each lane, NaN to 0, as the plain one.
__attribute__((target("avx2"))) inline V8 clamp8(V8 x) { return min8(max8(x, V8{}), V8{} + 1); }
__attribute__((target("avx2"))) inline V8 mix8(V8 a, V8 b, V8 t) { return a + (b - a) * t; }
__attribute__((target("avx2"))) inline V8 smooth8(float e0, float e1, V8 x) {
  const V8 t = clamp8((x - e0) * (1 / (e1 - e0)));
  return t * t * (3 - 2 * t);
}
__attribute__((target("avx2"))) inline V8 floor8(V8 x) { return V8(_mm256_floor_ps(__m256(x))); }
__attribute__((target("avx2"))) inline V8 gatherAt(const float* base, I8 index) {
  return V8(_mm256_i32gather_ps(base, __m256i(index), 4));
}

struct Crease8 {
  V8 tx, ty, seam;
};

// crease() for eight points of one row that share neighbourhood b.
__attribute__((target("avx2"))) inline Crease8 creaseIn(const Neighbourhood& b, V8 px, V8 py) {
  V8 d[9];
  for (int k = 0; k < 9; ++k) d[k] = (px - b.x[k]) * (px - b.x[k]) + (py - b.y[k]) * (py - b.y[k]);
  const V8 swap = d[1] < d[0];
  I8 k1 = I8(swap) & 1, k2 = I8(~I8(swap)) & 1;
  V8 d1 = select8(swap, d[1], d[0]), d2 = select8(swap, d[0], d[1]);
  for (int k = 2; k < 9; ++k) {
    const V8 first = d[k] < d1, second = V8(I8(~I8(first)) & I8(d[k] < d2));
    k2 = I8(select8(first, V8(k1), select8(second, V8(I8{} + k), V8(k2))));
    d2 = select8(first, d1, select8(second, d[k], d2));
    k1 = I8(select8(first, V8(I8{} + k), V8(k1)));
    d1 = select8(first, d[k], d1);
  }
  const V8 x1 = gatherAt(b.x, k1), x2 = gatherAt(b.x, k2), y1 = gatherAt(b.y, k1), y2 = gatherAt(b.y, k2);
  V8 nx = x2 - x1, ny = y2 - y1;
  const V8 len = V8(_mm256_sqrt_ps(__m256(nx * nx + ny * ny)));
  const V8 apart = len > 1e-6f;
  nx = V8(I8(apart) & I8(nx / len));
  ny = V8(I8(apart) & I8(ny / len));
  const V8 mx = (x1 + x2) * 0.5f, my = (y1 + y2) * 0.5f;
  const V8 dot = (mx - px) * nx + (my - py) * ny;
  const V8 seam = V8(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), __m256(dot)));
  return {gatherAt(b.tx, k1), gatherAt(b.ty, k1), seam};
}

// crease() at eight points (gx[k], gy) of one row, in cell units.
template <class Blocks>
__attribute__((target("avx2"))) inline Crease8 crease8(const double* gx, double gy, const Blocks& blocks) {
  alignas(32) float fx[8];
  alignas(32) int32_t cell[8];
  for (int k = 0; k < 8; ++k) {
    fx[k] = float(gx[k]);
    cell[k] = latticeIndex(gx[k]);
  }
  const int32_t j = latticeIndex(gy);
  const V8 px = V8(_mm256_load_ps(fx)), py = V8{} + float(gy);
  if (cell[7] == cell[0]) return creaseIn(blocks.ref(cell[0], j), px, py);
  if (uint32_t(cell[7] - cell[0]) > 2) {
    // Cells narrower than a few pixels: each point on its own.
    alignas(32) float tx[8], ty[8], seam[8];
    for (int k = 0; k < 8; ++k) {
      const Crease c = crease(gx[k], gy, blocks);
      tx[k] = c.tx;
      ty[k] = c.ty;
      seam[k] = c.seam;
    }
    return {V8(_mm256_load_ps(tx)), V8(_mm256_load_ps(ty)), V8(_mm256_load_ps(seam))};
  }
  const I8 cells = I8(_mm256_load_si256(reinterpret_cast<const __m256i*>(cell)));
  Crease8 r = creaseIn(blocks.ref(cell[0], j), px, py);
  for (int32_t i = cell[0] + 1; i <= cell[7]; ++i) {
    const Crease8 c = creaseIn(blocks.ref(i, j), px, py);
    const V8 here = V8(cells == i);
    r = {select8(here, c.tx, r.tx), select8(here, c.ty, r.ty), select8(here, c.seam, r.seam)};
  }
  return r;
}

// What the sheet's per-pixel part reads, as the plain loop has it.
struct SheetParams {
  float wrinkles;
  double wrinklePx;
  float fu, folds, foldOriginX, foldSpacingX, crumples;
  double facetPx;
  float lx, ly, lz;
  Color back, paperC, shadow;
  float drops, invStain, ox, oy, bendPx, clip, blending;
};

// The plain loop's per-pixel part for pixels x0 … x0+7 of row py, `count` of them stored.
template <class WrinkleBlocks, class FacetBlocks>
__attribute__((target("avx2"))) inline void sheet8(const SheetParams& q, const WrinkleBlocks& wrinkleAt,
                                                   const FacetBlocks& facetsAt, const TextureRows& tex,
                                                   const Bilinear& pic, int x0, double py, float foldDy, bool foldY,
                                                   const Fine8& fr, float* o, int count) {
  alignas(32) double px[8];
  for (int k = 0; k < 8; ++k) px[k] = double(x0 + k) + 0.5;
  const float fx0 = float(px[0]), fy = float(py);
  const V8 fx = V8{0, 1, 2, 3, 4, 5, 6, 7} + fx0;
  V8 ldx{}, ldy{}, seamDark{};
  if (q.wrinkles > 0) {
    alignas(32) double g[8];
    for (int k = 0; k < 8; ++k) g[k] = px[k] / q.wrinklePx;
    const Crease8 c = crease8(g, py / q.wrinklePx, wrinkleAt);
    ldx += q.wrinkles * (0.3f * c.tx + 0.35f * fr.wdx);
    ldy += q.wrinkles * (0.3f * c.ty + 0.35f * fr.wdy);
    const V8 d = c.seam * float(q.wrinklePx) / q.fu;
    const V8 s = max8(V8{}, 1 - d * d * 0.5f);
    seamDark += q.wrinkles * 0.25f * s * s;
  }
  if (q.folds > 0) {
    if (creasesOn(q.foldSpacingX, q.folds)) {
      const float spacing = q.foldSpacingX, w = 1.3f * q.fu;
      const V8 qq = (fx - q.foldOriginX) / spacing;
      const V8 k = floor8(qq + 0.5f);
      const V8 d = (qq - k) * spacing;
      const V8 lean = select8(V8(I8(_mm256_cvttps_epi32(__m256(k))) & 1 ? I8{} - 1 : I8{}), V8{} + 1, V8{} - 1);
      const V8 e = max8(V8{}, 1 - d * d / (9 * w * w));
      ldx += lean * q.folds * (0.3f * select8(d >= 0, V8{} + 1, V8{} - 1) - 1.6f * d / (3 * w) * e * e);
    }
    if (foldY) ldy += foldDy;
  }
  if (q.crumples > 0) {
    alignas(32) double g[8];
    for (int k = 0; k < 8; ++k) g[k] = px[k] / q.facetPx;
    const Crease8 c = crease8(g, py / q.facetPx, facetsAt);
    ldx += q.crumples * 0.5f * c.tx;
    ldy += q.crumples * 0.5f * c.ty;
    const V8 d = c.seam * float(q.facetPx) / q.fu;
    const V8 s = max8(V8{}, 1 - d * d * 0.08f);
    seamDark += q.crumples * 0.6f * s * s;
  }

  const V8 nx = -(fr.dx + ldx), ny = -(fr.dy + ldy);
  V8 shade = (nx * q.lx + ny * q.ly + q.lz) / (V8(_mm256_sqrt_ps(__m256(nx * nx + ny * ny + 1))) * q.lz);
  shade *= 1 - 0.35f * min8(V8{} + 1, seamDark);
  const V8 dark = shade < 1;
  const V8 toShadow = clamp8(1 - (1 - shade) * 2.2f * q.shadow.a), toWhite = clamp8((shade - 1) * 0.7f);
  const float pr = q.paperC.rgb.r, pg = q.paperC.rgb.g, pb = q.paperC.rgb.b;
  const float sr = q.shadow.rgb.r, sg = q.shadow.rgb.g, sb = q.shadow.rgb.b;
  V8 r = select8(dark, sr + (pr - sr) * toShadow, pr + (1 - pr) * toWhite);
  V8 g = select8(dark, sg + (pg - sg) * toShadow, pg + (1 - pg) * toWhite);
  V8 b = select8(dark, sb + (pb - sb) * toShadow, pb + (1 - pb) * toWhite);
  r = r * fr.albedo;
  g = g * fr.albedo;
  b = b * fr.albedo;
  if (q.drops > 0) {
    // textureValues at (fx · invStain + oy · 0.3, fy · invStain + ox · 0.3), channels 1 and 2.
    const V8 sx0 = fx * q.invStain + q.oy * 0.3f;
    const float sy0 = fy * q.invStain + q.ox * 0.3f;
    const V8 flx = floor8(sx0);
    const int32_t iy = latticeIndex(double(sy0));
    float fty = float(double(sy0) - std::floor(double(sy0)));
    if (!(fty >= 0 && fty <= 1)) fty = 0;
    V8 ftx = sx0 - flx;
    ftx = V8(I8(ftx >= 0) & I8(ftx <= 1) & I8(ftx));
    const I8 ix = I8(_mm256_cvttps_epi32(__m256(flx)));
    const V8 sx = ftx * ftx * (3 - 2 * ftx);
    const float sy = fty * fty * (3 - 2 * fty);
    const TexelWindow8 window(tex, ix, I8{} + iy);
    V8 v[2];
    for (int c = 0; c < 2; ++c) {
      const Corners8 t = window(1 + c);
      const V8 ab = t.a + (t.b - t.a) * sx, cd = t.c + (t.d - t.c) * sx;
      v[c] = ab + (cd - ab) * sy;
    }
    const V8 n = v[1] * 0.7f + v[0] * 0.3f;
    const V8 inside = smooth8(0.62f, 0.64f, n);
    const V8 rim = inside * (1 - smooth8(0.64f, 0.68f, n));
    const V8 k = clamp8(q.drops * q.back.a * (0.35f * inside + 0.45f * rim));
    r = mix8(r, r * q.back.rgb.r, k);
    g = mix8(g, g * q.back.rgb.g, k);
    b = mix8(b, b * q.back.rgb.b, k);
  }

  // The print, bent by the large relief: where it is not bent, the pixel centres themselves.
  const V8 bx = ldx * q.bendPx, by = ldy * q.bendPx;
  V8 raw[3];
  const bool flat = _mm256_movemask_ps(__m256(V8(I8(bx == 0) & I8(by == 0)))) == 0xFF;
  if (flat && pic.centresRow8(x0, fy, raw)) {
    for (V8& c : raw) c = clamp8(c);
  } else {
    alignas(32) float sxs[8], sys[8];
    _mm256_store_ps(sxs, __m256(fx + bx));
    _mm256_store_ps(sys, __m256(fy + by));
    alignas(32) float rr[8], rg[8], rb[8];
    for (int k = 0; k < 8; ++k) {
      const Rgb c = clamp01(pic.rgb(sxs[k], sys[k]));
      rr[k] = c.r;
      rg[k] = c.g;
      rb[k] = c.b;
    }
    raw[0] = V8(_mm256_load_ps(rr)), raw[1] = V8(_mm256_load_ps(rg)), raw[2] = V8(_mm256_load_ps(rb));
  }
  const V8 sheet[3] = {r, g, b};
  const float amount = q.blending * q.paperC.a;
  V8 res[3];
  for (int c = 0; c < 3; ++c) {
    const V8 ink = raw[c] * 0.95f + 0.05f;
    const V8 onPaper = mix8(ink * sheet[c], min8(sheet[c], ink), V8{} + q.clip);
    res[c] = clamp8(mix8(raw[c], onPaper, V8{} + amount));
  }
  if (count == 8) return storePixels8(res[0], res[1], res[2], V8{} + 1, o);
  for (int k = 0; k < count; ++k, o += 4) {
    o[0] = res[0][k];
    o[1] = res[1][k];
    o[2] = res[2][k];
    o[3] = 1;
  }
}
#endif

template <bool kCached, class Texels>
void paper(const gfx::GeneralTile& t, const Texels& tex) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const Color back = colorArg(a, 4), paperC = colorArg(a, 8), shadow = colorArg(a, 12);
  const float blending = float(argIn(a[16], 0, 1, 1));
  const float distortion = float(argIn(a[17], -1, 1, 0));
  const float clip = float(argIn(a[18], 0, 1, 0));
  const double angle = std::fmod(argIn(a[19], -1e6, 1e6, 0), 360.0) * kPi / 180;
  const double seed = std::fmod(arg(a[20]), 4096.0);
  const float roughness = float(argIn(a[21], 0, 1, 0));
  const double roughSize = argIn(a[22], 0, 1, 0.5);
  const float rows = float(argIn(a[23], 0, 1, 0));
  const float fiber = float(argIn(a[24], 0, 1, 0));
  const double fiberSize = argIn(a[25], 0, 1, 0.5);
  const float folds = float(argIn(a[26], 0, 1, 0));
  const double foldX = argIn(a[27], 0, 1, 0), foldY = argIn(a[28], 0, 1, 0);
  const double foldOffX = argIn(a[29], -10, 10, 0), foldOffY = argIn(a[30], -10, 10, 0);
  const float wrinkles = float(argIn(a[31], 0, 1, 0));
  const double wrinkleSize = argIn(a[32], 0, 1, 0.5);
  const float crumples = float(argIn(a[33], 0, 1, 0));
  const double facets = argIn(a[34], 1, 64, 6);
  const float drops = float(argIn(a[35], 0, 1, 0));

  const double unit = std::min(W, H) * 2 / 1000;
  const float fu = float(unit);
  // The seed moves every layer to another part of the texture (which repeats every 128 texels).
  const float ox = float(std::fmod(seed * 37.31, 128.0)), oy = float(std::fmod(seed * 91.17, 128.0));
  const uint32_t hseed = uint32_t(int64_t(seed)) * 0x9e3779b9u;
  const float invRough = float(1 / (unit * (0.6 + 2.4 * roughSize)));
  const double fiberPx = unit * (0.8 + 2.2 * fiberSize);
  const float invFiberA = float(1 / (fiberPx * 6)), invFiberB = float(1 / fiberPx);
  const double wrinklePx = unit * (6 + 40 * wrinkleSize);
  const double facetPx = std::min(W, H) / facets;
  const float invStain = float(1 / (unit * 70));
  const float invWrinkleFine = float(1 / (wrinklePx * 0.4));
  const float laid = float(2 * kPi / (unit * 4.5)), chain = fu * 4.5f * 24;
  const float foldOriginX = float(W * (0.5 + 0.5 * foldOffX)), foldOriginY = float(H * (0.5 + 0.5 * foldOffY));
  // Light from `angle`, 35° above the sheet.
  const float lx = float(std::cos(angle) * 0.82), ly = float(std::sin(angle) * 0.82), lz = 0.57f;
  const float bendPx = distortion * fu * 10;

  auto facet = [hseed](int i, int j, uint32_t salt) {
    const uint32_t k = hseed ^ salt;
    return Facet{float(i) + 0.15f + 0.7f * hashUnit(i, j, k ^ 0x1111u), float(j) + 0.15f + 0.7f * hashUnit(i, j, k ^ 0x2222u),
                 hashUnit(i, j, k ^ 0x3333u) - 0.5f, hashUnit(i, j, k ^ 0x4444u) - 0.5f};
  };
  auto makeFacet = [&](int i, int j) { return facet(i, j, 0); };
  auto makeWrinkle = [&](int i, int j) { return facet(i, j, 0x7a3f1e29u); };
  // Facets and their neighbourhoods over the tile, for the wrinkles and the crumpling.
  auto range = [&](double cell, auto make) {
    return CellValues<decltype(make(0, 0)), decltype(make)>(
        kCached, latticeIndex(t.x0 / cell) - 2, latticeIndex((t.x0 + t.width) / cell) + 2, latticeIndex(t.y0 / cell) - 2,
        latticeIndex((t.y0 + t.height) / cell) + 2, make);
  };
  const auto wrinkleFacets = range(wrinklePx, makeWrinkle);
  const auto crumpleFacets = range(facetPx, makeFacet);
  const auto wrinkleAt = range(wrinklePx, [&](int i, int j) { return neighbourhood(i, j, wrinkleFacets); });
  const auto facetsAt = range(facetPx, [&](int i, int j) { return neighbourhood(i, j, crumpleFacets); });

  const FineParams fineParams{roughness, rows, fiber, wrinkles, invRough, ox, oy, invFiberA, invFiberB,
                              invWrinkleFine, 0, chain, fu};
#if defined(__x86_64__)
  // The fast body works eight pixels at a time where the processor has AVX2.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool wide = kCached && avx2 && std::is_same_v<Texels, TextureRows>;
  const SheetParams sheetParams{wrinkles, wrinklePx, fu, folds, foldOriginX, float(foldX * W), crumples, facetPx,
                                lx, ly, lz, back, paperC, shadow, drops, invStain, ox, oy, bendPx, clip, blending};
#endif
  std::vector<Fine> fineRow(size_t(std::max(0, t.width)) + 8);

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const float fy = float(py);
    FineParams q = fineParams;
    q.laidCos = rows > 0 ? std::cos(fy * laid) : 0;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Texels, TextureRows>) {
      if (wide) {
        // The fold across this row leans the same way at every pixel of it.
        const float foldSpacingY = float(foldY * H);
        const bool foldYOn = creasesOn(foldSpacingY, folds);
        const float foldDy = foldYOn ? creaseSlope(fy, foldOriginY, foldSpacingY, folds, fu) : 0;
        for (int i = 0; i < t.width; i += 8)
          sheet8(sheetParams, wrinkleAt, facetsAt, tex, pic, t.x0 + i, py, foldDy, foldYOn,
                 fineAt8(q, tex, float(t.x0 + i + 0.5), fy), o + i * 4, std::min(8, t.width - i));
        continue;
      }
    }
#endif
    for (int i = 0; i < t.width; ++i) fineRow[size_t(i)] = fineAt(q, tex, float(t.x0 + i + 0.5), fy);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double px = t.x0 + i + 0.5;
      const float fx = float(px);
      // Fine relief: shades the print, never bends it.
      const Fine& fr = fineRow[size_t(i)];
      Relief fine;
      fine.dx = fr.dx;
      fine.dy = fr.dy;
      const float albedo = fr.albedo;
      // Large relief: shades and bends the print.
      Relief large;
      float seamDark = 0;
      if (wrinkles > 0) {
        // Wrinkles: the sheet broken into small tilted facets along straight creases, with a
        // finer crumpling between them.
        const Crease c = crease(px / wrinklePx, py / wrinklePx, wrinkleAt);
        large.dx += wrinkles * (0.3f * c.tx + 0.35f * fr.wdx);
        large.dy += wrinkles * (0.3f * c.ty + 0.35f * fr.wdy);
        const float d = c.seam * float(wrinklePx) / fu;
        const float s = std::max(0.0f, 1 - d * d * 0.5f);
        seamDark += wrinkles * 0.25f * s * s;
      }
      if (folds > 0) {
        creases(float(px), foldOriginX, float(foldX * W), folds, fu, large.dx);
        creases(float(py), foldOriginY, float(foldY * H), folds, fu, large.dy);
      }
      if (crumples > 0) {
        // Crumpled: large flat facets around scattered points, each tilted its own way.
        const Crease c = crease(px / facetPx, py / facetPx, facetsAt);
        large.dx += crumples * 0.5f * c.tx;
        large.dy += crumples * 0.5f * c.ty;
        const float d = c.seam * float(facetPx) / fu;
        const float s = std::max(0.0f, 1 - d * d * 0.08f);
        seamDark += crumples * 0.6f * s * s;
      }

      // Lambert light over the relief, 1 on a flat sheet.
      const float nx = -(fine.dx + large.dx), ny = -(fine.dy + large.dy);
      float shade = (nx * lx + ny * ly + lz) / (std::sqrt(nx * nx + ny * ny + 1) * lz);
      shade *= 1 - 0.35f * std::min(seamDark, 1.0f);
      Rgb sheet = shade < 1 ? mix(shadow.rgb, paperC.rgb, clamp01(1 - (1 - shade) * 2.2f * shadow.a))
                            : mix(paperC.rgb, Rgb{1, 1, 1}, clamp01((shade - 1) * 0.7f));

      sheet = sheet * albedo;
      if (drops > 0) {
        // Water stains: blotches of the background colour with a darker rim where they dried.
        float v[3];
        textureValues(tex, double(fx * invStain + oy * 0.3f), double(fy * invStain + ox * 0.3f), v);
        const float n = v[2] * 0.7f + v[1] * 0.3f;
        const float inside = smoothstep(0.62f, 0.64f, n);
        const float rim = inside * (1 - smoothstep(0.64f, 0.68f, n));
        const float k = drops * back.a * (0.35f * inside + 0.45f * rim);
        sheet = mix(sheet, sheet * back.rgb, clamp01(k));
      }

      // The print, bent by the large relief; ink never quite reaches black on paper.
      const Rgb raw = clamp01(pic.rgb(fx + large.dx * bendPx, fy + large.dy * bendPx));
      const Rgb ink = raw * 0.95f + Rgb{0.05f, 0.05f, 0.05f};
      const Rgb onPaper =
          mix(ink * sheet, Rgb{std::min(ink.r, sheet.r), std::min(ink.g, sheet.g), std::min(ink.b, sheet.b)}, clip);
      storeOpaque(o, clamp01(mix(raw, onPaper, blending * paperC.a)));
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_paper(const gfx::GeneralTile& t) { paper<true>(t, TextureRows(t.in[1])); }
TAVELIN_TILE_BODY void plain::ps_paper(const gfx::GeneralTile& t) { paper<false>(t, TextureTexels{t.in[1]}); }

}  // namespace tavelin::kernels
