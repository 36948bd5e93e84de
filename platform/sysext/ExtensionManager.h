// The extension service as the app sees it: properties and activation requests for the camera
// extension, and the calls that report how each request went.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavelin::sysext {

// The error domain of the extension service; its codes keep the numbers the app's texts know.
inline constexpr const char* kErrorDomain = "tavelin.sysext";
enum ErrorCode : int {
  kUnknown = 1,
  kMissingEntitlement = 2,
  kUnsupportedParentBundleLocation = 3,  // the app does not run from the install prefix
  kExtensionNotFound = 4,                // the app carries no extension program
  kCodeSignatureInvalid = 8,
  kValidationFailed = 9,  // the installed copy differs from the program it was copied from
  kForbiddenBySystemPolicy = 10,
  kRequestCanceled = 11,
  kRequestSuperseded = 12,
  kAuthorizationRequired = 13,
};

struct RequestError {
  std::string domain = kErrorDomain;
  int code = kUnknown;
  std::string description;  // Spanish, shown to the user
};

// How an activation ended. The numbers are the app's console line's.
enum class RequestResult : int { completed = 0, willCompleteAfterReboot = 1 };

enum class ReplacementAction { cancel, replace };

// One installed extension as the service manager reports it.
struct ExtensionProperties {
  std::string identifier;
  std::string bundleVersion;  // the installed version file's text; empty when there is none
  std::string unitFileState;  // systemd's: "enabled", "disabled", "masked", ...
  std::string activeState;    // systemd's: "active", "inactive", "failed", ...
  bool enabled = false;               // enabled to start with the user's session
  bool awaitingUserApproval = false;  // masked: the user has to allow it
  bool uninstalling = false;          // its unit file is gone while the program still runs
  bool operator==(const ExtensionProperties&) const = default;
};

enum class RequestKind { properties, activation };

// What a request reports, each call on the manager's delegate executor (the main thread).
struct RequestCallbacks {
  // An activation that finds a copy installed asks what to do with it.
  std::function<ReplacementAction(const ExtensionProperties& existing,
                                  const ExtensionProperties& replacement)> replacing;
  std::function<void()> needsUserApproval;
  std::function<void(RequestResult)> finished;
  std::function<void(const RequestError&)> failed;
  std::function<void(const std::vector<ExtensionProperties>&)> foundProperties;
};

class ExtensionManager {
 public:
  virtual ~ExtensionManager() = default;
  // A properties request ends with foundProperties or failed; an activation with finished or
  // failed, possibly after needsUserApproval and replacing.
  virtual void submit(RequestKind kind, const std::string& identifier, RequestCallbacks callbacks) = 0;
};

}  // namespace tavelin::sysext
