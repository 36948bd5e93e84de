// The face tracker's tick at 1280×720: the detection picture alone, a tick that finds the face,
// and a tick whose detection fails and the tracking bridge carries, against the 1/15 s budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/support/RatioReporter.h"
#include "capture/FaceTracker.h"
#include "platform/base/Resources.h"

using namespace tavelin;

namespace {

constexpr double kBudgetSeconds = 1.0 / 15;

// The portrait at 640×640 in a 1280×720 frame: a face about a sixth of the frame's height.
gfx::Image frame() {
  static const gfx::Image picture = [] {
    cv::Mat bgr = cv::imread(std::string(TAVELIN_FIXTURES) + "/portrait.png", cv::IMREAD_COLOR);
    cv::Mat f(720, 1280, CV_8UC4, cv::Scalar(110, 120, 100, 255));
    if (!bgr.empty()) {
      cv::Mat bgra, big;
      cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
      cv::resize(bgra, big, {640, 640}, 0, 0, cv::INTER_LINEAR);
      big.copyTo(f(cv::Rect(420, 40, 640, 640)));
    }
    return gfx::Image::fromPixelsCopy(gfx::BitmapView{f.data, f.cols, f.rows, ptrdiff_t(f.step), gfx::PixelFormat::BGRA8, true});
  }();
  return picture;
}

class Scheduler final : public CaptureScheduler {
 public:
  double now() override { return 0; }
  void async(base::Task) override {}
  void asyncAfter(double, base::Task) override {}
  void sync(const base::Task& t) override { t(); }
  std::shared_ptr<void> repeating(double, double, base::Task) override { return nullptr; }
  void toMain(base::Task) override {}
};

// The network; while `blind` it reads a picture of the same size without a face: a failed
// detection at its full cost.
class Detector final : public vision::FaceDetector {
 public:
  explicit Detector(std::unique_ptr<vision::FaceDetector> real) : real_(std::move(real)) {}
  std::vector<vision::FaceObservation> detect(const gfx::BitmapView& p) override {
    if (!real_) return {};
    if (!blind) return real_->detect(p);
    empty_.assign(size_t(p.width) * size_t(p.height) * 4, 128);
    return real_->detect(gfx::BitmapView{empty_.data(), p.width, p.height, ptrdiff_t(p.width) * 4,
                                         gfx::PixelFormat::BGRA8, true});
  }
  bool blind = false;

 private:
  std::unique_ptr<vision::FaceDetector> real_;
  std::vector<uint8_t> empty_;
};

std::unique_ptr<FaceTracker> tracker(bool network, Detector** detector = nullptr) {
  FaceTracker::Services s;
  s.scheduler = std::make_unique<Scheduler>();
  std::unique_ptr<vision::FaceDetector> real;
  if (network) {
    if (auto path = base::resourcePath(vision::kFaceModelResource)) real = vision::makeNetworkFaceDetector(*path);
    if (!real) std::fprintf(stderr, "no face model in the bundle resources: run scripts/install-models.sh\n");
  }
  auto d = std::make_unique<Detector>(std::move(real));
  if (detector) *detector = d.get();
  s.detector = std::move(d);
  s.console = [](std::string_view) {};
  return std::make_unique<FaceTracker>(std::move(s));
}

void BM_Picture(benchmark::State& state) {
  auto ft = tracker(false);
  const gfx::Image f = frame();
  double t = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ft->detect(f, t += 1.0 / 15));
}

void BM_Detect(benchmark::State& state) {
  auto ft = tracker(true);
  const gfx::Image f = frame();
  double t = 0;
  size_t faces = 0;
  for (auto _ : state) {
    FaceFrame r = ft->detect(f, t += 1.0 / 15);
    faces += r.faces.size();
    ft->update(r);
  }
  state.counters["faces"] = double(faces) / double(state.iterations());
}

void BM_Bridge(benchmark::State& state) {
  Detector* detector = nullptr;
  auto ft = tracker(true, &detector);
  const gfx::Image f = frame();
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
    if (auto s = reporter.seconds(name)) std::printf("%s: %.2f\n", label, kBudgetSeconds / *s);
  }
  benchmark::Shutdown();
  return 0;
}
