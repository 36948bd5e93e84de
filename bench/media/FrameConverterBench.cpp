// Camera frame conversion to BGRA at 1280×720 against a plain per-pixel formula of the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "platform/media/FrameConverter.h"

using namespace tavelin::media;

namespace {

// Times two ways of turning one synthetic YUY2 frame into BGRA: FrameConverter and a scalar loop.
// Both benchmarks read the buffer that yuy2() builds once, so neither pays for making it inside
// its timed loop after the first call. main registers the pair, runs it through a RatioReporter
// and prints the converter against the loop.
constexpr int kWidth = 1280, kHeight = 720;

const std::vector<uint8_t>& yuy2() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(size_t(kWidth) * kHeight * 2);
    // The cast keeps the low eight bits, so the ramp wraps: i = 1, 2, 3 give 4, 9, 13, and i = 56
    // gives 259, stored as 3.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 37) >> 3);
    return b;
  }();
  return bytes;
}

// Clamping comes before the half is added, so the largest value, 255.5, still truncates to 255
// instead of overflowing the byte.
uint8_t clamp8(float v) { return uint8_t(std::fmin(255.f, std::fmax(0.f, v)) + 0.5f); }

// The baseline: BT.601 for every pixel, as one would write it first.
void naiveYuy2(const uint8_t* src, uint8_t* dst) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Two pixels share four bytes, Y0 U Y1 V. For x = 5, p starts at byte 8 of the row, the luma
      // is byte 10, and U and V are bytes 9 and 11.
      const uint8_t* p = src + size_t(y) * kWidth * 2 + (x / 2) * 4;
      float c = 1.164f * (src[size_t(y) * kWidth * 2 + x * 2] - 16), d = p[1] - 128.f, e = p[3] - 128.f;
      uint8_t* o = dst + (size_t(y) * kWidth + x) * 4;
      o[0] = clamp8(c + 2.018f * d);
      o[1] = clamp8(c - 0.391f * d - 0.813f * e);
      o[2] = clamp8(c + 1.596f * e);
      o[3] = 255;
    }
}

void BM_Naive(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    naiveYuy2(yuy2().data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Converter(benchmark::State& state) {
  // Made outside the loop, so construction is not timed and every pass uses the same converter.
  FrameConverter converter;
  std::string error;
  RawFrame in;
  in.format = VideoFormat{FrameFormat::YUY2, kWidth, kHeight};
  in.planes[0] = Plane{yuy2().data(), yuy2().size(), 0};
  for (auto _ : state) {
    auto f = converter.convert(in, error);
    if (!f) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("yuy2/naive", BM_Naive),
                  benchmark::RegisterBenchmark("yuy2/tavelin", BM_Converter)}) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("camera yuy2 1280x720 to bgra vs per-pixel formula", "yuy2/tavelin", "yuy2/naive");
  benchmark::Shutdown();
  return 0;
}
