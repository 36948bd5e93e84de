// The CPU quota of the process's control group (v2 cpu.max, or v1 CFS quota and period).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavelin::gfx::detail {

// Whole CPUs a cpu.max text ("<quota> <period>" or "max <period>") allows, rounded up; none
// when unlimited or unreadable.
std::optional<int> cpusFromCpuMax(std::string_view text);

// The tightest CPU quota along the process's control group and its ancestors; none without one.
// The paths are parameters so that tests can hand in a tree of their own.
std::optional<int> cgroupCPULimit(const std::filesystem::path& procCgroup = "/proc/self/cgroup",
                                  const std::filesystem::path& mount = "/sys/fs/cgroup");

}  // namespace tavelin::gfx::detail
