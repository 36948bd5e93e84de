// The main queue and the system clock behind the client's scheduler.
#include "vcam/MainScheduler.h"

#include <chrono>

#include "platform/base/MainQueue.h"
#include "platform/base/Timer.h"

namespace tavelin {

namespace {

class RealMainScheduler final : public MainScheduler {
 public:
  // Wall time, which can jump when the clock is set; delays and timers do not go through it.
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void async(base::Task task) override { base::mainQueue().async(std::move(task)); }
  void after(double seconds, base::Task task) override { base::mainQueue().asyncAfter(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double interval, base::Task task) override {
    // The interval is passed twice, as the first delay and as the period. The untyped handle still
    // destroys the timer properly when its last copy goes.
    return std::make_shared<base::QueueTimer>(base::mainQueue(), interval, interval, std::move(task));
  }
};

}  // namespace

std::shared_ptr<MainScheduler> mainScheduler() { return std::make_shared<RealMainScheduler>(); }

}  // namespace tavelin
