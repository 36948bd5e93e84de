// The app's controller of the virtual camera: it installs, upgrades and activates the camera
// extension through the extension service, follows what the service reports in a small state
// machine with Spanish texts, looks for the virtual device every 3 s, and switches the frame feed
// on and off with the user's switch. Everything runs on the main thread.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysext/ExtensionManager.h"
#include "vcam/Desktop.h"
#include "platform/base/MainThread.h"
#include "vcam/SinkFeeder.h"

class QSettings;

namespace tavelin {

class FrameBox;

class VirtualCamera : public QObject {
  Q_OBJECT
  Q_PROPERTY(Kind state READ stateKind NOTIFY stateChanged)
  Q_PROPERTY(QString stateText READ stateTextQ NOTIFY stateTextChanged)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)

 public:
  enum class Kind {
    Failed,
    Checking,
    NotInApplications,
    NotInstalled,
    Installing,
    NeedsApproval,
    RebootRequired,
    Installed,
    Active,
    Relaunching,
  };
  Q_ENUM(Kind)

  // The state: its kind, and the message of `Failed` (two failed states are equal when their
  // messages are).
  struct State {
    Kind kind = Kind::Checking;
    std::string message;
    static State failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    bool operator==(const State&) const = default;
  };

  // What the client stands on; each left empty takes the real one.
  struct Services {
    std::shared_ptr<sysext::ExtensionManager> extensions;  // systemd's user services
    std::string extensionIdentifier;                        // the build setting
    std::function<bool()> inApplicationsFolder;             // the app runs from the install prefix
    std::function<std::optional<std::string>()> embeddedExtensionVersion;  // the app's copy's
    std::shared_ptr<vdev::DeviceClient> devices;            // the PipeWire daemon's
    std::shared_ptr<QSettings> settings;                    // organisation and app "Tavelin"
    std::shared_ptr<base::MainThread> main;                 // the main queue on the wall clock
    std::optional<Desktop> desktop;                         // Desktop::system()
    std::filesystem::path extensionSettingsFolder;          // the user's systemd folder
  };

  explicit VirtualCamera(Services services = {}, QObject* parent = nullptr);
  ~VirtualCamera() override;

  // The one client of the app, made on first use.
  static VirtualCamera& shared();

  const State& state() const { return state_; }
  Kind stateKind() const { return state_.kind; }
  std::string stateText() const;
  QString stateTextQ() const { return QString::fromStdString(stateText()); }
  bool enabled() const { return enabled_; }
  // Every assignment, also of the value it has, stores the setting and switches the feed.
  void setEnabled(bool enabled);
  bool sending() const { return sending_; }

  // Once: keeps the frame holder, looks for the device, asks for the extension's properties and
  // starts the 3 s poll. Later calls do nothing.
  void start(std::weak_ptr<FrameBox> box);
  // Looks for the device and moves the state; the poll and the app becoming active call it.
  Q_INVOKABLE void refresh();
  // Submits an activation request (the row's "reintentar").
  Q_INVOKABLE void activate();
  // Shows the app's program in the file manager (the row's "mostrar en archivos").
  Q_INVOKABLE void revealInFiles();
  // Opens the user's systemd folder, where a blocked extension is allowed again (the row's
  // "abrir la configuración del sistema").
  Q_INVOKABLE void openExtensionSettings();
  // The app is about to end: the feed disconnects.
  void willTerminate();

  SinkFeeder& feeder() { return feeder_; }
  bool upgradeChecked() const { return upgradeChecked_; }
  bool upgrading() const { return upgrading_; }
  bool hasFrameTimer() const { return frameTimer_ != nullptr; }

  // Renders one frame from the box into the feed; the frame timer calls it.
  void pushFrame();

 signals:
  void stateChanged();
  void stateTextChanged();
  void enabledChanged();
  void sendingChanged();

 private:
  void setState(State state);
  void setSending(bool sending);
  bool inApplicationsFolder() const { return services_.inApplicationsFolder(); }
  void enable();
  void disable();
  void startSending();
  void stopFeed();
  void submit(sysext::RequestKind kind);
  void handleNeedsApproval();
  void handleRequestFinished(sysext::RequestResult result);
  void handleRequestFailed(sysext::RequestKind kind, const sysext::RequestError& error);
  void handleFoundProperties(const std::vector<sysext::ExtensionProperties>& properties);
  void checkDeviceAfterUpgrade();
  void relaunchApp();
  double relaunchedAt() const;
  // Runs `f` on this client if it still exists.
  std::function<void()> weakly(std::function<void(VirtualCamera&)> f);

  Services services_;
  Desktop desktop_;
  State state_;
  bool sending_ = false;
  bool enabled_ = false;
  SinkFeeder feeder_;
  std::shared_ptr<void> poll_;
  std::shared_ptr<void> frameTimer_;
  std::weak_ptr<FrameBox> box_;
  bool upgradeChecked_ = false;
  bool upgrading_ = false;
  bool autoInstallTried_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Spanish text of a state; `active` reads the switch and the feed.
std::string stateText(const VirtualCamera::State& state, bool enabled, bool sending);
// The Spanish text of a failed request.
std::string extensionErrorText(const sysext::RequestError& error);

}  // namespace tavelin
