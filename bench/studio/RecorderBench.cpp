// The recorder at 1920×1080: ten seconds of the heaviest built-in look rendered and recorded in
// real time at 30 frames a second (frames dropped, render and encoder rates), against the frame
// rate it has to keep up with; and the main preview's draw while it records, drawn from the
// movie's pixels against rendering the picture a second time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench/support/RatioReporter.h"
#include "model/BuiltInLooks.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "render/FrameBox.h"
#include "render/PreviewRenderer.h"
#include "studio/Recorder.h"

namespace {

using namespace tavelin;
using Clock = std::chrono::steady_clock;

constexpr double kFrameRate = 30;
constexpr double kSeconds = 10;

FrameBox& box() {
  static FrameBox* b = [] {
    auto* made = new FrameBox();
    made->setUseTest(true);
    return made;
  }();
  return *b;
}

double renderSeconds(const Look& look, int times) {
  box().setLook(look);
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  const gfx::BitmapView view{pixels.data(), 1920, 1080, 1920 * 4, gfx::PixelFormat::BGRA8, true};
  const auto t0 = Clock::now();
  for (int i = 0; i < times; ++i) gfx::Context::shared().render(box().renderLook(), {0, 0, 1920, 1080}, view);
  return std::chrono::duration<double>(Clock::now() - t0).count() / times;
}

// The built-in look, layers and all, whose 1920×1080 render takes longest here.
const Look& heaviestLook() {
  static const Look* heaviest = [] {
    if (const char* name = std::getenv("TAVELIN_BENCH_LOOK"))
      for (const Look& l : builtInLooks())
        if (l.name == name) return &l;
    const Look* best = &builtInLooks().front();
    double bestTime = -1;
    for (const Look& l : builtInLooks()) {
      renderSeconds(l, 1);
      if (const double t = renderSeconds(l, 2); t > bestTime) {
        bestTime = t;
        best = &l;
      }
    }
    return best;
  }();
  return *heaviest;
}

// One recording of kSeconds: a frame due every 1/30 s on the media clock, rendered from the frame
// holder and handed to the recorder as the preview does.
void BM_Record1080(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavelin-recorder-bench-" + std::to_string(::getpid()) + ".mov");
  box().setLook(heaviestLook());
  for (auto _ : state) {
    Recorder recorder;
    std::string error;
    if (!recorder.start(file, false, 1920, 1080, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // A draw loop's ticks: one a frame interval; a tick whose frame could not be started in time is
    // missed, as a display would miss it, so the recording lasts kSeconds whatever the render costs.
    const int ticks = int(kSeconds * kFrameRate);
    const double t0 = base::mediaTime();
    double renderBusy = 0;
    int handed = 0;
    for (int i = 0; i < ticks; ++i) {
      const double due = t0 + i / kFrameRate;
      const double now = base::mediaTime();
      if (now > due + 1 / kFrameRate) continue;
      if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
      const double began = base::mediaTime();
      recorder.append(box().renderWithCrossfade(), true);
      renderBusy += base::mediaTime() - began;
      ++handed;
    }
    if (!recorder.finish(error)) state.SkipWithError(error.c_str());
    const media::MovieStats s = recorder.stats();
    state.counters["ticks"] = ticks;
    state.counters["handed"] = handed;
    state.counters["dropped"] = double(handed - s.framesTaken + s.framesDropped);
    state.counters["encoded"] = double(s.framesEncoded);
    state.counters["encoder_fps"] = s.videoSeconds > 0 ? double(s.framesEncoded) / s.videoSeconds : 0;
    state.counters["render_append_fps"] = renderBusy > 0 ? handed / renderBusy : 0;
    state.SetIterationTime(kSeconds);
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The recorder as the preview fed it before it drew from the movie's pixels: the picture is
// rendered for the movie and once more for the preview.
class RendersTwice final : public PreviewRecorder {
 public:
  explicit RendersTwice(std::shared_ptr<PreviewRecorder> feed) : feed_(std::move(feed)) {}
  bool recording() const override { return feed_->recording(); }
  std::optional<gfx::Image> append(const gfx::Image& picture, bool fromPreview) override {
    feed_->append(picture, fromPreview);
    return std::nullopt;
  }

 private:
  std::shared_ptr<PreviewRecorder> feed_;
};

// The main preview's draw at 1280×720 while a 1920×1080 movie records, the heaviest look:
// process CPU a draw (the encoder's included), with the movie's pixels drawn from or not.
void previewWhileRecording(benchmark::State& state, bool drawsFromMovie) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tavelin-preview-recording-bench-" + std::to_string(::getpid()) + ".mov");
  box().setLook(heaviestLook());
  auto recorder = std::make_shared<Recorder>();
  std::string error;
  if (!recorder->start(file, false, 1920, 1080, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::shared_ptr<PreviewRecorder> feed = previewFeed(recorder);
  if (!drawsFromMovie) feed = std::make_shared<RendersTwice>(feed);
  std::shared_ptr<FrameBox> shared(&box(), [](FrameBox*) {});
  PreviewRenderer preview(shared, feed, true, PreviewRenderer::Services{{}, [](std::string_view) {}});
  OffscreenDrawable drawable({1280, 720, 720});
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    preview.draw(drawable);
    // A frame every 1/30 s at most: the encoder keeps up and takes every frame.
    while (recorder->stats().framesTaken - recorder->stats().framesEncoded > 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  state.counters["cpu_ms"] = 1e3 * (processCpuSeconds() - cpu0) / double(state.iterations());
  recorder->finish(error);
  std::error_code ec;
  std::filesystem::remove(file, ec);
}
void BM_PreviewRecording(benchmark::State& state) { previewWhileRecording(state, true); }
void BM_PreviewRecordingRendersTwice(benchmark::State& state) { previewWhileRecording(state, false); }

class RecorderReporter : public bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.benchmark_name().find("preview") != std::string::npos) {
        const auto it = r.counters.find("cpu_ms");
        if (it != r.counters.end()) cpuMs[r.benchmark_name().find("twice") != std::string::npos] = it->second;
        if (cpuMs[0] > 0 && cpuMs[1] > 0)
          std::printf("preview draw while recording, from the movie's pixels vs rendered twice (cpu): %.2f\n",
                      cpuMs[0] / cpuMs[1]);
        continue;
      }
      auto at = [&](const char* name) {
        auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : double(it->second);
      };
      std::printf("record 1080p30 \"%s\": %.0f of %.0f frames rendered in time, %.0f of them dropped by the recorder\n",
                  heaviestLook().name.c_str(), at("handed"), at("ticks"), at("dropped"));
      std::printf("encoder fps vs frame rate: %.2f\n", at("encoder_fps") / kFrameRate);
      std::printf("render and hand-over fps vs frame rate: %.2f\n", at("render_append_fps") / kFrameRate);
    }
  }
  double cpuMs[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("record/1080p30-heaviest-look", BM_Record1080)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("preview/720-while-recording-1080", BM_PreviewRecording)
      ->Iterations(60)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("preview/720-while-recording-1080-rendered-twice", BM_PreviewRecordingRendersTwice)
      ->Iterations(60)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RecorderReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
