// The face tracker's rules on a scripted detector and tracker: when it measures, the detection
// pictures, the thresholds and ties, the tracking bridge and its window, the count reports, the
// statistics and debug lines, and inputs that must not break it.
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include <pthread.h>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/FaceTracker.h"
#include "platform/base/MainQueue.h"
#include "tests/capture/support/FaceFakes.h"

using namespace tavelin;
using tavelin::testing::FaceRig;
using vision::FaceObservation;
using vision::NormalizedRect;

namespace {

Look plainLook() { return Look{}; }
Look chiaroLook() {
  Look l;
  l.setValue(Param::chiaro, 0.4);
  return l;
}

// A plain colour has no bounds of its own, so the crop gives the picture its extent. x and y move
// that extent's origin, which lets a test check that measurements do not depend on where the
// picture lies.
gfx::Image picture(double w, double h, double x = 0, double y = 0) {
  return gfx::Image::color({0.4, 0.4, 0.4, 1}).cropped({x, y, w, h});
}

// The default confidence of 0.9 lies well above the detection threshold, so a test that passes
// only a box is about the box. The roll is in radians, and none means that the detector found no
// roll.
FaceObservation seen(NormalizedRect box, double confidence = 0.9, std::optional<double> roll = std::nullopt) {
  return FaceObservation{box, confidence, roll};
}

const NormalizedRect kBox{0.4, 0.4, 0.2, 0.3};

// No track value leaves the key out of the layer, so the catalogue default decides. That is a
// different case from a stored 0, which turns tracking off.
Layer withTrack(LayerKind kind, std::optional<double> track, bool enabled = true) {
  Layer l;
  l.kind = kind;
  l.enabled = enabled;
  if (track) l.params["track"] = *track;
  return l;
}

}  // namespace

TEST(FaceNeeds, ChiaroscuroOrAnEnabledTrackingLayer) {
  struct Case {
    const char* name;
    std::vector<Layer> layers;
    double chiaro;
    bool needs;
  };
  // The track-off row holds 0.5 as well as 0, so a layer tracks only above one half. The last two
  // rows carry a full track value of 1, so only the disabled flag and the layer kind can make them
  // false.
  const Case cases[] = {
      {"nothing", {}, 0, false},
      {"chiaroscuro", {}, 0.1, true},
      {"focus layer, catalogue default track", {withTrack(LayerKind::desenfoque, std::nullopt)}, 0, true},
      {"relighting layer tracking", {withTrack(LayerKind::luz, 1)}, 0, true},
      {"track off", {withTrack(LayerKind::desenfoque, 0.5), withTrack(LayerKind::luz, 0)}, 0, false},
      {"disabled", {withTrack(LayerKind::desenfoque, 1, false)}, 0, false},
      {"other kind with a track key", {withTrack(LayerKind::grano, 1)}, 0, false},
  };
  for (const Case& c : cases) {
    Look look;
    look.layers = c.layers;
    look.setValue(Param::chiaro, c.chiaro);
    EXPECT_EQ(lookNeedsFaces(look), c.needs) << c.name;
  }
}

// The provider reads the look by reference, so assigning to it between clock moves changes what
// the next tick sees. Many ticks pass before 1001 but -1 is reported once. Switching to a
// measuring look gives 0, as no reply is scripted, and switching back gives -1 again because the
// count changed.
TEST(FaceTicks, ALookWithoutFacesReportsMinusOneOnceAndNeverAsksForAPicture) {
  FaceRig rig;
  Look look = plainLook();
  int pictures = 0;
  rig.tracker().start([&] { return look; }, [&] {
    ++pictures;
    return picture(640, 360);
  });
  rig.advanceTo(1001);
  EXPECT_EQ(rig.counts, std::vector<int>{-1});
  EXPECT_EQ(pictures, 0);
  EXPECT_TRUE(rig.detections->sizes.empty());
  look = chiaroLook();
  rig.advanceTo(1002);
  look = plainLook();
  rig.advanceTo(1003);
  EXPECT_EQ(rig.counts, (std::vector<int>{-1, 0, -1}));
  EXPECT_EQ(pictures, 15);  // one a tick while measuring
}

TEST(FaceTicks, TicksStartAfterAFifthOfASecondAtFifteenASecondAndASecondStartChangesNothing) {
  FaceRig rig;
  int first = 0, second = 0;
  rig.tracker().start([&] { ++first; return std::optional<Look>(); }, nullptr);
  rig.tracker().start([&] { ++second; return std::optional<Look>(); }, nullptr);
  rig.advanceTo(1000.199);
  EXPECT_EQ(first, 0);
  // The sixteenth tick would fall at 0.2 + 15/15 = 1.2 s, so stopping a microsecond short of it
  // leaves exactly 15. The second provider stays at 0 because the first start keeps its own
  // providers.
  rig.advanceTo(1000.2 + 1.0 - 1e-6);  // ticks at 0.2 + k/15 for k = 0...14
  EXPECT_EQ(first, 15);
  EXPECT_EQ(second, 0);
}

TEST(FaceTicks, TheRealTimerTicksOnTheFacesQueueAndReportsOnTheMainQueue) {
  // Count reports are posted to the main queue, so the test thread must become that queue's thread
  // before the tracker starts. Otherwise runUntil below could not deliver them here.
  base::mainQueue().adoptCurrentThread();
  // Declared before the tracker, so they outlive its ticks.
  std::vector<int> counts;
  bool onMain = true;
  // Atomic because the look provider raises it on the faces queue while the wait condition reads
  // it on the test thread. The vector and the flag need no such care, as only main-queue callbacks
  // write them.
  std::atomic<int> ticks{0};
  std::string thread;
  std::mutex m;
  FaceTracker::Services s;
  // No scheduler is set in these services, unlike in the rig, so the tracker runs on its real
  // timer.
  s.detector = std::make_unique<tavelin::testing::ScriptedDetector>(std::make_shared<tavelin::testing::DetectorScript>());
  s.console = [](std::string_view) {};
  FaceTracker ft(std::move(s));
  ft.onCount = [&](int n) {
    counts.push_back(n);
    onMain = onMain && base::mainQueue().isCurrent();
  };
  ft.start([&] {
    // Linux limits a thread name to 16 bytes with its terminator, so this buffer holds any name.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard g(m);
    thread = name;
    ++ticks;
    return plainLook();
  }, nullptr);
  // Waiting for three ticks and not just the first report gives a wrongly repeated -1 a chance to
  // show up. The limit of 5 s only matters when ticks or reports never come.
  EXPECT_TRUE(base::mainQueue().runUntil([&] { return ticks >= 3 && !counts.empty(); }, 5));
  // Ticks may still be running, so the name is read under the lock. The guard is declared after
  // the tracker and so is released before the tracker is destroyed, and a tick waiting for the
  // mutex can finish.
  std::lock_guard g(m);
  EXPECT_EQ(thread, "tavelin.faces");
  EXPECT_EQ(counts, std::vector<int>{-1});
  EXPECT_TRUE(onMain);
}

TEST(FaceTicks, ProvidersThatGiveNothingAreALookWithoutFacesAndAnEmptyPicture) {
  {
    FaceRig rig;
    rig.tracker().start(nullptr, nullptr);
    rig.advanceTo(1001);
    EXPECT_EQ(rig.counts, std::vector<int>{-1});
  }
  FaceRig rig;
  rig.tracker().start([] { return chiaroLook(); }, [] { return std::optional<gfx::Image>(); });
  // Only the tick at 1000.2 has run by now, as the next is due at about 1000.267. It counts as a
  // tick and a miss and reports 0, yet the detector is never called without a picture.
  rig.advanceTo(1000.25);
  EXPECT_EQ(rig.counts, std::vector<int>{0});
  const auto s = rig.tracker().stats();
  EXPECT_EQ(s.ticks, 1);
  EXPECT_EQ(s.misses, 1);
  EXPECT_TRUE(rig.detections->sizes.empty());
}

TEST(FaceTicks, TheFirstMeasuringTickReportsEvenZeroThenOnlyChanges) {
  FaceRig rig;
  // One reply for each of five ticks. The fourth is a miss after a face, so it runs the tracking
  // bridge, and the single empty step below makes that bridge lose the face. The count therefore
  // falls to 0 at once instead of being held at 1.
  rig.detections->replies = {{}, {seen(kBox)}, {seen(kBox)}, {}, {}};
  rig.tracking->steps = {std::nullopt};
  rig.tracker().start([] { return chiaroLook(); }, [] { return picture(640, 360); });
  // Half a tick past the fifth one, at 0.2 + 4/15, so rounding in the clock cannot add or remove a
  // tick.
  rig.advanceTo(1000.2 + 4.5 / 15);
  EXPECT_EQ(rig.counts, (std::vector<int>{0, 1, 0}));
}

TEST(FaceDetection, PicturesAreScaledDownToTheirBuffersAndTinyOnesAreNotMeasured) {
  struct Case {
    const char* name;
    gfx::Image picture;
    // None means that the detector must not be called at all.
    std::optional<std::pair<int, int>> buffer;
    // The size in the frame is that of the picture itself and not of the scaled buffer. It stays
    // zero when the picture is not measured.
    PictureSize size;
  };
  // The longer side is limited to 512 and neither side of the buffer goes below 16: 1920×1080
  // shrinks by 512/1920 to 512×288, while the strip's height of 20 would shrink to about 0.1 and
  // is raised to 16. Small pictures are not enlarged beyond that minimum. A shorter side of 9 is
  // still measured, one of 8 is not.
  const Case cases[] = {
      {"1920×1080", picture(1920, 1080), std::pair{512, 288}, {1920, 1080}},
      {"400×300 kept", picture(400, 300), std::pair{400, 300}, {400, 300}},
      {"12×9 raised to 16", picture(12, 9), std::pair{16, 16}, {12, 9}},
      {"10×10", picture(10, 10), std::pair{16, 16}, {10, 10}},
      {"far from the origin", picture(1280, 720, -5000, 3000), std::pair{512, 288}, {1280, 720}},
      {"a long strip", picture(100000, 20), std::pair{512, 16}, {100000, 20}},
      {"6×100", picture(6, 100), std::nullopt, {}},
      {"9×8", picture(9, 8), std::nullopt, {}},
      {"unbounded", gfx::Image::color({1, 1, 1, 1}), std::nullopt, {}},
      {"empty", gfx::Image(), std::nullopt, {}},
      {"not a number", gfx::Image::color({1, 1, 1, 1}).cropped({0, 0, NAN, 100}), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the recorded sizes to this one call and leaves no bridge from
    // the case before.
    FaceRig rig;
    const FaceFrame f = rig.tracker().detect(c.picture, 5);
    EXPECT_EQ(f.size, c.size) << c.name;
    EXPECT_TRUE(f.faces.empty()) << c.name;
    EXPECT_EQ(f.t, 5) << c.name;
    if (c.buffer) {
      ASSERT_EQ(rig.detections->sizes.size(), 1u) << c.name;
      EXPECT_EQ(rig.detections->sizes[0], *c.buffer) << c.name;
    } else {
      EXPECT_TRUE(rig.detections->sizes.empty()) << c.name;
    }
  }
  FaceRig rig;
  // A buffer needs whole, finite, positive sides. Zero, a fraction, infinity and NaN are refused
  // before anything is allocated for them.
  EXPECT_FALSE(rig.tracker().pixelBuffer(0, 16));
  EXPECT_FALSE(rig.tracker().pixelBuffer(16.5, 16));
  EXPECT_FALSE(rig.tracker().pixelBuffer(INFINITY, 16));
  EXPECT_FALSE(rig.tracker().pixelBuffer(NAN, 16));
  auto a = rig.tracker().pixelBuffer(64, 32), b = rig.tracker().pixelBuffer(64, 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);  // reused while the size stays
  EXPECT_NE(rig.tracker().pixelBuffer(32, 64)->pixels, a->pixels);
}

TEST(FaceDetection, MapsBoxesToShortSideUnitsWithTheirRollAndKeepsOnlyConfidentPlausibleOnes) {
  FaceRig rig;
  // Ninety degrees in radians. The sign turns over on the way out: a detector roll of +π/2 becomes
  // an angle of -90, and -π/2 becomes 90.
  const double halfTurn = std::numbers::pi / 2;
  // Eight observations in one reply, of which the first three survive in their order. The third
  // has 0.51 and the fourth exactly 0.5, which pins the confidence limit from both sides.
  rig.detections->replies = {{
      seen({0.25, 0.5, 0.125, 0.25}, 0.9, halfTurn),
      seen({0.5, 0.1, 0.1, 0.2}, 0.6, -halfTurn),
      seen({0.7, 0.1, 0.1, 0.2}, 0.51),
      seen(kBox, 0.5),                              // not above one half
      seen({NAN, 0.1, 0.1, 0.1}),                   // broken
      seen({0.2, 0.2, 0, 0.1}),                     // empty
      seen({-0.5, 0.2, 0.3, 0.1}),                  // wholly left of the picture
      seen({0.1, 1.0, 0.2, 0.2}),                   // wholly above it
  }};
  // A 1920×1080 picture whose extent starts at (100, 50).
  const FaceFrame f = rig.tracker().detect(picture(1920, 1080, 100, 50), 7);
  ASSERT_EQ(f.faces.size(), 3u);
  // Box (128...192, 144...216) of 512×288, y up → (480...720, 540...810) in the picture.
  const FaceGeom& a = f.faces[0];
  // Lengths are divided by the short side, 1080, on both axes. The centre is at x = (480 + 720) /
  // 2 = 600, or 0.556. The extent's origin of (100, 50) does not enter the result.
  EXPECT_NEAR(a.cx, 600.0 / 1080, 1e-9);
  // The detector's y points up and the geometry's points down, so the centre height of 675 is
  // taken from 1080, giving 405 / 1080 = 0.375.
  EXPECT_NEAR(a.cy, (1080 - 675.0) / 1080, 1e-9);
  EXPECT_NEAR(a.w, 240.0 / 1080, 1e-9);
  EXPECT_NEAR(a.h, 0.25, 1e-9);
  EXPECT_DOUBLE_EQ(a.fh, a.h);
  EXPECT_EQ(a.count, 1);
  EXPECT_NEAR(a.angle, -90, 1e-9);
  EXPECT_NEAR(f.faces[1].angle, 90, 1e-9);
  EXPECT_EQ(f.faces[2].angle, 0);  // no roll, and no principal face yet
  EXPECT_FALSE(f.tracked);
  ASSERT_EQ(rig.tracking->seeds.size(), 1u);
}

TEST(FaceBridge, SeedsOnTheLargestFaceAndTheFirstOfEqualOnes) {
  FaceRig rig;
  // a and b have the same size, while c is 0.01 taller at the same width. The first detection must
  // therefore settle a tie and the second must pick the last face in the list.
  const NormalizedRect a{0.1, 0.1, 0.2, 0.2}, b{0.6, 0.1, 0.2, 0.2}, c{0.6, 0.5, 0.2, 0.21};
  rig.detections->replies = {{seen(a), seen(b)}, {seen(a), seen(b), seen(c)}};
  rig.tracker().detect(picture(640, 360), 1);
  rig.tracker().detect(picture(640, 360), 2);
  EXPECT_EQ(rig.tracking->seeds, (std::vector<NormalizedRect>{a, c}));
  EXPECT_EQ(rig.tracking->trackCalls, 0);  // seeding never runs the tracker
}

TEST(FaceBridge, RunsOnMissesWithinItsWindowOnTheSeededGeometryAndDropsOnAWeakStep) {
  FaceRig rig;
  FaceTracker& ft = rig.tracker();
  rig.detections->replies = {{seen(kBox, 0.9, -20 * std::numbers::pi / 180)}};
  const gfx::Image pic = picture(640, 360);
  // Both calls are needed: detect seeds the bridge from the face it found, and update passes the
  // frame to the principal track, whose angle a bridged face takes later. The roll of -20° becomes
  // an angle of +20.
  ft.update(ft.detect(pic, 1000));
  ASSERT_TRUE(ft.bridgeSeeded());

  // 1.19 s later a miss runs the tracker; its face takes the principal track's angle.
  rig.tracking->steps = {vision::TrackedObject{{0.42, 0.4, 0.2, 0.3}, 0.46}};
  FaceFrame bridged = ft.detect(pic, 1001.19);
  EXPECT_TRUE(bridged.tracked);
  ASSERT_EQ(bridged.faces.size(), 1u);
  EXPECT_NEAR(bridged.faces[0].angle, 20, 1e-9);
  // The box centre is 0.42 + 0.1 = 0.52 of the 512-pixel buffer, or 266.24. Dividing by the scale
  // 512/640 = 0.8 gives 332.8 picture pixels, and by the short side 360 about 0.924.
  EXPECT_NEAR(bridged.faces[0].cx, (0.52 * 512) / 0.8 / 360, 1e-9);
  ft.update(bridged);
  EXPECT_EQ(ft.stats().bridged, 1);

  // A picture of another size is not bridged, and the request stays.
  EXPECT_TRUE(ft.detect(picture(400, 300), 1001.3).faces.empty());
  // 1.2 s after the bridged face: not run, still stored.
  EXPECT_TRUE(ft.detect(pic, 1001.19 + 1.2000001).faces.empty());
  // Still the one call from the bridged miss, so neither the picture of another size nor the late
  // miss reached the tracker.
  EXPECT_EQ(rig.tracking->trackCalls, 1);
  EXPECT_TRUE(ft.bridgeSeeded());

  // Fresh detection, then a step of exactly 0.45: dropped, and nothing runs after.
  rig.detections->replies = {{seen(kBox)}};
  ft.update(ft.detect(pic, 1003));
  rig.tracking->steps = {vision::TrackedObject{kBox, 0.45}};
  EXPECT_TRUE(ft.detect(pic, 1003.1).faces.empty());
  EXPECT_FALSE(ft.bridgeSeeded());
  EXPECT_TRUE(ft.detect(pic, 1003.2).faces.empty());
  EXPECT_EQ(rig.tracking->trackCalls, 2);

  // A step that lost the object, or lost it outside the picture, drops the bridge as well.
  for (std::optional<vision::TrackedObject> step :
       {std::optional<vision::TrackedObject>(), std::optional(vision::TrackedObject{{1.5, 0.4, 0.2, 0.3}, 0.9}),
        std::optional(vision::TrackedObject{{NAN, 0.4, 0.2, 0.3}, 0.9})}) {
    // Each pass needs a new detection, because the step before has dropped the bridge and there
    // would be nothing left to run.
    rig.detections->replies = {{seen(kBox)}};
    ft.update(ft.detect(pic, 1004));
    rig.tracking->steps = {step};
    EXPECT_TRUE(ft.detect(pic, 1004.1).faces.empty());
    EXPECT_FALSE(ft.bridgeSeeded());
  }

  // A seed the tracker refuses leaves no request.
  rig.tracking->seedFails = true;
  rig.detections->replies = {{seen(kBox)}};
  ft.detect(pic, 1005);
  EXPECT_FALSE(ft.bridgeSeeded());
}

TEST(FaceStats, LinesComeFromMeasuringTicksTenSecondsApartAndCoverQuietTime) {
  FaceRig rig;
  Look look = chiaroLook();
  rig.tracker().start([&] { return look; }, [] { return picture(640, 360); });
  rig.advanceTo(1009.9);
  EXPECT_TRUE(rig.lines.empty());
  rig.advanceTo(1010.1);
  ASSERT_EQ(rig.lines.size(), 2u);
  // The tick at 1010.0 prints the line. It is the 148th, from 0.2 + 147/15 = 10.0 s, and 148 ticks
  // over 10 s give 14.8 Hz. No detection is scripted, so all of them are misses.
  EXPECT_EQ(rig.lines[0].rfind("tavelin: caras · 14.8 Hz", 0), 0u) << rig.lines[0];
  EXPECT_NE(rig.lines[0].find("con cara 0 % (puente 0) · perdidas 148/148"), std::string::npos) << rig.lines[0];
  EXPECT_EQ(rig.lines[1].rfind("tavelin: caras total · ", 0), 0u) << rig.lines[1];
  look = plainLook();
  rig.advanceTo(1040);
  EXPECT_EQ(rig.lines.size(), 2u);
  look = chiaroLook();
  rig.advanceTo(1040.1);
  ASSERT_EQ(rig.lines.size(), 4u);
  EXPECT_EQ(rig.lines[2].rfind("tavelin: caras · 0.1 Hz", 0), 0u) << rig.lines[2];  // 2 ticks in 30 s
  // 148 ticks before the first line, one at about 1010.067 before the look changed and one at
  // about 1040.067 after it changed back. Ticks under the look without faces are not counted.
  EXPECT_EQ(rig.tracker().totalStats().ticks, 150);
}

TEST(FaceStats, TheLineFormatsEachFigureAndSurvivesAnEmptyInterval) {
  FaceTracker::Stats s;
  s.ticks = 150, s.misses = 15, s.bridged = 4, s.visionMs = 1500, s.cpuMs = 900;
  // The jitter sum of 40 over 10 samples prints as 2.00 and not as the plain mean of 4. The error
  // is a plain mean, 30 / 10 = 3.0.
  s.errSum = 30, s.errN = 10, s.errMax = 7.6, s.jitSum = 40, s.jitN = 10;
  EXPECT_EQ(FaceTracker::statsLine(s, 10, 1920, 1080),
            "15.0 Hz · con cara 90 % (puente 4) · perdidas 15/150 · vision 10.0 ms (cpu 6.0) · "
            "error 3.0 px (máx 8) · temblor 2.00 px · 1920×1080");
  // Every divisor is zero here: the interval, the ticks and both sample counts. Each figure must
  // come out as 0 and not as NaN or infinity.
  EXPECT_EQ(FaceTracker::statsLine(FaceTracker::Stats{}, 0, 0, 0),
            "0.0 Hz · con cara 0 % (puente 0) · perdidas 0/0 · vision 0.0 ms (cpu 0.0) · "
            "error 0.0 px (máx 0) · temblor 0.00 px · 0×0");
}

TEST(FaceStats, RendersSampleErrorAndJitterWhileTheFaceIsFresh) {
  FaceRig rig;
  FaceTracker& ft = rig.tracker();
  ft.update(FaceFrame{{FaceGeom{0.5, 0.5, 0.2, 0.2, 0, 0.2, 1}}, {640, 360}, 1000, false, 0, 0});
  for (double t : {1000.01, 1000.012, 1000.05, 1000.1, 1000.2}) ft.evaluate(t);
  const auto s = ft.stats();
  EXPECT_EQ(s.errN, 3);  // 1000.012 is too close to the previous render, 1000.2 too late
  // The three accepted renders give a single jitter sample, where a figure taken from each
  // neighbouring pair would give two.
  EXPECT_EQ(s.jitN, 1);
  EXPECT_EQ(s.errSum, 0);  // the springs sit on the measurement
}

TEST(FaceDebug, RendersPrintOneLineASecond) {
  FaceRig rig(FaceRig::Options{.faceDebug = true});
  FaceTracker& ft = rig.tracker();
  ft.update(FaceFrame{{FaceGeom{0.5, 0.5, 0.2, 0.25, 3, 0.25, 1}}, {640, 360}, 1000, false, 0, 0});
  // The first render prints at 1000.5. The one at 1001.0 is only 0.5 s later and stays silent,
  // 1001.51 is 1.01 s later and prints, and 1002.0 is again too soon.
  for (double t : {1000.5, 1001.0, 1001.51, 1002.0}) ft.resolveLayers(chiaroLook(), 640, 360, t);
  ASSERT_EQ(rig.lines.size(), 2u);
  EXPECT_EQ(rig.lines[0].rfind("tavelin: caras debug · w ", 0), 0u);
  EXPECT_NE(rig.lines[0].find(" · 1 caras · cara 0.500,0.500 0.200×0.250 3.0° · medida 640×360 · imagen 640×360"),
            std::string::npos)
      << rig.lines[0];
  // More than three seconds after the last line, so the one-second limit would allow another. Only
  // the look keeps it from printing.
  ft.resolveLayers(plainLook(), 640, 360, 1005);  // a look without faces evaluates nothing
  EXPECT_EQ(rig.lines.size(), 2u);
}
