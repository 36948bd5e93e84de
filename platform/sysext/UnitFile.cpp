// The unit text of the extension service.
#include "platform/sysext/UnitFile.h"

#include "platform/base/Text.h"

namespace tavelin::sysext {

// Builds the systemd unit text around one variable part, the program's path. unitFileText has
// execWord quote and escape that path, and gives no text at all when the path is refused.
std::optional<std::string> execWord(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (!path.is_absolute() || !base::isValidUTF8(s)) return std::nullopt;
  std::string out = "\"";
  for (unsigned char c : s) {
    // The byte is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as
    // control characters.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A single "%" would start a specifier: /opt/50%/cam is written as "/opt/50%%/cam".
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += char(c);
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> unitFileText(const std::filesystem::path& program) {
  auto exec = execWord(program);
  if (!exec) return std::nullopt;
  // The extension leaves when PipeWire goes away; systemd brings it back once the daemon is up.
  return "# The virtual camera \"Tavelin\". Written by Tavelin, and replaced by the version it carries.\n"
         "[Unit]\n"
         "Description=Tavelin virtual camera\n"
         "Wants=pipewire.service\n"
         "After=pipewire.service\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + *exec + "\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace tavelin::sysext
