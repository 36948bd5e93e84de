// The virtual camera client's state machine, its requests to the extension service and the feed.
#include "vcam/VirtualCamera.h"

#include <QCoreApplication>
#include <QSettings>

#include <array>
#include <string_view>

#include "platform/base/Runtime.h"
#include "platform/sysext/InstallLayout.h"
#include "platform/sysext/SystemdExtensionManager.h"
#include "platform/vdev/PipeWireDeviceClient.h"
#include "render/FrameBox.h"

namespace tavelin {

namespace {

using Kind = VirtualCamera::Kind;

// This prefix goes before the state texts, requests and errors written to the console, so one
// search for it finds the client's whole trail.
constexpr const char* kLine = "tavelin: cámara virtual → ";
constexpr double kPollSeconds = 3.0;
// 1/30 s is about 33.3 ms between ticks. This is only the pace of the attempts: a tick that finds
// the sink's queue full renders nothing.
constexpr double kFrameSeconds = 1.0 / 30;
constexpr double kUpgradeWaitSeconds = 2.0;
// A relaunch within the last 120 s counts as already tried. Without this window an extension whose
// device never shows up would make the app reopen itself over and over.
constexpr double kRelaunchWindowSeconds = 120;

struct StateInfo {
  Kind kind;
  std::string_view text;  // empty: the text depends on more than the kind
};

// The position of each row is the numeric value of its kind, because stateText indexes the table
// directly. Failed and Active stay empty here, since their texts come from the message and from
// the switch and feed.
constexpr std::array<StateInfo, 10> kStates = {{
    {Kind::Failed, ""},
    {Kind::Checking, "comprobando…"},
    {Kind::NotInApplications, "instala Tavelin para usarla"},
    {Kind::NotInstalled, "no instalada"},
    {Kind::Installing, "instalando…"},
    {Kind::NeedsApproval, "permítela en la configuración del sistema"},
    {Kind::RebootRequired, "reinicia el equipo para terminar"},
    {Kind::Installed, "instalada · esperando al sistema"},
    {Kind::Active, ""},
    {Kind::Relaunching, "actualizada · reabriendo Tavelin…"},
}};

// Runs at compile time through the static_assert below, so a kind inserted or moved in the enum
// without the same change in kStates stops the build instead of showing another state's text.
constexpr bool statesInOrder() {
  for (size_t i = 0; i < kStates.size(); ++i)
    if (static_cast<size_t>(kStates[i].kind) != i) return false;
  return true;
}
static_assert(statesInOrder());

// The extension service's error codes with a text of their own.
struct ErrorText {
  int code;
  std::string_view text;  // "(code)" follows when it ends in "(": the signature codes
};
constexpr std::array<ErrorText, 6> kErrorTexts = {{
    {sysext::kMissingEntitlement, "esta copia no está firmada para cámaras virtuales"},
    {sysext::kUnsupportedParentBundleLocation, "instala Tavelin para usarla"},
    {sysext::kExtensionNotFound, "la extensión no está dentro de la app"},
    {sysext::kCodeSignatureInvalid, "firma no válida para la extensión ("},
    {sysext::kValidationFailed, "firma no válida para la extensión ("},
    {sysext::kAuthorizationRequired, "permítela en la configuración del sistema"},
}};

// The domain is compared as well as the code, because the same number in another domain means a
// different error.
bool isCancelled(const sysext::RequestError& e) {
  return e.domain == sysext::kErrorDomain && e.code == sysext::kRequestCanceled;
}

}  // namespace

std::string stateText(const VirtualCamera::State& state, bool enabled, bool sending) {
  switch (state.kind) {
    case Kind::Failed:
      return state.message;
    case Kind::Active:
      if (!enabled) return "instalada · apagada";
      return sending ? "activa · elige «Tavelin» en la llamada" : "activa";
    default:
      return std::string(kStates[static_cast<size_t>(state.kind)].text);
  }
}

// Errors of other domains keep their own description, as their codes must not be looked up in this
// table. Within the domain, a row ending in "(" gets the code and a closing bracket, so a
// signature error n ends in "(n)"; a code without a row falls to the generic text with both number
// and description.
std::string extensionErrorText(const sysext::RequestError& error) {
  if (error.domain != sysext::kErrorDomain) return error.description;
  for (const ErrorText& e : kErrorTexts) {
    if (e.code != error.code) continue;
    std::string text(e.text);
    if (text.ends_with("(")) text += std::to_string(error.code) + ")";
    return text;
  }
  return "no se pudo instalar (" + std::to_string(error.code) + "): " + error.description;
}

// services_ is declared before feeder_ and so is initialised first; the feeder's initialiser
// relies on that to fill in a missing device client and share the same one. The body then
// completes the other empty services, and extensionIdentifier must come first because the install
// layouts are built from it.
VirtualCamera::VirtualCamera(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      feeder_(services_.devices ? services_.devices : (services_.devices = vdev::pipewireDeviceClient())) {
  auto& s = services_;
  if (s.extensionIdentifier.empty()) s.extensionIdentifier = sysext::extensionIdentifier();
  if (!s.extensions) {
    sysext::SystemdExtensionManager::Options o;
    o.layout = sysext::InstallLayout::forUser(s.extensionIdentifier);
    s.extensions = std::make_shared<sysext::SystemdExtensionManager>(std::move(o));
  }
  if (!s.inApplicationsFolder) s.inApplicationsFolder = sysext::runsFromInstallPrefix;
  if (!s.embeddedExtensionVersion) {
    const auto file = sysext::InstallLayout::forUser(s.extensionIdentifier).embeddedVersion;
    // The path is captured but the file is read at each call, so an answer reflects the file as it
    // is then.
    s.embeddedExtensionVersion = [file] { return sysext::readVersionFile(file); };
  }
  if (s.extensionSettingsFolder.empty())
    s.extensionSettingsFolder = sysext::InstallLayout::forUser(s.extensionIdentifier).unitFolder;
  if (!s.settings) s.settings = std::make_shared<QSettings>(QStringLiteral("Tavelin"), QStringLiteral("Tavelin"));
  // The relaunch time is stored in the settings and compared by the next process, which needs a
  // clock that keeps its meaning across processes.
  if (!s.main) s.main = base::makeMainThread(base::MainClock::wall);
  desktop_ = s.desktop ? *s.desktop : Desktop::system();
  enabled_ = s.settings->value(QStringLiteral("virtualCam"), false).toBool();
}

// Marking the client dead before dropping the timers turns callbacks made by weakly that are still
// queued into no-ops.
VirtualCamera::~VirtualCamera() {
  *alive_ = false;
  frameTimer_.reset();
  poll_.reset();
}

// The instance is never deleted, so its destructor does not run at exit; the aboutToQuit
// connection made in start is what disconnects the feed then.
VirtualCamera& VirtualCamera::shared() {
  static VirtualCamera* camera = new VirtualCamera();  // lives for the whole process
  return *camera;
}

// The callable holds only a weak reference to the flag, so a timer or queued task does not keep it
// alive. The flag's value is tested too, because it is already false while the destructor is still
// running.
std::function<void()> VirtualCamera::weakly(std::function<void(VirtualCamera&)> f) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, f = std::move(f)] {
    if (auto a = alive.lock(); a && *a) f(*this);
  };
}

std::string VirtualCamera::stateText() const { return tavelin::stateText(state_, enabled_, sending_); }

// An equal state returns early, which keeps the 3 s poll from logging and signalling the same
// thing again. The old text is taken before the assignment because two states can read alike: a
// failure with "instala Tavelin para usarla" followed by NotInApplications emits stateChanged but
// not stateTextChanged.
void VirtualCamera::setState(State state) {
  if (state == state_) return;
  const std::string before = stateText();
  state_ = std::move(state);
  base::consoleLine(kLine + stateText());
  emit stateChanged();
  if (stateText() != before) emit stateTextChanged();
}

void VirtualCamera::setSending(bool sending) {
  if (sending == sending_) return;
  const std::string before = stateText();
  sending_ = sending;
  emit sendingChanged();
  if (stateText() != before) emit stateTextChanged();
}

// The member changes before the signals go out, so a slot that reads the client sees the new
// value. The text signal is separate because the switch only alters the text of Active, for
// example from "activa" to "instalada · apagada".
void VirtualCamera::setEnabled(bool enabled) {
  const std::string before = stateText();
  const bool changed = enabled != enabled_;
  enabled_ = enabled;
  if (changed) emit enabledChanged();
  if (stateText() != before) emit stateTextChanged();
  services_.settings->setValue(QStringLiteral("virtualCam"), enabled_);
  if (enabled_) enable();
  else disable();
}

void VirtualCamera::start(std::weak_ptr<FrameBox> box) {
  // The poll handle doubles as the mark that start has already run.
  if (poll_) return;
  box_ = std::move(box);
  refresh();
  if (inApplicationsFolder()) submit(sysext::RequestKind::properties);
  poll_ = services_.main->repeating(kPollSeconds, kPollSeconds, weakly([](VirtualCamera& c) { c.refresh(); }));
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &VirtualCamera::willTerminate);
}

void VirtualCamera::willTerminate() { feeder_.disconnect(); }

// Runs at every poll and after most events, so it must be harmless to repeat. It first drops a
// connection to a device that changed or vanished, then settles the state, and connects the feed
// last, only if the switch is on and no version check or activation is pending.
void VirtualCamera::refresh() {
  const auto device = feeder_.findDevice();
  if (device && feeder_.connected() && *device != feeder_.device()) {
    // The extension started again under a new identity: the old sink is gone.
    feeder_.disconnect();
    setSending(false);
  }
  if (!device) {
    if (feeder_.connected()) {
      feeder_.disconnect();
      setSending(false);
    }
    if (inApplicationsFolder()) {
      // During an activation its own reports move the state on, so the poll does not query
      // meanwhile.
      if (state_.kind == Kind::Installing) return;
      submit(sysext::RequestKind::properties);
    } else {
      setState({Kind::NotInApplications});
    }
    return;
  }
  if (state_.kind != Kind::Active) setState({Kind::Active});
  if (!enabled_ || feeder_.connected()) return;
  // Feeding a device whose extension is about to be replaced would be cut off at once. Outside the
  // install prefix start makes no properties request, so there the feed does not wait.
  if (!upgradeChecked_ && inApplicationsFolder()) return;  // sending waits for the version check
  if (!upgrading_) startSending();
}

void VirtualCamera::enable() {
  const bool device = feeder_.findDevice().has_value();
  if (device) {
    // Also outside the install prefix: a device that is there is fed.
    startSending();
  } else if (inApplicationsFolder()) {
    activate();
  } else {
    setState({Kind::NotInApplications});
  }
}

// The timer goes first so that no further tick reaches a feeder that is being shut down.
void VirtualCamera::disable() {
  frameTimer_.reset();
  feeder_.disconnect();
  setSending(false);
}

// Unlike a switch-off by the user, this leaves enabled_ as it is, so a later refresh can connect
// again.
void VirtualCamera::stopFeed() {
  frameTimer_.reset();
  if (feeder_.connected()) feeder_.disconnect();
  setSending(false);
}

// Serves first installs, upgrades and retries alike. upgrading_ keeps refresh from starting the
// feed, and tells handleRequestFinished that the result belongs to an activation, after which the
// device has to be looked for again.
void VirtualCamera::activate() {
  if (!inApplicationsFolder()) {
    setState({Kind::NotInApplications});
    return;
  }
  setState({Kind::Installing});
  upgrading_ = true;
  submit(sysext::RequestKind::activation);
}

// If the connection fails nothing changes, and a later poll tries again. Assigning the new timer
// also releases a previous one, which may remain after refresh has dropped a stale connection.
void VirtualCamera::startSending() {
  if (!feeder_.connect()) return;
  frameTimer_ = services_.main->repeating(kFrameSeconds, kFrameSeconds, weakly([](VirtualCamera& c) { c.pushFrame(); }));
  setSending(true);
}

// The cheap checks come before the rendering. canTakeFrame may itself disconnect a broken stream;
// the next tick then finds the feeder unconnected and clears sending.
void VirtualCamera::pushFrame() {
  if (!enabled_) return;
  if (!feeder_.connected()) {
    setSending(false);  // the stream broke; the poll connects again
    return;
  }
  auto box = box_.lock();
  if (!box) return;
  if (!feeder_.canTakeFrame()) return;  // dropped before anything renders
  const gfx::Image picture = box->renderWithCrossfade();
  const bool mirrored = !box->useTest();  // the live camera goes out as a mirror shows it
  feeder_.push(picture, feedFits(box->framing()), mirrored);
}

void VirtualCamera::submit(sysext::RequestKind kind) {
  sysext::RequestCallbacks c;
  auto main = services_.main;
  // Each report runs as a main-thread task of its own, on this client if it still exists.
  auto later = [this, main](std::function<void(VirtualCamera&)> f) { main->async(weakly(std::move(f))); };
  c.replacing = [](const sysext::ExtensionProperties&, const sysext::ExtensionProperties&) {
    return sysext::ReplacementAction::replace;  // an installed copy of any version gives way
  };
  c.needsUserApproval = [later] { later([](VirtualCamera& v) { v.handleNeedsApproval(); }); };
  c.finished = [later](sysext::RequestResult r) { later([r](VirtualCamera& v) { v.handleRequestFinished(r); }); };
  // The request's kind is captured here because handleRequestFailed releases a different flag for
  // an activation than for a properties query.
  c.failed = [later, kind](const sysext::RequestError& e) {
    later([kind, e](VirtualCamera& v) { v.handleRequestFailed(kind, e); });
  };
  c.foundProperties = [later](const std::vector<sysext::ExtensionProperties>& list) {
    later([list](VirtualCamera& v) { v.handleFoundProperties(list); });
  };
  services_.extensions->submit(kind, services_.extensionIdentifier, std::move(c));
}

void VirtualCamera::handleNeedsApproval() {
  setState({Kind::NeedsApproval});
  base::consoleLine(std::string(kLine) + "necesita aprobación");
}

// A result that needs a reboot ends here. Otherwise the feed stops, since its sink belonged to the
// extension before the request; an activation then gives the device 2 s to appear before
// checkDeviceAfterUpgrade decides, and other results settle the state at once.
void VirtualCamera::handleRequestFinished(sysext::RequestResult result) {
  base::consoleLine(std::string(kLine) + "resultado " + std::to_string(int(result)));
  if (result == sysext::RequestResult::willCompleteAfterReboot) {
    setState({Kind::RebootRequired});
    return;
  }
  if (feeder_.connected()) stopFeed();
  if (upgrading_) {
    upgrading_ = false;
    setState({Kind::Relaunching});
    services_.main->after(kUpgradeWaitSeconds, weakly([](VirtualCamera& c) { c.checkDeviceAfterUpgrade(); }));
    return;
  }
  setState({feeder_.findDevice() ? Kind::Active : Kind::Installed});
  refresh();
}

// Without a stored time this gives 0, which on the wall clock lies far outside the 120 s window,
// so a first relaunch is allowed.
double VirtualCamera::relaunchedAt() const {
  return services_.settings->value(QStringLiteral("vcamRelaunchAt"), 0.0).toDouble();
}

// A device that appeared needs no relaunch. Otherwise the last relaunch decides: stored at 1000
// and checked at 1030, the 30 s are under 120 and a reboot is asked for; checked at 1200, the app
// relaunches again.
void VirtualCamera::checkDeviceAfterUpgrade() {
  if (feeder_.findDevice()) {
    refresh();
    return;
  }
  if (services_.main->now() - relaunchedAt() < kRelaunchWindowSeconds) {
    base::consoleLine(std::string(kLine) + "sigue sin aparecer tras reabrir; no vuelvo a reabrir");
    setState({Kind::RebootRequired});
    return;
  }
  relaunchApp();
}

void VirtualCamera::handleRequestFailed(sysext::RequestKind kind, const sysext::RequestError& error) {
  base::consoleLine(std::string(kLine) + "error " + error.domain + " " + std::to_string(error.code) + " " +
                    error.description);
  // The activation it was has ended: the feed no longer waits for it.
  if (kind == sysext::RequestKind::activation) upgrading_ = false;
  // Without the installed version the check cannot be made this run; the feed does not wait for it.
  if (kind == sysext::RequestKind::properties) upgradeChecked_ = true;
  // Tested after the flags are released, so that a cancelled request also stops holding back the
  // feed. A cancellation is never shown as a failure.
  if (isCancelled(error)) {
    // A cancelled activation leaves "instalando…" for what the service reports now.
    if (state_.kind == Kind::Installing) {
      // Leaving Installing must come before the query, because handleFoundProperties returns early
      // in that state and its answer would be ignored.
      setState({Kind::Checking});
      submit(sysext::RequestKind::properties);
    }
    return;
  }
  setState(State::failed(extensionErrorText(error)));
}

// The first answer of a run also makes the version check; every answer then derives the state.
// Copies being uninstalled are left out, so they count neither as installed nor as a reason to
// upgrade.
void VirtualCamera::handleFoundProperties(const std::vector<sysext::ExtensionProperties>& properties) {
  std::vector<sysext::ExtensionProperties> kept;
  for (const auto& p : properties)
    if (!p.uninstalling) kept.push_back(p);
  const auto embedded = services_.embeddedExtensionVersion();
  if (!upgradeChecked_) {
    // Set before refresh and activate, because refresh would otherwise still hold the feed back.
    upgradeChecked_ = true;
    const sysext::ExtensionProperties* installed = nullptr;
    for (const auto& p : kept)
      if (p.enabled) {
        installed = &p;
        break;
      }
    // Any difference counts, so an older embedded version also replaces a newer installed one. If
    // either version is unknown there is nothing to compare and the feed goes ahead.
    if (embedded && installed && installed->bundleVersion != *embedded) {
      base::consoleLine(std::string(kLine) + "actualizando extensión " + installed->bundleVersion + " → " + *embedded);
      if (feeder_.connected()) stopFeed();
      activate();
      return;
    }
    refresh();
  }
  if (state_.kind == Kind::Installing) return;
  if (feeder_.findDevice()) {
    setState({Kind::Active});
    return;
  }
  bool anyEnabled = false, anyAwaiting = false, currentEnabled = false;
  for (const auto& p : kept) {
    anyEnabled = anyEnabled || p.enabled;
    anyAwaiting = anyAwaiting || p.awaitingUserApproval;
    currentEnabled = currentEnabled || (p.enabled && embedded && p.bundleVersion == *embedded);
  }
  // Tried once per run: answers keep arriving with the poll while no device is there, and a
  // failing activation would otherwise be submitted again every few seconds.
  if (enabled_ && !autoInstallTried_ && !anyEnabled && !anyAwaiting) {
    autoInstallTried_ = true;
    activate();
    return;
  }
  // The order matters. A copy awaiting approval wins even if another is enabled; then the embedded
  // version, enabled but still without a device within 120 s of a relaunch, means that reopening
  // did not help.
  if (anyAwaiting) {
    setState({Kind::NeedsApproval});
  } else if (currentEnabled && services_.main->now() - relaunchedAt() < kRelaunchWindowSeconds) {
    setState({Kind::RebootRequired});
  } else if (anyEnabled) {
    setState({Kind::Installed});
  } else {
    setState({Kind::NotInstalled});
  }
}

// The time is stored and synced before the relaunch, so that the new process can read it and not
// relaunch again.
void VirtualCamera::relaunchApp() {
  services_.settings->setValue(QStringLiteral("vcamRelaunchAt"), services_.main->now());
  services_.settings->sync();
  base::consoleLine(std::string(kLine) + "reabriendo para usar la extensión nueva");
  auto main = services_.main;
  Desktop desktop = desktop_;
  // The callback holds copies of the main thread and desktop and not this client, and posts the
  // quit as a main-thread task.
  desktop_.relaunch([main, desktop] { main->async([desktop] { desktop.quit(); }); });
}

void VirtualCamera::revealInFiles() { desktop_.reveal(sysext::runningProgram()); }

void VirtualCamera::openExtensionSettings() { desktop_.openUrl(fileUrl(services_.extensionSettingsFolder)); }

}  // namespace tavelin
