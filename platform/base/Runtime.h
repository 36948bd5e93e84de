// Process-wide helpers: the media clock, console lines, launch arguments, effect time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::base {

// Seconds of CLOCK_MONOTONIC: the media clock.
double mediaTime();

// Standard output, line-buffered; every call writes one whole line, whatever the thread.
void makeStdoutLineBuffered();
void consoleLine(std::string_view line);

// An argument list's flags: one that holds exactly `flag`, and the element after the first one
// (nothing when the flag is absent or stands last; later occurrences never count).
bool hasArgument(std::string_view flag, std::span<const std::string> arguments);
std::optional<std::string> argumentValue(std::string_view flag, std::span<const std::string> arguments);

// Launch arguments: those given to setLaunchArguments, else the process's own command line.
void setLaunchArguments(int argc, const char* const* argv);
void setLaunchArguments(std::vector<std::string> args);  // tests
const std::vector<std::string>& launchArguments();
// True when the launch arguments contain exactly `flag`.
bool hasLaunchArgument(std::string_view flag);
// The argument that follows `flag`, when there is one.
std::optional<std::string> launchArgumentValue(std::string_view flag);

// Effect time: media time since `appStartTime`, which is fixed on first use.
double appStartTime();
double effectTime();
double driftX(double t);  // 0.6 * sin(0.5 t)
double driftY(double t);  // 0.4 * cos(0.37 t)

}  // namespace tavelin::base
