// The main thread as the virtual camera client uses it: tasks, delays, repeating timers and the
// wall clock its settings keep times of.
#pragma once

#include <memory>

#include "platform/base/SerialQueue.h"

namespace tavelin {

class MainScheduler {
 public:
  virtual ~MainScheduler() = default;
  // Seconds since 1970.
  virtual double now() = 0;
  virtual void async(base::Task task) = 0;
  virtual void after(double seconds, base::Task task) = 0;
  // Runs `task` every `interval` seconds, first after one interval, until the handle goes away.
  virtual std::shared_ptr<void> repeating(double interval, base::Task task) = 0;
};

// The real one: the main queue, its timers and the system clock.
std::shared_ptr<MainScheduler> mainScheduler();

}  // namespace tavelin
