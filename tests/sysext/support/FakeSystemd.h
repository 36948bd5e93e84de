// systemd as far as the extension installer sees it: units appear on reload, enable and restart
// change their states, any verb can be made to fail, and a restart can start what the unit names.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysext/Command.h"

namespace tavelin::testing {

struct FakeSystemd {
  std::filesystem::path unitPath;
  std::string loadState = "not-found", unitFileState, activeState = "inactive";
  bool masked = false;
  std::map<std::string, sysext::CommandResult> failures;  // by verb
  std::vector<std::string> calls;
  // Runs on every successful restart, on the installer's queue, without the lock.
  std::function<void()> restarted;
  std::mutex mutex;

  sysext::CommandResult operator()(const std::vector<std::string>& args) {
    std::unique_lock lock(mutex);
    std::string call;
    for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    sysext::CommandResult r;
    r.started = true;
    r.exitStatus = 0;
    const std::string& verb = args.at(0);
    if (auto f = failures.find(verb); f != failures.end()) return f->second;
    if (verb == "show") {
      if (masked) r.out = "LoadState=masked\nUnitFileState=masked\nActiveState=inactive\n";
      else r.out = "LoadState=" + loadState + "\nUnitFileState=" + unitFileState + "\nActiveState=" + activeState + "\n";
    } else if (verb == "daemon-reload") {
      std::error_code ec;
      const bool there = std::filesystem::exists(unitPath, ec);
      loadState = there ? "loaded" : "not-found";
      if (there && unitFileState.empty()) unitFileState = "disabled";
    } else if (verb == "enable") {
      if (loadState != "loaded") return failed("Failed to enable unit: Unit file " + args.at(1) + " does not exist.");
      unitFileState = "enabled";
    } else if (verb == "restart") {
      activeState = "active";
      auto hook = restarted;
      lock.unlock();
      if (hook) hook();
    }
    return r;
  }
  static sysext::CommandResult failed(std::string err) {
    sysext::CommandResult r;
    r.started = true;
    r.exitStatus = 1;
    r.err = std::move(err) + "\n";
    return r;
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

}  // namespace tavelin::testing
