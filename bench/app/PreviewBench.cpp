// One preview frame as the preview's loop draws it: the frame holder's 1920×1080 picture drawn
// by the preview renderer into the loop's 1280×720 BGRA picture, bare (the clean output) and with
// the stage's chrome bands (panel closed and open), against OpenCV's bilinear resize of the same
// pixels.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/ImageDrawable.h"
#include "app/StageModel.h"
#include "bench/support/RatioReporter.h"
#include "render/FrameBox.h"
#include "render/PreviewRenderer.h"

using namespace tavelin;

namespace {

constexpr int kW = 1280, kH = 720, kSourceW = 1920, kSourceH = 1080;

// The test portrait stretched over a 1920×1080 BGRA frame in memory (no recipe behind it).
struct Source {
  cv::Mat bgra;
  gfx::Image image;
  Source() {
    cv::Mat bgr = cv::imread(std::string(TAVELIN_FIXTURES) + "/portrait.png", cv::IMREAD_COLOR);
    if (bgr.empty()) bgr = cv::Mat(512, 512, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::Mat small;
    cv::cvtColor(bgr, small, cv::COLOR_BGR2BGRA);
    cv::resize(small, bgra, {kSourceW, kSourceH}, 0, 0, cv::INTER_LINEAR);
    image = gfx::Image::fromPixels({bgra.data, kSourceW, kSourceH, ptrdiff_t(bgra.step), gfx::PixelFormat::BGRA8, true},
                                   nullptr);
  }
};

const Source& source() {
  static const Source s;
  return s;
}

// The photo as the frame holder's source, with no look on it.
void preview(benchmark::State& state, const Chrome* chrome) {
  FrameBox::Services services;
  services.testPattern = source().image;
  auto box = std::make_shared<FrameBox>(std::move(services));
  if (chrome) box->setChrome(*chrome);
  PreviewRenderer renderer(box, nullptr, chrome != nullptr, PreviewRenderer::Services{{}, [](std::string_view) {}});
  QImage target(kW, kH, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    app::ImageDrawable drawable(target, kH);
    if (!renderer.draw(drawable)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(target.bits());
  }
}

void opencv(benchmark::State& state) {
  const cv::Mat& in = source().bgra;
  cv::Mat out(kH, kW, CV_8UC4);
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const Chrome closed = app::stageChrome(false), open = app::stageChrome(true);
  for (auto* b : {benchmark::RegisterBenchmark("opencv", opencv),
                  benchmark::RegisterBenchmark("bare", [](benchmark::State& s) { preview(s, nullptr); }),
                  benchmark::RegisterBenchmark("chrome", [](benchmark::State& s) { preview(s, &closed); }),
                  benchmark::RegisterBenchmark("chrome-panel", [](benchmark::State& s) { preview(s, &open); })})
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("preview frame bare vs opencv resize", "bare", "opencv");
  reporter.printRatio("preview frame with chrome vs opencv resize", "chrome", "opencv");
  reporter.printRatio("preview frame with chrome, panel open, vs opencv resize", "chrome-panel", "opencv");
  reporter.printRatio("preview frame with chrome vs bare", "chrome", "bare");
  for (const char* n : {"bare", "chrome", "chrome-panel"}) reporter.printFps((std::string("preview frame ") + n).c_str(), n);
  benchmark::Shutdown();
  return 0;
}
