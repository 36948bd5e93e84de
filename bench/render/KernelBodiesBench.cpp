// The heaviest kernel bodies alone, on one 1280×720 frame, run on this thread in the tiles and
// spans a render gives them: the CPU milliseconds of one frame ("cpu_ms", which other work on the
// machine hardly moves), and, when TAVELIN_BENCH_BASELINE_LIBRARY names another build of the
// kernel library, the same bodies of that build measured in the same run ("<kernel>_vs_baseline":
// its CPU time over ours).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/render/FocusFrame.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin {
namespace {

using bench::kFrameH;
using bench::kFrameW;

constexpr int kMargin = 64;  // of the stored input around the frame, edge pixels repeated
constexpr int kTileRows = 32;

// The camera frame in working-space floats, grown by the margin.
struct Input {
  std::vector<float> data;
  gfx::Sampler sampler;
  Input() {
    const int w = kFrameW + 2 * kMargin, h = kFrameH + 2 * kMargin;
    data.resize(size_t(w) * size_t(h) * 4);
    gfx::BitmapView v{data.data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
    gfx::Context::shared().render(bench::cameraFrame().clampedToExtent(), {-kMargin, -kMargin, double(w), double(h)}, v,
                                  gfx::ColorTag::raw);
    sampler = {data.data(), -kMargin, -kMargin, w, h, ptrdiff_t(w) * 4};
  }
  // Row y of the frame from pixel 0.
  const float* row(int y) const { return data.data() + (size_t(y + kMargin) * size_t(sampler.width) + kMargin) * 4; }
};
const Input& input() {
  static const Input* in = new Input;
  return *in;
}

// A kernel as the looks run it: its picture arguments are all the frame.
struct Case {
  const char* name;  // the kernel's, with "_<setting>" after it for a second setting
  std::vector<double> args;
  int pictures;
};
// Paint and grading as "óleo" sets them at 1280×720; the eight layers' bodies as their layers
// set them at full intensity; grading, craquelure, chiaroscuro and skin as "renacentista".
const Case kCases[] = {
    {"cc_oil", {1, 8}, 1},
    {"cc_brush", {1, 8}, 1},
    {"cc_grade", {0.35, 0.6, 0.4}, 2},
    {"cc_grade_renacentista", {0, 0.3, 1}, 2},
    {"cc_crackle", {0.22, 38 * 1280.0 / 1920}, 1},
    {"cc_grain", {0.18, 0.667, 0.5}, 1},
    {"cc_grain_grano", {0.45, 1.5 * 0.667, 0.5}, 1},
    {"cc_chroma", {0.45, 640, 360}, 1},
    {"cc_holo", {0.65, 2.5, 0.1, -0.05, 0, 0, 1280, 720, 0, 0}, 1},
    {"cc_scanlines", {0.65, 2.5, 1.667}, 1},
    {"cc_chiaro", {0.8, 0, 0, 1280, 720, 0.5, 0.6, 0.26, 0}, 3},
    {"cc_skinmask", {0, 0, 1280, 720}, 1},
    {"cc_skinlum", {0, 0, 1280, 720}, 1},
};

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Thread CPU milliseconds of one frame, per benchmark.
std::map<std::string, double>& cpuMs() {
  static std::map<std::string, double> ms;
  return ms;
}

void runFrame(const gfx::KernelEntry& e, const Case& c, std::vector<float>& out) {
  const Input& in = input();
  if (e.kind == gfx::kColorKernel) {
    auto body = reinterpret_cast<gfx::ColorKernelBody>(e.body);
    for (int y = 0; y < kFrameH; ++y) {
      const float* rows[3] = {in.row(y), in.row(y), in.row(y)};
      body({0, y, kFrameW, rows, c.args.data(), out.data() + size_t(y) * kFrameW * 4, nullptr});
    }
    return;
  }
  auto body = reinterpret_cast<gfx::GeneralKernelBody>(e.body);
  const gfx::Sampler samplers[3] = {in.sampler, in.sampler, in.sampler};
  for (int y0 = 0; y0 < kFrameH; y0 += kTileRows) {
    const int rows = std::min(kTileRows, kFrameH - y0);
    body({0, y0, kFrameW, rows, out.data() + size_t(y0) * kFrameW * 4, ptrdiff_t(kFrameW) * 4, samplers, c.pictures,
          c.args.data(), nullptr});
  }
}

void BM_Body(benchmark::State& state, const gfx::KernelEntry* e, const Case* c, const std::string& key) {
  std::vector<float> out(size_t(kFrameW) * kFrameH * 4);
  runFrame(*e, *c, out);
  const double cpu0 = threadSeconds();
  for (auto _ : state) {
    runFrame(*e, *c, out);
    benchmark::DoNotOptimize(out.data());
  }
  const double ms = 1e3 * (threadSeconds() - cpu0) / double(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter(ms);
  // The fastest repetition counts: other work only ever adds to a thread's CPU time.
  double& best = cpuMs()[key];
  best = best > 0 ? std::min(best, ms) : ms;
}

// The kernel a case runs: its name up to a second underscore.
std::string kernelOf(const Case& c) {
  const std::string n = c.name;
  const size_t second = n.find('_', n.find('_') + 1);
  return second == std::string::npos ? n : n.substr(0, second);
}

}  // namespace
}  // namespace tavelin

int main(int argc, char** argv) {
  using namespace tavelin;
  benchmark::Initialize(&argc, argv);
  const auto& ours = gfx::kernelLibrary();
  if (!ours) {
    std::fprintf(stderr, "no kernel library\n");
    return 1;
  }
  std::shared_ptr<const gfx::KernelLibrary> baseline;
  if (const char* path = std::getenv("TAVELIN_BENCH_BASELINE_LIBRARY")) baseline = gfx::KernelLibrary::open(path);
  for (const Case& c : kCases) {
    const std::string mine = std::string("BM_") + c.name, base = std::string("BM_Baseline_") + c.name;
    const std::string kernel = kernelOf(c);
    if (const gfx::KernelEntry* e = ours->find(kernel))
      benchmark::RegisterBenchmark(mine.c_str(), BM_Body, e, &c, mine)
          ->Unit(benchmark::kMillisecond);
    if (const gfx::KernelEntry* e = baseline ? baseline->find(kernel) : nullptr)
      benchmark::RegisterBenchmark(base.c_str(), BM_Body, e, &c, base)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  for (const Case& c : kCases) {
    const double mine = cpuMs()[std::string("BM_") + c.name], base = cpuMs()[std::string("BM_Baseline_") + c.name];
    if (mine > 0) std::printf("%s_cpu_ms: %.2f\n", c.name, mine);
    if (base > 0) std::printf("%s_baseline_cpu_ms: %.2f\n", c.name, base);
    if (mine > 0 && base > 0) std::printf("%s_vs_baseline: %.2f\n", c.name, base / mine);
  }
  benchmark::Shutdown();
  return 0;
}
