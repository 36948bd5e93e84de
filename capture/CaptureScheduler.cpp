// The production scheduler of the camera manager.
#include "capture/CaptureScheduler.h"

#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/base/Timer.h"

namespace tavelin {

namespace {

// Adapts one serial queue, the media clock and the main queue to the CaptureScheduler interface;
// tasks given to async, asyncAfter and sync and the ticks of repeating all share queue_, and only
// toMain leaves it.
class QueueScheduler final : public CaptureScheduler {
 public:
  explicit QueueScheduler(std::string name) : queue_(std::move(name)) {}
  double now() override { return base::mediaTime(); }
  void async(base::Task task) override { queue_.async(std::move(task)); }
  void asyncAfter(double seconds, base::Task task) override {
    queue_.asyncAfter(seconds, std::move(task));
  }
  void sync(const base::Task& task) override { queue_.sync(task); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    // The caller holds the timer through an untyped pointer, so dropping the last copy is the only
    // way to end it.
    return std::make_shared<base::QueueTimer>(queue_, first, interval, std::move(task), 0.0);
  }
  void toMain(base::Task task) override { base::mainQueue().async(std::move(task)); }

 private:
  base::SerialQueue queue_;
};

}  // namespace

std::unique_ptr<CaptureScheduler> makeCaptureScheduler(std::string queueName) {
  return std::make_unique<QueueScheduler>(std::move(queueName));
}

}  // namespace tavelin
