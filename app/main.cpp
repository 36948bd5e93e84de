// The program tavelin: the application model on the Qt event loop with its two windows, the
// main window (the stage over the live picture) and the clean output window opened on request.
// With "-snapshot FOLDER" it writes a picture of the stage per look and ends by itself.
// It ends when the main window closes, and cleanly on SIGINT or SIGTERM. With "-headless" it
// runs the model alone, without a display: console lines only, until a signal ends it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "app/Shell.h"
#include "app/SnapshotStill.h"
#include "capture/DepthField.h"
#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "studio/QtMainLoop.h"
#include "studio/Snapshot.h"
#include "studio/Studio.h"
#include "vcam/VirtualCamera.h"

namespace {

int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);  // async-signal-safe
}

// A signal only writes a byte; the event loop reads it and quits.
std::unique_ptr<QSocketNotifier> quitOnSignals(QCoreApplication& app) {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [&app] {
    char byte;
    while (::read(quitPipe[0], &byte, 1) > 0) {
    }
    app.quit();
  });
  struct sigaction action {};
  action.sa_handler = requestQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return notifier;
}

int runHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto quit = quitOnSignals(app);
  if (!quit) return 1;
  tavelin::QtMainLoop mainLoop;
  tavelin::base::mainQueue().async([] { tavelin::Studio::shared(); });
  const int status = app.exec();
  tavelin::Studio::endShared();
  tavelin::DepthField::shared().stop();
  return status;
}

int runWindowed(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  tavelin::app::Shell::prepareApplication();
  const auto quit = quitOnSignals(app);
  if (!quit) return 1;

  tavelin::QtMainLoop mainLoop;
  int status = 0;
  {
    tavelin::Studio& studio = tavelin::Studio::shared();
    tavelin::app::Shell::Services services;
    services.virtualCamera = &tavelin::VirtualCamera::shared();
    services.startUp.push_back([&studio] { tavelin::VirtualCamera::shared().start(studio.sharedBox()); });
    services.becameActive.push_back([] { tavelin::VirtualCamera::shared().refresh(); });
    tavelin::app::Shell shell(studio, std::move(services));
    QQuickWindow* window = shell.openMainWindow();
    if (!window) return 1;
    // Closing the main window ends the program, the clean output window with it.
    QObject::connect(window, &QWindow::visibleChanged, &app, [&app](bool visible) {
      if (!visible) app.quit();
    });
    if (const auto folder = tavelin::snapshotDirectoryArgument(studio.arguments())) {
      tavelin::SnapshotStage stage;
      stage.boot = [&studio] { studio.boot(); };
      stage.startVirtualCamera = [&studio] { tavelin::VirtualCamera::shared().start(studio.sharedBox()); };
      stage.write = [&shell](const std::filesystem::path& path, bool panel, tavelin::ParamGroup group) {
        return tavelin::app::writeSnapshotStage(shell, path, panel, group);
      };
      stage.quit = [&app](int code) { app.exit(code); };
      tavelin::base::mainQueue().async([&studio, dir = *folder, stage = std::move(stage)]() mutable {
        tavelin::runSnapshotMode(studio, dir, std::move(stage));
      });
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { tavelin::VirtualCamera::shared().willTerminate(); });
    status = app.exec();
    shell.closeWindows();  // hidden before they go, so no render thread is left drawing
  }
  tavelin::Studio::endShared();
  // The depth field outlives the studio; its passes end here, before the program's teardown.
  tavelin::DepthField::shared().stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tavelin::base::makeStdoutLineBuffered();
  tavelin::base::setLaunchArguments(argc, argv);
  if (tavelin::base::hasLaunchArgument("-headless")) return runHeadless(argc, argv);
  return runWindowed(argc, argv);
}
