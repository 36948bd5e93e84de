// The desktop shell: the two windows (the main window with its stage, and the clean output
// window opened on request), the view models the QML views bind to, the framing keys, and the
// start-up steps that run when the main window first shows.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <vector>

#include "app/CaptureModel.h"
#include "app/FramingKeys.h"
#include "app/FramingMenu.h"
#include "app/SourceRowModel.h"
#include "app/StageModel.h"
#include "vcam/VirtualCameraRow.h"

namespace tavelin {
class Studio;
class VirtualCamera;
class VirtualCameraRow;
}

namespace tavelin::app {

class Shell final : public QObject {
  Q_OBJECT
  Q_PROPERTY(tavelin::app::StageModel* stage READ stage CONSTANT)
  Q_PROPERTY(tavelin::app::CaptureModel* capture READ capture CONSTANT)
  Q_PROPERTY(tavelin::app::SourceRowModel* sourceRow READ sourceRow CONSTANT)
  Q_PROPERTY(tavelin::app::FramingMenuModel* framingMenu READ framingMenu CONSTANT)
  // The virtual camera's row; none when the shell runs without a virtual camera client.
  Q_PROPERTY(tavelin::VirtualCameraRow* virtualCameraRow READ virtualCameraRow CONSTANT)

 public:
  struct Services {
    CaptureModel::Services capture;  // the capture controls' clock and operations
    // Start-up steps after the studio's boot, in order (the virtual camera client); the framing
    // keys are installed after them.
    std::vector<std::function<void()>> startUp;
    std::vector<std::function<void()>> becameActive;
    VirtualCamera* virtualCamera = nullptr;  // the side panel's row follows it
  };

  // The QML types of the shell, registered once per process.
  static void registerTypes();
  // The application's name, font and dark palette; after the application is made.
  static void prepareApplication();

  explicit Shell(Studio& studio);
  Shell(Studio& studio, Services services);
  ~Shell() override;

  Studio& studio() const { return studio_; }
  StageModel* stage() { return stage_; }
  CaptureModel* capture() { return capture_; }
  SourceRowModel* sourceRow() { return sourceRow_; }
  FramingMenuModel* framingMenu() { return framingMenu_; }
  VirtualCameraRow* virtualCameraRow() { return virtualCameraRow_; }
  FramingKeyMonitor& framingKeys() { return *keys_; }
  QQmlApplicationEngine& engine() { return *engine_; }

  // Builds and shows the main window; its first showing runs the start-up steps.
  QQuickWindow* openMainWindow();
  // Opens the clean output window, or brings it forward when it is open already.
  Q_INVOKABLE void openCleanOutput();
  // Full screen and back, for the window that was double-clicked.
  Q_INVOKABLE void toggleFullScreen(QQuickWindow* window);
  QQuickWindow* mainWindow() const { return main_; }
  QQuickWindow* cleanWindow() const { return clean_; }
  // Hides every window (a threaded render loop must stop before its window goes) and lets
  // them go.
  void closeWindows();

 private:
  Studio& studio_;
  StageModel* stage_;
  CaptureModel* capture_;
  SourceRowModel* sourceRow_;
  FramingMenuModel* framingMenu_;
  VirtualCameraRow* virtualCameraRow_ = nullptr;
  std::unique_ptr<FramingKeyMonitor> keys_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QPointer<QQuickWindow> main_;
  QPointer<QQuickWindow> clean_;
};

}  // namespace tavelin::app
