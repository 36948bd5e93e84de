// A file-size limit on the test process, so that a write fails on cue even for root.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace tavelin::test {

// While it lives, writes past `bytes` fail with EFBIG (the signal that would end the process is
// ignored); the old limit and signal action come back when it goes.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : previousSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  void (*previousSignal_)(int);
  rlimit previous_{};
};

}  // namespace tavelin::test
