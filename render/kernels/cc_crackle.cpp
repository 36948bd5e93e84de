// Craquelure: the crack network of old varnish, drawn as the borders of jittered Voronoi cells
// of the given size, each cell with a slightly different tone under a warm varnish.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

namespace {

// The jittered feature points of the 3×3 cells around one cell, with their hashes.
struct Neighbourhood {
  int32_t cx = 0, cy = 0;
  float px[9], py[9];
  uint32_t h[9];
  void build(int32_t x, int32_t y) {
    cx = x;
    cy = y;
    for (int j = -1, k = 0; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i, ++k) {
        uint32_t v = hash3(x + i, y + j, 0x51f3u);
        h[k] = v;
        px[k] = float(i) + 0.15f + 0.7f * float(v & 0xffffu) * (1.0f / 65536.0f);
        py[k] = float(j) + 0.15f + 0.7f * float(v >> 16) * (1.0f / 65536.0f);
      }
    }
  }
};

// Distance to the nearest cell border and the nearest cell's hash, in cell units, for the point
// (fx, fy) inside the neighbourhood's middle cell.
struct CellHit {
  float border;
  uint32_t cell;
};
inline CellHit voronoi(const Neighbourhood& nb, float fx, float fy) {
  float d1 = 1e9f, d2 = 1e9f;
  uint32_t best = 0;
  // Unrolled, so that the loop over a run of pixels around it vectorises.
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) {
    float ddx = nb.px[k] - fx, ddy = nb.py[k] - fy;
    float d = ddx * ddx + ddy * ddy;
    // Branch-free keeping of the two smallest distances.
    best = d < d1 ? nb.h[k] : best;
    d2 = std::min(d2, std::max(d1, d));
    d1 = std::min(d1, d);
  }
  return {std::sqrt(d2) - std::sqrt(d1), best};
}

}  // namespace

TAVELIN_ROW_BODY void cc_crackle(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float amount = float(s.args[0]);
  const double cell = std::isfinite(s.args[1]) ? std::clamp(s.args[1], 2.0, 1e6) : 38.0;
  const double inv = 1.0 / cell;
  // Cracks about 1.3 pixels wide whatever the cell size.
  const float width = float(1.3 * inv);
  const double qy = (s.y + 0.5) * inv;
  const int32_t cy = latticeIndex(qy);
  const float fy = float(qy - cy);
  Neighbourhood nb;
  bool built = false;
  // In chunks: first each pixel's darkening from the cells, then the colour, which vectorises.
  constexpr int kChunk = 256;
  float darken[kChunk + 8];
  for (int start = 0; start < s.n; start += kChunk) {
    const int len = std::min(kChunk, s.n - start);
    // Runs of pixels in one cell share its neighbourhood; within a run the loop vectorises.
    const int xs = s.x0 + start;
    auto cellOf = [&](int j) { return latticeIndex((xs + j + 0.5) * inv); };
    for (int j = 0; j < len;) {
      const int32_t cx = cellOf(j);
      // The run ends where the next cell begins: found from the cell's edge, then checked
      // against the cell each pixel's own centre falls in.
      const double edge = std::ceil((double(cx) + 1) * cell - 0.5) - xs;
      int end = int(std::clamp(edge, double(j + 1), double(len)));
      while (end > j + 1 && cellOf(end - 1) != cx) --end;
      while (end < len && cellOf(end) == cx) ++end;
      if (!built || cx != nb.cx) {
        nb.build(cx, cy);
        built = true;
      }
      // Positions in the cell step by a fraction of it from the run's first pixel. The run is
      // worked in whole groups of eight, none left to a one-pixel-at-a-time tail: what it works
      // past its end the next run overwrites.
      const double fx0 = (xs + j + 0.5) * inv - cx;
      const int worked = j + ((end - j + 7) & ~7);
      for (int q = j; q < worked; ++q) {
        float fx = float(fx0 + (q - j) * inv);
        CellHit hit = voronoi(nb, fx, fy);
        float crack = 1 - smoothstep(0.0f, width, hit.border);
        float tone = 1 + 0.06f * amount * (float(hit.cell >> 24) * (1.0f / 255.0f) - 0.5f);
        darken[q] = tone * (1 - 0.6f * amount * crack);
      }
      j = end;
    }
    for (int j = 0; j < len; ++j) {
      const float* p = in + 4 * (start + j);
      Perceptual e = loadPerceptual(p);
      float k = darken[j];
      float l = clamp01(luma(e));
      e.r = (e.r + 0.025f * amount * l) * k;
      e.g = (e.g + 0.008f * amount * l) * k;
      e.b = (e.b - 0.03f * amount * l) * k;
      storeCovered(s.out + 4 * (start + j), p, e);
    }
  }
}

}  // namespace tavelin::kernels::bodies
