// The shell on a test studio, driven as a user drives it: a studio on a hand-moved clock in a
// home of its own (the bundle's test photo as its source), the real main window under the
// tests' X display, and helpers that find items by objectName, send keys, clicks, wheel steps
// and drops to the window, and write screenshots to build/test-output/app/.
#pragma once

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Shell.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {

inline std::filesystem::path appOutput() {
  const auto dir = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "app";
  std::filesystem::create_directories(dir);
  return dir;
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest()
      : home("app." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  ~ShellTest() override {
    if (shell) shell->closeWindows();
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    studio.reset();
  }

  // A studio started with these arguments, and the shell on it (no window yet).
  app::Shell& start(std::vector<std::string> arguments = {}, StudioHooks hooks = {},
                    VirtualCamera* virtualCamera = nullptr) {
    arguments.insert(arguments.begin(), "tavelin");
    Studio::Services s;
    s.arguments = std::move(arguments);
    s.main = mainThread ? mainThread : std::make_shared<ManualMainThread>(clock);
    s.console = [this](std::string_view line) { lines.emplace_back(line); };
    s.box.faces = idleFaceTracker(clock);
    s.camera = [this] {
      return std::make_unique<CameraManager>(cameras, std::make_unique<NoMicrophone>(),
                                             std::make_unique<ManualScheduler>(clock),
                                             [this](std::string_view line) { lines.emplace_back(line); });
    };
    s.cameraAuthorization = [this] { return cameraAuth; };
    s.hooks = std::move(hooks);
    studio = std::make_unique<Studio>(std::move(s));
    app::Shell::Services services;
    services.virtualCamera = virtualCamera;
    services.capture.now = [this] { return wallClock; };
    // A stand-in for the studio's capture: it counts photos and keeps a recording's state.
    services.capture.takePhoto = [this] { ++photos; };
    services.capture.toggleRecording = [this] {
      recording = recording.on ? app::CaptureModel::Recording{} : app::CaptureModel::Recording{true, wallClock};
      shell->capture()->recordingDidChange();
    };
    services.capture.recording = [this] { return recording; };
    shell = std::make_unique<app::Shell>(*studio, std::move(services));
    return *shell;
  }

  // The main window, shown and drawn once.
  QQuickWindow& openMain() {
    QQuickWindow* w = shell->openMainWindow();
    EXPECT_NE(w, nullptr);
    activate(*w);
    settle();
    return *w;
  }
  // Shown and made the key window (the display has no window manager to do it).
  static void activate(QWindow& w) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
  }

  // Lets the event loop run (animations, the preview's frames) for `ms`.
  void settle(int ms = 100) { QTest::qWait(ms); }
  // Lets it run until `done` holds, at most `ms` (a busy machine runs late); whether it held.
  bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(20);
    return done();
  }
  // Moves the studio's clock; its posted work runs.
  void advance(double seconds) {
    clock->advanceTo(clock->now + seconds);
    settle(0);
  }

  QQuickItem* find(const char* name, QQuickWindow* in = nullptr) {
    QQuickWindow* w = in ? in : shell->mainWindow();
    if (!w) return nullptr;
    return w->findChild<QQuickItem*>(QString::fromLatin1(name));
  }
  // The item's centre in window coordinates.
  static QPoint centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // Lets the window lay out and draw once more: an item that just appeared in a Row or a Repeater
  // is placed at the next polish, so a click before it can land where the item is not yet.
  void drawnOnce(QQuickWindow& w) {
    std::atomic<bool> swapped = false;
    const auto c = QObject::connect(&w, &QQuickWindow::frameSwapped, &w, [&] { swapped = true; }, Qt::DirectConnection);
    w.update();
    waitUntil([&] { return swapped.load(); }, 2000);
    QObject::disconnect(c);
  }
  // Items by objectName through the visual tree (a Loader's item is not its QObject child).
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* c : root->childItems())
      if (QQuickItem* hit = findIn(c, name)) return hit;
    return nullptr;
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QQuickWindow* w = item->window();
    ASSERT_NE(w, nullptr);
    // A Repeater may make its delegates anew meanwhile: then the item is found again by name.
    const QPointer<QQuickItem> held(item);
    const QString name = item->objectName();
    drawnOnce(*w);
    if (!held) item = findIn(w->contentItem(), name);
    ASSERT_NE(item, nullptr) << name.toStdString() << " went away before the click";
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre(item));
    settle(50);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, QWindow* w = nullptr) {
    QTest::keyClick(w ? w : shell->mainWindow(), k, mods);
    settle(20);
  }

  // Drags the files over the window and drops them at its centre; true when the drop was taken.
  // With a name, the window is shot while the files are over it.
  bool dropFiles(const std::vector<std::filesystem::path>& files, const std::string& shotWhileOver = {}) {
    QQuickWindow* w = shell->mainWindow();
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    mime.setUrls(urls);
    const QPoint at(w->width() / 2, w->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    dropOverlayShownDuringDrag = shell->stage()->dropping();
    if (!shotWhileOver.empty()) screenshot(*w, shotWhileOver);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    settle(20);
    return drop.isAccepted() && drop.dropAction() != Qt::IgnoreAction;
  }

  static void writeText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_FALSE(base::writeFileAtomically(path, text));
  }

  // The window as it is on screen, written to build/test-output/app/<name>.png.
  QImage screenshot(QQuickWindow& w, const std::string& name) {
    settle(50);
    QImage image = w.grabWindow().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(QString::fromStdString((appOutput() / (name + ".png")).string())));
    return image;
  }

  // The whole window as main-<name>.png, and the bottom of the stage, where the capture
  // controls sit, as capture-<name>.png.
  void captureControlsShot(QQuickWindow& w, const std::string& name) {
    const QImage whole = screenshot(w, "main-" + name);
    const QImage part = whole.copy(w.width() / 2 - 260, w.height() - 200, 520, 200);
    EXPECT_TRUE(part.save(QString::fromStdString((appOutput() / ("capture-" + name + ".png")).string())));
  }

  StudioHome home;
  std::shared_ptr<ManualScheduler::Clock> clock = std::make_shared<ManualScheduler::Clock>();
  std::shared_ptr<devices::FakeCameraBackend> cameras = std::make_shared<devices::FakeCameraBackend>();
  CameraAuth cameraAuth = CameraAuth::notDetermined;
  QDateTime wallClock = QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0));
  std::vector<std::string> lines;
  bool dropOverlayShownDuringDrag = false;
  int photos = 0;
  app::CaptureModel::Recording recording;
  std::shared_ptr<base::MainThread> mainThread;  // the ManualMainThread of `clock` when none
  std::unique_ptr<Studio> studio;
  std::unique_ptr<app::Shell> shell;
};

}  // namespace tavelin::testing
