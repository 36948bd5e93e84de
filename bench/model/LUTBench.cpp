// LUTs: application at 1280×720 into BGRA8 against FFmpeg's lut3d on the same frame; `.cube` parsing
// against a plain strtof loop over the same text; the user list against a bare folder walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/support/RatioReporter.h"
#include "model/LUTLibrary.h"
#include "platform/base/Files.h"
#include "platform/gfx/Context.h"
#include "tests/model/LUT3DReference.h"

namespace {

using namespace tavelin;

// Runs pairs of benchmarks, ours and a baseline, on inputs they share: frame() and cubeText() each
// build their data once and hand out the same object afterwards. main first points the data home
// at a temporary folder and fills it with .cube copies, then registers the pairs, runs them,
// prints the ratios from the reporter and deletes the folder. The folder has to be filled before
// the run, since the name listing benchmarks read it.
constexpr int kWidth = 1280, kHeight = 720;
constexpr const char* kLUT = "teal-orange";  // a 33-point built-in

const cv::Mat& frame() {
  static const cv::Mat bgra = [] {
    cv::Mat photo = cv::imread(std::string(TAVELIN_FIXTURES) + "/portrait.png", cv::IMREAD_COLOR);
    // imread returns an empty Mat when it can't read the file, and resize would throw on that, so
    // a flat grey frame takes its place.
    if (photo.empty()) photo = cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::resize(photo, photo, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR);
    cv::Mat out;
    // The conversion fills alpha with 255, so the frame is opaque.
    cv::cvtColor(photo, out, cv::COLOR_BGR2BGRA);
    return out;
  }();
  return bgra;
}

void BM_LibraryApply(benchmark::State& state) {
  const cv::Mat& src = frame();
  // The view takes a writable pointer, hence the cast. It points into the static frame, which
  // outlives the picture, and takes the row length from the Mat itself.
  gfx::BitmapView in{const_cast<uint8_t*>(src.data), kWidth, kHeight, static_cast<ptrdiff_t>(src.step),
                     gfx::PixelFormat::BGRA8, true};
  const gfx::Image picture = gfx::Image::fromPixels(in, nullptr);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  gfx::BitmapView dest{out.data(), kWidth, kHeight, kWidth * 4, gfx::PixelFormat::BGRA8, true};
  const gfx::Rect bounds{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    // Applying the LUT is inside the loop with the render, so both are part of the measured time.
    const gfx::Image graded = LUTLibrary::shared().apply(kLUT, picture, 1.0);
    if (!gfx::Context::shared().render(graded, bounds, dest)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_FFmpegLut3d(benchmark::State& state) {
  // The filter gets the thread count of our own gfx device, so the two sides are compared at the
  // same width. kLUT must name a LUT that url() can find. Loading the filter and setting its input
  // stay outside the timing.
  testing::FFmpegLUT3D filter(*LUTLibrary::url(kLUT), kWidth, kHeight, gfx::Device::shared().threadCount());
  filter.setInput(frame().data);
  for (auto _ : state) filter.run();
}

// fillUserFolder() calls this from main before any benchmark runs, so the file read never falls
// inside a timed loop.
const std::string& cubeText() {
  static const std::string text = [] {
    std::error_code ec;
    return base::readFile(*LUTLibrary::url(kLUT), ec).value_or("");
  }();
  return text;
}

void BM_ParseCube(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LUTLibrary::parse(cubeText()));
}

// The baseline: every line through strtof three times, no checks beyond that.
void BM_StrtofLoop(benchmark::State& state) {
  const std::string& text = cubeText();
  for (auto _ : state) {
    std::vector<float> data;
    // Room for 35,937 points of four floats, 143,748 in all, so a 33-point table never makes the
    // vector grow while timed.
    data.reserve(33 * 33 * 33 * 4);
    const char* p = text.c_str();
    while (*p) {
      char* end = nullptr;
      const float r = std::strtof(p, &end);
      // strtof leaves end at p when no number starts there, which is how header lines such as
      // TITLE are passed over. A line "0.1 0.2 0.3" appends 0.1, 0.2, 0.3 and a fourth value of 1.
      if (end != p) {
        const float g = std::strtof(end, &end);
        const float b = std::strtof(end, &end);
        data.insert(data.end(), {r, g, b, 1.0f});
      }
      while (*end && *end != '\n') ++end;
      // Steps past the newline, or stays on the terminating zero so that the outer loop ends when
      // the last line has no newline.
      p = *end ? end + 1 : end;
    }
    benchmark::DoNotOptimize(data.data());
  }
}

// The ratio label in main also says 20; change both together.
constexpr int kUserLUTs = 20;

void fillUserFolder() {
  for (int i = 0; i < kUserLUTs; ++i)
    base::writeFileAtomically(LUTLibrary::userFolder() / ("user " + std::to_string(i) + ".cube"), cubeText());
}

// Every file already known: one stat a file on top of the walk.
void BM_UserNames(benchmark::State& state) {
  // An untimed first call lets the library meet the files, so the loop measures repeat calls.
  LUTLibrary::userNames();
  for (auto _ : state) benchmark::DoNotOptimize(LUTLibrary::userNames());
}

void BM_FolderWalk(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> names;
    // The stem drops the extension: "user 3.cube" gives "user 3".
    for (const auto& e : std::filesystem::directory_iterator(LUTLibrary::userFolder()))
      names.push_back(e.path().stem().string());
    benchmark::DoNotOptimize(names.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A user folder of its own, filled with copies of a 33-point LUT.
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("tavelin-bench-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // Must come after setenv, so the user folder is looked up with the temporary home in place.
  fillUserFolder();
  for (auto* b : {benchmark::RegisterBenchmark("cube/strtof-loop", BM_StrtofLoop),
                  benchmark::RegisterBenchmark("cube/parse", BM_ParseCube),
                  benchmark::RegisterBenchmark("names/folder-walk", BM_FolderWalk),
                  benchmark::RegisterBenchmark("names/user", BM_UserNames)}) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  // Medians of several repetitions: the machine is shared, and one slow stretch should not decide.
  for (auto* b : {benchmark::RegisterBenchmark("lut3d/ffmpeg", BM_FFmpegLut3d),
                  benchmark::RegisterBenchmark("lut3d/tavelin", BM_LibraryApply)}) {
    // Wall time, because the filter is given several threads and the calling thread's CPU time
    // would miss work done on others.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("lut apply 1280x720 33^3 vs ffmpeg lut3d", "lut3d/tavelin", "lut3d/ffmpeg");
  reporter.printRatio("cube parse 33^3 vs strtof loop", "cube/parse", "cube/strtof-loop");
  reporter.printRatio("user lut list (20 known) vs folder walk", "names/user", "names/folder-walk");
  reporter.printRatio("looks.json read vs nlohmann parse", "looks/reader", "looks/nlohmann-parse");
  benchmark::Shutdown();
  // With an error code, a failed delete doesn't throw and the run still ends normally.
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
