// Water: the picture seen through a moving water surface. The ripples are the cells of a drifting
// cellular pattern, bent by slow currents: their slopes bend the view, their seams focus light
// into a bright caustic network, their crests glint, and swells sway the whole surface.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

namespace {

struct Ripples {
  float seam;    // 0 on a cell seam, growing inside the cells
  float gx, gy;  // slope of the surface (smoothed distance to the cell points)
};

struct Point {
  float x, y;
};

// Where cell (i, j)'s point is at time t: each circles its cell's centre at its own pace.
Point cellPoint(int i, int j, double t, uint32_t seed) {
  const float h0 = hashUnit(i, j, seed), h1 = hashUnit(i, j, seed ^ 0x5bd1e995u);
  const double ph = std::fmod(t * (0.35 + 0.5 * h1) + h0 * 2 * kPi, 2 * kPi);
  return {float(0.5 + 0.38 * std::cos(ph)), float(0.5 + 0.38 * std::sin(ph * 1.3 + h1 * 5))};
}

// One layer of moving cells at lattice coordinates (x, y).
template <class Points>
Ripples ripples(double x, double y, const Points& points) {
  const int ix = latticeIndex(x), iy = latticeIndex(y);
  const float fx = float(x - ix), fy = float(y - iy);
  float f1 = 1e9f, f2 = 1e9f;
  float wsum = 0, wx = 0, wy = 0;
  for (int dj = -1; dj <= 1; ++dj)
    for (int di = -1; di <= 1; ++di) {
      const Point q = points(ix + di, iy + dj);
      const float dx = fx - (float(di) + q.x), dy = fy - (float(dj) + q.y);
      const float d2 = dx * dx + dy * dy;
      const float d = std::sqrt(d2);
      if (d < f1) {
        f2 = f1;
        f1 = d;
      } else if (d < f2) {
        f2 = d;
      }
      // A compact bump around each point: the surface's slope is their weighted pull.
      const float w = std::max(0.0f, 1 - d2 * 0.9f);
      const float w2 = w * w;
      wsum += w2;
      wx += w2 * dx;
      wy += w2 * dy;
    }
  const float inv = wsum > 1e-9f ? 1 / wsum : 0;
  return {f2 - f1, wx * inv, wy * inv};
}

struct Surface {
  float sx, sy;    // where the view lands, relative to the pixel
  float seam;      // distance to the nearest seam of the ripples
  float gx, gy;    // slope of the ripples
  float width;     // how wide the caustic lines spread here
};
Surface lerp(const Surface& a, const Surface& b, float t) {
  return {mix(a.sx, b.sx, t), mix(a.sy, b.sy, t),     mix(a.seam, b.seam, t),
          mix(a.gx, b.gx, t), mix(a.gy, b.gy, t), mix(a.width, b.width, t)};
}

template <bool kCached>
void water(const gfx::GeneralTile& t) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const Color tint = colorArg(a, 4), light = colorArg(a, 8);
  const double size = argIn(a[12], 0.005, 50, 1);
  const float highlights = float(argIn(a[13], 0, 1, 0));
  const float layering = float(argIn(a[14], 0, 1, 0));
  const float edges = float(argIn(a[15], 0, 1, 0));
  const float caustic = float(argIn(a[16], 0, 1, 0));
  const double waves = argIn(a[17], 0, 1, 0);
  // Time wraps after a long while so that it keeps its precision.
  const double time = std::fmod(arg(a[18]), 1e5);

  const double unit = std::min(W, H) * 2 / 1000;
  const double cell = unit * (24 + 90 * size);
  const double swellPx = waves * unit * 40, swell = cell * 4.5;
  const float bendPx = edges * float(unit) * 14;
  // The surface is smooth at the scale of a few pixels, so it is worked out on a lattice and
  // read between lattice points bilinearly.
  const double lattice = std::clamp(cell / 16, 3.0, 8.0);

  // The ripples drift; the drift wraps after a long while (the pattern looks the same anywhere).
  const double driftA = std::fmod(time * 0.04, 1000.0), driftB = std::fmod(time * 0.06, 1000.0);
  // The moving points of both layers over the tile, with room for the swells and currents.
  const double reach = swellPx / cell + 3;
  const double u0 = t.x0 / cell - reach, u1 = (t.x0 + t.width) / cell + reach;
  const double v0 = t.y0 / cell + driftA - reach, v1 = (t.y0 + t.height) / cell + driftA + reach;
  auto pointA = [&](int i, int j) { return cellPoint(i, j, time, 0x1b873593u); };
  auto pointB = [&](int i, int j) { return cellPoint(i, j, time * 1.4, 0x68e31da4u); };
  const CellValues<Point, decltype(pointA)> pointsA(kCached, latticeIndex(u0), latticeIndex(u1), latticeIndex(v0), latticeIndex(v1),
                                                    pointA);
  const CellValues<Point, decltype(pointB)> pointsB(kCached, latticeIndex(u0 * 1.8 + 7.3) - 1, latticeIndex(u1 * 1.8 + 7.3) + 1,
                                                    latticeIndex(v0 * 1.8 - driftB) - 1, latticeIndex(v1 * 1.8 - driftB) + 1,
                                                    pointB);

  auto node = [&](int i, int j) {
    const double px = i * lattice, py = j * lattice;
    Surface s{0, 0, 0, 0, 0, 0};
    double x = px, y = py;
    if (swellPx > 0) {
      // Slow swells move the surface as a whole.
      const Noise n = valueNoise(px / swell + time * 0.11, py / swell - time * 0.07, 0x2545u);
      const Noise m = valueNoise(px / swell * 1.9 - time * 0.05, py / swell * 1.9 + 3.1, 0x7f4au);
      s.sx = float((n.dx + 0.5 * m.dx) * swellPx);
      s.sy = float((n.dy + 0.5 * m.dy) * swellPx);
      x += s.sx;
      y += s.sy;
    }
    // Currents bend the ripples' seams into curves.
    const Noise w1 = valueNoise(x / (cell * 1.7) + time * 0.05, y / (cell * 1.7), 0x9e3779b9u);
    const Noise w2 = valueNoise(x / (cell * 0.8) - time * 0.04, y / (cell * 0.8) + 5.7, 0x85ebca6bu);
    const double u = x / cell + (w1.v - 0.5) * 1.1 + (w2.v - 0.5) * 0.45;
    const double v = y / cell + driftA + (w1.dx - w1.dy) * 0.25 + (w2.dy - 0.5 * w2.dx) * 0.2;
    s.width = 0.12f + 0.16f * w2.v;
    const Ripples r = ripples(u, v, pointsA);
    s.seam = r.seam;
    s.gx = r.gx;
    s.gy = r.gy;
    if (layering > 0) {
      // A second, finer layer drifting the other way.
      const Ripples r2 = ripples(u * 1.8 + 7.3, v * 1.8 - driftB, pointsB);
      s.seam = std::min(s.seam, mix(2.0f, r2.seam * 1.3f, layering));
      s.gx += layering * 0.6f * r2.gx;
      s.gy += layering * 0.6f * r2.gy;
    }
    return s;
  };
  const int i0 = latticeIndex(t.x0 / lattice) - 1, i1 = latticeIndex((t.x0 + t.width) / lattice) + 1;
  const int j0 = latticeIndex(t.y0 / lattice) - 1, j1 = latticeIndex((t.y0 + t.height) / lattice) + 1;
  const CellValues<Surface, decltype(node)> nodes(kCached, i0, i1, j0, j1, node);

  std::vector<Surface> row(size_t(i1 - i0 + 1));
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const int j = latticeIndex(py / lattice);
    const float fy = float(py / lattice - j);
    // The row's lattice values, blended between the lattice rows above and below it.
    for (int k = i0; k <= i1; ++k) row[size_t(k - i0)] = lerp(nodes(k, j), nodes(k, j + 1), fy);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double px = t.x0 + i + 0.5;
      const int k = std::clamp(latticeIndex(px / lattice), i0, i1 - 1);
      const Surface s = lerp(row[size_t(k - i0)], row[size_t(k + 1 - i0)], float(px / lattice - k));
      const float gx = s.gx, gy = s.gy, seam = s.seam, width = s.width;
      Rgb c = clamp01(pic.rgb(float(px) + s.sx + gx * bendPx, float(py) + s.sy + gy * bendPx));
      // Water tints by soft light, so a mid grey leaves the picture nearly as it is.
      auto softLight = [](float base, float blend) { return (1 - 2 * blend) * base * base + 2 * blend * base; };
      c = mix(c, Rgb{softLight(c.r, tint.rgb.r), softLight(c.g, tint.rgb.g), softLight(c.b, tint.rgb.b)}, tint.a);
      // Caustic network: light gathered along the seams, added as a screen so whites hold.
      const float line = 1 - smoothstep(0.0f, width, seam);
      const float pool = 1 - smoothstep(0.0f, width * 3.5f, seam);
      float glow = caustic * (1.5f * line * line + 0.35f * pool);
      // Glints where the surface faces the light (from the upper left).
      const float facing = clamp01(-gx * 0.8f + gy * 0.8f);
      const float f2 = facing * facing;
      glow += highlights * 2.5f * f2 * f2 * f2;
      const float g = clamp01(glow * light.a);
      c = Rgb{1, 1, 1} - (Rgb{1, 1, 1} - c) * (Rgb{1, 1, 1} - light.rgb * g);
      storeOpaque(o, clamp01(c));
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_water(const gfx::GeneralTile& t) { water<true>(t); }
TAVELIN_TILE_BODY void plain::ps_water(const gfx::GeneralTile& t) { water<false>(t); }

}  // namespace tavelin::kernels
