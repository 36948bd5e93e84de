// Where the camera extension lies: the app's own copy of the program and its version file, and
// the user service it is installed as (unit file, installed program, installed version file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavelin::sysext {

// The extension's identifier (a build setting ending in ".CameraExtension"); the unit is named
// after it.
const char* extensionIdentifier();

struct InstallLayout {
  std::string identifier;
  std::filesystem::path embeddedProgram;  // the copy the app carries
  std::filesystem::path embeddedVersion;  // its version file, beside it
  std::filesystem::path unitFolder;       // the user's systemd folder
  std::filesystem::path libraryFolder;    // where the installed program and version file go

  std::string unitName() const { return identifier + ".service"; }
  std::filesystem::path unitPath() const { return unitFolder / unitName(); }
  std::filesystem::path installedProgram() const { return libraryFolder / embeddedProgram.filename(); }
  std::filesystem::path installedVersion() const { return libraryFolder / embeddedVersion.filename(); }

  // The app's layout for this user: the program vdev::extensionProgram() finds, the unit in
  // $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user), the installed copy in
  // ~/.local/lib/tavelin.
  static InstallLayout forUser(std::string identifier = extensionIdentifier());
};

// The version file beside a program: "<program>.version".
std::filesystem::path versionFileOf(const std::filesystem::path& program);

// The version a version file holds: its first line without surrounding blanks; nothing when the
// file is missing, empty or not text.
std::optional<std::string> readVersionFile(const std::filesystem::path& path);

// The user's home folder: $HOME when it is an absolute path, else the account database's.
std::filesystem::path homeFolder();

// The program this process runs.
std::filesystem::path runningProgram();
// Whether `program` lies inside `prefix`/bin (whole path components compared, after "." and
// ".." are resolved), as an installed app does.
bool liesInPrefix(const std::filesystem::path& program, const std::filesystem::path& prefix);
// The install prefix the app was built for.
std::filesystem::path installPrefix();
// Whether `program` stands where an install puts it, under whatever prefix: its folder's parent
// holds share/tavelin and libexec/tavelin/tavelin-camera-extension.
bool standsInInstall(const std::filesystem::path& program);
// Whether the running program is the installed app: it lies in the install prefix's bin folder,
// or stands in an install made into another prefix.
bool runsFromInstallPrefix();

}  // namespace tavelin::sysext
