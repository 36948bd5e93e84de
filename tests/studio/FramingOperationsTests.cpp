// Framing operations: their clamps, snaps and wraps, the pan through the view, the hint texts and
// timing, the look that keeps its framing, and which framings are saved.
#include "model/LookCoding.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

QVariant setting(const char* key) { return QSettings("Tavelin", "Tavelin").value(key); }

// A test picture of that size as the source.
void showTestPicture(Studio& s, double width, double height) {
  s.box().setTestFrame(gfx::Image::color({0.5, 0.5, 0.5, 1}).cropped({0, 0, width, height}));
}

TEST_F(StudioTest, ZoomIsHeldSnappedAndHinted) {
  struct Case {
    const char* name;
    double zoom;
    double stored;
    const char* hint;
  };
  const Case cases[] = {
      {"snaps to 1 within 0.03", 1.02, 1, "1×"},
      {"just outside the snap", 1.04, 1.04, "1×"},
      {"at most 8", 9, 8, "8×"},
      {"never below 1 on the test source", 0.5, 1, "1×"},
      {"one decimal with a comma", 1.5, 1.5, "1,5×"},
      {"halves round away from zero", 2.25, 2.25, "2,3×"},
      {"whole numbers without a decimal", 3, 3, "3×"},
      {"infinity is the largest zoom", INFINITY, 8, "8×"},
  };
  Studio& s = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.setZoom(c.zoom, true);
    EXPECT_EQ(s.framing().zoom, c.stored);
    EXPECT_EQ(s.box().framing().zoom, c.stored);
    EXPECT_EQ(s.framingHint(), c.hint);
  }
  const Framing before = s.framing();
  s.setZoom(NAN, true);
  EXPECT_EQ(s.framing(), before);
}

TEST_F(StudioTest, ZoomingOutCentresTheAxesThatCannotMoveByThePansRule) {
  // At zoom 1 a 16:9 cut of a 65×36 picture can move half a unit sideways, of 67×36 one and a
  // half: half a unit is too little for a pan, so a zoom must centre that axis as a pan does.
  struct Case {
    double width;
    double panX;
  };
  for (const Case c : {Case{64, 0}, Case{65, 0}, Case{67, 0.7}}) {
    SCOPED_TRACE(c.width);
    Studio& s = start();
    showTestPicture(s, c.width, 36);
    s.setFraming(Framing{.zoom = 2, .panX = 0.7, .panY = 0.4, .aspect = FrameAspect::w16h9});
    s.setZoom(1.02, false);
    EXPECT_EQ(s.framing().zoom, 1);
    EXPECT_EQ(s.framing().panX, c.panX);
    EXPECT_EQ(s.framing().panY, 0);
    // A pan at that zoom leaves the axis where the zoom put it.
    s.setFraming(Framing{.panX = 0.7, .aspect = FrameAspect::w16h9});
    s.pan(0, 0, 640, 360);
    EXPECT_EQ(s.framing().panX, c.panX);
  }
}

TEST_F(StudioTest, ZoomBelowOneNeedsARunningWideCamera) {
  cameras->setDevices({{"wide", "Gran angular"}});
  StudioHooks hooks;
  hooks.hookCameraEvents = [](Studio& s) { s.hookCameraEvents(); };
  Studio& s = start({}, hooks);
  EXPECT_EQ(s.minZoom(), 1);  // no camera yet
  s.boot();
  advance(0);
  ASSERT_TRUE(s.cameraActive());
  s.lensesChanged({0.5, 1, 2});
  EXPECT_EQ(s.minZoom(), 0.5);
  s.setZoom(0.4, true);
  EXPECT_EQ(s.framing().zoom, 0.5);
  EXPECT_EQ(s.framingHint(), "0,5×");
  s.lensesChanged({2});  // never above 1: the first stop only lowers the floor
  EXPECT_EQ(s.minZoom(), 1);
  EXPECT_EQ(s.framing().zoom, 1);  // raised to the new floor
  s.setUseTestSource(true);
  s.lensesChanged({0.5});
  EXPECT_EQ(s.minZoom(), 1);
}

TEST_F(StudioTest, StraightenIsHeldAndSnapsToLevel) {
  struct Case {
    double angle;
    double stored;
    const char* hint;
  };
  const Case cases[] = {
      {0.5, 0, "0°"},     {-0.59, 0, "0°"},      {0.6, 0.6, "+1°"},        {12.4, 12.4, "+12°"},
      {-50, -45, "\u221245°"}, {80, 45, "+45°"}, {-2.5, -2.5, "\u22123°"},
  };
  Studio& s = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    s.setStraighten(c.angle, true);
    EXPECT_EQ(s.framing().straighten, c.stored);
    EXPECT_EQ(s.framingHint(), c.hint);
  }
  s.setStraighten(30, false);
  EXPECT_EQ(s.framingHint(), "\u22123°");  // no hint asked: the last one stays
  s.setStraighten(NAN, true);
  EXPECT_EQ(s.framing().straighten, 30);
}

TEST_F(StudioTest, QuarterTurnsWrapAndShowTheirAngle) {
  Studio& s = start();
  s.rotateQuarter(-1);
  EXPECT_EQ(s.framing().quarter, 3);
  EXPECT_EQ(s.framingHint(), "270°");
  s.rotateQuarter(1);
  EXPECT_EQ(s.framing().quarter, 0);
  EXPECT_EQ(s.framingHint(), "0°");
  for (int i = 0; i < 4; ++i) s.rotateQuarter(1);
  EXPECT_EQ(s.framing().quarter, 0);
  EXPECT_EQ(s.framingHint(), "0°");
  s.rotateQuarter(-6);
  EXPECT_EQ(s.framing().quarter, 2);
  EXPECT_EQ(s.box().framing().quarter, 2);
}

TEST_F(StudioTest, FlipsAspectLetterboxAndResetGiveNoHint) {
  Studio& s = start();
  s.toggleFlipH();
  s.toggleFlipV();
  s.setAspect(FrameAspect::scope);
  s.toggleLetterbox();
  const Framing expected{.flipH = true, .flipV = true, .aspect = FrameAspect::scope, .letterbox = true};
  EXPECT_EQ(s.framing(), expected);
  EXPECT_EQ(s.box().framing(), expected);
  s.toggleFlipH();
  EXPECT_FALSE(s.framing().flipH);
  EXPECT_FALSE(s.framingHint());
  s.resetFraming();
  EXPECT_EQ(s.framing(), Framing::identity());
  EXPECT_EQ(s.box().framing(), Framing::identity());
}

TEST_F(StudioTest, PanFollowsTheDragThroughTheViewScale) {
  // A 64×36 picture at zoom 2 moves 16 source units sideways and 9 up or down from the centre.
  struct Case {
    const char* name;
    FrameAspect aspect;
    double dx, dy;
    double panX, panY;
  };
  const Case cases[] = {
      // Filling a 640×360 view: 10 points an output unit, 2 output units a source unit.
      {"fill: drag right and down", FrameAspect::libre, 80, 40, -4.0 / 16, 2.0 / 9},
      // A square output (36×36, travel 23 sideways) fits the view: the smaller scale, 10.
      {"fit: the smaller of the two scales", FrameAspect::square, 80, 0, -4.0 / 23, 0},
      {"held to the travel", FrameAspect::libre, -100000, 100000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Studio& s = start();
    s.setFraming(Framing{.zoom = 2, .aspect = c.aspect});
    s.pan(c.dx, c.dy, 640, 360);
    EXPECT_NEAR(s.framing().panX, c.panX, 1e-12);
    EXPECT_NEAR(s.framing().panY, c.panY, 1e-12);
    EXPECT_EQ(s.box().framing(), s.framing());
  }
  Studio& s = start();
  s.setFraming(Framing{.zoom = 2});
  for (auto [w, h] : {std::pair{0.0, 360.0}, {640.0, -1.0}, {NAN, 360.0}}) s.pan(50, 50, w, h);
  s.pan(NAN, 0, 640, 360);
  EXPECT_EQ(s.framing(), Framing{.zoom = 2});
}

TEST_F(StudioTest, HintStaysWhileGesturesComeAndGoesAfterTheLast) {
  Studio& s = start();
  int changes = 0;
  QObject::connect(&s, &Studio::framingHintChanged, [&] { ++changes; });
  s.setZoom(2, true);
  advance(0.5);
  s.setZoom(2, true);  // the same text again: still shown, its time starts over
  advance(0.5);
  EXPECT_EQ(s.framingHint(), "2×");
  s.setZoom(3, true);  // replaced at once
  EXPECT_EQ(s.framingHint(), "3×");
  advance(0.89);
  EXPECT_EQ(s.framingHint(), "3×");
  advance(0.02);
  EXPECT_FALSE(s.framingHint());
  EXPECT_EQ(changes, 3);  // shown, replaced, gone
}

TEST_F(StudioTest, GesturesAreSavedOnceAfterABurstUnlessTheFramingIsScripted) {
  {
    Studio& s = start();
    s.setZoom(2, true);
    advance(0.1);
    s.rotateQuarter(1);
    advance(0.1);
    s.setStraighten(10, true);
    advance(0.59);
    EXPECT_FALSE(setting("framing").isValid());
    advance(0.02);
    EXPECT_EQ(decodeFraming(setting("framing").toByteArray().toStdString()),
              (Framing{.zoom = 2, .quarter = 1, .straighten = 10}));
  }
  QSettings("Tavelin", "Tavelin").clear();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-framing", "zoom=2"}, {"-snapshot", "x"}}) {
    SCOPED_TRACE(args.front());
    Studio& s = start(args);
    s.setZoom(3, true);
    s.rotateQuarter(1);
    s.setFraming(Framing{.zoom = 2, .panX = 0.5});
    s.pan(10, 10, 640, 360);
    advance(2);
    EXPECT_EQ(s.box().framing(), s.framing());  // the picture follows
    EXPECT_FALSE(setting("framing").isValid());
  }
}

TEST_F(StudioTest, ALookThatKeepsItsFramingFollowsEveryChange) {
  Studio& s = start();
  EXPECT_FALSE(s.lookKeepsFraming());
  s.setZoom(2, false);
  s.setLookKeepsFraming(true);
  ASSERT_TRUE(s.lookKeepsFraming());
  EXPECT_EQ(s.look().framing, s.framing());
  s.saveLook();  // a built-in look is saved as a user look
  ASSERT_FALSE(s.hasUnsavedEdits());
  s.rotateQuarter(1);
  EXPECT_EQ(s.look().framing, s.framing());
  EXPECT_TRUE(s.hasUnsavedEdits());
  s.rotateQuarter(-1);  // back to the stored framing
  EXPECT_FALSE(s.hasUnsavedEdits());
  s.setLookKeepsFraming(false);
  EXPECT_FALSE(s.look().framing);
  s.setZoom(3, false);
  EXPECT_FALSE(s.look().framing);
}

}  // namespace
}  // namespace tavelin::testing
