// Background jobs: started on threads of their own, ended ones joined as new ones come.
#include "studio/BackgroundJobs.h"

#include <pthread.h>

namespace tavelin {

void BackgroundJobs::run(base::Task job) {
  std::list<Job> ended;
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    auto next = std::next(it);
    // A job marks itself done under mutex_ as its last step, so one seen here no longer needs the
    // lock and can be joined while it is held.
    if (it->done) ended.splice(ended.end(), jobs_, it);
    it = next;
  }
  Job& slot = jobs_.emplace_back();
  slot.thread = std::thread([this, &slot, job = std::move(job)] {
    pthread_setname_np(pthread_self(), "tavelin.jobs");
    job();
    std::lock_guard done(mutex_);
    slot.done = true;
  });
  for (Job& j : ended) j.thread.join();
}

void BackgroundJobs::waitAll() {
  // Goes round again because jobs may be added during the joins.
  for (;;) {
    std::list<Job> running;
    {
      std::lock_guard lock(mutex_);
      // Splicing moves no nodes, so each thread's slot stays valid; the joins wait outside the
      // lock, which a finishing job needs.
      running.splice(running.end(), jobs_);
    }
    if (running.empty()) return;
    for (Job& j : running) j.thread.join();
  }
}

}  // namespace tavelin
