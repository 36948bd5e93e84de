// The program tavelin: the application model on the Qt event loop with its two windows, the
// main window (the stage over the live picture) and the clean output window opened on request.
// It ends when the main window closes, and cleanly on SIGINT or SIGTERM.
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "app/Shell.h"
#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "studio/QtMainLoop.h"
#include "studio/Studio.h"

namespace {

int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

int main(int argc, char** argv) {
  tavelin::base::makeStdoutLineBuffered();
  tavelin::base::setLaunchArguments(argc, argv);
  QGuiApplication app(argc, argv);
  tavelin::app::Shell::prepareApplication();

  // A signal only writes a byte; the event loop reads it and quits.
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier quitNotifier(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&app] {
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

  tavelin::QtMainLoop mainLoop;
  int status = 0;
  {
    tavelin::app::Shell shell(tavelin::Studio::shared());
    QQuickWindow* window = shell.openMainWindow();
    if (!window) return 1;
    // Closing the main window ends the program, the clean output window with it.
    QObject::connect(window, &QWindow::visibleChanged, &app, [&app](bool visible) {
      if (!visible) app.quit();
    });
    status = app.exec();
    shell.closeWindows();  // hidden before they go, so no render thread is left drawing
  }
  tavelin::Studio::endShared();
  return status;
}
