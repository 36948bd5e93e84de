// Resource and folder lookup.
#include "platform/base/Resources.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace tavelin::base {

namespace fs = std::filesystem;

namespace {
// Finds the program's data by asking the environment first and the file system second. The bundle
// folder is tried as override, install, then build tree, worked out afresh on each call, and file
// lookups build on it. Failures come back as empty paths or nullopt, since the file queries take
// an error_code instead of throwing.
fs::path executableDirectory() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p.parent_path();
}
}  // namespace

fs::path resourceDirectory() {
  if (const char* env = std::getenv("TAVELIN_RESOURCES"); env && *env) return fs::path(env);
  std::error_code ec;
  const fs::path exe = executableDirectory();
  // An install wins over the build tree, also when its prefix lies inside the build tree.
  const fs::path installed = exe / ".." / "share" / "tavelin";
  // An empty exe would turn `installed` into a path relative to the working directory, so it must
  // not match here.
  if (!exe.empty() && fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec);
#ifdef TAVELIN_BUILD_RESOURCES
  return fs::path(TAVELIN_BUILD_RESOURCES);
#else
  return installed;
#endif
}

std::optional<fs::path> resourcePath(std::string_view name) {
  std::error_code ec;
  auto p = resourceDirectory() / fs::path(name);
  if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

fs::path applicationSupportDirectory() {
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "Tavelin";
  }
  const char* home = std::getenv("HOME");
  fs::path h = (home && *home) ? fs::path(home) : fs::path("/tmp");
  return h / ".local" / "share" / "Tavelin";
}

}  // namespace tavelin::base
