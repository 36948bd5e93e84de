// The layers panel's share of a slider tick: an intensity write through the studio's binding on a
// look of eight layers, alone and with the panel's row model following the look (its diff and the
// rows it tells changed), and a drop that moves a row.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/panels/BenchStudio.h"
#include "bench/support/RatioReporter.h"
#include "panels/LayersModel.h"

namespace {

using namespace tavelin;

Studio& studio() {
  static const std::unique_ptr<Studio> s = bench::studioWithLayers(
      {LayerKind::grano, LayerKind::holo, LayerKind::vhs, LayerKind::halacion, LayerKind::aberracion, LayerKind::bn, LayerKind::sepia, LayerKind::vineta});
  return *s;
}

void tick(benchmark::State& state, bool withPanel) {
  Studio& s = studio();
  std::unique_ptr<panels::LayersModel> model;
  if (withPanel) model = std::make_unique<panels::LayersModel>(s);
  const LayerBinding opacity = s.layerOpacityBinding(s.look().layers[3].id);
  double v = 0.1;
  for (auto _ : state) {
    v = v > 0.9 ? 0.1 : v + 0.01;
    opacity.set(v);
  }
}

void BM_TickAlone(benchmark::State& state) { tick(state, false); }
void BM_TickWithPanel(benchmark::State& state) { tick(state, true); }

void BM_DropWithPanel(benchmark::State& state) {
  Studio& s = studio();
  panels::LayersModel model(s);
  for (auto _ : state) {
    const auto& layers = s.look().layers;
    model.performDrop(QString::fromStdString(layers[6].id.string()), {QString::fromStdString(layers[1].id.string())});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tavelin::bench::BenchHome home("tavelin-panels-bench");
  for (auto* b : {benchmark::RegisterBenchmark("tick/alone", BM_TickAlone),
                  benchmark::RegisterBenchmark("tick/with-panel", BM_TickWithPanel),
                  benchmark::RegisterBenchmark("drop/with-panel", BM_DropWithPanel)}) {
    b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("slider tick with the layers panel's rows vs the tick alone", "tick/with-panel", "tick/alone");
  reporter.printRatio("row drop vs a slider tick with the panel", "drop/with-panel", "tick/with-panel");
  benchmark::Shutdown();
  return 0;
}
