// Serial queues, the main run loop, timers, launch arguments and effect time.
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/base/MainQueue.h"
#include "platform/base/Resources.h"
#include "platform/base/Runtime.h"
#include "platform/base/SerialQueue.h"
#include "platform/base/Timer.h"

using namespace tavelin::base;

TEST(SerialQueue, RunsTasksInOrderOnANamedThread) {
  SerialQueue q("tavelin.testvideo");
  std::vector<int> order;
  // The lambdas append to `order` without a lock because only the queue's thread touches it until
  // the sync below. That sync waits behind the hundred earlier tasks, so once it returns this
  // thread can read the vector.
  for (int i = 0; i < 100; ++i) q.async([&order, i] { order.push_back(i); });
  char name[32] = {};
  q.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_STREQ(name, "tavelin.testvid");  // Linux keeps 15 characters
}

TEST(SerialQueue, SyncFromTheQueueRunsInline) {
  SerialQueue q("tavelin.t");
  bool ran = false;
  // The inner sync is called from the queue's own thread. Queued and waited for, it would
  // deadlock, since the outer task can't end before it; a regression here hangs the test instead
  // of failing it.
  q.sync([&] { q.sync([&] { ran = q.isCurrent(); }); });
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, DelayedTasksRunByDeadline) {
  SerialQueue q("tavelin.t");
  std::mutex m;
  std::vector<int> order;
  // Posted latest deadline first: plain posting order would give 3, 2, 1, and only ordering by
  // deadline gives 1, 2, 3. No sync ends this test, so the mutex guards the vector.
  q.asyncAfter(0.06, [&] { std::lock_guard l(m); order.push_back(3); });
  q.asyncAfter(0.02, [&] { std::lock_guard l(m); order.push_back(2); });
  q.async([&] { std::lock_guard l(m); order.push_back(1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QueueTimer, RepeatsUntilCancelled) {
  SerialQueue q("tavelin.t");
  std::atomic<int> ticks{0};
  {
    QueueTimer timer(q, 0, 0.01, [&] { ++ticks; });
    // A busy machine may starve the queue for a while: wait for the ticks, not for a fixed time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer.cancel();
  }
  // Taken after the cancel, so the equality below allows no later tick. The 40 ms wait spans about
  // four 10 ms periods, enough for a timer still running to show itself.
  int seen = ticks;
  EXPECT_GE(seen, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(ticks, seen);
}

TEST(MainQueue, PumpedRunLoopRunsPostedAndDelayedWork) {
  auto& main = mainQueue();
  main.adoptCurrentThread();
  std::atomic<int> n{0};
  // The task adds 1 on the main queue's thread and 100 anywhere else. With the delayed 10, the sum
  // reaches 11 only if both ran and the first ran in the right place; otherwise runUntil gives up
  // after two seconds.
  std::thread other([&] { main.async([&] { n += main.isCurrent() ? 1 : 100; }); });
  other.join();
  main.asyncAfter(0.02, [&] { n += 10; });
  EXPECT_TRUE(main.runUntil([&] { return n == 11; }, 2.0));
}

TEST(LaunchArguments, ExactMatchAndValues) {
  setLaunchArguments({"tavelin", "-faceDebug", "-testImage", "/tmp/x.png"});
  EXPECT_TRUE(hasLaunchArgument("-faceDebug"));
  // A prefix of an argument that is present must not match.
  EXPECT_FALSE(hasLaunchArgument("-face"));
  EXPECT_EQ(launchArgumentValue("-testImage").value_or(""), "/tmp/x.png");
  EXPECT_FALSE(launchArgumentValue("/tmp/x.png").has_value());
}

TEST(EffectTime, DriftsFollowTheirFormulas) {
  double t0 = effectTime();
  EXPECT_GE(t0, 0);
  EXPECT_GE(effectTime(), t0);
  EXPECT_DOUBLE_EQ(driftX(2.0), 0.6 * std::sin(1.0));
  EXPECT_DOUBLE_EQ(driftY(0.0), 0.4);
}

TEST(Folders, ApplicationSupportFollowsXdgDataHome) {
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/tmp/xdg-test/Tavelin"));
  // A relative XDG_DATA_HOME doesn't count, so the folder falls back to .local/share under HOME,
  // which is set here to make the answer predictable.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(applicationSupportDirectory(), std::filesystem::path("/home/u/.local/share/Tavelin"));
}
