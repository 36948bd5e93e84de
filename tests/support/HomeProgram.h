// Starts a program as a user of a fresh home would: HOME and the XDG runtime folder inside the
// home, no session bus, standard output through a pipe the test reads.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tavelin::testing {

struct StartedProgram {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output; -1 when it did not start
};

// `argv[0]` is the program's path. Variables of this environment that start with one of `dropped`
// are left out (HOME, XDG_ and DBUS_ always are); `extraEnv` is added last.
inline StartedProgram startInHome(const std::vector<std::string>& argv, const std::filesystem::path& home,
                                  const std::vector<std::string_view>& dropped = {},
                                  const std::vector<std::string>& extraEnv = {}) {
  StartedProgram started;
  int out[2];
  if (::pipe(out) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    bool drop = v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("DBUS_");
    for (std::string_view prefix : dropped) drop = drop || v.starts_with(prefix);
    if (!drop) env.emplace_back(v);
  }
  // No desktop session: no camera or portal service answers.
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "runtime" / "no-bus").string());
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> args = argv;
  std::vector<char*> cargv, cenv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const int spawned = posix_spawn(&started.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    started.pid = -1;
    return started;
  }
  started.output = out[0];
  return started;
}

}  // namespace tavelin::testing
