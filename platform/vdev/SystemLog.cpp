// syslog behind one mutex: openlog keeps the identifier's pointer, so it lives as long as the process.
#include "platform/vdev/SystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

namespace tavelin::vdev {

namespace {

struct Shared {
  std::mutex mutex;
  std::string openIdentifier;  // what openlog was given; kept alive here
  bool toStderr = false;
  bool toSyslog = true;
  SystemLog::Mirror mirror;
};

Shared& shared() {
  static auto* s = new Shared();  // outlives every static channel
  return *s;
}

int priority(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return LOG_INFO;
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

}  // namespace

SystemLog::SystemLog(std::string identifier, std::string category)
    : identifier_(std::move(identifier)), category_(std::move(category)) {}

void SystemLog::write(LogLevel level, std::string_view message) const {
  const std::string line = category_ + ": " + std::string(message);
  Mirror mirror;
  {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (s.toSyslog) {
      if (s.openIdentifier != identifier_) {
        s.openIdentifier = identifier_;
        openlog(s.openIdentifier.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
      }
      syslog(priority(level), "%s", line.c_str());
    }
    if (s.toStderr) {
      // One write a line, so lines of several threads never mix.
      const std::string out = identifier_ + "[" + std::to_string(getpid()) + "]: " + line + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
      (void)ignored;
    }
    mirror = s.mirror;
  }
  if (mirror) mirror(level, line);
}

void SystemLog::alsoToStandardError(bool on) {
  std::lock_guard lock(shared().mutex);
  shared().toStderr = on;
}

void SystemLog::setMirror(Mirror mirror, bool toSyslog) {
  std::lock_guard lock(shared().mutex);
  shared().mirror = std::move(mirror);
  shared().toSyslog = toSyslog;
}

}  // namespace tavelin::vdev
