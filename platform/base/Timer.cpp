// Queue timers re-arm themselves through the executor's delayed tasks, aiming at the next
// deadline of their grid rather than an interval after the handler ended.
#include "platform/base/Timer.h"

#include <chrono>
#include <mutex>

namespace tavelin::base {

namespace {
using Clock = std::chrono::steady_clock;
}

struct QueueTimer::State {
  Executor* executor;
  Clock::duration interval;
  Clock::time_point deadline;
  Task handler;
  std::atomic<bool> cancelled{false};
  std::mutex running;  // held while the handler runs, so cancel() from elsewhere waits it out
};

QueueTimer::QueueTimer(Executor& executor, double startDelaySeconds, double intervalSeconds,
                       Task handler, double /*leewaySeconds*/)
    : state_(std::make_shared<State>()) {
  auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
  };
  state_->executor = &executor;
  state_->interval = seconds(intervalSeconds);
  state_->deadline = Clock::now() + seconds(startDelaySeconds);
  state_->handler = std::move(handler);
  arm(state_);
}

QueueTimer::~QueueTimer() { cancel(); }

void QueueTimer::arm(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  const double delay = std::chrono::duration<double>(state->deadline - Clock::now()).count();
  state->executor->asyncAfter(delay, [weak] {
    auto s = weak.lock();
    if (!s || s->cancelled) return;
    {
      std::lock_guard lock(s->running);
      if (s->cancelled) return;
      s->handler();
    }
    if (s->interval <= Clock::duration::zero() || s->cancelled) return;
    // The next deadline of the grid that is still ahead: missed ones are not made up.
    const auto now = Clock::now();
    s->deadline += s->interval;
    if (s->deadline <= now) s->deadline += (now - s->deadline) / s->interval * s->interval + s->interval;
    arm(s);
  });
}

void QueueTimer::cancel() {
  if (!state_) return;
  state_->cancelled = true;
  if (!state_->executor->isCurrent()) {
    std::lock_guard lock(state_->running);
  }
}

bool QueueTimer::cancelled() const { return state_->cancelled; }

}  // namespace tavelin::base
