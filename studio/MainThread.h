// The studio's main thread as the model sees it: its clock, and work posted now, later or
// repeatedly. The real one is the main queue on the media clock; tests move a clock by hand.
#pragma once

#include <memory>

#include "platform/base/SerialQueue.h"

namespace tavelin {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Seconds of the clock that delays are measured on.
  virtual double now() = 0;
  virtual void async(base::Task task) = 0;
  virtual void after(double seconds, base::Task task) = 0;
  // Runs `task` first after `first` seconds, then every `interval`, until the handle goes away.
  virtual std::shared_ptr<void> repeating(double first, double interval, base::Task task) = 0;
};

// The main queue of platform/base, its timers and the media clock.
std::shared_ptr<MainThread> makeMainThread();

}  // namespace tavelin
