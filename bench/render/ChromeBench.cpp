// The stage's chrome bands over a 1280×720 frame (panel closed and open), the blur radius from
// small to large (the cost must stay flat), against the plain frame and an OpenCV Gaussian blur
// blended through the same masks.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "bench/render/FocusFrame.h"
#include "bench/support/RatioReporter.h"
#include "platform/gfx/Filters.h"
#include "render/Chrome.h"

namespace tavelin::bench {
namespace {

Chrome stageChrome(bool panelOpen, double radius = 24) {
  Chrome c;
  c.top = {0, 44, 0.12};
  c.bottom = {102, 104, 0.55};
  c.trailing = panelOpen ? Chrome::Band{340, 28, 0.9} : Chrome::Band{0, 0, 0.3};
  c.radius = radius;
  c.stageTop = 72;
  c.stageBottom = 162;
  c.stageTrailing = panelOpen ? 340 : 0;
  return c;
}

// The frame through a colour kernel that changes nothing: decoded and encoded, as any picture
// the preview draws.
gfx::Image decodedFrame() { return gfx::exposureAdjust(cameraFrame(), 0).value_or(cameraFrame()); }

void runChrome(benchmark::State& state, const Chrome& chrome) {
  Drawable d;
  const gfx::Image frame = decodedFrame();
  timeFrames(state, [&] {
    d.draw(applyChrome(frame, chrome, kFrameRect, 1));
    benchmark::DoNotOptimize(d.bytes.data());
  });
}

void BM_Frame(benchmark::State& s) { runChrome(s, defaultChrome()); }
void BM_Chrome_PanelClosed(benchmark::State& s) { runChrome(s, stageChrome(false)); }
void BM_Chrome_PanelOpen(benchmark::State& s) { runChrome(s, stageChrome(true)); }
void BM_Chrome_Radius(benchmark::State& s) { runChrome(s, stageChrome(true, double(s.range(0)))); }

// OpenCV: each band's rectangle grown by three radii blurred with sigma = radius, blended with the
// frame through the band's ramp and darkened through the same ramp (masks not timed).
void runOpenCV(benchmark::State& state, double radius) {
  cv::Mat frame(kFrameH, kFrameW, CV_8UC4, cameraBytes()->data());
  const auto bands = chromeBands(stageChrome(true, radius), kFrameRect, 1);
  struct Band {
    cv::Rect rect, read;
    cv::Mat blurMask, keepMask, tintMask, keepTint;
  };
  std::vector<Band> prepared;
  for (const ChromeBandGeometry& g : bands) {
    Band b;
    // OpenCV rows run top down.
    b.rect = cv::Rect(int(g.band.x), int(kFrameH - g.band.maxY()), int(g.band.width), int(g.band.height));
    const int grow = int(3 * radius);
    b.read = cv::Rect(b.rect.x - grow, b.rect.y - grow, b.rect.width + 2 * grow, b.rect.height + 2 * grow) &
             cv::Rect(0, 0, kFrameW, kFrameH);
    b.blurMask.create(b.rect.size(), CV_32F);
    for (int y = 0; y < b.rect.height; ++y)
      for (int x = 0; x < b.rect.width; ++x) {
        double px = b.rect.x + x + 0.5, py = kFrameH - (b.rect.y + y + 0.5);
        double dx = g.solidEnd.x - g.inner.x, dy = g.solidEnd.y - g.inner.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((px - g.inner.x) * dx + (py - g.inner.y) * dy) / len2, 0.0, 1.0) : 1;
        b.blurMask.at<float>(y, x) = float(t * t * (3 - 2 * t));
      }
    b.keepMask = 1 - b.blurMask;
    b.tintMask = b.blurMask * g.tint;
    b.keepTint = 1 - b.tintMask;
    prepared.push_back(b);
  }
  cv::Mat out, blurred, dark(kFrameH, kFrameW, CV_8UC4, cv::Scalar(15, 14, 14, 255));
  timeFrames(state, [&] {
    frame.copyTo(out);
    for (Band& b : prepared) {
      cv::GaussianBlur(out(b.read), blurred, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
      cv::Rect inner(b.rect.x - b.read.x, b.rect.y - b.read.y, b.rect.width, b.rect.height);
      cv::Mat region = out(b.rect);
      cv::blendLinear(blurred(inner), region, b.blurMask, b.keepMask, region);
      cv::blendLinear(dark(b.rect), region, b.tintMask, b.keepTint, region);
    }
    benchmark::DoNotOptimize(out.data);
  });
}
void BM_OpenCV_PanelOpen(benchmark::State& s) { runOpenCV(s, 24); }
void BM_OpenCV_Radius(benchmark::State& s) { runOpenCV(s, double(s.range(0))); }

#define CHROME_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
CHROME_BENCH(BM_Frame);
CHROME_BENCH(BM_Chrome_PanelClosed);
CHROME_BENCH(BM_Chrome_PanelOpen);
CHROME_BENCH(BM_OpenCV_PanelOpen);
CHROME_BENCH(BM_Chrome_Radius)->Arg(6)->Arg(24)->Arg(96);
CHROME_BENCH(BM_OpenCV_Radius)->Arg(6)->Arg(24)->Arg(96);

}  // namespace
}  // namespace tavelin::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("chrome_panel_open_vs_opencv", "BM_Chrome_PanelOpen", "BM_OpenCV_PanelOpen");
  // Cost at radius 6 over cost at 96: 1 means flat.
  reporter.printRatio("chrome_radius96_vs_radius6", "BM_Chrome_Radius/96", "BM_Chrome_Radius/6");
  reporter.printRatio("opencv_radius96_vs_radius6", "BM_OpenCV_Radius/96", "BM_OpenCV_Radius/6");
  reporter.printRatio("chrome_panel_open_vs_frame", "BM_Chrome_PanelOpen", "BM_Frame");
  // Where the work of one panel-open frame goes: pixels computed by each kind of node.
  {
    tavelin::bench::Drawable d;
    tavelin::gfx::RenderStats stats;
    tavelin::gfx::Context::shared().render(
        tavelin::applyChrome(tavelin::bench::decodedFrame(), tavelin::bench::stageChrome(true), tavelin::bench::kFrameRect, 1),
        tavelin::bench::kFrameRect, d.view(), tavelin::gfx::ColorTag::sRGB, &stats);
    std::map<std::string, std::pair<uint64_t, int>> kinds;
    for (const auto& n : stats.nodes) {
      kinds[n.kind].first += n.pixels;
      kinds[n.kind].second += n.materialised ? 1 : 0;
    }
    std::printf("chrome_panel_open_pixels_computed: %.2f frames (%d passes, peak %.2f frame buffers)\n",
                double(stats.pixelsComputed) / (tavelin::bench::kFrameW * tavelin::bench::kFrameH), stats.passes,
                double(stats.peakBufferBytes) / (16.0 * tavelin::bench::kFrameW * tavelin::bench::kFrameH));
    for (const auto& [kind, v] : kinds)
      std::printf("  %s: %.2f frames, %d made\n", kind.c_str(), double(v.first) / (tavelin::bench::kFrameW * tavelin::bench::kFrameH), v.second);
  }
  benchmark::Shutdown();
  return 0;
}
