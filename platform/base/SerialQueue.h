// Serial queues: one named thread running a FIFO of tasks, with delayed tasks for timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelin::base {

using Task = std::function<void()>;

// Anything that runs tasks in order: a serial queue or the main queue.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void async(Task task) = 0;
  // Runs `task` no earlier than `delaySeconds` from now.
  virtual void asyncAfter(double delaySeconds, Task task) = 0;
  // True when the calling thread is the one that runs this executor's tasks.
  virtual bool isCurrent() const = 0;
};

// Tasks due at a time, ordered by deadline then by submission; shared by the serial queue and the
// main run loop.
class TaskSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  void push(Clock::time_point due, Task task);
  // Moves every task due at `now` into `out` in order; returns the next deadline still pending.
  std::optional<Clock::time_point> takeDue(Clock::time_point now, std::vector<Task>& out);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    Clock::time_point due;
    uint64_t seq;
    Task task;
  };
  std::vector<Entry> entries_;  // a min-heap on (due, seq)
  uint64_t seq_ = 0;
};

class SerialQueue final : public Executor {
 public:
  // The thread is named after the queue (cut to the 15 characters Linux keeps).
  explicit SerialQueue(std::string name);
  ~SerialQueue() override;  // runs what is already due, drops delayed tasks, joins the thread
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }
  void async(Task task) override;
  void asyncAfter(double delaySeconds, Task task) override;
  // Runs `task` on the queue and waits for it; runs it inline when called from the queue itself.
  void sync(const Task& task);
  bool isCurrent() const override;

 private:
  void run();

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  TaskSchedule delayed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavelin::base
