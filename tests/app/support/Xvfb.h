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
#include <thread>

#include <fcntl.h>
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
      const std::string display = ":" + std::to_string(n);
      std::string program = "Xvfb", screen = "-screen", size = "0", geometry = "1920x1200x24", nolisten = "-nolisten",
                  tcp = "tcp", noreset = "-noreset";
      char* argv[] = {program.data(), const_cast<char*>(display.c_str()), screen.data(), size.data(), geometry.data(),
                      nolisten.data(), tcp.data(), noreset.data(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) continue;
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool up = false;
      while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;  // lost the race for this display
        if (fs::exists(socket)) {
          up = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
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
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tavelin::testing
