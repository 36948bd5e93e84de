// The windows as a user meets them: the main window's size, the side panel and its shortcut,
// the clean output window, the framing keys and menu shortcuts, the LUT drop, and screenshots
// of each state in build/test-output/app/.
#include <QQmlComponent>
#include <QQmlEngine>

#include <xcb/xcb.h>

#include <cmath>

#include "tests/app/support/AppTestMain.h"
#include "tests/app/support/ShellRig.h"
#include "tests/vcam/support/VcamFakes.h"

namespace tavelin::testing {
namespace {

namespace fs = std::filesystem;

int visibleWindowsTitled(const QString& title) {
  int n = 0;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && w->title() == title) ++n;
  return n;
}

// The smallest size the window asks the desktop's window manager to keep (WM_NORMAL_HINTS).
QSize minimumSizeHint(QWindow& w) {
  QSize size;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return size;
  auto cookie = xcb_get_property(c, 0, xcb_window_t(w.winId()), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    constexpr uint32_t kMinSize = 1u << 4;
    if (xcb_get_property_value_length(reply) >= 7 * 4 && (hints[0] & kMinSize)) size = QSize(int(hints[5]), int(hints[6]));
    free(reply);
  }
  xcb_disconnect(c);
  return size;
}

TEST_F(ShellTest, MainWindowOpensAt1300By820AndKeepsItsMinimum) {
  start();
  QQuickWindow& w = openMain();
  EXPECT_EQ(w.title(), QString("Tavelin"));
  EXPECT_EQ(w.size(), QSize(1300, 820));
  EXPECT_EQ(w.minimumSize(), QSize(820, 540));
  EXPECT_NE(find("preview"), nullptr);
  for (const char* slot : {"focusGuideSlot", "presetStripSlot", "framingHintSlot", "framingChipSlot",
                           "controlsPanelSlot", "virtualCameraRowSlot"})
    EXPECT_NE(find(slot), nullptr) << slot;
  EXPECT_EQ(find("presetStripSlot")->height(), 86);
  // The bottom block is as tall as its content, the stage inset the renderer keeps free.
  QQuickItem* block = find("bottomBlock");
  EXPECT_EQ(w.height() - block->mapToScene(QPointF(0, 0)).y(), 162);
  EXPECT_EQ(minimumSizeHint(w), QSize(820, 540));
}

TEST_F(ShellTest, SettingsShortcutTogglesThePanelAndItsHelp) {
  start();
  QQuickWindow& w = openMain();
  const int writes = shell->stage()->chromeWrites();
  key(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(shell->stage()->panelOpen());
  EXPECT_EQ(shell->stage()->settingsHelp(), "cerrar ajustes · Ctrl+Alt+I");
  EXPECT_EQ(shell->stage()->chromeWrites(), writes + 1);
  EXPECT_TRUE(waitUntil([&] { return std::abs(find("sidePanel")->x() - (w.width() - 340)) < 0.5; }));
  screenshot(w, "main-panel-open");
  key(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(shell->stage()->panelOpen());
  EXPECT_EQ(shell->stage()->settingsHelp(), "ajustes · Ctrl+Alt+I");
  // Resizing alone leaves the chrome as it is.
  const int after = shell->stage()->chromeWrites();
  w.resize(1000, 700);
  settle(200);
  EXPECT_EQ(shell->stage()->chromeWrites(), after);
}

TEST_F(ShellTest, CleanOutputOpensOnceAndADoubleClickTogglesFullScreen) {
  start();
  openMain();
  shell->stage()->setPanelOpen(true);
  QQuickItem* panel = find("sidePanel");
  EXPECT_TRUE(waitUntil([&] { return std::abs(panel->x() - (panel->parentItem()->width() - 340)) < 0.5; }));
  click(find("cleanOutputButton"));
  QQuickWindow* clean = shell->cleanWindow();
  ASSERT_NE(clean, nullptr);
  activate(*clean);
  EXPECT_EQ(clean->title(), QString("Tavelin · salida limpia"));
  EXPECT_EQ(clean->size(), QSize(1280, 720));
  click(find("cleanOutputButton"));
  EXPECT_EQ(shell->cleanWindow(), clean);
  EXPECT_EQ(visibleWindowsTitled("Tavelin · salida limpia"), 1);
  settle(700);
  screenshot(*clean, "clean-window");

  QTest::mouseDClick(clean, Qt::LeftButton, Qt::NoModifier, QPoint(640, 360));
  EXPECT_TRUE(waitUntil([&] { return clean->visibility() == QWindow::FullScreen; }));
  QTest::mouseDClick(clean, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  EXPECT_TRUE(waitUntil([&] { return clean->visibility() != QWindow::FullScreen; }));

  // Closed by the user, it goes; the next press opens a new one.
  clean->close();
  EXPECT_TRUE(waitUntil([&] { return shell->cleanWindow() == nullptr; }));
  click(find("cleanOutputButton"));
  EXPECT_NE(shell->cleanWindow(), nullptr);
  EXPECT_EQ(visibleWindowsTitled("Tavelin · salida limpia"), 1);
}

TEST_F(ShellTest, FramingKeysAndMenuShortcutsActOnceEach) {
  start();
  QQuickWindow& w = openMain();
  ASSERT_TRUE(waitUntil([&] { return shell->framingKeys().installed(); }));  // the start-up installs them
  const auto framing = [&] { return studio->framing(); };

  key(Qt::Key_H);
  EXPECT_TRUE(framing().flipH);
  key(Qt::Key_H, Qt::ShiftModifier);
  EXPECT_TRUE(framing().flipV);
  key(Qt::Key_R);
  EXPECT_EQ(framing().quarter, 1);
  key(Qt::Key_R, Qt::ShiftModifier);
  EXPECT_EQ(framing().quarter, 0);
  key(Qt::Key_H, Qt::ControlModifier);  // passed on: nothing frames
  key(Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(framing().flipH);
  EXPECT_EQ(framing().quarter, 0);

  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(framing().zoom, 1.25);
  key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(framing().zoom, 1.25 * 1.25);
  key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(framing().zoom, 1.25 * 1.25 * 0.8);
  key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(framing().zoom, 1.0);

  // A key typed into a text field goes to the field.
  QQmlComponent field(&shell->engine());
  field.setData("import QtQuick.Controls\nTextField { objectName: \"nameField\"; width: 200 }", QUrl());
  auto* input = qobject_cast<QQuickItem*>(field.create());
  ASSERT_NE(input, nullptr) << field.errorString().toStdString();
  input->setParentItem(w.contentItem());
  input->forceActiveFocus();
  settle(50);
  const Framing before = framing();
  key(Qt::Key_H);
  key(Qt::Key_R);
  key(Qt::Key_H, Qt::ShiftModifier);
  key(Qt::Key_Space);
  EXPECT_EQ(input->property("text").toString(), "hrh ");  // the test keys carry no shifted text
  EXPECT_EQ(framing(), before);
  EXPECT_EQ(photos, 0);  // the space went to the field, not to the photo button
  delete input;
}

TEST_F(ShellTest, FramingKeysServeTheCleanWindowToo) {
  start();
  openMain();
  ASSERT_TRUE(waitUntil([&] { return shell->framingKeys().installed(); }));
  shell->openCleanOutput();
  activate(*shell->cleanWindow());
  key(Qt::Key_R, Qt::NoModifier, shell->cleanWindow());
  EXPECT_EQ(studio->framing().quarter, 1);
  key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, shell->cleanWindow());
  EXPECT_DOUBLE_EQ(studio->framing().zoom, 1.25);
}

TEST_F(ShellTest, DroppedCubeImportsAndAPictureIsRefused) {
  start();
  openMain();
  const fs::path drops = home.root / "drops";
  fs::create_directories(drops);
  writeText(drops / "Verano.CUBE", cubeText(0.4));
  writeText(drops / "foto.png", "not a lut");

  EXPECT_FALSE(dropFiles({drops / "foto.png"}));
  EXPECT_TRUE(dropOverlayShownDuringDrag);
  EXPECT_FALSE(shell->stage()->dropping());
  EXPECT_TRUE(studio->userLUTs().empty());

  EXPECT_TRUE(waitUntil([&] { return find("preview")->opacity() == 1; }));  // faded in, for the shot
  EXPECT_TRUE(dropFiles({drops / "foto.png", drops / "Verano.CUBE"}, "main-drop-over"));
  EXPECT_EQ(studio->userLUTs(), (NameList{"verano"}));
  EXPECT_EQ(studio->look().lut, "verano");
  EXPECT_EQ(lines.back(), "tavelin: luts importados [\"verano\"] fallidos 0");
}

// A wheel step at the window's centre: pixels (trackpad) when `precise`, else notches of 120.
void wheel(QWindow& w, QPoint delta, bool precise, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QPointF at(w.width() / 2.0, w.height() / 2.0);
  QWheelEvent event(at, w.mapToGlobal(at), precise ? delta : QPoint(), precise ? QPoint() : delta * 120, Qt::NoButton,
                    mods, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&w, &event);
}

void gesture(QWindow& w, Qt::NativeGestureType type, double value) {
  const QPointF at(w.width() / 2.0, w.height() / 2.0);
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, w.mapToGlobal(at), value, {});
  QCoreApplication::sendEvent(&w, &event);
}

TEST_F(ShellTest, WheelPinchAndRotationOnTheMainPreviewOnly) {
  start();
  QQuickWindow& w = openMain();
  const auto zoom = [&] { return studio->framing().zoom; };
  // Ctrl and 50 points up on a trackpad: e^0.3; the same down: back.
  wheel(w, {0, 50}, true, Qt::ControlModifier);
  EXPECT_NEAR(zoom(), std::exp(0.3), 1e-9);
  wheel(w, {0, -50}, true, Qt::ControlModifier);
  EXPECT_NEAR(zoom(), 1, 1e-9);
  // A notched wheel's step counts as 8 points.
  wheel(w, {0, 1}, false, Qt::ControlModifier);
  EXPECT_NEAR(zoom(), std::exp(8 * 0.006), 1e-9);
  // A pinch of -0.5 halves the zoom asked for (then held at 1); a rotation turns the picture back.
  key(Qt::Key_Equal, Qt::ControlModifier);
  const double before = zoom();
  gesture(w, Qt::ZoomNativeGesture, -0.5);
  EXPECT_NEAR(zoom(), std::max(1.0, before * 0.5), 1e-9);
  gesture(w, Qt::RotateNativeGesture, 10);
  EXPECT_DOUBLE_EQ(studio->framing().straighten, 10);
  // A plain click with no layer being aimed changes nothing.
  const Framing framed = studio->framing();
  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  settle(20);
  EXPECT_EQ(studio->framing(), framed);

  // The clean output only shows the picture.
  shell->openCleanOutput();
  QQuickWindow& clean = *shell->cleanWindow();
  activate(clean);
  wheel(clean, {0, 50}, true, Qt::ControlModifier);
  gesture(clean, Qt::ZoomNativeGesture, 0.5);
  gesture(clean, Qt::RotateNativeGesture, 10);
  EXPECT_EQ(studio->framing(), framed);
}

TEST_F(ShellTest, ZoomSnapsToOneAndItsHintStaysWhileTheGesturesGoOn) {
  start();
  QQuickWindow& w = openMain();
  wheel(w, {0, 4}, true, Qt::ControlModifier);  // e^0.024: close enough to 1 to be 1
  EXPECT_EQ(studio->framing().zoom, 1);
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(studio->framingHint(), zoomText(1.25));
  advance(0.6);
  wheel(w, {0, 50}, true, Qt::ControlModifier);
  EXPECT_EQ(studio->framingHint(), zoomText(studio->framing().zoom));
  advance(0.6);  // 1.2 s after the first step, 0.6 s after the last
  EXPECT_TRUE(studio->framingHint());
  advance(0.4);
  EXPECT_FALSE(studio->framingHint());
}

// A press at `from`, moves in `steps` to `to`, and the release there.
void drag(QWindow& w, QPoint from, QPoint to, int steps = 4) {
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(&w, from + (to - from) * i / steps);
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, to);
  QTest::qWait(20);
}

TEST_F(ShellTest, ADragPansTheZoomedPicture) {
  start();
  QQuickWindow& w = openMain();
  for (int i = 0; i < 3; ++i) key(Qt::Key_Equal, Qt::ControlModifier);
  const Framing zoomed = studio->framing();
  const QPoint mid(w.width() / 2, w.height() / 2);
  drag(w, mid, mid + QPoint(-120, 60));
  const Framing panned = studio->framing();
  EXPECT_NE(panned.panX, zoomed.panX);
  EXPECT_NE(panned.panY, zoomed.panY);
  EXPECT_EQ(panned.zoom, zoomed.zoom);
  // The same drag back returns the picture close to where it was (the pointer moves in whole
  // points).
  drag(w, mid + QPoint(-120, 60), mid);
  EXPECT_LT(std::abs(studio->framing().panX - zoomed.panX), std::abs(panned.panX - zoomed.panX) / 20);
  EXPECT_LT(std::abs(studio->framing().panY - zoomed.panY), std::abs(panned.panY - zoomed.panY) / 20);
}

// The stage of the 1300×820 window between its bands (72 points at the top, 162 at the foot),
// beside the side panel when it is open: a square picture fills its height, centred in it.
TEST_F(ShellTest, AClickAimsTheFocusZoneAtThePictureInTheStage) {
  struct Case {
    const char* name;
    bool panelOpen;
    QPoint stageCentre;
  };
  const Case cases[] = {
      {"panel closed", false, {650, 72 + 586 / 2}},
      {"panel open", true, {(1300 - 340) / 2, 72 + 586 / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    shell->stage()->setPanelOpen(c.panelOpen);
    QQuickWindow& w = openMain();
    ASSERT_EQ(w.size(), QSize(1300, 820));
    studio->setAspect(FrameAspect::square);
    studio->addLayer(LayerKind::desenfoque);
    const Uuid id = studio->look().layers.back().id;
    studio->setFocusLayer(id);
    ASSERT_TRUE(waitUntil([&] { return studio->box().chrome() == app::stageChrome(c.panelOpen); }));

    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, c.stageCentre);
    settle(20);
    EXPECT_NEAR(studio->layer(id)->value("x"), 0.5, 0.01);
    EXPECT_NEAR(studio->layer(id)->value("y"), 0.5, 0.01);
    EXPECT_EQ(studio->focusTick(), 1);
    // A drag moves the zone with the pointer; the framing stays.
    const Framing framed = studio->framing();
    drag(w, c.stageCentre, c.stageCentre + QPoint(117, -117));
    EXPECT_NEAR(studio->layer(id)->value("x"), 0.7, 0.01);
    EXPECT_NEAR(studio->layer(id)->value("y"), 0.3, 0.01);
    EXPECT_EQ(studio->framing(), framed);
    EXPECT_TRUE(waitUntil([&] { return find("preview")->opacity() == 1; }));
    screenshot(w, std::string("main-square-in-stage-") + (c.panelOpen ? "panel" : "closed"));
    shell->closeWindows();
  }
}

TEST_F(ShellTest, SpaceTakesAPhotoExceptWhileRecordingAndTheTimerCounts) {
  start();
  QQuickWindow& w = openMain();
  settle(1200);  // the fade-in
  captureControlsShot(w, "rest");
  // Between shots the photo button is drawn at its full size.
  auto* face = find("photoButton")->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->scale(), 1.0);
  key(Qt::Key_Space);
  EXPECT_EQ(photos, 1);
  click(find("photoButton"));
  EXPECT_EQ(photos, 2);

  key(Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(recording.on);
  app::CaptureModel& c = *shell->capture();
  EXPECT_EQ(c.recordHelp(), "parar · Ctrl+R");
  EXPECT_EQ(c.recordAccessibleName(), "parar");
  EXPECT_EQ(find("photoButton")->opacity(), 0.4);
  key(Qt::Key_Space);
  click(find("photoButton"));
  EXPECT_EQ(photos, 2);

  QQuickItem* timer = find("recTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isVisible());
  const auto shown = [&] { return find("recTime")->property("text").toString(); };
  EXPECT_EQ(shown(), "00:00");
  for (const auto& [at, text] : {std::pair{59, "00:59"}, std::pair{60, "01:00"}}) {
    wallClock = recording.start.addSecs(at);
    EXPECT_TRUE(waitUntil([&] { return shown() == text; })) << at << ": " << shown().toStdString();  // the next second's update
  }
  QTest::mouseMove(&w, QPoint(w.width() / 2, w.height() / 2));  // off the buttons: no help text over them
  settle(400);  // the mark has turned into a square
  captureControlsShot(w, "recording");

  key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(recording.on);
  EXPECT_EQ(c.recordHelp(), "grabar vídeo · Ctrl+R");
  EXPECT_FALSE(timer->isVisible());
  key(Qt::Key_Space);
  EXPECT_EQ(photos, 3);
}

TEST_F(ShellTest, ToastShowsOverTheStage) {
  start();
  QQuickWindow& w = openMain();
  settle(1200);
  studio->showToast("encuadre restablecido");
  settle(400);
  EXPECT_EQ(find("toastText")->property("text").toString(), "encuadre restablecido");
  EXPECT_TRUE(find("toast")->isVisible());
  screenshot(w, "main-toast");
}

TEST_F(ShellTest, VirtualCameraRowAtTheFootOfTheSidePanel) {
  // A client run from outside the install prefix, with no virtual device: it asks to install.
  QTemporaryDir dir;
  auto vcamClock = std::make_shared<ManualScheduler::Clock>();
  DesktopCalls desktop;
  VirtualCamera::Services vs;
  vs.extensions = std::make_shared<FakeExtensionManager>();
  vs.extensionIdentifier = "io.tavelin.test.CameraExtension";
  vs.inApplicationsFolder = [] { return false; };
  vs.embeddedExtensionVersion = [] { return std::optional<std::string>("1"); };
  vs.devices = std::make_shared<FakeDeviceClient>();
  vs.settings = std::make_shared<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
  vs.main = std::make_shared<ManualMainThread>(vcamClock, kWallEpoch);
  vs.desktop = desktop.desktop();
  vs.extensionSettingsFolder = dir.filePath("systemd").toStdString();
  VirtualCamera cam(std::move(vs));
  start({}, {}, &cam);
  shell->stage()->setPanelOpen(true);
  QQuickWindow& w = openMain();
  cam.start(std::weak_ptr<FrameBox>{});
  vcamClock->advanceTo(0);
  settle(1200);

  EXPECT_EQ(find("virtualCameraState")->property("text").toString(), QString::fromStdString(cam.stateText()));
  EXPECT_FALSE(find("virtualCameraSwitch")->isEnabled());
  QQuickItem* action = find("virtualCameraAction");
  ASSERT_TRUE(action->isVisible());
  click(action);
  ASSERT_EQ(desktop.calls.size(), 1u);
  EXPECT_EQ(desktop.calls[0].rfind("reveal ", 0), 0u);
  // The row sits under the source row, inside the panel.
  EXPECT_GT(find("virtualCameraRow")->mapToScene({0, 0}).y(), find("sourceRow")->mapToScene({0, 0}).y());
  EXPECT_LE(find("virtualCameraRow")->mapToScene({0, find("virtualCameraRow")->height()}).y(), w.height());
  screenshot(w, "main-panel-virtual-camera");
}

}  // namespace
}  // namespace tavelin::testing

TAVELIN_APP_TEST_MAIN(240)
