// The depth field's pass at 1280×720 (render to the 518×392 grid, depth and mask networks,
// normalising and blending, refinement and packing at 960×540), with and without the face pass,
// against its period at the default 10 passes a second; and its parts alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "bench/render/FocusFrame.h"
#include "bench/support/PortraitFrame.h"
#include "bench/support/RatioReporter.h"
#include "capture/DepthField.h"
#include "capture/DepthMaps.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Context.h"

using namespace tavelin;

namespace {

constexpr double kPeriodSeconds = 1.0 / 10;

// The face of that frame, as the relighting layer names it: a 518:392 rectangle 1.6 face heights
// tall around the face (y up).
constexpr double kFaceH = 107 * bench::kPortraitScale * 1.6, kFaceW = kFaceH * 518 / 392;
constexpr double kFaceX = bench::kPortraitX + 225 * bench::kPortraitScale, kFaceY = bench::kPortraitY + 133.5 * bench::kPortraitScale;
const gfx::Rect kFaceHint{(kFaceX - kFaceW / 2) / 1280, 1 - (kFaceY + kFaceH / 2) / 720, kFaceW / 1280, kFaceH / 720};

gfx::Image frame() { return bench::portraitFrame(); }

std::unique_ptr<DepthField> field() {
  DepthField::Services s;
  s.scheduler = std::make_unique<bench::IdleScheduler>();
  s.console = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  return std::make_unique<DepthField>(std::move(s));
}

void runPasses(benchmark::State& state, bool face) {
  auto f = field();
  if (face) f->setFaceHint(kFaceHint);
  const gfx::Image picture = frame();
  if (!f->compute(picture)) {
    state.SkipWithError("no pass: are the models installed (scripts/install-models.sh)?");
    return;
  }
  bench::timeFrames(state, [&] { benchmark::DoNotOptimize(f->compute(picture)); });
}

void BM_DepthPass(benchmark::State& s) { runPasses(s, false); }
// Every other pass also measures the face: the mean of the two.
void BM_DepthPassWithFace(benchmark::State& s) { runPasses(s, true); }

// The 518×392 grid picture the networks read.
cv::Mat gridPicture() {
  cv::Mat out(depth::kHeight, depth::kWidth, CV_8UC4);
  gfx::Context::shared().render(frame().transformed(gfx::Affine::scale(518.0 / 1280, 392.0 / 720)),
                                {0, 0, 518, 392},
                                gfx::BitmapView{out.data, out.cols, out.rows, ptrdiff_t(out.step), gfx::PixelFormat::BGRA8, true});
  return out;
}

void BM_DepthNetwork(benchmark::State& state) {
  auto path = base::resourcePath(vision::kDepthModelResource);
  auto model = path ? vision::makeNetworkDepthEstimator(*path) : nullptr;
  if (!model) return state.SkipWithError("no depth model");
  cv::Mat grid = gridPicture();
  const gfx::BitmapView v{grid.data, grid.cols, grid.rows, ptrdiff_t(grid.step), gfx::PixelFormat::BGRA8, true};
  bench::timeFrames(state, [&] { benchmark::DoNotOptimize(model->estimate(v)); });
}

void BM_MaskNetwork(benchmark::State& state) {
  auto path = base::resourcePath(vision::kSegmentationModelResource);
  auto model = path ? vision::makeNetworkPersonSegmenter(*path) : nullptr;
  if (!model) return state.SkipWithError("no mask model");
  cv::Mat grid = gridPicture();
  const gfx::BitmapView v{grid.data, grid.cols, grid.rows, ptrdiff_t(grid.step), gfx::PixelFormat::BGRA8, true};
  bench::timeFrames(state, [&] { benchmark::DoNotOptimize(model->segment(v)); });
}

// Refinement and packing of a measured pass alone.
void BM_RefineAndPack(benchmark::State& state) {
  auto f = field();
  const gfx::Image picture = frame();
  if (!f->compute(picture) || !f->geo()) return state.SkipWithError("no pass");
  const DepthGeo geo = *f->geo();
  PackRing ring;
  bench::timeFrames(state, [&] { benchmark::DoNotOptimize(ring.pack(geo, picture, {})); });
}

#define DEPTH_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
DEPTH_BENCH(BM_DepthPass);
DEPTH_BENCH(BM_DepthPassWithFace);
DEPTH_BENCH(BM_DepthNetwork);
DEPTH_BENCH(BM_MaskNetwork);
DEPTH_BENCH(BM_RefineAndPack);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Above 1: the pass fits its period that many times over.
  for (const char* name : {"BM_DepthPass", "BM_DepthPassWithFace"})
    if (auto s = reporter.seconds(name)) std::printf("%s_vs_10hz_period: %.2f (%.1f ms)\n", name + 3, kPeriodSeconds / *s, *s * 1e3);
  reporter.printRatio("depth_pass_vs_depth_network", "BM_DepthPass", "BM_DepthNetwork");
  reporter.printRatio("depth_pass_vs_mask_network", "BM_DepthPass", "BM_MaskNetwork");
  reporter.printRatio("depth_pass_vs_refine_and_pack", "BM_DepthPass", "BM_RefineAndPack");
  benchmark::Shutdown();
  return 0;
}
