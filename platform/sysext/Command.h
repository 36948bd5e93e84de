// Running a helper program to its end: its argument list passed as it is (no shell), its output
// and error text kept, and a time limit after which it is killed.
#pragma once

#include <string>
#include <vector>

namespace tavelin::sysext {

struct CommandResult {
  bool started = false;   // false: the program could not be started (see `error`)
  bool timedOut = false;  // killed at the time limit
  int exitStatus = -1;    // the exit status, or -1 when it did not exit normally
  std::string out;        // standard output (the first 1 MiB)
  std::string err;        // standard error (the first 1 MiB)
  std::string error;      // why it could not be started
  bool succeeded() const { return started && !timedOut && exitStatus == 0; }
};

// `argv[0]` is a path, or a name looked up on PATH. Standard input is empty.
CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds);

}  // namespace tavelin::sysext
