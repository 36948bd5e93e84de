// Paper: the picture printed on a sheet of paper lit from one side. The sheet's fine grain, laid
// lines and fibres shade the print a little; its folds, wrinkles and crumpled facets shade it more
// and bend it; water stains tint it with the background colour. The shading runs from the paper
// colour down to the shadow colour.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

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
void creases(float p, float origin, float spacing, float strength, float unit, float& slope) {
  if (!(spacing > 1) || strength <= 0) return;
  const float q = (p - origin) / spacing;
  const float k = std::floor(q + 0.5f);
  const float d = (q - k) * spacing;  // pixels from the nearest crease
  const float lean = (int64_t(k) & 1) ? 1.0f : -1.0f;
  const float w = 1.3f * unit;
  const float e = std::max(0.0f, 1 - d * d / (9 * w * w));
  slope += lean * strength * (0.3f * (d >= 0 ? 1.0f : -1.0f) - 1.6f * d / (3 * w) * e * e);
}

struct Facet {
  float x, y;    // the facet's point, in facet cells
  float tx, ty;  // its tilt
};

// Where a point lies among the facets: the tilt of its facet, its distance to the nearest seam
// (in facet cells) and the direction across that seam.
struct Crease {
  float tx, ty, seam, nx, ny;
};
template <class Facets>
Crease crease(double gx, double gy, const Facets& facets) {
  const int ix = latticeIndex(gx), iy = latticeIndex(gy);
  float d1 = 1e9f, d2 = 1e9f;
  Facet f1{0, 0, 0, 0}, f2{0, 0, 0, 0};
  for (int dj = -1; dj <= 1; ++dj)
    for (int di = -1; di <= 1; ++di) {
      const Facet f = facets(ix + di, iy + dj);
      const float dx = float(gx) - f.x, dy = float(gy) - f.y;
      const float d = dx * dx + dy * dy;
      if (d < d1) {
        d2 = d1;
        f2 = f1;
        d1 = d;
        f1 = f;
      } else if (d < d2) {
        d2 = d;
        f2 = f;
      }
    }
  // Distance to the bisector of the two nearest points, and the way across it.
  float nx = f2.x - f1.x, ny = f2.y - f1.y;
  const float len = std::sqrt(nx * nx + ny * ny);
  nx = len > 1e-6f ? nx / len : 0;
  ny = len > 1e-6f ? ny / len : 0;
  const float mx = (f1.x + f2.x) * 0.5f, my = (f1.y + f2.y) * 0.5f;
  const float seam = std::fabs((mx - float(gx)) * nx + (my - float(gy)) * ny);
  return {f1.tx, f1.ty, seam, nx, ny};
}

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
  const CellValues<Facet, decltype(makeWrinkle)> wrinkleAt(
      kCached, latticeIndex(t.x0 / wrinklePx) - 2, latticeIndex((t.x0 + t.width) / wrinklePx) + 2,
      latticeIndex(t.y0 / wrinklePx) - 2, latticeIndex((t.y0 + t.height) / wrinklePx) + 2, makeWrinkle);
  const CellValues<Facet, decltype(makeFacet)> facetsAt(
      kCached, latticeIndex(t.x0 / facetPx) - 2, latticeIndex((t.x0 + t.width) / facetPx) + 2, latticeIndex(t.y0 / facetPx) - 2,
      latticeIndex((t.y0 + t.height) / facetPx) + 2, makeFacet);

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const float fy = float(py);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double px = t.x0 + i + 0.5;
      const float fx = float(px);
      // Fine relief: shades the print, never bends it.
      Relief fine;
      float albedo = 1;
      if (roughness > 0) {
        const Noise g1 = textureNoise(tex, fx * invRough + ox, fy * invRough + oy, 0);
        const Noise g2 = textureNoise(tex, fx * invRough * 0.385f + oy, fy * invRough * 0.385f, 2);
        fine.add(roughness * 0.35f, g1, 1);
        fine.add(roughness * 0.2f, g2, 0.385f);
        albedo += roughness * 0.12f * (g1.v + g2.v - 1);
      }
      if (rows > 0) {
        // Laid paper: fine wire lines across, chain lines down.
        fine.dy += rows * 0.25f * std::cos(fy * laid);
        const float c = (fx - std::floor(fx / chain + 0.5f) * chain) / (1.5f * fu);
        const float g = std::max(0.0f, 1 - c * c * 0.25f);
        fine.dx -= rows * 0.35f * c * g * g;
      }
      if (fiber > 0) {
        // Fibres: noise stretched six to one along two directions, kept to its thin ridges.
        const float u1 = (fx * 0.866f + fy * 0.5f) * invFiberA, v1 = (-fx * 0.5f + fy * 0.866f) * invFiberB;
        const Noise f1 = ridge<6>(textureNoise(tex, u1 + ox, v1 + oy, 1));
        const float k1 = fiber * 0.16f * invFiberB;
        fine.dx += k1 * (f1.dx * 0.866f / 6 - f1.dy * 0.5f);
        fine.dy += k1 * (f1.dx * 0.5f / 6 + f1.dy * 0.866f);
        const float u2 = (fx * 0.643f - fy * 0.766f) * invFiberA, v2 = (fx * 0.766f + fy * 0.643f) * invFiberB;
        const Noise f2 = ridge<6>(textureNoise(tex, u2 + oy, v2 + 50, 2));
        const float k2 = fiber * 0.12f * invFiberB;
        fine.dx += k2 * (f2.dx * 0.643f / 6 + f2.dy * 0.766f);
        fine.dy += k2 * (-f2.dx * 0.766f / 6 + f2.dy * 0.643f);
      }
      // Large relief: shades and bends the print.
      Relief large;
      float seamDark = 0;
      if (wrinkles > 0) {
        // Wrinkles: the sheet broken into small tilted facets along straight creases, with a
        // finer crumpling between them.
        const Crease c = crease(px / wrinklePx, py / wrinklePx, wrinkleAt);
        const Noise n = textureNoise(tex, fx * invWrinkleFine + 3, fy * invWrinkleFine + 7, 0);
        large.dx += wrinkles * (0.3f * c.tx + 0.35f * n.dx);
        large.dy += wrinkles * (0.3f * c.ty + 0.35f * n.dy);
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

void bodies::ps_paper(const gfx::GeneralTile& t) { paper<true>(t, TexturePlanes(t.in[1])); }
void plain::ps_paper(const gfx::GeneralTile& t) { paper<false>(t, TextureTexels{t.in[1]}); }

}  // namespace tavelin::kernels
