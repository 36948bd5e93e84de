// Starting and stopping the tests' private PipeWire session.
#include "tests/devices/support/PipeWireSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// Runs a private D-Bus, PipeWire, WirePlumber and PulseAudio server in a fresh temporary folder.
// The start method points this process's environment at the folder first, because spawn passes
// that environment on and client libraries in the test read it too. It then brings up the bus,
// PipeWire and the Pulse server in that order, waiting for the socket of each before going on. The
// stop method ends them in reverse and deletes the folder, logs included.
extern char** environ;

namespace tavelin::testing {

namespace {

constexpr const char* kPrograms[] = {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"};

// Searches PATH here because execve does not. Returns an empty string when no folder on it has an
// executable of that name.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

bool waitForPath(const std::string& path, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// Tries once more after the deadline, so even a wait of 0 seconds makes one check.
bool waitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string PipeWireSession::missingProgram() {
  for (const char* p : kPrograms)
    if (findProgram(p).empty()) return p;
  return {};
}

// Needs at least the program in argv. Returns -1 if it is not found or fork fails; a failed exec
// shows up later as exit status 127. Call it from a thread that outlives the child, since Linux
// sends the parent-death signal when the forking thread ends.
pid_t PipeWireSession::spawn(const std::vector<std::string>& argv) {
  std::string exe = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
  if (exe.empty()) return -1;
  std::string log = dir_ + "/log-" + std::to_string(++logCount_) + "-" +
                    std::filesystem::path(argv[0]).filename().string() + ".txt";
  // Built before fork, because the child of a threaded process may not allocate memory safely.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Nothing we start may outlive the test, even when it crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come; a changed parent ID
    // reveals it.
    if (getppid() != parent) _exit(127);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      ::close(fd);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execve(exe.c_str(), args.data(), environ);
    _exit(127);
  }
  return pid;
}

void PipeWireSession::terminate(pid_t pid) {
  // To kill, 0 means the whole process group and -1 nearly all processes, so an unset pid must
  // stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);  // a paused one must wake to end
  // 250 waits of 20 ms give it about 5 seconds before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;  // ended, or already waited on
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Blocks until the program ends, with no time limit. Death by a signal gives -1, like a failed
// start.
int PipeWireSession::run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On failure, whatever was already started stays up until stop is called.
bool PipeWireSession::start(std::string& error) {
  char templ[] = "/tmp/tavelin-pw-XXXXXX";
  if (!mkdtemp(templ)) {
    error = "no temporary folder";
    return false;
  }
  dir_ = templ;
  chmod(dir_.c_str(), 0700);
  // Everything the daemons read or keep stays inside the folder, so runs never meet.
  for (const char* sub : {"/home", "/config", "/state", "/data"})
    std::filesystem::create_directories(dir_ + sub);
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("HOME", (dir_ + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/bus").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
  // Inherited values could lead clients to a PipeWire outside the folder.
  unsetenv("PIPEWIRE_REMOTE");
  unsetenv("PIPEWIRE_RUNTIME_DIR");

  // With --nofork the daemon stays our direct child, so this pid is the one to terminate.
  bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir_ + "/bus"});
  if (bus_ <= 0 || !waitForPath(dir_ + "/bus", 15)) {
    error = "dbus-daemon did not start";
    return false;
  }
  return startPipeWire(error);
}

bool PipeWireSession::startPipeWire(std::string& error) {
  pipewire_ = spawn({"pipewire"});
  if (pipewire_ <= 0 || !waitForPath(dir_ + "/pipewire-0", 15)) {
    error = "pipewire did not start";
    return false;
  }
  wireplumber_ = spawn({"wireplumber"});
  return startPulse(error);
}

bool PipeWireSession::startPulse(std::string& error) {
  pulse_ = spawn({"pipewire-pulse"});
  if (pulse_ <= 0 || !waitForPath(dir_ + "/pulse/native", 15)) {
    error = "pipewire-pulse did not start";
    return false;
  }
  return true;
}

void PipeWireSession::stopPulse() {
  terminate(pulse_);
  pulse_ = -1;
  ::unlink((dir_ + "/pulse/native").c_str());  // so that a new one is waited for
}

// The bus and folder stay. Old sockets are removed because waitForPath would take a leftover for
// the new daemon's.
bool PipeWireSession::restartPipeWire(std::string& error) {
  stopPulse();
  terminate(wireplumber_);
  terminate(pipewire_);
  wireplumber_ = pipewire_ = -1;
  for (const char* socket : {"/pipewire-0", "/pipewire-0-manager"}) ::unlink((dir_ + socket).c_str());
  return startPipeWire(error);
}

// Can be called again: the pids are then -1 and dir_ is empty, so nothing happens.
void PipeWireSession::stop() {
  for (pid_t* p : {&pulse_, &wireplumber_, &pipewire_, &bus_}) {
    terminate(*p);
    *p = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace tavelin::testing
