// The PipeWire camera backend and the PulseAudio microphone against a real private session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/Runtime.h"
#include "platform/devices/Microphone.h"
#include "platform/devices/PipeWireCameraBackend.h"
#include "tests/devices/support/PipeWireSuite.h"

using namespace tavelin::devices;
using tavelin::media::AudioBuffer;
using tavelin::media::VideoFrame;
using tavelin::testing::PipeWireSession;
using tavelin::testing::waitFor;

namespace {

class PipeWireDevices : public tavelin::testing::PipeWireSuite {};

struct Collected {
  std::mutex mutex;
  int frames = 0;
  int width = 0, height = 0;
  uint8_t pixel[4] = {};
  std::vector<std::string> errors;
};

StreamEvents collectInto(Collected& c) {
  StreamEvents e;
  e.frame = [&c](VideoFrame f) {
    std::lock_guard lock(c.mutex);
    ++c.frames;
    c.width = f.view.width;
    c.height = f.view.height;
    auto* p = static_cast<const uint8_t*>(f.view.data) + (f.view.height / 2) * f.view.rowBytes + (f.view.width / 2) * 4;
    std::copy(p, p + 4, c.pixel);
  };
  e.error = [&c](int, std::string m) {
    std::lock_guard lock(c.mutex);
    c.errors.push_back(m);
  };
  e.unusable = [&c](std::string m) {
    std::lock_guard lock(c.mutex);
    c.errors.push_back("unusable: " + m);
  };
  return e;
}

}  // namespace

TEST_F(PipeWireDevices, ListsCameraNodesWithTheirNamesAndLeavesOtherSourcesOut) {
  producer({"--name", "cam-list", "--description", "Cámara Uno", "--manufacturer", "Acme", "--model", "C1"});
  producer({"--name", "screen-share", "--role", "Screen"});
  ASSERT_TRUE(waitFor([] { return listed("cam-list"); }, 20));
  for (auto& d : backend_->devices()) {
    EXPECT_NE(d.uniqueID, "screen-share");
    if (d.uniqueID == "cam-list") {
      EXPECT_EQ(d.localizedName, "Cámara Uno");
      EXPECT_EQ(d.manufacturer, "Acme");
      EXPECT_EQ(d.modelID, "C1");
    }
  }
}

TEST_F(PipeWireDevices, FramesArriveAsBgraOfTheProducersSizeInEveryFormat) {
  struct Case {
    const char* format;
    uint8_t b, g, r;
    int tolerance;
    const char* split = "0";
  };
  // BGRA and BGRx show (10, 20, 200); the YUV formats send mid grey; MJPEG the JPEG of the colour.
  const Case cases[] = {{"BGRA", 10, 20, 200, 0}, {"BGRx", 10, 20, 200, 0}, {"YUY2", 130, 130, 130, 4},
                        {"NV12", 130, 130, 130, 4}, {"I420", 130, 130, 130, 4}, {"MJPG", 10, 20, 200, 6},
                        {"NV12", 130, 130, 130, 4, "1"}, {"I420", 130, 130, 130, 4, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " split " + c.split);
    std::string id = std::string("cam-") + c.format + "-" + c.split;
    pid_t p = producer({"--name", id, "--format", c.format, "--width", "160", "--height", "96",
                        "--split", c.split});
    ASSERT_TRUE(waitFor([&] { return listed(id); }, 20));
    Collected got;
    OpenError error;
    auto stream = backend_->open({id, id, "", "", true}, collectInto(got), error);
    ASSERT_TRUE(stream) << error.message;
    stream->start();
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(got.mutex); return got.frames >= 3; }, 20));
    {
      std::lock_guard l(got.mutex);
      EXPECT_EQ(got.width, 160);
      EXPECT_EQ(got.height, 96);
      EXPECT_NEAR(got.pixel[0], c.b, c.tolerance);
      EXPECT_NEAR(got.pixel[1], c.g, c.tolerance);
      EXPECT_NEAR(got.pixel[2], c.r, c.tolerance);
      EXPECT_EQ(got.pixel[3], 255);
      EXPECT_TRUE(got.errors.empty());
    }
    stream.reset();
    PipeWireSession::terminate(p);
  }
}

TEST_F(PipeWireDevices, ReportsCamerasGoingAndComingBack) {
  std::mutex m;
  std::vector<std::string> events;
  backend_->watch({[&](CameraDevice d) { std::lock_guard l(m); events.push_back("+" + d.uniqueID); },
                   [&](CameraDevice d) { std::lock_guard l(m); events.push_back("-" + d.uniqueID); }});
  auto has = [&](const std::string& e) {
    std::lock_guard l(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  };
  pid_t p = producer({"--name", "cam-plug"});
  ASSERT_TRUE(waitFor([&] { return has("+cam-plug"); }, 20));
  PipeWireSession::terminate(p);
  ASSERT_TRUE(waitFor([&] { return has("-cam-plug"); }, 20));
  EXPECT_FALSE(listed("cam-plug"));
  {
    std::lock_guard l(m);
    events.clear();
  }
  producer({"--name", "cam-plug"});
  EXPECT_TRUE(waitFor([&] { return has("+cam-plug"); }, 20));
  backend_->watch({});
}

TEST_F(PipeWireDevices, AStreamWhoseFormatsCannotBeUsedReportsAnError) {
  producer({"--name", "cam-gray", "--format", "GRAY8"});
  ASSERT_TRUE(waitFor([] { return listed("cam-gray"); }, 20));
  Collected got;
  OpenError error;
  auto stream = backend_->open({"cam-gray", "gris", "", "", true}, collectInto(got), error);
  ASSERT_TRUE(stream) << error.message;
  stream->start();
  EXPECT_TRUE(waitFor([&] { std::lock_guard l(got.mutex); return !got.errors.empty(); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::lock_guard l(got.mutex);
  EXPECT_EQ(got.frames, 0);
  ASSERT_EQ(got.errors.size(), 1u);  // reported once, as a camera that cannot be used
  EXPECT_EQ(got.errors[0], "unusable: ningún formato de la cámara se puede usar");
}

TEST_F(PipeWireDevices, OpeningACameraThatIsNotListedFails) {
  Collected got;
  OpenError error;
  EXPECT_FALSE(backend_->open({"no-such-camera", "x", "", "", true}, collectInto(got), error));
  EXPECT_FALSE(error.message.empty());
}

TEST_F(PipeWireDevices, TheMonitorOfANullSinkFeedsTheMicrophone) {
  ASSERT_EQ(session_->run({"pactl", "load-module", "module-null-sink", "sink_name=tavelin-null"}), 0);
  ASSERT_EQ(session_->run({"pactl", "set-default-source", "tavelin-null.monitor"}), 0);
  auto mic = makePulseMicrophone();
  std::mutex m;
  int buffers = 0;
  size_t samples = 0;
  double lastTime = 0;
  std::string error;
  ASSERT_TRUE(mic->open([&](AudioBuffer b) {
    std::lock_guard l(m);
    ++buffers;
    samples += b.samples.size();
    lastTime = b.captureTime;
  }, error)) << error;
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(m); return buffers >= 5; }, 20));
  std::lock_guard l(m);
  EXPECT_GT(samples, 0u);
  EXPECT_LE(lastTime, tavelin::base::mediaTime());
  EXPECT_GT(lastTime, tavelin::base::mediaTime() - 30);
}

TEST_F(PipeWireDevices, PicturesHeldWithoutACopyNeverStarveTheStream) {
  producer({"--name", "cam-hold", "--format", "BGRA", "--width", "64", "--height", "32"});
  ASSERT_TRUE(waitFor([] { return listed("cam-hold"); }, 20));
  std::mutex m;
  std::vector<VideoFrame> held;  // every picture kept, as a slow consumer would
  StreamEvents e;
  e.frame = [&](VideoFrame f) {
    std::lock_guard l(m);
    held.push_back(std::move(f));
  };
  OpenError error;
  auto stream = backend_->open({"cam-hold", "x", "", "", true}, e, error);
  ASSERT_TRUE(stream) << error.message;
  stream->start();
  // Far more frames than the stream has buffers: lent ones are capped, the rest are copied.
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(m); return held.size() >= 40; }, 20));
  stream.reset();  // the stream lets its buffers go; held pictures must stay readable
  std::lock_guard l(m);
  // The producer's buffers reach us as memory pointers; some frames were lent all the same.
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](const VideoFrame& f) { return f.lent; }));
  for (auto& f : held) {
    auto* p = static_cast<const uint8_t*>(f.view.data) + 31 * f.view.rowBytes + 63 * 4;
    EXPECT_EQ(p[2], 200);
  }
}
