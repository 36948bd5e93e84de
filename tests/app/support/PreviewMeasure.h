// A measurement of the live preview over a stretch of the event loop: frames presented and
// rendered a second, where a frame's time went (recipe, pixels, texture), the process's CPU a
// frame, and how much of the machine was free, from a plain arithmetic loop timed beside it at
// the lowest priority against the same loop timed alone just before.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/PreviewItem.h"

namespace tavelin::testing {

// Rounds of a fixed arithmetic loop a second, on this thread, over `seconds`.
inline double arithmeticRate(double seconds, const std::atomic<bool>* stop = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  volatile double sink = 0;
  int64_t rounds = 0;
  for (;;) {
    double x = 1.0001;
    for (int i = 0; i < 100000; ++i) x = x * 1.0000001 + 1e-9;
    sink = sink + x;
    ++rounds;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if ((stop && *stop) || (!stop && elapsed >= seconds)) return rounds / elapsed;
  }
}

inline double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct PreviewFigures {
  double presentedFps = 0, renderedFps = 0;
  double recipeMs = 0, renderMs = 0, textureMs = 0;  // a frame
  double cpuMsPerFrame = 0;   // the whole process's CPU a rendered frame (the loop's share taken off)
  double machineFree = 0;     // the arithmetic loop's rate beside the preview over its rate alone
  int64_t canvasesMade = 0;
};

// Lets the event loop run for `ms` and measures the preview meanwhile; `step`, when given, runs
// every 33 ms (a slider dragged, say) with the number of the step.
inline PreviewFigures measurePreview(app::PreviewItem& preview, int ms, const std::function<void(int)>& step = {}) {
  const double alone = arithmeticRate(0.5);
  std::atomic<bool> stop{false};
  double beside = 0, loopCpu = 0;
  std::thread loop([&] {
    // At the lowest priority it takes only what the preview leaves: a loop of normal priority
    // would hold a core of its own, an eighth of an eight-core machine.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    beside = arithmeticRate(0, &stop);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    loopCpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
  });
  const auto totals0 = preview.frameTotals();
  const double texture0 = preview.textureMs();
  const int64_t presented0 = preview.presentedFrames(), rendered0 = preview.renderedFrames();
  const int64_t made0 = preview.canvasesMade();
  const double cpu0 = processCpuSeconds();
  QElapsedTimer t;
  t.start();
  if (step) {
    for (int i = 0; t.elapsed() < ms; ++i) {
      step(i);
      QTest::qWait(33);
    }
  } else {
    QTest::qWait(ms);
  }
  const double seconds = double(t.nsecsElapsed()) / 1e9;
  stop = true;
  loop.join();
  const double cpu = processCpuSeconds() - cpu0 - loopCpu;
  const auto totals = preview.frameTotals();
  PreviewFigures f;
  const double frames = double(totals.frames - totals0.frames);
  f.presentedFps = double(preview.presentedFrames() - presented0) / seconds;
  f.renderedFps = double(preview.renderedFrames() - rendered0) / seconds;
  if (frames > 0) {
    f.recipeMs = (totals.recipeMs - totals0.recipeMs) / frames;
    f.renderMs = (totals.renderMs - totals0.renderMs) / frames;
    f.cpuMsPerFrame = cpu * 1000 / frames;
  }
  const double presented = double(preview.presentedFrames() - presented0);
  if (presented > 0) f.textureMs = (preview.textureMs() - texture0) / presented;
  f.machineFree = alone > 0 ? beside / alone : 0;
  f.canvasesMade = preview.canvasesMade() - made0;
  return f;
}

inline void printPreviewFigures(const std::string& what, const PreviewFigures& f) {
  std::printf("%s: %.1f fps presented, %.1f rendered; a frame: recipe %.2f ms, pixels %.2f ms (wall), texture %.2f ms; "
              "process cpu %.1f ms a frame; pictures allocated %lld; machine free (plain loop beside / alone) %.2f\n",
              what.c_str(), f.presentedFps, f.renderedFps, f.recipeMs, f.renderMs, f.textureMs, f.cpuMsPerFrame,
              static_cast<long long>(f.canvasesMade), f.machineFree);
}

}  // namespace tavelin::testing
