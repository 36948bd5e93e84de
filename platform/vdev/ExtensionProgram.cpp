// The extension program's path, found the way the bundle resources are.
#include "platform/vdev/ExtensionProgram.h"

#include <cstdlib>
#include <system_error>

namespace tavelin::vdev {

namespace fs = std::filesystem;

fs::path extensionProgram() {
  if (const char* env = std::getenv("TAVELIN_EXTENSION"); env && *env) return fs::path(env);
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path exeDir = ec ? fs::path() : exe.parent_path();
  const fs::path installed = (exeDir / ".." / "libexec" / "tavelin" / kExtensionProgramName).lexically_normal();
  // An install wins over the build tree, also when its prefix lies inside the build tree.
  if (!exeDir.empty() && fs::is_regular_file(installed, ec)) return installed;
#ifdef TAVELIN_BUILD_ROOT
  if (!exeDir.empty()) {
    auto rel = fs::relative(exeDir, fs::path(TAVELIN_BUILD_ROOT), ec);
    if (!ec && !rel.empty() && rel.native().rfind("..", 0) != 0)
      return fs::path(TAVELIN_BUILD_ROOT) / "extension" / kExtensionProgramName;
  }
#endif
  return installed;
}

}  // namespace tavelin::vdev
