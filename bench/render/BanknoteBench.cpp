// applyBanknote rendered into BGRA frames: the heaviest preset and the defaults at 1280×720, and
// the heaviest at 1920×1080 and 3840×2160, beside 4K scaled to the working size and back alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/render/FocusFrame.h"
#include "bench/support/RatioReporter.h"
#include "model/BanknoteTables.h"
#include "platform/gfx/Context.h"
#include "render/Banknote.h"

namespace tavelin {
namespace {

// The test portrait stretched to w×h, as premultiplied BGRA bytes that the frame pictures view.
struct Source {
  int w, h;
  std::vector<uint8_t> bytes;
  gfx::Image image;
};
const Source& source(int w, int h) {
  static std::map<std::pair<int, int>, Source> cache;
  auto [it, fresh] = cache.try_emplace({w, h});
  Source& s = it->second;
  if (fresh) {
    const gfx::Rect frame{0, 0, double(w), double(h)};
    s.w = w;
    s.h = h;
    auto img = gfx::Image::fromFile(std::filesystem::path(TAVELIN_FIXTURES) / "portrait.png");
    std::optional<std::vector<uint8_t>> bytes;
    if (img) {
      gfx::Rect e = img->extent();
      bytes = gfx::Context::shared().renderToBytes(
          img->transformed(gfx::Affine::scale(w / e.width, h / e.height)).cropped(frame), frame,
          gfx::PixelFormat::BGRA8);
    }
    s.bytes = bytes ? *bytes : std::vector<uint8_t>(size_t(w) * h * 4, 128);
    gfx::BitmapView v{s.bytes.data(), w, h, ptrdiff_t(w) * 4, gfx::PixelFormat::BGRA8, true};
    s.image = gfx::Image::fromPixels(v, nullptr);
  }
  return s;
}

void renderOnce(const Source& s, const FXValues& params, std::vector<uint8_t>& out) {
  out.resize(s.bytes.size());
  gfx::BitmapView v{out.data(), s.w, s.h, ptrdiff_t(s.w) * 4, gfx::PixelFormat::BGRA8, true};
  gfx::Context::shared().render(applyBanknote(s.image, params, 0.55), {0, 0, double(s.w), double(s.h)}, v);
}

// The preset that takes longest at 1280×720 here.
const FXPreset& heaviest() {
  static const FXPreset* best = [] {
    const FXPreset* pick = &banknotePresets().front();
    double most = -1;
    std::vector<uint8_t> out;
    for (const FXPreset& p : banknotePresets()) {
      renderOnce(source(1280, 720), p.params, out);
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 4; ++i) renderOnce(source(1280, 720), p.params, out);
      double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (dt > most) {
        most = dt;
        pick = &p;
      }
    }
    return pick;
  }();
  return *best;
}

void run(benchmark::State& state, int w, int h, const FXValues& params) {
  if (!banknoteKernels()) {
    state.SkipWithError("no kernel library");
    return;
  }
  const Source& s = source(w, h);
  std::vector<uint8_t> out;
  bench::timeFrames(state, [&] {
    renderOnce(s, params, out);
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The picture scaled to the working size and back at 4K with nothing between: what the reduced
// working size costs on its own.
void BM_Resample_4K(benchmark::State& state) {
  const Source& s = source(3840, 2160);
  std::vector<uint8_t> out(s.bytes.size());
  gfx::BitmapView v{out.data(), s.w, s.h, ptrdiff_t(s.w) * 4, gfx::PixelFormat::BGRA8, true};
  for (auto _ : state) {
    gfx::Image small = s.image.clampedToExtent().transformed(gfx::Affine::scale(0.5, 0.5)).cropped({0, 0, 1920, 1080});
    gfx::Image big = small.clampedToExtent().transformed(gfx::Affine::scale(2, 2)).cropped({0, 0, 3840, 2160});
    gfx::Context::shared().render(big, {0, 0, 3840, 2160}, v);
  }
}

// The same two steps alone into a float frame (raw), one step each: the resampling without the
// 8-bit encoding of the export.
void resampleFloat(benchmark::State& state, bool down) {
  const Source& s = source(3840, 2160);
  const int w = down ? 1920 : 3840, h = down ? 1080 : 2160;
  std::vector<float> out(size_t(w) * h * 4);
  gfx::BitmapView v{out.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
  // The working picture made once and held, as the engraving's last pass is.
  static const std::vector<float> small = [&] {
    std::vector<float> px(size_t(1920) * 1080 * 4);
    gfx::BitmapView pv{px.data(), 1920, 1080, 1920 * 16, gfx::PixelFormat::RGBAf, true};
    gfx::Context::shared().render(s.image.clampedToExtent().transformed(gfx::Affine::scale(0.5, 0.5)).cropped({0, 0, 1920, 1080}),
                                  {0, 0, 1920, 1080}, pv, gfx::ColorTag::raw);
    return px;
  }();
  gfx::BitmapView sv{const_cast<float*>(small.data()), 1920, 1080, 1920 * 16, gfx::PixelFormat::RGBAf, true};
  const gfx::Image held = gfx::Image::fromPixels(sv, nullptr, gfx::ColorTag::raw);
  for (auto _ : state) {
    const gfx::Image img = down ? s.image.clampedToExtent().transformed(gfx::Affine::scale(0.5, 0.5)).cropped({0, 0, 1920, 1080})
                                : held.clampedToExtent().transformed(gfx::Affine::scale(2, 2)).cropped({0, 0, 3840, 2160});
    gfx::Context::shared().render(img, {0, 0, double(w), double(h)}, v, gfx::ColorTag::raw);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Shrink_4K_Float(benchmark::State& s) { resampleFloat(s, true); }
void BM_Grow_4K_Float(benchmark::State& s) { resampleFloat(s, false); }

// OpenCV's resize of the same 4K frame to 1920×1080 (area) and back (bilinear), on 8-bit BGRA
// and on float RGBA, on one thread: the baseline of a plain resampler.
void openCVResample(benchmark::State& state, bool floats) {
  const Source& s = source(3840, 2160);
  cv::setNumThreads(0);
  cv::Mat src(2160, 3840, CV_8UC4, const_cast<uint8_t*>(s.bytes.data())), from, small, big;
  if (floats) src.convertTo(from, CV_32FC4, 1.0 / 255);
  else from = src;
  for (auto _ : state) {
    cv::resize(from, small, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);
    cv::resize(small, big, cv::Size(3840, 2160), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(big.data);
  }
}
void BM_OpenCV_Resample_4K_8bit(benchmark::State& s) { openCVResample(s, false); }
void BM_OpenCV_Resample_4K_Float(benchmark::State& s) { openCVResample(s, true); }

void BM_Banknote_720p_Heaviest(benchmark::State& s) { run(s, 1280, 720, heaviest().params); }
void BM_Banknote_720p_Defaults(benchmark::State& s) { run(s, 1280, 720, {}); }
void BM_Banknote_1080p(benchmark::State& s) { run(s, 1920, 1080, heaviest().params); }
void BM_Banknote_4K(benchmark::State& s) { run(s, 3840, 2160, heaviest().params); }

BENCHMARK(BM_Banknote_720p_Heaviest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Banknote_720p_Defaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Banknote_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Banknote_4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample_4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Shrink_4K_Float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grow_4K_Float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_Resample_4K_8bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_Resample_4K_Float)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavelin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds("BM_Banknote_720p_Heaviest"))
    std::printf("heaviest banknote preset: %s\n", tavelin::heaviest().name.c_str());
  reporter.printFps("banknote 1280x720, heaviest preset", "BM_Banknote_720p_Heaviest");
  reporter.printFps("banknote 1280x720, defaults", "BM_Banknote_720p_Defaults");
  reporter.printFps("banknote 1920x1080", "BM_Banknote_1080p");
  reporter.printFps("banknote 3840x2160", "BM_Banknote_4K");
  reporter.printFps("4K scaled to the working size and back, alone", "BM_Resample_4K");
  // Above 1 means the heaviest preset fits a third of a 30 fps frame (11.1 ms) at 1280×720.
  if (auto t = reporter.seconds("BM_Banknote_720p_Heaviest")) std::printf("banknote_720p_vs_budget: %.2f\n", (1.0 / 90) / *t);
  // Time at 4K over time at 1080p (at most 1.5 wanted), and how much of the 4K time scaling to
  // the working size and back takes on its own.
  auto k4 = reporter.seconds("BM_Banknote_4K"), hd = reporter.seconds("BM_Banknote_1080p");
  auto rs = reporter.seconds("BM_Resample_4K");
  if (k4 && hd) std::printf("banknote_4k_vs_1080p: %.2f\n", *k4 / *hd);
  if (k4 && rs) std::printf("banknote_4k_resample_share: %.2f\n", *rs / *k4);
  benchmark::Shutdown();
  return 0;
}
