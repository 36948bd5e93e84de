// The virtual camera client end to end on a private PipeWire daemon: the installer copies the
// extension program out of an app in a temporary prefix, a stand-in for systemd starts what the
// unit names as a child of the test, and a reader of the camera "Tavelin" sees the app's look once
// the switch is on, and the placeholder once it is off.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "extension/Placeholder.h"
#include "platform/base/Files.h"
#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "platform/sysext/InstallLayout.h"
#include "platform/sysext/SystemdExtensionManager.h"
#include "platform/sysext/UnitFile.h"
#include "platform/vdev/DeviceContract.h"
#include "platform/vdev/ExtensionProgram.h"
#include "platform/vdev/PipeWireDeviceClient.h"
#include "platform/vdev/SinkNode.h"
#include "render/FrameBox.h"
#include "tests/sysext/support/FakeSystemd.h"
#include "tests/vcam/support/VcamFakes.h"
#include "tests/vcam/support/VcamTestSupport.h"
#include "tests/vdev/support/SessionSuite.h"
#include "tests/vdev/support/TestReader.h"
#include "vcam/VirtualCamera.h"

namespace tavelin {
namespace {

using testing::SeenFrame;

// The placeholder as this machine draws it, byte for byte.
const std::vector<uint8_t>& placeholderBytes() {
  static const std::vector<uint8_t> bytes = [] {
    media::PixelBufferPool pool;
    auto b = makePlaceholder(pool);
    std::vector<uint8_t> out;
    if (!b) return out;
    out.resize(vdev::kFrameBytes);
    for (int y = 0; y < vdev::kHeight; ++y)
      std::memcpy(out.data() + size_t(y) * vdev::kStride, b->pixels.get() + size_t(y) * b->stride, vdev::kStride);
    return out;
  }();
  return bytes;
}

namespace fs = std::filesystem;

// The extension program's command as a unit's ExecStart line gives it: one quoted word, with
// systemd's escapes undone.
std::optional<std::string> execStartOf(const fs::path& unit) {
  std::error_code ec;
  const std::string text = base::readFile(unit, ec).value_or("");
  const size_t at = text.find("\nExecStart=\"");
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (size_t i = at + 12; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return out;
    const bool escaped = (c == '\\' && i + 1 < text.size()) ||
                         ((c == '%' || c == '$') && i + 1 < text.size() && text[i + 1] == c);
    if (escaped) c = text[++i];
    out += c;
  }
  return std::nullopt;
}

// The user's service manager as the test plays it: the installer's systemctl calls reach a fake
// systemd, and each restart stops the extension it started before and starts, as a child of the
// test, the program the unit names.
class ChildService {
 public:
  explicit ChildService(std::string logPath) : log_(std::move(logPath)) {
    systemd->restarted = [this] { restart(); };
  }
  ~ChildService() { stop(); }
  void restart() {
    std::lock_guard lock(mutex_);
    if (child_) testing::stopChild(*child_);
    child_.reset();
    auto program = execStartOf(systemd->unitPath);
    EXPECT_TRUE(program) << "the unit names no program";
    if (!program) return;
    ran_.push_back(*program);
    child_ = testing::startChild({*program}, log_);
  }
  void stop() {
    std::lock_guard lock(mutex_);
    if (child_) testing::stopChild(*child_);
    child_.reset();
  }
  // The programs started, in order.
  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  std::shared_ptr<testing::FakeSystemd> systemd = std::make_shared<testing::FakeSystemd>();

 private:
  std::string log_;
  std::mutex mutex_;
  std::optional<testing::Child> child_;
  std::vector<std::string> ran_;
};

// An installed app in a temporary prefix, carrying the built extension program at version 4, and a
// temporary home it installs the extension into.
struct TempInstall {
  QTemporaryDir dir;
  sysext::InstallLayout layout;
  TempInstall() {
    const fs::path root = dir.path().toStdString();
    layout.identifier = "io.tavelin.test.CameraExtension";
    layout.embeddedProgram = root / "prefix" / "libexec" / "tavelin" / vdev::kExtensionProgramName;
    layout.embeddedVersion = sysext::versionFileOf(layout.embeddedProgram);
    layout.unitFolder = root / "config" / "systemd" / "user";
    layout.libraryFolder = root / "home" / ".local" / "lib" / "tavelin";
    fs::create_directories(layout.embeddedProgram.parent_path());
    fs::copy_file(TAVELIN_EXTENSION_PROGRAM, layout.embeddedProgram);
    EXPECT_FALSE(base::writeFileAtomically(layout.embeddedVersion, "4\n"));
  }
  // A client of this app on the real installer, with the switch saved as `on`.
  std::unique_ptr<VirtualCamera> client(ChildService& service, bool on, testing::DesktopCalls& desktop) {
    service.systemd->unitPath = layout.unitPath();
    sysext::SystemdExtensionManager::Options o;
    o.layout = layout;
    o.systemctl = [s = service.systemd](const std::vector<std::string>& args) { return (*s)(args); };
    auto settings = std::make_shared<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings->setValue("virtualCam", on);
    VirtualCamera::Services s;
    s.extensions = std::make_shared<sysext::SystemdExtensionManager>(std::move(o));
    s.extensionIdentifier = layout.identifier;
    s.inApplicationsFolder = [] { return true; };
    s.embeddedExtensionVersion = [file = layout.embeddedVersion] { return sysext::readVersionFile(file); };
    s.settings = settings;
    s.desktop = desktop.desktop();
    return std::make_unique<VirtualCamera>(std::move(s));
  }
};

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// The product's console lines as they come: `saw` looks among those since the last `mark`, and
// every line is printed at the end.
class Console {
 public:
  ~Console() {
    take();
    lines_.reset();
    std::cout << "console:\n";
    for (const auto& l : log_) std::cout << "  " << l << "\n";
  }
  bool saw(const std::string& prefix) {
    take();
    for (size_t i = mark_; i < log_.size(); ++i)
      if (log_[i].rfind(prefix, 0) == 0) return true;
    return false;
  }
  void mark() {
    take();
    mark_ = log_.size();
  }
  // The lines since the mark that begin with `prefix`, in order.
  std::vector<std::string> since(const std::string& prefix) {
    take();
    std::vector<std::string> out;
    for (size_t i = mark_; i < log_.size(); ++i)
      if (log_[i].rfind(prefix, 0) == 0) out.push_back(log_[i]);
    return out;
  }

 private:
  void take() {
    if (!lines_) return;
    for (auto& l : lines_->lines()) log_.push_back(std::move(l));
  }
  std::optional<testing::ConsoleLines> lines_{std::in_place};
  std::vector<std::string> log_;
  size_t mark_ = 0;
};

std::shared_ptr<FrameBox> photoBox() {
  FrameBox::Services bs;
  bs.testPattern = testing::photo(1920, 1080);
  return std::make_shared<FrameBox>(std::move(bs));
}

class VcamLive : public testing::SessionSuite {};

TEST_F(VcamLive, TheSwitchSendsTheLookToReadersAndTakesItBack) {
  Console console;
  TempInstall app;
  ChildService service(path("extension.log"));
  testing::DesktopCalls desktop;
  auto cam = app.client(service, true, desktop);
  auto box = photoBox();
  base::MainQueue& main = base::mainQueue();
  main.adoptCurrentThread();

  // First launch with the switch saved on: the extension is installed and started, the client
  // waits out the upgrade path, then feeds it.
  cam->start(box);
  ASSERT_TRUE(main.runUntil([&] { return console.saw("tavelin: cámara virtual conectada (device "); }, 20))
      << cam->stateText();
  const sysext::InstallLayout& l = app.layout;
  EXPECT_EQ(service.ran(), std::vector<std::string>{l.installedProgram().string()});
  std::error_code ec;
  EXPECT_EQ(base::readFile(l.installedProgram(), ec), base::readFile(l.embeddedProgram, ec));
  EXPECT_EQ(sysext::readVersionFile(l.installedVersion()), "4");
  const auto calls = service.systemd->takeCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "enable " + l.unitName()), calls.end());
  EXPECT_EQ(console.since("tavelin: cámara virtual → "),
            (std::vector<std::string>{"tavelin: cámara virtual → instalando…",
                                      "tavelin: cámara virtual → resultado 0",
                                      "tavelin: cámara virtual → actualizada · reabriendo Tavelin…",
                                      "tavelin: cámara virtual → activa"}));
  EXPECT_TRUE(desktop.calls.empty()) << "the device came: no relaunch";
  EXPECT_EQ(cam->stateKind(), VirtualCamera::Kind::Active);
  EXPECT_TRUE(cam->sending());
  EXPECT_EQ(cam->stateText(), "activa · elige «Tavelin» en la llamada");

  // A reader of the camera sees the app's look.
  testing::TestReader reader;
  std::string error;
  ASSERT_TRUE(reader.start(placeholderBytes(), error)) << error;
  const double readerStart = base::mediaTime();
  auto first = [&](SeenFrame::Kind kind, double since) -> std::optional<double> {
    for (const auto& f : reader.frames())
      if (f.kind == kind && f.arrival >= since) return f.arrival;
    return std::nullopt;
  };
  ASSERT_TRUE(main.runUntil([&] { return first(SeenFrame::Other, readerStart).has_value(); }, 10));
  std::cout << "the look reached the reader " << (*first(SeenFrame::Other, readerStart) - readerStart) * 1000
            << " ms after it linked\n";
  // What it gets is the look as this process renders it.
  std::optional<std::vector<uint8_t>> grabbed;
  ASSERT_TRUE(main.runUntil([&] {
    if (!grabbed) grabbed = reader.grab(0.05);
    return grabbed.has_value();
  }, 10));
  auto placed = placedForSink(box->renderWithCrossfade(), false);
  ASSERT_TRUE(placed);
  auto expected = gfx::Context::shared().renderToBytes(*placed, {0, 0, 1280, 720}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(expected);
  EXPECT_LT(meanDifference(*grabbed, *expected), 1.0);
  {
    const fs::path out = fs::path(TAVELIN_TEST_OUTPUT) / "vcam";
    fs::create_directories(out);
    gfx::BitmapView v{grabbed->data(), 1280, 720, 1280 * 4, gfx::PixelFormat::BGRA8, true};
    EXPECT_TRUE(gfx::Context::shared().writePNG(gfx::Image::fromPixels(v, nullptr), {0, 0, 1280, 720},
                                                out / "live-reader-frame.png"));
  }

  // Off: the feed disconnects and the reader gets the placeholder again.
  console.mark();
  cam->setEnabled(false);
  EXPECT_TRUE(console.saw("tavelin: cámara virtual desconectada"));
  const double off = base::mediaTime();
  ASSERT_TRUE(main.runUntil([&] { return first(SeenFrame::Placeholder, off).has_value(); }, 10));
  EXPECT_EQ(cam->stateText(), "instalada · apagada");

  // On again: the look comes back.
  cam->setEnabled(true);
  const double on = base::mediaTime();
  ASSERT_TRUE(main.runUntil([&] { return first(SeenFrame::Other, on).has_value(); }, 10));
  std::cout << "switched on, the look reached the reader " << (*first(SeenFrame::Other, on) - on) * 1000
            << " ms later\n";
  reader.stop();

  // The extension ends and its service manager starts it again: the feed follows it.
  console.mark();
  service.stop();
  ASSERT_TRUE(main.runUntil([&] { return console.saw("tavelin: cámara virtual desconectada"); }, 10));
  service.restart();
  const auto pushed = cam->feeder().pushed();
  ASSERT_TRUE(main.runUntil(
      [&] { return console.saw("tavelin: cámara virtual conectada") && cam->feeder().pushed() > pushed + 5; }, 20))
      << cam->stateText();
  EXPECT_TRUE(cam->sending());
  cam.reset();
}

TEST_F(VcamLive, AnOlderInstalledExtensionIsReplacedAndFedAgain) {
  Console console;
  TempInstall app;
  ChildService service(path("extension-old.log"));
  // A previous run installed version 3 and systemd runs it.
  const sysext::InstallLayout& l = app.layout;
  fs::create_directories(l.libraryFolder);
  fs::create_directories(l.unitFolder);
  fs::copy_file(l.embeddedProgram, l.installedProgram());
  ASSERT_FALSE(base::writeFileAtomically(l.installedVersion(), "3\n"));
  ASSERT_FALSE(base::writeFileAtomically(l.unitPath(), *sysext::unitFileText(l.installedProgram())));
  service.systemd->unitPath = l.unitPath();
  service.systemd->loadState = "loaded";
  service.systemd->unitFileState = "enabled";
  service.restart();
  SinkFeeder probe(vdev::pipewireDeviceClient());
  ASSERT_TRUE(testing::waitFor([&] { return probe.findDevice().has_value(); }, 10));

  testing::DesktopCalls desktop;
  auto cam = app.client(service, true, desktop);
  auto box = photoBox();
  base::MainQueue& main = base::mainQueue();
  main.adoptCurrentThread();
  console.mark();
  cam->start(box);
  EXPECT_EQ(cam->stateKind(), VirtualCamera::Kind::Active);
  EXPECT_FALSE(cam->sending()) << "sending waits for the version check";

  // The version check replaces the older copy; the new one is fed once it is up.
  ASSERT_TRUE(main.runUntil([&] { return console.saw("tavelin: cámara virtual conectada (device "); }, 20))
      << cam->stateText();
  const auto arrows = console.since("tavelin: cámara virtual → ");
  ASSERT_FALSE(arrows.empty());
  EXPECT_EQ(arrows.front(), "tavelin: cámara virtual → activa");
  EXPECT_NE(std::find(arrows.begin(), arrows.end(), "tavelin: cámara virtual → actualizando extensión 3 → 4"),
            arrows.end());
  EXPECT_EQ(arrows.back(), "tavelin: cámara virtual → activa");
  EXPECT_EQ(sysext::readVersionFile(l.installedVersion()), "4");
  EXPECT_EQ(service.ran().size(), 2u) << "the running copy was restarted as the new one";
  EXPECT_TRUE(desktop.calls.empty());
  EXPECT_TRUE(cam->sending());
  const auto pushed = cam->feeder().pushed();
  ASSERT_TRUE(main.runUntil([&] { return cam->feeder().pushed() > pushed + 5; }, 10));
  cam.reset();
}

TEST_F(VcamLive, FramesAreDroppedBeforeRenderingWhileTheSinkHoldsItsBuffer) {
  // The sink node on a connection of its own, as the extension publishes it.
  std::string error;
  auto connection = pipewire::Connection::open("tavelin.testsink", 10, error);
  ASSERT_TRUE(connection) << error;
  auto sink = vdev::SinkNode::create(connection, nullptr, error);
  ASSERT_TRUE(sink) << error;

  testing::ConsoleLines console;
  SinkFeeder feeder(vdev::pipewireDeviceClient());
  ASSERT_TRUE(testing::waitFor([&] { return feeder.connect(); }, 10));
  const gfx::Image picture = testing::photo(1280, 720);
  // Until the link streams nothing is free; then the first frame goes out.
  ASSERT_TRUE(testing::waitFor([&] {
    feeder.push(picture, false);
    return feeder.pushed() == 1;
  }, 10));
  std::optional<vdev::SinkResult> held;
  sink->request([&](vdev::SinkResult r) { held = std::move(r); });
  ASSERT_TRUE(testing::waitFor([&] { return held.has_value(); }, 10));
  ASSERT_TRUE(held->buffer) << held->refusal;

  // The sink holds its one frame: every push is dropped before rendering.
  const auto dropped = feeder.dropped();
  for (int i = 0; i < 10; ++i) {
    feeder.push(picture, false);
    EXPECT_FALSE(feeder.canTakeFrame());
  }
  EXPECT_EQ(feeder.pushed(), 1u);
  EXPECT_GE(feeder.dropped(), dropped + 10);

  // Let go, it takes frames again, one at a time.
  held.reset();
  ASSERT_TRUE(testing::waitFor([&] {
    feeder.push(picture, false);
    return feeder.pushed() == 2;
  }, 10));
  std::optional<vdev::SinkResult> next;
  sink->request([&](vdev::SinkResult r) { next = std::move(r); });
  ASSERT_TRUE(testing::waitFor([&] { return next.has_value(); }, 10));
  ASSERT_TRUE(next->buffer) << next->refusal;
  ASSERT_TRUE(next->buffer->header);
  EXPECT_EQ(next->buffer->header->sequence, 2u);
  // The frame is the picture, rows top first.
  auto expected = gfx::Context::shared().renderToBytes(picture, {0, 0, 1280, 720}, gfx::PixelFormat::BGRA8);
  ASSERT_TRUE(expected);
  EXPECT_EQ(std::memcmp(next->buffer->pixels, expected->data(), 1280 * 4), 0);
  EXPECT_EQ(std::memcmp(next->buffer->pixels + 719 * next->buffer->stride, expected->data() + 719 * 1280 * 4, 1280 * 4), 0);
  next.reset();
  feeder.disconnect();
  sink.reset();
}

}  // namespace
}  // namespace tavelin
