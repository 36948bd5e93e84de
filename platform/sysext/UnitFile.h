// The systemd user unit the extension runs as, written so that no path can change what it does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavelin::sysext {

// One word of a unit's command line naming `path`: quoted, with systemd's specifiers ("%") and
// variables ("$") escaped, so that it names exactly that file. Nothing for a relative path, one
// that is not UTF-8, or one that holds a control character (a line break would end the setting).
std::optional<std::string> execWord(const std::filesystem::path& path);

// The unit text that starts `program` with the user's session and again after a failure; nothing
// when the program's path cannot be written into a unit.
std::optional<std::string> unitFileText(const std::filesystem::path& program);

}  // namespace tavelin::sysext
