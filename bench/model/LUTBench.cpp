// LUT application at 1280×720 into BGRA8: the library's apply against FFmpeg's lut3d, same frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/support/RatioReporter.h"
#include "model/LUTLibrary.h"
#include "platform/gfx/Context.h"
#include "tests/model/LUT3DReference.h"

namespace {

using namespace tavelin;

constexpr int kWidth = 1280, kHeight = 720;
constexpr const char* kLUT = "teal-orange";  // a 33-point built-in

const cv::Mat& frame() {
  static const cv::Mat bgra = [] {
    cv::Mat photo = cv::imread(std::string(TAVELIN_FIXTURES) + "/portrait.png", cv::IMREAD_COLOR);
    if (photo.empty()) photo = cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::resize(photo, photo, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR);
    cv::Mat out;
    cv::cvtColor(photo, out, cv::COLOR_BGR2BGRA);
    return out;
  }();
  return bgra;
}

void BM_LibraryApply(benchmark::State& state) {
  const cv::Mat& src = frame();
  gfx::BitmapView in{const_cast<uint8_t*>(src.data), kWidth, kHeight, static_cast<ptrdiff_t>(src.step),
                     gfx::PixelFormat::BGRA8, true};
  const gfx::Image picture = gfx::Image::fromPixels(in, nullptr);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  gfx::BitmapView dest{out.data(), kWidth, kHeight, kWidth * 4, gfx::PixelFormat::BGRA8, true};
  const gfx::Rect bounds{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    const gfx::Image graded = LUTLibrary::shared().apply(kLUT, picture, 1.0);
    if (!gfx::Context::shared().render(graded, bounds, dest)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_FFmpegLut3d(benchmark::State& state) {
  testing::FFmpegLUT3D filter(*LUTLibrary::url(kLUT), kWidth, kHeight, gfx::Device::shared().threadCount());
  filter.setInput(frame().data);
  for (auto _ : state) filter.run();
}

}  // namespace

int main(int argc, char** argv) {
  // Medians of several repetitions: the machine is shared, and one slow stretch should not decide.
  for (auto* b : {benchmark::RegisterBenchmark("lut3d/ffmpeg", BM_FFmpegLut3d),
                  benchmark::RegisterBenchmark("lut3d/tavelin", BM_LibraryApply)}) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("lut apply 1280x720 33^3 vs ffmpeg lut3d", "lut3d/tavelin", "lut3d/ffmpeg");
  benchmark::Shutdown();
  return 0;
}
