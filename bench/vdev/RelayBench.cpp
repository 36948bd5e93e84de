// The virtual camera's relay at 1280×720: the extension program's CPU time per frame from the
// feeder to a reader (all its threads), against a plain memcpy of one frame in the same run, and the
// time a frame takes from the feeder to the reader. The relay copies each frame once, from the
// feeder's memory into the source node's, neither of them in this core's cache; the first baseline
// copies the same way (frames between buffers of shared memory, a different pair each time), the
// second copies one frame between the same two buffers again and again, in cache.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "platform/media/SharedMemory.h"
#include "platform/vdev/DeviceContract.h"
#include "tests/devices/support/PipeWireSession.h"
#include "tests/vdev/support/Child.h"
#include "tests/vdev/support/TestReader.h"

using namespace tavelin;
using namespace tavelin::testing;

namespace {

constexpr int kFrames = 300;
constexpr int kRate = 50;  // below the rate the extension takes for a flood

// CPU time of every thread of a process, in seconds.
double processCpu(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name + "/schedstat");
      unsigned long long ns = 0;
      if (in >> ns) total += double(ns) / 1e9;
    }
    closedir(d);
  }
  return total;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Rig {
  PipeWireSession session;
  Child extension;
  TestReader reader;
  std::string failure;
  bool start() {
    if (!PipeWireSession::missingProgram().empty()) {
      failure = PipeWireSession::missingProgram() + " is not installed";
      return false;
    }
    if (!session.start(failure)) return false;
    extension = startChild({TAVELIN_EXTENSION_PROGRAM}, session.runtimeDir() + "/extension.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!reader.start({}, failure, "Tavelin", false)) return false;
    return waitFor([&] { return reader.count() > 5; }, 20) || (failure = "no frames from the extension", false);
  }
  ~Rig() {
    reader.stop();
    stopChild(extension);
  }
};

// Started once for every run, stopped at the end of the program.
std::unique_ptr<Rig> shared;
Rig& rig() {
  if (!shared) {
    shared = std::make_unique<Rig>();
    shared->start();
  }
  return *shared;
}

std::vector<double> costs, latencies;

// Shared memory as frames cross in: feeder buffers and source buffers, as many as the streams have.
struct Frames {
  std::vector<std::shared_ptr<media::MemfdBuffer>> from, to;
  Frames() {
    std::string error;
    for (int i = 0; i < 4; ++i) from.push_back(media::MemfdBuffer::create("bench-from", vdev::kFrameBytes, error));
    for (int i = 0; i < 8; ++i) to.push_back(media::MemfdBuffer::create("bench-to", vdev::kFrameBytes, error));
    for (auto& b : from) std::memset(b->data(), 7, b->size());
    for (auto& b : to) std::memset(b->data(), 0, b->size());
  }
};

void BM_MemcpyAsFramesCross(benchmark::State& state) {
  Frames f;
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(f.to[i % 8]->data(), f.from[(i * 3) % 4]->data(), vdev::kFrameBytes);
    benchmark::DoNotOptimize(f.to[i % 8]->data());
    benchmark::ClobberMemory();
    ++i;
  }
}

void BM_MemcpyInCache(benchmark::State& state) {
  std::vector<uint8_t> a(vdev::kFrameBytes, 7), b(vdev::kFrameBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

// One run: a feeder sends kFrames at kRate; the extension's CPU time while they pass, per frame.
void BM_Relay(benchmark::State& state) {
  Rig& r = rig();
  if (!r.failure.empty()) {
    state.SkipWithError(r.failure.c_str());
    return;
  }
  static uint32_t first = 1;
  for (auto _ : state) {
    r.reader.clear();
    const uint32_t from = first;
    first += kFrames + 10;
    Child feeder = startChild({TAVELIN_TEST_FEEDER, "--rate", std::to_string(kRate), "--frames",
                               std::to_string(kFrames), "--first", std::to_string(from)},
                              r.session.runtimeDir() + "/feeder.log");
    auto got = [&] {
      size_t n = 0;
      for (auto& f : r.reader.frames()) n += f.kind == SeenFrame::Pattern && f.number >= from;
      return n;
    };
    waitFor([&] { return got() >= 1; }, 20);
    const double cpu0 = processCpu(r.extension.pid);

    const size_t n0 = got();
    waitFor([&] {
      auto frames = r.reader.frames();
      return !frames.empty() && frames.back().number + 1 >= from + kFrames;
    }, 30);
    const double cpu1 = processCpu(r.extension.pid);

    const size_t n1 = got();
    stopChild(feeder);
    std::vector<double> lat;
    for (auto& f : r.reader.frames())
      if (f.kind == SeenFrame::Pattern && f.number >= from && f.ptsNs > 0) lat.push_back(f.arrival - double(f.ptsNs) / 1e9);
    if (n1 <= n0 + 10) {
      state.SkipWithError("frames did not come through");
      return;
    }
    const double cost = (cpu1 - cpu0) / double(n1 - n0);
    state.SetIterationTime(cost);
    costs.push_back(cost);
    latencies.push_back(median(lat) * 1e3);
    state.counters["latency_ms"] = latencies.back();
    state.counters["frames"] = double(n1 - n0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("vdev/memcpy", BM_MemcpyAsFramesCross),
                  benchmark::RegisterBenchmark("vdev/memcpy-in-cache", BM_MemcpyInCache)})
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("vdev/relay", BM_Relay)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  tavelin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  shared.reset();
  auto relay = reporter.seconds("vdev/relay"), copy = reporter.seconds("vdev/memcpy"),
       hot = reporter.seconds("vdev/memcpy-in-cache");
  if (relay && copy && hot) {
    // Cost ratios: the relay's time over the baseline's, lower is better.
    std::printf("vdev relay 1280x720 per frame vs memcpy of the frame as frames cross (cost ratio, lower is better): %.2f\n",
                *relay / *copy);
    std::printf("vdev relay 1280x720 per frame vs memcpy of one frame in cache (cost ratio, lower is better): %.2f\n",
                *relay / *hot);
    std::printf("vdev relay cost per frame ms: %.3f (runs %.3f..%.3f); memcpy ms: %.3f as frames cross, %.3f in cache\n",
                *relay * 1e3, *std::min_element(costs.begin(), costs.end()) * 1e3,
                *std::max_element(costs.begin(), costs.end()) * 1e3, *copy * 1e3, *hot * 1e3);
    std::printf("vdev relay added latency ms (median): %.2f (runs %.2f..%.2f)\n", median(latencies),
                *std::min_element(latencies.begin(), latencies.end()), *std::max_element(latencies.begin(), latencies.end()));
  }
  benchmark::Shutdown();
  return 0;
}
