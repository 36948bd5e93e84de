// The main thread on the main queue.
#include "platform/base/MainThread.h"

#include <chrono>

#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/base/Timer.h"

namespace tavelin::base {

namespace {

// Puts the shared main queue behind the MainThread interface, so tasks, delays and repeating
// timers from every instance meet in that one queue. The clock chosen at construction affects
// now() alone; the queue times delays by its own clock.
class QueueMainThread final : public MainThread {
 public:
  explicit QueueMainThread(MainClock clock) : clock_(clock) {}
  double now() override {
    if (clock_ == MainClock::media) return mediaTime();
    // Wall-clock seconds since the epoch, which can jump when the system time is set.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void async(Task task) override { mainQueue().async(std::move(task)); }
  void after(double seconds, Task task) override { mainQueue().asyncAfter(seconds, std::move(task)); }
  std::shared_ptr<void> repeating(double first, double interval, Task task) override {
    return std::make_shared<QueueTimer>(mainQueue(), first, interval, std::move(task));
  }

 private:
  MainClock clock_;
};

}  // namespace

std::shared_ptr<MainThread> makeMainThread(MainClock clock) { return std::make_shared<QueueMainThread>(clock); }

}  // namespace tavelin::base
