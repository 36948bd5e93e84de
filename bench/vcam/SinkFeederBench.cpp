// One virtual-camera frame: the picture placed for the sink (fill or fit on black) and rendered
// into a 1280×720 BGRA buffer, against OpenCV's bilinear resize (and border) of the same pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/support/RatioReporter.h"
#include "platform/gfx/Context.h"
#include "vcam/SinkFeeder.h"

using namespace tavelin;

namespace {

// Times one virtual-camera frame two ways for each row of a table: ours() goes through
// placedForSink and the shared gfx context, opencv() rebuilds the same picture from feedPlacement
// with OpenCV calls. Both read the same Source, built once on first use and kept until exit. main
// registers a pair per row, runs them with RatioReporter, then looks the medians up by registered
// name to print ratios, then frame rates.
constexpr int kW = 1280, kH = 720;

// A camera-like BGRA frame of w×h in memory (no recipe behind it).
struct Source {
  // The image is made over bytes with no owner given, so bytes must outlive it and never
  // reallocate; the accessors below hand out references to statics, not copies.
  int w, h;
  std::vector<uint8_t> bytes;
  gfx::Image image;
  Source(int width, int height) : w(width), h(height), bytes(size_t(width) * height * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
        // A ramp across the width: at w = 1920, x = 960 gives 127 and the last column 254.
        p[0] = uint8_t(x * 255 / w);
        p[1] = uint8_t(y * 255 / h);
        p[2] = uint8_t((x ^ y) & 0xff);
        p[3] = 255;
      }
    image = gfx::Image::fromPixels({bytes.data(), w, h, w * 4, gfx::PixelFormat::BGRA8, true}, nullptr);
  }
};

const Source& landscape() {
  static const Source s(1920, 1080);
  return s;
}
const Source& camera() {
  static const Source s(1280, 720);
  return s;
}
const Source& portrait() {
  static const Source s(1080, 1920);
  return s;
}

void ours(benchmark::State& state, const Source& src, bool fit, bool mirror) {
  std::vector<uint8_t> out(size_t(kW) * kH * 4);
  gfx::BitmapView dest{out.data(), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
  for (auto _ : state) {
    // Placed anew in each iteration, so the cost of building the placement is timed along with the
    // rendering.
    auto placed = placedForSink(src.image, fit, kW, kH, mirror);
    if (!placed || !gfx::Context::shared().render(*placed, {0, 0, kW, kH}, dest)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void opencv(benchmark::State& state, const Source& src, bool fit, bool mirror) {
  // Wraps the source bytes without copying; the const_cast is only for the constructor, as the
  // pixels are just read.
  cv::Mat in(src.h, src.w, CV_8UC4, const_cast<uint8_t*>(src.bytes.data()));
  cv::Mat out(kH, kW, CV_8UC4);
  const FeedPlacement p = feedPlacement(src.w, src.h, fit);
  const int sw = int(std::lround(src.w * p.scale)), sh = int(std::lround(src.h * p.scale));
  // Declared outside the loop so that later iterations reuse their memory.
  cv::Mat flipped, scaled;
  for (auto _ : state) {
    cv::Mat from = in;
    if (mirror) {
      cv::flip(in, flipped, 1);
      from = flipped;
    }
    if (sw == src.w && sh == src.h) from.copyTo(scaled);
    else cv::resize(from, scaled, cv::Size(sw, sh), 0, 0, cv::INTER_LINEAR);
    if (fit) {
      // Right and bottom take what truncation leaves: with sw = 405 and ox = 437.5, left is 437
      // and right 438, adding up to 1280.
      const int left = int(p.ox), top = int(p.oy);
      cv::copyMakeBorder(scaled, out, top, kH - sh - top, left, kW - sw - left, cv::BORDER_CONSTANT,
                         cv::Scalar(0, 0, 0, 255));
    } else {
      // When filling, the offsets are zero or negative, so negated they give the crop's corner
      // inside the scaled picture.
      scaled(cv::Rect(int(-p.ox), int(-p.oy), kW, kH)).copyTo(out);
    }
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

int main(int argc, char** argv) {
  struct Row {
    const char* name;
    // A function, not a Source: the picture is built when a benchmark first calls it, before its
    // timed loop.
    const Source& (*src)();
    bool fit, mirror;  // mirrored: the live camera
  };
  const Row rows[] = {{"fill-1280x720", camera, false, false},          {"fill-1920x1080", landscape, false, false},
                      {"fit-1080x1920", portrait, true, false},          {"fill-1080x1920", portrait, false, false},
                      {"mirrored-fill-1280x720", camera, false, true},   {"mirrored-fill-1920x1080", landscape, false, true},
                      {"mirrored-fit-1080x1920", portrait, true, true}};
  for (const Row& r : rows) {
    const std::string n = r.name;
    // The suffixes must match the names looked up after the run, or no line is printed.
    for (auto* b : {benchmark::RegisterBenchmark((n + "/opencv").c_str(), [r](benchmark::State& s) { opencv(s, r.src(), r.fit, r.mirror); }),
                    benchmark::RegisterBenchmark((n + "/tavelin").c_str(), [r](benchmark::State& s) { ours(s, r.src(), r.fit, r.mirror); })})
      b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Row& r : rows) {
    const std::string n = r.name;
    reporter.printRatio(("virtual camera frame " + n + " vs opencv resize").c_str(), n + "/tavelin", n + "/opencv");
  }
  // The inverse of the median time: 4 ms a frame prints 250.0.
  for (const Row& r : rows) reporter.printFps((std::string("virtual camera frame ") + r.name).c_str(), std::string(r.name) + "/tavelin");
  benchmark::Shutdown();
  return 0;
}
