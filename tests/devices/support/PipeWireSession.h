// A private desktop sound-and-video session for tests: D-Bus, PipeWire, WirePlumber and
// pipewire-pulse in a temporary runtime folder, every process stopped by its id.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tavelin::testing {

// Polls `done` every 20 ms until it holds or `seconds` pass; its last answer.
bool waitFor(const std::function<bool()>& done, double seconds);

class PipeWireSession {
 public:
  PipeWireSession() = default;
  ~PipeWireSession() { stop(); }
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // The first daemon program not found on PATH; empty when all are there.
  static std::string missingProgram();
  // Starts the daemons and points this process's environment at them.
  bool start(std::string& error);
  void stop();

  // Starts a program inside the session (output to a log file in the runtime folder).
  pid_t spawn(const std::vector<std::string>& argv);
  // SIGTERM, then SIGKILL if it has not ended within a few seconds; waits on that id.
  static void terminate(pid_t pid);
  // Runs a program to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv);

  const std::string& runtimeDir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<pid_t> daemons_;  // in start order
  int logCount_ = 0;
};

}  // namespace tavelin::testing
