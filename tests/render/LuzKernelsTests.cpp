// The relighting kernels: the face merge, the detail ratio and the mask edge on exact numbers, and
// rl_light's tiled fast path against a per-pixel twin that reads every value straight from the
// samplers.
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/LightMath.h"

namespace tavelin::kernels {
namespace {

using gfx::Sampler;

// Runs a colour kernel over one span of pixels given as RGBA quadruples per input.
std::vector<float> runColor(void (*body)(const gfx::ColorSpan&), const std::vector<std::vector<float>>& inputs,
                            const std::vector<double>& args) {
  const int n = int(inputs[0].size() / 4);
  std::vector<const float*> in;
  for (const auto& v : inputs) in.push_back(v.data());
  std::vector<float> out(inputs[0].size());
  body(gfx::ColorSpan{0, 0, n, in.data(), args.data(), out.data(), nullptr});
  return out;
}

TEST(RlFace, MovesAQuarterOfTheWayToTheMaskedFaceDepthByItsWeight) {
  const std::vector<float> depth = {0.4f, 0.8f, 0.1f, 1, 0.4f, 0.8f, 0.1f, 1, 0.4f, 0.8f, 0.1f, 1, 0.4f, 0.8f, 0.1f, 1};
  // Full weight, half coverage at half weight (an edge pixel), nothing, and a NaN weight.
  const std::vector<float> face = {0.9f, 1, 0, 1, 0.45f, 0.25f, 0, 0.5f, 0, 0, 0, 0, 0.9f, NAN, 0, 1};
  const std::vector<float> out = runColor(bodies::rl_face, {depth, face}, {});
  EXPECT_FLOAT_EQ(out[0], 0.4f + (0.9f * 0.8f - 0.4f) * 0.25f);
  EXPECT_FLOAT_EQ(out[4], 0.4f + (0.9f * 0.8f - 0.4f) * 0.25f * 0.25f);
  EXPECT_FLOAT_EQ(out[8], 0.4f);
  EXPECT_FLOAT_EQ(out[12], 0.4f);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(out[4 * p + 1], 0.8f);
    EXPECT_EQ(out[4 * p + 2], 0.1f);
    EXPECT_EQ(out[4 * p + 3], 1.0f);
  }
}

TEST(RlRatio, DetailIsTheLocalBrightnessInStopsWithinOneMasked) {
  const std::vector<float> depth = {0.5f, 1, 0, 1, 0.5f, 0.5f, 0, 1, 0.5f, 1, 0, 1, 0.5f, 0, 0, 1};
  const std::vector<float> nearBlur = {0.46f, 0.46f, 0.46f, 1, 0.46f, 0.46f, 0.46f, 1, 0.01f, 0.01f, 0.01f, 1, 4, 4, 4, 1};
  const std::vector<float> farBlur = {0.22f, 0.22f, 0.22f, 1, 0.22f, 0.22f, 0.22f, 1, 0.9f, 0.9f, 0.9f, 1, 0.1f, 0.1f, 0.1f, 1};
  const std::vector<float> out = runColor(bodies::rl_ratio, {depth, nearBlur, farBlur}, {});
  EXPECT_NEAR(out[2], 1.0, 1e-5);   // (0.46 + 0.02) / (0.22 + 0.02) = 2: one stop
  EXPECT_NEAR(out[6], 0.5, 1e-5);   // the same at half mask
  EXPECT_NEAR(out[10], -1.0, 1e-6); // much darker: held at −1
  EXPECT_EQ(out[14], 0.0f);         // outside the person
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 1.0f);
}

TEST(RlEdge, TheMaskStepsAndTheMaskedValuesFollow) {
  const std::vector<float> depth = {0.08f, 0.1f, 0.01f, 1, 0.25f, 0.5f, 0.05f, 1, 0.45f, 0.9f, 0.2f, 1, 0, 0, 0, 1};
  const std::vector<float> out = runColor(bodies::rl_edge, {depth}, {0.2, 0.8});
  EXPECT_EQ(out[1], 0.0f);  // below the step: gone, with its depth
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[5], 0.5f);  // the middle of the step stays
  EXPECT_FLOAT_EQ(out[4], 0.25f);
  EXPECT_FLOAT_EQ(out[9], 1.0f);  // above it: whole, depth per unit mask kept
  EXPECT_NEAR(out[8], 0.5, 1e-6);
  EXPECT_NEAR(out[10], 0.2 / 0.9, 1e-6);
  EXPECT_EQ(out[12], 0.0f);  // no mask, no division
  // A step that is no step leaves the mask alone.
  const std::vector<float> same = runColor(bodies::rl_edge, {depth}, {0.5, 0.5});
  EXPECT_FLOAT_EQ(same[5], 0.5f);
  EXPECT_FLOAT_EQ(same[9], 0.9f);
}

// A stored picture over (x0, y0, w, h) filled by f(x, y, out).
struct Stored {
  int x0, y0, w, h;
  std::vector<float> data;
  template <class F>
  Stored(int x, int y, int width, int height, F f) : x0(x), y0(y), w(width), h(height), data(size_t(width) * height * 4) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) f(x0 + c, y0 + r, &data[(size_t(r) * w + c) * 4]);
  }
  Sampler sampler() const { return {data.data(), x0, y0, w, h, ptrdiff_t(w) * 4}; }
};

// The rig of the key-light preset "noir" on a small picture, its shadows long.
std::vector<double> rigArgs(double W, double H) {
  const double m = std::min(W, H);
  std::vector<double> a = {W, H, m, 1.6 * m, 0.45 * W, 0.55 * H, 0.5 * m, 0.35, 0.05, 0.12, 1, 1.4,
                           0.25, 0.3, 0.1 * m, 0};
  auto light = [&](double az, double el, double soft, double r, double g, double b, double i) {
    const double A = std::sin(az * M_PI / 180) * std::cos(el * M_PI / 180), B = std::sin(el * M_PI / 180),
                 C = std::cos(az * M_PI / 180) * std::cos(el * M_PI / 180);
    for (double v : {A, B, C, soft, r * i, g * i, b * i, 1.0}) a.push_back(v);
  };
  light(75, 35, 0.1, 1, 1, 1, 2);
  light(-40, 0, 1, 0.85, 0.9, 1, 0.05);
  light(-160, 30, 0.2, 0.9, 0.95, 1, 0.6);
  return a;
}

// rl_light pixel by pixel: for each pixel its four nearest cells, each cell's height, normal and
// shadow read straight from the samplers, the cells' shades blended, the mask sampled at the
// pixel, and the pixel composed.
void naiveLight(const gfx::GeneralTile& t) {
  const light::PackedScale scale = t.user ? *static_cast<const light::PackedScale*>(t.user) : light::PackedScale{};
  const light::Rig g = light::readRig(t.args, scale);
  const int cell = light::cellSize(g.m);
  const light::Shadow shadow(g, cell);
  const float sx = float(scale.sx), sy = float(scale.sy);
  const Sampler &src = t.in[0], &geo = t.in[1], &wide = t.in[2];
  const light::CellGrid cells(cell, t.x0, t.y0, t.width, t.height);
  auto height = [&](int i, int j) { return light::cellHeight(g, geo, wide, cells, i, j, sx, sy).surface; };
  auto caster = [&](int i, int j) { return light::cellHeight(g, geo, wide, cells, i, j, sx, sy).caster; };
  const int s = std::max(1, int(std::lround(g.step / float(cell))));
  auto shade = [&](int i, int j) {
    const float gx = (height(i + s, j) - height(i - s, j)) * (0.5f / (float(s) * float(cell)));
    const float gy = (height(i, j + s) - height(i, j - s)) * (0.5f / (float(s) * float(cell)));
    const float inv = 1 / std::sqrt(gx * gx + gy * gy + 1);
    double occ = 0;
    for (int k = 0; k < shadow.steps; ++k)
      occ += shadow.weight *
             std::min(1.0, std::max(0.0, double((caster(i + shadow.dx[k], j + shadow.dy[k]) - caster(i, j) - shadow.rise[k]) *
                                                shadow.invPen[k])));
    float colour[3];
    light::cellColour(src, cells, i, j, colour);
    return light::shadeAt(g, -gx * inv, -gy * inv, inv, float(occ) * shadow.strength, colour[0], colour[1], colour[2],
                          cells.centreX(i), cells.centreY(j));
  };
  for (int r = 0; r < t.height; ++r)
    for (int c = 0; c < t.width; ++c) {
      const int x = t.x0 + c, y = t.y0 + r;
      const light::CellColumn col = cells.column(x);
      const light::CellRow row = cells.row(y);
      const light::Shade here = light::blend(shade(col.i, row.j), shade(col.i + 1, row.j), shade(col.i, row.j + 1),
                                             shade(col.i + 1, row.j + 1), col.f, row.f);
      float m[4];
      geo.sample((x + 0.5) * sx, (y + 0.5) * sy, m);
      light::compose(g, src.pixel(x, y), m[1], here, t.out + ptrdiff_t(r) * t.stride + 4 * c);
    }
}

TEST(RlLight, TheTiledPathMatchesThePerPixelTwin) {
  const int W = 200, H = 150, margin = 40;
  const std::vector<double> args = rigArgs(W, H);
  // A person: a disc of skin-coloured picture, depth rising toward the disc's middle.
  auto inside = [&](double x, double y) {
    const double dx = (x - 92) / 50, dy = (y - 80) / 58;
    return std::max(0.0, 1 - dx * dx - dy * dy);
  };
  const Stored src(0, 0, W, H, [&](int x, int y, float* p) {
    const bool person = inside(x + 0.5, y + 0.5) > 0;
    p[0] = person ? 0.55f : 0.3f;
    p[1] = person ? 0.32f : 0.3f + 0.001f * float(x % 7);
    p[2] = person ? 0.22f : 0.32f;
    p[3] = 1;
  });
  // The depth pictures at the picture's own size, and at three quarters of it as packing leaves them.
  for (const double k : {1.0, 0.75}) {
    auto at = [&](int x, int y) { return std::pair<double, double>((x + 0.5) / k, (y + 0.5) / k); };
    const Stored geo(-margin, -margin, int(W * k) + 2 * margin, int(H * k) + 2 * margin, [&](int x, int y, float* p) {
      const auto [px, py] = at(x, y);
      const double q = inside(px, py);
      p[0] = float(0.3 + 0.6 * std::sqrt(q) + 0.02 * std::sin(0.5 * px)) * (q > 0 ? 1 : 0);
      p[1] = q > 0 ? 1 : 0;
      p[2] = float(0.3 * std::sin(0.3 * py)) * p[1];
      p[3] = 1;
    });
    const Stored wide(-margin, -margin, int(W * k) + 2 * margin, int(H * k) + 2 * margin, [&](int x, int y, float* p) {
      const auto [px, py] = at(x, y);
      const double q = inside(px, py);
      p[0] = float(0.5 * std::sqrt(q));
      p[1] = float(std::min(1.0, 3 * q));
      p[2] = 0;
      p[3] = 1;
    });
    const Sampler in[3] = {src.sampler(), geo.sampler(), wide.sampler()};
    const light::PackedScale scale{k, k, 0.45};  // with the wide depth at the face known
    // The same with the cells' heights worked out once over the whole picture.
    light::PackedScale withField = k == 1 ? light::PackedScale{} : scale;
    const light::Rig g = light::readRig(args.data(), withField);
    const int cell = light::cellSize(g.m);
    const light::Reach reach = light::reachOf(g, light::Shadow(g, cell), cell);
    light::HeightField& f = withField.heights;
    f = {-2 - reach.left, -2 - reach.down, 0, 0};
    f.w = (W + cell) / cell + reach.right + 3 - f.i0;
    f.h = (H + cell) / cell + reach.up + 3 - f.j0;
    std::vector<float> surface(size_t(f.w) * size_t(f.h)), caster(surface.size());
    light::fillHeights(g, in[1], in[2], cell, float(k), float(k), f.i0, f.j0, f.w, f.h, surface.data(), caster.data());
    f.surface = surface.data();
    f.caster = caster.data();
    // Two tiles, one of them cut at the picture's edge.
    for (auto [y0, rows] : {std::pair{0, 64}, std::pair{64, 86}}) {
      std::vector<float> fast(size_t(W) * rows * 4), slow(fast.size()), fromField(fast.size());
      gfx::GeneralTile t{0, y0, W, rows, fast.data(), ptrdiff_t(W) * 4, in, 3, args.data(), k == 1 ? nullptr : &scale};
      bodies::rl_light(t);
      t.out = slow.data();
      naiveLight(t);
      double worst = 0;
      for (size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, double(std::fabs(fast[i] - slow[i])));
      EXPECT_LT(worst, 2e-5) << k << " " << y0;
      t.out = fromField.data();
      t.user = &withField;
      bodies::rl_light(t);
      EXPECT_EQ(std::memcmp(fromField.data(), fast.data(), fast.size() * sizeof(float)), 0) << k << " " << y0;
    }
  }
}

TEST(RlLight, KeyFillAndRimLightTheirOwnSides) {
  // A sphere's normals, lit by one lamp at a time.
  const double args[40] = {100, 100, 100, 0, 50, 50, 100, 0, 0, 0, 0, 1, 0.25, 0, 0, 0,
                           1, 0, 0, 0, 1, 1, 1, 1,  // a key from the right
                           -1, 0, 0, 1, 0, 0, 0, 1,
                           0, 0.5, -0.866, 0.3, 0, 0, 0, 1};
  const light::Rig g = light::readRig(args);
  const float src[4] = {0.5f, 0.5f, 0.5f, 1};
  float right[4], left[4], front[4];
  light::shadePixel(g, src, 0.8f, 0, 0.6f, 0, 1, 50, 50, right);
  light::shadePixel(g, src, -0.8f, 0, 0.6f, 0, 1, 50, 50, left);
  light::shadePixel(g, src, 0, 0, 1, 0, 1, 50, 50, front);
  EXPECT_GT(right[0], front[0]);
  EXPECT_GT(front[0], left[0]);
  // In the key's shadow the right side loses its light.
  float shadowed[4];
  const double dark[40] = {100, 100, 100, 0, 50, 50, 100, 0, 0, 0, 1, 1, 0.25, 0, 0, 0,
                           1, 0, 0, 0, 1, 1, 1, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, -0.866, 0.3, 0, 0, 0, 1};
  light::shadePixel(light::readRig(dark), src, 0.8f, 0, 0.6f, 1, 1, 50, 50, shadowed);
  EXPECT_LT(shadowed[0], 0.2f * right[0]);
  // A rim from behind and above catches the upper edge, not the face turned to the camera.
  const double rim[40] = {100, 100, 100, 0, 50, 50, 100, 0, 0, 0, 0, 1, 0.25, 0, 0, 0,
                          1, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, -0.866, 0.3, 1, 1, 1, 1};
  const light::Rig gr = light::readRig(rim);
  float top[4], middle[4];
  light::shadePixel(gr, src, 0, 0.95f, 0.31f, 0, 1, 50, 50, top);
  light::shadePixel(gr, src, 0, 0, 1, 0, 1, 50, 50, middle);
  EXPECT_GT(top[0], 2 * middle[0] + 0.05f);
}

}  // namespace
}  // namespace tavelin::kernels
