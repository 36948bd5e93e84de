// A private X display for the tests that drive real windows: an Xvfb server of this program's
// own on the first free display number from a base, stopped by its process id at the end, and
// the environment that keeps Qt off the user's session (no D-Bus session bus, a runtime folder
// of its own).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavelin::testing {

class Xvfb {
 public:
  // Tries displays base, base + 1, ... until one starts.
  explicit Xvfb(int base, const std::filesystem::path& runtime) {
    namespace fs = std::filesystem;
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-bus").string()).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    for (int n = base; n < base + 40 && pid_ <= 0; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      // The server writes its display number to the pipe once it owns that display and listens;
      // a server that lost the display to another test's closes the pipe unwritten. (A socket
      // on the path says nothing: it may be the winner's.)
      int ready[2];
      if (::pipe2(ready, O_CLOEXEC) != 0) return;
      const std::string display = ":" + std::to_string(n);
      std::string program = "Xvfb", screen = "-screen", size = "0", geometry = "1920x1200x24", nolisten = "-nolisten",
                  tcp = "tcp", noreset = "-noreset", displayfd = "-displayfd", fd = "3";
      char* argv[] = {program.data(), const_cast<char*>(display.c_str()), screen.data(), size.data(), geometry.data(),
                      nolisten.data(), tcp.data(), noreset.data(), displayfd.data(), fd.data(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
      pid_t pid = 0;
      const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(ready[1]);
      if (spawned != 0) {
        ::close(ready[0]);
        continue;
      }
      const bool up = readsDisplay(ready[0], n);
      ::close(ready[0]);
      if (!up) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        continue;
      }
      pid_ = pid;
      display_ = display;
      ::setenv("DISPLAY", display.c_str(), 1);
    }
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  // Whether the server said display `n` within ten seconds; end of file: it lost the display.
  static bool readsDisplay(int fd, int n) {
    std::string said;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[16];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return false;
      said.append(buffer, size_t(got));
    }
    return said == std::to_string(n) + "\n";
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tavelin::testing
