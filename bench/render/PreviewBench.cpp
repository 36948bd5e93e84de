// The preview's whole frame (the frame holder's render with crossfade, placement, chrome bands,
// BGRA8 into a drawable) at 1280×720 and 1920×1080, for the plain photo, the heaviest built-in
// look, a stack of five effect layers and the layers panel's stack of eight, with the face tracker and the depth field running
// beside it; and, as the app shows the test photo, the heaviest look over a 1920×1080 frame in a 1280×720 drawable; printed as frames per second, against the 30 fps the preview draws at and against
// OpenCV scaling the same frame into the drawable.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/render/FocusFrame.h"
#include "bench/support/RatioReporter.h"
#include "capture/DepthField.h"
#include "model/BuiltInLooks.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "render/Chrome.h"
#include "render/FrameBox.h"
#include "render/PreviewRenderer.h"

namespace tavelin::bench {
namespace {

// The stage of the main window with the side panel closed.
Chrome stageChrome() {
  Chrome c;
  c.top = {0, 44, 0.12};
  c.bottom = {102, 104, 0.55};
  c.trailing = {0, 0, 0.3};
  c.stageTop = 72;
  c.stageBottom = 162;
  return c;
}

// The bundle's photo as a camera frame of the drawable's size: sRGB BGRA bytes.
struct PhotoFrame {
  int w, h;
  std::shared_ptr<std::vector<uint8_t>> bytes;
  gfx::Image picture;
};

PhotoFrame photoFrame(int w, int h) {
  PhotoFrame f{w, h, std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4, 128), {}};
  const gfx::Image photo = loadTestPattern(std::span<const std::string>{});
  const gfx::Rect r{0, 0, double(w), double(h)};
  if (auto px = gfx::Context::shared().renderToBytes(fillToSize(photo, w, h), r, gfx::PixelFormat::BGRA8))
    *f.bytes = std::move(*px);
  f.picture = gfx::Image::fromPixels({f.bytes->data(), w, h, ptrdiff_t(w) * 4, gfx::PixelFormat::BGRA8, true}, f.bytes);
  return f;
}

// One frame holder per size, its analysers running on their own queues as in the app.
struct Stage {
  PhotoFrame frame;
  std::shared_ptr<FrameBox> box;
  std::unique_ptr<PreviewRenderer> preview;
  OffscreenDrawable drawable;

  Stage(int w, int h) : Stage(w, h, w, h) {}
  // A camera frame of w × h shown in a drawable of dw × dh.
  Stage(int w, int h, int dw, int dh) : frame(photoFrame(w, h)), drawable({dw, dh, double(dh)}) {
    FrameBox::Services s;
    s.testPattern = frame.picture;
    box = std::make_shared<FrameBox>(std::move(s));
    box->setChrome(stageChrome());
    preview = std::make_unique<PreviewRenderer>(box, nullptr, true, PreviewRenderer::Services{{}, [](std::string_view) {}});
    std::weak_ptr<FrameBox> weak = box;
    auto look = [weak]() -> std::optional<Look> {
      if (auto b = weak.lock()) return b->look();
      return std::nullopt;
    };
    auto source = [weak]() -> std::optional<gfx::Image> {
      if (auto b = weak.lock()) return b->renderFramedSource();
      return std::nullopt;
    };
    box->faces().start(look, source);
    // The live depth field serves one frame holder: the 1280×720 one.
    if (w == 1280 && dw == 1280) DepthField::shared().start(look, source, 10);
  }
};

Stage& stage(int w) {
  static Stage s720(1280, 720);
  static Stage s1080(1920, 1080);
  return w == 1280 ? s720 : s1080;
}
// What the app shows of the test photo: a 1920×1080 frame, its look rendered at that size, in a
// 1280×720 drawable.
Stage& photoStage() {
  static Stage s(1920, 1080, 1280, 720);
  return s;
}

Look stackOfFive() {
  Look look{.name = "cinco capas"};
  for (LayerKind k : {LayerKind::halacion, LayerKind::aberracion, LayerKind::grano, LayerKind::crt, LayerKind::vineta})
    look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1));
  return look;
}

// The layers panel's stack of eight effect layers, each at full intensity.
Look stackOfEight() {
  Look look{.name = "ocho capas"};
  for (LayerKind k : {LayerKind::grano, LayerKind::holo, LayerKind::vhs, LayerKind::halacion, LayerKind::aberracion,
                      LayerKind::bn, LayerKind::sepia, LayerKind::vineta})
    look.layers.push_back(Layer::init(Uuid::random(), k, std::nullopt, std::nullopt, 1));
  return look;
}

// The built-in looks whose frames take longest on a stage (best of three draws each): of all of
// them, and of those that keep the face tracker and the depth field busy.
struct Heaviest {
  Look any, analysed;
};
Heaviest pickHeaviest(Stage& s, const char* where) {
  double worst = -1, worstAnalysed = -1;
  Heaviest pick{builtInLooks().front(), builtInLooks().front()};
  for (const Look& look : builtInLooks()) {
    s.box->setLook(look);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      s.preview->draw(s.drawable);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (best > worst) worst = best, pick.any = look;
    if ((lookNeedsFaces(look) || lookNeedsDepth(look)) && best > worstAnalysed) worstAnalysed = best, pick.analysed = look;
  }
  std::printf("heaviest built-in look %s: %s (%.1f ms); with faces or depth: %s (%.1f ms)\n", where, pick.any.name.c_str(),
              worst * 1e3, pick.analysed.name.c_str(), worstAnalysed * 1e3);
  return pick;
}
const Heaviest& heaviest() {
  static const Heaviest h = pickHeaviest(stage(1280), "at 1280x720");
  return h;
}
const Heaviest& heaviestFromPhoto() {
  static const Heaviest h = pickHeaviest(photoStage(), "from a 1920x1080 frame into 1280x720");
  return h;
}

void runPreview(benchmark::State& state, Stage& s, const Look& look) {
  s.box->setLook(look);
  // Let the analysers find the face before timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t shown = s.drawable.presented();
  // cpu_ms: the process's CPU a frame, the analysers' share included.
  timeFrames(state, [&] { s.preview->draw(s.drawable); });
  if (s.drawable.presented() - shown != int64_t(state.iterations())) state.SkipWithError("a frame was not shown");
}

void runPreview(benchmark::State& state, int w, const Look& look) { runPreview(state, stage(w), look); }

void BM_Plain_720(benchmark::State& st) { runPreview(st, 1280, builtInLooks().front()); }
void BM_Plain_1080(benchmark::State& st) { runPreview(st, 1920, builtInLooks().front()); }
void BM_Heaviest_720(benchmark::State& st) { runPreview(st, 1280, heaviest().any); }
void BM_Heaviest_1080(benchmark::State& st) { runPreview(st, 1920, heaviest().any); }
void BM_HeaviestAnalysed_720(benchmark::State& st) { runPreview(st, 1280, heaviest().analysed); }
void BM_HeaviestFromPhoto_720(benchmark::State& st) { runPreview(st, photoStage(), heaviestFromPhoto().any); }
void BM_FiveLayers_720(benchmark::State& st) { runPreview(st, 1280, stackOfFive()); }
void BM_FiveLayers_1080(benchmark::State& st) { runPreview(st, 1920, stackOfFive()); }
void BM_EightLayers_720(benchmark::State& st) { runPreview(st, 1280, stackOfEight()); }

// OpenCV: the camera frame scaled into a drawable of the same size, the least a preview does.
void runOpenCV(benchmark::State& state, int w) {
  Stage& s = stage(w);
  const cv::Mat frame(s.frame.h, s.frame.w, CV_8UC4, s.frame.bytes->data());
  cv::Mat out(s.frame.h, s.frame.w, CV_8UC4);
  for (auto _ : state) {
    cv::resize(frame, out, out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
void BM_OpenCV_720(benchmark::State& st) { runOpenCV(st, 1280); }
void BM_OpenCV_1080(benchmark::State& st) { runOpenCV(st, 1920); }

BENCHMARK(BM_OpenCV_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heaviest_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heaviest_1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaviestAnalysed_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaviestFromPhoto_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveLayers_720)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveLayers_1080)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightLayers_720)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavelin::bench

namespace tavelin::bench {
namespace {

// Where a 1280×720 preview frame of the natural look over a 1920×1080 camera frame spends its
// time, as the app draws it: the recipe, then the pixels of the whole frame, of the frame
// without the chrome bands, of the source alone placed and exported, and of the look alone at
// the source's size; CPU of the process a frame (the analysers are not running here) and wall
// time, and the nodes of one frame's render.
void printBreakdown() {
  const PhotoFrame source = photoFrame(1920, 1080);
  FrameBox::Services services;
  services.testPattern = source.picture;
  auto box = std::make_shared<FrameBox>(std::move(services));
  box->setChrome(stageChrome());
  box->setLook(builtInLooks().front());
  PreviewRenderer staged(box, nullptr, true, PreviewRenderer::Services{{}, [](std::string_view) {}});
  PreviewRenderer bare(box, nullptr, false, PreviewRenderer::Services{{}, [](std::string_view) {}});
  std::vector<uint8_t> bytes(size_t(1920) * 1080 * 4);
  const gfx::BitmapView view720{bytes.data(), 1280, 720, 1280 * 4, gfx::PixelFormat::BGRA8, true};
  const gfx::BitmapView view1080{bytes.data(), 1920, 1080, 1920 * 4, gfx::PixelFormat::BGRA8, true};
  constexpr int kFrames = 20;
  struct Cost {
    double cpuMs, wallMs;
  };
  const auto cost = [&](const std::function<void()>& work) {
    work();  // warm
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Cost{1e3 * (processCpuSeconds() - cpu0) / kFrames, 1e3 * wall / kFrames};
  };
  const gfx::Rect r720{0, 0, 1280, 720}, r1080{0, 0, 1920, 1080};
  const Cost recipe = cost([&] { benchmark::DoNotOptimize(staged.compose(box->renderWithCrossfade(), 1280, 720, 720)); });
  const gfx::Image frame = staged.compose(box->renderWithCrossfade(), 1280, 720, 720);
  const gfx::Image frameBare = bare.compose(box->renderWithCrossfade(), 1280, 720, 720);
  const gfx::Image sourceOnly = fillToSize(source.picture, 1280, 720);
  const gfx::Image look1080 = box->renderWithCrossfade();
  const Cost whole = cost([&] { gfx::Context::shared().render(frame, r720, view720); });
  OffscreenDrawable drawable({1280, 720, 720});
  const Cost drawn = cost([&] { staged.draw(drawable); });
  const Cost noChrome = cost([&] { gfx::Context::shared().render(frameBare, r720, view720); });
  const Cost placed = cost([&] { gfx::Context::shared().render(sourceOnly, r720, view720); });
  const Cost lookAlone = cost([&] { gfx::Context::shared().render(look1080, r1080, view1080); });
  const Cost scaleCV = cost([&] {
    const cv::Mat in(1080, 1920, CV_8UC4, source.bytes->data());
    cv::Mat out(720, 1280, CV_8UC4, bytes.data());
    cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
  });
  std::printf("natural 1920x1080 -> 1280x720 a frame (process cpu / wall ms): recipe %.2f / %.2f; whole frame %.1f / %.1f; "
              "without chrome %.1f / %.1f; source placed and exported %.1f / %.1f; look alone at 1920x1080 %.1f / %.1f; "
              "OpenCV resize %.2f / %.2f\n",
              recipe.cpuMs, recipe.wallMs, whole.cpuMs, whole.wallMs, noChrome.cpuMs, noChrome.wallMs, placed.cpuMs,
              placed.wallMs, lookAlone.cpuMs, lookAlone.wallMs, scaleCV.cpuMs, scaleCV.wallMs);
  std::printf("natural preview draw %.1f / %.1f\n", drawn.cpuMs, drawn.wallMs);
  std::printf("natural draw vs OpenCV resize (cpu): %.1f\n", drawn.cpuMs / std::max(scaleCV.cpuMs, 1e-3));
  gfx::RenderStats stats;
  gfx::Context::shared().render(frame, r720, view720, gfx::ColorTag::sRGB, &stats);
  std::printf("natural frame: %d passes, %.1f Mpixels computed, peak buffers %.1f MB\n", stats.passes,
              double(stats.pixelsComputed) / 1e6, double(stats.peakBufferBytes) / 1e6);
  for (const auto& n : stats.nodes)
    std::printf("  %-24s %9llu px of %9llu%s\n", n.kind, static_cast<unsigned long long>(n.pixels),
                static_cast<unsigned long long>(n.region), n.materialised ? "  (made whole)" : "");
}

}  // namespace
}  // namespace tavelin::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("TAVELIN_PREVIEW_BREAKDOWN")) tavelin::bench::printBreakdown();
  tavelin::bench::heaviest();
  tavelin::bench::heaviestFromPhoto();
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Row {
    const char* label;
    const char* name;
  };
  for (Row r : {Row{"preview plain 1280x720", "BM_Plain_720"}, Row{"preview plain 1920x1080", "BM_Plain_1080"},
                Row{"preview heaviest 1280x720", "BM_Heaviest_720"}, Row{"preview heaviest 1920x1080", "BM_Heaviest_1080"},
                Row{"preview heaviest with faces or depth 1280x720", "BM_HeaviestAnalysed_720"},
                Row{"preview heaviest from a 1920x1080 frame 1280x720", "BM_HeaviestFromPhoto_720"},
                Row{"preview five layers 1280x720", "BM_FiveLayers_720"},
                Row{"preview five layers 1920x1080", "BM_FiveLayers_1080"},
                Row{"preview eight layers 1280x720", "BM_EightLayers_720"}})
    reporter.printFps(r.label, r.name);
  // Against the 30 fps the preview draws at (above 1: it keeps up).
  for (Row r : {Row{"heaviest 1280x720 / 30 fps", "BM_Heaviest_720"},
                Row{"heaviest with faces or depth 1280x720 / 30 fps", "BM_HeaviestAnalysed_720"},
                Row{"heaviest from a 1920x1080 frame 1280x720 / 30 fps", "BM_HeaviestFromPhoto_720"}, Row{"five layers 1280x720 / 30 fps", "BM_FiveLayers_720"},
                Row{"eight layers 1280x720 / 30 fps", "BM_EightLayers_720"},
                Row{"heaviest 1920x1080 / 30 fps", "BM_Heaviest_1080"}})
    if (auto s = reporter.seconds(r.name)) std::printf("%s: %.2f\n", r.label, 1.0 / 30 / *s);
  reporter.printRatio("plain preview 1280x720 vs OpenCV resize", "BM_Plain_720", "BM_OpenCV_720");
  reporter.printRatio("plain preview 1920x1080 vs OpenCV resize", "BM_Plain_1080", "BM_OpenCV_1080");
  benchmark::Shutdown();
  // The analysers keep running on their queues to the end: leave without tearing down the
  // libraries they are still using.
  std::fflush(stdout);
  std::_Exit(0);
}
