// The virtual camera client's state machine against a fake extension service, device interface,
// clock, settings and install location: every transition, its console line, and the mended faults.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "platform/sysext/ExtensionManager.h"
#include "tests/vcam/support/VcamFakes.h"
#include "tests/vcam/support/VcamTestSupport.h"
#include "vcam/VirtualCamera.h"
#include "vcam/VirtualCameraRow.h"

namespace tavelin {
namespace {

using testing::FakeDeviceClient;
using testing::FakeExtensionManager;
using Kind = VirtualCamera::Kind;
using sysext::ExtensionProperties;
using sysext::RequestKind;

// State lines carry this prefix; the feed's "conectada" and "desconectada" lines do not. As it is
// a plain char pointer, two such pointers cannot be added, so the tests below wrap one side in
// std::string before joining it to a literal.
constexpr const char* kArrow = "tavelin: cámara virtual → ";

// Builds one copy as the extension service would report it. The flags are independent: a copy that
// is enabled and also uninstalling, entry("4", true, false, true), is a case of its own below and
// counts as no copy at all.
ExtensionProperties entry(std::string version, bool enabled, bool awaiting = false, bool uninstalling = false) {
  ExtensionProperties p;
  // Has to stay the identifier that make() hands the client as its own extension.
  p.identifier = "io.tavelin.test.CameraExtension";
  p.bundleVersion = std::move(version);
  p.enabled = enabled;
  p.awaitingUserApproval = awaiting;
  p.uninstalling = uninstalling;
  return p;
}

// The domain decides how a code reads. Code 4 in the default domain means the extension is missing
// from the app, while error(4, "sin espacio", "posix") has only its description to show.
sysext::RequestError error(int code, std::string description = "detalle", std::string domain = sysext::kErrorDomain) {
  return {std::move(domain), code, std::move(description)};
}

// One client on fakes, its console lines kept.
class Harness {
 public:
  // The client goes before anything else, because its callbacks read inApps and embedded through
  // this harness and it works on the fakes held here.
  ~Harness() { cam.reset(); }

  // Builds the client from the fields set so far. savedSwitch and relaunchedAgo are read once,
  // here, so a test must set them earlier. inApps and embedded are read through callbacks and can
  // still change afterwards, as the poll test does when it moves the app out of its prefix.
  void make() {
    settings = std::make_shared<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    // Written before the client exists, so that it finds the values as an earlier run would have
    // left them. An unset option leaves its key out of the file.
    if (savedSwitch) settings->setValue("virtualCam", *savedSwitch);
    // Stored as a moment, not an age: with relaunchedAgo at 30 the file holds the fake wall time
    // minus 30 s. The age then grows as a test advances the clock.
    if (relaunchedAgo) settings->setValue("vcamRelaunchAt", main->now() - *relaunchedAgo);
    VirtualCamera::Services s;
    s.extensions = extensions;
    s.extensionIdentifier = "io.tavelin.test.CameraExtension";
    s.inApplicationsFolder = [this] { return inApps; };
    s.embeddedExtensionVersion = [this] { return embedded; };
    s.devices = devices;
    s.settings = settings;
    s.main = main;
    s.desktop = desktop.desktop();
    s.extensionSettingsFolder = "/home/ana/.config/systemd/user";
    cam = std::make_unique<VirtualCamera>(std::move(s));
  }
  // Runs what is due now, or within `seconds`.
  void run(double seconds = 0) { clock->advanceTo(clock->now + seconds); }
  // The picture source is an empty weak_ptr, so these tests can follow states, requests and the
  // connection but not frames. The run afterwards handles what is due at once without moving the
  // clock, so the first poll is still a full 3 s away.
  void start() {
    cam->start(std::weak_ptr<FrameBox>{});
    run();
  }
  // Answers the oldest open request of a kind.
  void answer(RequestKind kind, const std::function<void(sysext::RequestCallbacks&)>& f) {
    // Taking the request removes it from the open ones, so a later pending() counts what is still
    // unanswered or newly sent. The ASSERT leaves this helper alone, not the calling test, which
    // goes on with the failure recorded.
    auto r = extensions->take(kind);
    ASSERT_TRUE(r) << "no open request";
    f(r->callbacks);
    // Lets work the callback queued for the main thread happen before the test looks at the state.
    run();
  }
  void found(std::vector<ExtensionProperties> list) {
    answer(RequestKind::properties, [&](auto& c) { c.foundProperties(list); });
  }
  void finished(sysext::RequestResult result) {
    answer(RequestKind::activation, [&](auto& c) { c.finished(result); });
  }
  void failed(RequestKind kind, const sysext::RequestError& e) {
    answer(kind, [&](auto& c) { c.failed(e); });
  }
  // Hands over the lines printed since the previous call. A bare lines() in a test therefore
  // throws away the start-up output, so that the next comparison sees just the step under test.
  std::vector<std::string> lines() { return console.lines(); }
  std::string text() const { return cam->stateText(); }

  testing::ConsoleLines console;
  // Shared with main and declared above it, since main's initialiser uses it and members are
  // initialised in declaration order. Advancing this one clock moves both the timers and the wall
  // time the client reads.
  std::shared_ptr<testing::ManualScheduler::Clock> clock = std::make_shared<testing::ManualScheduler::Clock>();
  std::shared_ptr<testing::ManualMainThread> main = std::make_shared<testing::ManualMainThread>(clock, testing::kWallEpoch);
  std::shared_ptr<FakeExtensionManager> extensions = std::make_shared<FakeExtensionManager>();
  std::shared_ptr<FakeDeviceClient> devices = std::make_shared<FakeDeviceClient>();
  QTemporaryDir dir;
  std::shared_ptr<QSettings> settings;
  // Unset is not the same as saved off in the file, though the client then behaves as switched
  // off: with nothing installed it reports "no instalada" and starts no installation.
  std::optional<bool> savedSwitch;
  std::optional<double> relaunchedAgo;
  bool inApps = true;
  // The version the app carries. Without one there is nothing to compare an installed copy with,
  // and the client leaves that copy alone.
  std::optional<std::string> embedded = "4";
  testing::DesktopCalls desktop;
  std::unique_ptr<VirtualCamera> cam;
};

// Checks the text as a pure function of state, switch and sending. The switch matters for Active:
// off gives "instalada · apagada" even with sending true, and with the switch on, sending decides
// between the invitation to pick the camera and a bare "activa".
TEST(VirtualCameraTexts, EveryStateHasItsText) {
  struct Case {
    VirtualCamera::State state;
    bool enabled, sending;
    const char* text;
  };
  const Case cases[] = {
      {VirtualCamera::State::failed("algo falló"), true, false, "algo falló"},
      {{Kind::Checking}, true, false, "comprobando…"},
      {{Kind::NotInApplications}, true, false, "instala Tavelin para usarla"},
      {{Kind::NotInstalled}, true, false, "no instalada"},
      {{Kind::Installing}, true, false, "instalando…"},
      {{Kind::NeedsApproval}, true, false, "permítela en la configuración del sistema"},
      {{Kind::RebootRequired}, true, false, "reinicia el equipo para terminar"},
      {{Kind::Installed}, true, false, "instalada · esperando al sistema"},
      {{Kind::Active}, false, false, "instalada · apagada"},
      {{Kind::Active}, false, true, "instalada · apagada"},
      {{Kind::Active}, true, true, "activa · elige «Tavelin» en la llamada"},
      {{Kind::Active}, true, false, "activa"},
      {{Kind::Relaunching}, true, false, "actualizada · reabriendo Tavelin…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stateText(c.state, c.enabled, c.sending), c.text);
  }
  // Two failures are equal only when their messages are. A second failure with another text is
  // thus a change of state, not a repeat.
  EXPECT_EQ(VirtualCamera::State::failed("a"), VirtualCamera::State::failed("a"));
  EXPECT_NE(VirtualCamera::State::failed("a"), VirtualCamera::State::failed("b"));
}

// Codes 8 and 9 share a text and differ by the number in brackets. Codes without a text of their
// own, here 1 and 12, fall back to a general sentence with code and description. Code 13 reads
// exactly like the state that waits for approval.
TEST(VirtualCameraTexts, RequestErrorsReadInSpanish) {
  struct Case {
    sysext::RequestError error;
    const char* text;
  };
  const Case cases[] = {
      {error(2), "esta copia no está firmada para cámaras virtuales"},
      {error(3), "instala Tavelin para usarla"},
      {error(4), "la extensión no está dentro de la app"},
      {error(8), "firma no válida para la extensión (8)"},
      {error(9), "firma no válida para la extensión (9)"},
      {error(13), "permítela en la configuración del sistema"},
      {error(1, "systemd no responde para este usuario"), "no se pudo instalar (1): systemd no responde para este usuario"},
      {error(12, "sustituida"), "no se pudo instalar (12): sustituida"},
      {error(4, "sin espacio", "posix"), "sin espacio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extensionErrorText(c.error), c.text);
  }
}

// After start-up from the install prefix with no device: what the first (version-checking)
// properties answer and the second one lead to.
TEST(VirtualCameraStates, FoundPropertiesMoveTheState) {
  struct Case {
    const char* name;
    bool savedSwitch;
    std::vector<ExtensionProperties> installed;
    std::optional<double> relaunchedAgo;
    bool devicePresent;
    Kind expected;
    // Whether the answer must leave an activation request open; the test never answers it.
    bool activates;
  };
  const Case cases[] = {
      {"device there", false, {entry("4", true)}, std::nullopt, true, Kind::Active, false},
      {"first launch, switch on", true, {}, std::nullopt, false, Kind::Installing, true},
      {"switch on, only an uninstalling copy", true, {entry("4", true, false, true)}, std::nullopt, false,
       Kind::Installing, true},
      {"awaiting approval, switch on", true, {entry("4", false, true)}, std::nullopt, false, Kind::NeedsApproval,
       false},
      {"enabled, relaunched 30 s ago", false, {entry("4", true)}, 30.0, false, Kind::RebootRequired, false},
      {"enabled, relaunched 200 s ago", false, {entry("4", true)}, 200.0, false, Kind::Installed, false},
      {"enabled, switch on: no automatic install", true, {entry("4", true)}, std::nullopt, false, Kind::Installed,
       false},
      {"disabled copy, switch off", false, {entry("4", false)}, std::nullopt, false, Kind::NotInstalled, false},
      {"nothing, switch off", false, {}, std::nullopt, false, Kind::NotInstalled, false},
      {"only uninstalling, switch off", false, {entry("4", true, false, true)}, std::nullopt, false,
       Kind::NotInstalled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.savedSwitch = c.savedSwitch;
    h.relaunchedAgo = c.relaunchedAgo;
    if (c.devicePresent) h.devices->publish();
    h.make();
    h.start();
    // The start-up request, then, without a device, the one the version check's refresh sends.
    h.found(c.installed);
    // A case that activates gets one answer, because that answer already starts the installation.
    if (!c.devicePresent && !c.activates) h.found(c.installed);
    EXPECT_EQ(h.cam->stateKind(), c.expected) << h.text();
    EXPECT_EQ(h.extensions->pending(RequestKind::activation), c.activates ? 1 : 0);
    // True for a first installation as well as for a replacement: it says that an activation
    // started by this client is still to end.
    EXPECT_EQ(h.cam->upgrading(), c.activates);
    const auto lines = h.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kArrow + h.text());
  }
}

// Follows a client with the switch off through four answers and a device found by the poll, and
// expects three lines. The bare check after start() also empties the console, so the list compared
// at the end starts with the first answer.
TEST(VirtualCameraStates, EveryChangePrintsItsLineAndOnlyChangesDo) {
  Harness h;
  h.make();
  h.start();
  EXPECT_TRUE(h.lines().empty()) << "checking is where it starts";
  h.found({});
  h.found({});
  h.found({});  // the same answer again: no new line
  h.run(3);     // a poll with no device asks again
  h.found({entry("4", false, true)});
  // No request is answered after this point: the poll finds the device by itself, which moves the
  // state from waiting for approval to Active.
  h.devices->publish();
  h.run(3);
  EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "no instalada",
                                                 std::string(kArrow) + "permítela en la configuración del sistema",
                                                 std::string(kArrow) + "instalada · apagada"}));
}

// The device is there from the start, so the state is Active at once, yet the feed waits until the
// installed version is known. With 3 installed and 4 carried an activation opens and the feed
// stays off; with equal versions, or none carried, the same answer lets the feed start.
TEST(VirtualCameraStates, AnInstalledOlderVersionIsReplacedOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> embedded;
    std::string installed;
    bool upgrades;
  };
  const Case cases[] = {
      {"3 installed, 4 carried", "4", "3", true},
      {"the same version", "4", "4", false},
      {"the app carries no version", std::nullopt, "3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.savedSwitch = true;
    h.embedded = c.embedded;
    h.devices->publish();
    h.make();
    h.start();
    EXPECT_FALSE(h.cam->feeder().connected()) << "sending waits for the version check";
    EXPECT_EQ(h.cam->stateKind(), Kind::Active);
    h.lines();
    h.found({entry(c.installed, true)});
    EXPECT_TRUE(h.cam->upgradeChecked());
    if (c.upgrades) {
      EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "actualizando extensión 3 → 4",
                                                     std::string(kArrow) + "instalando…"}));
      EXPECT_EQ(h.cam->stateKind(), Kind::Installing);
      EXPECT_EQ(h.extensions->pending(RequestKind::activation), 1);
      EXPECT_FALSE(h.cam->feeder().connected());
    } else {
      EXPECT_EQ(h.cam->stateKind(), Kind::Active);
      EXPECT_TRUE(h.cam->feeder().connected()) << "the check made, the feed starts";
      EXPECT_TRUE(h.cam->sending());
      EXPECT_EQ(h.extensions->pending(RequestKind::activation), 0);
    }
    // Later answers never check again.
    h.run(3);
    // Version 1 is older than anything before it, so a second check would open another activation.
    // The count below stays at 1, the first request still unanswered, or at 0. The guard is there
    // because with the device present the poll may have asked for nothing, and found() would then
    // fail.
    if (h.extensions->pending(RequestKind::properties)) h.found({entry("1", true)});
    EXPECT_EQ(h.extensions->pending(RequestKind::activation), c.upgrades ? 1 : 0);
  }
}

// A completed request shows the relaunch text first and looks for the device 2 s later. If it is
// there, the client feeds it without reopening the app. If not, the app is relaunched, unless the
// last relaunch was too recent, which would repeat the same attempt without end; then a reboot is
// asked for.
TEST(VirtualCameraStates, AFinishedActivationTakesTheRelaunchPath) {
  struct Case {
    const char* name;
    sysext::RequestResult result;
    bool deviceAfter;  // the device is there 2 s after the request ended
    // Counted when the client is built. The decision comes 2 s later, so 60 is judged as 62 s and
    // refused, and 121 as 123 s and allowed.
    std::optional<double> relaunchedAgo;
    Kind expected;
    // The order is part of the check: the new instance is asked for before this one quits.
    std::vector<std::string> desktop;
    std::vector<std::string> lines;
  };
  const std::string a = kArrow;
  const Case cases[] = {
      {"after a reboot", sysext::RequestResult::willCompleteAfterReboot, false, std::nullopt, Kind::RebootRequired,
       {}, {a + "resultado 1", a + "reinicia el equipo para terminar"}},
      {"device back", sysext::RequestResult::completed, true, std::nullopt, Kind::Active, {},
       {a + "resultado 0", a + "actualizada · reabriendo Tavelin…", a + "activa",
        "tavelin: cámara virtual conectada (device 7, sink 9)"}},
      {"no device, relaunched 60 s ago", sysext::RequestResult::completed, false, 60.0, Kind::RebootRequired, {},
       {a + "resultado 0", a + "actualizada · reabriendo Tavelin…",
        a + "sigue sin aparecer tras reabrir; no vuelvo a reabrir", a + "reinicia el equipo para terminar"}},
      {"no device, never relaunched", sysext::RequestResult::completed, false, std::nullopt, Kind::Relaunching,
       {"relaunch", "quit"},
       {a + "resultado 0", a + "actualizada · reabriendo Tavelin…", a + "reabriendo para usar la extensión nueva"}},
      {"no device, relaunched 121 s ago", sysext::RequestResult::completed, false, 121.0, Kind::Relaunching,
       {"relaunch", "quit"},
       {a + "resultado 0", a + "actualizada · reabriendo Tavelin…", a + "reabriendo para usar la extensión nueva"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.savedSwitch = true;
    h.relaunchedAgo = c.relaunchedAgo;
    h.make();
    h.start();
    h.found({});  // first launch: the automatic installation
    ASSERT_EQ(h.cam->stateKind(), Kind::Installing);
    h.lines();
    h.finished(c.result);
    // After a completed request the activation is over at once, before the wait for the device.
    // The reboot case is left open here.
    EXPECT_FALSE(h.cam->upgrading() && c.result == sysext::RequestResult::completed);
    if (c.deviceAfter) h.devices->publish();
    h.run(2.0);
    EXPECT_EQ(h.cam->stateKind(), c.expected) << h.text();
    EXPECT_EQ(h.desktop.calls, c.desktop);
    EXPECT_EQ(h.lines(), c.lines);
    if (!c.desktop.empty()) {
      // Equality holds because the decision falls exactly at the end of the 2 s run. The saved
      // moment is what keeps the next instance from relaunching again straight away.
      EXPECT_DOUBLE_EQ(h.settings->value("vcamRelaunchAt").toDouble(), h.main->now());
    }
    EXPECT_EQ(h.cam->sending(), c.deviceAfter);
  }
}

// A finish takes the relaunch path only while upgrading is set, and the first finish clears it.
// The second finish therefore goes by the device alone: Active if it is there, otherwise Installed
// with a fresh properties request. The clock stands still throughout, so the first finish's 2 s
// wait never ends and cannot interfere.
TEST(VirtualCameraStates, AFinishWithNoUpgradeOfOursSettlesAndRefreshes) {
  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "no device");
    Harness h;
    h.make();
    h.start();
    h.found({entry("4", true)});
    h.found({entry("4", true)});
    // Two activations open: the first to finish takes the relaunch path, the second settles.
    h.cam->activate();
    h.cam->activate();
    h.run();
    h.finished(sysext::RequestResult::completed);
    ASSERT_EQ(h.cam->stateKind(), Kind::Relaunching);
    if (device) h.devices->publish();
    h.lines();
    // Earlier properties requests may still be open, so the refresh is checked as a difference
    // from this count.
    const int asked = h.extensions->pending(RequestKind::properties);
    h.finished(sysext::RequestResult::completed);
    EXPECT_EQ(h.cam->stateKind(), device ? Kind::Active : Kind::Installed);
    EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "resultado 0",
                                                   kArrow + std::string(device ? "instalada · apagada"
                                                                               : "instalada · esperando al sistema")}));
    EXPECT_EQ(h.extensions->pending(RequestKind::properties), asked + (device ? 0 : 1)) << "then a refresh";
  }
}

// The console gets the raw domain, code and description, and then the text the user sees. For
// error(4, "falta /opt/x") the path appears in the first line alone, since the text for code 4
// leaves the description out.
TEST(VirtualCameraStates, FailedRequestsShowTheirTextAndEndTheActivation) {
  struct Case {
    sysext::RequestError error;
    const char* text;
  };
  const Case cases[] = {
      {error(2), "esta copia no está firmada para cámaras virtuales"},
      {error(4, "falta /opt/x"), "la extensión no está dentro de la app"},
      {error(9), "firma no válida para la extensión (9)"},
      {error(13), "permítela en la configuración del sistema"},
      {error(1, "systemctl enable: Access denied"), "no se pudo instalar (1): systemctl enable: Access denied"},
      {error(5, "Permission denied", "posix"), "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h;
    h.savedSwitch = true;
    h.make();
    h.start();
    h.found({});  // the automatic installation starts
    ASSERT_TRUE(h.cam->upgrading());
    h.lines();
    h.failed(RequestKind::activation, c.error);
    EXPECT_EQ(h.cam->state(), VirtualCamera::State::failed(c.text));
    EXPECT_FALSE(h.cam->upgrading()) << "a failed request ends the activation";
    EXPECT_EQ(h.lines(), (std::vector<std::string>{kArrow + ("error " + c.error.domain + " " + std::to_string(c.error.code) +
                                                             " " + c.error.description),
                                                   kArrow + std::string(c.text)}));
    // "reintentar" starts a new activation.
    VirtualCameraRow row(*h.cam);
    EXPECT_EQ(row.actionTitle(), "reintentar");
    row.runAction();
    h.run();
    EXPECT_EQ(h.cam->stateKind(), Kind::Installing);
    // The failed request was taken out when it was answered, so this one can only come from the
    // retry.
    EXPECT_EQ(h.extensions->pending(RequestKind::activation), 1);
    EXPECT_TRUE(row.actionTitle().isEmpty());
  }
}

// Both kinds of request report failures, but only a failed activation may end the upgrade. If this
// properties failure cleared it too, the later finish would merely settle on the state, and the
// app would not reopen to use the new extension.
TEST(VirtualCameraStates, AFailedPropertiesAnswerLeavesAnOpenActivationItsRelaunchPath) {
  Harness h;
  h.savedSwitch = true;
  h.make();
  h.start();
  h.found({});  // the automatic installation starts; another properties request is still open
  ASSERT_EQ(h.extensions->pending(RequestKind::activation), 1);
  ASSERT_GE(h.extensions->pending(RequestKind::properties), 1);
  h.failed(RequestKind::properties, error(1, "systemd no responde para este usuario (x)"));
  EXPECT_TRUE(h.cam->upgrading()) << "the activation is still open";
  h.finished(sysext::RequestResult::completed);
  EXPECT_EQ(h.cam->stateKind(), Kind::Relaunching);
}

// A cancellation prints its error line but is not shown as a failure. During an installation the
// state goes back to checking, or it would stay at Installing, where the poll sends no requests
// and nothing could move it on.
TEST(VirtualCameraStates, ACancelledActivationFindsItsWayOutOfInstalling) {
  {
    Harness h;
    h.savedSwitch = true;
    h.make();
    h.start();
    h.found({});
    ASSERT_EQ(h.cam->stateKind(), Kind::Installing);
    h.lines();
    h.failed(RequestKind::activation, error(sysext::kRequestCanceled, "la sustitución se canceló"));
    EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "error tavelin.sysext 11 la sustitución se canceló",
                                                   std::string(kArrow) + "comprobando…"}));
    EXPECT_FALSE(h.cam->upgrading());
    // What the service reports now decides; the automatic installation is not tried again.
    h.found({});
    EXPECT_EQ(h.cam->stateKind(), Kind::NotInstalled);
    EXPECT_EQ(h.extensions->pending(RequestKind::activation), 0);
    // The poll goes on asking, and the switch installs again.
    h.run(3);
    EXPECT_GE(h.extensions->pending(RequestKind::properties), 1);
    // The switch was already on, but setting it again counts as the user asking, and opens a new
    // activation.
    h.cam->setEnabled(true);
    EXPECT_EQ(h.cam->stateKind(), Kind::Installing);
  }
  // Cancelled while not installing (a properties request): nothing else changes.
  Harness g;
  g.devices->publish();
  g.make();
  g.start();
  g.lines();
  g.failed(RequestKind::properties, error(sysext::kRequestCanceled));
  EXPECT_EQ(g.cam->stateKind(), Kind::Active);
  // The one line is the error itself; the state stays Active, so no state line follows.
  EXPECT_EQ(g.lines().size(), 1u);
}

// The feed waits for a version check that needs a properties answer. When that request fails the
// check is given up and marked as done, otherwise a working device would stay unfed for the whole
// run. The failure is shown until the next poll finds the device.
TEST(VirtualCameraStates, AFailedStartUpRequestDoesNotHoldTheFeedBack) {
  Harness h;
  h.savedSwitch = true;
  h.devices->publish();
  h.make();
  h.start();
  ASSERT_FALSE(h.cam->feeder().connected()) << "waiting for the version check";
  h.failed(RequestKind::properties, error(1, "systemd no responde para este usuario (x)"));
  EXPECT_EQ(h.cam->stateKind(), Kind::Failed);
  EXPECT_TRUE(h.cam->upgradeChecked()) << "the check cannot be made this run";
  h.run(3);  // the next poll finds the device and feeds it
  EXPECT_EQ(h.cam->stateKind(), Kind::Active);
  EXPECT_TRUE(h.cam->feeder().connected());
  EXPECT_TRUE(h.cam->sending());
}

// Walks the poll through a missing device, a found one, a lost one, an installation and a move out
// of the prefix. Properties are asked for when the device is missing, the app is in its prefix and
// no installation is running.
TEST(VirtualCameraStates, ThePollFollowsTheDevice) {
  Harness h;
  h.savedSwitch = true;
  h.make();
  h.start();
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 2) << "the refresh's and the start-up's";
  h.found({entry("4", true)});
  h.found({entry("4", true)});
  // Three answers for two requests: the version check made on the first answer sends a third. All
  // must be gone before the poll's own requests can be counted.
  h.found({entry("4", true)});
  ASSERT_EQ(h.cam->stateKind(), Kind::Installed);
  // No time has passed so far, so 2.9 s stops just short of the first poll and the next 0.1 s
  // reaches it at 3 s.
  h.run(2.9);
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 0);
  h.run(0.1);
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 1) << "every 3 s without a device";
  h.extensions->requests.clear();

  h.devices->publish();
  h.lines();
  h.run(3);
  EXPECT_EQ(h.cam->stateKind(), Kind::Active);
  EXPECT_TRUE(h.cam->sending());
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 0);
  EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "activa",
                                                 "tavelin: cámara virtual conectada (device 7, sink 9)"}));

  h.devices->unpublish();
  h.run(3);
  EXPECT_FALSE(h.cam->feeder().connected());
  EXPECT_FALSE(h.cam->sending());
  // Losing the device prints no state line by itself; the poll sends a properties request, whose
  // answer can then settle the state.
  EXPECT_EQ(h.lines(), std::vector<std::string>{"tavelin: cámara virtual desconectada"});
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 1);

  // While installing no request is sent.
  h.extensions->requests.clear();
  h.cam->activate();
  // Long enough for three polls, none of which may send a request.
  h.run(9);
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 0);
  h.failed(RequestKind::activation, error(9));

  // Outside the install prefix nothing is asked.
  h.inApps = false;
  h.run(3);
  EXPECT_EQ(h.cam->stateKind(), Kind::NotInApplications);
  EXPECT_EQ(h.extensions->pending(RequestKind::properties), 0);
}

// The device's UID stays the same while its ids change from 7 and 9 to 11 and 13, and no poll sees
// it missing. Checking only that the device exists would leave the feed tied to a sink that is
// gone, so the client has to compare ids, disconnect and connect again.
TEST(VirtualCameraStates, AnExtensionStartedAgainIsFedUnderItsNewIdentity) {
  Harness h;
  h.savedSwitch = true;
  // Outside the prefix there is no version check to wait for, so the feed runs right after start()
  // with no request answered.
  h.inApps = false;
  h.devices->publish();
  h.make();
  h.start();
  ASSERT_TRUE(h.cam->sending());
  h.lines();
  // Between two polls the extension ended and came back with new node and client ids.
  h.devices->list = {{11, std::string(kVirtualDeviceUID), {{12, vdev::kDirectionSource}, {13, vdev::kDirectionSink}}}};
  h.run(3);
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"tavelin: cámara virtual desconectada",
                                                 "tavelin: cámara virtual conectada (device 11, sink 13)"}));
  EXPECT_TRUE(h.cam->sending());
  EXPECT_EQ(h.cam->stateKind(), Kind::Active);
}

// With a device the switch feeds it, installed app or not. Without one it installs, but only from
// the prefix. The second case has an enabled copy of version 4 and still activates, unlike at
// start-up, where a saved switch leaves such a copy alone.
TEST(VirtualCameraStates, TheSwitchFeedsOrInstallsWhereverTheAppRuns) {
  struct Case {
    const char* name;
    bool inApps, device;
    Kind expected;
    bool sending, activates, switchEnabled;
  };
  const Case cases[] = {
      {"installed app, device", true, true, Kind::Active, true, false, true},
      {"installed app, no device", true, false, Kind::Installing, false, true, true},
      {"elsewhere, device", false, true, Kind::Active, true, false, true},
      {"elsewhere, no device", false, false, Kind::NotInApplications, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.inApps = c.inApps;
    if (c.device) h.devices->publish();
    h.make();
    h.start();
    if (c.inApps) {
      h.found({entry("4", true)});
      h.extensions->requests.clear();
    }
    h.cam->setEnabled(true);
    h.run();
    EXPECT_EQ(h.cam->stateKind(), c.expected) << h.text();
    EXPECT_EQ(h.cam->sending(), c.sending);
    EXPECT_EQ(h.extensions->pending(RequestKind::activation), c.activates ? 1 : 0);
    // The choice is saved even where it can do nothing yet, as in the last case.
    EXPECT_EQ(h.settings->value("virtualCam").toBool(), true);
    VirtualCameraRow row(*h.cam);
    EXPECT_EQ(row.switchEnabled(), c.switchEnabled);
    h.run(3);  // the poll does not change its mind
    EXPECT_EQ(h.cam->stateKind(), c.expected == Kind::Installing ? Kind::Installing : c.expected);

    h.lines();
    h.cam->setEnabled(false);
    EXPECT_FALSE(h.cam->sending());
    EXPECT_FALSE(h.cam->hasFrameTimer());
    EXPECT_EQ(h.settings->value("virtualCam").toBool(), false);
    if (c.sending) {
      // Switching off changes the text to "instalada · apagada" but not the state, which remains
      // Active, so the disconnection is the only line.
      EXPECT_EQ(h.lines(), std::vector<std::string>{"tavelin: cámara virtual desconectada"});
      EXPECT_EQ(h.text(), "instalada · apagada");
    }
  }
}

TEST(VirtualCameraStates, StartingTwiceDoesNothingTheSecondTime) {
  Harness h;
  h.make();
  h.start();
  const auto asked = h.extensions->requests.size();
  h.start();
  EXPECT_EQ(h.extensions->requests.size(), asked);
  h.run(3);
  // A second start() that set up its own timer would send two requests here.
  EXPECT_EQ(h.extensions->requests.size(), asked + 1) << "one poll, not two";
}

// The request is taken by hand instead of through answer(), because several callbacks arrive on
// it: the question about replacing, the need for approval and at last the finish. Asking for
// approval does not end the activation, so the finish still takes the relaunch path.
TEST(VirtualCameraStates, ApprovalAskedForShowsItsStateAndLine) {
  Harness h;
  h.savedSwitch = true;
  h.make();
  h.start();
  h.found({});
  h.lines();
  auto r = h.extensions->take(RequestKind::activation);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->callbacks.replacing(entry("3", true), entry("4", true)), sysext::ReplacementAction::replace);
  r->callbacks.needsUserApproval();
  h.run();
  EXPECT_EQ(h.cam->stateKind(), Kind::NeedsApproval);
  EXPECT_EQ(h.lines(), (std::vector<std::string>{std::string(kArrow) + "permítela en la configuración del sistema",
                                                 std::string(kArrow) + "necesita aprobación"}));
  VirtualCameraRow row(*h.cam);
  EXPECT_EQ(row.actionTitle(), "abrir la configuración del sistema");
  row.runAction();
  // The folder comes from extensionSettingsFolder in make(), turned into a file URL.
  EXPECT_EQ(h.desktop.calls, std::vector<std::string>{"open file:///home/ana/.config/systemd/user"});
  // Allowed, it finishes.
  r->callbacks.finished(sysext::RequestResult::completed);
  h.run();
  EXPECT_EQ(h.cam->stateKind(), Kind::Relaunching);
}

// Brings a client into each state and reads the row built on it. The colour follows the state: red
// where the user has to do something, green while sending, dim otherwise. The switch is disabled
// only outside the prefix without a device, and an empty action means the row offers none.
TEST(VirtualCameraRowModel, TheRowShowsTheStateItsColourSwitchAndAction) {
  struct Case {
    const char* name;
    bool inApps, device, enabled;
    std::function<void(Harness&)> arrange;
    const char* text;
    QString colour;
    bool switchEnabled;
    const char* action;
  };
  // Qt's order with alpha first: 80 in front of FFFFFF is 128 of 255, a white at about half
  // strength.
  const QString red = "#F2FF453B", green = "#FF73D98C", dim = "#80FFFFFF";
  const Case cases[] = {
      {"outside the prefix", false, false, false, nullptr, "instala Tavelin para usarla", red, false,
       "mostrar en archivos"},
      {"awaiting approval", true, false, false,
       [](Harness& h) {
         h.found({entry("4", false, true)});
         h.found({entry("4", false, true)});
       },
       "permítela en la configuración del sistema", red, true, "abrir la configuración del sistema"},
      {"a failed request", true, false, false,
       [](Harness& h) { h.failed(RequestKind::properties, error(4)); }, "la extensión no está dentro de la app", red,
       true, "reintentar"},
      {"active and sending", true, true, true, [](Harness& h) { h.found({entry("4", true)}); },
       "activa · elige «Tavelin» en la llamada", green, true, ""},
      {"switched off while active", true, true, false, [](Harness& h) { h.found({entry("4", true)}); },
       "instalada · apagada", dim, true, ""},
      {"reboot required", true, false, false,
       [](Harness& h) {
         h.cam->activate();
         h.run();
         h.finished(sysext::RequestResult::willCompleteAfterReboot);
       },
       "reinicia el equipo para terminar", red, true, ""},
      {"installing", true, false, false, [](Harness& h) { h.cam->activate(); }, "instalando…", dim, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.inApps = c.inApps;
    h.savedSwitch = c.enabled;
    if (c.device) h.devices->publish();
    h.make();
    // Built before start() so that it hears the changes from the first one on, and declared after
    // the harness so that it is destroyed before the client it refers to.
    VirtualCameraRow row(*h.cam);
    int changes = 0;
    QObject::connect(&row, &VirtualCameraRow::changed, [&] { ++changes; });
    h.start();
    // A nullptr in the table makes an empty std::function, and calling that would throw.
    if (c.arrange) c.arrange(h);
    h.run();
    EXPECT_EQ(row.stateText().toStdString(), c.text);
    EXPECT_EQ(row.stateColor(), c.colour);
    EXPECT_EQ(row.switchEnabled(), c.switchEnabled);
    EXPECT_DOUBLE_EQ(row.switchOpacity(), c.switchEnabled ? 1.0 : 0.4);
    // The switch position shows the saved choice whatever the state, even when the switch is
    // dimmed.
    EXPECT_EQ(row.switchOn(), c.enabled);
    EXPECT_EQ(row.trackColor(), c.enabled ? "#FF4DC773" : "#2EFFFFFF");
    EXPECT_EQ(row.accessibilityValue(), c.enabled ? "activada" : "desactivada");
    EXPECT_EQ(row.actionTitle().toStdString(), c.action);
    EXPECT_GT(changes, 0);
  }
  Harness h;
  h.inApps = false;
  h.make();
  VirtualCameraRow row(*h.cam);
  h.start();
  EXPECT_EQ(row.title(), "cámara virtual");
  EXPECT_EQ(row.accessibilityLabel(), "cámara virtual");
  EXPECT_EQ(row.symbol(), "web.camera");
  EXPECT_EQ(row.help(), "Tavelin aparece como cámara «Tavelin» en Meet, Zoom y Jitsi con el look actual");
  row.toggleEnabled();  // dimmed: not clickable
  EXPECT_FALSE(h.cam->enabled());
  row.runAction();
  ASSERT_EQ(h.desktop.calls.size(), 1u);
  // rfind with position 0 tests the beginning only, so any absolute path will do.
  EXPECT_EQ(h.desktop.calls[0].rfind("reveal /", 0), 0u) << h.desktop.calls[0];
  // Once the poll finds a device the same switch works outside the prefix too, and turning it on
  // feeds the device at once, with no installation.
  h.devices->publish();
  h.run(3);
  row.toggleEnabled();
  EXPECT_TRUE(h.cam->enabled());
  EXPECT_TRUE(h.cam->sending());
  EXPECT_EQ(rowcolors::kKnobShadow.argb(), "#54000000");
  EXPECT_EQ(rowcolors::kActionBackground.argb(), "#1AFFFFFF");
}

}  // namespace
}  // namespace tavelin
