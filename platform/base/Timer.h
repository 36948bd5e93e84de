// Timers on an executor: a repeating handler with a start delay, an interval and a leeway.
#pragma once

#include <atomic>
#include <memory>

#include "platform/base/SerialQueue.h"

namespace tavelin::base {

class QueueTimer {
 public:
  // The handler runs on `executor` every `intervalSeconds` (once when the interval is 0), first
  // after `startDelaySeconds`. Deadlines lie on a fixed grid, each one interval after the one
  // before, however long the handler takes; a tick so late that it missed deadlines runs once,
  // and the next lands on the grid again. Leeway lets the system coalesce wake-ups.
  QueueTimer(Executor& executor, double startDelaySeconds, double intervalSeconds, Task handler,
             double leewaySeconds = 0);
  ~QueueTimer();  // cancels
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  void cancel();
  bool cancelled() const;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tavelin::base
