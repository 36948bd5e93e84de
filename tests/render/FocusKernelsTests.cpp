// The selective-focus kernel bodies against plain per-pixel twins, on hand-made levels and tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render/kernels/KernelList.h"

namespace tavelin::kernels {
namespace {

using gfx::Sampler;

// A stored picture of level `level` of a w × h frame: its extent grown by `margin`, filled with a
// smooth pattern plus texture so that every read position matters.
struct Level {
  // The buffer's top-left corner in the level's own pixel coordinates, so both are minus the
  // margin, while w and h count the margin on both sides.
  int x0, y0, w, h;
  std::vector<float> data;
  Level(int level, int fw, int fh, int margin, unsigned seed) {
    // Each level halves the frame, rounding down, and stops at one pixel: 180 × 120 at level 7
    // gives 1 for the width and 120 >> 7 = 0, raised to 1, for the height.
    int lw = std::max(1, fw >> level), lh = std::max(1, fh >> level);
    x0 = -margin;
    y0 = -margin;
    w = lw + 2 * margin;
    h = lh + 2 * margin;
    data.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float* p = &data[(size_t(y) * w + x) * 4];
        // A repeatable per-pixel hash; unsigned arithmetic wraps by definition, so the texture is
        // the same on every run.
        unsigned k = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u) ^ seed;
        // Alpha runs from 0.6 to 0.996 and never reaches zero. The colours below are multiplied by
        // it, so the stored pixels are premultiplied.
        float a = 0.6f + 0.4f * float((k >> 3) % 100) / 100;
        p[0] = a * (0.3f + 0.3f * std::sin(0.31f * x + seed));
        p[1] = a * (0.4f + 0.2f * std::cos(0.17f * y));
        p[2] = a * float((k >> 9) % 1000) / 1000;
        p[3] = a;
      }
  }
  // Points into data without owning it, so the Level has to outlive the sampler. The last value is
  // the row stride in floats.
  Sampler sampler() const { return {data.data(), x0, y0, w, h, ptrdiff_t(w) * 4}; }
  // Only the level's own extent: what the picture clamped to its extent reads.
  Sampler extent() const {
    // Skips the margin rows and columns but keeps the full stride. For level 0 with margin 30 the
    // buffer is 240 × 180: reading starts at float (30 · 240 + 30) · 4 = 28920 and covers 180 ×
    // 120.
    return {data.data() + size_t(-y0) * size_t(w) * 4 + size_t(-x0) * 4, 0, 0, w + 2 * x0, h + 2 * y0, ptrdiff_t(w) * 4};
  }
};

// dz_blur written out pixel by pixel, in double precision, from the same contract: every level
// and the glow picture read as if clamped to its extent.
struct NaiveFocus {
  // Entries 0 to 7 are the blur levels and entry 8 is the glow picture. Both members are
  // references, so the vectors must live as long as the twin.
  const std::vector<Sampler>& in;
  const std::vector<double>& a;

  double smooth(double t) const { return t * t * (3 - 2 * t); }
  // Positions arrive in frame pixels and are scaled by 2^-l: x = 100.5 is read at 12.5625 on level
  // 3.
  void level(int l, double px, double py, double out[4]) const {
    float s[4];
    double k = std::ldexp(1.0, -l);
    in[size_t(l)].sample(px * k, py * k, s);
    for (int c = 0; c < 4; ++c) out[c] = s[c];
  }
  // A fractional level blends its two neighbours: 2.25 is three quarters level 2 and one quarter
  // level 3. Level 7 must not blend upward, because the next entry is the glow picture.
  void blurred(double px, double py, double ell, double out[4]) const {
    int l0 = int(ell);
    double f = ell - l0, b[4];
    level(l0, px, py, out);
    if (l0 < 7 && f > 1e-4) {
      level(l0 + 1, px, py, b);
      for (int c = 0; c < 4; ++c) out[c] += (b[c] - out[c]) * f;
    }
  }
  // The square root keeps the sign, so linear() undoes it for negative values too: -0.25 becomes
  // -0.5 and then -0.25 again.
  static double perceptual(double v) { return std::copysign(std::sqrt(std::fabs(v)), v); }
  static double linear(double e) { return e * std::fabs(e); }

  void pixel(int x, int y, double out[4]) const {
    const double px = x + 0.5, py = y + 0.5;
    const double cx = a[4], cy = a[5], ang = a[6], size = std::max(a[8], 0.0), falloff = a[9];
    const double aspect = std::clamp(a[10], 0.01, 100.0), blur = a[11];
    const double dx = px - cx, dy = py - cy;
    // Turns the offset from the centre into the shape's own axes, u along it and v across it.
    const double u = std::cos(ang) * dx + std::sin(ang) * dy, v = -std::sin(ang) * dx + std::cos(ang) * dy;
    double d, gu, gv;
    if (a[7] > 0.5) {
      const double ry = std::max(size, 1e-3), rx = size < 1e-3 ? ry : ry * aspect;
      const double k1 = std::hypot(u / rx, v / ry), k2 = std::hypot(u / (rx * rx), v / (ry * ry));
      // An estimated signed distance to the ellipse's edge, negative inside. For a circle it is
      // exact: radius 20 and u = 30 give k1 = 1.5, k2 = 0.075 and d = 10. At the centre k2 is
      // zero, so the distance is set to -ry instead of dividing.
      d = k2 > 1e-20 ? k1 * (k1 - 1) / k2 : -ry;
      gu = k2 > 1e-20 ? u / (rx * rx) / k2 : 0;
      gv = k2 > 1e-20 ? v / (ry * ry) / k2 : 1;
    } else {
      // For a band, size is half its width, and the gradient points away from the centre line.
      d = std::fabs(v) - size;
      gu = 0;
      gv = v < 0 ? -1 : 1;
    }
    // A falloff of zero makes a hard step rather than a division by zero. With size 12 and falloff
    // 30, a pixel 27 from the line has d = 15 and s = 0.5.
    const double s = smooth(std::clamp(falloff > 0 ? d / falloff : (d > 0 ? 1.0 : 0.0), 0.0, 1.0));
    const double rho = s * blur / a[3];
    // Linear up to 1, then logarithmic; both branches give 1 at rho = 1, so there is no jump. Full
    // blur 40 over 3.3 gives about 12.1 and level 4.6, while 500 would give about 8.2 and is
    // capped at 7.
    const double ell = std::min(rho <= 1 ? rho : std::log2(rho) + 1, 7.0);
    blurred(px, py, ell, out);
    const double fringe = a[17];
    if (fringe > 0 && s > 0) {
      // The shifted reads use the nearest whole level, never the sharp base. Only the difference
      // from the unshifted read is added, red taken from further out and blue from further in, so
      // flat areas gain no fringe.
      const int lf = std::clamp(int(ell + 0.5), 1, 7);
      const double k = fringe * s, nx = std::cos(ang) * gu - std::sin(ang) * gv, ny = std::sin(ang) * gu + std::cos(ang) * gv;
      double here[4], red[4], blue[4];
      level(lf, px, py, here);
      level(lf, px + nx * k, py + ny * k, red);
      level(lf, px - nx * k, py - ny * k, blue);
      out[0] = std::max(0.0, out[0] + red[0] - here[0]);
      out[2] = std::max(0.0, out[2] + blue[2] - here[2]);
    }
    const double mini = a[12], glow = a[13], warmth = a[14], haze = a[15], darken = a[16];
    // Warmth is compared with zero exactly because negative values cool the picture; the other
    // controls act only above zero.
    if (mini <= 0 && glow <= 0 && warmth == 0 && haze <= 0 && darken <= 0) return;
    const double alpha = out[3];
    if (!(alpha > 0)) {
      out[0] = out[1] = out[2] = 0;
      return;
    }
    double e[3];
    // The looks work on straight colour, so alpha is divided out here and multiplied back at the
    // end.
    for (int c = 0; c < 3; ++c) e[c] = perceptual(out[c] / alpha);
    const double y0 = 0.2126 * e[0] + 0.7152 * e[1] + 0.0722 * e[2];
    // Saturation grows around the luma, then contrast around 0.5, plus a small lift. At 0.8 the
    // factors are 1.4 and 1.176 and the lift is 0.012; at 0 nothing changes.
    for (int c = 0; c < 3; ++c) e[c] = 0.5 + (y0 + (e[c] - y0) * (1 + 0.5 * mini) - 0.5) * (1 + 0.22 * mini) + 0.015 * mini;
    const double q = warmth * (0.6 + 0.4 * s);
    const double cast[3] = {1 + 0.11 * q, 1 + 0.02 * q, 1 - 0.13 * q};
    const double veil[3] = {0.82 + 0.03 * warmth, 0.83, 0.86 - 0.03 * warmth};
    const double hk = 0.8 * haze * (0.3 + 0.7 * s);
    float g[4];
    const double gk = std::ldexp(1.0, a[18] == 2 || a[18] == 3 ? -int(a[18]) : -1);  // the glow, at level 1 … 3's size
    in[8].sample(px * gk, py * gk, g);
    const double gw = 1.5 * glow * (0.5 + 0.5 * s), dim = 1 - 0.85 * darken * s;
    for (int c = 0; c < 3; ++c) {
      double ch = e[c] * std::max(0.0, cast[c]);
      ch += (veil[c] - ch) * hk;
      double lin = linear(ch);
      // Glow is weighted by the room left below 1, so a channel already at full strength gains
      // nothing.
      if (glow > 0) lin += std::max(0.0, g[c] / g[3] * gw) * (1 - std::clamp(lin, 0.0, 1.0));
      out[c] = lin * alpha * dim;
    }
  }
};

TEST(FocusKernels, BlurMatchesItsPlainTwin) {
  const int fw = 180, fh = 120;
  std::vector<Level> levels;
  levels.emplace_back(0, fw, fh, 30, 1u);
  for (int l = 1; l <= 7; ++l) levels.emplace_back(l, fw, fh, 2, 10u + unsigned(l));
  for (int l = 1; l <= 3; ++l) levels.emplace_back(l, fw, fh, 2, 20u + unsigned(l));  // the glow at level l's size
  // The body is handed more than each extent (margins of other texture), the twin just it.
  std::vector<Sampler> in, extents;
  for (const Level& l : levels) {
    in.push_back(l.sampler());
    extents.push_back(l.extent());
  }
  in.resize(9);  // the base, seven levels and the glow picture, set for each case
  extents.resize(9);
  const double m = 120;
  struct Case {
    const char* what;
    std::vector<double> args;
  };
  auto args = [&](double shape, double angle, double size, double falloff, double aspect, double blur, double mini,
                  double glow, double warmth, double haze, double darken, double fringe, double glowLevel = 1) {
    // The order here is the index layout the twin reads through a[]; inserting a value shifts
    // everything after it. The twin does not read the first three entries or the last.
    return std::vector<double>{fw, fh, m, 3.3, 0.4 * fw, 0.55 * fh, angle, shape, size, falloff, aspect, blur,
                               mini, glow, warmth, haze, darken, fringe, glowLevel, 0};
  };
  const Case cases[] = {
      {"band, plain blur", args(0, 0.3, 12, 30, 1, 40, 0, 0, 0, 0, 0, 0)},
      {"ellipse, light blur", args(1, -0.5, 20, 25, 1.8, 2.5, 0, 0, 0, 0, 0, 0)},
      {"ellipse, every look", args(1, 0.2, 15, 35, 0.7, 60, 0.8, 0.7, 0.5, 0.22, 0.25, 0)},
      {"band, glow at level 2's size", args(0, -0.2, 15, 35, 1, 60, 0, 0.9, 0, 0, 0, 0, 2)},
      {"ellipse, glow at level 3's size", args(1, 0.4, 20, 30, 1.3, 40, 0, 0.7, 0.5, 0.2, 0, 0, 3)},
      {"ellipse, fringe", args(1, 0, 25, 40, 2.6, 30, 0, 0, -0.4, 0, 0, 9)},
      {"ellipse, fringe and darkening", args(1, 0.3, 22, 30, 2.6, 35, 0, 0, 0, 0, 0.25, 9)},
      {"band, miniature colour alone", args(0, 0.1, 10, 30, 1, 50, 0.8, 0, 0, 0, 0, 0)},
      {"hard edge, heaviest blur", args(0, 1.1, 5, 0, 1, 500, 0, 0, 0, 0, 0, 0)},
      {"ellipse of no size", args(1, 0, 0, 20, 1, 20, 0, 0, 0, 0, 0, 0)},
  };
  const auto body = bodies::dz_blur;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three glow pictures sit at indices 8 to 10 of levels, so glow level 2 picks index 9.
    const size_t glow = 7 + size_t(c.args[18]);
    in[8] = levels[glow].sampler();
    extents[8] = levels[glow].extent();
    // The frame in uneven tiles, as the engine may cut it.
    std::vector<float> out(size_t(fw) * fh * 4, -1);
    for (int y0 = 0; y0 < fh; y0 += 37)
      for (int x0 = 0; x0 < fw; x0 += 71) {
        int tw = std::min(71, fw - x0), th = std::min(37, fh - y0);
        // Tiles are 71 × 37 with narrower leftovers of 38 columns and 9 rows. Each writes straight
        // into the whole frame's buffer, hence the frame's stride. The buffer starts at -1, so a
        // pixel no tile writes shows up as a large difference.
        gfx::GeneralTile t{x0, y0, tw, th, out.data() + (size_t(y0) * fw + x0) * 4, ptrdiff_t(fw) * 4,
                           in.data(), int(in.size()), c.args.data(), nullptr};
        body(t);
      }
    NaiveFocus twin{extents, c.args};
    double worst = 0;
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw; ++x) {
        double want[4];
        twin.pixel(x, y, want);
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(want[k] - out[(size_t(y) * fw + x) * 4 + k]));
      }
    EXPECT_LT(worst, 2e-3);
  }
}

TEST(FocusKernels, BrightKeepsOnlyHighlights) {
  const auto body = bodies::dz_bright;
  const float px[][4] = {{0.02f, 0.02f, 0.02f, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.9f, 0.8f, 0.7f, 1},
                         {2.0f, 2.0f, 2.0f, 1}, {0.45f, 0.45f, 0.45f, 0.5f}, {0, 0, 0, 0}};
  float out[6][4];
  const float* rows[] = {&px[0][0]};
  gfx::ColorSpan s{0, 0, 6, rows, nullptr, &out[0][0], nullptr};
  body(s);
  EXPECT_EQ(out[0][0], 0);  // shadows give nothing
  EXPECT_EQ(out[1][1], 0);  // nor do mid-tones
  EXPECT_GT(out[2][0], 0.3f);
  EXPECT_GT(out[2][0], out[2][2]);  // highlights keep their colour
  // Values above 1 come through whole, not clipped.
  EXPECT_FLOAT_EQ(out[3][0], 2.0f);
  // Premultiplied in, premultiplied out: a half-covered highlight is half as strong, alpha kept.
  EXPECT_FLOAT_EQ(out[4][3], 0.5f);
  // Judged by its straight colour, 0.45 / 0.5 = 0.9, this pixel counts as a highlight.
  EXPECT_NEAR(out[4][0], 0.45f, 1e-6);
  // A fully transparent pixel must give exact zeros; a NaN from dividing by its alpha would fail
  // here.
  EXPECT_EQ(out[5][0], 0);
  EXPECT_EQ(out[5][3], 0);
}

}  // namespace
}  // namespace tavelin::kernels
