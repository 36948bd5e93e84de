// The virtual camera client end to end on a private PipeWire daemon: the extension service is
// faked to start the real extension program as a child of the test, and a reader of the camera
// "Tavelin" sees the app's look once the switch is on, and the placeholder once it is off.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "extension/Placeholder.h"
#include "platform/base/MainQueue.h"
#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"
#include "platform/vdev/DeviceContract.h"
#include "platform/vdev/PipeWireDeviceClient.h"
#include "platform/vdev/SinkNode.h"
#include "render/FrameBox.h"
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

// The extension service of a machine where the test is the service manager: an activation starts
// the extension program as a child, and afterwards the properties say it is installed.
class ChildServiceManager final : public sysext::ExtensionManager {
 public:
  explicit ChildServiceManager(std::function<void()> startExtension) : start_(std::move(startExtension)) {}
  void submit(sysext::RequestKind kind, const std::string&, sysext::RequestCallbacks c) override {
    if (kind == sysext::RequestKind::properties) {
      std::vector<sysext::ExtensionProperties> list;
      if (installed_) list.push_back({"io.tavelin.test.CameraExtension", "4", "enabled", "active", true, false, false});
      base::mainQueue().async([c, list] { c.foundProperties(list); });
      return;
    }
    ++activations;
    start_();
    installed_ = true;
    base::mainQueue().async([c] { c.finished(sysext::RequestResult::completed); });
  }
  int activations = 0;

 private:
  std::function<void()> start_;
  bool installed_ = false;
};

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

class VcamLive : public testing::SessionSuite {};

TEST_F(VcamLive, TheSwitchSendsTheLookToReadersAndTakesItBack) {
  std::optional<testing::ConsoleLines> console(std::in_place);
  std::vector<std::string> lines, log;
  auto collect = [&] {
    for (auto& l : console->lines()) {
      lines.push_back(l);
      log.push_back(l);
    }
  };
  auto saw = [&](const std::string& prefix) {
    collect();
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  };

  auto manager = std::make_shared<ChildServiceManager>([this] {
    children_.push_back(testing::startChild({TAVELIN_EXTENSION_PROGRAM}, path("extension.log")));
  });
  QTemporaryDir dir;
  auto settings = std::make_shared<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
  settings->setValue("virtualCam", true);
  testing::DesktopCalls desktop;
  VirtualCamera::Services s;
  s.extensions = manager;
  s.extensionIdentifier = "io.tavelin.test.CameraExtension";
  s.inApplicationsFolder = [] { return true; };
  s.embeddedExtensionVersion = [] { return std::optional<std::string>("4"); };
  s.settings = settings;
  s.desktop = desktop.desktop();
  auto cam = std::make_unique<VirtualCamera>(std::move(s));

  FrameBox::Services bs;
  bs.testPattern = testing::photo(1920, 1080);
  auto box = std::make_shared<FrameBox>(std::move(bs));
  base::MainQueue& main = base::mainQueue();
  main.adoptCurrentThread();

  // First launch with the switch saved on: installed, relaunched-path wait, then fed.
  cam->start(box);
  ASSERT_TRUE(main.runUntil([&] { return saw("tavelin: cámara virtual conectada (device "); }, 20))
      << cam->stateText();
  EXPECT_EQ(manager->activations, 1);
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
    const std::filesystem::path out = std::filesystem::path(TAVELIN_TEST_OUTPUT) / "vcam";
    std::filesystem::create_directories(out);
    gfx::BitmapView v{grabbed->data(), 1280, 720, 1280 * 4, gfx::PixelFormat::BGRA8, true};
    EXPECT_TRUE(gfx::Context::shared().writePNG(gfx::Image::fromPixels(v, nullptr), {0, 0, 1280, 720},
                                                out / "live-reader-frame.png"));
  }

  // Off: the feed disconnects and the reader gets the placeholder again.
  cam->setEnabled(false);
  EXPECT_TRUE(saw("tavelin: cámara virtual desconectada"));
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
  collect();
  lines.clear();
  testing::stopChild(children_.back());
  children_.pop_back();
  ASSERT_TRUE(main.runUntil([&] { return saw("tavelin: cámara virtual desconectada"); }, 10));
  children_.push_back(testing::startChild({TAVELIN_EXTENSION_PROGRAM}, path("extension-again.log")));
  const auto pushed = cam->feeder().pushed();
  ASSERT_TRUE(main.runUntil([&] { return saw("tavelin: cámara virtual conectada") && cam->feeder().pushed() > pushed + 5; }, 20))
      << cam->stateText();
  EXPECT_TRUE(cam->sending());
  cam.reset();
  collect();
  console.reset();
  std::cout << "console:\n";
  for (const auto& l : log) std::cout << "  " << l << "\n";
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
