// Control-group CPU quotas: cgroup v2's cpu.max along the group's ancestry, or v1's CFS files.
#include "platform/gfx/detail/CPUs.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace tavelin::gfx::detail {

namespace {

// Works out how many whole CPUs a control group's quota allows by reading small text files and
// parsing them strictly. cgroupCPULimit goes through the process's group list and, for each line
// that matters, climbs from the group to the mount, folding every quota it finds into one minimum.
// A file that is absent, empty or unparsable yields nullopt, which tighter() passes over, so such
// a level neither ends the climb nor loosens the limit.
std::optional<std::string> firstLine(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string line;
  if (!f || !std::getline(f, line)) return std::nullopt;
  return line;
}

// The whole text must be digits with an optional minus: "max", "" and "100 " give nullopt, while
// "-1" parses and is left to cpusFromQuota to reject.
std::optional<int64_t> number(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. A quota of -1, which v1 uses for
// unlimited, gives nullopt.
std::optional<int> cpusFromQuota(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return int(std::max<int64_t>(1, (quota + period - 1) / period));
}

// The tighter of two optional limits.
std::optional<int> tighter(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<int> cpusFromCpuMax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = number(text.substr(0, space)), period = number(text.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max" lands here
  return cpusFromQuota(*quota, *period);
}

std::optional<int> cgroupCPULimit(const std::filesystem::path& procCgroup, const std::filesystem::path& mount) {
  std::ifstream f(procCgroup);
  std::string line;
  std::optional<int> limit;
  while (std::getline(f, line)) {
    // "<id>:<controllers>:<path>"
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    // The leading slash must go, since appending an absolute path to the mount would replace the
    // mount.
    std::filesystem::path group = std::filesystem::path(line.substr(b + 1)).relative_path();
    if (controllers.empty()) {
      // v2: every level from the group up to the mount may hold a cpu.max.
      for (std::filesystem::path p = group;; p = p.parent_path()) {
        if (auto text = firstLine(mount / p / "cpu.max")) limit = tighter(limit, cpusFromCpuMax(*text));
        // Tested after the read so that the mount itself is looked at too: "a/b", "a", then "".
        if (p.empty()) break;
      }
      continue;
    }
    // Names are compared whole, so "cpu,cpuacct" matches and "cpuset" does not.
    std::stringstream list(controllers);
    std::string c;
    bool cpu = false;
    while (std::getline(list, c, ',')) cpu = cpu || c == "cpu";
    if (!cpu) continue;
    for (std::filesystem::path p = group;; p = p.parent_path()) {
      const std::filesystem::path dir = mount / controllers / p;
      auto quota = firstLine(dir / "cpu.cfs_quota_us"), period = firstLine(dir / "cpu.cfs_period_us");
      if (quota && period) {
        auto q = number(*quota), t = number(*period);
        if (q && t) limit = tighter(limit, cpusFromQuota(*q, *t));
      }
      if (p.empty()) break;
    }
  }
  return limit;
}

}  // namespace tavelin::gfx::detail
