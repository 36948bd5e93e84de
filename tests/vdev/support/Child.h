// A program the tests start: its standard error kept in a file, optionally one pipe it writes
// frames into, and never outliving the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavelin::testing {

struct Child {
  pid_t pid = -1;
  int pipe = -1;  // the read end of the child's `pipeFd`, when one was asked for
};

// Starts `argv` (a path, or a name looked up on PATH) with standard output and error appended to
// `logPath`; `pipeFd` > 2 gives it a pipe on that descriptor.
Child startChild(const std::vector<std::string>& argv, const std::string& logPath, int pipeFd = -1);
// SIGTERM, then SIGKILL after a few seconds; closes the pipe; waits on the id.
void stopChild(Child& child);
// SIGKILL at once, and waits on the id.
void killChild(Child& child);

// Lines of a file holding `text`, in order.
std::vector<std::string> linesWith(const std::string& path, const std::string& text);

}  // namespace tavelin::testing
