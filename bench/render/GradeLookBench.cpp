// gradeLook at 1280×720: the heaviest built-in grading and a look with every stage, fused against
// the same stages rendered one by one; every stage with one worker against the machine's (or
// taskset's) worker count, at 3840×2160 against 1280×720, and its peak of intermediate buffers at
// 1920×1080; a plain grade against FFmpeg's filter graph.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "model/BuiltInLooks.h"
#include "platform/base/Resources.h"
#include "platform/gfx/Context.h"
#include "render/GradeLook.h"
#include "tests/support/EveryStageLook.h"
#include "tests/support/FFmpegFilterGraph.h"

namespace tavelin {
namespace {

struct Size {
  int w, h;
  gfx::Rect rect() const { return {0, 0, double(w), double(h)}; }
  bool operator<(const Size& o) const { return w != o.w ? w < o.w : h < o.h; }
};
constexpr Size k720{1280, 720}, k1080{1920, 1080}, k2160{3840, 2160};

// The test portrait stretched to the size, as BGRA bytes (as a camera frame arrives).
const std::vector<uint8_t>& sourceBytes(Size s) {
  static std::mutex m;
  static std::map<Size, std::vector<uint8_t>> made;
  std::lock_guard lock(m);
  auto it = made.find(s);
  if (it != made.end()) return it->second;
  std::vector<uint8_t> bytes(size_t(s.w) * size_t(s.h) * 4, 128);
  if (auto img = gfx::Image::fromFile(std::filesystem::path(TAVELIN_FIXTURES) / "portrait.png")) {
    const gfx::Rect e = img->extent();
    auto scaled = img->transformed(gfx::Affine::scale(s.w / e.width, s.h / e.height)).cropped(s.rect());
    if (auto out = gfx::Context::shared().renderToBytes(scaled, s.rect(), gfx::PixelFormat::BGRA8)) bytes = *out;
  }
  return made.emplace(s, std::move(bytes)).first->second;
}

gfx::Image source(Size s = k720) {
  const auto& b = sourceBytes(s);
  gfx::BitmapView v{const_cast<uint8_t*>(b.data()), s.w, s.h, s.w * 4, gfx::PixelFormat::BGRA8, true};
  return gfx::Image::fromPixels(v, nullptr);
}

struct Frame {
  explicit Frame(Size s = k720) : size(s), bytes(size_t(s.w) * size_t(s.h) * 4) {}
  Size size;
  std::vector<uint8_t> bytes;
  gfx::BitmapView view() { return {bytes.data(), size.w, size.h, size.w * 4, gfx::PixelFormat::BGRA8, true}; }
};

// Every stage rendered into a float buffer of its own before the next reads it.
gfx::Image materialise(const gfx::Image& p) {
  gfx::Rect e = p.extent();
  auto buf = std::make_shared<std::vector<float>>(size_t(e.width) * size_t(e.height) * 4);
  gfx::BitmapView v{buf->data(), int(e.width), int(e.height), ptrdiff_t(e.width) * 16, gfx::PixelFormat::RGBAf, true};
  gfx::Context::shared().render(p, e, v, gfx::ColorTag::raw);
  return gfx::Image::fromPixels(v, buf, gfx::ColorTag::raw).transformed(gfx::Affine::translation(e.x, e.y));
}

void renderLook(const ResolvedLook& look, bool fused, Frame& f, double t, gfx::Context& context = gfx::Context::shared(),
                gfx::RenderStats* stats = nullptr) {
  const gfx::Image src = source(f.size);
  gfx::Image out = fused ? gradeLook(look, src, std::nullopt, t, 0.2, 0.1)
                         : gradeLookStaged(look, src, std::nullopt, t, 0.2, 0.1, materialise);
  context.render(out, f.size.rect(), f.view(), gfx::ColorTag::sRGB, stats);
}

// One worker: the baseline of the scaling figure.
gfx::Context& oneWorker() {
  static gfx::Device* device = new gfx::Device(1);
  static gfx::Context* context = new gfx::Context(*device);
  return *context;
}

// CPU seconds the calling thread has used.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The built-in look whose grading takes longest here (layers left out: they are not grading).
// Weighed by the CPU time of renders on one worker, which runs them on this thread: other work
// on the machine then hardly moves the choice.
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
      renderLook(*resolved, true, f, 0, oneWorker());
      const double t0 = threadSeconds();
      for (int i = 0; i < 2; ++i) renderLook(*resolved, true, f, 0.04 * i, oneWorker());
      const double dt = threadSeconds() - t0;
      if (dt > bestTime) {
        bestTime = dt;
        best = &l;
      }
    }
    return best;
  }();
  return *heaviest;
}

Look plainGrade() {
  Look l;
  l.values = {{"exposure", 0.2}, {"contrast", 0.2}, {"saturation", 0.3}, {"vignette", 0.5}, {"grain", 0.3}};
  l.lut = "moonrise";
  return l;
}

void runGrade(benchmark::State& state, const Look& look, bool fused, Size size = k720,
              gfx::Context& context = gfx::Context::shared()) {
  Frame f(size);
  double t = 0;
  const auto resolved = resolveLook(look);  // once, as the frame holder does
  renderLook(*resolved, fused, f, t, context);  // buffers and tables made before timing
  for (auto _ : state) {
    renderLook(*resolved, fused, f, t, context);
    t += 1.0 / 30;
    benchmark::DoNotOptimize(f.bytes.data());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HeaviestBuiltIn_Fused(benchmark::State& s) { runGrade(s, heaviestBuiltIn(), true); }
void BM_HeaviestBuiltIn_Unfused(benchmark::State& s) { runGrade(s, heaviestBuiltIn(), false); }
void BM_EveryStage_Fused(benchmark::State& s) { runGrade(s, testing::everyStageLook(), true); }
void BM_EveryStage_Unfused(benchmark::State& s) { runGrade(s, testing::everyStageLook(), false); }
void BM_EveryStage_OneWorker(benchmark::State& s) { runGrade(s, testing::everyStageLook(), true, k720, oneWorker()); }
void BM_EveryStage_2160p(benchmark::State& s) { runGrade(s, testing::everyStageLook(), true, k2160); }
void BM_PlainGrade_Tavelin(benchmark::State& s) { runGrade(s, plainGrade(), true); }

// What the machine gives the same workers right now: a plain arithmetic loop split as a render's
// bands are. Beside every_stage_scaling it tells how much of the machine other work is taking.
void plainLoop(benchmark::State& state, gfx::Device& device) {
  std::vector<double> sums(240);
  for (auto _ : state) {
    device.parallelFor(int(sums.size()), [&](int i) {
      double s = 0;
      for (int k = 0; k < 200000; ++k) s += std::sqrt(double(k + i));
      sums[size_t(i)] = s;
    });
    benchmark::DoNotOptimize(sums.data());
  }
}
void BM_PlainLoop(benchmark::State& s) { plainLoop(s, gfx::Device::shared()); }
void BM_PlainLoop_OneWorker(benchmark::State& s) { plainLoop(s, oneWorker().device()); }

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
                                     k720.w, k720.h, gfx::Device::shared().threadCount());
    graph.setInput(sourceBytes(k720).data());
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
BENCHMARK(BM_EveryStage_OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryStage_2160p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGrade_Tavelin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainGrade_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes of intermediate buffers one 1920×1080 every-stage render holds at most.
uint64_t everyStagePeakBytes() {
  Frame f(k1080);
  const auto resolved = resolveLook(testing::everyStageLook());
  gfx::RenderStats stats;
  renderLook(*resolved, true, f, 0, gfx::Context::shared(), &stats);
  return stats.peakBufferBytes;
}

}  // namespace
}  // namespace tavelin

int main(int argc, char** argv) {
  // The figures are ratios of benchmarks run one after another on a shared machine: by default
  // each runs three times, interleaved with the others, and the median counts, so that a burst
  // of other work lands on both sides of a ratio.
  std::vector<char*> args(argv, argv + argc);
  bool repeated = false;
  for (char* a : args) repeated = repeated || std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  char repetitions[] = "--benchmark_repetitions=3", interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repeated) {
    args.insert(args.begin() + 1, interleave);
    args.insert(args.begin() + 1, repetitions);
  }
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fps = [&](const char* name, const char* label) { reporter.printFps(label, name); };
  auto ratio = [&](const char* label, const char* ours, const char* base) { reporter.printRatio(label, ours, base); };
  const int workers = tavelin::gfx::Device::shared().threadCount();
  std::printf("workers: %d\n", workers);
  if (reporter.seconds("BM_HeaviestBuiltIn_Fused"))
    std::printf("heaviest built-in grading: %s\n", tavelin::heaviestBuiltIn().name.c_str());
  fps("BM_HeaviestBuiltIn_Fused", "heaviest built-in grading");
  fps("BM_EveryStage_Fused", "every stage");
  fps("BM_EveryStage_OneWorker", "every stage, one worker");
  fps("BM_PlainGrade_Tavelin", "plain grade");
  fps("BM_PlainGrade_FFmpeg", "plain grade, FFmpeg");
  ratio("heaviest_builtin_fused_vs_unfused", "BM_HeaviestBuiltIn_Fused", "BM_HeaviestBuiltIn_Unfused");
  ratio("every_stage_fused_vs_unfused", "BM_EveryStage_Fused", "BM_EveryStage_Unfused");
  const std::string scaling = "every_stage_scaling_1_to_" + std::to_string(workers);
  ratio(scaling.c_str(), "BM_EveryStage_Fused", "BM_EveryStage_OneWorker");
  const std::string machine = "plain_loop_scaling_1_to_" + std::to_string(workers);
  ratio(machine.c_str(), "BM_PlainLoop", "BM_PlainLoop_OneWorker");
  // Time over time, not a speed-up: at most 10 for 9 times the pixels.
  if (auto big = reporter.seconds("BM_EveryStage_2160p"), small = reporter.seconds("BM_EveryStage_Fused"); big && small)
    std::printf("every_stage_4k_vs_720p: %.2f\n", *big / *small);
  ratio("plain_grade_vs_ffmpeg", "BM_PlainGrade_Tavelin", "BM_PlainGrade_FFmpeg");
  if (reporter.seconds("BM_EveryStage_Fused")) {
    const double peak = double(tavelin::everyStagePeakBytes());
    std::printf("every_stage_1080p_peak_bytes: %.0f\n", peak);
    std::printf("every_stage_1080p_peak_frames: %.2f\n", peak / (1920.0 * 1080.0 * 16.0));
  }
  benchmark::Shutdown();
  return 0;
}
