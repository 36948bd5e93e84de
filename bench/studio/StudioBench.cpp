// The studio's hot paths: a slider tick through a layer binding (copy, edit, publish, the frame
// holder's resolve) against the frame holder's own setLook, and a save of looks.json against the
// atomic write of its text alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/support/RatioReporter.h"
#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"
#include "platform/base/Files.h"
#include "platform/devices/FakeCameraBackend.h"
#include "studio/Studio.h"

namespace {

using namespace tavelin;

// Built on the first call and shared by both edit benchmarks, so what one leaves in the look is
// where the next starts. That first call comes from inside a benchmark, after main has pointed the
// XDG directories at the scratch folder.
Studio& studio() {
  static std::unique_ptr<Studio> s = [] {
    Studio::Services services;
    // Fixed arguments, so the benchmark flags in the process's own argv do not reach the studio.
    services.arguments = std::vector<std::string>{"tavelin", "-look", "velva holo"};
    services.console = [](std::string_view) {};
    // The microphone is never opened here.
    services.camera = [] {
      return std::make_unique<CameraManager>(std::make_shared<devices::FakeCameraBackend>(),
                                             nullptr, nullptr, [](std::string_view) {});
    };
    auto made = std::make_unique<Studio>(std::move(services));
    made->addLayer(LayerKind::papel);
    made->addLayer(LayerKind::desenfoque);
    made->layerValueBinding(made->look().layers.back().id, "track").set(0);  // no face tracking meanwhile
    return made;
  }();
  return *s;
}

// The binding is looked up once by layer id, outside the loop: only set() is timed.
void BM_BindingWrite(benchmark::State& state) {
  Studio& s = studio();
  const LayerBinding size = s.layerValueBinding(s.look().layers.back().id, "size");
  double v = 0.1;
  for (auto _ : state) {
    // Climbs from 0.1 in steps of 0.01 and returns to 0.1 once past 0.5, so no tick repeats the
    // value before it.
    v = v > 0.5 ? 0.1 : v + 0.01;
    size.set(v);
  }
}

void BM_BoxSetLook(benchmark::State& state) {
  Studio& s = studio();
  Look a = s.look(), b = s.look();
  b.layers.back().params["size"] = 0.33;
  bool flip = false;
  for (auto _ : state) {
    // flip is toggled before it is read: a, b, a and so on. The two looks differ in the last
    // layer's size alone, and the studio's own look is not touched.
    s.box().setLook((flip = !flip) ? a : b);
  }
}

// The built-in list twice over, ids and names repeated. The 78 in main's printed label is plain
// text and does not follow this count.
std::vector<Look> userLooks() {
  std::vector<Look> looks;
  for (int i = 0; i < 2; ++i) looks.insert(looks.end(), builtInLooks().begin(), builtInLooks().end());
  return looks;
}

void BM_StoreWrite(benchmark::State& state) {
  LooksStore store([](std::string_view) {});
  const std::vector<Look> looks = userLooks();
  for (auto _ : state) benchmark::DoNotOptimize(store.write(looks));
}

// The text is encoded once before the loop, leaving only the file write in the timing.
// XDG_DATA_HOME must be set by then, since a path cannot be built from null.
void BM_AtomicWrite(benchmark::State& state) {
  const std::filesystem::path file = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "plain.json";
  const std::string text = encodeLooks(userLooks());
  for (auto _ : state) benchmark::DoNotOptimize(base::writeFileAtomically(file, text));
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps two runs at the same time out of each other's files.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("tavelin-studio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "config");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  std::filesystem::create_directories(home / "Tavelin");
  for (auto* b : {benchmark::RegisterBenchmark("edit/box-setLook", BM_BoxSetLook),
                  benchmark::RegisterBenchmark("edit/binding", BM_BindingWrite),
                  benchmark::RegisterBenchmark("store/atomic-write", BM_AtomicWrite),
                  benchmark::RegisterBenchmark("store/looks-json", BM_StoreWrite)}) {
    // Of the five repetitions only the aggregates, such as mean and median, are reported.
    b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the registered ones exactly.
  reporter.printRatio("slider tick through a binding vs frame holder setLook", "edit/binding", "edit/box-setLook");
  reporter.printRatio("looks.json save (78 looks) vs atomic write of its text", "store/looks-json",
                      "store/atomic-write");
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
