// The shader layers at 1280×720: every kind at its heaviest preset, rendered into a BGRA frame as
// the preview does, against the working-space round trip alone (the same conversions with no
// kernel between them) and against a third of a 30 fps frame (11.1 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "model/FXCatalogue.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "render/ShaderLayer.h"

namespace tavelin {
namespace {

constexpr int kW = 1280, kH = 720;
const gfx::Rect kFrame{0, 0, kW, kH};
constexpr double kBudget = 1.0 / 90;  // a third of a 30 fps frame

constexpr LayerKind kKinds[] = {LayerKind::papel, LayerKind::cristal, LayerKind::agua,  LayerKind::tramado,
                                LayerKind::semitono, LayerKind::cmyk, LayerKind::lente, LayerKind::ascii,
                                LayerKind::crt,    LayerKind::pixel};

// The test portrait scaled to cover a 1280×720 camera frame, held as BGRA bytes.
gfx::Image cameraFrame() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(size_t(kW) * kH * 4, 128);
    auto img = gfx::Image::fromFile(std::filesystem::path(TAVELIN_FIXTURES) / "portrait.png");
    if (!img) return out;
    const gfx::Rect e = img->extent();
    const double s = std::max(kW / e.width, kH / e.height);
    auto frame = img->transformed(gfx::Affine::scale(s, s).then(gfx::Affine::translation(0, kH - e.height * s)));
    if (auto b = gfx::Context::shared().renderToBytes(frame.cropped(kFrame), kFrame, gfx::PixelFormat::BGRA8)) out = *b;
    return out;
  }();
  gfx::BitmapView v{const_cast<uint8_t*>(bytes.data()), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true};
  return gfx::Image::fromPixels(v, nullptr);
}

struct Frame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kW) * kH * 4);
  gfx::BitmapView view() { return {bytes.data(), kW, kH, kW * 4, gfx::PixelFormat::BGRA8, true}; }
};

void renderShader(LayerKind kind, const FXValues& params, Frame& f, double t) {
  gfx::Context::shared().render(applyShaderLayer(kind, cameraFrame(), params, std::nullopt, t), kFrame, f.view());
}

// The preset of `kind` whose frame takes longest here.
const FXPreset& heaviestPreset(LayerKind kind) {
  static std::map<LayerKind, const FXPreset*> chosen;
  if (auto it = chosen.find(kind); it != chosen.end()) return *it->second;
  const FXSpec& spec = *fxSpec(kind);
  const FXPreset* best = &spec.presets.front();
  double bestTime = -1;
  Frame f;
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
  Frame f;
  double t = 0;
  for (auto _ : state) {
    renderShader(kind, values, f, t);
    t += 1.0 / 30;
    benchmark::DoNotOptimize(f.bytes.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// What every shader frame pays besides its kernel: into sRGB values, flattened over black and
// back to linear light, rendered into the frame.
void BM_RoundTrip(benchmark::State& state) {
  Frame f;
  const gfx::Image black = gfx::Image::color({0, 0, 0, 1}).cropped(kFrame);
  for (auto _ : state) {
    gfx::Image p = cameraFrame();
    auto enc = gfx::linearToSRGBToneCurve(p);
    gfx::Image flat = (enc ? *enc : p).cropped(kFrame).clampedToExtent().cropped(kFrame).composited(black);
    auto lin = gfx::sRGBToneCurveToLinear(flat);
    gfx::Context::shared().render((lin ? *lin : flat).cropped(kFrame), kFrame, f.view());
    benchmark::DoNotOptimize(f.bytes.data());
  }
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
