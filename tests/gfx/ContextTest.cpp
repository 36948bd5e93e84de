// Rendering: kernel application, regions of interest, fusion against staged passes, sharing,
// and concurrent renders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/Kernel.h"
#include "tests/gfx/GfxTestUtil.h"

using namespace tavelin::gfx;
using namespace tavelin::gfx::test;

namespace {

// out = (r, g, b) · m + bias, from a 4-vector bias and a 4-vector of diagonal gains.
void gainBiasBody(const ColorSpan& s) {
  // The arguments arrive flattened in order, so args[0..3] hold the gains and args[4..7] the bias.
  // Colours are premultiplied, so the bias is scaled by the pixel's alpha: a bias of 0.02 adds
  // 0.01 at alpha 0.5 and nothing to a clear pixel.
  for (int i = 0; i < s.n; ++i)
    for (int c = 0; c < 3; ++c) s.out[i * 4 + c] = s.in[0][i * 4 + c] * float(s.args[c]) + float(s.args[4 + c]) * s.in[0][i * 4 + 3];
  // Alpha is copied untouched, so the fourth component of both vectors has no effect.
  for (int i = 0; i < s.n; ++i) s.out[i * 4 + 3] = s.in[0][i * 4 + 3];
}
// Swaps red and blue and writes the pixel's own coordinates into green (tests span geometry).
void coordBody(const ColorSpan& s) {
  for (int i = 0; i < s.n; ++i) {
    s.out[i * 4 + 0] = s.in[0][i * 4 + 2];
    // Pixel (4, 2) stores 4002. Such small whole numbers are exact in a float, so a span with a
    // wrong x0 or y shows up as a different value.
    s.out[i * 4 + 1] = float(s.x0 + i) * 1000.0f + float(s.y);
    s.out[i * 4 + 2] = s.in[0][i * 4 + 0];
    s.out[i * 4 + 3] = s.in[0][i * 4 + 3];
  }
}
// Counts the pixels it computes through its user data.
void countBody(const ColorSpan& s) {
  // One atomic add per span, since spans of the same render may run on several threads. The user
  // data arrives as const and has to be cast back before it can be counted into.
  static_cast<std::atomic<int64_t>*>(const_cast<void*>(s.user))->fetch_add(s.n);
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] + 0.125f;
}
// A 3 × 3 box average, read through the sampler.
void boxBody(const GeneralTile& t) {
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The sampler takes absolute picture coordinates and is read one pixel beyond the tile
          // on each side, so this kernel must be applied with roiGrownBy(1).
          const float* p = t.in[0].pixel(t.x0 + x + dx, t.y0 + y + dy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      // Output is addressed relative to the tile, with the stride counted in floats rather than
      // bytes.
      for (int c = 0; c < 4; ++c) t.out[y * t.stride + x * 4 + c] = sum[c] / 9;
    }
}

// The signature has one letter per argument: i for a picture, f for a number, v for a 4-vector.
const ColorKernel kScale{"scale", scaleBody, "if"};
const ColorKernel kGainBias{"gainBias", gainBiasBody, "ivv"};
const ColorKernel kCoord{"coord", coordBody, "i"};
const ColorKernel kMul{"mul", mulBody, "ii"};
const GeneralKernel kBox{"box", boxBody, "i"};

// A raw picture of the rendered floats (a stage "rendered on its own").
Image materialised(const Image& img, const Rect& r) {
  // The pixels are copied because px dies on return. The copy starts at the origin, so it is moved
  // back to where r lay and cropped to the stage's own extent; otherwise the next stage would see
  // the transparent margin of r as part of the picture.
  auto px = renderRaw(img, r);
  BitmapView v{px.data(), int(r.width), int(r.height), ptrdiff_t(r.width) * 16, PixelFormat::RGBAf, true};
  return Image::fromPixelsCopy(v, ColorTag::raw).transformed(Affine::translation(r.x, r.y)).cropped(img.extent());
}

}  // namespace

TEST(Kernel, ArgumentsMustMatchTheSignature) {
  Image img = gradient(4, 4);
  Arg good[] = {img, 2.0};
  Arg swapped[] = {2.0, img};
  Arg missing[] = {img};
  Arg vec[] = {img, Vec4{1, 2, 3, 4}};
  // Type, order and number of arguments must all agree with "if". The failing calls swap the two,
  // drop the number and pass a vector in its place.
  EXPECT_TRUE(apply(kScale, img.extent(), good));
  EXPECT_FALSE(apply(kScale, img.extent(), swapped));
  EXPECT_FALSE(apply(kScale, img.extent(), missing));
  EXPECT_FALSE(apply(kScale, img.extent(), vec));
  EXPECT_FALSE(apply(ColorKernel{"none", nullptr, ""}, img.extent(), good));
  EXPECT_TRUE(apply(ColorKernel{"free", scaleBody, ""}, img.extent(), good));  // unchecked
  EXPECT_FALSE(apply(GeneralKernel{"box", boxBody, "i"}, img.extent(), nullptr, good));
}

TEST(Kernel, ColorKernelSeesSpanGeometryAndClearsOutsideItsExtent) {
  Image img = Image::color(Vec4{0.1, 0.2, 0.3, 1});
  Arg args[] = {img};
  // The extent covers x = 2 … 4 and y = 1 … 2, although the input picture is unbounded.
  Image k = *apply(kCoord, Rect{2, 1, 3, 2}, args);
  auto px = renderRaw(k, Rect{0, 0, 6, 4});  // top first: y = 3 … 0
  // Row 0 of the buffer is y = 3, so (4, 2) is row 1, column 4, which starts at float (6 + 4) · 4
  // = 40.
  auto at = [&](int x, int y) { return px.data() + ((3 - y) * 6 + x) * 4; };
  EXPECT_FLOAT_EQ(at(2, 1)[1], 2001);
  EXPECT_FLOAT_EQ(at(4, 2)[1], 4002);
  EXPECT_FLOAT_EQ(at(4, 2)[0], 0.3f);
  // These three pixels lie left of, right of and above the extent. The render must write zeros
  // there, since the buffer was prefilled with −1.
  EXPECT_FLOAT_EQ(at(1, 1)[3], 0);
  EXPECT_FLOAT_EQ(at(5, 1)[3], 0);
  EXPECT_FLOAT_EQ(at(3, 3)[3], 0);
}

TEST(Kernel, GeneralKernelReadsZeroOutsideAndClampedValuesForClampedInputs) {
  Image one = floats(3, 3, std::vector<float>(36, 1.0f));
  Arg args[] = {one};
  // A negative inset grows the 3 × 3 extent to 5 × 5, which takes in the outer pixels that the box
  // only partly covers.
  Image box = *apply(kBox, one.extent().insetBy(-1, -1), roiGrownBy(1), args);
  auto px = renderRaw(box, Rect{-1, -1, 5, 5});
  auto at = [&](int x, int y) { return px[size_t(((3 - y) * 5 + (x + 1)) * 4)]; };
  // The expected values count how many of the nine reads hit the picture: 9 at the centre, 4 at a
  // corner, 6 at the middle of a side, and 1 diagonally outside. Clamping the input turns every
  // miss into a 1, so the second box is flat.
  EXPECT_FLOAT_EQ(at(1, 1), 1.0f);
  EXPECT_FLOAT_EQ(at(0, 0), 4.0f / 9);
  EXPECT_FLOAT_EQ(at(-1, -1), 1.0f / 9);
  EXPECT_FLOAT_EQ(at(0, 1), 6.0f / 9);
  Arg clampedArgs[] = {one.clampedToExtent()};
  Image cbox = *apply(kBox, one.extent(), roiGrownBy(1), clampedArgs);
  for (float v : renderRaw(cbox, Rect{0, 0, 3, 3})) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(Kernel, FixedRegionsAreReadWhereverTheOutputLies) {
  // A small texture sampled by a kernel whose output sits far from it.
  Image texture = floats(2, 1, {0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1});
  Arg args[] = {texture};
  auto body = [](const GeneralTile& t) {
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        for (int c = 0; c < 4; ++c) t.out[y * t.stride + x * 4 + c] = t.in[0].pixel(0, 0)[c];
  };
  // roiFixed asks for the texture's rectangle whatever the output rectangle is. A region derived
  // from the output would lie near (10000, 10000) and miss the texture.
  Image far = *apply(GeneralKernel{"far", body, "i"}, Rect{10000, 10000, 4, 4}, roiFixed(texture.extent()), args);
  auto px = renderRaw(far, Rect{10000, 10000, 4, 4});
  EXPECT_EQ(std::vector<float>(px.begin(), px.begin() + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  // An unbounded input asked for everything is read only near the output, not allocated whole.
  Arg inf[] = {Image::color(Vec4{0, 0, 0, 1})};
  Image all = *apply(GeneralKernel{"all", body, "i"}, Rect{0, 0, 4, 4}, roiFixed(Rect::infinite()), inf);
  RenderStats stats;
  EXPECT_EQ(renderRaw(all, Rect{0, 0, 4, 4}, &stats).size(), 64u);
  EXPECT_LT(stats.pixelsComputed, 5000u * 5000u);
}

// A kernel may ask for taller tiles than the engine would cut; the picture stays the same.
TEST(Kernel, TilesHoldTheRowsTheKernelAsksFor) {
  struct Tiles {
    // The minimum starts far above any tile height here, so the first tile recorded replaces it.
    std::atomic<int> count{0}, shortest{1 << 30};
  };
  auto body = [](const GeneralTile& t) {
    auto& seen = *static_cast<Tiles*>(const_cast<void*>(t.user));
    ++seen.count;
    // The last tile holds what is left over.
    if (t.y0 + t.height < 1080) seen.shortest = std::min(seen.shortest.load(), t.height);
    boxBody(t);
  };
  Arg args[] = {gradient(600, 1080)};
  std::vector<float> plain;
  int plainTiles = 0;
  // The request of 0 has to come first: it fills plain and plainTiles, which the later requests
  // are compared with.
  for (int asked : {0, 36, 100000}) {
    auto tiles = std::make_shared<Tiles>();
    GeneralKernel k{"box", body, "i"};
    k.tileRows = asked;
    const auto px = renderRaw(*apply(k, Rect{0, 0, 600, 1080}, roiGrownBy(1), args, tiles), Rect{0, 0, 600, 1080});
    if (asked == 0) {
      plain = px;
      plainTiles = tiles->count;
      continue;
    }
    EXPECT_EQ(px, plain) << asked;
    EXPECT_LT(tiles->count, plainTiles) << asked;
    // A request is honoured up to 256 rows: 36 must give at least 36, while 100000 need give no
    // more than 256.
    EXPECT_GE(tiles->shortest, std::min(asked, 256)) << asked;
  }
}

TEST(Render, SmallRectOfALargeRecipeComputesOnlyItsRegionOfInterest) {
  // 4000 × 4000 source, a colour stage, a 3 × 3 general kernel, a blur and a crop.
  std::vector<uint8_t> big(4000 * 4000 * 4, 128);
  BitmapView v{big.data(), 4000, 4000, 16000, PixelFormat::BGRA8, true};
  // The picture is built straight over the vector with no owner passed, so big has to outlive the
  // renders below.
  Image src = Image::fromPixels(v, nullptr);
  Arg args[] = {scaled(src, 0.5)};
  Image box = *apply(kBox, src.extent(), roiGrownBy(1), args);
  Image recipe = box.gaussianBlurred(2).cropped(Rect{0, 0, 4000, 4000});
  RenderStats stats;
  auto px = renderRaw(recipe, Rect{2000, 2000, 16, 16}, &stats);
  ASSERT_FALSE(px.empty());
  // Blur margin 6, box margin 1: the source stage needs at most (16 + 14)² pixels, and there
  // are about five nodes' worth of such regions.
  EXPECT_GT(stats.pixelsComputed, 16u * 16u);
  // The bound is 5400 pixels against the 16 million of the source, so computing even one whole
  // stage would fail.
  EXPECT_LT(stats.pixelsComputed, 6u * 30u * 30u);
}

TEST(Render, FusedChainMatchesStagesRenderedOneByOne) {
  Image src = gradient(300, 70).transformed(Affine::translation(-20, 5));
  auto stages = std::vector<std::function<Image(const Image&)>>{
      [](const Image& i) { return scaled(i, 1.5); },
      [](const Image& i) {
        Arg a[] = {i, Vec4{0.9, 1.1, 0.7, 0}, Vec4{0.02, -0.01, 0.05, 0}};
        return *apply(kGainBias, i.extent(), a);
      },
      [](const Image& i) { return *linearToSRGBToneCurve(i); },
      [](const Image& i) { return i.cropped(Rect{-10, 10, 250, 50}); },
      [](const Image& i) { return floats(1, 1, {0.1f, 0, 0, 0.25f}).clampedToExtent().composited(i); },
      [](const Image& i) { return *sRGBToneCurveToLinear(i); },
      [](const Image& i) { return i.clampedToExtent().cropped(Rect{-30, 0, 320, 80}); },
      [](const Image& i) { return *dissolveTransition(i, Image::color(Vec4{0, 0.2, 0.4, 1}), 0.3f); },
      [](const Image& i) {
        Arg a[] = {i, i.transformed(Affine::translation(3, 2))};
        return *apply(kMul, Rect{-30, 0, 320, 80}, a);
      },
  };
  // The rectangle reaches past each stage's extent, so the transparent border is compared as well,
  // and materialised loses nothing by rendering just this area.
  Rect r{-35, -3, 330, 90};
  Image fused = src, staged = src;
  for (auto& stage : stages) {
    fused = stage(fused);
    // The fused recipe keeps growing, while the staged one is rendered to plain pixels after each
    // step and so gives the engine nothing to fuse.
    staged = materialised(stage(staged), r);
  }
  auto a = renderRaw(fused, r);
  auto b = renderRaw(staged, r);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
  EXPECT_EQ(render8(fused, r), render8(staged, r));
}

TEST(Render, ASharedNodeRunsOncePerRender) {
  auto counter = std::make_shared<std::atomic<int64_t>>(0);
  Image src = gradient(64, 32);
  Arg args[] = {src};
  Image shared = *apply(ColorKernel{"count", countBody, "i"}, src.extent(), args, counter);
  // Run once per consumer, the shared node would count 64 · 32 + 60 · 32 = 3968 pixels. The four
  // columns left of its extent are not computed, so the union is 2048.
  Arg pair[] = {scaled(shared, 2), shared.transformed(Affine::translation(4, 0))};
  Image both = *apply(kMul, Rect{0, 0, 64, 32}, pair);
  auto px = renderRaw(both, Rect{0, 0, 64, 32});
  // The two consumers ask for x ∈ [0, 64) and x ∈ [−4, 60): the union, once.
  EXPECT_EQ(counter->load(), 64 * 32);
  *counter = 0;
  // Both layers of the composite are the same node, so 1024 pixels are counted and not 2048. The
  // counter was reset because a new render computes the node again.
  renderRaw(shared.composited(shared), Rect{0, 0, 32, 32});
  EXPECT_EQ(counter->load(), 32 * 32);
}

TEST(Render, APartRenderedAloneEqualsTheSameRectOfTheWhole) {
  // Regions of interest, span chunking and the blur grid must not depend on what was asked for.
  Image src = gradient(600, 90);
  Arg boxArgs[] = {src.transformed(Affine::rotation(0.05).then(Affine::translation(4.5, -2)))};
  Image box = *apply(kBox, src.extent(), roiGrownBy(1), boxArgs);
  Image small = box.gaussianBlurred(2.5);
  // Clamping makes the picture unbounded, and the crop after the blur gives it a finite extent
  // again.
  Image large = scaled(src, 0.9).clampedToExtent().gaussianBlurred(17).cropped(Rect{-40, -30, 700, 160});
  Arg mix[] = {small, large};
  Image recipe = apply(kMul, Rect{-50, -40, 720, 180}, mix)->composited(Image::color(Vec4{0, 0, 0.1, 0.5}));
  Rect whole{-60, -45, 740, 190};
  auto all = renderRaw(recipe, whole);
  for (Rect part : {Rect{-60, -45, 740, 190}, Rect{0, 0, 1, 1}, Rect{197, 13, 300, 41}, Rect{-60, 100, 700, 45},
                    Rect{555, -45, 125, 7}}) {
    auto got = renderRaw(recipe, part);
    for (int y = 0; y < int(part.height); ++y)
      for (int x = 0; x < int(part.width); ++x) {
        // Converts a pixel of the part to its place in the whole, both with rows top first. For
        // the part at (197, 13) sized 300 × 41, the top is 54 against 145, so its first pixel is
        // row 91, column 257.
        int wy = int(whole.maxY() - part.maxY()) + y, wx = int(part.x - whole.x) + x;
        for (int c = 0; c < 4; ++c)
          ASSERT_FLOAT_EQ(got[(size_t(y) * size_t(part.width) + size_t(x)) * 4 + size_t(c)],
                          all[(size_t(wy) * size_t(whole.width) + size_t(wx)) * 4 + size_t(c)])
              << "part at " << part.x << "," << part.y << " pixel " << x << "," << y;
      }
  }
}

TEST(Render, ConcurrentRendersAgree) {
  Image src = gradient(257, 131);
  Arg args[] = {scaled(src, 0.8)};
  Image recipe = apply(kBox, src.extent(), roiGrownBy(1), args)->gaussianBlurred(3);
  recipe = dissolveTransition(recipe, src.transformed(Affine::rotation(0.1)), 0.5f)->cropped(src.extent());
  // The reference is rendered before any thread starts, so it comes from an undisturbed render.
  auto want = render8(recipe, src.extent());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // The 60 renders share one recipe and one context. Threads count mismatches atomically, and
      // the check is made after they are joined.
      for (int i = 0; i < 10; ++i)
        if (render8(recipe, src.extent()) != want) ++mismatches;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Device, PoolsStopCleanlyWhetherTheyWorkedOrNot) {
  // A pool stopped while its workers are still starting, polling or asleep must not hang.
  for (int k = 0; k < 400; ++k) {
    Device d(2 + k % 4);
    std::atomic<int> ran{0};
    // The three remainders of k select no work, work followed at once by the stop, and work
    // followed by a pause of up to 119 µs. The pool has 2 to 5 threads and stops when d leaves
    // scope.
    if (k % 3 != 0) d.parallelFor(1 + k % 9, [&](int) { ran++; });
    if (k % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(k % 120));
    // The count is read straight after parallelFor, so this also requires the call to return after
    // its last index has run.
    EXPECT_EQ(ran.load(), k % 3 != 0 ? 1 + k % 9 : 0);
  }
}

TEST(Device, ParallelForRunsEveryIndexOnceFromManyCallersAndNested) {
  Device& d = Device::shared();
  EXPECT_EQ(d.threadCount(), Device::availableCPUs());
  std::vector<std::atomic<int>> hits(64 * 16);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      d.parallelFor(16, [&](int i) {
        // t · 16 + i runs through 0 … 63, so each combination of caller, outer and inner index has
        // its own counter. The inner call is made from inside a running job and must finish even
        // when the other threads are busy with outer jobs.
        d.parallelFor(16, [&](int j) { hits[size_t((t * 16 + i) % 64) * 16 + size_t(j)]++; });
      });
    });
  for (auto& c : callers) c.join();
  int total = 0;
  for (auto& h : hits) total += h.load();
  EXPECT_EQ(total, 4 * 16 * 16);
  // The total alone could hide one index skipped and another run twice, so each counter is checked
  // as well.
  for (size_t k = 0; k < hits.size(); ++k) EXPECT_EQ(hits[k].load(), 1) << k;
}
