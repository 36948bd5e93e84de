// Media clock, console, launch arguments and effect time.
#include "platform/base/Runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tavelin::base {

// Reads the monotonic clock, which setting the wall clock does not move, and derives effect time
// from it. Console output and the launch arguments are shared by the process, each behind its own
// mutex. Arguments come from setLaunchArguments or, failing that, from /proc on the first read,
// and the flag lookups search that list.
double mediaTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

namespace {
std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}

struct Args {
  std::mutex mutex;
  bool set = false;
  std::vector<std::string> values;
};
Args& args() {
  // Never deleted, so code that runs during static destruction can still read the arguments.
  static Args* a = new Args();
  return *a;
}

std::vector<std::string> readProcCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    // Each argument ends in a NUL, so an empty one survives: "a", NUL, NUL, "b", NUL gives "a", ""
    // and "b".
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}
}  // namespace

// C allows setvbuf only before any other operation on the stream, so call this before the first
// output.
void makeStdoutLineBuffered() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void consoleLine(std::string_view line) {
  // Held over all three calls, so text and newline of two threads cannot interleave.
  std::lock_guard lock(consoleMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void setLaunchArguments(int argc, const char* const* argv) {
  std::vector<std::string> v;
  for (int i = 0; i < argc; ++i) v.emplace_back(argv[i]);
  setLaunchArguments(std::move(v));
}

void setLaunchArguments(std::vector<std::string> values) {
  auto& a = args();
  std::lock_guard lock(a.mutex);
  a.values = std::move(values);
  a.set = true;
}

const std::vector<std::string>& launchArguments() {
  auto& a = args();
  std::lock_guard lock(a.mutex);
  // A flag rather than values.empty(), so a list deliberately set to empty is not replaced by the
  // command line.
  if (!a.set) {
    a.values = readProcCmdline();
    a.set = true;
  }
  return a.values;
}

bool hasArgument(std::string_view flag, std::span<const std::string> arguments) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::optional<std::string> argumentValue(std::string_view flag, std::span<const std::string> arguments) {
  const auto it = std::find(arguments.begin(), arguments.end(), flag);
  // The next element counts whatever it looks like: in "--a --b", the value of "--a" is "--b".
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  return *(it + 1);
}

bool hasLaunchArgument(std::string_view flag) { return hasArgument(flag, launchArguments()); }

std::optional<std::string> launchArgumentValue(std::string_view flag) {
  return argumentValue(flag, launchArguments());
}

double appStartTime() {
  static const double start = mediaTime();
  return start;
}

double effectTime() {
  // Fetched before the clock is read again; in a single expression the order is unspecified, and
  // the first call could come out negative.
  double start = appStartTime();
  return mediaTime() - start;
}

// Swings within 0.6 either way, repeating about every 12.6 seconds; driftY takes about 17, so the
// two rarely line up.
double driftX(double t) { return 0.6 * std::sin(0.5 * t); }
double driftY(double t) { return 0.4 * std::cos(0.37 * t); }

}  // namespace tavelin::base
