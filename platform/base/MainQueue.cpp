// Main queue run loop.
#include "platform/base/MainQueue.h"

#include <chrono>

namespace tavelin::base {

// Gathers tasks and runs them on the thread that pumps, or hands them to a poster once one is set.
// Tasks and the poster are called with the mutex released, so a task may post more work without a
// deadlock. Delayed tasks leave their schedule only in pump, with or without a poster.
MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue();  // lives for the whole process
  return *queue;
}

void MainQueue::async(Task task) {
  Poster poster;
  {
    std::lock_guard lock(mutex_);
    if (!poster_) {
      ready_.push_back(std::move(task));
      wake_.notify_all();
      return;
    }
    poster = poster_;
  }
  poster(std::move(task));
}

void MainQueue::asyncAfter(double delaySeconds, Task task) {
  auto due = TaskSchedule::Clock::now() +
             std::chrono::duration_cast<TaskSchedule::Clock::duration>(
                 std::chrono::duration<double>(std::max(0.0, delaySeconds)));
  std::lock_guard lock(mutex_);
  delayed_.push(due, std::move(task));
  wake_.notify_all();
}

// False on every thread until one has been adopted or has pumped, as the initial id matches no
// running thread.
bool MainQueue::isCurrent() const { return std::this_thread::get_id() == thread_; }

void MainQueue::adoptCurrentThread() {
  std::lock_guard lock(mutex_);
  thread_ = std::this_thread::get_id();
}

void MainQueue::setPoster(Poster poster) {
  std::deque<Task> pending;
  {
    std::lock_guard lock(mutex_);
    poster_ = std::move(poster);
    // Emptied under the same lock that sets the poster, so no task is left behind in a queue that
    // pump no longer runs.
    pending.swap(ready_);
  }
  for (auto& t : pending) async(std::move(t));
}

int MainQueue::pump() {
  std::vector<Task> due;
  Poster poster;
  {
    std::lock_guard lock(mutex_);
    if (thread_ == std::thread::id{}) thread_ = std::this_thread::get_id();
    delayed_.takeDue(TaskSchedule::Clock::now(), due);
    poster = poster_;
    if (!poster) {
      std::vector<Task> all;
      all.reserve(ready_.size() + due.size());
      // Ready tasks go before due ones: A and B ready with C due run as A, B, C. Tasks posted
      // while these run wait for the next pump.
      for (auto& t : ready_) all.push_back(std::move(t));
      ready_.clear();
      for (auto& t : due) all.push_back(std::move(t));
      due.swap(all);
    }
  }
  int n = 0;
  for (auto& t : due) {
    if (poster) {
      poster(std::move(t));
    } else {
      t();
    }
    // With a poster this counts tasks handed over, not yet run.
    ++n;
  }
  return n;
}

int MainQueue::runFor(double seconds) {
  int n = 0;
  auto end = TaskSchedule::Clock::now() +
             std::chrono::duration_cast<TaskSchedule::Clock::duration>(std::chrono::duration<double>(seconds));
  while (TaskSchedule::Clock::now() < end) {
    n += pump();
    std::unique_lock lock(mutex_);
    // The wait is capped at 5 ms because a delayed task coming due does not signal wake_.
    if (ready_.empty()) wake_.wait_until(lock, std::min(end, TaskSchedule::Clock::now() + std::chrono::milliseconds(5)));
  }
  return n + pump();
}

bool MainQueue::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto end = TaskSchedule::Clock::now() +
             std::chrono::duration_cast<TaskSchedule::Clock::duration>(
                 std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    pump();
    // Checked before the time, so even a timeout of 0 gets one pump and one check.
    if (done()) return true;
    auto now = TaskSchedule::Clock::now();
    if (now >= end) return false;
    std::unique_lock lock(mutex_);
    // A task that arrived after the pump is run at once instead of waiting.
    if (!ready_.empty()) continue;
    auto wakeAt = std::min(end, now + std::chrono::milliseconds(5));
    wake_.wait_until(lock, wakeAt);
  }
}

}  // namespace tavelin::base
