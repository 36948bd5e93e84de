// A capture scheduler on a hand-moved clock: every task, the capture queue's and the main
// thread's, runs on the test's own thread when the clock reaches it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "capture/CaptureScheduler.h"
#include "platform/base/MainThread.h"

namespace tavelin::testing {

class ManualScheduler final : public CaptureScheduler {
 public:
  struct Clock {
    double now = 1000.0;  // far from 0, as the media clock is on a running machine
    std::multimap<std::pair<double, uint64_t>, base::Task> tasks;
    uint64_t seq = 0;
    void at(double t, base::Task task) { tasks.emplace(std::make_pair(t, seq++), std::move(task)); }
    // Runs every task due by `until`, moving the clock to each one's time, then to `until`.
    void advanceTo(double until) {
      while (!tasks.empty() && tasks.begin()->first.first <= until) {
        auto it = tasks.begin();
        now = std::max(now, it->first.first);
        auto task = std::move(it->second);
        tasks.erase(it);
        task();
      }
      now = std::max(now, until);
    }
  };

  explicit ManualScheduler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  double now() override { return clock_->now; }
  void async(base::Task task) override { clock_->at(clock_->now, std::move(task)); }
  void asyncAfter(double s, base::Task task) override { clock_->at(clock_->now + s, std::move(task)); }
  void sync(const base::Task& task) override { task(); }
  void toMain(base::Task task) override { clock_->at(clock_->now, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    auto handle = std::make_shared<Timer>(Timer{interval, std::move(task)});
    arm(clock_.get(), handle, clock_->now + first);
    return handle;
  }

 private:
  struct Timer {
    double interval;
    base::Task task;
  };
  // A dispatch-style timer: deadlines on a fixed grid from the first one.
  // The clock owns the task, so the task may point at it plainly.
  static void arm(Clock* clock, const std::shared_ptr<Timer>& t, double due) {
    std::weak_ptr<Timer> weak = t;
    clock->at(due, [clock, weak, due] {
      auto timer = weak.lock();
      if (!timer) return;
      timer->task();
      arm(clock, timer, due + timer->interval);
    });
  }
  std::shared_ptr<Clock> clock_;
};

// The main thread of a test on the same hand-moved clock. `epoch` is added to what `now` reads,
// for models that keep wall-clock times; `lag` is the seconds every hop to the main thread takes,
// as on a busy main thread.
class ManualMainThread final : public base::MainThread {
 public:
  explicit ManualMainThread(std::shared_ptr<ManualScheduler::Clock> clock, double epoch = 0, double lag = 0)
      : clock_(clock), scheduler_(std::move(clock)), epoch_(epoch), lag_(lag) {}
  double now() override { return epoch_ + clock_->now; }
  void async(base::Task task) override {
    if (lag_ > 0) scheduler_.asyncAfter(lag_, std::move(task));
    else scheduler_.toMain(std::move(task));
  }
  void after(double seconds, base::Task task) override { scheduler_.asyncAfter(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    return scheduler_.repeating(first, interval, std::move(task));
  }

 private:
  std::shared_ptr<ManualScheduler::Clock> clock_;
  ManualScheduler scheduler_;
  double epoch_;
  double lag_;
};

}  // namespace tavelin::testing
