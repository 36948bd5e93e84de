// Work the studio sends off the main thread (photo encoding, movie finishing): a thread a job,
// each one waited for before the studio goes, so that no capture is cut off half-written.
#pragma once

#include <list>
#include <mutex>
#include <thread>

#include "platform/base/SerialQueue.h"

namespace tavelin {

class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  ~BackgroundJobs() { waitAll(); }
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  void run(base::Task job);
  // Returns once every job started so far has ended.
  void waitAll();

 private:
  struct Job {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex_;
  std::list<Job> jobs_;
};

}  // namespace tavelin
