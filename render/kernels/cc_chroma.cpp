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

// Texels a chunk's samples may spread over and still be blended between two rows once a row.
constexpr int kSpan = 2 * kChunk + 2;

// The columns of one chunk for samples scaled from the centre by one factor: each column's two
// stored texel columns and the right one's weight. A sample's height is the same along a row, so
// the columns serve every row of the tile. Columns whose texels are neighbours, in runs that step
// one texel a column, are read straight along the row.
struct Columns {
  int left[kChunk], right[kChunk];
  float weight[kChunk];
  int runEnd[kChunk], runBase[kChunk];  // run k ends before column runEnd[k]; column q's left texel is runBase[k] + q
  bool inRun[kChunk];
  int runs = 0, lo = 0, hi = 0;         // the texels the chunk reads

  void build(const gfx::Sampler& in, int x, int len, double cx, double scale) {
    runs = 0;
    lo = in.width;
    hi = 0;
    for (int q = 0; q < len; ++q) {
      const Texel t = texelAt(cx + (x + q + 0.5 - cx) * scale);
      const int l = storedIndex(t.index, in.x0, in.width), r = storedIndex(t.index + 1, in.x0, in.width);
      left[q] = l;
      right[q] = r;
      weight[q] = t.weight;
      lo = std::min(lo, l);
      hi = std::max(hi, r);
      inRun[q] = r == l + 1;
      if (!inRun[q]) continue;
      if (!(q > 0 && inRun[q - 1] && runBase[runs - 1] == l - q)) runBase[runs++] = l - q;
      runEnd[runs - 1] = q + 1;
    }
  }
  bool compact() const { return hi - lo < kSpan; }
};

inline float straight(float c, float a) { return a > 0 ? c / a : 0.0f; }

// Straight channel C of the samples along one row (0 where a sample has no coverage), from the
// stored rows below and above the samples' height and the weight between them.
template <int C>
[[gnu::always_inline]] inline void sampleRow(const Columns& cols, int len, const float* r0, const float* r1, float ay,
                                             float* dst) {
  if (!cols.compact()) {
    // Samples spread wider than a span: each read as the sampler reads it.
    for (int q = 0; q < len; ++q) {
      const float *p00 = r0 + 4 * cols.left[q], *p10 = r0 + 4 * cols.right[q];
      const float *p01 = r1 + 4 * cols.left[q], *p11 = r1 + 4 * cols.right[q];
      const float w = cols.weight[q];
      const float tc = p00[C] + (p10[C] - p00[C]) * w, bc = p01[C] + (p11[C] - p01[C]) * w;
      const float ta = p00[3] + (p10[3] - p00[3]) * w, ba = p01[3] + (p11[3] - p01[3]) * w;
      dst[q] = straight(tc + (bc - tc) * ay, ta + (ba - ta) * ay);
    }
    return;
  }
  // Each texel the chunk reads is blended between the two rows once; the samples then blend
  // those along the row.
  float vc[kSpan], va[kSpan];
  const int n = cols.hi - cols.lo + 1;
  const float *s0 = r0 + 4 * cols.lo, *s1 = r1 + 4 * cols.lo;
  for (int j = 0; j < n; ++j) {
    vc[j] = s0[4 * j + C] + (s1[4 * j + C] - s0[4 * j + C]) * ay;
    va[j] = s0[4 * j + 3] + (s1[4 * j + 3] - s0[4 * j + 3]) * ay;
  }
  for (int k = 0, q = 0; q < len;) {
    if (!cols.inRun[q]) {
      const int l = cols.left[q] - cols.lo, r = cols.right[q] - cols.lo;
      const float w = cols.weight[q];
      dst[q++] = straight(vc[l] + (vc[r] - vc[l]) * w, va[l] + (va[r] - va[l]) * w);
      continue;
    }
    const int end = cols.runEnd[k];
    const float* c0 = vc + (cols.runBase[k] - cols.lo);
    const float* a0 = va + (cols.runBase[k] - cols.lo);
    for (; q < end; ++q) {
      const float w = cols.weight[q];
      dst[q] = straight(c0[q] + (c0[q + 1] - c0[q]) * w, a0[q] + (a0[q + 1] - a0[q]) * w);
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
