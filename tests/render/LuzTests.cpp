// Relighting: the light directions and the light disc, what a render derives from the layer
// (centre, radius, roll, face hint), the pass-through cases, and every luz preset on the test
// portrait with the real depth and mask networks, checked for where each lamp's light falls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/DepthField.h"
#include "capture/DepthMaps.h"
#include "model/FXTables.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Context.h"
#include "render/Luz.h"
#include "render/kernels/GradingMath.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/Fixture.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

std::filesystem::path outputDir() {
  auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "luz";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(LightDirection, AnglesTurnIntoDirectionsAndRollTurnsThem) {
  struct Case {
    double az, el, roll;
    double x, y, z;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {0, 0, 0, 0, 0, 1},     {90, 0, 0, 1, 0, 0},  {-90, 0, 0, -1, 0, 0}, {0, 90, 0, 0, 1, 0},
      {180, 0, 0, 0, 0, -1},  {45, 0, 0, h, 0, h},  {90, 0, 90, 0, -1, 0}, {0, 90, 90, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const LightDirection d = lightDirection({{"k.az", c.az}, {"k.el", c.el}}, "k", c.roll);
    EXPECT_NEAR(d.x, c.x, 1e-12) << c.az << " " << c.el << " " << c.roll;
    EXPECT_NEAR(d.y, c.y, 1e-12) << c.az << " " << c.el << " " << c.roll;
    EXPECT_NEAR(d.z, c.z, 1e-12) << c.az << " " << c.el << " " << c.roll;
  }
  // Missing keys read the defaults: the fill at −60°, 10°, soft 0.8, white at 0.14.
  const auto [dir, colour] = lightVectors("f", {}, 0);
  EXPECT_NEAR(dir.x, std::sin(-60 * M_PI / 180) * std::cos(10 * M_PI / 180), 1e-12);
  EXPECT_EQ(dir.w, 0.8);
  EXPECT_NEAR(colour.x, 0.14, 1e-12);
  EXPECT_EQ(colour.w, 1);
  const auto [warmDir, warm] = lightVectors("k", {{"k.int", 2}, {"k.g", 0.5}}, 0);
  EXPECT_EQ(warm.x, 2);
  EXPECT_EQ(warm.y, 1);
  EXPECT_EQ(warmDir.w, 0.25);
}

TEST(LightDisc, PinnedPoints) {
  struct Case {
    double az, el, x, y;
  };
  const Case cases[] = {{0, 0, 0, 0}, {90, 0, 1, 0}, {0, 90, 0, -1}, {180, 0, 0, -2}, {135, 0, 2 - std::sqrt(0.5), 0},
                        {-90, 0, -1, 0}};
  for (const Case& c : cases) {
    const gfx::Point p = lightDiscPoint(c.az, c.el);
    EXPECT_NEAR(p.x, c.x, 1e-9) << c.az << " " << c.el;
    EXPECT_NEAR(p.y, c.y, 1e-9) << c.az << " " << c.el;
  }
  // At radius 2 and beyond: straight behind.
  for (auto [x, y] : {std::pair{2.0, 0.0}, std::pair{0.0, 3.0}, std::pair{-2.5, 0.0}, std::pair{1.5, -2.0}}) {
    const auto [az, el] = lightAngles(x, y);
    EXPECT_NEAR(std::fabs(az), 180, 1e-9) << x << " " << y;
    EXPECT_NEAR(el, 0, 1e-9) << x << " " << y;
  }
  EXPECT_NEAR(lightAngles(-2.5, 0).first, -180, 1e-9);
}

TEST(LightDisc, AnglesAndPointsInvertEachOther) {
  for (double az = -180; az <= 180; az += 7.5)
    for (double el = -89.5; el <= 89.5; el += 4.5) {
      const gfx::Point p = lightDiscPoint(az, el);
      const auto [a, e] = lightAngles(p.x, p.y);
      double da = std::remainder(a - az, 360.0);
      EXPECT_NEAR(da, 0, 0.01) << az << " " << el;
      EXPECT_NEAR(e, el, 0.01) << az << " " << el;
    }
  // And points of the disc through their angles back to themselves.
  for (double x = -1.95; x <= 1.95; x += 0.15)
    for (double y = -1.95; y <= 1.95; y += 0.15) {
      if (std::hypot(x, y) >= 1.999) continue;
      const auto [az, el] = lightAngles(x, y);
      const gfx::Point p = lightDiscPoint(az, el);
      EXPECT_NEAR(p.x, x, 1e-6) << x << " " << y;
      EXPECT_NEAR(p.y, y, 1e-6) << x << " " << y;
    }
}

TEST(LuzPlan, WithoutAFaceTheLightSitsAboveTheMiddle) {
  const LuzPlan p = planLuz({10, 20, 1280, 720}, {}, false);
  ASSERT_TRUE(p.renders);
  EXPECT_EQ(p.m, 720);
  EXPECT_DOUBLE_EQ(p.vectors[1].x, 640);
  EXPECT_DOUBLE_EQ(p.vectors[1].y, 0.58 * 720);
  EXPECT_DOUBLE_EQ(p.vectors[1].z, 0.3 * 720 * 2.4);
  EXPECT_DOUBLE_EQ(p.vectors[1].w, 0.4 * 0.35);        // focus: max(0.4, 0) × foco
  EXPECT_FALSE(p.faceHint);
  // No roll: the key's direction is the bare angles' (60°, 30°).
  EXPECT_NEAR(p.vectors[4].x, std::sin(M_PI / 3) * std::cos(M_PI / 6), 1e-12);
  EXPECT_NEAR(p.vectors[4].y, 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(p.vectors[0].w, 720 * 1.6);               // relief
  EXPECT_DOUBLE_EQ(p.vectors[3].z, 0.07 * 720 * (0.85 + 0.4));  // shadow length
  EXPECT_DOUBLE_EQ(p.vectors[2].w, 0.35 * 6 + 0.5);
  EXPECT_DOUBLE_EQ(p.margin, 0.03 * 720 + 0.07 * 720 * 1.25 + 4);
  for (const Rect& tiny : {Rect{0, 0, 2, 100}, Rect{0, 0, 100, 1.5}, Rect::infinite(), Rect{0, 0, NAN, 5}})
    EXPECT_FALSE(planLuz(tiny, {}, false).renders);
}

TEST(LuzPlan, AFaceMovesTheCentreByItsWeightAndNamesItselfAboveAThird) {
  const Rect e{0, 0, 1280, 720};
  FXValues face = {{"fx", 0.3}, {"fy", 0.3}, {"fh", 0.25}, {"fw", 0.3}, {"froll", 20}};
  LuzPlan p = planLuz(e, face, false);
  EXPECT_DOUBLE_EQ(p.vectors[1].x, (0.5 - 0.2 * 0.3) * 1280);
  EXPECT_DOUBLE_EQ(p.vectors[1].y, (1 - (0.42 - 0.12 * 0.3)) * 720);
  EXPECT_FALSE(p.faceHint);  // weight 0.3: not yet
  // The rig turns with the head, by the face's weight.
  const LightDirection turned = lightDirection(luzDefaults(), "k", 20 * 0.3);
  EXPECT_NEAR(p.vectors[4].x, turned.x, 1e-12);
  EXPECT_NEAR(p.vectors[4].y, turned.y, 1e-12);

  face["fw"] = 1;
  p = planLuz(e, face, false);
  ASSERT_TRUE(p.faceHint);
  const double ch = 0.25 * 720 * 1.6, cw = ch * 518 / 392;
  EXPECT_NEAR(p.faceHint->height, ch / 720, 1e-12);
  EXPECT_NEAR(p.faceHint->width, cw / 1280, 1e-12);
  EXPECT_NEAR(p.faceHint->midX(), 0.3, 1e-12);
  EXPECT_NEAR(p.faceHint->midY(), 0.7, 1e-12);  // from the bottom
  EXPECT_DOUBLE_EQ(p.vectors[1].z, 0.25 * 720 * 2.4);
  EXPECT_DOUBLE_EQ(p.vectors[1].w, 0.35);

  // "-luzNoFace": no hint, the light still follows.
  const LuzPlan noFace = planLuz(e, face, true);
  EXPECT_FALSE(noFace.faceHint);
  EXPECT_EQ(noFace.vectors[1].x, p.vectors[1].x);
  // A small face: the radius floor, and a hint fh × m × 1.6 high.
  face["fh"] = 0.05;
  p = planLuz(e, face, false);
  EXPECT_DOUBLE_EQ(p.vectors[1].z, 0.12 * 720 * 2.4);
  ASSERT_TRUE(p.faceHint);
  EXPECT_NEAR(p.faceHint->height * 720, 0.05 * 720 * 1.6, 1e-9);
  face["fh"] = 0.02;
  EXPECT_FALSE(planLuz(e, face, false).faceHint);
}

// A depth network that sees a ramp in every picture.
struct RampDepth final : vision::DepthEstimator {
  vision::ModelResult estimate(const gfx::BitmapView&) override {
    auto bytes = std::make_shared<std::vector<uint8_t>>(depth::kCount * 4);
    float* v = reinterpret_cast<float*>(bytes->data());
    for (size_t k = 0; k < depth::kCount; ++k) v[k] = float(k % depth::kWidth);
    return {vision::Plane{depth::kWidth, depth::kHeight, depth::kWidth * 4, vision::PlaneFormat::float32, bytes},
            std::nullopt};
  }
};

DepthField::Services fakeServices(bool withModel) {
  DepthField::Services s;
  s.loadDepthModel = [withModel] {
    DepthField::ModelLoad load;
    load.status = withModel ? DepthField::ModelLoad::Status::loaded : DepthField::ModelLoad::Status::missing;
    if (withModel) load.model = std::make_unique<RampDepth>();
    return load;
  };
  s.makeSegmenter = [] { return std::unique_ptr<vision::PersonSegmenter>(); };
  s.console = [](std::string_view) {};
  s.snapshot = false;
  return s;
}

Image flat(double w, double h) { return Image::color({0.2, 0.3, 0.4, 1}).cropped({0, 0, w, h}); }

TEST(RenderLuz, PassesThePictureThroughWithoutDepthForItsAspect) {
  DepthField field(fakeServices(true));
  DepthField::ThreadScope scope(field);
  const Image tiny = flat(2, 300);
  EXPECT_TRUE(renderLuz(tiny, {}).sameRecipe(tiny));
  const Image picture = flat(1280, 720);
  EXPECT_TRUE(renderLuz(picture, {}).sameRecipe(picture));  // no pass yet
  ASSERT_TRUE(field.compute(flat(1920, 1080)));
  const Image lit = renderLuz(picture, {});
  EXPECT_FALSE(lit.sameRecipe(picture));
  EXPECT_EQ(lit.extent(), picture.extent());
  const Image other = flat(1024, 768);
  EXPECT_TRUE(renderLuz(other, {}).sameRecipe(other));  // measured at another aspect
  // An offset picture comes back where it was, at its rounded size.
  const Image offset = Image::color({0.2, 0.3, 0.4, 1}).cropped({100, 50, 1280.4, 720.2});
  EXPECT_EQ(renderLuz(offset, {}).extent(), (Rect{100, 50, 1280, 720}));
}

TEST(RenderLuz, EveryRenderNamesTheFaceOrClearsIt) {
  DepthField field(fakeServices(false));
  DepthField::ThreadScope scope(field);
  field.setFaceHint(Rect{0.1, 0.1, 0.2, 0.2});
  renderLuz(flat(640, 480), {});  // "track" off: no face keys
  EXPECT_FALSE(field.faceHint());
  renderLuz(flat(640, 480), {{"fx", 0.5}, {"fy", 0.4}, {"fh", 0.3}, {"fw", 1}});
  ASSERT_TRUE(field.faceHint());
  EXPECT_NEAR(field.faceHint()->height, 0.3 * 480 * 1.6 / 480, 1e-12);
  renderLuz(flat(640, 480), {{"fx", 0.5}, {"fy", 0.4}, {"fh", 0.3}, {"fw", 0.2}});
  EXPECT_FALSE(field.faceHint());
}

// --- every preset on the portrait ------------------------------------------------------------

Image portrait() {
  auto img = Image::fromFile(test::fixturePath("portrait.png"));
  if (!img) ADD_FAILURE() << "portrait.png does not decode";
  return img.value_or(Image());
}

// The face of portrait.png as the face tracker reports it: centre from the left and from the top
// as fractions of the picture, height in units of the shorter side, fully tracked.
FXValues trackedFace() {
  return {{"fx", 225.0 / 512}, {"fy", 133.5 / 512}, {"fh", 107.0 / 512}, {"fw", 1.0}, {"froll", 0.0}};
}

// Regions of the portrait marked by hand (pixels, y down): the face's halves and middle, a
// stretch of wall.
const gfx::Rect kFaceLeft{186, 95, 34, 80}, kFaceRight{230, 95, 34, 80}, kFaceMiddle{205, 100, 40, 70};
const gfx::Rect kWall{300, 20, 50, 110};

// A picture's light in the colour of one lamp: each pixel's channels weighed by that colour.
struct Light {
  std::vector<float> px;  // RGBA per pixel, top row first
  int w = 0;
  explicit Light(const Image& img) : px(testing::pixels(img)), w(int(img.extent().width)) {}
  double at(size_t k, const Vec4& c) const { return c.x * px[4 * k] + c.y * px[4 * k + 1] + c.z * px[4 * k + 2]; }
  double mean(const gfx::Rect& r, const Vec4& c) const {
    double s = 0;
    int n = 0;
    for (int y = int(r.y); y < int(r.maxY()); ++y)
      for (int x = int(r.x); x < int(r.maxX()); ++x, ++n) s += at(size_t(y) * size_t(w) + size_t(x), c);
    return n ? s / n : 0;
  }
  double mean(const std::vector<size_t>& pixels, const Vec4& c) const {
    double s = 0;
    for (size_t k : pixels) s += at(k, c);
    return pixels.empty() ? 0 : s / double(pixels.size());
  }
};

// The pixels just inside the head's outline on one side (rows 40 … 110), from the person mask.
std::vector<size_t> edgeBand(const std::vector<float>& mask, bool right) {
  std::vector<size_t> band;
  for (int y = 40; y < 110; ++y) {
    const int gy = std::min(depth::kHeight - 1, int((y + 0.5) * depth::kHeight / 512));
    int edge = -1;
    for (int x = right ? 511 : 0; right ? x >= 0 : x < 512; x += right ? -1 : 1) {
      const int gx = std::min(depth::kWidth - 1, int((x + 0.5) * depth::kWidth / 512));
      if (mask[size_t(gy) * depth::kWidth + size_t(gx)] > 0.5f) {
        edge = x;
        break;
      }
    }
    if (edge < 0) continue;
    for (int k = 2; k < 9; ++k) band.push_back(size_t(y) * 512 + size_t(right ? edge - k : edge + k));
  }
  return band;
}

TEST(LuzPresets, EveryPresetLightsTheFaceWhereItsLampsStand) {
  ASSERT_TRUE(base::resourcePath(vision::kDepthModelResource) && base::resourcePath(vision::kSegmentationModelResource))
      << "the depth and mask models are not in the bundle resources: run scripts/install-models.sh and build";
  DepthField field(DepthField::Services{.measuresEveryCall = true});
  DepthField::ThreadScope scope(field);
  const Image picture = portrait();
  const Rect r = picture.extent();
  ASSERT_EQ(r, (Rect{0, 0, 512, 512}));
  gfx::Context::shared().writePNG(picture, r, outputDir() / "original.png");
  const Light before(picture);
  const Vec4 luma{0.2126, 0.7152, 0.0722, 0};

  for (const FXPreset& preset : luzSpec().presets) {
    FXValues params = luzSpec().presetValues(preset.name);
    for (const auto& [k, v] : trackedFace()) params[k] = v;
    const Image lit = renderLuz(picture, params);
    ASSERT_EQ(lit.extent(), r);
    EXPECT_TRUE(gfx::Context::shared().writePNG(lit, r, outputDir() / (preset.name + ".png")));
    const std::vector<float> mask = field.passState().mask;
    ASSERT_EQ(mask.size(), depth::kCount);

    const Light after(lit);
    auto value = [&](const std::string& key) { return luzParam(key, params); };
    auto colour = [&](const char* p) { return Vec4{value(std::string(p) + ".r"), value(std::string(p) + ".g"), value(std::string(p) + ".b"), 0}; };
    // How much brighter a region became, in a lamp's colour.
    auto gain = [&](const auto& region, const Vec4& c) { return after.mean(region, c) / before.mean(region, c); };
    const std::vector<size_t> bandL = edgeBand(mask, false), bandR = edgeBand(mask, true);
    const double middle = gain(kFaceMiddle, luma);
    SCOPED_TRACE(preset.name + ": face left " + std::to_string(gain(kFaceLeft, luma)) + ", right " +
                 std::to_string(gain(kFaceRight, luma)) + ", middle " + std::to_string(middle) + ", edge left " +
                 std::to_string(gain(bandL, luma)) + ", edge right " + std::to_string(gain(bandR, luma)) + ", wall " +
                 std::to_string(gain(kWall, luma)));
    ASSERT_GT(bandL.size(), 200u);
    ASSERT_GT(bandR.size(), 200u);
    // A key in front of the subject lights the half of the face it stands on, in its colour.
    const double keyAz = value("k.az");
    if (std::fabs(keyAz) < 100 && std::fabs(std::sin(keyAz * M_PI / 180)) > 0.3) {
      const double toward = gain(keyAz > 0 ? kFaceRight : kFaceLeft, colour("k"));
      const double away = gain(keyAz > 0 ? kFaceLeft : kFaceRight, colour("k"));
      EXPECT_GT(toward, 1.08 * away);
    }
    // A strong fill from the other side does the same on its side, in its colour.
    const double fillAz = value("f.az");
    if (value("f.int") > 0.5 && std::fabs(std::sin(fillAz * M_PI / 180)) > 0.3) {
      const double toward = gain(fillAz > 0 ? kFaceRight : kFaceLeft, colour("f"));
      const double away = gain(fillAz > 0 ? kFaceLeft : kFaceRight, colour("f"));
      EXPECT_GT(toward, 1.08 * away);
    }
    // A lamp behind the subject rims the edge on its side more than it lights the face.
    for (const char* p : {"k", "r"}) {
      const double az = value(std::string(p) + ".az"), i = value(std::string(p) + ".int");
      if (std::fabs(az) < 120 || i < 0.4 || std::fabs(std::sin(az * M_PI / 180)) < 0.25) continue;
      EXPECT_GT(gain(az > 0 ? bandR : bandL, colour(p)), 1.1 * gain(kFaceMiddle, colour(p))) << p;
    }
    // The shadow side stays out of black.
    EXPECT_GT(std::min(gain(kFaceLeft, luma), gain(kFaceRight, luma)), 0.12);
    // The wall falls to its own level, below the face's.
    if (value("fondo") < 0.7) {
      EXPECT_LT(gain(kWall, luma), middle);
    }
  }
  if (auto packed = field.packed()) {
    // Depth in red, mask in green, picture detail in blue, to look at.
    const Rect pr{0, 0, packed->width, packed->height};
    gfx::Context::shared().writePNG(packed->geo, pr, outputDir() / "packed-geo.png");
    gfx::Context::shared().writePNG(packed->wide, pr, outputDir() / "packed-wide.png");
  }
  FXValues normals = luzSpec().presetValues("estudio");
  for (const auto& [k, v] : trackedFace()) normals[k] = v;
  normals["normales"] = 1;
  const Image normalView = renderLuz(picture, normals);
  gfx::Context::shared().writePNG(normalView, r, outputDir() / "normales.png");
  // The middle of a face looks at the camera: the network's coarse depth, peaked off the face's
  // middle, must not tilt it into two halves split down the nose.
  const std::vector<float> n = testing::pixels(normalView);
  int tilted = 0, count = 0;
  for (int y = int(kFaceMiddle.y); y < int(kFaceMiddle.maxY()); ++y)
    for (int x = int(kFaceMiddle.x); x < int(kFaceMiddle.maxX()); ++x, ++count) {
      const float red = n[4 * (size_t(y) * 512 + size_t(x))];
      const double nx = 2 * kernels::toPerceptual(red) - 1;
      if (std::fabs(nx) > 0.35) ++tilted;
    }
  EXPECT_LT(double(tilted) / count, 0.4) << tilted << " of " << count << " face pixels turned sideways";
}

}  // namespace
}  // namespace tavelin
