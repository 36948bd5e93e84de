// The effect controls' share of a slider tick: a write through the studio's binding on an open
// focus layer and on a banknote layer, alone and with the layer's controls following the look
// (the layer read again, its lists rebuilt and compared) and with the focus controls shown while
// another layer moves (they read the layer and leave it), beside a plain arithmetic loop whose
// wall time against its CPU time shows how much of the machine was free.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/panels/BenchStudio.h"
#include "bench/support/RatioReporter.h"
#include "panels/BanknoteControls.h"
#include "panels/FxControls.h"

namespace {

using namespace tavelin;

Studio& studio() {
  static const std::unique_ptr<Studio> s = bench::studioWithLayers(
      {LayerKind::desenfoque, LayerKind::banknote, LayerKind::papel, LayerKind::cmyk});
  return *s;
}

// A tick on `layer`; the controls, when there are any, show `shown` (the same layer unless given).
template <class Controls>
void tick(benchmark::State& state, size_t layer, const char* key, bool banknote, bool withControls,
          std::optional<size_t> shown = std::nullopt) {
  Studio& s = studio();
  const Uuid id = s.look().layers[layer].id;
  Controls controls;
  if (withControls) {
    controls.setStudio(&s);
    controls.setLayerId(QString::fromStdString(s.look().layers[shown.value_or(layer)].id.string()));
  }
  const LayerBinding binding = banknote ? s.banknoteValueBinding(id, key) : s.layerValueBinding(id, key);
  double v = 0.1;
  for (auto _ : state) {
    v = v > 0.9 ? 0.1 : v + 0.01;
    binding.set(v);
  }
}

void BM_FocusAlone(benchmark::State& st) { tick<panels::FxControls>(st, 0, "blur", false, false); }
void BM_FocusWithControls(benchmark::State& st) { tick<panels::FxControls>(st, 0, "blur", false, true); }
void BM_OtherLayerWithControls(benchmark::State& st) { tick<panels::FxControls>(st, 2, "fiber", false, true, 0); }
void BM_BanknoteAlone(benchmark::State& st) { tick<panels::BanknoteControls>(st, 1, "detail", true, false); }
void BM_BanknoteWithControls(benchmark::State& st) { tick<panels::BanknoteControls>(st, 1, "detail", true, true); }

// A plain loop of dependent arithmetic: its wall time over its CPU time is the machine's load.
void BM_Spin(benchmark::State& state) {
  for (auto _ : state) {
    double x = 1;
    for (int i = 0; i < 200000; ++i) x = x * 1.0000001 + 1e-9;
    benchmark::DoNotOptimize(x);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tavelin::bench::BenchHome home("tavelin-controls-bench");
  for (auto* b : {benchmark::RegisterBenchmark("focus/alone", BM_FocusAlone),
                  benchmark::RegisterBenchmark("focus/with-controls", BM_FocusWithControls),
                  benchmark::RegisterBenchmark("other-layer/with-controls", BM_OtherLayerWithControls),
                  benchmark::RegisterBenchmark("banknote/alone", BM_BanknoteAlone),
                  benchmark::RegisterBenchmark("banknote/with-controls", BM_BanknoteWithControls),
                  benchmark::RegisterBenchmark("spin", BM_Spin)}) {
    b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("focus slider tick with its controls vs the tick alone", "focus/with-controls", "focus/alone");
  reporter.printRatio("another layer's tick with the focus controls shown vs the focus tick alone",
                      "other-layer/with-controls", "focus/alone");
  reporter.printRatio("banknote slider tick with its controls vs the tick alone", "banknote/with-controls",
                      "banknote/alone");
  benchmark::Shutdown();
  return 0;
}
