// Refinement and packing: the working sizes, which refinement steps run, the guided filter at half
// size, and the ring's buffers (alternating, reused, replaced when their size changes or while
// some picture still holds them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/DepthMaps.h"
#include "capture/DepthRefine.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin {
namespace {

using gfx::Image;
using gfx::Rect;

// A 518 × 392 raw picture: a disc of depth 0.8 and mask 1 in the middle, nothing around it.
Image lowDisc() {
  std::vector<float> px(depth::kCount * 4, 0.0f);
  for (int i = 0; i < depth::kHeight; ++i)
    for (int j = 0; j < depth::kWidth; ++j) {
      float* p = px.data() + (size_t(i) * depth::kWidth + size_t(j)) * 4;
      const double dx = (j - 259) / 150.0, dy = (i - 196) / 150.0;
      const bool in = dx * dx + dy * dy < 1;
      p[0] = in ? 0.8f : 0;
      p[1] = in ? 1 : 0;
      p[3] = 1;
    }
  const gfx::BitmapView view{px.data(), depth::kWidth, depth::kHeight, ptrdiff_t(depth::kWidth) * 16,
                             gfx::PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(view, gfx::ColorTag::raw);
}

Image frameOf(double w, double h) { return Image::color({0.3, 0.25, 0.2, 1}).cropped({0, 0, w, h}); }

TEST(PackedSize, TheLongerSideBecomes960) {
  struct Case {
    Rect extent;
    double w, h;
  };
  const Case cases[] = {{{0, 0, 1920, 1080}, 960, 540}, {{0, 0, 1080, 1920}, 540, 960}, {{0, 0, 1280, 721}, 960, 541},
                        {{0, 0, 640, 480}, 960, 720},   {{10, 20, 1920, 1080}, 960, 540}, {{0, 0, 4, 3000}, 1, 960}};
  for (const Case& c : cases) {
    auto size = packedSize(c.extent);
    ASSERT_TRUE(size) << c.extent.width;
    EXPECT_EQ(size->first, c.w) << c.extent.width;
    EXPECT_EQ(size->second, c.h) << c.extent.width;
  }
  for (const Rect& bad : {Rect{}, Rect{0, 0, NAN, 10}, Rect::infinite(), Rect{0, 0, 1e-9, 100}})
    EXPECT_FALSE(packedSize(bad));
}

TEST(Refinement, TheGuidedFilterRunsAtHalfSizeAndEveryStepWhoseInputIsThere) {
  ASSERT_TRUE(gfx::kernelLibrary()) << "the kernel library is missing";
  const DepthGeo geo{lowDisc(), std::nullopt, {}};
  RefineSteps steps;
  refineDepth(geo, frameOf(480, 271), {0, 0, 960, 541}, RefineOptions{}, &steps);
  EXPECT_TRUE(steps.guided);
  EXPECT_EQ(steps.guidedExtent, (Rect{0, 0, 480, 271}));
  EXPECT_TRUE(steps.ratio);
  EXPECT_TRUE(steps.edge);
  EXPECT_FALSE(steps.face);  // no face image

  refineDepth(geo, frameOf(480, 271), {0, 0, 960, 541}, RefineOptions{.guide = false}, &steps);
  EXPECT_FALSE(steps.guided);
  EXPECT_TRUE(steps.ratio);
  EXPECT_TRUE(steps.edge);

  refineDepth(geo, std::nullopt, {0, 0, 960, 541}, RefineOptions{}, &steps);  // no guide picture
  EXPECT_FALSE(steps.guided);
  EXPECT_FALSE(steps.ratio);
  EXPECT_TRUE(steps.edge);

  const DepthGeo withFace{lowDisc(), lowDisc(), {0.25, 0.25, 0.5, 0.5}};
  refineDepth(withFace, frameOf(480, 270), {0, 0, 960, 540}, RefineOptions{}, &steps);
  EXPECT_TRUE(steps.face);
}

TEST(Refinement, TheDiscComesOutWhereItWasAtThePackedSize) {
  const DepthGeo geo{lowDisc(), std::nullopt, {}};
  const Rect R{0, 0, 960, 540};
  auto [refined, wide] = refineDepth(geo, frameOf(480, 270), R, RefineOptions{});
  auto px = gfx::Context::shared().renderToBytes(refined.cropped(R), R, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  ASSERT_TRUE(px);
  auto at = [&](int x, int rowFromTop) {
    const float* p = reinterpret_cast<const float*>(px->data()) + (size_t(rowFromTop) * 960 + size_t(x)) * 4;
    return std::pair<float, float>(p[0], p[1]);
  };
  EXPECT_NEAR(at(480, 270).first, 0.8, 0.02);   // depth × mask inside
  EXPECT_NEAR(at(480, 270).second, 1, 0.02);    // mask inside
  EXPECT_NEAR(at(20, 20).second, 0, 0.02);      // nothing in the corner
  EXPECT_TRUE(wide.extent().isInfinite());  // the wide picture stays clamped: the layer scales it freely
}

std::vector<float> copyOf(const std::shared_ptr<const std::vector<float>>& p) { return *p; }

TEST(PackRing, SlotsAlternateAndComeRoundAgainUnlessStillHeld) {
  PackRing ring;
  const DepthGeo geo{lowDisc(), std::nullopt, {}};
  const Image frame = frameOf(1920, 1080);
  std::optional<DepthPacked> first = ring.pack(geo, frame, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 960);
  EXPECT_EQ(first->height, 540);
  EXPECT_EQ(first->geo.extent(), (Rect{0, 0, 960, 540}));
  const float* firstGeo = first->geoPixels->data();
  const float* firstWide = first->widePixels->data();

  auto second = ring.pack(geo, frame, {});
  ASSERT_TRUE(second);
  EXPECT_NE(second->geoPixels->data(), firstGeo);
  EXPECT_NE(second->widePixels->data(), firstWide);

  // Nobody holds the first result any more: the third pass writes into its buffers.
  first.reset();
  auto third = ring.pack(geo, frame, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->geoPixels->data(), firstGeo);
  EXPECT_EQ(third->widePixels->data(), firstWide);

  // The second result is still held (as a render holds the packed depth it reads): the fourth pass
  // gets buffers of its own and leaves the second's pixels as they were.
  const std::vector<float> before = copyOf(second->geoPixels);
  const Image heldPicture = second->geo;
  const float* secondGeo = second->geoPixels->data();
  second.reset();  // only the picture holds the pixels now
  const DepthGeo other{lowDisc().transformed(gfx::Affine::translation(40, 0)).cropped({0, 0, 518, 392}),
                       std::nullopt, {}};
  auto fourth = ring.pack(other, frame, {});
  ASSERT_TRUE(fourth);
  EXPECT_NE(fourth->geoPixels->data(), secondGeo);
  auto now = gfx::Context::shared().renderToBytes(heldPicture, {0, 0, 960, 540}, gfx::PixelFormat::RGBAf,
                                                  gfx::ColorTag::raw);
  ASSERT_TRUE(now);
  EXPECT_EQ(std::memcmp(now->data(), before.data(), now->size()), 0);
}

TEST(PackRing, ANewFrameSizeRemakesEachSlotAsItComesRound) {
  PackRing ring;
  const DepthGeo geo{lowDisc(), std::nullopt, {}};
  auto a = ring.pack(geo, frameOf(1920, 1080), {});
  auto b = ring.pack(geo, frameOf(1920, 1080), {});
  ASSERT_TRUE(a && b);
  a.reset();
  b.reset();
  auto c = ring.pack(geo, frameOf(1080, 1920), {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 540);
  EXPECT_EQ(c->height, 960);
  EXPECT_EQ(c->geoPixels->size(), size_t(540) * 960 * 4);
  EXPECT_EQ(ring.slot(), 1);
  EXPECT_FALSE(ring.pack(geo, Image(), {}));  // no frame size: nothing, the slot stays
  EXPECT_EQ(ring.slot(), 1);
}

}  // namespace
}  // namespace tavelin
