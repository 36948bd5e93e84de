// The extension's places, found from the environment and the build settings.
#include "platform/sysext/InstallLayout.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "platform/vdev/ExtensionProgram.h"

namespace tavelin::sysext {

namespace fs = std::filesystem;

// Works out where the camera extension's files belong and whether the running app is an installed
// one. forUser joins the home and configuration folders with the embedded program's path into the
// layout that an installation copies by. Separately, runsFromInstallPrefix puts the running
// program through two tests, either of which is enough. A version or running program that cannot
// be read comes back as no value or an empty path.
const char* extensionIdentifier() { return TAVELIN_EXTENSION_ID; }

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
    return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/tmp");
}

namespace {
fs::path configHome() {
  // A relative value is passed over like an empty one, since it would make the unit folder depend
  // on the working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  return homeFolder() / ".config";
}
}  // namespace

InstallLayout InstallLayout::forUser(std::string identifier) {
  InstallLayout l;
  l.identifier = std::move(identifier);
  l.embeddedProgram = vdev::extensionProgram();
  l.embeddedVersion = versionFileOf(l.embeddedProgram);
  l.unitFolder = configHome() / "systemd" / "user";
  l.libraryFolder = homeFolder() / ".local" / "lib" / "tavelin";
  return l;
}

fs::path versionFileOf(const fs::path& program) {
  fs::path p = program;
  p += ".version";
  return p;
}

std::optional<std::string> readVersionFile(const fs::path& path) {
  std::error_code ec;
  auto bytes = base::readFile(path, ec);
  if (!bytes || bytes->size() > 4096 || !base::isValidUTF8(*bytes)) return std::nullopt;
  std::string_view text(*bytes);
  // Without a line break find gives npos and the whole text is kept; "1.4 \nx" yields "1.4".
  text = text.substr(0, text.find('\n'));
  text = base::trimmed(text, base::isBlankOrNewline);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

fs::path runningProgram() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

bool liesInPrefix(const fs::path& program, const fs::path& prefix) {
  if (!program.is_absolute() || !prefix.is_absolute()) return false;
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "/opt/t/bin/." normalizes to "/opt/t/bin/", which would not equal "/opt/t/bin" until
    // parent_path drops the slash.
    if (!n.has_filename() && n != n.root_path()) n = n.parent_path();  // a trailing separator
    return n;
  };
  return normal(program).parent_path() == normal(prefix / "bin");
}

fs::path installPrefix() { return fs::path(TAVELIN_INSTALL_PREFIX); }

bool standsInInstall(const fs::path& program) {
  if (!program.is_absolute() || !program.has_parent_path()) return false;
  // /opt/t/bin/app gives /opt/t; the name of the middle folder is not checked.
  const fs::path prefix = program.parent_path().parent_path();
  std::error_code ec;
  return fs::is_directory(prefix / "share" / "tavelin", ec) &&
         fs::is_regular_file(prefix / "libexec" / "tavelin" / vdev::kExtensionProgramName, ec);
}

bool runsFromInstallPrefix() {
  std::error_code ec;
  fs::path exe = runningProgram();
  // /proc/self/exe gives a resolved path, so links in the prefix are resolved too before the two
  // are compared.
  fs::path prefix = fs::weakly_canonical(installPrefix(), ec);
  if (ec) prefix = installPrefix();
  return liesInPrefix(exe, prefix) || standsInInstall(exe);
}

}  // namespace tavelin::sysext
