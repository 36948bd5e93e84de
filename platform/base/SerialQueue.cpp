// Serial queue thread loop and the delayed-task schedule.
#include "platform/base/SerialQueue.h"

#include <algorithm>
#include <future>
#include <optional>

#include <pthread.h>

namespace tavelin::base {

namespace {
// Runs posted tasks one at a time on a single thread, merging delayed tasks into the same FIFO
// once they fall due. Callers append under the mutex and wake the thread, which sleeps until the
// next deadline or a notification. The comparison is reversed because the standard heap functions
// keep the largest element in front, and here that must be the earliest deadline, with ties going
// to the lower sequence number.
bool later(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}
}  // namespace

void TaskSchedule::push(Clock::time_point due, Task task) {
  entries_.push_back(Entry{due, seq_++, std::move(task)});
  std::push_heap(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
}

std::optional<TaskSchedule::Clock::time_point> TaskSchedule::takeDue(Clock::time_point now,
                                                                     std::vector<Task>& out) {
  auto cmp = [](const Entry& a, const Entry& b) { return later(a, b); };
  while (!entries_.empty() && entries_.front().due <= now) {
    // pop_heap moves the earliest entry to the back, where its task can be moved out and the entry
    // dropped cheaply.
    std::pop_heap(entries_.begin(), entries_.end(), cmp);
    out.push_back(std::move(entries_.back().task));
    entries_.pop_back();
  }
  if (entries_.empty()) return std::nullopt;
  return entries_.front().due;
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { run(); });
  // Linux refuses names longer than 15 characters plus the NUL instead of cutting them.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so run() cannot miss it between testing the flag and going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::asyncAfter(double delaySeconds, Task task) {
  auto due = TaskSchedule::Clock::now() +
             std::chrono::duration_cast<TaskSchedule::Clock::duration>(
                 std::chrono::duration<double>(std::max(0.0, delaySeconds)));
  {
    std::lock_guard lock(mutex_);
    delayed_.push(due, std::move(task));
  }
  // Wakes the thread even if nothing is due, because this deadline may be earlier than the one it
  // sleeps towards.
  wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
  // Waiting here from the queue's own thread would block the only thread able to run the task.
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this frame stays alive until the promise is set.
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
  std::vector<Task> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = delayed_.takeDue(TaskSchedule::Clock::now(), batch);
    for (auto& t : batch) ready_.push_back(std::move(t));
    batch.clear();
    // Runs one task per round, so newly due tasks join the back of the FIFO between two tasks.
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures outside the lock
      lock.lock();
      continue;
    }
    // Tested only once ready_ is empty, so queued tasks still run at shutdown, including those
    // they post themselves.
    if (stopping_) break;
    if (next) {
      wake_.wait_until(lock, *next);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace tavelin::base
