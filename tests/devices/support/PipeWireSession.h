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
  // Stops PipeWire, WirePlumber and pipewire-pulse and starts them again in the same folder, as a
  // package update does; the bus stays.
  bool restartPipeWire(std::string& error);
  // Stops pipewire-pulse alone, and starts it again.
  void stopPulse();
  bool startPulse(std::string& error);

  // Starts a program inside the session (output to a log file in the runtime folder).
  pid_t spawn(const std::vector<std::string>& argv);
  // SIGTERM, then SIGKILL if it has not ended within a few seconds; waits on that id.
  static void terminate(pid_t pid);
  // Runs a program to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv);

  const std::string& runtimeDir() const { return dir_; }

 private:
  bool startPipeWire(std::string& error);
  std::string dir_;
  pid_t bus_ = -1, pipewire_ = -1, wireplumber_ = -1, pulse_ = -1;
  int logCount_ = 0;
};

}  // namespace tavelin::testing
