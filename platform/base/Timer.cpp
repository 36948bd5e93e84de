// Queue timers re-arm themselves through the executor's delayed tasks.
#include "platform/base/Timer.h"

#include <mutex>

namespace tavelin::base {

struct QueueTimer::State {
  Executor* executor;
  double interval;
  Task handler;
  std::atomic<bool> cancelled{false};
  std::mutex running;  // held while the handler runs, so cancel() from elsewhere waits it out
};

QueueTimer::QueueTimer(Executor& executor, double startDelaySeconds, double intervalSeconds,
                       Task handler, double /*leewaySeconds*/)
    : state_(std::make_shared<State>()) {
  state_->executor = &executor;
  state_->interval = intervalSeconds;
  state_->handler = std::move(handler);
  arm(state_, startDelaySeconds);
}

QueueTimer::~QueueTimer() { cancel(); }

void QueueTimer::arm(const std::shared_ptr<State>& state, double delay) {
  std::weak_ptr<State> weak = state;
  state->executor->asyncAfter(delay, [weak] {
    auto s = weak.lock();
    if (!s || s->cancelled) return;
    {
      std::lock_guard lock(s->running);
      if (s->cancelled) return;
      s->handler();
    }
    if (s->interval > 0 && !s->cancelled) arm(s, s->interval);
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
