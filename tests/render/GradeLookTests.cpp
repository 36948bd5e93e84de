// The grading chain built over the picture engine with the kernel library present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "model/BuiltInLooks.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GradeLook.h"
#include "render/kernels/KernelList.h"
#include "tests/render/GradeSupport.h"
#include "tests/support/Fixture.h"
#include "tests/support/PictureCompare.h"

namespace tavelin {
namespace {

using gfx::Image;
using testing::gradeFixture;
using testing::lookSetting;
using testing::maxDifference;
using testing::pixels;

// The bundle's library was built from the same list the callers name kernels by.
TEST(KernelList, EveryListedKernelIsInTheBundleLibrary) {
  ASSERT_TRUE(gfx::kernelLibrary());
  size_t listed = 0;
// Expanded once for each entry of the kernel list. The running count is compared with the
// library's size at the end, so a kernel that is in the library but not in the list fails too.
#define EXPECT_LISTED_KERNEL(kernelName, kind, kernelSignature)        \
  ++listed;                                                             \
  if (const auto* k = gfx::kernel(kernels::kernelName)) {               \
    EXPECT_EQ(k->name, #kernelName);                                    \
    EXPECT_EQ(k->signature, kernelSignature);                           \
  } else {                                                              \
    ADD_FAILURE() << "not in the kernel library: " #kernelName;         \
  }
  TAVELIN_KERNELS(EXPECT_LISTED_KERNEL)
#undef EXPECT_LISTED_KERNEL
  EXPECT_EQ(gfx::kernelLibrary()->size(), listed);
}

TEST(GradeLook, DefaultLookIsThePictureItself) {
  Image in = gradeFixture();
  // Comparing recipes asks for more than equal pixels: a neutral look must hand the input back
  // without adding stages to it.
  EXPECT_TRUE(gradeLook(*resolveLook(Look{}), in, std::nullopt, 1.0, 0.1, 0.2).sameRecipe(in));
  // A grain size without grain is still neutral, even when a face and a time are passed.
  Look sizeOnly = lookSetting(Param::grainSize, 3);
  EXPECT_TRUE(gradeLook(*resolveLook(sizeOnly), in, ChiaroFace{0.3, 0.3, 0.2, 1}, 5.0, 0, 0).sameRecipe(in));
}

// The first gradings of the process run on several threads at once: the kernels are looked up
// once and every thread gets the same picture.
TEST(GradeLook, ConcurrentFirstGradingsAgree) {
  Look all;
  for (Param p : allParams()) all.values[std::string(rawValue(p))] = p == Param::grainSize ? 2 : 0.4;
  Image in = gradeFixture(0, 0, 4);
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  // The results are sized beforehand and each thread writes its own element, so no lock is needed.
  // The index is captured by value because the loop moves on while the thread runs.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = pixels(gradeLook(*resolveLook(all), in, std::nullopt, 1.5, 0.2, 0.1)); });
  for (auto& t : threads) t.join();
  // Makes sure the agreement below is about a picture and not about renders that all failed.
  ASSERT_FALSE(results[0].empty());
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(maxDifference(results[i], results[0]), 0) << i;
}

// Without a finite size there is no size factor to scale the stages by; the picture passes.
TEST(GradeLook, UnboundedOrEmptyPicturesPassThrough) {
  // Both settings would change a bounded picture, so an unchanged recipe shows that the grading
  // was skipped.
  Look l = lookSetting(Param::exposure, 0.5);
  l.values["posterize"] = 1;
  Image plane = Image::color({0.2, 0.3, 0.4, 1});
  EXPECT_TRUE(gradeLook(*resolveLook(l), plane, std::nullopt, 0, 0, 0).sameRecipe(plane));
  Image empty;
  EXPECT_TRUE(gradeLook(*resolveLook(l), empty, std::nullopt, 0, 0, 0).sameRecipe(empty));
}

TEST(GradeLook, EveryParameterChangesThePictureAndKeepsItsExtent) {
  // Without kernels the stages that need them leave the picture as it is, and the loop below would
  // fail for many parameters at once; this names the cause first.
  ASSERT_TRUE(gfx::kernel(kernels::cc_grain)) << "the kernel library is not beside the tests";
  Image in = gradeFixture(-20, 7, 8);
  auto base = pixels(in);
  for (Param p : allParams()) {
    if (p == Param::grainSize) continue;
    for (double v : {0.6, -0.6}) {
      if (v < 0 && range(p).lower >= 0) continue;
      Look look = lookSetting(p, v);
      // Skin protection only undoes earlier grading, so it needs some to show.
      if (p == Param::skin) look.values["saturation"] = 0.8;
      Image out = gradeLook(*resolveLook(look), in, std::nullopt, 2.0, 0.3, -0.2);
      EXPECT_EQ(out.extent(), in.extent()) << rawValue(p);
      // Skin protection is measured against saturation alone. Compared with the ungraded picture,
      // the saturation would pass the check even if the protection did nothing.
      auto before = p == Param::skin ? pixels(gradeLook(*resolveLook(lookSetting(Param::saturation, 0.8)), in, std::nullopt, 0, 0, 0)) : base;
      EXPECT_GT(maxDifference(pixels(out), before), 1e-3) << rawValue(p) << " " << v;
    }
  }
}

TEST(GradeLook, EveryStageAtOnceKeepsTheExtentAndStaysFinite) {
  Look all;
  for (Param p : allParams()) all.values[std::string(rawValue(p))] = p == Param::grainSize ? 2 : 0.5;
  // The LUT is not among the parameters, so it has to be added by hand to have its stage run too.
  all.lut = "moonrise";
  Image in = gradeFixture(3, -4);
  Image out = gradeLook(*resolveLook(all), in, std::nullopt, 0.5, 0.1, 0.1);
  EXPECT_EQ(out.extent(), in.extent());
  auto px = pixels(out);
  ASSERT_FALSE(px.empty());
  // An assertion, so that the test stops at the first bad value instead of reporting one for each
  // channel.
  for (float v : px) ASSERT_TRUE(std::isfinite(v));
}

// The setting is the weight of the dissolve from the picture to the noir version. It stops at 1,
// so 1.7 must give the same picture as 1.
TEST(GradeLook, MonoDissolvesTowardsNoir) {
  Image in = gradeFixture();
  auto noir = gfx::photoEffectNoir(in);
  ASSERT_TRUE(noir);
  auto half = pixels(gfx::dissolve(noir->cropped(in.extent()), in, 0.5));
  EXPECT_LT(maxDifference(pixels(gradeLook(*resolveLook(lookSetting(Param::mono, 0.5)), in, std::nullopt, 0, 0, 0)), half), 1e-6);
  auto full = pixels(noir->cropped(in.extent()));
  for (double m : {1.0, 1.7})
    EXPECT_LT(maxDifference(pixels(gradeLook(*resolveLook(lookSetting(Param::mono, m)), in, std::nullopt, 0, 0, 0)), full), 1e-6);
}

TEST(GradeLook, HighlightsGoThroughTheFilterOrTheCurve) {
  Image in = gradeFixture();
  // The radius is 10 pixels at a width of 1920, scaled to the fixture's 96: 10 × 96 / 1920 = 0.5.
  // A negative setting lowers the filter's highlight amount from 1, so −0.4 becomes 0.6.
  auto hs = gfx::highlightShadowAdjust(in, float(10 * 96 / 1920.0), 0, 0.6f);
  ASSERT_TRUE(hs);
  EXPECT_LT(maxDifference(pixels(gradeLook(*resolveLook(lookSetting(Param::highlights, -0.4)), in, std::nullopt, 0, 0, 0)),
                          pixels(hs->cropped(in.extent()))),
            1e-6);
  auto hs1 = gfx::highlightShadowAdjust(in, float(10 * 96 / 1920.0), 0, 1);
  // A positive setting leaves the filter's highlight amount at 1 and lifts the curve's fourth
  // point by 0.12 times the setting: at 0.5 it goes from 0.75 to 0.81.
  const gfx::Point pts[5] = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75f + 0.12f * 0.5f}, {1, 1}};
  auto curve = gfx::toneCurve(hs1->cropped(in.extent()), pts);
  ASSERT_TRUE(curve);
  EXPECT_LT(maxDifference(pixels(gradeLook(*resolveLook(lookSetting(Param::highlights, 0.5)), in, std::nullopt, 0, 0, 0)),
                          pixels(curve->cropped(in.extent()))),
            1e-6);
}

TEST(GradeLook, ChiaroWithoutAFaceUsesTheDefaultFace) {
  Image in = gradeFixture();
  Look l = lookSetting(Param::chiaro, 0.8);
  auto none = pixels(gradeLook(*resolveLook(l), in, std::nullopt, 0, 0, 0));
  EXPECT_EQ(maxDifference(none, pixels(gradeLook(*resolveLook(l), in, ChiaroFace{0.5, 0.6, 0.26, 0}, 0, 0, 0))), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One coordinate that is not a number discards the whole face, and the default is used.
  EXPECT_EQ(maxDifference(none, pixels(gradeLook(*resolveLook(l), in, ChiaroFace{0.4, nan, 0.2, 1}, 0, 0, 0))), 0);
  // Shows that a valid face does count; without this, a grading that ignored the face would pass
  // the two checks above.
  EXPECT_GT(maxDifference(none, pixels(gradeLook(*resolveLook(l), in, ChiaroFace{0.2, 0.3, 0.2, 1}, 0, 0, 0))), 1e-3);
}

TEST(GradeLook, SkinMaskIsMadeOncePerSlot) {
  Image in = gradeFixture();
  gfx::Rect e = in.extent();
  gfx::Vec4 ev{e.x, e.y, e.width, e.height};
  SkinMaskSlot slot;
  Image first = skinMask(slot, in, ev, e);
  ASSERT_TRUE(slot);
  // Once filled, the slot answers with its stored mask whatever picture is passed. A slot must
  // therefore not be carried over to a different picture.
  EXPECT_TRUE(skinMask(slot, gradeFixture(), ev, e).sameRecipe(first));
  EXPECT_EQ(first.extent(), e);
  // The oval of skin is in the mask; the blue-green corner is not.
  auto m = pixels(first);
  // The rows run from the top and yUp counts from the bottom of a picture 96 × 64, with four
  // floats to a pixel. (48, 38) is in row 25, so its red is at (25 × 96 + 48) × 4 = 9792.
  auto at = [&](int x, int yUp) { return m[(size_t(63 - yUp) * 96 + x) * 4]; };
  EXPECT_GT(at(48, 38), 0.5f);
  EXPECT_LT(at(5, 60), 0.05f);
}

TEST(GradeLook, AreaAverageFillsThePlane) {
  Image in = gradeFixture();
  gfx::Rect e = in.extent();
  Image avg = tavelin::areaAverage(in, e);
  EXPECT_TRUE(avg.extent().isInfinite());
  auto inPx = pixels(in);
  double mean = 0;
  // Steps over whole pixels, so this is the mean of red alone, to be compared with the red values
  // below.
  for (size_t i = 0; i < inPx.size(); i += 4) mean += inPx[i];
  mean /= double(inPx.size() / 4);
  // Read far outside the source's extent to show that the average covers the plane, and with the
  // raw tag so that the floats are not colour converted.
  auto far = gfx::Context::shared().renderToBytes(avg, {500, -300, 2, 2}, gfx::PixelFormat::RGBAf, gfx::ColorTag::raw);
  ASSERT_TRUE(far);
  const float* f = reinterpret_cast<const float*>(far->data());
  EXPECT_NEAR(f[0], mean, 1e-4);
  // Two by two pixels of four floats: index 12 is the red of the last one.
  EXPECT_NEAR(f[12], mean, 1e-4);
  // With no picture to average, the result is opaque black.
  auto black = gfx::Context::shared().renderToBytes(tavelin::areaAverage(std::nullopt, e), {0, 0, 1, 1}, gfx::PixelFormat::RGBAf,
                                                    gfx::ColorTag::raw);
  ASSERT_TRUE(black);
  const float* b = reinterpret_cast<const float*>(black->data());
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[3], 1);
}

// Each built-in look that grades (layers are not grading) on the test portrait at 128×128,
// against its stored expected picture, so that a colour fault (a swapped or weakened channel)
// fails; and checked for the plain failures: black, blown out, inverted.
TEST(GradeLook, BuiltInLooksGradeThePortraitAsExpected) {
  // Small enough to keep the stored pictures lean, large enough to show every stage.
  constexpr double kSize = 128;
  auto portrait = Image::fromFile(tavelin::test::fixturePath("portrait.png"));
  ASSERT_TRUE(portrait);
  // The scale follows the width alone, and the crop below then fixes the picture to exactly 128 ×
  // 128 at the origin.
  auto small = gfx::lanczosScaleTransform(*portrait, float(kSize / portrait->extent().width));
  ASSERT_TRUE(small);
  const gfx::Rect e{0, 0, kSize, kSize};
  const Image in = small->cropped(e);
  // Rec. 709 weights applied to the encoded bytes, which gives a brightness from 0 to 1 for each
  // pixel.
  auto lumaOf = [](const std::vector<uint8_t>& px) {
    std::vector<double> l(px.size() / 4);
    for (size_t i = 0; i < l.size(); ++i)
      l[i] = (0.2126 * px[4 * i] + 0.7152 * px[4 * i + 1] + 0.0722 * px[4 * i + 2]) / 255;
    return l;
  };
  auto inPx = gfx::Context::shared().renderToBytes(in, e, gfx::PixelFormat::RGBA8);
  ASSERT_TRUE(inPx);
  const std::vector<double> li = lumaOf(*inPx);
  const auto& looks = builtInLooks();
  int compared = 0;
  for (size_t n = 0; n < looks.size(); ++n) {
    const Look& look = looks[n];
    const Image out = gradeLook(*resolveLook(look), in, std::nullopt, 1.25, 0.3, 0.2);
    if (out.sameRecipe(in)) continue;  // no grading stage: the picture itself
    ++compared;
    // The name starts with the look's place in the list, padded to two digits, so moving a
    // built-in look changes which stored picture it is compared with.
    const std::string name = (n < 10 ? "0" : "") + std::to_string(n) + "-" + testing::lookFileName(look.name);
    EXPECT_TRUE(tavelin::test::matchesExpectedPicture(out, e, "grading", name));
    auto px = gfx::Context::shared().renderToBytes(out, e, gfx::PixelFormat::RGBA8);
    ASSERT_TRUE(px) << look.name;
    std::vector<double> lo = lumaOf(*px);
    double mean = 0, blown = 0, mi = 0;
    for (size_t i = 0; i < lo.size(); ++i) {
      mean += lo[i];
      mi += li[i];
      // The comparison adds 1 for each pixel that is nearly white.
      blown += lo[i] > 0.995;
    }
    mean /= double(lo.size());
    mi /= double(li.size());
    double cov = 0, vi = 0, vo = 0;
    for (size_t i = 0; i < lo.size(); ++i) {
      cov += (li[i] - mi) * (lo[i] - mean);
      vi += (li[i] - mi) * (li[i] - mi);
      vo += (lo[i] - mean) * (lo[i] - mean);
    }
    // The correlation of brightness before and after: near 1 when light and dark stay in place,
    // negative when they are inverted. The small term keeps a flat result from dividing by zero;
    // its correlation is then 0, which fails the last check.
    double corr = cov / std::sqrt(vi * vo + 1e-12);
    EXPECT_GT(mean, 0.1) << look.name;
    EXPECT_LT(mean, 0.85) << look.name;
    EXPECT_LT(blown / double(lo.size()), 0.1) << look.name;
    EXPECT_GT(corr, 0.8) << look.name;
  }
  // Looks without grading are skipped above, so a grading that did nothing at all would otherwise
  // pass with no look compared.
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace tavelin
