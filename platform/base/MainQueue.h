// The main queue: work posted "to the main thread". In the app a poster hands tasks to the Qt
// event loop; elsewhere (tests, tools) they wait in a run loop that the owner pumps.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/SerialQueue.h"

namespace tavelin::base {

class MainQueue final : public Executor {
 public:
  static MainQueue& shared();

  void async(Task task) override;
  void asyncAfter(double delaySeconds, Task task) override;
  bool isCurrent() const override;

  // Makes the calling thread the main thread (the first thread to pump is taken otherwise).
  void adoptCurrentThread();
  // Hands every later task to `poster` (the app's event loop); delayed tasks stay here and are
  // posted once due by `pump`, which the poster's owner calls from a timer.
  using Poster = std::function<void(Task)>;
  void setPoster(Poster poster);

  // Runs the tasks that are due now; returns how many ran.
  int pump();
  // Pumps until `seconds` have passed (tests); returns the number of tasks run.
  int runFor(double seconds);
  // Pumps until `done()` holds or `timeoutSeconds` pass; returns whether it held.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

 private:
  MainQueue() = default;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  TaskSchedule delayed_;
  Poster poster_;
  std::thread::id thread_{};
};

inline MainQueue& mainQueue() { return MainQueue::shared(); }

}  // namespace tavelin::base
