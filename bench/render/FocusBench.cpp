// Selective focus at 1280×720: every preset, the blur from light to heavy (the cost must stay
// flat), against the plain frame and an OpenCV Gaussian blur blended through the same zone.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/render/FocusFrame.h"
#include "bench/support/RatioReporter.h"
#include "model/FXTables.h"
#include "platform/gfx/Filters.h"
#include "render/SelectiveFocus.h"

namespace tavelin::bench {
namespace {

FXValues preset(const std::string& name) {
  FXValues p = desenfoqueSpec().presetValues(name);
  p["x"] = 0.44;
  p["y"] = 0.45;
  return p;
}

void runFocus(benchmark::State& state, const FXValues& params) {
  Drawable d;
  const gfx::Image source = cameraFrame();
  timeFrames(state, [&] {
    d.draw(renderDesenfoque(source, params).cropped(kFrameRect));
    benchmark::DoNotOptimize(d.bytes.data());
  });
}

// The frame decoded into the working space and encoded again, through a colour kernel that
// changes nothing: what any effect on the frame costs before its own work.
void BM_Frame(benchmark::State& state) {
  Drawable d;
  const gfx::Image frame = gfx::exposureAdjust(cameraFrame(), 0).value_or(cameraFrame());
  timeFrames(state, [&] {
    d.draw(frame);
    benchmark::DoNotOptimize(d.bytes.data());
  });
}
void BM_Focus_Miniatura(benchmark::State& s) { runFocus(s, preset("miniatura")); }
void BM_Focus_Sueno(benchmark::State& s) { runFocus(s, preset("sueño")); }
void BM_Focus_Retrato(benchmark::State& s) { runFocus(s, preset("retrato")); }
void BM_Focus_CineAnamorfico(benchmark::State& s) { runFocus(s, preset("cine anamórfico")); }

// The ellipse of "retrato" with the blur from 0.1 to 1 (blurPx 7 … 72 here).
void BM_Focus_Blur(benchmark::State& s) {
  FXValues p = preset("retrato");
  p["blur"] = double(s.range(0)) / 10;
  runFocus(s, p);
}

// OpenCV: the frame blurred whole with the preset's blur as sigma, then blended with it through
// a precomputed mask of the zone (the mask is not timed).
void runOpenCV(benchmark::State& state, double blur) {
  cv::Mat src(kFrameH, kFrameW, CV_8UC4, cameraBytes()->data());
  const FXValues p = preset("retrato");
  const double m = kFrameH, sigma = blur * 0.1 * m;
  cv::Mat sharp(kFrameH, kFrameW, CV_32F), soft(kFrameH, kFrameW, CV_32F);
  const double cx = 0.44 * kFrameW, cy = 0.45 * kFrameH, ry = p.at("size") * m, rx = ry * p.at("aspect");
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) {
      double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry, d = (std::hypot(u, v) - 1) * ry;
      double t = std::clamp(d / (p.at("falloff") * m), 0.0, 1.0);
      soft.at<float>(y, x) = float(t);
      sharp.at<float>(y, x) = float(1 - t);
    }
  cv::Mat blurred, out;
  timeFrames(state, [&] {
    cv::GaussianBlur(src, blurred, cv::Size(0, 0), sigma);
    cv::blendLinear(src, blurred, sharp, soft, out);
    benchmark::DoNotOptimize(out.data);
  });
}
void BM_OpenCV_Retrato(benchmark::State& s) { runOpenCV(s, 0.15); }
void BM_OpenCV_Blur(benchmark::State& s) { runOpenCV(s, double(s.range(0)) / 10); }

#define FOCUS_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
FOCUS_BENCH(BM_Frame);
FOCUS_BENCH(BM_Focus_Miniatura);
FOCUS_BENCH(BM_Focus_Sueno);
FOCUS_BENCH(BM_Focus_Retrato);
FOCUS_BENCH(BM_Focus_CineAnamorfico);
FOCUS_BENCH(BM_OpenCV_Retrato);
FOCUS_BENCH(BM_Focus_Blur)->Arg(1)->Arg(3)->Arg(6)->Arg(10);
FOCUS_BENCH(BM_OpenCV_Blur)->Arg(1)->Arg(3)->Arg(6)->Arg(10);

}  // namespace
}  // namespace tavelin::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("focus_retrato_vs_opencv", "BM_Focus_Retrato", "BM_OpenCV_Retrato");
  reporter.printRatio("focus_blur1_vs_opencv", "BM_Focus_Blur/10", "BM_OpenCV_Blur/10");
  reporter.printRatio("focus_blur_0.1_vs_1.0", "BM_Focus_Blur/10", "BM_Focus_Blur/1");
  reporter.printRatio("opencv_blur_0.1_vs_1.0", "BM_OpenCV_Blur/10", "BM_OpenCV_Blur/1");
  for (const char* name : {"BM_Focus_Miniatura", "BM_Focus_Sueno", "BM_Focus_Retrato", "BM_Focus_CineAnamorfico"})
    reporter.printRatio((std::string(name + 9) + "_vs_frame").c_str(), name, "BM_Frame");
  benchmark::Shutdown();
  return 0;
}
