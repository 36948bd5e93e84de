// Worker pools: jobs of indexed tasks that the workers and the caller share out, sized by the
// CPUs the process may run on.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/detail/CPUs.h"

namespace tavelin::gfx {

namespace {

// More workers than this only add wake-ups.
constexpr int kMaxWorkers = 64;

struct Job {
  const std::function<void(int)>* body;
  int count;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex m;
  std::condition_variable finished;

  // Runs tasks until none is left to claim.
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
  bool stopping = false;

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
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

Device::Device(int workers) : impl_(new Impl) {
  const int n = std::clamp(workers, 1, kMaxWorkers);
  // The caller always helps, so n − 1 pool threads give n workers.
  for (int i = 0; i + 1 < n; ++i) impl_->threads.emplace_back([this] { impl_->run(); });
}

Device::~Device() {
  {
    std::lock_guard lock(impl_->m);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->threads) t.join();
  delete impl_;
}

Device& Device::shared() {
  // Never destroyed: workers may still wait on it at exit.
  static Device* device = new Device(availableCPUs());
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
  // As many workers as there are tasks beyond the caller's first: a small job does not wake the
  // whole pool.
  const size_t helpers = size_t(count - 1);
  if (helpers >= impl_->threads.size()) {
    impl_->wake.notify_all();
  } else {
    for (size_t i = 0; i < helpers; ++i) impl_->wake.notify_one();
  }
  job->work();
  std::unique_lock lock(job->m);
  job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == count; });
}

int Device::availableCPUs() {
  int cpus = int(std::max(1u, std::thread::hardware_concurrency()));
  // The affinity mask, in a set large enough for the machine.
  for (int size = 1024; size <= (1 << 16); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    if (rc == 0) cpus = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    if (rc == 0 || errno != EINVAL) break;
  }
  if (auto quota = detail::cgroupCPULimit()) cpus = std::min(cpus, *quota);
  return std::clamp(cpus, 1, kMaxWorkers);
}

}  // namespace tavelin::gfx
