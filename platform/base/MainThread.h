// The main thread as the models see it: its clock, and work posted now, later or repeatedly. The
// real one is the main queue; tests move a clock by hand.
#pragma once

#include <memory>

#include "platform/base/SerialQueue.h"

namespace tavelin::base {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Seconds of the clock that delays are measured on.
  virtual double now() = 0;
  virtual void async(Task task) = 0;
  virtual void after(double seconds, Task task) = 0;
  // Runs `task` first after `first` seconds, then every `interval`, until the handle goes away.
  virtual std::shared_ptr<void> repeating(double first, double interval, Task task) = 0;
};

// What `now` reads: the media clock, or seconds since 1970 for times that are kept in settings.
enum class MainClock { media, wall };

// The main queue, its timers and `clock`.
std::shared_ptr<MainThread> makeMainThread(MainClock clock = MainClock::media);

}  // namespace tavelin::base
