// Reading looks.json: the bounded JSON reader against nlohmann's own parser on the same text, and
// the whole decode into looks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/BuiltInLooks.h"
#include "model/LookCoding.h"

namespace {

using namespace tavelin;

// Eight copies of every built-in look: a large user file, about 150 KB.
const std::string& looksText() {
  static const std::string text = [] {
    std::vector<Look> looks;
    for (int i = 0; i < 8; ++i) looks.insert(looks.end(), builtInLooks().begin(), builtInLooks().end());
    return encodeLooks(looks);
  }();
  return text;
}

void BM_JsonReader(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JsonReader::read(looksText()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(looksText().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(looksText()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(looksText().size()));
}

void BM_DecodeLooks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decodeLooks(looksText()));
}

}  // namespace

BENCHMARK(BM_NlohmannParse)->Name("looks/nlohmann-parse")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_JsonReader)->Name("looks/reader")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeLooks)->Name("looks/decode")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
