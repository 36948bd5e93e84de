// Oil paint: cc_oil is a smooth Kuwahara filter over four overlapping quadrants sampled on a sparse
// 7×7 grid of radius R (flat paint that keeps edges); cc_brush smears that paint along the local
// edge direction over ±0.6R and adds bristle streaks across the stroke and a
// little relief.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

#include <vector>

namespace tavelin::kernels::bodies {

namespace {

constexpr int kGrid = 3;  // grid points -3 … 3 on each axis

inline int gridStep(double radius) {
  double r = std::isfinite(radius) ? std::clamp(radius, 1.0, 4096.0) : 1.0;
  return std::max(1, int(std::lround(r / kGrid)));
}

// Sums over one column of grid points: premultiplied colour, luma and luma².
struct ColumnSum {
  float c[4];
  float l, l2;
  void add(const float* p) {
    for (int k = 0; k < 4; ++k) c[k] += p[k];
    float v = luma(p[0], p[1], p[2]);
    l += v;
    l2 += v * v;
  }
};

// Whether every pixel of `r` grown by `reach` lies inside the sampler's stored rectangle.
inline bool covers(const gfx::Sampler& in, int x0, int y0, int w, int h, int reach) {
  return x0 - reach >= in.x0 && y0 - reach >= in.y0 && x0 + w + reach <= in.x0 + in.width &&
         y0 + h + reach <= in.y0 + in.height;
}

}  // namespace

// Each quadrant is 4×4 grid points; a row's quadrant sums are built from per-column sums of the
// grid points below (down) and above (up) the row, so that each input pixel is read once a row.
void cc_oil(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const int step = gridStep(t.args[1]);
  const float saturate = 1 + 0.12f * float(std::clamp(t.args[0], 0.0, 1.0));
  const int reach = kGrid * step;
  const bool inside = covers(in, t.x0, t.y0, t.width, t.height, reach);
  const int cols = t.width + 2 * reach;
  std::vector<ColumnSum> up(static_cast<size_t>(cols)), down(static_cast<size_t>(cols));
  std::vector<ColumnSum> upRun(static_cast<size_t>(t.width + reach)), downRun(static_cast<size_t>(t.width + reach));
  constexpr float kInvN = 1.0f / float((kGrid + 1) * (kGrid + 1));
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    for (int ci = 0; ci < cols; ++ci) {
      const int x = t.x0 - reach + ci;
      ColumnSum u{}, d{};
      for (int j = 0; j <= kGrid; ++j) {
        const float* pu = inside ? in.data + ptrdiff_t(y + j * step - in.y0) * in.stride + ptrdiff_t(x - in.x0) * 4
                                 : in.pixel(x, y + j * step);
        const float* pd = inside ? in.data + ptrdiff_t(y - j * step - in.y0) * in.stride + ptrdiff_t(x - in.x0) * 4
                                 : in.pixel(x, y - j * step);
        u.add(pu);
        d.add(pd);
      }
      up[size_t(ci)] = u;
      down[size_t(ci)] = d;
    }
    // Sums of four columns one step apart, starting at each column: a quadrant is one of them.
    for (int ci = 0; ci < t.width + reach; ++ci) {
      ColumnSum su{}, sd{};
      for (int k = 0; k <= kGrid; ++k) {
        const ColumnSum& u = up[size_t(ci + k * step)];
        const ColumnSum& d = down[size_t(ci + k * step)];
        for (int ch = 0; ch < 4; ++ch) {
          su.c[ch] += u.c[ch];
          sd.c[ch] += d.c[ch];
        }
        su.l += u.l;
        su.l2 += u.l2;
        sd.l += d.l;
        sd.l2 += d.l2;
      }
      upRun[size_t(ci)] = su;
      downRun[size_t(ci)] = sd;
    }
    float* o = t.out + r * t.stride;
    for (int i = 0; i < t.width; ++i) {
      // Quadrants to the left start 3 steps left of the pixel; those to the right at the pixel.
      const ColumnSum* quad[4] = {&downRun[size_t(i)], &downRun[size_t(i + reach)], &upRun[size_t(i)],
                                  &upRun[size_t(i + reach)]};
      float acc[4] = {0, 0, 0, 0};
      float wsum = 0;
      for (const ColumnSum* s : quad) {
        float mean = s->l * kInvN;
        float var = std::max(0.0f, s->l2 * kInvN - mean * mean);
        // Flat quadrants win; the power keeps the choice sharp without a hard switch.
        float v = 1e-4f + var;
        float w = 1.0f / (v * v);
        for (int ch = 0; ch < 4; ++ch) acc[ch] += w * s->c[ch];
        wsum += w;
      }
      const float norm = kInvN / wsum;
      float rr = acc[0] * norm, gg = acc[1] * norm, bb = acc[2] * norm, a = acc[3] * norm;
      float* out = o + 4 * i;
      if (!std::isfinite(rr + gg + bb + a)) {
        const float* c = in.pixel(t.x0 + i, y);
        std::copy(c, c + 4, out);
        continue;
      }
      // A little more colour, as paint has.
      float l = luma(rr, gg, bb);
      out[0] = l + (rr - l) * saturate;
      out[1] = l + (gg - l) * saturate;
      out[2] = l + (bb - l) * saturate;
      out[3] = a;
    }
  }
}

void cc_brush(const gfx::GeneralTile& t) {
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
  // The strokes reach 3 steps.
  const int strokeReach = int(std::ceil(3 * stepAlong)) + 1;
  const bool inside = covers(in, t.x0, t.y0, t.width, t.height, strokeReach);
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const int y = t.y0 + r;
    if (!haveRow || (y >> 1) != blockRow) {
      blockRow = y >> 1;
      haveRow = true;
      for (int b = 0; b < blocks; ++b) direction(2 * (bx0 + b), 2 * blockRow, dirX[size_t(b)], dirY[size_t(b)]);
    }
    for (int i = 0; i < t.width; ++i) {
      const int x = t.x0 + i;
      const float ux = dirX[size_t((x >> 1) - bx0)], uy = dirY[size_t((x >> 1) - bx0)];
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      float acc[4] = {0, 0, 0, 0};
      // Nearest samples: seven of them averaged smear as smoothly as interpolated ones.
      for (int k = -3; k <= 3; ++k) {
        int sx = floorToInt(cx + ux * float(k) * stepAlong), sy = floorToInt(cy + uy * float(k) * stepAlong);
        const float* p = inside ? in.data + ptrdiff_t(sy - in.y0) * in.stride + ptrdiff_t(sx - in.x0) * 4
                                : in.pixel(sx, sy);
        for (int c = 0; c < 4; ++c) acc[c] += p[c];
      }
      const float* c0 = in.pixel(x, y);
      // Bristle streaks: value noise across the stroke, constant along it.
      double across = (double(cx) * uy - double(cy) * ux) / streak;
      int32_t ia = latticeIndex(across);
      float fa = float(across - ia);
      fa = fa * fa * (3 - 2 * fa);
      float n = mix(hashUnit(ia, 7, 0xb5u), hashUnit(ia + 1, 7, 0xb5u), fa) - 0.5f;
      // Impasto: light from the upper left catches the paint's ridges.
      float relief = std::clamp(3.0f * (lumAt(x - 1, y + 1) - lumAt(x + 1, y - 1)), -0.1f, 0.1f);
      float bristle = 1 + amount * (0.22f * n + relief);
      for (int c = 0; c < 3; ++c) o[4 * i + c] = mix(c0[c], acc[c] * (1.0f / 7), smear) * bristle;
      o[4 * i + 3] = mix(c0[3], acc[3] * (1.0f / 7), smear);
    }
  }
}

}  // namespace tavelin::kernels::bodies
