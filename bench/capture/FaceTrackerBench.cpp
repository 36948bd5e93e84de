// The face tracker's tick at 1280×720: the detection picture alone, a tick that finds the face,
// and a tick whose detection fails and the tracking bridge carries, against the 1/15 s budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/support/PortraitFrame.h"
#include "bench/support/RatioReporter.h"
#include "capture/FaceTracker.h"
#include "platform/base/Resources.h"

using namespace tavelin;

namespace {

// Each benchmark calls the tracker's detect directly on one still portrait and steps a made-up
// clock by 1/15 s per iteration, so the tracker sees even time steps however fast the loop runs.
// The tracker is built around a Detector that holds no network, a network, or a network switched
// to a faceless picture, and that choice decides which case is measured. In the two network cases
// every result goes back through update before the next detect, so state carries from tick to
// tick. main divides the budget by each measured time.
constexpr double kBudgetSeconds = 1.0 / 15;

// The network; while `blind` it reads a picture of the same size without a face: a failed
// detection at its full cost.
class Detector final : public vision::FaceDetector {
 public:
  explicit Detector(std::unique_ptr<vision::FaceDetector> real) : real_(std::move(real)) {}
  std::vector<vision::FaceObservation> detect(const gfx::BitmapView& p) override {
    // Without a network the answer is an immediate empty list, so the time measured is the
    // tracker's own work around detection.
    if (!real_) return {};
    if (!blind) return real_->detect(p);
    // Fills every byte with 128, alpha included. After the first call the vector already has its
    // size, so later calls pay for the fill but not for an allocation.
    empty_.assign(size_t(p.width) * size_t(p.height) * 4, 128);
    return real_->detect(gfx::BitmapView{empty_.data(), p.width, p.height, ptrdiff_t(p.width) * 4,
                                         gfx::PixelFormat::BGRA8, true});
  }
  // Can be switched between ticks; BM_Bridge sets it once its first tick has run.
  bool blind = false;

 private:
  std::unique_ptr<vision::FaceDetector> real_;
  std::vector<uint8_t> empty_;
};

std::unique_ptr<FaceTracker> tracker(bool network, Detector** detector = nullptr) {
  FaceTracker::Services s;
  s.scheduler = std::make_unique<bench::IdleScheduler>();
  std::unique_ptr<vision::FaceDetector> real;
  if (network) {
    if (auto path = base::resourcePath(vision::kFaceModelResource)) real = vision::makeNetworkFaceDetector(*path);
    if (!real) std::fprintf(stderr, "no face model in the bundle resources: run scripts/install-models.sh\n");
  }
  auto d = std::make_unique<Detector>(std::move(real));
  // The pointer is taken before the move, which leaves `d` empty. It is only borrowed: the caller
  // may use it while the tracker keeps the detector alive.
  if (detector) *detector = d.get();
  s.detector = std::move(d);
  s.console = [](std::string_view) {};
  return std::make_unique<FaceTracker>(std::move(s));
}

void BM_Picture(benchmark::State& state) {
  auto ft = tracker(false);
  const gfx::Image f = bench::portraitFrame();
  double t = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ft->detect(f, t += 1.0 / 15));
}

void BM_Detect(benchmark::State& state) {
  auto ft = tracker(true);
  const gfx::Image f = bench::portraitFrame();
  double t = 0;
  size_t faces = 0;
  for (auto _ : state) {
    FaceFrame r = ft->detect(f, t += 1.0 / 15);
    faces += r.faces.size();
    ft->update(r);
  }
  // Mean faces per tick. A value of 0 shows that the timing is not of a tick that finds the face,
  // for instance because the model is not installed.
  state.counters["faces"] = double(faces) / double(state.iterations());
}

void BM_Bridge(benchmark::State& state) {
  Detector* detector = nullptr;
  auto ft = tracker(true, &detector);
  const gfx::Image f = bench::portraitFrame();
  double t = 0;
  // One tick that finds the face seeds the bridge; every later one detects nothing and tracks.
  ft->update(ft->detect(f, t));
  detector->blind = true;
  size_t bridged = 0;
  for (auto _ : state) {
    FaceFrame r = ft->detect(f, t += 1.0 / 15);
    bridged += r.tracked;
    ft->update(r);
  }
  // Mean of `tracked` per tick. At 0 the bridge carried nothing, and the time does not stand for
  // the bridged case.
  state.counters["bridged"] = double(bridged) / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("faces/picture", BM_Picture),
                  benchmark::RegisterBenchmark("faces/detect", BM_Detect),
                  benchmark::RegisterBenchmark("faces/bridge", BM_Bridge)}) {
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (auto [label, name] : {std::pair{"face tick 1280x720, detection picture only, vs 66.7 ms budget", "faces/picture"},
                             std::pair{"face tick 1280x720, face detected, vs 66.7 ms budget", "faces/detect"},
                             std::pair{"face tick 1280x720, detection failed and bridged, vs 66.7 ms budget", "faces/bridge"}}) {
    // A benchmark without a result, such as one filtered out on the command line, prints no line.
    // A tick of 10 ms prints 6.67, and anything below 1 misses the budget.
    if (auto s = reporter.seconds(name)) std::printf("%s: %.2f\n", label, kBudgetSeconds / *s);
  }
  benchmark::Shutdown();
  return 0;
}
