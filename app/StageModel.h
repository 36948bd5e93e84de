// The rules of the main window's root and stage: the side panel (its setting, toggle, help text
// and the panel requests that open it), the chrome bands the renderer lays behind the controls,
// the drop of LUT files, the preview's fade-in, and the start-up when the window first shows.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "render/Chrome.h"

namespace tavelin {
class Studio;
}

namespace tavelin::app {

// The side panel's width in points, and the stage's fixed lengths around the controls.
inline constexpr double kSidePanelWidth = 340;

// The chrome the stage asks of the renderer with the side panel open or closed.
Chrome stageChrome(bool panelOpen);

// The dropped files that are LUTs to import (".cube" or ".zip", in any case), in their order.
std::vector<std::filesystem::path> droppedLUTFiles(const QList<QUrl>& urls);

class StageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)
  Q_PROPERTY(QString settingsHelp READ settingsHelp NOTIFY panelOpenChanged)
  Q_PROPERTY(QString settingsAccessibleName READ settingsAccessibleName CONSTANT)
  Q_PROPERTY(QString settingsShortcut READ settingsShortcut CONSTANT)
  Q_PROPERTY(bool dropping READ dropping NOTIFY droppingChanged)
  Q_PROPERTY(QString dropText READ dropText CONSTANT)
  Q_PROPERTY(bool launched READ launched NOTIFY launchedChanged)
  Q_PROPERTY(double panelWidth READ panelWidth CONSTANT)

 public:
  struct Services {
    // The start-up steps beyond the studio's boot (the virtual camera client, the key monitor).
    std::vector<std::function<void()>> startUp;
    // What runs when the app becomes active again, after the camera permission is read anew.
    std::vector<std::function<void()>> becameActive;
  };
  StageModel(Studio& studio, Services services, QObject* parent = nullptr);

  bool panelOpen() const { return panelOpen_; }
  // Stored in the setting "panelOpen" for the next launch.
  void setPanelOpen(bool open);
  QString settingsHelp() const;
  QString settingsAccessibleName() const;
  QString settingsShortcut() const;
  bool dropping() const { return dropping_; }
  QString dropText() const;
  bool launched() const { return launched_; }
  double panelWidth() const { return kSidePanelWidth; }

  Q_INVOKABLE void toggleSettingsPanel();
  Q_INVOKABLE void openFramingPanel();
  Q_INVOKABLE void setDropping(bool dropping);
  // Imports the LUT files among the drop; false (the drop refused) when there are none.
  Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
  Q_INVOKABLE void fadeIn();
  // Writes the chrome for the panel's state into the frame holder, only when it differs; a stage
  // that is not live (a still of the snapshot mode) leaves it alone.
  Q_INVOKABLE void updateChrome(bool live = true);
  // The window's first showing: the studio's boot and the start-up steps, once each.
  Q_INVOKABLE void startUp();
  void appDidBecomeActive();

  // How many times the chrome was written (tests: a resize alone writes nothing).
  int chromeWrites() const { return chromeWrites_; }

 signals:
  void panelOpenChanged();
  void droppingChanged();
  void launchedChanged();

 private:
  Studio& studio_;
  Services services_;
  bool panelOpen_ = false;
  bool dropping_ = false;
  bool launched_ = false;
  bool started_ = false;
  int chromeWrites_ = 0;
};

}  // namespace tavelin::app
