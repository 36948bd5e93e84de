// The main thread on the main queue and the media clock.
#include "studio/MainThread.h"

#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/base/Timer.h"

namespace tavelin {

namespace {

// Forwards immediate, delayed and repeating work to the one main queue and reads the time from the
// media clock.
class QueueMainThread final : public MainThread {
 public:
  double now() override { return base::mediaTime(); }
  void async(base::Task task) override { base::mainQueue().async(std::move(task)); }
  void after(double seconds, base::Task task) override { base::mainQueue().asyncAfter(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, base::Task task) override {
    // The shared_ptr<void> still destroys the object as a QueueTimer, so the caller must keep the
    // handle for as long as the task should repeat.
    return std::make_shared<base::QueueTimer>(base::mainQueue(), first, interval, std::move(task));
  }
};

}  // namespace

std::shared_ptr<MainThread> makeMainThread() { return std::make_shared<QueueMainThread>(); }

}  // namespace tavelin
