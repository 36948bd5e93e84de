// Helper programs through posix_spawn, their two output pipes read together until both close.
#include "platform/sysext/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// Runs a program to its end on the calling thread and returns what it printed and how it ended.
// The child is spawned with its output on two pipes, which are drained together so that neither
// can fill up and stall it. Then the child is reaped, or killed first if time ran out. One
// deadline covers both the reading and the waiting.
extern char** environ;

namespace tavelin::sysext {

namespace {

// A limit for each stream. Output past it is still read but dropped, since a full pipe would block
// the child.
constexpr size_t kMaxOutput = 1 << 20;

// Resetting to -1 makes a second call harmless, and the read loop takes -1 to mean that a stream
// has ended.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds) {
  CommandResult r;
  if (argv.empty() || argv[0].empty()) {
    r.error = "no program";
    return r;
  }
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the started program; the copies made on 1 and 2 do
  // not inherit the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) closeFd(*fd);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The child starts with default signal handling, whatever the app blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself and not through errno, hence strerror(res) below.
  const int res = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or the pipes would never report their end.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (res != 0) {
    r.error = argv[0] + ": " + std::strerror(res);
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return r;
  }
  r.started = true;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd p[2];
    int n = 0;
    // Maps a poll slot back to its stream: once standard output has closed, slot 0 is standard
    // error and which[0] is 1.
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    // Waits at most a second at a time, which also keeps the value within int; the time left is
    // worked out anew each round.
    const int ready = ::poll(p, nfds_t(n), int(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < n && ready > 0; ++k) {
      // A hang-up can come with data still in the pipe, so it too leads to a read, and only a read
      // of 0 bytes ends the stream.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t got = ::read(p[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        std::string& sink = *sinks[which[k]];
        // With 1048000 bytes kept, a read of 4096 adds only the 576 that still fit.
        if (sink.size() < kMaxOutput) sink.append(buffer, size_t(std::min<size_t>(size_t(got), kMaxOutput - sink.size())));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(fds[which[k]]);
      }
    }
  }
  closeFd(fds[0]);
  closeFd(fds[1]);
  // Its output closed, it still has until the deadline to end.
  int status = 0;
  for (;;) {
    if (r.timedOut) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      // Setting the flag sends the next round into the kill branch, which waits for the child so
      // that no zombie remains.
      if (Clock::now() >= deadline) r.timedOut = true;
      else ::usleep(5000);
    }
  }
  // A child ended by a signal keeps the -1 it started with.
  if (!r.timedOut && WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  return r;
}

}  // namespace tavelin::sysext
