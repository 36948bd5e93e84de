// The shell's rules without a window: the framing keys, the menu "encuadre", the help texts,
// the record timer, the drop filter, the stage's chrome, the preview's gestures, the source row.
#include <QGuiApplication>

#include <cmath>

#include "app/FramingKeys.h"
#include "app/FramingMenu.h"
#include "app/PreviewGestures.h"
#include "app/StudioOperations.h"
#include "tests/app/support/ShellRig.h"

namespace tavelin::testing {
namespace {

using app::FramingKey;

// Each row goes through both steps of a key press: charactersIgnoringModifiers() turns the key
// code and the event's text into characters, then framingKeyAction() matches these against the
// modifiers. Caps lock gives "H" with no Shift flag and still flips horizontally, so Shift is
// judged by the flag and not by the letter's case.
TEST(FramingKeys, ModifiersMustMatchARowExactly) {
  struct Case {
    const char* name;
    int key;
    const char* text;
    Qt::KeyboardModifiers mods;
    // Empty when the key is no framing key, as for Ctrl+R, which belongs to recording.
    std::optional<FramingKey> action;
  };
  const Qt::KeyboardModifiers none{};
  const Case cases[] = {
      {"h", Qt::Key_H, "h", none, FramingKey::flipH},
      {"caps lock h", Qt::Key_H, "H", none, FramingKey::flipH},
      {"shift h", Qt::Key_H, "H", Qt::ShiftModifier, FramingKey::flipV},
      {"r", Qt::Key_R, "r", none, FramingKey::rotateRight},
      {"shift r", Qt::Key_R, "R", Qt::ShiftModifier, FramingKey::rotateLeft},
      {"ctrl =", Qt::Key_Equal, "=", Qt::ControlModifier, FramingKey::zoomIn},
      {"ctrl shift +", Qt::Key_Plus, "+", Qt::ControlModifier | Qt::ShiftModifier, FramingKey::zoomIn},
      {"h on the keypad flag", Qt::Key_H, "h", Qt::KeypadModifier, FramingKey::flipH},
      {"ctrl h", Qt::Key_H, "\x08", Qt::ControlModifier, std::nullopt},
      {"alt r", Qt::Key_R, "r", Qt::AltModifier, std::nullopt},
      {"ctrl r (record)", Qt::Key_R, "\x12", Qt::ControlModifier, std::nullopt},
      {"meta h", Qt::Key_H, "h", Qt::MetaModifier, std::nullopt},
      {"= alone", Qt::Key_Equal, "=", none, std::nullopt},
      {"ctrl +, no shift", Qt::Key_Plus, "+", Qt::ControlModifier, std::nullopt},
      {"ctrl - (menu only)", Qt::Key_Minus, "-", Qt::ControlModifier, std::nullopt},
      {"ctrl 0 (menu only)", Qt::Key_0, "0", Qt::ControlModifier, std::nullopt},
      {"space", Qt::Key_Space, " ", none, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so a failure needs the row's name to tell which of them
    // broke.
    SCOPED_TRACE(c.name);
    // With Ctrl held, the text of a letter is a control character ("\x08" for H, "\x12" for R);
    // fromLatin1 keeps it as one character, so the row passes on what the event would carry.
    EXPECT_EQ(app::framingKeyAction(app::charactersIgnoringModifiers(c.key, QString::fromLatin1(c.text)), c.mods),
              c.action);
  }
}

TEST(FramingMenu, ItemsInOrderWithTheirShortcuts) {
  std::vector<std::pair<std::string, std::string>> items;
  // A divider is told by its command and marked "—" here, because an empty shortcut alone would
  // not set it apart from rows such as "girar 90° · R".
  for (const app::FramingMenuRow& row : app::framingMenuTable())
    items.emplace_back(row.title, row.command == app::FramingCommand::divider ? "—" : row.shortcut);
  // The zoom rows carry a shortcut; the turn and flip rows name their key in the title and leave
  // the shortcut empty. Comparing the whole list fixes the order and the number of rows as well as
  // the texts.
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"ampliar", "Ctrl++"},
                       {"reducir", "Ctrl+-"},
                       {"tamaño real", "Ctrl+0"},
                       {"", "—"},
                       {"girar 90° · R", ""},
                       {"voltear horizontal · H", ""},
                       {"voltear vertical · Mayús+H", ""},
                       {"", "—"},
                       {"restablecer encuadre", ""},
                       {"ajustes de encuadre", ""},
                   }));
}

TEST(RecordTimer, MinutesAndSecondsSinceTheStart) {
  const QDateTime start(QDate(2026, 5, 4), QTime(10, 0, 0));
  struct Case {
    double seconds;
    const char* text;
  };
  // Seconds are cut, not rounded: 59.999 still reads 00:59. Minutes run on past the hour, so 6000
  // s is 100:00, and a start that lies 5 s after now reads 00:00 instead of a negative time.
  for (const Case& c : {Case{0, "00:00"}, Case{0.999, "00:00"}, Case{59, "00:59"}, Case{59.999, "00:59"},
                        Case{60, "01:00"}, Case{3600, "60:00"}, Case{6000, "100:00"}, Case{-5, "00:00"}}) {
    SCOPED_TRACE(c.seconds);
    // Rounded because a product such as 0.999 * 1000 may land just under 999 in binary, and a
    // plain cast would then lose a millisecond.
    const QDateTime now = start.addMSecs(int64_t(std::llround(c.seconds * 1000)));
    EXPECT_EQ(app::recordTimeText(app::elapsedRecordSeconds(start, now)), QString::fromLatin1(c.text));
  }
}

TEST(Stage, DropsKeepOnlyLUTFilesInTheirOrder) {
  // Extensions count in either case (.CUBE, .Zip). The picture goes, the web address goes although
  // it ends in .cube, and "/d/cube" goes because that is its name and not its extension.
  const QList<QUrl> urls = {QUrl::fromLocalFile("/d/uno.CUBE"), QUrl::fromLocalFile("/d/foto.png"),
                            QUrl::fromLocalFile("/d/pack.Zip"), QUrl("https://example.invalid/x.cube"),
                            QUrl::fromLocalFile("/d/cube"), QUrl::fromLocalFile("/d/dos.cube")};
  EXPECT_EQ(app::droppedLUTFiles(urls),
            (std::vector<std::filesystem::path>{"/d/uno.CUBE", "/d/pack.Zip", "/d/dos.cube"}));
  EXPECT_TRUE(app::droppedLUTFiles({QUrl::fromLocalFile("/d/foto.png")}).empty());
}

// Opening the panel changes the trailing side and leaves the bottom band, the radius and the
// stage's top and bottom as they were.
TEST(Stage, ChromeFollowsThePanelAlone) {
  const Chrome closed = app::stageChrome(false), open = app::stageChrome(true);
  EXPECT_EQ(closed.top, (Chrome::Band{0, 44, 0.12}));
  EXPECT_EQ(closed.bottom, (Chrome::Band{102, 104, 0.55}));
  EXPECT_EQ(closed.trailing, (Chrome::Band{0, 0, 0.3}));
  EXPECT_EQ(open.trailing, (Chrome::Band{340, 28, 0.9}));
  EXPECT_EQ(open.bottom, closed.bottom);
  for (const Chrome& c : {closed, open}) {
    EXPECT_EQ(c.radius, 24);
    EXPECT_EQ(c.stageTop, 72);
    EXPECT_EQ(c.stageBottom, 162);  // the bottom block: strip 86, spacing 14, buttons 46, padding 16
    EXPECT_EQ(c.stageMinScale, 0);
  }
  EXPECT_EQ(closed.stageTrailing, 0);
  // The same 340 as in the open trailing band. The snapshot tests also subtract it from the right
  // edge to find the panel's tabs, so a new panel width has to be changed there too.
  EXPECT_EQ(open.stageTrailing, 340);
}

TEST(PreviewGestures, WheelPinchAndRotation) {
  // A notched wheel's step pans as far as 8 points of trackpad scrolling.
  const app::WheelRequest notch = app::wheelRequest(0, 1, false, false);
  EXPECT_EQ(notch.kind, app::WheelRequest::Kind::pan);
  EXPECT_EQ(notch.dy, 8);
  // Trackpad deltas pass through unscaled, where the notched wheel's are multiplied by 8.
  const app::WheelRequest pad = app::wheelRequest(3, 8, true, false);
  EXPECT_EQ(pad.dx, 3);
  EXPECT_EQ(pad.dy, 8);
  // Ctrl and 50 points up: e^0.3; down: its inverse. Horizontal scrolling plays no part.
  const app::WheelRequest up = app::wheelRequest(40, 50, true, true), down = app::wheelRequest(0, -50, true, true);
  EXPECT_EQ(up.kind, app::WheelRequest::Kind::zoom);
  // The exponent is 0.006 per point, so 50 points give 0.3. Being exponential, equal scrolling up
  // and down multiplies to 1 and brings the zoom back.
  EXPECT_NEAR(up.zoomFactor, std::exp(0.3), 1e-12);
  EXPECT_NEAR(down.zoomFactor, 1 / std::exp(0.3), 1e-12);
  // With Ctrl, a notch is first turned into its 8 points, so one step zooms by e^0.048.
  EXPECT_NEAR(app::wheelRequest(0, 1, false, true).zoomFactor, std::exp(8 * 0.006), 1e-12);
  EXPECT_DOUBLE_EQ(app::magnifiedZoom(2, -0.5), 1);
  // Turning the fingers 10° counter-clockwise lowers the angle by 10.
  EXPECT_DOUBLE_EQ(app::rotatedStraighten(4, -10), -6);
}

class ShellRules : public ShellTest {};

TEST_F(ShellRules, HelpTextsNameTheirShortcuts) {
  start();
  app::CaptureModel& c = *shell->capture();
  EXPECT_EQ(c.photoHelp(), "foto · espacio");
  EXPECT_EQ(c.photoAccessibleName(), "hacer foto");
  EXPECT_EQ(c.recordHelp(), "grabar vídeo · Ctrl+R");
  EXPECT_EQ(c.recordAccessibleName(), "grabar vídeo");
  app::StageModel& s = *shell->stage();
  EXPECT_EQ(s.settingsHelp(), "ajustes · Ctrl+Alt+I");
  s.toggleSettingsPanel();
  EXPECT_EQ(s.settingsHelp(), "cerrar ajustes · Ctrl+Alt+I");
  s.toggleSettingsPanel();
  EXPECT_EQ(s.settingsHelp(), "ajustes · Ctrl+Alt+I");
}

TEST_F(ShellRules, SourceRowOnTheTestPhotoWithNoCameraKnown) {
  // Set before start(), so that the shell comes up with this permission.
  cameraAuth = CameraAuth::notDetermined;
  start();
  app::SourceRowModel& row = *shell->sourceRow();
  EXPECT_EQ(row.sourceIcon(), "photo");
  EXPECT_EQ(row.sourceName(), "foto de prueba");
  std::vector<QString> titles;
  for (const app::SourceMenuEntry& e : row.entries()) {
    // A divider's own title is empty, so it is given a visible mark for the comparison.
    titles.push_back(e.kind == app::SourceMenuEntry::Kind::divider ? QStringLiteral("—") : e.title);
    EXPECT_FALSE(e.checked);
  }
  EXPECT_EQ(titles, (std::vector<QString>{"foto de prueba", "—", "activar cámara"}));
  EXPECT_EQ(row.cleanOutputHelp(), "salida limpia (para compartir en llamadas)");
}

TEST_F(ShellRules, SourceLabelAsksForTheCameraUntilItIsAllowed) {
  cameraAuth = CameraAuth::notDetermined;
  start({"-testSource"});
  app::CaptureModel& c = *shell->capture();
  EXPECT_TRUE(c.sourceLabelShown());
  EXPECT_TRUE(c.cameraButtonShown());
  EXPECT_EQ(c.cameraLabel(), "permitir cámara");
  EXPECT_EQ(c.cameraHelp(), "pide acceso a la cámara");
  EXPECT_FALSE(c.credit().isEmpty());

  cameraAuth = CameraAuth::authorized;
  start({"-testSource"});
  EXPECT_EQ(shell->capture()->cameraLabel(), "usar cámara");

  cameraAuth = CameraAuth::denied;
  start({"-testSource"});
  // A refusal shows the same label as a question not yet asked; the help text is what differs,
  // pointing to the system's settings.
  EXPECT_EQ(shell->capture()->cameraLabel(), "permitir cámara");
  EXPECT_EQ(shell->capture()->cameraHelp(),
            "abre la configuración del sistema para dar permiso de cámara a Tavelin");
}

// trigger() takes a position in entries(), and the divider counts: 0 is the test photo, 1 the
// divider, and what stands at 2 and 3 depends on the cameras found.
TEST_F(ShellRules, SourceMenuStartsTheCameraChosen) {
  const CameraDevice usb{"usb", "Cámara USB"}, builtIn{"int", "Integrada"};
  cameraAuth = CameraAuth::authorized;
  start();
  shell->stage()->startUp();  // the boot finds no camera
  advance(0);
  app::SourceRowModel& row = *shell->sourceRow();
  const auto titles = [&] {
    std::vector<QString> out;
    for (const app::SourceMenuEntry& e : row.entries()) out.push_back(e.title);
    return out;
  };
  // An assertion that stops the test, since the positions triggered below mean something else if
  // the menu differs.
  ASSERT_EQ(titles(), (std::vector<QString>{"foto de prueba", "", "activar cámara"}));
  EXPECT_TRUE(studio->useTestSource());

  // "activar cámara" looks again and starts the camera plugged in meanwhile.
  cameras->setDevices({usb, builtIn});
  row.trigger(2);
  advance(0);
  EXPECT_TRUE(cameras->isRunning("usb"));
  EXPECT_FALSE(studio->useTestSource());
  EXPECT_EQ(row.sourceName(), "Cámara USB");
  // The cameras have taken the place of "activar cámara", in the order of setDevices(), so
  // position 2 is now the USB camera and 3 the built-in one.
  ASSERT_EQ(titles(), (std::vector<QString>{"foto de prueba", "", "Cámara USB", "Integrada"}));

  row.trigger(3);
  advance(0);
  EXPECT_TRUE(cameras->isRunning("int"));
  EXPECT_EQ(studio->deviceID(), "int");
  EXPECT_EQ(row.sourceName(), "Integrada");
  EXPECT_TRUE(row.entries()[3].checked);
  // The choice is also written to the settings, by the camera's ID and not its name.
  EXPECT_EQ(Studio::settings()->value("cameraID").toString(), "int");

  // The test photo, and back to the camera the menu names.
  row.trigger(0);
  EXPECT_TRUE(studio->useTestSource());
  row.trigger(3);
  advance(0);
  EXPECT_FALSE(studio->useTestSource());
  EXPECT_EQ(row.sourceName(), "Integrada");
}

TEST_F(ShellRules, PanelRequestsOpenThePanelAndTheSettingRemembersIt) {
  start();
  app::StageModel& s = *shell->stage();
  EXPECT_FALSE(s.panelOpen());  // no setting: closed
  app::requestPanel(*studio, ParamGroup::encuadre);
  EXPECT_TRUE(s.panelOpen());
  EXPECT_EQ(studio->panelRequest(), (PanelRequest{ParamGroup::encuadre, 1}));
  app::requestPanel(*studio, ParamGroup::encuadre);  // open already: stays open, a new request
  EXPECT_TRUE(s.panelOpen());
  // The group is the same as before, so the count, now 2, is what tells the second request from
  // the first.
  EXPECT_EQ(studio->panelRequest().n, 2);
  s.toggleSettingsPanel();
  EXPECT_FALSE(Studio::settings()->value("panelOpen").toBool());
  // Opened again so that the setting holds true when the next start() reads it; the test began
  // with no setting, which means closed.
  s.toggleSettingsPanel();
  start();  // the next launch
  EXPECT_TRUE(shell->stage()->panelOpen());
}

}  // namespace
}  // namespace tavelin::testing

// InitGoogleTest() comes first and takes its own flags out of argv, so Qt sees what remains.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);  // offscreen: these tests open no window
  return RUN_ALL_TESTS();
}
