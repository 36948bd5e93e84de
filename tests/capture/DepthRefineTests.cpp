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
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"
#include "tests/support/Fixture.h"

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

// A 518 × 392 raw picture from a function of the grid's (u, v), v from the top.
template <class F>
Image gridOf(F f) {
  std::vector<float> px(depth::kCount * 4);
  for (int i = 0; i < depth::kHeight; ++i)
    for (int j = 0; j < depth::kWidth; ++j) {
      float* p = px.data() + (size_t(i) * depth::kWidth + size_t(j)) * 4;
      const auto [r, g] = f((j + 0.5) / depth::kWidth, (i + 0.5) / depth::kHeight);
      p[0] = float(r);
      p[1] = float(g);
      p[2] = 0;
      p[3] = 1;
    }
  const gfx::BitmapView view{px.data(), depth::kWidth, depth::kHeight, ptrdiff_t(depth::kWidth) * 16,
                             gfx::PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(view, gfx::ColorTag::raw);
}

// The refinement written as a recipe of the picture engine, step by step: the twin that the
// refinement over plain buffers must match.
std::pair<Image, Image> recipeRefine(const DepthGeo& geo, const Image& guideHalf, const Rect& R, bool guide) {
  using gfx::Affine;
  using gfx::Arg;
  const Rect le = geo.low.extent();
  const Image lowC = geo.low.clampedToExtent();
  const Affine T = Affine::scale(R.width / le.width, R.height / le.height);
  const Rect half{0, 0, std::round(R.width * 0.5), std::round(R.height * 0.5)};
  const Affine Hf = Affine::scale(0.5, 0.5);
  const Affine toWork = guide ? T.then(Hf) : T;
  const Rect work = guide ? half : R;
  Image depth = lowC.gaussianBlurred(1.6).cropped(le).clampedToExtent().transformed(toWork);
  if (geo.face) {
    const Rect fe = geo.face->extent();
    const Rect& fr = geo.faceRect;
    const Affine F = Affine::scale(fr.width * R.width / fe.width, fr.height * R.height / fe.height)
                         .then(Affine::translation(fr.minX() * R.width, fr.minY() * R.height));
    const Image faceUp = geo.face->gaussianBlurred(1.8).cropped(fe).transformed(guide ? F.then(Hf) : F);
    const Arg args[] = {depth, faceUp};
    depth = *gfx::apply(*gfx::kernel(kernels::rl_face), work, args);
  }
  const Image wide = lowC.gaussianBlurred(le.height * 0.02).cropped(le).clampedToExtent().transformed(T);
  const Image g = guideHalf.clampedToExtent();
  if (guide) depth = gfx::guidedFilter(depth.cropped(half), g.cropped(half), float(R.height * 0.006), 0.0004f)->cropped(half);
  const double m = std::min(R.width, R.height);
  Image near = g.gaussianBlurred(0.5 * 0.012 * m), far = g.gaussianBlurred(0.5 * 0.1 * m);
  if (!guide) {
    near = near.transformed(Affine::scale(2, 2));
    far = far.transformed(Affine::scale(2, 2));
  }
  const Arg ratioArgs[] = {depth, near, far};
  depth = *gfx::apply(*gfx::kernel(kernels::rl_ratio), work, ratioArgs);
  if (guide) depth = depth.cropped(half).clampedToExtent().transformed(Affine::scale(2, 2));
  const Arg edgeArgs[] = {depth, 0.2, 0.8};
  depth = *gfx::apply(*gfx::kernel(kernels::rl_edge), R, edgeArgs);
  return {depth.clampedToExtent(), wide};
}

std::vector<float> rgbaOf(const Image& picture, const Rect& r) {
  auto px = gfx::Context::shared().renderToBytes(picture, r, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  if (!px) return {};
  std::vector<float> out(px->size() / 4);
  std::memcpy(out.data(), px->data(), px->size());
  return out;
}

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

TEST(Refinement, MatchesTheStepsWrittenAsAPictureRecipe) {
  ASSERT_TRUE(gfx::kernelLibrary()) << "the kernel library is missing";
  // A head of rising depth with a soft edge, a face crop with its own relief and a weight that
  // falls toward its border, and the portrait as the guide.
  const Image low = gridOf([](double u, double v) {
    const double dx = (u - 0.5) / 0.3, dy = (v - 0.45) / 0.4, r = std::sqrt(dx * dx + dy * dy);
    const double mask = std::clamp((1.1 - r) * 4, 0.0, 1.0);
    return std::pair{mask * (0.4 + 0.5 * (1 - v) + 0.1 * std::sin(20 * u)), mask};
  });
  const Image face = gridOf([](double u, double v) {
    const double rho = std::hypot(2 * u - 1, 2 * v - 1), t = std::clamp((1 - rho) / 0.35, 0.0, 1.0);
    return std::pair{0.8 + 0.3 * std::cos(9 * u) * std::sin(7 * v), t * t * (3 - 2 * t)};
  });
  const DepthGeo geo{low, face, {0.35, 0.4, 0.3, 0.35}};
  auto photo = Image::fromFile(test::fixturePath("portrait.png"));
  ASSERT_TRUE(photo);
  struct Case {
    Rect R;
    bool guide;
  };
  for (const Case& c : {Case{{0, 0, 960, 540}, true}, Case{{0, 0, 960, 541}, true}, Case{{0, 0, 540, 960}, true},
                        Case{{0, 0, 960, 540}, false}, Case{{0, 0, 540, 960}, false}}) {
    const Rect half{0, 0, std::round(c.R.width * 0.5), std::round(c.R.height * 0.5)};
    const double k = std::max(half.width / 512, half.height / 512);
    const Image guide = photo->transformed(gfx::Affine::scale(k, k)).cropped(half);
    const auto [refined, wide] = refineDepth(geo, guide, c.R, RefineOptions{.guide = c.guide});
    const auto [twinRefined, twinWide] = recipeRefine(geo, guide, c.R, c.guide);
    const std::vector<float> a = rgbaOf(refined, c.R), b = rgbaOf(twinRefined, c.R), wa = rgbaOf(wide, c.R),
                             wb = rgbaOf(twinWide, c.R);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(wa.size(), wb.size());
    // The twin's guided filter reads transparent pixels beyond the picture's border: a band of
    // twice its reach, at the packed size, is left aside.
    const int w = int(c.R.width), h = int(c.R.height), band = 32;
    float worst[4] = {}, worstWide[2] = {};
    for (int y = band; y < h - band; ++y)
      for (int x = band; x < w - band; ++x) {
        const size_t p = (size_t(y) * size_t(w) + size_t(x)) * 4;
        for (int ch = 0; ch < 4; ++ch) worst[ch] = std::max(worst[ch], std::fabs(a[p + ch] - b[p + ch]));
        for (int ch = 0; ch < 2; ++ch) worstWide[ch] = std::max(worstWide[ch], std::fabs(wa[p + ch] - wb[p + ch]));
      }
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (c.guide ? " guided" : " unguided"));
    EXPECT_LT(worst[0], 1e-4);  // depth × mask
    EXPECT_LT(worst[1], 1e-4);  // mask
    EXPECT_LT(worst[2], 0.03);  // detail, in stops: the picture's wide blur takes its own block grid
    EXPECT_LT(worst[3], 1e-4);
    EXPECT_LT(std::max(worstWide[0], worstWide[1]), 1e-4);
  }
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

TEST(PackRing, AGuideMadeAheadServesOnlyItsOwnFrame) {
  auto photo = Image::fromFile(test::fixturePath("portrait.png"));
  ASSERT_TRUE(photo);
  const Image portrait = *photo, flat = frameOf(512, 512);
  const DepthGeo geo{lowDisc(), std::nullopt, {}};
  PackRing plain;
  const auto expected = plain.pack(geo, portrait, {});
  ASSERT_TRUE(expected);
  const std::vector<float> want = copyOf(expected->geoPixels);
  // The flat frame's guide has no detail: taken for the portrait, the detail channel would differ.
  for (const Image& ahead : {portrait, flat}) {
    PackRing ring;
    ring.prepare(ahead);
    auto packed = ring.pack(geo, portrait, {});
    ASSERT_TRUE(packed);
    EXPECT_TRUE(copyOf(packed->geoPixels) == want) << ahead.sameRecipe(portrait);
  }
  PackRing ring;
  ring.prepare(flat);
  ASSERT_TRUE(ring.pack(geo, flat, {}));
  auto later = ring.pack(geo, portrait, {});  // the guide made ahead went with the pack that took it
  ASSERT_TRUE(later);
  EXPECT_TRUE(copyOf(later->geoPixels) == want);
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
