// Relighting at 1280×720: every luz preset over packed depth measured once, against a third of a
// 30 fps frame and against one light on the same depth done with OpenCV.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/render/FocusFrame.h"
#include "bench/support/PortraitFrame.h"
#include "bench/support/RatioReporter.h"
#include "capture/DepthField.h"
#include "model/FXTables.h"
#include "render/Luz.h"

namespace tavelin::bench {
namespace {

constexpr double kBudgetSeconds = 1.0 / 30 / 3;

// One depth field for the whole run, measured once on the frame (as the timer would between frames).
DepthField& measured() {
  static DepthField* const field = [] {
    DepthField::Services s;
    s.scheduler = std::make_unique<IdleScheduler>();
    auto* f = new DepthField(std::move(s));
    if (!f->compute(cameraFrame())) std::fprintf(stderr, "no depth pass: are the models installed?\n");
    return f;
  }();
  return *field;
}

// The face of the frame as the face tracker reports it (the portrait covers the frame's width).
FXValues preset(const std::string& name) {
  FXValues p = luzSpec().presetValues(name);
  p["fx"] = 225.0 / 512;
  p["fy"] = 133.5 * 2.5 / 720;  // the frame shows the portrait from its top
  p["fh"] = 107.0 * 2.5 / 720;
  p["fw"] = 1;
  p["froll"] = 0;
  return p;
}

void runLuz(benchmark::State& state, const std::string& name) {
  DepthField::ThreadScope scope(measured());
  if (!measured().packed()) return state.SkipWithError("no packed depth");
  Drawable d;
  const gfx::Image source = cameraFrame();
  const FXValues params = preset(name);
  timeFrames(state, [&] {
    d.draw(renderLuz(source, params).cropped(kFrameRect));
    benchmark::DoNotOptimize(d.bytes.data());
  });
}

// OpenCV: one light on the same depth, the least a relighting does: the packed depth at the
// frame's size (prepared once), its gradients, a Lambert term, and the frame multiplied by it.
void BM_OpenCV_OneLight(benchmark::State& state) {
  const auto packed = measured().packed();
  if (!packed) return state.SkipWithError("no packed depth");
  const gfx::Image geo = packed->geo.transformed(gfx::Affine::scale(kFrameW / packed->width, kFrameH / packed->height));
  cv::Mat rgba(kFrameH, kFrameW, CV_32FC4), height;
  gfx::Context::shared().render(geo, kFrameRect, gfx::BitmapView{rgba.data, kFrameW, kFrameH, ptrdiff_t(rgba.step),
                                                                 gfx::PixelFormat::RGBAf, true}, gfx::ColorTag::raw);
  cv::extractChannel(rgba, height, 0);
  height *= 0.3 * 720 * 1.6;
  const cv::Mat frame(kFrameH, kFrameW, CV_8UC4, cameraBytes()->data());
  cv::Mat gx, gy, n, shade, shade4, lit, out;
  const float lx = 0.75f, ly = 0.5f, lz = 0.43f;
  timeFrames(state, [&] {
    cv::Sobel(height, gx, CV_32F, 1, 0, 3, 0.125);
    cv::Sobel(height, gy, CV_32F, 0, 1, 3, -0.125);
    cv::magnitude(gx, gy, n);
    cv::multiply(n, n, n);
    cv::sqrt(n + 1, n);
    shade = (lz - lx * gx - ly * gy) / n;
    cv::max(shade, 0, shade);
    shade = 0.2 + 1.25 * shade;
    cv::Mat planes[] = {shade, shade, shade, cv::Mat::ones(kFrameH, kFrameW, CV_32F)};
    cv::merge(planes, 4, shade4);
    frame.convertTo(lit, CV_32FC4, 1.0 / 255);
    cv::multiply(lit, shade4, lit);
    lit.convertTo(out, CV_8UC4, 255);
    benchmark::DoNotOptimize(out.data);
  });
}

const char* const kPresets[] = {"estudio", "contraluz", "neón", "atardecer", "clamshell", "noir", "película"};

}  // namespace
}  // namespace tavelin::bench

int main(int argc, char** argv) {
  using namespace tavelin::bench;
  benchmark::Initialize(&argc, argv);
  BENCHMARK(BM_OpenCV_OneLight)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const char* name : kPresets)
    benchmark::RegisterBenchmark((std::string("BM_Luz_") + name).c_str(), [name](benchmark::State& s) { runLuz(s, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Above 1: within a third of a 30 fps frame.
  double heaviest = 0;
  std::string which;
  for (const char* name : kPresets)
    if (auto s = reporter.seconds(std::string("BM_Luz_") + name)) {
      std::printf("luz_%s_vs_third_of_30fps_frame: %.2f (%.2f ms)\n", name, kBudgetSeconds / *s, *s * 1e3);
      if (*s > heaviest) heaviest = *s, which = name;
    }
  if (heaviest > 0)
    std::printf("luz_heaviest_vs_third_of_30fps_frame: %.2f (%s, %.2f ms)\n", kBudgetSeconds / heaviest, which.c_str(), heaviest * 1e3);
  for (const char* name : kPresets)
    reporter.printRatio((std::string("luz_") + name + "_vs_opencv_one_light").c_str(), std::string("BM_Luz_") + name,
                        "BM_OpenCV_OneLight");
  benchmark::Shutdown();
  return 0;
}
