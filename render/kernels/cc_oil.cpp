// Oil paint: cc_oil is a smooth Kuwahara filter over four overlapping quadrants sampled on a sparse
// 7×7 grid of radius R (flat paint that keeps edges); cc_brush smears that paint along the local
// edge direction over ±0.6R and adds bristle streaks across the stroke and a
// little relief.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

#include <limits>
#include <vector>

namespace tavelin::kernels::bodies {

namespace {

constexpr int kGrid = 3;  // grid points -3 … 3 on each axis

inline int gridStep(double radius) {
  double r = std::isfinite(radius) ? std::clamp(radius, 1.0, 4096.0) : 1.0;
  return std::max(1, int(std::lround(r / kGrid)));
}

// The six sums a quadrant needs, one plane each: premultiplied colour, luma and luma².
constexpr int kSums = 6;

// Plane rows of a tile's input, grown by `reach` on every side: each input pixel unpacked and
// its luma taken once, so that the sums below are plain adds along rows.
struct OilPlanes {
  int cols, rows;
  std::vector<float> v;
  OilPlanes(const gfx::Sampler& in, int x0, int y0, int cols_, int rows_)
      : cols(cols_), rows(rows_), v(size_t(kSums) * size_t(cols_) * size_t(rows_)) {
    std::vector<ptrdiff_t> offset(static_cast<size_t>(cols));
    for (int ci = 0; ci < cols; ++ci) offset[size_t(ci)] = ptrdiff_t(std::clamp(x0 + ci - in.x0, 0, in.width - 1)) * 4;
    for (int j = 0; j < rows; ++j) {
      const float* src = in.data + ptrdiff_t(std::clamp(y0 + j - in.y0, 0, in.height - 1)) * in.stride;
      float* r = row(0, j);
      float* g = row(1, j);
      float* b = row(2, j);
      float* a = row(3, j);
      float* l = row(4, j);
      float* l2 = row(5, j);
      for (int ci = 0; ci < cols; ++ci) {
        const float* p = src + offset[size_t(ci)];
        r[ci] = p[0];
        g[ci] = p[1];
        b[ci] = p[2];
        a[ci] = p[3];
      }
      for (int ci = 0; ci < cols; ++ci) {
        const float y = luma(r[ci], g[ci], b[ci]);
        l[ci] = y;
        l2[ci] = y * y;
      }
    }
  }
  float* row(int sum, int j) { return v.data() + (size_t(sum) * size_t(rows) + size_t(j)) * size_t(cols); }
};

// One row of paint from its quadrant sums (`down` and `up`: the six sums of the four columns
// from each column on): the quadrants weighed by their flatness, a little more colour, as paint
// has. Writes planes r, g, b, a and a finiteness probe (their sum) to `out`, `width` apart.
inline void paintRow(const float* const down[kSums], const float* const up[kSums], int reach, float saturate,
                     int width, float* __restrict out) {
  constexpr float kInvN = 1.0f / float((kGrid + 1) * (kGrid + 1));
  for (int i = 0; i < width; ++i) {
    // Quadrants to the left start 3 steps left of the pixel; those to the right at the pixel.
    const int at[4] = {i, i + reach, i, i + reach};
    float acc[4] = {0, 0, 0, 0};
    float wsum = 0;
    for (int q = 0; q < 4; ++q) {
      const float* const* s = q < 2 ? down : up;
      const int k = at[q];
      float mean = s[4][k] * kInvN;
      float var = std::max(0.0f, s[5][k] * kInvN - mean * mean);
      // Flat quadrants win; the power keeps the choice sharp without a hard switch.
      float v = 1e-4f + var;
      float w = 1.0f / (v * v);
      for (int ch = 0; ch < 4; ++ch) acc[ch] += w * s[ch][k];
      wsum += w;
    }
    const float norm = kInvN / wsum;
    float rr = acc[0] * norm, gg = acc[1] * norm, bb = acc[2] * norm, a = acc[3] * norm;
    float l = luma(rr, gg, bb);
    out[i] = l + (rr - l) * saturate;
    out[width + i] = l + (gg - l) * saturate;
    out[2 * width + i] = l + (bb - l) * saturate;
    out[3 * width + i] = a;
    out[4 * width + i] = rr + gg + bb + a;
  }
}

}  // namespace

// Each quadrant is 4×4 grid points; a row's quadrant sums are built from per-column sums of the
// grid points below (down) and above (up) the row. Everything runs over planes, one sum at a
// time, so the loops take several pixels at once.
TAVELIN_ROW_BODY void cc_oil(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const int step = gridStep(t.args[1]);
  const float saturate = 1 + 0.12f * float(std::clamp(t.args[0], 0.0, 1.0));
  const int reach = kGrid * step;
  const int cols = t.width + 2 * reach;
  OilPlanes planes(in, t.x0 - reach, t.y0 - reach, cols, t.height + 2 * reach);
  const int runs = t.width + reach;
  // The quadrants above row r start at plane row r + reach, those below at plane row r: the four
  // grid rows from plane row q, summed down each column and then along the row in runs of four
  // columns, serve row q − reach above and row q below. A ring holds the reach + 1 of them in use.
  const int ring = reach + 1;
  std::vector<float> runRing(size_t(ring) * kSums * size_t(runs));
  std::vector<float> column(static_cast<size_t>(cols));
  auto runsFrom = [&](int q) { return runRing.data() + size_t(q % ring) * kSums * size_t(runs); };
  auto makeRuns = [&](int q) {
    float* dst = runsFrom(q);
    for (int sum = 0; sum < kSums; ++sum) {
      const float* p0 = planes.row(sum, q);
      const float* p1 = planes.row(sum, q + step);
      const float* p2 = planes.row(sum, q + 2 * step);
      const float* p3 = planes.row(sum, q + 3 * step);
      float* c = column.data();
      for (int ci = 0; ci < cols; ++ci) c[ci] = 0.0f + p0[ci] + p1[ci] + p2[ci] + p3[ci];
      // Sums of four columns one step apart, starting at each column: a quadrant is one of them.
      float* run = dst + size_t(sum) * size_t(runs);
      for (int ci = 0; ci < runs; ++ci) run[ci] = 0.0f + c[ci] + c[ci + step] + c[ci + 2 * step] + c[ci + 3 * step];
    }
  };
  for (int q = 0; q < reach; ++q) makeRuns(q);
  std::vector<float> result(size_t(5) * size_t(t.width));
  for (int r = 0; r < t.height; ++r) {
    const int j = r + reach;  // the row's plane row
    makeRuns(j);
    const float* dn[kSums];
    const float* upp[kSums];
    for (int sum = 0; sum < kSums; ++sum) {
      dn[sum] = runsFrom(r) + size_t(sum) * size_t(runs);
      upp[sum] = runsFrom(j) + size_t(sum) * size_t(runs);
    }
    paintRow(dn, upp, reach, saturate, t.width, result.data());
    const float* own[4] = {planes.row(0, j) + reach, planes.row(1, j) + reach, planes.row(2, j) + reach,
                           planes.row(3, j) + reach};
    float* o = t.out + r * t.stride;
    const float* res = result.data();
    for (int i = 0; i < t.width; ++i) {
      // A non-finite result keeps the input pixel.
      const bool finite = std::fabs(res[4 * size_t(t.width) + i]) <= std::numeric_limits<float>::max();
      for (int ch = 0; ch < 4; ++ch) o[4 * i + ch] = finite ? res[size_t(ch) * size_t(t.width) + i] : own[ch][i];
    }
  }
}

TAVELIN_ROW_BODY void cc_brush(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const float amount = float(std::clamp(t.args[0], 0.0, 1.0));
  const double radius = std::isfinite(t.args[1]) ? std::clamp(t.args[1], 1.0, 4096.0) : 1.0;
  const int h = std::max(1, int(std::lround(radius / 2)));
  const float stepAlong = float(radius / 5);
  const double streak = std::max(radius / 3, 1.0);
  const float smear = 0.45f + 0.25f * amount;
  // Luma of the tile grown by the gradients' reach (plus one pixel for the blocks' anchors), read
  // once.
  const int reach = 2 * h + 2;
  const int lw = t.width + 2 * reach, lh = t.height + 2 * reach;
  std::vector<float> lum(size_t(lw) * size_t(lh));
  for (int j = 0; j < lh; ++j)
    for (int i = 0; i < lw; ++i) {
      const float* p = in.pixel(t.x0 - reach + i, t.y0 - reach + j);
      lum[size_t(j) * lw + i] = luma(p[0], p[1], p[2]);
    }
  auto lumAt = [&](int x, int y) { return lum[size_t(y - t.y0 + reach) * lw + (x - t.x0 + reach)]; };
  // The stroke direction of the 2×2 block whose lower left pixel is (x, y): a structure tensor
  // from wide gradients there (weighted twice) and at four diagonal neighbours, so that an edge
  // anywhere within the stroke's reach is seen. Blocks sit on even coordinates of the picture,
  // so tiles agree.
  auto direction = [&](int x, int y, float& ux, float& uy) {
    float jxx = 0, jyy = 0, jxy = 0;
    for (int k = 0; k < 5; ++k) {
      int sx = x, sy = y;
      if (k < 4) {
        sx += (k & 1) ? h : -h;
        sy += (k & 2) ? h : -h;
      }
      float gx = lumAt(sx + h, sy) - lumAt(sx - h, sy);
      float gy = lumAt(sx, sy + h) - lumAt(sx, sy - h);
      float wk = k < 4 ? 1.0f : 2.0f;
      jxx += wk * gx * gx;
      jyy += wk * gy * gy;
      jxy += wk * gx * gy;
    }
    // The dominant gradient at angle θ has (cos 2θ, sin 2θ) ∝ (jxx − jyy, 2 jxy); the stroke
    // runs along the edge, perpendicular to it.
    ux = 0.70710678f;
    uy = 0.70710678f;
    float c2 = jxx - jyy, s2 = 2 * jxy;
    float len = std::sqrt(c2 * c2 + s2 * s2);
    if (len > 1e-8f) {
      float c = c2 / len;
      float gxd = std::sqrt(std::max(0.0f, 0.5f * (1 + c)));
      float gyd = std::copysign(std::sqrt(std::max(0.0f, 0.5f * (1 - c))), s2);
      ux = -gyd;
      uy = gxd;
    }
  };
  // Directions of the current block row, one per block of the tile's columns.
  const int bx0 = t.x0 >> 1;
  const int blocks = ((t.x0 + t.width - 1) >> 1) - bx0 + 1;
  std::vector<float> dirX(static_cast<size_t>(blocks)), dirY(static_cast<size_t>(blocks));
  int blockRow = 0;
  bool haveRow = false;
  constexpr int kTaps = 7;
  constexpr int kChunk = 256;
  float ux[kChunk], uy[kChunk], bristle[kChunk], acc[4 * kChunk], own[4 * kChunk];
  int32_t tapX[kTaps][kChunk], tapY[kTaps][kChunk];
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const int y = t.y0 + r;
    if (!haveRow || (y >> 1) != blockRow) {
      blockRow = y >> 1;
      haveRow = true;
      for (int b = 0; b < blocks; ++b) direction(2 * (bx0 + b), 2 * blockRow, dirX[size_t(b)], dirY[size_t(b)]);
    }
    const float cy = float(y) + 0.5f;
    const float* lumUp = &lum[size_t(r + 1 + reach) * lw];
    const float* lumDown = &lum[size_t(r - 1 + reach) * lw];
    for (int c0 = 0; c0 < t.width; c0 += kChunk) {
      const int n = std::min(kChunk, t.width - c0);
      for (int i = 0; i < n; ++i) {
        const int x = t.x0 + c0 + i;
        ux[i] = dirX[size_t((x >> 1) - bx0)];
        uy[i] = dirY[size_t((x >> 1) - bx0)];
      }
      // Nearest samples: seven of them averaged smear as smoothly as interpolated ones.
      for (int k = 0; k < kTaps; ++k) {
        const float along = float(k - 3);
        for (int i = 0; i < n; ++i) {
          const float cx = float(t.x0 + c0 + i) + 0.5f;
          tapX[k][i] = std::clamp(floorToInt(cx + ux[i] * along * stepAlong) - in.x0, 0, in.width - 1);
          tapY[k][i] = std::clamp(floorToInt(cy + uy[i] * along * stepAlong) - in.y0, 0, in.height - 1);
        }
      }
      // Whole pixels are read and summed, four channels at once; the middle tap is the pixel
      // itself, kept for the mix below.
      for (int i = 0; i < n; ++i) {
        float sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < kTaps; ++k) {
          const float* p = in.data + ptrdiff_t(tapY[k][i]) * in.stride + ptrdiff_t(tapX[k][i]) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
          if (k == 3)
            for (int c = 0; c < 4; ++c) own[4 * i + c] = p[c];
        }
        for (int c = 0; c < 4; ++c) acc[4 * i + c] = sum[c];
      }
      for (int i = 0; i < n; ++i) {
        const int x = t.x0 + c0 + i;
        const float cx = float(x) + 0.5f;
        // Bristle streaks: value noise across the stroke, constant along it.
        const double across = std::clamp((double(cx) * uy[i] - double(cy) * ux[i]) / streak, -2e9, 2e9);
        int32_t ia = int32_t(across);
        ia -= across < double(ia);
        float fa = float(across - ia);
        fa = fa * fa * (3 - 2 * fa);
        const float noise = mix(hashUnit(ia, 7, 0xb5u), hashUnit(ia + 1, 7, 0xb5u), fa) - 0.5f;
        // Impasto: light from the upper left catches the paint's ridges.
        const int li = x - t.x0 + reach;
        const float relief = std::clamp(3.0f * (lumUp[li - 1] - lumDown[li + 1]), -0.1f, 0.1f);
        bristle[i] = 1 + amount * (0.22f * noise + relief);
      }
      for (int i = 0; i < n; ++i) {
        float* out = o + 4 * (c0 + i);
        const float* c = own + 4 * i;
        const float* mean = acc + 4 * i;
        for (int ch = 0; ch < 3; ++ch) out[ch] = mix(c[ch], mean[ch] * (1.0f / 7), smear) * bristle[i];
        out[3] = mix(c[3], mean[3] * (1.0f / 7), smear);
      }
    }
  }
}

}  // namespace tavelin::kernels::bodies
