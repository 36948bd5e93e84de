// Oil paint: cc_oil is a smooth Kuwahara filter over four overlapping quadrants sampled on a sparse
// 7×7 grid of radius R (flat paint that keeps edges); cc_brush smears that paint along the local
// edge direction over ±0.6R and adds bristle streaks across the stroke and a
// little relief.
#include "render/kernels/GradingKernels.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels {

namespace {

constexpr int kGrid = 3;  // grid points -3 … 3 on each axis

// The quadrant filter for one output pixel, reading the 49 grid pixels through `fetch(x, y)`.
template <class Fetch>
inline void kuwahara(int x, int y, int step, float saturate, Fetch&& fetch, float* o) {
  constexpr int kSide = 2 * kGrid + 1;
  float px[kSide][kSide][4];
  float lum[kSide][kSide];
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      const float* p = fetch(x + (i - kGrid) * step, y + (j - kGrid) * step);
      px[j][i][0] = p[0];
      px[j][i][1] = p[1];
      px[j][i][2] = p[2];
      px[j][i][3] = p[3];
      lum[j][i] = luma(p[0], p[1], p[2]);
    }
  }
  double acc[4] = {0, 0, 0, 0};
  double wsum = 0;
  for (int q = 0; q < 4; ++q) {
    int i0 = (q & 1) ? kGrid : 0, j0 = (q & 2) ? kGrid : 0;
    float m[4] = {0, 0, 0, 0};
    float s = 0, s2 = 0;
    for (int j = j0; j <= j0 + kGrid; ++j) {
      for (int i = i0; i <= i0 + kGrid; ++i) {
        for (int c = 0; c < 4; ++c) m[c] += px[j][i][c];
        float l = lum[j][i];
        s += l;
        s2 += l * l;
      }
    }
    constexpr float kInvN = 1.0f / float((kGrid + 1) * (kGrid + 1));
    float mean = s * kInvN;
    float var = std::max(0.0f, s2 * kInvN - mean * mean);
    // Flat quadrants win; the power keeps the choice sharp without a hard switch.
    double w = 1.0 / ((1e-4 + double(var)) * (1e-4 + double(var)));
    for (int c = 0; c < 4; ++c) acc[c] += w * m[c] * kInvN;
    wsum += w;
  }
  float r = float(acc[0] / wsum), g = float(acc[1] / wsum), b = float(acc[2] / wsum);
  float a = float(acc[3] / wsum);
  if (!std::isfinite(r + g + b + a)) {
    const float* c = fetch(x, y);
    std::copy(c, c + 4, o);
    return;
  }
  // A little more colour, as paint has.
  float l = luma(r, g, b);
  o[0] = l + (r - l) * saturate;
  o[1] = l + (g - l) * saturate;
  o[2] = l + (b - l) * saturate;
  o[3] = a;
}

inline int gridStep(double radius) {
  double r = std::isfinite(radius) ? std::clamp(radius, 1.0, 4096.0) : 1.0;
  return std::max(1, int(std::lround(r / kGrid)));
}

}  // namespace

void cc_oil(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const int step = gridStep(t.args[1]);
  const float saturate = 1 + 0.12f * float(std::clamp(t.args[0], 0.0, 1.0));
  const int reach = kGrid * step;
  // Where every grid pixel of the tile lies inside the stored input, read rows directly.
  const bool inside = t.x0 - reach >= in.x0 && t.y0 - reach >= in.y0 &&
                      t.x0 + t.width + reach <= in.x0 + in.width &&
                      t.y0 + t.height + reach <= in.y0 + in.height;
  auto direct = [&](int x, int y) {
    return in.data + ptrdiff_t(y - in.y0) * in.stride + ptrdiff_t(x - in.x0) * 4;
  };
  auto clamped = [&](int x, int y) { return in.pixel(x, y); };
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    for (int i = 0; i < t.width; ++i) {
      if (inside)
        kuwahara(t.x0 + i, t.y0 + r, step, saturate, direct, o + 4 * i);
      else
        kuwahara(t.x0 + i, t.y0 + r, step, saturate, clamped, o + 4 * i);
    }
  }
}

void cc_brush(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const float amount = float(std::clamp(t.args[0], 0.0, 1.0));
  const double radius = std::isfinite(t.args[1]) ? std::clamp(t.args[1], 1.0, 4096.0) : 1.0;
  const int h = std::max(1, int(std::lround(radius / 2)));
  const double stepAlong = radius / 5;
  const double streak = std::max(radius / 3, 1.0);
  const float smear = 0.45f + 0.25f * amount;
  auto lumAt = [&](int x, int y) {
    const float* p = in.pixel(x, y);
    return luma(p[0], p[1], p[2]);
  };
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const int y = t.y0 + r;
    for (int i = 0; i < t.width; ++i) {
      const int x = t.x0 + i;
      // Structure tensor from wide gradients at the pixel (counted twice) and four diagonal
      // neighbours, so that an edge anywhere within the stroke's reach is seen.
      float jxx = 0, jyy = 0, jxy = 0;
      for (int k = 0; k < 6; ++k) {
        int sx = x, sy = y;
        if (k < 4) {
          sx += (k & 1) ? h : -h;
          sy += (k & 2) ? h : -h;
        }
        float gx = lumAt(sx + h, sy) - lumAt(sx - h, sy);
        float gy = lumAt(sx, sy + h) - lumAt(sx, sy - h);
        jxx += gx * gx;
        jyy += gy * gy;
        jxy += gx * gy;
      }
      // The stroke runs along the edge: perpendicular to the dominant gradient.
      double angle = 0.5 * std::atan2(2.0 * jxy, double(jxx) - double(jyy));
      double ux = -std::sin(angle), uy = std::cos(angle);
      if (jxx + jyy < 1e-8f) {
        ux = 0.7071;
        uy = 0.7071;
      }
      const double cx = x + 0.5, cy = y + 0.5;
      float acc[4] = {0, 0, 0, 0};
      for (int k = -3; k <= 3; ++k) {
        float s[4];
        in.sample(cx + ux * k * stepAlong, cy + uy * k * stepAlong, s);
        for (int c = 0; c < 4; ++c) acc[c] += s[c];
      }
      const float* c0 = in.pixel(x, y);
      // Bristle streaks: value noise across the stroke, constant along it.
      double across = (cx * uy - cy * ux) / streak;
      int32_t ia = latticeIndex(across);
      float fa = float(across - std::floor(across));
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

}  // namespace tavelin::kernels
