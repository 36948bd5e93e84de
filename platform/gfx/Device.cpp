// Worker pools: jobs of indexed tasks that the workers and the caller share out, sized by the
// CPUs the process may run on.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/detail/CPUs.h"

namespace tavelin::gfx {

namespace {

// More workers than this only add wake-ups.
constexpr int kMaxWorkers = 64;

// How long a worker stays awake for the next call after running out of tasks, and a caller for
// the last tasks of its own: a render's calls follow one another within this, so they find the
// workers awake instead of paying a wake-up each; idle, the pool sleeps after it.
constexpr auto kStayAwake = std::chrono::microseconds(50);

// A pause in a polling loop: the core slows down for a moment instead of racing the loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls `ready` with a pause between reads until it holds (true) or the stay-awake time passed.
template <class Ready>
bool awaitBriefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kStayAwake;
  for (int i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

// Sleeping on a 32-bit counter until it differs from `seen`, and waking up to n sleepers: the
// kernel's futex, which wakes a given number at once.
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);
void sleepWhile(std::atomic<uint32_t>& word, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void wakeUpTo(std::atomic<uint32_t>& word, int n) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

struct Job {
  const std::function<void(int)>* body;
  int count;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> toWake{0};  // sleeping workers the job still wants woken
  std::mutex m;
  std::condition_variable finished;

  bool claimed() const { return next.load(std::memory_order_relaxed) >= count; }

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
  std::deque<std::shared_ptr<Job>> jobs;  // jobs with tasks left to claim, oldest first; under m
  // Bumped with every job and at the end: awake workers poll it, sleeping ones wait on it.
  std::atomic<uint32_t> posted{0};
  // The newest job, for awake workers to take up without queueing on m; under newestLock, held
  // only to copy the pointer.
  std::shared_ptr<Job> newest;
  std::atomic_flag newestLock;
  std::atomic<int> awake{0};                 // workers polling for the next job
  std::atomic<int> sleeping{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;

  // Spent jobs leave the front of the queue. Under m.
  void dropClaimed() {
    while (!jobs.empty() && jobs.front()->claimed()) jobs.pop_front();
  }
  // The oldest job with tasks left to claim.
  std::shared_ptr<Job> open() {
    std::lock_guard lock(m);
    dropClaimed();
    return jobs.empty() ? nullptr : jobs.front();
  }
  std::shared_ptr<Job> newestOpen() {
    std::shared_ptr<Job> job = swapNewest(nullptr, false);
    return job && !job->claimed() ? job : nullptr;
  }
  // Reads the newest job, or replaces it (the old one is released outside the lock).
  std::shared_ptr<Job> swapNewest(std::shared_ptr<Job> job, bool replace) {
    while (newestLock.test_and_set(std::memory_order_acquire)) relax();
    if (replace)
      std::swap(job, newest);
    else
      job = newest;
    newestLock.clear(std::memory_order_release);
    return job;
  }

  // Wakes up to two of the sleeping workers that `job` still wants: the caller starts the
  // wake-ups and every woken worker passes them on, so that no thread pays for all of them.
  void relay(Job& job) {
    int want = job.toWake.load(std::memory_order_relaxed);
    while (want > 0 && !job.toWake.compare_exchange_weak(want, want - std::min(want, 2), std::memory_order_relaxed)) {
    }
    if (want > 0 && sleeping.load() > 0) wakeUpTo(posted, std::min(want, 2));
  }

  void run() {
    bool woken = false;
    for (;;) {
      // In this order: a stop after `seen` was read changes `posted`, and no sleep follows.
      const uint32_t seen = posted.load();
      if (stopping.load()) return;
      if (std::shared_ptr<Job> job = newestOpen()) {
        if (woken) relay(*job);
        woken = false;
        job->work();
        continue;
      }
      woken = false;
      // Nothing new: stay awake briefly for the next call.
      awake.fetch_add(1, std::memory_order_relaxed);
      const bool arrived = awaitBriefly([&] { return posted.load(std::memory_order_acquire) != seen; });
      awake.fetch_sub(1, std::memory_order_relaxed);
      if (arrived) continue;
      // An older job may still be open (callers on several threads); else sleep.
      if (std::shared_ptr<Job> job = open()) {
        job->work();
        continue;
      }
      sleeping.fetch_add(1);
      sleepWhile(posted, seen);
      sleeping.fetch_sub(1);
      woken = true;
    }
  }
};

Device::Device(int workers) : impl_(new Impl) {
  const int n = std::clamp(workers, 1, kMaxWorkers);
  // The caller always helps, so n − 1 pool threads give n workers.
  for (int i = 0; i + 1 < n; ++i) impl_->threads.emplace_back([this] { impl_->run(); });
}

Device::~Device() {
  impl_->stopping = true;
  impl_->posted.fetch_add(1);
  wakeUpTo(impl_->posted, std::numeric_limits<int>::max());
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
  // As many workers as there are tasks beyond the caller's first, less those awake, who take the
  // job up themselves: a small job does not wake the whole pool.
  job->toWake = std::clamp(count - 1 - impl_->awake.load(std::memory_order_relaxed), 0, int(impl_->threads.size()));
  {
    std::lock_guard lock(impl_->m);
    impl_->dropClaimed();  // awake workers take jobs up without the queue, which then never empties itself
    impl_->jobs.push_back(job);
  }
  impl_->swapNewest(job, true);
  impl_->posted.fetch_add(1);
  impl_->relay(*job);
  job->work();
  auto finished = [&] { return job->done.load(std::memory_order_acquire) == count; };
  if (awaitBriefly(finished)) return;
  std::unique_lock lock(job->m);
  job->finished.wait(lock, finished);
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
