// Selective focus: what a render derives from the layer's parameters, the pass-through cases, the
// zone measured on a sharp chart (shape, position, falloff, angle), and every preset on the test
// portrait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "capture/FaceSmoothing.h"
#include "model/FXTables.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "render/SelectiveFocus.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/PictureCompare.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;

std::filesystem::path outputDir() {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "focus";
  std::filesystem::create_directories(dir);
  return dir;
}

Image flat(double w, double h, double x = 0, double y = 0) {
  return Image::color({0.2, 0.3, 0.4, 1}).cropped({x, y, w, h});
}

TEST(SelectiveFocus, BlurSetsRadiusAndPyramidDepth) {
  struct Case {
    double blur, m, blurPx;
    int levels;
  };
  const Case cases[] = {
      {0.5, 1080, 54, 6}, {0.06, 1000, 6, 2}, {1, 2160, 216, 7}, {0.03, 1000, 3, 1},
      {-0.4, 1000, 0, 1}, {NAN, 1000, 0, 1},
  };
  for (const Case& c : cases) {
    FocusPlan p = planFocus({0, 0, c.m * 16 / 9, c.m}, {{"blur", c.blur}});
    EXPECT_NEAR(p.blurPx, c.blurPx, 1e-9) << c.blur;
    EXPECT_EQ(p.levels, c.levels) << c.blur;
    EXPECT_EQ(p.vectors[2].w, p.blurPx);
  }
}

TEST(SelectiveFocus, PyramidHalvesThenRepeatsItsLastLevel) {
  FocusPyramid p = focusPyramid(flat(1920, 1080), 6);
  const double sizes[6][2] = {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.levels[i].extent(), (Rect{0, 0, sizes[i][0], sizes[i][1]})) << i;
  EXPECT_TRUE(p.levels[6].sameRecipe(p.levels[5]));
  EXPECT_TRUE(p.clamped[6].sameRecipe(p.clamped[5]));
  // A level never shrinks below one pixel.
  EXPECT_EQ(focusPyramid(flat(40, 3), 7).levels[6].extent(), (Rect{0, 0, 1, 1}));
}

TEST(SelectiveFocus, KernelArgumentsFollowTheParameters) {
  FocusPlan p = planFocus({0, 0, 1920, 1080}, {{"fringe", 0.9}, {"glow", 0.7}, {"x", 0.25}, {"y", 0.2},
                                               {"angle", 30}, {"shape", 1}, {"darken", 0.3}});
  EXPECT_NEAR(p.fringePx, 25.272, 1e-9);
  EXPECT_NEAR(p.glowSigma, 18.9, 1e-9);
  EXPECT_EQ(p.vectors[0].x, 1920);
  EXPECT_EQ(p.vectors[0].z, 1080);
  EXPECT_EQ(p.vectors[0].w, 3.3);
  // Centre in pixels, y counted up from the bottom; the angle in radians with its sign reversed.
  EXPECT_DOUBLE_EQ(p.vectors[1].x, 480);
  EXPECT_DOUBLE_EQ(p.vectors[1].y, 864);
  EXPECT_DOUBLE_EQ(p.vectors[1].z, -std::numbers::pi / 6);
  EXPECT_EQ(p.vectors[1].w, 1);
  // Keys the layer lacks read the layer kind's defaults: size 0.12, falloff 0.3, aspect 1.6, blur 0.5.
  EXPECT_DOUBLE_EQ(p.vectors[2].x, 0.12 * 1080);
  EXPECT_DOUBLE_EQ(p.vectors[2].y, 0.3 * 1080);
  EXPECT_DOUBLE_EQ(p.vectors[2].z, 1.6);
  EXPECT_DOUBLE_EQ(p.vectors[2].w, 54);
  EXPECT_EQ(p.vectors[3].y, 0.7);
  EXPECT_DOUBLE_EQ(p.vectors[4].x, 0.3);
  EXPECT_DOUBLE_EQ(p.vectors[4].y, 25.272);
  // The glow is made at the coarsest of levels 1 … 3 where its sigma still spans 3 pixels.
  EXPECT_EQ(p.vectors[4].z, 3);
  for (auto [m, level] : {std::pair{128.0, 1}, {512.0, 2}, {720.0, 3}, {2160.0, 3}})
    EXPECT_EQ(planFocus({0, 0, 2 * m, m}, {{"glow", 0.5}}).glowLevel, level) << m;

  // The base is asked for the fringe and two pixels beyond every requested rectangle; levels and
  // the glow picture whole, grown by two.
  std::array<Rect, 8> extents;
  for (int i = 0; i < 8; ++i) extents[size_t(i)] = {0, 0, 960.0 / (1 << i), 540.0 / (1 << i)};
  auto roi = focusRegionOfInterest(p.fringePx, extents);
  auto expectRect = [](const Rect& got, const Rect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
  };
  expectRect(roi(0, {100, 200, 64, 32}), {100 - 27.272, 200 - 27.272, 64 + 2 * 27.272, 32 + 2 * 27.272});
  expectRect(roi(3, {100, 200, 64, 32}), {-2, -2, 244, 139});
  expectRect(roi(8, {0, 0, 1, 1}), {-2, -2, 7.5 + 4, 540.0 / 128 + 4});
}

TEST(SelectiveFocus, PassesThePictureThroughWhenNothingWouldChange) {
  const Image picture = flat(1000, 1000);
  struct Case {
    const char* what;
    Image input;
    FXValues params;
    bool same;
  };
  const Case cases[] = {
      {"blur 0.2 px and no effect", picture, {{"blur", 0.002}}, true},
      {"the same with warmth -0.01", picture, {{"blur", 0.002}, {"warmth", -0.01}}, false},
      {"negative blur", picture, {{"blur", -1}}, true},
      {"negative blur with a glow", picture, {{"blur", -1}, {"glow", 0.5}}, false},
      {"two pixels high", flat(100, 2), {}, true},
      {"infinite", Image::color({1, 1, 1, 1}), {}, true},
      {"empty", Image(), {}, true},
      {"the defaults blur", picture, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(renderDesenfoque(c.input, c.params).sameRecipe(c.input), c.same) << c.what;
}

TEST(SelectiveFocus, ResultCoversTheRoundedExtent) {
  const Image picture = flat(640.5, 360.4, 100, 50);
  Image out = renderDesenfoque(picture, {{"blur", 0.3}});
  EXPECT_EQ(out.extent(), (Rect{100, 50, 641, 360}));
  // A flat picture stays flat wherever the zone is.
  std::vector<float> px = testing::pixels(out.cropped({110, 60, 620, 340}));
  ASSERT_FALSE(px.empty());
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_NEAR(px[i + 1], 0.3, 1e-3) << i;
}

// Values no control can set (huge, infinite, not a number) in any key still give a finite picture.
TEST(SelectiveFocus, WildParametersStillRenderFinitePixels) {
  const Image picture = testing::gradeFixture();
  const double wild[] = {1e300, -1e300, INFINITY, -INFINITY, NAN};
  for (const auto& [key, unused] : desenfoqueDefaults()) {
    for (double v : wild) {
      FXValues p = {{"blur", 0.4}, {"glow", 0.5}, {"fringe", 0.5}, {"miniature", 0.5}, {"shape", 1}};
      p[key] = v;
      const std::vector<float> px = testing::pixels(renderDesenfoque(picture, p));
      ASSERT_EQ(px.size(), 96u * 64 * 4) << key << " " << v;
      for (float c : px) ASSERT_TRUE(std::isfinite(c)) << key << " " << v;
    }
  }
}

// --- the zone measured on a sharp chart --------------------------------------------------------

constexpr int kChartW = 384, kChartH = 256;  // m = 256

// A checkerboard of 2-pixel cells, 0.1 and 0.9: locally its standard deviation is 0.4, and one
// pyramid level already smooths it flat.
Image chart() {
  std::vector<float> px(size_t(kChartW) * kChartH * 4);
  for (int y = 0; y < kChartH; ++y)
    for (int x = 0; x < kChartW; ++x) {
      float v = ((x / 2 + y / 2) % 2) ? 0.9f : 0.1f;
      float* p = px.data() + (size_t(y) * kChartW + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  gfx::BitmapView view{px.data(), kChartW, kChartH, ptrdiff_t(kChartW) * 16, gfx::PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(view, gfx::ColorTag::raw);
}

// How much of the chart's contrast survives around (x, y) (pixels, y from the top): the local
// standard deviation over 4 × 4 pixels against the sharp chart's 0.4.
struct Measured {
  std::vector<float> px;
  double sharpness(double x, double y) const {
    int x0 = int(std::floor(x)) - 2, y0 = int(std::floor(y)) - 2;
    double sum = 0, sq = 0;
    for (int j = y0; j < y0 + 4; ++j)
      for (int i = x0; i < x0 + 4; ++i) {
        double v = px[(size_t(j) * kChartW + i) * 4 + 1];
        sum += v;
        sq += v * v;
      }
    double mean = sum / 16;
    return std::sqrt(std::max(0.0, sq / 16 - mean * mean)) / 0.4;
  }
};

Measured renderChart(FXValues p) {
  // A blur of 3.3 px keeps the whole picture between the base and the first level, so that the
  // surviving contrast reads the blur strength straight: 1 − strength.
  p["blur"] = 3.3 / 25.6;
  return {testing::pixels(renderDesenfoque(chart(), p))};
}

// Blur strength the zone should give at a signed distance d from its edge.
double expectedStrength(double d, double falloff) {
  double t = std::clamp(d / falloff, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Points along the zone's own axes (u across, v along), as (x, y) from the top-left.
struct ZonePoint {
  double u, v;
};

TEST(SelectiveFocus, ZoneFollowsPositionSizeAspectFalloffAndAngle) {
  const double m = 256;
  struct Case {
    const char* what;
    FXValues params;
  };
  const Case cases[] = {
      {"band through the middle", {{"shape", 0}, {"size", 0.1}, {"falloff", 0.3}}},
      {"band turned 30 degrees, off centre", {{"shape", 0}, {"size", 0.08}, {"falloff", 0.25}, {"angle", 30},
                                              {"x", 0.4}, {"y", 0.6}}},
      {"ellipse, wide", {{"shape", 1}, {"size", 0.15}, {"aspect", 2}, {"falloff", 0.3}, {"x", 0.45}, {"y", 0.4}}},
      {"ellipse, tall and turned", {{"shape", 1}, {"size", 0.2}, {"aspect", 0.5}, {"falloff", 0.2}, {"angle", -40}}},
      // What the face tracker writes into a following layer (zone on the face, leaned by the weight).
      {"zone written by the face tracker", {{"shape", 1}, {"track", 1}, {"x", 0.62}, {"y", 0.35}, {"size", 0.18},
                                            {"aspect", 0.8}, {"angle", 12}, {"falloff", 0.25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto param = [&](const char* k) { return desenfoqueParam(k, c.params); };
    const bool ellipse = param("shape") > 0.5;
    const double cx = param("x") * kChartW, cy = param("y") * kChartH;  // y from the top
    const double a = param("angle") * std::numbers::pi / 180;            // clockwise on screen
    const double ry = param("size") * m, rx = ry * param("aspect"), falloff = param("falloff") * m;
    const Measured got = renderChart(c.params);
    ASSERT_FALSE(got.px.empty());
    // On screen (y down) the zone's axes are (cos a, sin a) across and (−sin a, cos a) along.
    auto at = [&](ZonePoint p) {
      return std::pair{cx + p.u * std::cos(a) - p.v * std::sin(a), cy + p.u * std::sin(a) + p.v * std::cos(a)};
    };
    std::vector<std::pair<ZonePoint, double>> probes;  // point, distance from the zone's edge
    for (double f : {-0.6, -0.2, 0.15, 0.3, 0.5, 0.7, 0.9, 1.2}) {
      const double d = f < 0 ? f * ry : f * falloff;
      probes.push_back({{0, ry + d}, d});
      probes.push_back({{0, -(ry + d)}, d});
      if (ellipse) probes.push_back({{rx + d, 0}, d});
      if (ellipse) probes.push_back({{-(rx + d), 0}, d});
    }
    if (!ellipse)  // a band is sharp all along itself
      for (double u : {-150.0, 150.0}) probes.push_back({{u, 0}, -ry});
    int measured = 0;
    for (auto [p, d] : probes) {
      auto [x, y] = at(p);
      if (x < 4 || y < 4 || x > kChartW - 4 || y > kChartH - 4) continue;
      ++measured;
      EXPECT_NEAR(got.sharpness(x, y), 1 - expectedStrength(d, falloff), 0.08)
          << "u " << p.u << " v " << p.v << " at (" << x << ", " << y << ")";
    }
    EXPECT_GE(measured, 10);
  }
}

// A tracking layer as the face tracker hands it over: the zone keys moved onto the face (leaned by
// the face weight), which the renderer reads like any other keys.
TEST(SelectiveFocus, ZoneFollowsTheTrackedFace) {
  const double m = 256;
  FaceEvaluation face;
  // Face centre at pixel (270, 100) from the top left; sizes in units of the short side.
  face.principal = FaceGeom{270 / m, 100 / m, 0.2, 0.25, 20, 0.25, 1};
  face.unionFace = face.principal;
  const FXValues user = {{"shape", 1}, {"falloff", 0.15}, {"x", 0.15}, {"y", 0.8}, {"track", 1}};
  for (double weight : {1.0, 0.5}) {
    SCOPED_TRACE(weight);
    face.weight = weight;
    FXValues p = desenfoqueSpec().defaults;
    for (const auto& [k, v] : user) p[k] = v;
    p = zoneToFace(p, face, kChartW, kChartH);
    const Measured got = renderChart(p);
    ASSERT_FALSE(got.px.empty());
    // The zone sits where the tracker put it: sharp at its centre, the user's own spot blurred.
    const double zx = p.at("x") * kChartW, zy = p.at("y") * kChartH;
    EXPECT_GT(got.sharpness(zx, zy), 0.95);
    if (weight == 1) {
      EXPECT_GT(got.sharpness(270, 100), 0.95);  // the face itself
      EXPECT_LT(got.sharpness(0.15 * kChartW, 0.8 * kChartH), 0.05);
    } else {  // halfway between the user's spot and the face
      EXPECT_NEAR(zx, (0.15 * kChartW + 270) / 2, 6);
      EXPECT_LT(got.sharpness(270, 100), 0.95);
    }
  }
}

// The presets' pictures, under plain ASCII file names.
std::string pictureName(const std::string& preset) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"miniatura", "miniatura"}, {"sueño", "sueno"}, {"retrato", "retrato"}, {"cine anamórfico", "cine-anamorfico"}};
  for (auto [name, file] : kNames)
    if (preset == name) return file;
  ADD_FAILURE() << "no picture name for the preset " << preset;
  return "unnamed";
}

// Where the test portrait's face sits (fractions, y from the top), as the face tracker would place
// a following zone.
constexpr double kFaceX = 0.44, kFaceY = 0.26;

// Each preset on the portrait, its zone on the face: written out to be looked at, and checked to
// keep the face sharp and soften the rest.
TEST(SelectiveFocus, EveryPresetOnThePortrait) {
  auto portrait = Image::fromFile(test::fixturePath("portrait.png"));
  ASSERT_TRUE(portrait);
  const Rect e = portrait->extent();
  const std::vector<float> in = testing::pixels(*portrait);
  auto detail = [&](const std::vector<float>& px, int x0, int y0) {  // mean gradient over 48 × 48
    double sum = 0;
    for (int y = y0; y < y0 + 48; ++y)
      for (int x = x0; x < x0 + 48; ++x) {
        size_t i = (size_t(y) * 512 + x) * 4 + 1;
        sum += std::fabs(px[i] - px[i + 4]) + std::fabs(px[i] - px[i + 512 * 4]);
      }
    return sum / (48 * 48);
  };
  for (const FXPreset& preset : desenfoqueSpec().presets) {
    SCOPED_TRACE(preset.name);
    FXValues p = preset.params;
    p["x"] = kFaceX;
    p["y"] = kFaceY;
    Image out = renderDesenfoque(*portrait, p).cropped(e);
    EXPECT_TRUE(gfx::Context::shared().writePNG(out, e, outputDir() / (pictureName(preset.name) + ".png")));
    const std::vector<float> px = testing::pixels(out);
    ASSERT_EQ(px.size(), in.size());
    // The eyes keep their detail; the helmet at the bottom right loses most of it.
    EXPECT_GT(detail(px, 200, 100), 0.85 * detail(in, 200, 100));
    EXPECT_LT(detail(px, 400, 420), 0.5 * detail(in, 400, 420));
  }
}

// Every preset on a small portrait against its stored expected picture.
TEST(SelectiveFocus, PresetsMatchTheirExpectedPictures) {
  auto portrait = Image::fromFile(test::fixturePath("portrait.png"));
  ASSERT_TRUE(portrait);
  auto small = gfx::lanczosScaleTransform(*portrait, float(128 / portrait->extent().width));
  ASSERT_TRUE(small);
  const Rect e{0, 0, 128, 128};
  for (const FXPreset& preset : desenfoqueSpec().presets) {
    FXValues p = preset.params;
    p["x"] = kFaceX;
    p["y"] = kFaceY;
    EXPECT_TRUE(test::matchesExpectedPicture(renderDesenfoque(small->cropped(e), p), e, "focus",
                                             "small-" + pictureName(preset.name)));
  }
}

}  // namespace
}  // namespace tavelin
