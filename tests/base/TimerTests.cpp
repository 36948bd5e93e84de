// Queue timers on a real serial queue: deadlines stay on their grid whatever the handler costs.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/SerialQueue.h"
#include "platform/base/Timer.h"

using namespace tavelin::base;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds after `start` at which each of the first `count` ticks began; `work(k)` is what tick k
// costs.
std::vector<double> tickTimes(double first, double interval, int count,
                              const std::function<double(int)>& work) {
  SerialQueue q("tavelin.timer");
  std::mutex m;
  std::vector<double> times;
  const auto start = Clock::now();
  QueueTimer timer(q, first, interval, [&] {
    int k;
    {
      std::lock_guard l(m);
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      k = int(times.size());
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(work(k)));
  });
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard l(m);
    if (int(times.size()) >= count) break;
  }
  timer.cancel();
  times.resize(size_t(count));
  return times;
}

}  // namespace

TEST(QueueTimer, DeadlinesFollowTheGridNotTheEndOfTheLastHandler) {
  // Each tick works 150 ms of a 200 ms interval. Re-armed after the handler, the eighth tick
  // would begin no earlier than 0.2 + 7 × 0.35 = 2.65 s; on the grid it is due at 1.6 s.
  auto t = tickTimes(0.2, 0.2, 8, [](int) { return 0.15; });
  for (int k = 0; k < 8; ++k) EXPECT_GE(t[size_t(k)], 0.2 * (k + 1) - 0.002) << "tick " << k + 1 << " early";
  EXPECT_LT(t[7], 2.4) << "ticks drift: the eighth began at " << t[7] << " s";
}

TEST(QueueTimer, ATickThatMissedDeadlinesRunsOnceAndTheNextIsBackOnTheGrid) {
  // The second tick (due at 0.4 s) works 0.55 s and misses the deadlines of 0.6 and 0.8 s: they
  // are not made up in a burst, and the third tick waits for 1.0 s.
  auto t = tickTimes(0.2, 0.2, 4, [](int k) { return k == 2 ? 0.55 : 0.0; });
  EXPECT_GE(t[2], 1.0 - 0.002);
  EXPECT_GE(t[3], 1.2 - 0.002);
}
