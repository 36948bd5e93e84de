// Aiming at the preview: the picture's rectangle in the view, the face anchor, and what a click
// writes into a focus zone or a key light.
#include <cmath>

#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

void expectRect(const gfx::Rect& r, const gfx::Rect& expected) {
  EXPECT_NEAR(r.x, expected.x, 1e-9);
  EXPECT_NEAR(r.y, expected.y, 1e-9);
  EXPECT_NEAR(r.width, expected.width, 1e-9);
  EXPECT_NEAR(r.height, expected.height, 1e-9);
}

// The rig's test picture is 64×36.
TEST_F(StudioTest, ThePictureRectangleFillsOrFitsTheView) {
  struct Case {
    const char* name;
    Framing framing;
    double w, h;
    gfx::Rect expected;
  };
  const double fill = 200.0 / 36;  // the larger of 200/64 and 200/36
  const Case cases[] = {
      {"free aspect fills, overflowing the view", {}, 200, 200, {(200 - 64 * fill) / 2, 0, 64 * fill, 200}},
      {"a fixed aspect fits, centred", {.aspect = FrameAspect::square}, 200, 100, {50, 0, 100, 100}},
      // Placed in whole points from the view's bottom edge.
      {"a sideways turn fits", {.quarter = 1}, 100, 200, {0, 200 - 11 - 64 * 100.0 / 36, 100, 64 * 100.0 / 36}},
      // 64×26 between two bands of a 64×36 frame, ten points a pixel.
      {"letterbox bands are left out", {.aspect = FrameAspect::scope, .letterbox = true}, 640, 360, {0, 50, 640, 260}},
      {"scope without bands", {.aspect = FrameAspect::scope}, 640, 360,
       {0, std::round((360 - 26 * 640.0 / 64) / 2), 640, 260}},
      {"a view without area: the picture unscaled", {}, 0, 300, {0, 300 - 36, 64, 36}},
  };
  Studio& s = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.setFraming(c.framing);
    expectRect(s.imageRect(c.w, c.h), c.expected);
  }
}

// A focus or relighting layer of the current look, aimed at by clicks.
Uuid aimAt(Studio& s, LayerKind kind, ParamValues params = {}) {
  Look look = s.look();
  Layer layer = Layer::init(Uuid::random(), kind, std::nullopt, std::nullopt, 1);
  for (const auto& [k, v] : params) layer.params[k] = v;
  look.layers.push_back(layer);
  s.setLook(look);
  s.setFocusLayer(layer.id);
  return layer.id;
}

TEST_F(StudioTest, TheFaceAnchorSitsOnTheFaceOrWhereAFaceWouldBe) {
  Studio& s = start();
  const gfx::Rect r{10, 20, 400, 300};
  struct Case {
    const char* name;
    ParamValues params;
    double cx, cy, radius;
  };
  const Case cases[] = {
      {"no face: half across, 0.42 down", {}, 210, 20 + 0.42 * 300, 0.186 * 300},
      {"a face in full", {{"fv", 1}, {"fx", 0.7}, {"fy", 0.5}, {"fh", 0.5}}, 10 + 0.7 * 400, 20 + 0.5 * 300,
       300 * 0.5 * 0.62},
      {"half a face: halfway there", {{"fv", 0.5}, {"fx", 0.7}, {"fy", 0.62}}, 10 + 0.6 * 400, 20 + 0.52 * 300,
       300 * 0.3 * 0.62},
      {"a faint face keeps the default size", {{"fv", 0.2}, {"fh", 0.9}}, 210, 20 + 0.42 * 300, 0.186 * 300},
      {"a tiny face keeps 40 points", {{"fv", 1}, {"fh", 0.01}}, 210, 20 + 0.42 * 300, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer = Layer::init(Uuid::random(), LayerKind::luz, std::nullopt, c.params, 1);
    const Studio::FaceAnchor a = s.faceAnchor(layer, r);
    EXPECT_NEAR(a.centre.x, c.cx, 1e-9);
    EXPECT_NEAR(a.centre.y, c.cy, 1e-9);
    EXPECT_NEAR(a.radius, c.radius, 1e-9);
  }
}

TEST_F(StudioTest, AClickSwingsTheKeyLightAroundTheFace) {
  Studio& s = start();
  s.setFraming(Framing{.aspect = FrameAspect::w16h9});  // fits a 640×360 view exactly
  // A face in the middle, so small that the anchor keeps its 40 points.
  const Uuid id = aimAt(s, LayerKind::luz, {{"fv", 1}, {"fx", 0.5}, {"fy", 0.5}, {"fh", 0.01}});
  ASSERT_EQ(s.imageRect(640, 360), (gfx::Rect{0, 0, 640, 360}));
  const double cx = 320, cy = 180, radius = 40;
  struct Case {
    const char* name;
    double x, y;
    double azimuth, elevation;
  };
  const Case cases[] = {
      {"on the anchor: straight in front", cx, cy, 0, 0},
      {"one radius above: elevation 90 held to 85", cx, cy - radius, 0, 85},
      {"one radius below: held to -60", cx, cy + radius, 0, -60},
      {"half a radius right", cx + radius / 2, cy, 30, 0},
      {"one and a half radii left: behind", cx - 1.5 * radius, cy, -150, 0},
      {"three radii away: straight behind", cx + 3 * radius, cy, 180, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 tick = s.focusTick();
    s.aimFocusLayer(c.x, c.y, 640, 360);
    EXPECT_EQ(s.layer(id)->params.at("k.az"), c.azimuth);
    EXPECT_EQ(s.layer(id)->params.at("k.el"), c.elevation);
    EXPECT_EQ(s.focusTick(), tick + 1);
  }
  EXPECT_EQ(s.box().look().layers.back().params.at("k.az"), 180);
}

TEST_F(StudioTest, AClickPlacesTheFocusZoneAndStopsItFollowingTheFace) {
  Studio& s = start();
  s.setFraming(Framing{.aspect = FrameAspect::scope, .letterbox = true});
  const Uuid id = aimAt(s, LayerKind::desenfoque, {{"track", 1}});
  // The picture lies from y 50 to 310 of the 640×360 view.
  struct Case {
    double x, y;
    double fx, fy;
  };
  const Case cases[] = {{160, 115, 0.25, 0.25}, {320, 20, 0.5, 0}, {640, 350, 1, 1}, {-30, 180, 0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    s.aimFocusLayer(c.x, c.y, 640, 360);
    EXPECT_DOUBLE_EQ(s.layer(id)->params.at("x"), c.fx);
    EXPECT_DOUBLE_EQ(s.layer(id)->params.at("y"), c.fy);
    EXPECT_EQ(s.layer(id)->params.at("track"), 0);
  }
  EXPECT_EQ(s.focusTick(), 4);  // every aim counts, changed or not

  // With the free aspect the picture overflows a square view; a click still maps into 0…1.
  s.setFraming(Framing::identity());
  s.aimFocusLayer(0, 0, 400, 400);
  EXPECT_GT(s.layer(id)->params.at("x"), 0.2);
  EXPECT_EQ(s.layer(id)->params.at("y"), 0);
}

TEST_F(StudioTest, AimingWithoutALayerOrAViewDoesNothing) {
  Studio& s = start();
  s.aimFocusLayer(10, 10, 640, 360);  // no layer aimed at
  s.setFocusLayer(Uuid::random());    // one the look does not have
  s.aimFocusLayer(10, 10, 640, 360);
  const Uuid id = aimAt(s, LayerKind::desenfoque);
  const Look before = s.look();
  s.aimFocusLayer(NAN, 10, 640, 360);
  EXPECT_EQ(s.look(), before);
  EXPECT_EQ(s.focusTick(), 0);
  EXPECT_TRUE(s.layer(id));
}

}  // namespace
}  // namespace tavelin::testing
