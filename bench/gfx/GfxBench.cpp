// Engine figures against baselines measured in the same run: a ten-stage per-pixel chain, a
// large Gaussian blur, plain BGRA8 import plus export, and the worker pool's cost per call.
// Prints "name: ratio" (above 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "bench/support/RatioReporter.h"
#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/Kernel.h"
#include "tests/support/FFmpegFilterGraph.h"

using namespace tavelin::gfx;

namespace {

// Benchmarks come in groups that do comparable work, with the engine on one side and OpenCV,
// FFmpeg, swscale or another path through the engine on the other. Engine recipes are built before
// the timed loop, so an iteration measures the render call alone. The picture benchmarks write
// into one shared 1280×720 output, which each iteration overwrites. The pool benchmarks also leave
// their CPU time in a map that main reads after the run. main finds results by benchmark name, so
// renaming a function or changing its arguments means changing the strings there too.
constexpr int kW = 1280, kH = 720;

// Holds the input and output pixels for the 1280×720 benchmarks. The input has a ramp across, a
// ramp down and an x^y pattern, so it is neither flat nor repeated row by row; at x = 640 the
// first byte is 640 * 255 / 1280 = 127. Alpha is 255 throughout, which makes premultiplied and
// straight colour the same.
struct Frame {
  std::vector<uint8_t> in, out;
  Frame() : in(size_t(kW) * kH * 4), out(size_t(kW) * kH * 4) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &in[(size_t(y) * kW + size_t(x)) * 4];
        p[0] = uint8_t(x * 255 / kW);
        p[1] = uint8_t(y * 255 / kH);
        p[2] = uint8_t((x ^ y) & 255);
        p[3] = 255;
      }
  }
  BitmapView inView() { return {in.data(), kW, kH, kW * 4, PixelFormat::BGRA8, true}; }
  BitmapView outView() { return {out.data(), kW, kH, kW * 4, PixelFormat::BGRA8, true}; }
};
// Built on the first call, which each benchmark makes before its timed loop. Being static, it
// outlives the images and matrices laid over its buffers.
Frame& frame() {
  static Frame f;
  return f;
}

// --- the ten stages, as colour kernels --------------------------------------------------------

// Each body runs over the span's floats with a per-channel constant, so the loops vectorise.
void scaleBody(const ColorSpan& s) {
  const float k = float(s.args[0]);
  // One gain per channel, picked by i & 3: float 6 is channel 2 of pixel 1. Alpha's gain is 1, so
  // opacity is kept.
  const float m[4] = {k, k, k, 1};
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] * m[i & 3];
}
void matrixBody(const ColorSpan& s) {
  const double* m = s.args;
  // The arguments are three rows of four, so rows start at 0, 4 and 8. The fourth number of each
  // row (3, 7, 11) is not used.
  float m0 = float(m[0]), m1 = float(m[1]), m2 = float(m[2]), m4 = float(m[4]), m5 = float(m[5]), m6 = float(m[6]),
        m8 = float(m[8]), m9 = float(m[9]), m10 = float(m[10]);
  for (int i = 0; i < s.n; ++i) {
    const float* p = s.in[0] + i * 4;
    float* o = s.out + i * 4;
    float r = p[0], g = p[1], b = p[2];
    o[0] = m0 * r + m1 * g + m2 * b;
    o[1] = m4 * r + m5 * g + m6 * b;
    o[2] = m8 * r + m9 * g + m10 * b;
    o[3] = p[3];
  }
}
void contrastBody(const ColorSpan& s) {
  const float c = float(s.args[0]), pivot = 0.18f;
  // Scales around the pivot, written as a gain and an offset. With c = 1.1 the offset is 0.18 *
  // -0.1 = -0.018, so 0.18 stays 0.18 while 0.5 becomes 0.532. Alpha has gain 1 and offset 0.
  const float gain[4] = {c, c, c, 1}, offset[4] = {pivot * (1 - c), pivot * (1 - c), pivot * (1 - c), 0};
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] * gain[i & 3] + offset[i & 3];
}
void addBody(const ColorSpan& s) {
  const float b = float(s.args[0]);
  const float add[4] = {b, b, b, 0};
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = s.in[0][i] + add[i & 3];
}
void gammaBody(const ColorSpan& s) {
  // Marks the alpha channel, which passes through; the colours are squared, so 0.5 becomes 0.25.
  const float one[4] = {0, 0, 0, 1};
  for (int i = 0; i < s.n * 4; ++i) {
    float v = s.in[0][i];
    s.out[i] = one[i & 3] != 0 ? v : v * v;
  }
}

Image stage(ColorKernelBody body, const char* sig, const Image& in, std::vector<Arg> extra = {}) {
  // The picture goes first and the extra values follow, in the order of the signature's letters:
  // "if" goes with a picture and one number, "ivvv" with a picture and three Vec4 rows.
  std::vector<Arg> args{in};
  args.insert(args.end(), extra.begin(), extra.end());
  return *apply(ColorKernel{"bench", body, sig}, in.extent(), args);
}

// Each stage takes the image of the one before it. The stage numbers match those in
// BM_TenStagesOpenCV, so a stage changed here must change there too or the ratio compares
// different work. The last crop holds the result to the source's extent after the composite over a
// plain colour.
Image tenStages(const Image& src) {
  Image i = stage(scaleBody, "if", src, {1.2});                                                  // 1 exposure
  i = stage(matrixBody, "ivvv", i, {Vec4{0.9, 0.1, 0, 0}, Vec4{0.05, 0.9, 0.05, 0}, Vec4{0, 0.1, 0.9, 0}});  // 2
  i = *linearToSRGBToneCurve(i);                                                                    // 3
  i = *sRGBToneCurveToLinear(i);                                                                    // 4
  i = i.composited(Image::color(Vec4{0.1, 0.1, 0.1, 1}));                                         // 5
  i = stage(matrixBody, "ivvv", i, {Vec4{0.7, 0.2, 0.1, 0}, Vec4{0.2, 0.7, 0.1, 0}, Vec4{0.2, 0.1, 0.7, 0}});  // 6 saturation
  i = stage(contrastBody, "if", i, {1.1});                                                         // 7
  i = stage(addBody, "if", i, {0.02});                                                              // 8
  i = stage(gammaBody, "i", i);                                                                     // 9
  i = stage(scaleBody, "if", i, {0.95});                                                           // 10
  return i.cropped(src.extent());
}

void BM_TenStagesEngine(benchmark::State& state) {
  Frame& f = frame();
  Image src = Image::fromPixels(f.inView(), nullptr);
  Image recipe = tenStages(src);
  for (auto _ : state) {
    Context::shared().render(recipe, Rect{0, 0, kW, kH}, f.outView());
    benchmark::DoNotOptimize(f.out.data());
  }
}

void BM_TenStagesOpenCV(benchmark::State& state) {
  Frame& f = frame();
  // Both matrices wrap the shared buffers without copying. The final convertTo finds `out` already
  // of the right size and type, so it writes into that memory and allocates nothing.
  cv::Mat in(kH, kW, CV_8UC4, f.in.data()), out(kH, kW, CV_8UC4, f.out.data());
  cv::Mat m, alpha, inv, tmp;
  // The fourth row and column pass alpha through, as matrixBody does.
  cv::Matx44f mat1(0.9f, 0.1f, 0, 0, 0.05f, 0.9f, 0.05f, 0, 0, 0.1f, 0.9f, 0, 0, 0, 0, 1);
  cv::Matx44f mat2(0.7f, 0.2f, 0.1f, 0, 0.2f, 0.7f, 0.1f, 0, 0.2f, 0.1f, 0.7f, 0, 0, 0, 0, 1);
  for (auto _ : state) {
    // Bytes become floats from 0 to 1. Values above 1, such as 1.2 after the first stage, survive
    // until the conversion back to bytes saturates them.
    in.convertTo(m, CV_32FC4, 1.0 / 255);
    m = m.mul(cv::Scalar(1.2, 1.2, 1.2, 1));                   // 1
    cv::transform(m, m, mat1);                                 // 2
    cv::pow(m, 1 / 2.4, m);                                    // 3
    // The curve runs over all four channels, yet opaque alpha holds: 1 to any power is 1, and
    // 1.055 - 0.055 is 1 again.
    m.convertTo(m, -1, 1.055, -0.055);
    m.convertTo(m, -1, 1 / 1.055, 0.055 / 1.055);              // 4
    cv::pow(m, 2.4, m);
    cv::extractChannel(m, alpha, 3);                           // 5
    // Source-over written out: the background's 0.1 is added in proportion to 1 - alpha. For this
    // opaque picture that adds 0, but the arithmetic is still done and timed.
    cv::subtract(1.0, alpha, inv);
    cv::merge(std::vector<cv::Mat>{inv, inv, inv, inv}, tmp);
    cv::scaleAdd(tmp, 0.1, m, m);
    cv::transform(m, m, mat2);                                 // 6
    // Alpha is scaled here as well: 1 becomes 1.082, and about 1.17 after the squaring in stage 9.
    // Saturation on export brings it back to 255.
    m.convertTo(m, -1, 1.1, 0.18 * (1 - 1.1));                 // 7
    cv::add(m, cv::Scalar(0.02, 0.02, 0.02, 0), m);            // 8
    cv::multiply(m, m, m);                                     // 9
    m = m.mul(cv::Scalar(0.95, 0.95, 0.95, 1));                // 10
    m.convertTo(out, CV_8UC4, 255);
    benchmark::DoNotOptimize(out.data);
  }
}

// --- blur -------------------------------------------------------------------------------------

void BM_BlurEngine(benchmark::State& state) {
  Frame& f = frame();
  // The crop keeps the result to the frame, since a blur spreads past the picture's edges.
  Image recipe = Image::fromPixels(f.inView(), nullptr).gaussianBlurred(60).cropped(Rect{0, 0, kW, kH});
  for (auto _ : state) {
    Context::shared().render(recipe, Rect{0, 0, kW, kH}, f.outView());
    benchmark::DoNotOptimize(f.out.data());
  }
}

void BM_BlurOpenCV(benchmark::State& state) {
  Frame& f = frame();
  cv::Mat in(kH, kW, CV_8UC4, f.in.data()), out(kH, kW, CV_8UC4, f.out.data());
  for (auto _ : state) {
    // The zero size lets OpenCV derive the kernel from sigma 60, which for 8-bit pixels gives 361
    // taps. The constant border counts pixels outside the frame as zero, so the edges fade.
    cv::GaussianBlur(in, out, cv::Size(0, 0), 60, 60, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_BlurFFmpeg(benchmark::State& state) {
  Frame& f = frame();
  try {
    // gblur works on planar pixels, so the graph converts to gbrap before it and back to bgra
    // after it. Both conversions are part of the measured time.
    tavelin::testing::FFmpegFilterGraph graph({{"format", {{"pix_fmts", "gbrap"}}},
                                      {"gblur", {{"sigma", "60"}}},
                                      {"format", {{"pix_fmts", "bgra"}}}},
                                     kW, kH, Device::shared().threadCount());
    graph.setInput(f.in.data());
    for (auto _ : state) graph.run();
  } catch (const std::exception& e) {
    // A graph that cannot be built or run is reported as this benchmark's error, and the remaining
    // benchmarks still run.
    state.SkipWithError(e.what());
  }
}

// --- plain scales into a 1280×720 frame --------------------------------------------------------

// A BGRA8 frame of w×h, the same pattern as the 1280×720 one.
const std::vector<uint8_t>& sourceOf(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
  // try_emplace adds an empty vector only for a size not seen before, so each size is filled once.
  // Map entries do not move when others are added, so a returned reference stays valid.
  auto [it, fresh] = cache.try_emplace({w, h});
  if (fresh) {
    it->second.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &it->second[(size_t(y) * w + size_t(x)) * 4];
        p[0] = uint8_t(x * 255 / w);
        p[1] = uint8_t(y * 255 / h);
        p[2] = uint8_t((x ^ y) & 255);
        p[3] = 255;
      }
  }
  return it->second;
}

// CPU seconds of the whole process, every worker included.
double processCpuSeconds() {
  timespec t{};
  // This clock adds up all threads, so a difference can exceed the elapsed time: four workers busy
  // for 2 ms count as 8 ms.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The source of width `w` scaled to 1280×720, its edges clamped as the effects read them: as a
// plain scale, or (range 1 = 1) with a shear too small to see, which takes the general transform.
void BM_ScaleEngine(benchmark::State& state) {
  // Sources are 16:9 like the target (640 gives 360, 2560 gives 1440), so one factor serves both
  // axes: 2 for a width of 640, 0.5 for 2560.
  const int w = int(state.range(0)), h = w * 9 / 16;
  auto& bytes = const_cast<std::vector<uint8_t>&>(sourceOf(w, h));
  Frame& f = frame();
  const double k = double(kW) / w;
  Image src = Image::fromPixels(BitmapView{bytes.data(), w, h, w * 4, PixelFormat::BGRA8, true}, nullptr);
  // Over 2560 pixels a shear of 1e-12 moves a sample by less than 3e-9 of a pixel, so both
  // variants give practically the same picture.
  const Affine t = state.range(1) ? Affine{k, 1e-12, 0, k, 0, 0} : Affine::scale(k, k);
  // The clamp comes before the scale so that samples at the border read repeated edge pixels, and
  // the crop comes last to hold the result to the frame.
  Image recipe = src.clampedToExtent().transformed(t).cropped(Rect{0, 0, kW, kH});
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    Context::shared().render(recipe, Rect{0, 0, kW, kH}, f.outView());
    benchmark::DoNotOptimize(f.out.data());
  }
  // CPU milliseconds per frame. The start was read after the recipe was built, so setup is left
  // out.
  state.counters["cpu_ms"] = 1e3 * (processCpuSeconds() - cpu0) / double(state.iterations());
}

void BM_ScaleOpenCV(benchmark::State& state) {
  const int w = int(state.range(0)), h = w * 9 / 16;
  auto& bytes = const_cast<std::vector<uint8_t>&>(sourceOf(w, h));
  Frame& f = frame();
  cv::Mat in(h, w, CV_8UC4, bytes.data()), out(kH, kW, CV_8UC4, f.out.data());
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["cpu_ms"] = 1e3 * (processCpuSeconds() - cpu0) / double(state.iterations());
}

// --- import and export ------------------------------------------------------------------------

void BM_CopyEngine(benchmark::State& state) {
  Frame& f = frame();
  Image src = Image::fromPixels(f.inView(), nullptr);
  // The target is RGBA8 while the source is BGRA8, so red and blue must be swapped in each pixel
  // and the render cannot be a plain memory copy. The swscale benchmark makes the same conversion.
  BitmapView dst{f.out.data(), kW, kH, kW * 4, PixelFormat::RGBA8, true};
  for (auto _ : state) {
    Context::shared().render(src, Rect{0, 0, kW, kH}, dst);
    benchmark::DoNotOptimize(f.out.data());
  }
}

void BM_CopySwscale(benchmark::State& state) {
  Frame& f = frame();
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  av_opt_set_int(sws, "threads", Device::shared().threadCount(), 0);
  const uint8_t* srcPlanes[1] = {f.in.data()};
  uint8_t* dstPlanes[1] = {f.out.data()};
  int stride[1] = {kW * 4};
  for (auto _ : state) {
    sws_scale(sws, srcPlanes, stride, 0, kH, dstPlanes, stride);
    benchmark::DoNotOptimize(f.out.data());
  }
  sws_freeContext(sws);
}

// --- the worker pool's calls ------------------------------------------------------------------

// A frame's pool calls: kPoolCalls calls one after another, two tasks a worker each, against the
// same tasks in one call. Frames are a pause apart, as the app's are, so that each frame's first
// call finds the workers asleep; the process CPU time counts what the workers spend waiting.
constexpr int kPoolCalls = 12;

// Some tens of microseconds of arithmetic the compiler cannot fold.
float poolTask(int i) {
  float x = float(i);
  // Each step needs the one before it, so the steps cannot run side by side. The value tends to
  // 1000 and never overflows.
  for (int k = 0; k < 20000; ++k) x = x * 0.999f + 1.0f;
  return x;
}

double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Process CPU milliseconds per frame, by the number of calls.
std::map<int, double> poolCPU;

void poolFrames(benchmark::State& state, int calls) {
  Device& device = Device::shared();
  // The total stays the same whatever `calls` is. With 8 threads it is 192 tasks: 12 calls of 16,
  // or one call of 192. `calls` has to divide the total evenly for the comparison to hold.
  const int tasks = 2 * device.threadCount() * kPoolCalls / calls;
  std::vector<float> out(static_cast<size_t>(tasks));
  // Each task writes only its own slot, so the workers need no lock. The function object is made
  // once, outside the timing.
  const std::function<void(int)> body = [&](int i) { out[size_t(i)] = poolTask(i); };
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Read after the sleep, so CPU time that workers spend during the pause between frames is not
    // charged to this frame.
    const double c0 = processSeconds();
    state.ResumeTiming();
    for (int c = 0; c < calls; ++c) device.parallelFor(tasks, body);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // workers still waiting count too
    cpu += processSeconds() - c0;
    state.ResumeTiming();
  }
  // The library may run this function several times while it settles the iteration count. Each run
  // overwrites the entry, so main reads the last one.
  poolCPU[calls] = 1e3 * cpu / double(state.iterations());
  state.counters["cpu_ms"] = poolCPU[calls];
}
void BM_PoolCalls(benchmark::State& s) { poolFrames(s, kPoolCalls); }
void BM_PoolOneCall(benchmark::State& s) { poolFrames(s, 1); }
// Wall time is used here and below because much of the work happens on other threads, which the
// calling thread's CPU time would not show.
BENCHMARK(BM_TenStagesEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenStagesOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurFFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs every width with both transforms, under names such as BM_ScaleEngine/640/0, where the last
// number is 0 for the plain scale and 1 for the sheared one. main builds the same names.
BENCHMARK(BM_ScaleEngine)->ArgsProduct({{640, 1920, 2560}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleOpenCV)->Arg(640)->Arg(1920)->Arg(2560)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopySwscale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PoolOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Gives OpenCV as many threads as the engine has, so that the ratios compare the code and not
  // the number of cores. It has to come before the benchmarks run.
  cv::setNumThreads(Device::shared().threadCount());
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* name, const char* ours, const char* base) { reporter.printRatio(name, ours, base); };
  ratio("ten_stages_vs_opencv", "BM_TenStagesEngine", "BM_TenStagesOpenCV");
  ratio("blur60_vs_ffmpeg_gblur", "BM_BlurEngine", "BM_BlurFFmpeg");
  ratio("blur60_vs_opencv", "BM_BlurEngine", "BM_BlurOpenCV");
  for (const char* w : {"640", "1920", "2560"}) {
    const std::string scale = std::string("BM_ScaleEngine/") + w + "/0", general = std::string("BM_ScaleEngine/") + w + "/1";
    ratio((std::string("scale_") + w + "_to_720p_vs_cv_resize").c_str(), scale.c_str(), (std::string("BM_ScaleOpenCV/") + w).c_str());
    ratio((std::string("scale_") + w + "_to_720p_vs_general_transform").c_str(), scale.c_str(), general.c_str());
  }
  ratio("bgra_import_export_vs_swscale", "BM_CopyEngine", "BM_CopySwscale");
  // Above 1 would be impossible; the gap is what each call costs beyond its tasks.
  ratio("pool_calls_vs_one_call", "BM_PoolCalls", "BM_PoolOneCall");
  // Both sides do the same tasks, so the difference is the cost of the 11 extra calls: 5.00 ms
  // against 4.45 ms gives 50 µs a call. Nothing is printed if either result is absent.
  if (auto many = reporter.seconds("BM_PoolCalls"), one = reporter.seconds("BM_PoolOneCall"); many && one)
    std::printf("pool_call_overhead_us: %.1f\n", 1e6 * (*many - *one) / (kPoolCalls - 1));
  // The entries are checked first because operator[] would insert a zero for a benchmark that did
  // not run. One call's CPU time is divided by that of the many: 30 ms against 40 ms prints 0.75,
  // so below 1 the separate calls burn more.
  if (poolCPU.count(kPoolCalls) && poolCPU.count(1))
    std::printf("pool_calls_cpu_vs_one_call: %.2f\n", poolCPU[1] / poolCPU[kPoolCalls]);
  benchmark::Shutdown();
  return 0;
}
