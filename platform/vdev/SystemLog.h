// The extension's log channel: syslog (journald keeps it) under the extension's identifier, each
// line led by its category, with a mirror for tests and for running by hand.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavelin::vdev {

enum class LogLevel { Info, Error, Fault };

class SystemLog {
 public:
  // One channel of the process: every line reads "<category>: <message>" under `identifier`.
  SystemLog(std::string identifier, std::string category);
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  void info(std::string_view message) const { write(LogLevel::Info, message); }
  void error(std::string_view message) const { write(LogLevel::Error, message); }
  void fault(std::string_view message) const { write(LogLevel::Fault, message); }
  void write(LogLevel level, std::string_view message) const;

  const std::string& identifier() const { return identifier_; }
  const std::string& category() const { return category_; }

  // Process-wide: every line, as syslog gets it ("<category>: <message>"), also goes to standard
  // error (running by hand, tests that start the program) and to `mirror` (tests in the process,
  // which keep their lines out of the system log with `toSyslog` false).
  static void alsoToStandardError(bool on);
  using Mirror = std::function<void(LogLevel, std::string_view line)>;
  static void setMirror(Mirror mirror, bool toSyslog = true);

 private:
  std::string identifier_;
  std::string category_;
};

}  // namespace tavelin::vdev
