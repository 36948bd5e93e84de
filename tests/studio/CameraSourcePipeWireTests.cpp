// The studio's camera source against a real private PipeWire session with the tests' own
// cameras: the first start, cameras stopped and started again, and no camera at all.
#include <algorithm>
#include <mutex>

#include "platform/base/MainQueue.h"
#include "tests/devices/support/PipeWireSuite.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

// Runs a Studio over the camera backend the PipeWire suite provides, with processes started by
// producer() as its cameras. A test waits until those are listed, may save a cameraID, then calls
// start() and boot(); cameras come first because boot picks from what is present. From then on the
// main queue has to be pumped for camera events to reach the studio, so conditions are polled with
// pumpUntil. What the studio and its camera print collects in lines, which the tests search for
// exact text.
class PipeWireStudio : public PipeWireSuite {
 protected:
  PipeWireStudio() : home(std::string("pipewire.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // The studio goes before the base class tears down, because its camera manager was built on
  // backend_. The short pump comes last, so that queued callbacks run here and not inside the next
  // test.
  void TearDown() override {
    studio.reset();
    PipeWireSuite::TearDown();
    base::mainQueue().runFor(0.05);  // what the camera left for the main thread finds it gone
  }

  // A studio on the app's own main queue and capture queue, its camera on the session's cameras.
  Studio& start() {
    Studio::Services s;
    s.arguments = std::vector<std::string>{"tavelin"};
    s.console = [this](std::string_view line) { say(line); };
    s.box.testPattern = gfx::Image::color({0.2, 0.2, 0.2, 1}).cropped({0, 0, 64, 36});
    s.box.faces = idleFaceTracker(std::make_shared<ManualScheduler::Clock>());  // its clock never moves
    // This is a factory that the studio calls for itself. NoMicrophone keeps sound out of these
    // tests, and the manager prints through the same say() as the studio.
    s.camera = [this] {
      return std::make_unique<CameraManager>(backend_, std::make_unique<NoMicrophone>(), nullptr,
                                             [this](std::string_view line) { say(line); });
    };
    StudioHooks hooks;
    hooks.hookCameraEvents = [](Studio& st) { st.hookCameraEvents(); };
    s.hooks = hooks;
    studio = std::make_unique<Studio>(std::move(s));
    return *studio;
  }

  // The lock lets lines arrive from a thread other than the test's while said(), times() or
  // allLines() read them.
  void say(std::string_view line) {
    std::lock_guard l(mutex);
    lines.emplace_back(line);
  }
  // Only a whole line matches, so "→ Cámara D" is not found in a line that goes on with "(la
  // anterior se desconectó)".
  bool said(const std::string& line) {
    std::lock_guard l(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t times(const std::string& line) {
    std::lock_guard l(mutex);
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
  // Runs the main queue on the test's own thread while it waits; sleeping instead would hold up
  // the very jobs that make the condition true.
  static bool pumpUntil(const std::function<bool()>& done, double seconds = 20) {
    return base::mainQueue().runUntil(done, seconds);
  }
  std::string allLines() {
    std::lock_guard l(mutex);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

  StudioHome home;
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared last and so destroyed first: the studio's callbacks write to mutex and lines, which
  // must outlive it.
  std::unique_ptr<Studio> studio;
};

TEST_F(PipeWireStudio, BootStartsTheSavedCameraAndItsFramesAndLensesReachTheModel) {
  producer({"--name", "pw-st-a", "--description", "Cámara A"});
  producer({"--name", "pw-st-b", "--description", "Cámara B", "--width", "160", "--height", "120"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-st-a") && listed("pw-st-b"); }, 20));
  {
    QSettings settings("Tavelin", "Tavelin");
    settings.setValue("cameraID", "pw-st-b");
  }
  Studio& s = start();
  // A value the camera does not report, so the {1.0} awaited below can only have replaced it.
  s.lensesChanged({0.5});
  s.boot();
  ASSERT_TRUE(pumpUntil([&] { return s.cameraActive(); })) << allLines();
  EXPECT_EQ(s.deviceID(), "pw-st-b");
  EXPECT_FALSE(s.useTestSource());
  EXPECT_EQ(s.cameraAuth(), CameraAuth::authorized);
  EXPECT_TRUE(said("tavelin: fuente → cámara"));
  EXPECT_TRUE(said("tavelin: cámara en directo → Cámara B"));
  ASSERT_TRUE(pumpUntil([&] {
    const std::optional<gfx::Image> picture = s.box().camera();
    return picture && picture->extent().width == 160 && s.lenses() == std::vector<double>{1.0};
  })) << allLines();
  // 160×120 and 320×240 are both 4:3, so the picture fills the view exactly; the 64×36 pattern
  // would not.
  EXPECT_EQ(s.imageRect(320, 240), (gfx::Rect{0, 0, 320, 240}));
}

TEST_F(PipeWireStudio, TheChosenCameraStoppedAndStartedAgainIsFollowed) {
  pid_t a = producer({"--name", "pw-st-c", "--description", "Cámara C"});
  producer({"--name", "pw-st-d", "--description", "Cámara D"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-st-c") && listed("pw-st-d"); }, 20));
  {
    QSettings settings("Tavelin", "Tavelin");
    settings.setValue("cameraID", "pw-st-c");
  }
  Studio& s = start();
  s.boot();
  ASSERT_TRUE(pumpUntil([&] { return s.cameraActive() && s.camera().runningDeviceID() == "pw-st-c"; })) << allLines();

  PipeWireSession::terminate(a);
  ASSERT_TRUE(pumpUntil([&] { return said("tavelin: cámara en directo → Cámara D (la anterior se desconectó)"); }))
      << allLines();
  // Polled and not read once, so the order of the printed line and the change of running camera
  // does not matter.
  EXPECT_TRUE(pumpUntil([&] { return s.camera().runningDeviceID() == "pw-st-d"; }));
  EXPECT_EQ(s.deviceID(), "pw-st-c");

  producer({"--name", "pw-st-c", "--description", "Cámara C"});
  ASSERT_TRUE(pumpUntil([&] { return said("tavelin: cámara en directo → Cámara C (reconectada)"); })) << allLines();
  EXPECT_TRUE(pumpUntil([&] { return s.camera().runningDeviceID() == "pw-st-c"; }));
  EXPECT_TRUE(s.cameraActive());
  EXPECT_FALSE(s.useTestSource());
}

TEST_F(PipeWireStudio, TheOnlyCameraStoppedFallsBackToTheTestSourceAndComesBack) {
  pid_t a = producer({"--name", "pw-st-e", "--description", "Cámara E"});
  ASSERT_TRUE(waitFor([&] { return listed("pw-st-e"); }, 20));
  Studio& s = start();
  s.boot();
  ASSERT_TRUE(pumpUntil([&] { return s.cameraActive(); })) << allLines();

  PipeWireSession::terminate(a);
  ASSERT_TRUE(pumpUntil([&] { return s.noCamera(); })) << allLines();
  EXPECT_TRUE(s.useTestSource());
  EXPECT_FALSE(s.cameraActive());
  EXPECT_TRUE(said("tavelin: fuente → demo"));
  EXPECT_EQ(times("tavelin: no hay cámara"), 1u);
  EXPECT_EQ(s.toast(), "no hay cámara");

  producer({"--name", "pw-st-e", "--description", "Cámara E"});
  ASSERT_TRUE(pumpUntil([&] { return s.cameraActive() && !s.useTestSource(); })) << allLines();
  // Once from boot and once from the return, both without "(reconectada)", since no other camera
  // had taken over.
  EXPECT_EQ(times("tavelin: cámara en directo → Cámara E"), 2u);
  EXPECT_EQ(times("tavelin: fuente → cámara"), 2u);
}

TEST_F(PipeWireStudio, WithNoCameraAtAllTheTestSourceStaysAndSaysSoOnce) {
  ASSERT_TRUE(waitFor([&] { return backend_->devices().empty(); }, 20));  // other tests' cameras gone
  Studio& s = start();
  s.boot();
  ASSERT_TRUE(pumpUntil([&] { return s.noCamera(); })) << allLines();
  s.activateCamera();
  // Gives a second "no hay cámara" line time to appear before the count.
  base::mainQueue().runFor(0.3);
  EXPECT_TRUE(s.useTestSource());
  EXPECT_FALSE(s.cameraActive());
  EXPECT_EQ(times("tavelin: no hay cámara"), 1u) << allLines();
  EXPECT_FALSE(said("tavelin: fuente → demo"));  // it never left the test source
}

}  // namespace
}  // namespace tavelin::testing
