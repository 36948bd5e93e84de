// The 1280×720 frame that the focus and chrome benchmarks render: the test portrait scaled to
// cover it (face in the upper half), held as opaque sRGB BGRA bytes like a camera frame.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gfx/Context.h"

namespace tavelin::bench {

constexpr int kFrameW = 1280, kFrameH = 720;
inline const gfx::Rect kFrameRect{0, 0, kFrameW, kFrameH};

inline const std::shared_ptr<std::vector<uint8_t>>& cameraBytes() {
  static const std::shared_ptr<std::vector<uint8_t>> bytes = [] {
    auto b = std::make_shared<std::vector<uint8_t>>(size_t(kFrameW) * kFrameH * 4, 128);
    if (auto img = gfx::Image::fromFile(std::filesystem::path(TAVELIN_FIXTURES) / "portrait.png")) {
      const double k = kFrameW / img->extent().width;
      // Clamped first, so that the edges stay opaque as a camera's are.
      auto cover = img->clampedToExtent()
                       .transformed(gfx::Affine::scale(k, k))
                       .transformed(gfx::Affine::translation(0, kFrameH - img->extent().height * k))
                       .cropped(kFrameRect);
      if (auto px = gfx::Context::shared().renderToBytes(cover, kFrameRect, gfx::PixelFormat::BGRA8)) *b = *px;
    }
    return b;
  }();
  return bytes;
}

inline gfx::Image cameraFrame() {
  static const gfx::Image frame = [] {
    const auto& bytes = cameraBytes();
    gfx::BitmapView v{bytes->data(), kFrameW, kFrameH, kFrameW * 4, gfx::PixelFormat::BGRA8, true};
    return gfx::Image::fromPixels(v, bytes);
  }();
  return frame;
}

// CPU seconds of the whole process, every worker thread included: the work a frame takes, which
// a busy machine stretches in wall time far more than in this.
inline double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Runs `frame` once an iteration and reports, beside the wall time, the process CPU milliseconds
// an iteration took ("cpu_ms").
template <class Frame>
void timeFrames(benchmark::State& state, Frame&& frame) {
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) frame();
  state.counters["cpu_ms"] = benchmark::Counter(1e3 * (processCpuSeconds() - cpu0) / double(state.iterations()));
}

// The destination of every render: BGRA bytes, as the preview's drawable.
struct Drawable {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kFrameW) * kFrameH * 4);
  gfx::BitmapView view() { return {bytes.data(), kFrameW, kFrameH, kFrameW * 4, gfx::PixelFormat::BGRA8, true}; }
  void draw(const gfx::Image& picture) { gfx::Context::shared().render(picture, kFrameRect, view()); }
};

}  // namespace tavelin::bench
