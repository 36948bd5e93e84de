// gradeLook at 1280×720: the heaviest built-in grading and a look with every stage, fused against
// the same stages rendered one by one, and a plain grade against FFmpeg's filter graph.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "model/BuiltInLooks.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Context.h"
#include "render/GradeLook.h"
#include "tests/support/FFmpegFilterGraph.h"

namespace tavelin {
namespace {

constexpr int kW = 1280, kH = 720;
const gfx::Rect kFrame{0, 0, kW, kH};

// The test portrait stretched to 1280×720, as BGRA bytes.
const std::vector<uint8_t>& sourceBytes() {
  static const std::vector<uint8_t> bytes = [] {
    auto img = gfx::Image::fromFile(std::filesystem::path(TAVELIN_FIXTURES) / "portrait.png");
    if (!img) return std::vector<uint8_t>(size_t(kW) * kH * 4, 128);
    gfx::Rect e = img->extent();
    auto scaled = img->transformed(gfx::Affine::scale(kW / e.width, kH / e.height)).cropped(kFrame);
    auto out = gfx::Context::shared().renderToBytes(scaled, kFrame, gfx::PixelFormat::BGRA8);
    return out ? *out : std::vector<uint8_t>(size_t(kW) * kH * 4, 128);
  }();
  return bytes;
}

gfx::Image source() {
  static const gfx::Image img = [] {
    const auto& b = sourceBytes();
    gfx::BitmapView v{const_cast<uint8_t*>(b.data()), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
    return gfx::Image::fromPixels(v, nullptr);
  }();
  return img;
}

struct Frame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kW) * kH * 4);
  gfx::BitmapView view() { return {bytes.data(), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true}; }
};

// Every stage rendered into a float buffer of its own before the next reads it.
gfx::Image materialise(const gfx::Image& p) {
  gfx::Rect e = p.extent();
  auto buf = std::make_shared<std::vector<float>>(size_t(e.width) * size_t(e.height) * 4);
  gfx::BitmapView v{buf->data(), int(e.width), int(e.height), ptrdiff_t(e.width) * 16, gfx::PixelFormat::RGBAf, true};
  gfx::Context::shared().render(p, e, v, gfx::ColorTag::raw);
  return gfx::Image::fromPixels(v, buf, gfx::ColorTag::raw).transformed(gfx::Affine::translation(e.x, e.y));
}

void renderLook(const ResolvedLook& look, bool fused, Frame& f, double t) {
  gfx::Image out = fused ? gradeLook(look, source(), std::nullopt, t, 0.2, 0.1)
                         : gradeLookStaged(look, source(), std::nullopt, t, 0.2, 0.1, materialise);
  gfx::Context::shared().render(out, kFrame, f.view());
}

// The built-in look whose grading takes longest here (layers left out: they are not grading).
const Look& heaviestBuiltIn() {
  static const Look* heaviest = [] {
    // A look can be named instead of measured, to profile it alone.
    if (const char* name = std::getenv("TAVELIN_BENCH_LOOK"))
      for (const Look& l : builtInLooks())
        if (l.name == name) return &l;
    const Look* best = nullptr;
    double bestTime = -1;
    Frame f;
    for (const Look& l : builtInLooks()) {
      if (l.values.empty() && !l.lut) continue;
      const auto resolved = resolveLook(l);
      renderLook(*resolved, true, f, 0);
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 3; ++i) renderLook(*resolved, true, f, 0.04 * i);
      double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (dt > bestTime) {
        bestTime = dt;
        best = &l;
      }
    }
    return best;
  }();
  return *heaviest;
}

Look everyStage() {
  Look l;
  for (Param p : allParams()) l.values[std::string(rawValue(p))] = p == Param::grainSize ? 1.5 : 0.5;
  l.values["sharpness"] = 0.4;
  l.lut = "moonrise";
  return l;
}

Look plainGrade() {
  Look l;
  l.values = {{"exposure", 0.2}, {"contrast", 0.2}, {"saturation", 0.3}, {"vignette", 0.5}, {"grain", 0.3}};
  l.lut = "moonrise";
  return l;
}

void runGrade(benchmark::State& state, const Look& look, bool fused) {
  Frame f;
  double t = 0;
  const auto resolved = resolveLook(look);  // once, as the frame holder does
  for (auto _ : state) {
    renderLook(*resolved, fused, f, t);
    t += 1.0 / 30;
    benchmark::DoNotOptimize(f.bytes.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HeaviestBuiltIn_Fused(benchmark::State& s) { runGrade(s, heaviestBuiltIn(), true); }
void BM_HeaviestBuiltIn_Unfused(benchmark::State& s) { runGrade(s, heaviestBuiltIn(), false); }
void BM_EveryStage_Fused(benchmark::State& s) { runGrade(s, everyStage(), true); }
void BM_EveryStage_Unfused(benchmark::State& s) { runGrade(s, everyStage(), false); }
void BM_PlainGrade_Tavelin(benchmark::State& s) { runGrade(s, plainGrade(), true); }

// The same plain grade through libavfilter: eq, lut3d, vignette and noise, BGRA in and out.
void BM_PlainGrade_FFmpeg(benchmark::State& state) {
  auto lut = base::resourcePath("moonrise.cube");
  if (!lut) {
    state.SkipWithError("no moonrise.cube");
    return;
  }
  try {
    testing::FFmpegFilterGraph graph({{"eq", {{"brightness", "0.06"}, {"contrast", "1.1"}, {"saturation", "1.3"}}},
                                      {"lut3d", {{"file", lut->string()}, {"interp", "trilinear"}}},
                                      {"vignette", {{"angle", "PI/4"}}},
                                      {"noise", {{"alls", "10"}, {"allf", "t"}}}},
                                     kW, kH, gfx::Device::shared().threadCount());
    graph.setInput(sourceBytes().data());
    for (auto _ : state) graph.run();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HeaviestBuiltIn_Fused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeaviestBuiltIn_Unfused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryStage_Fused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryStage_Unfused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGrade_Tavelin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGrade_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavelin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fps = [&](const char* name, const char* label) { reporter.printFps(label, name); };
  auto ratio = [&](const char* label, const char* ours, const char* base) { reporter.printRatio(label, ours, base); };
  if (reporter.seconds("BM_HeaviestBuiltIn_Fused"))
    std::printf("heaviest built-in grading: %s\n", tavelin::heaviestBuiltIn().name.c_str());
  fps("BM_HeaviestBuiltIn_Fused", "heaviest built-in grading");
  fps("BM_EveryStage_Fused", "every stage");
  fps("BM_PlainGrade_Tavelin", "plain grade");
  fps("BM_PlainGrade_FFmpeg", "plain grade, FFmpeg");
  ratio("heaviest_builtin_fused_vs_unfused", "BM_HeaviestBuiltIn_Fused", "BM_HeaviestBuiltIn_Unfused");
  ratio("every_stage_fused_vs_unfused", "BM_EveryStage_Fused", "BM_EveryStage_Unfused");
  ratio("plain_grade_vs_ffmpeg", "BM_PlainGrade_Tavelin", "BM_PlainGrade_FFmpeg");
  benchmark::Shutdown();
  return 0;
}
