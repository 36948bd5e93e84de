// The camera as the picture source, on a camera backend driven by hand: the first start and the
// device it picks, permission, the test source and back, cameras unplugged and plugged in again,
// lens stops, and reading the running camera while the capture queue is busy.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/CaptureScheduler.h"
#include "tests/studio/support/StudioRig.h"

namespace tavelin::testing {
namespace {

// Drives the studio's choice of picture source with a FakeCameraBackend whose devices, plug events
// and failures each test sets. The backend must be filled before boot(), which starts a studio on
// it and runs the work that is due; after each later action, advance(0) lets the capture and main
// jobs run without moving the clock. Results are read from the studio's state, the fake's open and
// start counts, and the console lines kept by sourceLines(). The last test swaps in a real capture
// queue to check for blocking.
const CameraDevice kUSB{"usb", "Cámara USB"};
const CameraDevice kBuiltIn{"int", "Integrada"};
const CameraDevice kVirtual{"virt", "OBS Virtual Camera"};
const CameraDevice kOther{"otra", "Otra cámara"};

StudioHooks cameraHooks() {
  StudioHooks hooks;
  hooks.hookCameraEvents = [](Studio& s) { s.hookCameraEvents(); };
  return hooks;
}

// Written through at once with sync(), so the value is stored before the studio that reads it is
// started.
void putSetting(const char* key, const QString& value) {
  QSettings s("Tavelin", "Tavelin");
  s.setValue(key, value);
  s.sync();
}

class CameraSourceTest : public StudioTest {
 protected:
  // Starts and boots in one go, for tests with nothing to do between the two steps; advance(0)
  // then runs the camera opening that boot asked for.
  Studio& boot(std::vector<std::string> args = {}) {
    Studio& s = start(std::move(args), cameraHooks());
    s.boot();
    advance(0);
    return s;
  }
  // The lines the studio prints about its source (the camera's own left aside).
  std::vector<std::string> sourceLines() const {
    std::vector<std::string> out;
    // Kept in printing order, so comparing the whole vector also checks which line came first and
    // that none was repeated.
    for (const std::string& l : lines)
      if (l.starts_with("tavelin: fuente") || l.starts_with("tavelin: cámara en directo") ||
          l.starts_with("tavelin: no hay") || l.starts_with("tavelin: cámara · acceso"))
        out.push_back(l);
    return out;
  }
};

TEST_F(CameraSourceTest, BootStartsTheSavedCameraOrTheFirstRealOne) {
  struct Case {
    const char* name;
    std::vector<CameraDevice> devices;
    // Empty means the key is not written at all, which differs from saving an empty id.
    std::optional<QString> saved;
    CameraDevice expected;
  };
  const Case cases[] = {
      {"nothing saved: the first real camera", {kVirtual, kUSB, kBuiltIn}, {}, kUSB},
      {"the saved camera", {kVirtual, kUSB, kBuiltIn}, "int", kBuiltIn},
      {"a saved camera that is not there", {kVirtual, kUSB, kBuiltIn}, "gone", kUSB},
      {"only a virtual camera", {kVirtual}, {}, kVirtual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings outlive each round's studio, so without this the "int" saved in the second case
    // would still be there in the later ones.
    QSettings("Tavelin", "Tavelin").clear();
    if (c.saved) putSetting("cameraID", *c.saved);
    cameras = std::make_shared<devices::FakeCameraBackend>();
    cameras->setDevices(c.devices);
    lines.clear();
    Studio& s = boot();
    EXPECT_TRUE(cameras->isRunning(c.expected.uniqueID));
    EXPECT_EQ(s.deviceID(), c.expected.uniqueID);
    EXPECT_TRUE(s.cameraActive());
    EXPECT_FALSE(s.useTestSource());
    EXPECT_FALSE(s.box().useTest());
    EXPECT_EQ(s.cameraAuth(), CameraAuth::authorized);  // it opened
    EXPECT_EQ(sourceLines(), (std::vector<std::string>{"tavelin: fuente → cámara",
                                                       "tavelin: cámara en directo → " + c.expected.localizedName}));
    // A camera picked automatically is not saved. With "gone" stored, kUSB runs but the setting
    // stays "gone", so the preferred camera is still remembered for another day.
    EXPECT_EQ(QSettings("Tavelin", "Tavelin").value("cameraID").toString(), c.saved.value_or(QString()));
  }
}

TEST_F(CameraSourceTest, FramesAndLensStopsReachTheModel) {
  cameras->setDevices({kUSB});
  Studio& s = start({}, cameraHooks());
  // Set between start and boot, which is why the fixture's boot() is not used here. The stops
  // differ from the camera's own {1.0}, so the check below proves they were replaced.
  s.lensesChanged({0.5, 2});
  s.boot();
  advance(0);
  EXPECT_EQ(s.lenses(), std::vector<double>{1.0});  // what the running camera reported
  ASSERT_TRUE(cameras->deliver("usb", devices::FakeCameraBackend::solidFrame(40, 30, 0, 0, 255)));
  advance(0);
  ASSERT_TRUE(s.box().camera());
  EXPECT_EQ(s.box().camera()->extent(), (gfx::Rect{0, 0, 40, 30}));
  // 40×30 scaled by ten is exactly 400×300, so the picture covers the view with no offset.
  EXPECT_EQ(s.imageRect(400, 300), (gfx::Rect{0, 0, 400, 300}));  // the camera picture is the source
}

TEST_F(CameraSourceTest, TestSourceArgumentsKeepTheCameraOffUntilItIsAskedFor) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-testSource"}, {"-snapshot", "x"}}) {
    SCOPED_TRACE(args.front());
    cameras = std::make_shared<devices::FakeCameraBackend>();
    cameras->setDevices({kUSB});
    Studio& s = boot(args);
    // Not one opening, so the device is left alone while the test source was asked for at launch.
    EXPECT_EQ(cameras->opens("usb"), 0);
    EXPECT_TRUE(s.useTestSource());
    s.activateCamera();  // "activar cámara" from the source menu
    advance(0);
    EXPECT_TRUE(cameras->isRunning("usb"));
    EXPECT_TRUE(s.cameraActive());
    EXPECT_FALSE(s.useTestSource());
  }
}

TEST_F(CameraSourceTest, TheTestPhotoAndBackLeavesTheCameraRunning) {
  cameras->setDevices({kUSB});
  Studio& s = boot();
  lines.clear();
  s.setUseTestSource(true);
  s.activateCamera();
  advance(0);
  EXPECT_EQ(sourceLines(), (std::vector<std::string>{"tavelin: fuente → demo", "tavelin: fuente → cámara"}));
  // Still the single opening and start from boot: showing the test photo changes only the source,
  // and coming back does not reopen the device.
  EXPECT_EQ(cameras->opens("usb"), 1);
  EXPECT_EQ(cameras->starts("usb"), 1);
  EXPECT_TRUE(cameras->isRunning("usb"));
}

TEST_F(CameraSourceTest, WithNoCameraTheTestSourceStaysAndSaysSoOnce) {
  Studio& s = boot();
  EXPECT_TRUE(s.useTestSource());
  EXPECT_TRUE(s.noCamera());
  EXPECT_FALSE(s.cameraActive());
  EXPECT_EQ(s.toast(), "no hay cámara");
  s.activateCamera();  // asked again: the toast again, the line not
  advance(0);
  EXPECT_EQ(s.toast(), "no hay cámara");
  EXPECT_EQ(sourceLines(), std::vector<std::string>{"tavelin: no hay cámara"});
  // The first camera plugged in is started.
  cameras->plug(kUSB);
  advance(0);
  EXPECT_TRUE(cameras->isRunning("usb"));
  EXPECT_TRUE(s.cameraActive());
  EXPECT_FALSE(s.noCamera());
  // No "(reconectada)" here, because no chosen camera had been lost before this one was plugged
  // in.
  EXPECT_EQ(sourceLines().back(), "tavelin: cámara en directo → Cámara USB");
}

TEST_F(CameraSourceTest, ARefusedCameraLeavesTheTestSource) {
  struct Case {
    const char* name;
    devices::OpenError error;
    CameraAuth auth;
  };
  // The two failures differ in the denied flag alone as far as the studio's access state goes: a
  // busy device must not be shown as a permission problem.
  const Case cases[] = {
      {"permission refused", {-13, "Permission denied", true}, CameraAuth::denied},
      {"busy: access itself was not refused", {-16, "Device or resource busy", false}, CameraAuth::authorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cameras = std::make_shared<devices::FakeCameraBackend>();
    cameras->setDevices({kUSB});
    cameras->failOpen("usb", c.error);
    lines.clear();
    Studio& s = boot();
    EXPECT_EQ(s.cameraAuth(), c.auth);
    EXPECT_EQ(s.cameraDenied(), c.error.denied);
    EXPECT_TRUE(s.useTestSource());
    EXPECT_FALSE(s.cameraActive());
    // A failed opening announces no source and no live camera; "fuente → cámara" belongs to one
    // that opened.
    EXPECT_TRUE(sourceLines().empty());
  }
  // Denied: asking again says where access is granted and opens nothing.
  cameras = std::make_shared<devices::FakeCameraBackend>();
  cameras->setDevices({kUSB});
  cameras->failOpen("usb", {-13, "Permission denied", true});
  Studio& denied = boot();
  lines.clear();
  denied.activateCamera();
  advance(0);
  // The one opening is boot's. Once access is known to be denied, activateCamera() explains and
  // does not try the device again.
  EXPECT_EQ(cameras->opens("usb"), 1);
  ASSERT_EQ(sourceLines().size(), 1u);
  // Only the start is compared, as the rest of the line names the place where access is granted.
  EXPECT_TRUE(sourceLines()[0].starts_with("tavelin: cámara · acceso denegado · concédelo en "));
}

TEST_F(CameraSourceTest, AccessGrantedLaterStartsTheCameraOnReturn) {
  cameras->setDevices({kUSB});
  // Set before boot, so the studio knows of the refusal without trying the device, unlike the next
  // test, where the opening itself is refused.
  cameraAuth = CameraAuth::denied;
  Studio& s = boot();
  EXPECT_EQ(cameras->opens("usb"), 0);
  s.refreshCameraAuth();  // nothing changed
  advance(0);
  EXPECT_EQ(cameras->opens("usb"), 0);
  cameraAuth = CameraAuth::authorized;
  s.refreshCameraAuth();
  advance(0);
  EXPECT_TRUE(cameras->isRunning("usb"));
  EXPECT_TRUE(s.cameraActive());
}

TEST_F(CameraSourceTest, AfterARefusedOpeningReturningToTheAppAsksAgainQuietly) {
  cameras->setDevices({kUSB});
  cameras->failOpen("usb", {-13, "Permission denied", true});
  Studio& s = boot();
  ASSERT_EQ(s.cameraAuth(), CameraAuth::denied);
  lines.clear();
  s.refreshCameraAuth();  // still refused: nothing to see
  advance(0);
  // Boot's opening and the one from the refresh. Here the refusal was learnt by opening, so trying
  // again is how the studio finds out whether it still holds.
  EXPECT_EQ(cameras->opens("usb"), 2);
  EXPECT_EQ(s.cameraAuth(), CameraAuth::denied);
  EXPECT_TRUE(sourceLines().empty());
  EXPECT_FALSE(s.toast());
  // The failure was set for "usb" only, so replacing the list with kBuiltIn gives the next refresh
  // a camera that can open.
  cameras->setDevices({kBuiltIn});  // now a camera that opens
  s.refreshCameraAuth();
  advance(0);
  EXPECT_TRUE(cameras->isRunning("int"));
  EXPECT_EQ(s.cameraAuth(), CameraAuth::authorized);
  EXPECT_TRUE(s.cameraActive());
}

TEST_F(CameraSourceTest, UnpluggingTheChosenCameraSwitchesAndItsReturnSwitchesBack) {
  putSetting("cameraID", "usb");
  cameras->setDevices({kUSB, kBuiltIn});
  Studio& s = boot();
  ASSERT_TRUE(cameras->isRunning("usb"));
  lines.clear();
  cameras->unplug("usb");
  advance(0);
  EXPECT_TRUE(cameras->isRunning("int"));
  // Keeping the chosen id while another camera runs is what lets the studio recognise kUSB on its
  // return and ignore kOther.
  EXPECT_EQ(s.deviceID(), "usb");  // still names the lost one
  EXPECT_EQ(s.devices(), DeviceList{kBuiltIn});
  cameras->plug(kOther);  // any other camera: nothing
  advance(0);
  EXPECT_TRUE(cameras->isRunning("int"));
  cameras->plug(kUSB);
  advance(0);
  EXPECT_TRUE(cameras->isRunning("usb"));
  EXPECT_EQ(sourceLines(), (std::vector<std::string>{
                               "tavelin: cámara en directo → Integrada (la anterior se desconectó)",
                               "tavelin: cámara en directo → Cámara USB (reconectada)",
                           }));
  cameras->plug(kUSB);  // reported again while it runs: no restart
  advance(0);
  // One opening at boot and one on the return; the repeated plug event adds none.
  EXPECT_EQ(cameras->opens("usb"), 2);
  EXPECT_TRUE(s.cameraActive());
}

TEST_F(CameraSourceTest, UnpluggingTheOnlyCameraFallsBackToTheTestSource) {
  cameras->setDevices({kUSB});
  Studio& s = boot();
  lines.clear();
  cameras->unplug("usb");
  advance(0);
  EXPECT_TRUE(s.noCamera());
  EXPECT_FALSE(s.cameraActive());
  EXPECT_TRUE(s.useTestSource());
  EXPECT_EQ(s.deviceID(), "usb");
  EXPECT_EQ(s.toast(), "no hay cámara");
  EXPECT_EQ(sourceLines(), (std::vector<std::string>{"tavelin: fuente → demo", "tavelin: no hay cámara"}));
  cameras->plug(kUSB);
  advance(0);
  EXPECT_TRUE(s.cameraActive());
  EXPECT_FALSE(s.useTestSource());
  // Worded as a fresh start, without "(reconectada)": the studio was on the test source and not on
  // a substitute camera.
  EXPECT_EQ(sourceLines().back(), "tavelin: cámara en directo → Cámara USB");
}

TEST_F(CameraSourceTest, ChoosingACameraRemembersIt) {
  cameras->setDevices({kUSB, kBuiltIn});
  Studio& s = boot();
  // kUSB is listed first and would run by default, so this choice has to change both the running
  // camera and the saved id.
  s.selectDevice(kBuiltIn);
  advance(0);
  EXPECT_TRUE(cameras->isRunning("int"));
  EXPECT_EQ(s.deviceID(), "int");
  EXPECT_EQ(QSettings("Tavelin", "Tavelin").value("cameraID").toString(), "int");
}

// A backend whose opening waits until the test lets it go, as a camera that is slow to answer.
class SlowToOpen final : public devices::CameraBackend {
 public:
  explicit SlowToOpen(std::shared_ptr<devices::FakeCameraBackend> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return "slow"; }
  std::vector<CameraDevice> devices() override { return inner_->devices(); }
  std::unique_ptr<devices::CameraStream> open(const CameraDevice& device, devices::StreamEvents events,
                                              devices::OpenError& error) override {
    std::unique_lock lock(mutex_);
    // Set under the lock before waiting, so waitUntilOpening() sees it even if it is called after
    // the notification. The wait gives up the mutex, which lets release() in. Since released_ is
    // not reset, later openings pass straight through.
    opening_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return inner_->open(device, std::move(events), error);
  }
  void watch(devices::DeviceEvents events) override { inner_->watch(std::move(events)); }
  void waitUntilOpening() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opening_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<devices::FakeCameraBackend> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opening_ = false, released_ = false;
};

TEST_F(CameraSourceTest, TheChosenCameraReturningWhileTheQueueOpensOneIsHandledWithoutWaiting) {
  cameras->setDevices({kUSB});
  auto slow = std::make_shared<SlowToOpen>(cameras);
  // The manual scheduler does its work inside advance(), on the test's thread, where a blocked
  // opening would stop the test itself; hence a real queue.
  cameraFactory = [slow] {  // on a real capture queue
    return std::make_unique<CameraManager>(slow, std::make_unique<NoMicrophone>(), makeCaptureScheduler(),
                                           [](std::string_view) {});
  };
  Studio& live = start({}, cameraHooks());
  live.selectDevice(kUSB);  // the capture queue now blocks in the opening
  slow->waitUntilOpening();

  // Should the studio wait for the capture queue, only this guard would let it go on.
  std::atomic<bool> returned{false}, guardReleased{false};
  // Waits at most 200 × 50 ms, about ten seconds, for deviceConnected() to return. The stop
  // request is made only after returned is set, so finding it false means that the time ran out.
  // The release is unconditional, because the capture queue has to be let go in either case.
  std::jthread guard([&](std::stop_token stop) {
    for (int i = 0; i < 200 && !stop.stop_requested() && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!returned) guardReleased = true;
    slow->release();
  });
  live.deviceConnected(kUSB);
  returned = true;
  guard.request_stop();
  // Joined before the check, so guardReleased is final and the opening is released before the
  // studio is destroyed, which would otherwise wait on it.
  guard.join();
  EXPECT_FALSE(guardReleased);
  studio.reset();  // joins the capture queue
}

}  // namespace
}  // namespace tavelin::testing
