// Chromatic aberration: red sampled a little further out from the centre and blue a little further
// in, the shift growing with the distance from the centre, as a simple lens fringes.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

namespace {

constexpr int kChunk = 256;

// Where a sample falls along one axis, as the clamping sampler reads it: the texel below the point
// (held within ±1e9; a point that is not a number reads the far outside) and the next one's weight.
struct Texel {
  int index;
  float weight;
};
inline Texel texelAt(double p) {
  const double f = p - 0.5, below = std::floor(f);
  const float w = float(f - below);
  return {std::isnan(below) ? -1000000000 : int(std::clamp(below, -1e9, 1e9)), std::isnan(w) ? 0.0f : w};
}
inline int storedIndex(int i, int origin, int size) { return std::clamp(i - origin, 0, size - 1); }

// The columns of one chunk for samples scaled from the centre by one factor: each column's two texels
// as float offsets into a stored row, and the right one's weight. A sample's height is the same
// along a row, so the columns serve every row of the tile. Columns whose texels are stored and
// neighbours, in runs that step one pixel a column, are read straight along the rows.
struct Columns {
  int left[kChunk], right[kChunk];
  float weight[kChunk];
  int runEnd[kChunk], runBase[kChunk];  // run k ends before column runEnd[k]
  int runs = 0;
  bool inRun[kChunk];

  void build(const gfx::Sampler& in, int x, int len, double cx, double scale) {
    runs = 0;
    for (int q = 0; q < len; ++q) {
      const Texel t = texelAt(cx + (x + q + 0.5 - cx) * scale);
      const int l = storedIndex(t.index, in.x0, in.width), r = storedIndex(t.index + 1, in.x0, in.width);
      left[q] = 4 * l;
      right[q] = 4 * r;
      weight[q] = t.weight;
      inRun[q] = l == t.index - in.x0 && r == l + 1;
      const int base = left[q] - 4 * q;
      if (!inRun[q]) continue;
      if (!(q > 0 && inRun[q - 1] && runBase[runs - 1] == base)) runBase[runs++] = base;
      runEnd[runs - 1] = q + 1;
    }
  }
};

// Straight channel C of the samples along one row (0 where the sample has no coverage), from
// the stored rows below and above the sample's height and the weight between them.
template <int C>
[[gnu::always_inline]] inline void sampleRow(const Columns& cols, int len, const float* r0, const float* r1, float ay, float* dst) {
  auto straight = [](float c, float a) { return a > 0 ? c / a : 0.0f; };
  for (int k = 0, q = 0; q < len;) {
    if (!cols.inRun[q]) {
      const float *p00 = r0 + cols.left[q], *p10 = r0 + cols.right[q];
      const float *p01 = r1 + cols.left[q], *p11 = r1 + cols.right[q];
      const float w = cols.weight[q];
      const float tc = p00[C] + (p10[C] - p00[C]) * w, bc = p01[C] + (p11[C] - p01[C]) * w;
      const float ta = p00[3] + (p10[3] - p00[3]) * w, ba = p01[3] + (p11[3] - p01[3]) * w;
      dst[q++] = straight(tc + (bc - tc) * ay, ta + (ba - ta) * ay);
      continue;
    }
    const int end = cols.runEnd[k];
    const float* a0 = r0 + cols.runBase[k];
    const float* a1 = r1 + cols.runBase[k];
    for (; q < end; ++q) {
      const float *p0 = a0 + 4 * q, *p1 = a1 + 4 * q;
      const float w = cols.weight[q];
      const float tc = p0[C] + (p0[4 + C] - p0[C]) * w, bc = p1[C] + (p1[4 + C] - p1[C]) * w;
      const float ta = p0[3] + (p0[7] - p0[3]) * w, ba = p1[3] + (p1[7] - p1[3]) * w;
      dst[q] = straight(tc + (bc - tc) * ay, ta + (ba - ta) * ay);
    }
    ++k;
  }
}

}  // namespace

TAVELIN_ROW_BODY void cc_chroma(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const double amount = t.args[0];
  const double cx = t.args[1], cy = t.args[2];
  // At 1 the corners of a 1280-wide frame fringe by about 6 pixels.
  const double shift = 0.008 * amount;
  const double outward = 1 + shift, inward = 1 - shift;
  auto row = [&](int stored) { return in.data + stored * in.stride; };
  Columns red, blue;
  float redRow[kChunk], blueRow[kChunk];
  for (int c0 = 0; c0 < t.width; c0 += kChunk) {
    const int len = std::min(kChunk, t.width - c0), x = t.x0 + c0;
    red.build(in, x, len, cx, outward);
    blue.build(in, x, len, cx, inward);
    // Each channel keeps its own coverage, so edges stay premultiplied; green and coverage are
    // the pixel's own.
    const int centre = storedIndex(x, in.x0, in.width);
    const bool centreStored = centre == x - in.x0 && x + len - in.x0 <= in.width;
    for (int r = 0; r < t.height; ++r) {
      const int y = t.y0 + r;
      const double vy = y + 0.5 - cy;
      const Texel ry = texelAt(cy + vy * outward), by = texelAt(cy + vy * inward);
      sampleRow<0>(red, len, row(storedIndex(ry.index, in.y0, in.height)),
                   row(storedIndex(ry.index + 1, in.y0, in.height)), ry.weight, redRow);
      sampleRow<2>(blue, len, row(storedIndex(by.index, in.y0, in.height)),
                   row(storedIndex(by.index + 1, in.y0, in.height)), by.weight, blueRow);
      float* o = t.out + r * t.stride + 4 * c0;
      if (centreStored) {
        const float* g = in.pixel(x, y);
        for (int q = 0; q < len; ++q) {
          const float a = g[4 * q + 3];
          o[4 * q + 0] = redRow[q] * a;
          o[4 * q + 1] = g[4 * q + 1];
          o[4 * q + 2] = blueRow[q] * a;
          o[4 * q + 3] = a;
        }
      } else {
        for (int q = 0; q < len; ++q) {
          const float* g = in.pixel(x + q, y);
          o[4 * q + 0] = redRow[q] * g[3];
          o[4 * q + 1] = g[1];
          o[4 * q + 2] = blueRow[q] * g[3];
          o[4 * q + 3] = g[3];
        }
      }
    }
  }
}

}  // namespace tavelin::kernels::bodies
