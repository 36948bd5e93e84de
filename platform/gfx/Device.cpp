// The shared worker pool: jobs of indexed tasks that the workers and the caller share out.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/Context.h"

namespace tavelin::gfx {

namespace {
struct Job {
  const std::function<void(int)>* body;
  int count;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex m;
  std::condition_variable finished;

  // Runs tasks until none is left to claim; true when this call ran the last one.
  void work() {
    for (;;) {
      int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      (*body)(i);
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard lock(m);
        finished.notify_all();
      }
    }
  }
};
}  // namespace

struct Device::Impl {
  std::mutex m;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;
  std::vector<std::thread> threads;

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return !jobs.empty(); });
        job = jobs.front();
        // A job stays queued while it has unclaimed tasks, so several workers join it.
        if (job->next.load(std::memory_order_relaxed) >= job->count) {
          jobs.pop_front();
          continue;
        }
      }
      job->work();
      std::lock_guard lock(m);
      if (!jobs.empty() && jobs.front() == job) jobs.pop_front();
    }
  }
};

Device::Device() : impl_(new Impl) {
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  int n = int(std::min(hw, 16u));
  // The caller always helps, so n − 1 pool threads give n workers.
  for (int i = 0; i + 1 < n; ++i) {
    impl_->threads.emplace_back([this] { impl_->run(); });
    impl_->threads.back().detach();
  }
}

Device& Device::shared() {
  // Never destroyed: detached workers may still wait on it at exit.
  static Device* device = new Device();
  return *device;
}

int Device::threadCount() const { return int(impl_->threads.size()) + 1; }

void Device::parallelFor(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  if (count == 1 || impl_->threads.empty()) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count;
  {
    std::lock_guard lock(impl_->m);
    impl_->jobs.push_back(job);
  }
  impl_->wake.notify_all();
  job->work();
  std::unique_lock lock(job->m);
  job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == count; });
}

}  // namespace tavelin::gfx
