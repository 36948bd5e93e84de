// The clock, the capture queue and the main-thread hop the camera manager runs on.
#pragma once

#include <memory>
#include <string>

#include "platform/base/SerialQueue.h"

namespace tavelin {

class CaptureScheduler {
 public:
  virtual ~CaptureScheduler() = default;
  // Seconds of the media clock.
  virtual double now() = 0;
  // The capture queue.
  virtual void async(base::Task task) = 0;
  virtual void asyncAfter(double seconds, base::Task task) = 0;
  // Runs `task` on the capture queue and waits for it.
  virtual void sync(const base::Task& task) = 0;
  // A timer on the capture queue, first after `first` seconds, then every `interval`; it runs
  // until the handle goes away.
  virtual std::shared_ptr<void> repeating(double first, double interval, base::Task task) = 0;
  // Work for the main thread.
  virtual void toMain(base::Task task) = 0;
};

// The real one: the serial queue `queueName`, queue timers, the media clock, mainQueue().
std::unique_ptr<CaptureScheduler> makeCaptureScheduler(std::string queueName = "tavelin.capture");

}  // namespace tavelin
