// The camera manager on a fake backend and a hand-moved clock: ordering, configuration, the
// exact timing of frames, the watchdog and restarts, hot-plug, sound, and the failure paths.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CameraManager.h"
#include "platform/gfx/Context.h"
#include "platform/devices/FakeCameraBackend.h"
#include "tests/capture/support/ManualScheduler.h"

using namespace tavelin;
using devices::FakeCameraBackend;
using tavelin::testing::ManualScheduler;

namespace {

// Drives the camera manager step by step, with a fake backend for the cameras and a hand-moved
// clock for the capture queue and timers. A test tells the manager or the backend something,
// advances the clock with at() so that the work due by then runs, and checks the console lines and
// handler calls the fixture recorded. Expected times are exact, so a check just before a deadline
// and one on it pin it down. The last test differs: it uses real threads and a gate to catch a
// callback halfway.
CameraDevice cam(std::string id, std::string name, std::string model = "", std::string maker = "") {
  return CameraDevice{std::move(id), std::move(name), std::move(model), std::move(maker), true};
}

std::vector<std::string> ids(const std::vector<CameraDevice>& list) {
  std::vector<std::string> out;
  for (auto& d : list) out.push_back(d.uniqueID);
  return out;
}

// Lets a test play the sound device: open() keeps the two callbacks, and the test calls them
// itself to send buffers or report a failure. Opens are counted through a pointer to an int
// outside the object, since the object belongs to the manager; closes are counted inside it and
// can be read only while the manager keeps it.
class FakeMicrophone final : public devices::Microphone {
 public:
  explicit FakeMicrophone(int* opens) : opens_(opens) {}
  bool open(std::function<void(media::AudioBuffer)> sink, std::function<void(std::string)> failed,
            std::string&) override {
    ++*opens_;
    sink_ = std::move(sink);
    failed_ = std::move(failed);
    return true;
  }
  void close() override { ++closes_; }
  std::function<void(media::AudioBuffer)> sink_;
  std::function<void(std::string)> failed_;
  int* opens_;
  int closes_ = 0;
};

// A manager on the fake backend with two real cameras, its console lines and handler calls.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<FakeCameraBackend>();
    backend->setDevices({cam("A", "Cámara A"), cam("B", "Cámara B")});
    auto mic = std::make_unique<FakeMicrophone>(&micOpens);
    microphone = mic.get();
    manager = std::make_unique<CameraManager>(backend, std::move(mic),
                                              std::make_unique<ManualScheduler>(clock),
                                              [this](std::string_view l) { lines.emplace_back(l); });
    manager->onVideo = [this](gfx::Image picture, double zoom) {
      pictures.push_back(picture);
      // Runs for every picture, blank ones included, so each test on this fixture also checks that
      // the zoom stays at 1.
      EXPECT_EQ(zoom, 1.0);
    };
    manager->onLenses = [this](std::vector<double> stops) { lenses.push_back(stops); };
    manager->onDeviceLost = [this](std::string id) { lost.push_back(id); };
    manager->onDeviceConnected = [this](CameraDevice d) { connected.push_back(d.uniqueID); };
  }
  // The handlers write into lines, pictures and other members declared after manager, which are
  // destroyed before it; resetting it here makes it go while they still exist.
  void TearDown() override { manager.reset(); }

  double t0() const { return 1000.0; }
  // Takes seconds after t0, not a step. An offset already reached moves no time but still runs
  // queued work, as in at(3), start, at(3).
  void at(double offset) { clock->advanceTo(t0() + offset); }
  void frame(const std::string& id) {
    backend->deliver(id, FakeCameraBackend::solidFrame(8, 4, 1, 2, 3));
    clock->advanceTo(clock->now);  // the capture queue takes it
  }
  std::vector<std::string> linesWith(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  std::shared_ptr<ManualScheduler::Clock> clock = std::make_shared<ManualScheduler::Clock>();
  std::shared_ptr<FakeCameraBackend> backend;
  FakeMicrophone* microphone = nullptr;
  int micOpens = 0;
  std::unique_ptr<CameraManager> manager;
  std::vector<std::string> lines;
  std::vector<gfx::Image> pictures;
  std::vector<std::vector<double>> lenses;
  std::vector<std::string> lost, connected;
};

}  // namespace

TEST(CameraDiscovery, OrdersRealCamerasFirstAndNeverListsOurOwn) {
  // Order within each group is kept: B and D are real, A and C virtual, C by its maker alone. T
  // and U are dropped, one for its name and one for its maker.
  auto list = CameraManager::orderDevices({cam("A", "Virtual A"), cam("B", "Webcam B"),
                                           cam("C", "C", "", "Virtual Maker"), cam("D", "Webcam D"),
                                           cam("T", "Tavelin"), cam("U", "Otra", "", "Tavelin")});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"B", "D", "A", "C"}));
}

TEST(CameraDiscovery, RecognisesVirtualCamerasByNameModelOrMaker) {
  struct Case {
    CameraDevice device;
    bool isVirtual;
  };
  const Case cases[] = {
      {cam("1", "Integrated Webcam"), false},
      {cam("2", "X", "OBS-Cam"), true},  // the letters OBS in capitals
      {cam("3", "X", "", "ACME Camera Extension"), true},
      {cam("4", "My VIRTUAL cam"), true},
      {cam("5", "Tavelin camera", "", "Tavelin"), false},  // never listed, but not "virtual"
      {cam("6", "Robson's camera"), true},  // plain substring tests, as described
  };
  for (const auto& c : cases) EXPECT_EQ(CameraManager::isVirtualDevice(c.device), c.isVirtual) << c.device.localizedName;
}

TEST(CameraDiscovery, LabelsLensStops) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1×"}, {1.5, "1,5×"}, {0.5, "0,5×"}, {2.04, "2×"}, {1.25, "1,3×"}, {0.96, "1×"}};
  // The stop is rounded to one decimal and a zero decimal is left out: 2.04 gives 2.0 and so 2×,
  // 0.96 gives 1×. The tie 1.25 goes up to 1,3, unlike the ties to even of formatFixed.
  for (auto& [stop, label] : cases) EXPECT_EQ(CameraManager::lensLabel(stop), label) << stop;
}

TEST_F(Manager, ConfiguresTheFirstListedCameraReportsLensesAndMirrorsFrames) {
  manager->start(std::nullopt);
  at(0);
  EXPECT_TRUE(backend->isRunning("A"));
  EXPECT_EQ(lines, (std::vector<std::string>{"tavelin: objetivos [\"1×\"]"}));
  ASSERT_EQ(lenses.size(), 1u);
  EXPECT_EQ(lenses[0], (std::vector<double>{1.0}));
  EXPECT_EQ(manager->currentDeviceID(), "A");
  frame("A");
  ASSERT_EQ(pictures.size(), 1u);
  auto e = pictures[0].extent();
  EXPECT_EQ(e.x, 0);
  EXPECT_EQ(e.width, 8);
  EXPECT_EQ(e.height, 4);
}

TEST_F(Manager, PicturesShowTheFrameMirroredPixelForPixel) {
  manager->start(std::nullopt);
  at(0);
  // Columns 0..3 of a 4×2 frame: red, red, green, blue.
  auto f = FakeCameraBackend::solidFrame(4, 2, 0, 0, 255);
  auto* px = static_cast<uint8_t*>(f.view.data);
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = px + y * f.view.rowBytes;
    // Bytes 8 to 11 are column 2 in blue, green, red, alpha order; alpha keeps the value
    // solidFrame gave it.
    row[8] = 0, row[9] = 255, row[10] = 0;
    row[12] = 255, row[13] = 0, row[14] = 0;
  }
  backend->deliver("A", f);
  at(0.1);
  ASSERT_EQ(pictures.size(), 1u);
  auto bytes = gfx::Context::shared().renderToBytes(pictures[0], {0, 0, 4, 2}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(bytes);
  // Read back as blue, green, red, red (BGRA bytes).
  const uint8_t expected[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 16; ++i) EXPECT_EQ((*bytes)[y * 16 + i], expected[i]) << "row " << y << " byte " << i;
}

TEST_F(Manager, StartingTheRunningCameraChangesNothingAndAnUnknownOneOpensTheFirst) {
  manager->start("B");
  at(0);
  EXPECT_EQ(manager->currentDeviceID(), "B");
  manager->start("B");
  at(1);
  EXPECT_EQ(backend->opens("B"), 1);
  EXPECT_EQ(lenses.size(), 1u);
  // An id that is not listed is treated like no id: A, the first, replaces B, which is closed.
  manager->start("nope");
  at(2);
  EXPECT_EQ(manager->currentDeviceID(), "A");
  EXPECT_FALSE(backend->isOpen("B"));
}

TEST_F(Manager, PrintsTheFirstFrameAndOnlyGapsLongerThanASecond) {
  manager->start(std::nullopt);
  at(0);
  at(0.25);
  frame("A");
  at(1.25);  // exactly 1.0 s later: no gap
  frame("A");
  at(2.75);
  frame("A");
  EXPECT_EQ(linesWith("fotograma"),
            (std::vector<std::string>{"tavelin: primer fotograma de cámara en 250 ms",
                                      "tavelin: hueco de 1.5 s sin fotogramas de cámara"}));
  // A new configuration counts its first frame again.
  at(3);
  manager->start("B");
  at(3);
  at(3.5);
  frame("B");
  EXPECT_EQ(linesWith("primer").back(), "tavelin: primer fotograma de cámara en 500 ms");
}

TEST_F(Manager, LateFramesAreDroppedNotQueued) {
  manager->start(std::nullopt);
  at(0);
  // The clock does not move between the two deliveries, so the first is still waiting when the
  // second arrives, and only one of them becomes a picture.
  backend->deliver("A", FakeCameraBackend::solidFrame(8, 4, 1, 2, 3));
  backend->deliver("A", FakeCameraBackend::solidFrame(8, 4, 1, 2, 3));  // the queue is busy
  at(0.1);
  EXPECT_EQ(pictures.size(), 1u);
  frame("A");
  EXPECT_EQ(pictures.size(), 2u);
}

TEST_F(Manager, WatchdogRestartsAfterMoreThanThreeSecondsAndNoMoreOftenThanEverySix) {
  manager->start(std::nullopt);
  at(0);
  at(1);
  frame("A");  // the last frame: 1001; ticks at 1002, 1004 (exactly 3.0 s: nothing), 1006
  at(5);
  EXPECT_EQ(backend->starts("A"), 1);
  at(6);
  EXPECT_EQ(backend->starts("A"), 2);
  at(11);  // 1008, 1010: restarted 4 s ago, and not yet more than 6
  EXPECT_EQ(backend->starts("A"), 2);
  at(12);  // 1012: exactly 6.0 s after the restart: nothing
  EXPECT_EQ(backend->starts("A"), 2);
  // Ticks come every 2 s, so the first one more than 6 s after the restart at 6 is the tick at 14;
  // by then the last frame is 14 − 1 = 13.0 s old.
  at(14);
  EXPECT_EQ(backend->starts("A"), 3);
  EXPECT_EQ(linesWith("sin fotogramas"),
            (std::vector<std::string>{
                "tavelin: sin fotogramas de cámara desde hace 5.0 s · reinicio la sesión",
                "tavelin: sin fotogramas de cámara desde hace 13.0 s · reinicio la sesión"}));
  // Neither time was reset: the first frame after the stall prints the gap.
  at(14.5);
  frame("A");
  EXPECT_EQ(linesWith("hueco").back(), "tavelin: hueco de 13.5 s sin fotogramas de cámara");
}

TEST_F(Manager, WatchdogCountsFromTheConfigurationWhenNoFrameCame) {
  manager->start(std::nullopt);
  at(0);
  at(3.5);  // tick at 2: 2 s
  EXPECT_EQ(backend->starts("A"), 1);
  // The tick at 4 is the first to find more than 3 s since the configuration at 0; the one at 2
  // saw only 2 s.
  at(4);
  EXPECT_EQ(backend->starts("A"), 2);
  EXPECT_EQ(linesWith("sin fotogramas").at(0),
            "tavelin: sin fotogramas de cámara desde hace 4.0 s · reinicio la sesión");
}

TEST_F(Manager, RuntimeErrorsRestartLaterAndDelayedRestartsCountForTheWatchdog) {
  manager->start(std::nullopt);
  at(0);
  at(1);
  backend->fail("A", -5, "fallo de prueba");
  EXPECT_EQ(lines.back(), "tavelin: sesión de cámara · error -5 fallo de prueba · reinicio");
  at(1.25);
  EXPECT_EQ(backend->starts("A"), 1);
  at(1.3);
  EXPECT_EQ(backend->starts("A"), 2);
  // The watchdog would act at 4 (4 s since the configuration), but the restart at 1.3 was
  // too recent; its first chance is the tick at 8.
  at(7.9);
  // The ticks at 4 and 6 come 2.7 and 4.7 s after the restart; the one at 8 comes 6.7 s after it,
  // past the 6 s needed.
  EXPECT_EQ(backend->starts("A"), 2);
  at(8);
  EXPECT_EQ(backend->starts("A"), 3);
  EXPECT_EQ(linesWith("sin fotogramas").size(), 1u);
}

TEST_F(Manager, NothingRestartsWhileInterrupted) {
  manager->start(std::nullopt);
  at(0);
  backend->fail("A", -5, "x");  // a restart pending for 0.3
  backend->interrupt("A", "otra aplicación");
  EXPECT_EQ(lines.back(), "tavelin: sesión de cámara · interrumpida otra aplicación");
  at(20);  // the pending restart and every tick find the session interrupted
  EXPECT_EQ(backend->starts("A"), 1);
  backend->endInterruption("A");
  EXPECT_EQ(lines.back(), "tavelin: sesión de cámara · interrupción terminada");
  at(20.15);
  EXPECT_EQ(backend->starts("A"), 1);
  // The end of the interruption brings its own restart 0.2 s later. It cannot be the watchdog's,
  // whose next tick is at 22.
  at(20.2);
  EXPECT_EQ(backend->starts("A"), 2);
}

TEST_F(Manager, ReportsOnlyTheCurrentCameraAsLostAndIgnoresAudioOnlyDevices) {
  manager->start("A");
  at(0);
  backend->unplug("B");
  at(0.1);
  EXPECT_EQ(lines.back(), "tavelin: cámara desconectada · Cámara B");
  // B is not the camera in use, so its loss is printed but not passed to onDeviceLost.
  EXPECT_TRUE(lost.empty());
  backend->plug({"M", "Micrófono", "", "", false});
  backend->unplug("M");
  at(0.2);
  EXPECT_TRUE(connected.empty());
  EXPECT_EQ(linesWith("Micrófono").size(), 0u);
  backend->plug(cam("B", "Cámara B"));
  at(0.3);
  EXPECT_EQ(lines.back(), "tavelin: cámara conectada · Cámara B");
  EXPECT_EQ(connected, (std::vector<std::string>{"B"}));
  backend->unplug("A");
  at(0.4);
  EXPECT_EQ(lost, (std::vector<std::string>{"A"}));
}

TEST_F(Manager, ACameraGoneForGoodIsNotRestartedForever) {
  manager->start("A");
  at(0);
  frame("A");
  backend->unplug("A");
  backend->fail("A", -19, "la cámara dejó de emitir");
  at(0.3);  // the delayed restart finds the camera no longer listed and lets it go
  EXPECT_EQ(lines.back(), "tavelin: cámara · Cámara A ya no está · dejo de reiniciar la sesión");
  EXPECT_FALSE(backend->isOpen("A"));
  EXPECT_FALSE(manager->currentDeviceID());
  EXPECT_LE(pictures.back().extent().width, 0);  // its last frame does not stay on as live
  const size_t count = lines.size();
  // Thirty watchdog ticks pass here; one that still acted on A would add a line.
  at(60);
  EXPECT_EQ(lines.size(), count);
  // A camera that comes back is used again by a later start.
  backend->plug(cam("A", "Cámara A"));
  manager->start("A");
  at(61);
  EXPECT_EQ(manager->currentDeviceID(), "A");
}

TEST_F(Manager, ACameraLetGoBeforeItsDisconnectionArrivesIsStillReportedLost) {
  manager->start("A");
  at(0);
  frame("A");
  backend->setDevices({cam("B", "Cámara B")});  // gone from the list, the news not yet there
  backend->fail("A", -19, "la cámara dejó de emitir");
  at(0.3);
  ASSERT_FALSE(manager->currentDeviceID());
  // setDevices took A off the list without any news of it; plugging it in again gives unplug a
  // listed camera to remove.
  backend->plug(cam("A", "Cámara A"));
  backend->unplug("A");
  at(0.4);
  EXPECT_EQ(lost, (std::vector<std::string>{"A"}));
  backend->plug(cam("A", "Cámara A"));
  backend->unplug("A");  // reported once
  at(0.5);
  EXPECT_EQ(lost.size(), 1u);
}

TEST_F(Manager, AFailedSwitchSaysSoAndLeavesNoStalePicture) {
  manager->start("A");
  at(0);
  frame("A");
  backend->failOpen("B", {-13, "permiso", true});
  manager->start("B");
  at(1);
  EXPECT_EQ(lines.back(), "tavelin: cámara · no se pudo abrir Cámara B · acceso denegado");
  EXPECT_EQ(lenses.size(), 1u);  // no report of a configuration that did not happen
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_LE(pictures.back().extent().width, 0);
  EXPECT_FALSE(manager->currentDeviceID());
  // A is neither kept nor reopened when B fails, so no camera is left running.
  EXPECT_FALSE(backend->isOpen("A"));
  at(30);  // without an input nothing restarts
  EXPECT_EQ(backend->starts("A"), 1);
}

TEST_F(Manager, ACameraThatCannotBeUsedGetsOneLineAndNoRestarts) {
  manager->start("A");
  at(0);
  frame("A");
  backend->reportUnusable("A", "ningún formato de la cámara se puede usar");
  at(0.1);
  EXPECT_EQ(lines.back(), "tavelin: cámara · Cámara A · ningún formato de la cámara se puede usar");
  EXPECT_FALSE(backend->isOpen("A"));
  EXPECT_LE(pictures.back().extent().width, 0);
  const size_t count = lines.size();
  at(60);
  EXPECT_EQ(lines.size(), count);
}

TEST_F(Manager, FramesAndErrorsOfAReplacedCameraAreIgnored) {
  manager->start("A");
  at(0);
  // A bool taken before the switch: it shows that A was open, so the refusal below comes from its
  // replacement.
  auto staleSink = backend->isOpen("A");
  ASSERT_TRUE(staleSink);
  manager->start("B");
  at(0.5);
  EXPECT_FALSE(backend->deliver("A", FakeCameraBackend::solidFrame(4, 4, 0, 0, 0)));
  frame("B");
  EXPECT_EQ(pictures.size(), 1u);
}

TEST_F(Manager, NoCameraAtAllEndsQuietly) {
  backend->setDevices({});
  manager->start(std::nullopt);
  at(10);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(lenses.empty());
  EXPECT_TRUE(pictures.empty());
}

TEST_F(Manager, EnablingSoundTwiceOpensTheMicrophoneOnceAndResumesBothCallers) {
  int resumed = 0;
  // Both requests are in before the clock moves; the first opens the microphone, and the second
  // must still resume its caller without a second open.
  manager->enableAudio([&] { ++resumed; });
  manager->enableAudio([&] { ++resumed; });
  at(0);
  EXPECT_EQ(resumed, 2);
  EXPECT_EQ(micOpens, 1);
  std::vector<size_t> got;
  manager->onAudio = [&](const media::AudioBuffer& b) { got.push_back(b.samples.size()); };
  // Both buffers go in without a clock step between them. Two frames sent that way yield one
  // picture, but sound must arrive whole and in order.
  microphone->sink_(media::AudioBuffer{std::vector<float>(480, 0.f), 48000, 999.0});
  microphone->sink_(media::AudioBuffer{std::vector<float>(240, 0.f), 48000, 999.01});
  at(0.1);
  EXPECT_EQ(got, (std::vector<size_t>{480, 240}));  // every buffer, none dropped
}

TEST_F(Manager, AnErrorAfterEveryStartRestartsEverLaterAndIsSaidTwice) {
  backend->failEveryStart("A", -19, "la cámara dejó de emitir");
  manager->start("A");
  at(0);
  // Restart delays 0.3, 0.6, 1.2, 2.4, 4.8, then 5 s: never a restart storm.
  const std::pair<double, int> startsBy[] = {{0.29, 1}, {0.3, 2}, {0.89, 2}, {0.9, 3}, {2.1, 4},
                                             {4.5, 5}, {9.29, 5}, {9.3, 6}, {14.3, 7}, {30, 10}};
  // Adding the delays gives restarts at 0.3, 0.9, 2.1, 4.5, 9.3 and 14.3, then 19.3, 24.3 and
  // 29.3: with the first start that makes 10 by 30 s. No two are more than 5 s apart, so the
  // watchdog's 6 s never pass and it adds none.
  for (auto [t, n] : startsBy) {
    at(t);
    EXPECT_EQ(backend->starts("A"), n) << "by " << t << " s";
  }
  // The first error and its first repeat are printed; the later repeats, eight by 30 s, add
  // nothing.
  EXPECT_EQ(linesWith("sesión de cámara"),
            (std::vector<std::string>{
                "tavelin: sesión de cámara · error -19 la cámara dejó de emitir · reinicio",
                "tavelin: sesión de cámara · error -19 la cámara dejó de emitir · se repite · "
                "reinicio cada vez más tarde, hasta cada 5 s"}));
  // A frame ends the run: the next error is said again and restarted after 0.3 s.
  backend->failEveryStart("A", 0, "");
  // The next restart falls due at 29.3 + 5 = 34.3 and is the first to start without an error, so a
  // frame can follow.
  at(34.3);
  frame("A");
  const int before = backend->starts("A");
  backend->fail("A", -5, "otra vez");
  EXPECT_EQ(lines.back(), "tavelin: sesión de cámara · error -5 otra vez · reinicio");
  at(34.6);
  EXPECT_EQ(backend->starts("A"), before + 1);
}

TEST_F(Manager, RefusedFramesAndTheBackendsOwnLinesReachTheConsoleOnceAnInput) {
  manager->start("A");
  at(0);
  backend->refuse("A", "fotograma incompleto");
  backend->refuse("A", "fotograma incompleto");
  backend->say("tavelin: pipewire · conexión recuperada");
  at(0.1);
  // The same refusal came twice for one input and is printed once; switching to B makes a new
  // input, so the same words are printed again below.
  EXPECT_EQ(linesWith("fotograma incompleto"),
            (std::vector<std::string>{"tavelin: cámara · Cámara A · fotograma incompleto"}));
  EXPECT_EQ(linesWith("pipewire"), (std::vector<std::string>{"tavelin: pipewire · conexión recuperada"}));
  manager->start("B");
  at(0.2);
  backend->refuse("B", "fotograma incompleto");
  at(0.3);
  EXPECT_EQ(lines.back(), "tavelin: cámara · Cámara B · fotograma incompleto");
}

TEST_F(Manager, AMicrophoneThatFailsAfterOpeningIsSaidAndTheNextEnableOpensItAgain) {
  manager->enableAudio();
  at(0);
  ASSERT_EQ(micOpens, 1);
  microphone->failed_("Conexión rechazada");
  microphone->failed_("Conexión rechazada");  // said once
  at(0.1);
  EXPECT_EQ(linesWith("micrófono"),
            (std::vector<std::string>{"tavelin: micrófono · se perdió la entrada de sonido · Conexión rechazada"}));
  // Two reports but one close: the second finds the microphone already given up.
  EXPECT_EQ(microphone->closes_, 1);
  int resumed = 0;
  manager->enableAudio([&] { ++resumed; });
  at(0.2);
  EXPECT_EQ(micOpens, 2);
  EXPECT_EQ(resumed, 1);
}

namespace {

// A scheduler whose main-thread hop holds its caller until the test lets it go: a hot-plug
// callback caught in the middle.
class GateScheduler final : public CaptureScheduler {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, open = false;

  double now() override { return 1000; }
  // Work for the capture queue and the timers is dropped: this test needs only the path into
  // toMain().
  void async(base::Task) override {}
  void asyncAfter(double, base::Task) override {}
  void sync(const base::Task& task) override { task(); }
  // No timer runs; the handle is an unrelated object, there so that the pointer is not null.
  std::shared_ptr<void> repeating(double, double, base::Task) override { return std::make_shared<int>(); }
  // Blocks instead of passing the task on, and the task itself is never run. Setting entered first
  // tells the test that the callback is now held inside the manager.
  void toMain(base::Task) override {
    std::unique_lock l(mutex);
    entered = true;
    changed.notify_all();
    // Waiting releases the mutex, without which the test could neither see entered nor set open.
    // The predicate covers spurious wake-ups and a gate that is open already.
    changed.wait(l, [&] { return open; });
  }
};

}  // namespace

TEST(CameraManagerTeardown, WaitsForAHotPlugCallbackAlreadyRunning) {
  auto backend = std::make_shared<FakeCameraBackend>();
  int opens = 0;
  auto owned = std::make_unique<GateScheduler>();
  GateScheduler* gate = owned.get();
  auto manager = std::make_unique<CameraManager>(backend, std::make_unique<FakeMicrophone>(&opens),
                                                 std::move(owned), [](std::string_view) {});
  // plug() runs the manager's callback on the calling thread and stays blocked in toMain(), so it
  // needs a thread of its own.
  std::thread plug([&] { backend->plug(cam("P", "Enchufada")); });
  {
    std::unique_lock l(gate->mutex);
    // Teardown must not begin until the callback is inside, or the destructor could finish with
    // nothing to wait for.
    gate->changed.wait(l, [&] { return gate->entered; });
  }
  std::atomic<bool> gone{false};
  // reset() is expected to block until the callback returns. Called from the test's own thread, it
  // would hold up the very code that opens the gate.
  std::thread teardown([&] {
    manager.reset();
    gone = true;
  });
  // Gives a teardown that does not wait the time to finish and set gone. The check catches one
  // that ends within these 100 ms, not a later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(gone) << "the manager went while its callback still ran";
  {
    std::lock_guard l(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  plug.join();
  teardown.join();
  EXPECT_TRUE(gone);
}
