// The shader layers at 1280×720: every kind at its heaviest preset, rendered into a BGRA frame as
// the preview does, against the working-space round trip alone (the same conversions with no
// kernel between them) and against a third of a 30 fps frame (11.1 ms). Beside the wall time each
// reports the process CPU milliseconds a frame takes ("cpu_ms").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/render/FocusFrame.h"
#include "bench/support/RatioReporter.h"
#include "model/FXCatalogue.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "render/ShaderLayer.h"

namespace tavelin {
namespace {

using bench::kFrameRect;
constexpr double kBudget = 1.0 / 90;  // a third of a 30 fps frame

constexpr LayerKind kKinds[] = {LayerKind::papel, LayerKind::cristal, LayerKind::agua,  LayerKind::tramado,
                                LayerKind::semitono, LayerKind::cmyk, LayerKind::lente, LayerKind::ascii,
                                LayerKind::crt,    LayerKind::pixel};

void renderShader(LayerKind kind, const FXValues& params, bench::Drawable& d, double t) {
  d.draw(applyShaderLayer(kind, bench::cameraFrame(), params, std::nullopt, t));
}

// The preset of `kind` whose frame takes longest here.
const FXPreset& heaviestPreset(LayerKind kind) {
  static std::map<LayerKind, const FXPreset*> chosen;
  if (auto it = chosen.find(kind); it != chosen.end()) return *it->second;
  const FXSpec& spec = *fxSpec(kind);
  const FXPreset* best = &spec.presets.front();
  double bestTime = -1;
  bench::Drawable f;
  for (const FXPreset& p : spec.presets) {
    const FXValues values = spec.presetValues(p.name);
    renderShader(kind, values, f, 0);
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      renderShader(kind, values, f, 0.04 * i);
      fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (fastest > bestTime) {
      bestTime = fastest;
      best = &p;
    }
  }
  chosen[kind] = best;
  return *best;
}

void BM_Shader(benchmark::State& state, LayerKind kind) {
  const FXValues values = fxSpec(kind)->presetValues(heaviestPreset(kind).name);
  bench::Drawable f;
  double t = 0;
  bench::timeFrames(state, [&] {
    renderShader(kind, values, f, t);
    t += 1.0 / 30;
    benchmark::DoNotOptimize(f.bytes.data());
  });
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// What every shader frame pays besides its kernel: into sRGB values, flattened over black and
// back to linear light, rendered into the frame.
void BM_RoundTrip(benchmark::State& state) {
  bench::Drawable f;
  const gfx::Image black = gfx::Image::color({0, 0, 0, 1}).cropped(kFrameRect);
  bench::timeFrames(state, [&] {
    gfx::Image p = bench::cameraFrame();
    auto enc = gfx::linearToSRGBToneCurve(p);
    gfx::Image flat = (enc ? *enc : p).cropped(kFrameRect).clampedToExtent().cropped(kFrameRect).composited(black);
    auto lin = gfx::sRGBToneCurveToLinear(flat);
    f.draw((lin ? *lin : flat).cropped(kFrameRect));
    benchmark::DoNotOptimize(f.bytes.data());
  });
}

}  // namespace
}  // namespace tavelin

int main(int argc, char** argv) {
  using namespace tavelin;
  benchmark::Initialize(&argc, argv);
  for (LayerKind kind : kKinds)
    benchmark::RegisterBenchmark(("BM_Shader_" + std::string(rawValue(kind))).c_str(), BM_Shader, kind)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("BM_RoundTrip", BM_RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (LayerKind kind : kKinds) {
    const std::string name = "BM_Shader_" + std::string(rawValue(kind));
    const auto s = reporter.seconds(name);
    if (!s) continue;
    const std::string label = std::string(rawValue(kind)) + " (" + heaviestPreset(kind).name + ")";
    reporter.printFps(label.c_str(), name);
    std::printf("%s_vs_budget: %.2f\n", std::string(rawValue(kind)).c_str(), kBudget / *s);
    reporter.printRatio((std::string(rawValue(kind)) + "_vs_round_trip").c_str(), name, "BM_RoundTrip");
  }
  benchmark::Shutdown();
  return 0;
}
