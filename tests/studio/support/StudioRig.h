// A studio on a hand-moved clock in a home of its own: fresh HOME and XDG folders and settings
// per test, a fake camera, a scripted face detector, and the console lines it printed.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/devices/FakeCameraBackend.h"
#include "studio/Studio.h"
#include "tests/capture/support/FaceFakes.h"
#include "tests/capture/support/ManualScheduler.h"

namespace tavelin::testing {

class NoMicrophone final : public devices::Microphone {
 public:
  bool open(std::function<void(media::AudioBuffer)>, std::function<void(std::string)>, std::string& error) override {
    error = "no microphone";
    return false;
  }
  void close() override {}
};

// One home per test, under the build tree's test output, emptied first.
class StudioHome {
 public:
  explicit StudioHome(const std::string& name) {
    root = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "studio-homes" / name;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "data");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // QSettings reads the folder once per process; each test points it at its own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((root / "config").string()));
  }
  std::filesystem::path support() const { return root / "data" / "Tavelin"; }
  std::filesystem::path looksJSON() const { return support() / "looks.json"; }
  std::filesystem::path lutFolder() const { return support() / "LUTs"; }
  std::filesystem::path root;
};

class StudioTest : public ::testing::Test {
 protected:
  StudioTest() : home(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + std::string(".") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // A studio started with these arguments after the program path.
  Studio& start(std::vector<std::string> arguments = {}, std::optional<StudioHooks> hooks = StudioHooks{}) {
    arguments.insert(arguments.begin(), "tavelin");
    Studio::Services s;
    s.arguments = std::move(arguments);
    s.main = mainThread ? mainThread : std::make_shared<ManualMainThread>(clock, 0, mainLag);
    s.console = [this](std::string_view line) { lines.emplace_back(line); };
    s.box.clock = [c = clock] { return c->now; };
    s.box.testPattern = testPattern;
    s.box.faces = idleFaceTracker(clock);
    if (cameraFactory) s.camera = cameraFactory;
    else s.camera = [this] {
      return std::make_unique<CameraManager>(cameras, std::make_unique<NoMicrophone>(),
                                             std::make_unique<ManualScheduler>(clock),
                                             [this](std::string_view line) { lines.emplace_back(line); });
    };
    s.cameraAuthorization = [this] { return cameraAuth; };
    s.hooks = std::move(hooks);
    s.background = background;
    studio.reset();
    studio = std::make_unique<Studio>(std::move(s));
    return *studio;
  }

  void advance(double seconds) { clock->advanceTo(clock->now + seconds); }

  void writeFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_FALSE(base::writeFileAtomically(path, text));
  }
  std::string readFile(const std::filesystem::path& path) {
    std::error_code ec;
    return base::readFile(path, ec).value_or("<missing>");
  }

  StudioHome home;
  std::shared_ptr<ManualScheduler::Clock> clock = std::make_shared<ManualScheduler::Clock>();
  std::shared_ptr<devices::FakeCameraBackend> cameras = std::make_shared<devices::FakeCameraBackend>();
  std::function<std::unique_ptr<CameraManager>()> cameraFactory;  // a camera of the test's own
  CameraAuth cameraAuth = CameraAuth::notDetermined;
  gfx::Image testPattern = gfx::Image::color({0.2, 0.2, 0.2, 1}).cropped({0, 0, 64, 36});
  double mainLag = 0;
  // Background jobs run at once on the test's thread: what they post waits for the clock.
  std::function<void(base::Task)> background = [](base::Task job) { job(); };
  std::vector<std::string> lines;
  std::unique_ptr<Studio> studio;
  std::shared_ptr<base::MainThread> mainThread;  // the ManualMainThread of `clock` when none
};

// A valid .cube text of size 2, its first entry `r`.
inline std::string cubeText(double r = 0) {
  std::string text = "LUT_3D_SIZE 2\n" + std::to_string(r) + " 0 0\n";
  for (int i = 1; i < 8; ++i) text += "0.5 0.5 0.5\n";
  return text;
}

}  // namespace tavelin::testing
