// The frame holder: source choice and zoom, the render order, and the crossfade with its races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/BuiltInLooks.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/FrameBox.h"
#include "render/GradeLook.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

using gfx::Image;
using testing::gradeFixture;
using testing::maxDifference;
using testing::pixels;

// A box on a small test picture with a clock the test moves.
struct Rig {
  double now = 1000;
  std::function<void()> onClock;  // runs once, at the next clock reading
  Image pattern = gradeFixture();
  std::unique_ptr<FrameBox> box;

  Rig() {
    FrameBox::Services s;
    s.clock = [this] {
      if (onClock) {
        auto f = std::move(onClock);
        onClock = nullptr;
        f();
      }
      return now;
    };
    s.testPattern = pattern;
    box = std::make_unique<FrameBox>(std::move(s));
  }
};

const Look& monoLook() {
  static const Look l = [] {
    Look m{.name = "mono"};
    m.setValue(Param::mono, 1);
    return m;
  }();
  return l;
}

const Look& warmLook() {
  static const Look l = [] {
    Look w{.name = "warm"};
    w.setValue(Param::temperature, 0.8);
    w.setValue(Param::exposure, 0.3);
    return w;
  }();
  return l;
}

Layer seeded(LayerKind kind, double opacity = 1) { return Layer::init(Uuid::random(), kind, std::nullopt, std::nullopt, opacity); }

TEST(FrameBox, EffectiveZoom) {
  struct Case {
    double framing;
    std::optional<double> camera;
    double zoom;
  };
  for (Case c : {Case{3, 2.0, 1.5}, Case{1.5, 2.0, 1}, Case{1, 0.0, 100}, Case{1, -3.0, 100}, Case{2, 0.01, 200},
                 Case{3, std::nullopt, 3}, Case{0.5, std::nullopt, 1}, Case{NAN, 1.0, 1}})
    EXPECT_DOUBLE_EQ(effectiveZoom(c.framing, c.camera), c.zoom) << c.framing << " " << c.camera.value_or(-1);
}

TEST(FrameBox, StartsOnTheFirstBuiltInLookAndTheTestSource) {
  Rig rig;
  FrameBox& box = *rig.box;
  EXPECT_EQ(box.look(), builtInLooks().front());
  EXPECT_TRUE(box.useTest());
  EXPECT_EQ(box.framing(), Framing::identity());
  EXPECT_EQ(box.cameraZoom(), 1);
  EXPECT_FALSE(box.camera());
  EXPECT_FALSE(box.fadeFrom());
  EXPECT_EQ(box.waiting().extent(), rig.pattern.extent());
  // The first look grades nothing and has no layers: the source itself comes back.
  EXPECT_TRUE(box.renderWithCrossfade().sameRecipe(rig.pattern));
}

TEST(FrameBox, SourceChoice) {
  Rig rig;
  FrameBox& box = *rig.box;
  const Image frame = gradeFixture(0, 0, 2);
  const Image camera = gradeFixture(0, 0, 3);
  EXPECT_TRUE(box.renderFramedSource().sameRecipe(rig.pattern));
  box.setTestFrame(frame);
  EXPECT_TRUE(box.renderFramedSource().sameRecipe(frame));
  // Camera chosen, no frame yet: black with the test photo's extent.
  box.setUseTest(false);
  const Image waiting = box.renderFramedSource();
  EXPECT_EQ(waiting.extent(), rig.pattern.extent());
  auto px = pixels(waiting);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[3], 1);
  box.setCamera(camera);
  EXPECT_TRUE(box.renderFramedSource().sameRecipe(camera));
  box.setUseTest(true);
  EXPECT_TRUE(box.renderFramedSource().sameRecipe(frame));
}

TEST(FrameBox, CameraZoomCountsOnlyForCameraFrames) {
  Rig rig;
  FrameBox& box = *rig.box;
  const Image camera = gradeFixture(0, 0, 3);
  Framing f;
  f.zoom = 3;
  box.setFraming(f);
  box.setCameraZoom(2);
  // The waiting picture takes the framing's zoom whatever the camera's.
  box.setUseTest(false);
  EXPECT_EQ(maxDifference(pixels(box.renderFramedSource()), pixels(f.apply(box.waiting(), 3))), 0);
  box.setCamera(camera);
  EXPECT_EQ(maxDifference(pixels(box.renderFramedSource()), pixels(f.apply(camera, 1.5))), 0);
  box.setUseTest(true);
  EXPECT_EQ(maxDifference(pixels(box.renderFramedSource()), pixels(f.apply(rig.pattern, 3))), 0);
}

TEST(FrameBox, RendersFramingGradingLayersAndLetterboxInOrder) {
  Rig rig;
  FrameBox& box = *rig.box;
  Framing f;
  f.aspect = FrameAspect::scope;
  f.letterbox = true;
  f.quarter = 1;
  box.setFraming(f);
  Look look = warmLook();
  look.layers = {seeded(LayerKind::bn), seeded(LayerKind::vineta, 0.5)};
  box.setLook(look);

  const Image framed = f.apply(rig.pattern, 1);
  auto resolved = resolveLook(look);
  const double t = box.effectTime();
  Image expected = gradeLook(*resolved, framed, std::nullopt, t, base::driftX(t), base::driftY(t));
  ASSERT_EQ(resolved->layers.size(), 2u);
  Image mono = gradeLook(*resolved->layers[0].grading, expected, std::nullopt, t, 0, 0);
  Image vignetted = gradeLook(*resolved->layers[1].grading, mono, std::nullopt, t, 0, 0);
  expected = letterbox(f, gfx::dissolve(vignetted, mono, 0.5).cropped(mono.extent()));

  const Image out = box.renderLook();
  EXPECT_EQ(out.extent(), expected.extent());
  EXPECT_LT(maxDifference(pixels(out), pixels(expected)), 1e-6);
}

TEST(FrameBox, SkipsDisabledAndTransparentLayers) {
  Rig rig;
  FrameBox& box = *rig.box;
  Look look;
  look.layers = {seeded(LayerKind::bn), seeded(LayerKind::sepia, 0.001), seeded(LayerKind::vineta, 0)};
  look.layers[0].enabled = false;
  box.setLook(look);
  EXPECT_TRUE(box.renderLook().sameRecipe(rig.pattern));
  look.layers[1].opacity = 0.0011;
  box.setLook(look);
  EXPECT_FALSE(box.renderLook().sameRecipe(rig.pattern));
}

// p = (now − start) × 4, eased as 1 − (1 − p)³; outside [0, 1) the new look alone, and the fade
// is cleared.
TEST(FrameBox, CrossfadeProgressAndEasing) {
  struct Case {
    double after;      // seconds after the selection
    double blend;      // dissolve time toward the new look; 1: the new look alone
    bool fadeStays;
  };
  Rig rig;
  FrameBox& box = *rig.box;
  const auto oldPx = pixels(box.renderLook(monoLook()));
  const auto newPx = pixels(box.renderLook(warmLook()));
  const Image oldImg = box.renderLook(monoLook()), newImg = box.renderLook(warmLook());
  for (Case c : {Case{0, 0, true}, Case{0.125, 0.875, true}, Case{0.0625, 1 - 0.75 * 0.75 * 0.75, true},
                 Case{0.2499, 1 - 0.0004 * 0.0004 * 0.0004, true}, Case{0.25, 1, false}, Case{0.4, 1, false},
                 Case{-0.01, 1, false}}) {
    SCOPED_TRACE(c.after);
    box.selectLook(monoLook(), false);
    box.selectLook(warmLook(), true);
    ASSERT_TRUE(box.fadeFrom());
    EXPECT_EQ(box.fadeFrom()->look, monoLook());
    EXPECT_DOUBLE_EQ(box.fadeFrom()->t, box.effectTime());
    rig.now += c.after;
    const Image out = box.renderWithCrossfade();
    const auto want = c.blend >= 1 ? newPx : pixels(gfx::dissolve(newImg, oldImg, c.blend));
    EXPECT_LT(maxDifference(pixels(out), want), 1e-6);
    EXPECT_EQ(bool(box.fadeFrom()), c.fadeStays);
  }
}

TEST(FrameBox, SelectionWithoutCrossfade) {
  Rig rig;
  FrameBox& box = *rig.box;
  box.selectLook(warmLook(), false);
  EXPECT_FALSE(box.fadeFrom());
  EXPECT_EQ(box.look(), warmLook());
  EXPECT_LT(maxDifference(pixels(box.renderWithCrossfade()), pixels(box.renderLook(warmLook()))), 1e-6);
}

// A selection that lands while a render is under way: that frame shows the look it started with,
// and the fade is still there for the next frame (it was neither cleared as "in the future" nor
// spent fading the old look into itself).
TEST(FrameBox, SelectionRacingARenderKeepsItsCrossfade) {
  Rig rig;
  FrameBox& box = *rig.box;
  box.selectLook(monoLook(), false);
  const Image oldImg = box.renderLook(monoLook()), newImg = box.renderLook(warmLook());
  rig.onClock = [&] { box.selectLook(warmLook(), true); };
  const Image racing = box.renderWithCrossfade();
  EXPECT_LT(maxDifference(pixels(racing), pixels(oldImg)), 1e-6);
  ASSERT_TRUE(box.fadeFrom());
  rig.now += 0.125;
  EXPECT_LT(maxDifference(pixels(box.renderWithCrossfade()), pixels(gfx::dissolve(newImg, oldImg, 0.875))), 1e-6);
  rig.now += 0.125;
  EXPECT_LT(maxDifference(pixels(box.renderWithCrossfade()), pixels(newImg)), 1e-6);
  EXPECT_FALSE(box.fadeFrom());
}

// The fade stored before the look it leads to: until the look arrives there is nothing to fade
// between, and the fade is kept for when it does.
TEST(FrameBox, FadeIsNeverFromALookIntoItself) {
  Rig rig;
  FrameBox& box = *rig.box;
  box.setLook(monoLook());
  box.setFadeFrom(FadeFrom{monoLook(), box.effectTime()});
  const Image oldImg = box.renderLook(monoLook()), newImg = box.renderLook(warmLook());
  EXPECT_LT(maxDifference(pixels(box.renderWithCrossfade()), pixels(oldImg)), 1e-6);
  EXPECT_TRUE(box.fadeFrom());
  box.setLook(warmLook());
  rig.now += 0.125;
  EXPECT_LT(maxDifference(pixels(box.renderWithCrossfade()), pixels(gfx::dissolve(newImg, oldImg, 0.875))), 1e-6);
}

// Renders on several threads while the main thread selects looks and writes frames: every
// render is finished, of the source's size.
TEST(FrameBox, ConcurrentRendersAndWrites) {
  FrameBox::Services s;
  s.testPattern = gradeFixture();
  FrameBox box(std::move(s));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, done{0};
  std::vector<std::thread> renderers;
  for (int i = 0; i < 3; ++i)
    renderers.emplace_back([&, i] {
      while (!stop) {
        const Image out = i % 2 ? box.renderWithCrossfade() : box.renderFramedSource();
        auto px = pixels(out);
        if (out.extent() != gfx::Rect{0, 0, 96, 64} || px.size() != 96u * 64 * 4) ++bad;
        ++done;
      }
    });
  const Look looks[] = {monoLook(), warmLook(), builtInLooks()[4]};
  for (int k = 0; k < 200; ++k) {
    box.selectLook(looks[k % 3], true);
    box.setTestFrame(k % 2 ? std::optional(gradeFixture()) : std::nullopt);
    box.setCamera(gradeFixture());
    box.setUseTest(k % 5 != 0);
  }
  while (done < 30) std::this_thread::yield();
  stop = true;
  for (auto& t : renderers) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace tavelin
