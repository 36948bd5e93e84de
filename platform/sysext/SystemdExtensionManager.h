// The extension service on Linux: the camera extension installed as a systemd user service.
// An activation copies the app's program and its version file into the user's library folder,
// writes the unit file and has systemd reload, enable and restart it; properties come from the
// installed version file and systemd's unit file state and active state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/SerialQueue.h"
#include "platform/sysext/Command.h"
#include "platform/sysext/ExtensionManager.h"
#include "platform/sysext/InstallLayout.h"

namespace tavelin::sysext {

// "systemctl --user" with these arguments.
using Systemctl = std::function<CommandResult(const std::vector<std::string>& args)>;
// The real one: systemctl from PATH, 30 s at most a call.
Systemctl userSystemctl();

// What systemd says of one unit ("systemctl show" of these three properties).
struct UnitStatus {
  std::string loadState, unitFileState, activeState;
};
UnitStatus parseUnitStatus(const std::string& showOutput);
// The installed extension as properties: none when neither the unit nor a version file is there.
std::vector<ExtensionProperties> propertiesOf(const std::string& identifier, const UnitStatus& unit,
                                              const std::optional<std::string>& installedVersion);

class SystemdExtensionManager final : public ExtensionManager {
 public:
  struct Options {
    InstallLayout layout = InstallLayout::forUser();
    Systemctl systemctl = userSystemctl();
    // Requests report here; the main queue when null.
    base::Executor* delegate = nullptr;
    // How often an activation waiting for a masked unit to be allowed looks again.
    double approvalRecheckSeconds = 3;
  };
  explicit SystemdExtensionManager(Options options);
  ~SystemdExtensionManager() override;

  // The identifier must be the layout's; another one fails with kExtensionNotFound.
  void submit(RequestKind kind, const std::string& identifier, RequestCallbacks callbacks) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<base::SerialQueue> worker_;  // runs every systemctl call and file write
};

}  // namespace tavelin::sysext
