// The render schedule: what is made whole and what streams, work that does not depend on the
// number of workers, no pixel computed twice, held buffers, worker counts from the CPUs the
// process may use, and the coordinate limit.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/detail/CPUs.h"
#include "tests/gfx/GfxTestUtil.h"

using namespace tavelin::gfx;
using namespace tavelin::gfx::test;

namespace {

// Writes the span's own coordinates, to see what a kernel is told far from the origin.
void whereBody(const ColorSpan& s) {
  for (int i = 0; i < s.n; ++i) {
    s.out[i * 4 + 0] = float(s.x0 + i - 536870000);
    s.out[i * 4 + 1] = float(s.y + 536870000);
    s.out[i * 4 + 2] = 0;
    s.out[i * 4 + 3] = 1;
  }
}
// A 5 × 5 box average, read through the sampler.
void box5Body(const GeneralTile& t) {
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const float* p = t.in[0].pixel(t.x0 + x + dx, t.y0 + y + dy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      for (int c = 0; c < 4; ++c) t.out[y * t.stride + x * 4 + c] = sum[c] / 25;
    }
}

Image mul(const Image& a, const Image& b) {
  Arg args[] = {a, b};
  return *apply(ColorKernel{"mul", mulBody, "ii"}, a.extent().unionWith(b.extent()), args);
}

// A recipe with every reason to make a node whole: a shared colour stage, a clamp before a small
// and a large blur, a general kernel, a transform, an average, a whole-input scaler.
struct Recipe {
  Image source, shared, smallBlur, largeBlur, box, turned, average, out;
};
Recipe mixedRecipe() {
  Recipe r;
  r.source = gradient(300, 200);
  r.shared = scaled(r.source, 0.9);
  Image clamped = r.shared.clampedToExtent();
  r.smallBlur = clamped.gaussianBlurred(2.5);
  r.largeBlur = clamped.gaussianBlurred(30);
  Image small = r.smallBlur.cropped(r.source.extent()), large = r.largeBlur.cropped(r.source.extent());
  Arg boxArgs[] = {clamped};
  r.box = *apply(GeneralKernel{"box5", box5Body, "i"}, r.source.extent(), roiGrownBy(2), boxArgs);
  r.turned = r.box.transformed(Affine::rotation(0.1).then(Affine::translation(10.5, -3)));
  r.average = *areaAverage(r.shared, r.source.extent());
  Image scaledDown = *lanczosScaleTransform(small, 0.5f);
  Image mix = mul(mul(small, large), r.turned.composited(r.average.clampedToExtent()));
  r.out = scaledDown.composited(mix).cropped(r.source.extent());
  return r;
}

std::vector<float> renderOn(Context& context, const Image& img, const Rect& r, RenderStats* stats) {
  std::vector<float> out(size_t(r.width) * size_t(r.height) * 4);
  BitmapView v{out.data(), int(r.width), int(r.height), ptrdiff_t(r.width) * 16, PixelFormat::RGBAf, true};
  if (!context.render(img, r, v, ColorTag::raw, stats)) out.clear();
  return out;
}

}  // namespace

TEST(Schedule, NoNodeComputesAPixelTwiceAndWideNodesAreMadeOnce) {
  Recipe r = mixedRecipe();
  RenderStats stats;
  ASSERT_FALSE(renderRaw(r.out, r.source.extent(), &stats).empty());
  ASSERT_FALSE(stats.nodes.empty());
  uint64_t total = 0;
  for (const auto& n : stats.nodes) {
    EXPECT_LE(n.pixels, n.region) << n.kind;
    total += n.pixels;
  }
  EXPECT_EQ(total, stats.pixelsComputed);
  auto made = [&](const Image& img) {
    const auto* n = stats.find(img);
    return n && n->materialised;
  };
  // Wide kinds run whole; the shared stage is made once (it feeds the blurs, the box and the
  // average); the clamp over it is a view and the transform streams from the box's buffer.
  EXPECT_TRUE(made(r.smallBlur));
  EXPECT_TRUE(made(r.largeBlur));
  EXPECT_TRUE(made(r.shared));
  EXPECT_TRUE(made(r.box));
  EXPECT_TRUE(made(r.average));
  EXPECT_FALSE(made(r.turned));
  ASSERT_NE(stats.find(r.shared), nullptr);
  EXPECT_EQ(stats.find(r.shared)->pixels, 300u * 200u);
  EXPECT_GT(stats.peakBufferBytes, 300u * 200u * 16u);

  // A stage read through a clamp beyond its edges is made whole once, not re-run for every
  // repeated edge row.
  Image lone = scaled(r.source, 1.2);
  RenderStats clampStats;
  ASSERT_FALSE(renderRaw(lone.clampedToExtent().gaussianBlurred(4), Rect{-20, -20, 340, 240}, &clampStats).empty());
  ASSERT_NE(clampStats.find(lone), nullptr);
  EXPECT_EQ(clampStats.find(lone)->pixels, 300u * 200u);
  EXPECT_TRUE(clampStats.find(lone)->materialised);

  // Halving a clamped stage streams it through the scale's pass: each of its pixels once, no
  // buffer. Growing it holds the stage once and reads it from there.
  RenderStats half;
  const Rect halfRect{0, 0, 150, 100};
  ASSERT_FALSE(renderRaw(lone.clampedToExtent().transformed(Affine::scale(0.5, 0.5)).cropped(halfRect), halfRect, &half)
                   .empty());
  EXPECT_EQ(half.passes, 1);
  EXPECT_EQ(half.peakBufferBytes, 0u);
  ASSERT_NE(half.find(lone), nullptr);
  EXPECT_EQ(half.find(lone)->pixels, 300u * 200u);
  RenderStats grown;
  const Rect grownRect{0, 0, 450, 300};
  ASSERT_FALSE(
      renderRaw(lone.clampedToExtent().transformed(Affine::scale(1.5, 1.5)).cropped(grownRect), grownRect, &grown).empty());
  ASSERT_NE(grown.find(lone), nullptr);
  EXPECT_EQ(grown.find(lone)->pixels, 300u * 200u);
  EXPECT_TRUE(grown.find(lone)->materialised);

  // A chain of colour stages streams in one pass and holds no buffer.
  RenderStats chain;
  ASSERT_FALSE(renderRaw(scaled(scaled(r.source, 0.5), 1.5), r.source.extent(), &chain).empty());
  EXPECT_EQ(chain.passes, 1);
  EXPECT_EQ(chain.peakBufferBytes, 0u);
  EXPECT_EQ(chain.pixelsComputed, 3u * 300u * 200u);
}

TEST(Schedule, WorkAndPixelsDoNotDependOnTheNumberOfWorkers) {
  Recipe r = mixedRecipe();
  const Rect area{-20, -10, 340, 230};
  std::vector<float> first;
  RenderStats firstStats;
  for (int workers : {1, 2, 3, 7, 32}) {
    Device device(workers);
    Context context(device);
    EXPECT_EQ(device.threadCount(), workers);
    RenderStats stats;
    auto px = renderOn(context, r.out, area, &stats);
    ASSERT_FALSE(px.empty()) << workers;
    if (first.empty()) {
      first = px;
      firstStats = stats;
      continue;
    }
    EXPECT_EQ(stats.pixelsComputed, firstStats.pixelsComputed) << workers;
    EXPECT_EQ(stats.passes, firstStats.passes) << workers;
    EXPECT_EQ(px, first) << workers << " workers";
  }
}

TEST(Schedule, HeldBuffersFollowThePlan) {
  // A chain of blurs, each of which frees its input once read: at most a few buffers at once,
  // not one for every stage.
  Image img = gradient(256, 256);
  for (int i = 0; i < 8; ++i) img = scaled(img.clampedToExtent().gaussianBlurred(1.5).cropped(img.extent()), 1.01);
  RenderStats stats;
  ASSERT_FALSE(renderRaw(img, Rect{0, 0, 256, 256}, &stats).empty());
  const uint64_t frame = 256u * 256u * 16u;
  EXPECT_GE(stats.passes, 8);
  EXPECT_LE(stats.peakBufferBytes, 5 * frame);
}

TEST(Device, WorkerCountsFollowWhatTheProcessMayUse) {
  // The affinity mask of the calling thread, narrowed to two CPUs and put back.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  if (CPU_COUNT(&before) >= 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    EXPECT_EQ(Device::availableCPUs(), 2);
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  }
  EXPECT_LE(Device::availableCPUs(), CPU_COUNT(&before));
  EXPECT_EQ(Device(0).threadCount(), 1);
  EXPECT_EQ(Device(5).threadCount(), 5);
}

TEST(Device, CgroupQuotasAreRead) {
  using tavelin::gfx::detail::cgroupCPULimit;
  using tavelin::gfx::detail::cpusFromCpuMax;
  struct Case {
    const char* text;
    std::optional<int> cpus;
  };
  for (const Case& c : std::vector<Case>{{"max 100000", std::nullopt},
                                         {"400000 100000\n", 4},
                                         {"150000 100000", 2},
                                         {"50000 100000", 1},
                                         {"", std::nullopt},
                                         {"garbage", std::nullopt},
                                         {"-1 100000", std::nullopt}})
    EXPECT_EQ(cpusFromCpuMax(c.text), c.cpus) << c.text;

  // A v2 tree whose parent is tighter than the group itself, and a v1 tree.
  namespace fs = std::filesystem;
  const fs::path root = fs::path(TAVELIN_TEST_OUTPUT) / "gfx" / "cgroup";
  fs::remove_all(root);
  fs::create_directories(root / "v2" / "app.slice" / "tavelin");
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(root / "v2" / "app.slice" / "cpu.max", "300000 100000\n");
  write(root / "v2" / "app.slice" / "tavelin" / "cpu.max", "max 100000\n");
  write(root / "self-v2", "0::/app.slice/tavelin\n");
  EXPECT_EQ(cgroupCPULimit(root / "self-v2", root / "v2"), 3);
  fs::create_directories(root / "v1" / "cpu,cpuacct" / "box");
  write(root / "v1" / "cpu,cpuacct" / "box" / "cpu.cfs_quota_us", "200000\n");
  write(root / "v1" / "cpu,cpuacct" / "box" / "cpu.cfs_period_us", "100000\n");
  write(root / "self-v1", "12:memory:/box\n4:cpu,cpuacct:/box\n");
  EXPECT_EQ(cgroupCPULimit(root / "self-v1", root / "v1"), 2);
  write(root / "self-none", "0::/\n");
  EXPECT_EQ(cgroupCPULimit(root / "self-none", root / "v2"), std::nullopt);
  EXPECT_EQ(cgroupCPULimit(root / "missing", root / "v2"), std::nullopt);
}

TEST(Render, RectsUpToTheCoordinateLimitRenderAndBeyondItFailWithAReason) {
  const double m = Context::kMaxCoordinate;
  Arg args[] = {Image::color(Vec4{0, 0, 0, 1})};
  Image where = *apply(ColorKernel{"where", whereBody, "i"}, Rect::infinite(), args);
  // The far corner, right at the limit: kernels see the true coordinates.
  const Rect corner{m - 4, -m, 4, 2};
  RenderStats stats;
  auto px = renderRaw(where, corner, &stats);
  ASSERT_EQ(px.size(), 32u) << stats.failure;
  EXPECT_EQ(px[0], float(m - 4 - 536870000));  // top left: x = m − 4, y = −m + 1
  EXPECT_EQ(px[1], float(-m + 1 + 536870000));
  // Beyond it, or reaching over it: refused, with the reason.
  for (Rect r : {Rect{m, 0, 4, 2}, Rect{m - 2, 0, 4, 2}, Rect{0, -m - 1, 4, 2}, Rect{-1e12, 0, 4, 2}}) {
    EXPECT_TRUE(renderRaw(where, r, &stats).empty()) << r.x << "," << r.y;
    EXPECT_NE(stats.failure.find("2^29"), std::string::npos) << stats.failure;
  }
  EXPECT_TRUE(renderRaw(where, Rect{0.5, 0, 4, 2}, &stats).empty());
  EXPECT_EQ(stats.failure, "bounds are not whole pixels");
}
