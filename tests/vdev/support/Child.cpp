// Starting and ending the tests' child programs by their ids.
#include "tests/vdev/support/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

// Runs a test's helper program from fork to reaping. startChild returns the process id and, if
// asked, the read end of a pipe. The caller hands that record to stopChild or killChild, which end
// the process, collect its status and close the pipe. Both reset the record, so a second call on
// it does nothing.
extern char** environ;

namespace tavelin::testing {

Child startChild(const std::vector<std::string>& argv, const std::string& logPath, int pipeFd) {
  Child c;
  int fds[2] = {-1, -1};
  // Close-on-exec keeps both original ends out of the started program, which gets just the copy
  // made on pipeFd.
  if (pipeFd > 2 && ::pipe2(fds, O_CLOEXEC) != 0) return c;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that dies after prctl. If it died between fork and prctl,
    // the parent id has already changed, and the child leaves here.
    if (getppid() != parent) _exit(127);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (pipeFd > 2) dup2(fds[1], pipeFd);  // dup2 clears close-on-exec
    execvpe(args[0], args.data(), environ);
    // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // While the parent held a write end, reading the pipe would never reach end of file.
  if (fds[1] >= 0) ::close(fds[1]);
  c.pid = pid;
  c.pipe = fds[0];
  if (pid < 0 && c.pipe >= 0) {
    ::close(c.pipe);
    c.pipe = -1;
  }
  return c;
}

namespace {
bool reaped(pid_t pid) {
  const pid_t r = waitpid(pid, nullptr, WNOHANG);
  // ECHILD means there is no such child left to wait for, so it counts as done too.
  return r == pid || (r < 0 && errno == ECHILD);
}
void closePipe(Child& c) {
  if (c.pipe >= 0) ::close(c.pipe);
  c.pipe = -1;
}
}  // namespace

void stopChild(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    bool done = false;
    // 250 tries 20 ms apart give the child about 5 seconds to end by itself.
    for (int i = 0; i < 250 && !done; ++i) {
      done = reaped(c.pid);
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) {
      ::kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
    }
  }
  c.pid = -1;
  closePipe(c);
}

void killChild(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  c.pid = -1;
  closePipe(c);
}

std::vector<std::string> linesWith(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace tavelin::testing
