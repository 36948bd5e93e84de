// The PipeWire camera backend and the PulseAudio microphone against a real private session.
#include <algorithm>
#include <array>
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

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (auto& a : args) out += a + " ";
  return out;
}

struct Collected {
  std::mutex mutex;
  int frames = 0;
  VideoFrame last;  // held: a lent buffer stays readable while we do
  std::vector<std::string> errors, refusals;

  int count() {
    std::lock_guard l(mutex);
    return frames;
  }
  // B, G, R, A of the last frame at (x, y) from the top left.
  std::array<int, 4> pixel(int x, int y) {
    std::lock_guard l(mutex);
    if (!last.view.data || x >= last.view.width || y >= last.view.height) return {-1, -1, -1, -1};
    auto* p = static_cast<const uint8_t*>(last.view.data) + y * last.view.rowBytes + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

StreamEvents collectInto(Collected& c) {
  StreamEvents e;
  e.frame = [&c](VideoFrame f) {
    std::lock_guard lock(c.mutex);
    ++c.frames;
    c.last = std::move(f);
  };
  e.error = [&c](int, std::string m) {
    std::lock_guard lock(c.mutex);
    c.errors.push_back(m);
  };
  e.unusable = [&c](std::string m) {
    std::lock_guard lock(c.mutex);
    c.errors.push_back("unusable: " + m);
  };
  e.refused = [&c](std::string why) {
    std::lock_guard lock(c.mutex);
    c.refusals.push_back(why);
  };
  return e;
}

class PipeWireDevices : public tavelin::testing::PipeWireSuite {
 protected:
  // Starts the test camera `id` with `args` and waits until it is listed; -1 if it never is.
  pid_t camera(const std::string& id, std::vector<std::string> args) {
    args.insert(args.end(), {"--name", id});
    pid_t p = producer(args);
    return waitFor([&] { return listed(id); }, 20) ? p : -1;
  }
  // Starts the test camera `id` with `args`, opens it and waits for three frames; the stream stays
  // open.
  struct Live {
    pid_t pid = -1;
    std::unique_ptr<CameraStream> stream;
  };
  Live liveCamera(const std::string& id, std::vector<std::string> args, Collected& got) {
    Live live{camera(id, std::move(args)), nullptr};
    if (live.pid <= 0) return live;
    OpenError error;
    live.stream = backend_->open({id, id, "", "", true}, collectInto(got), error);
    EXPECT_TRUE(live.stream) << error.message;
    if (!live.stream) return live;
    live.stream->start();
    EXPECT_TRUE(waitFor([&] { return got.count() >= 3; }, 20)) << id << ": " << got.count() << " frames";
    return live;
  }
};

// The colours the test camera's "quadrants" pattern shows, as B, G, R, top left first.
constexpr std::array<std::array<int, 3>, 4> kQuadrants = {{{30, 30, 200}, {30, 200, 30}, {200, 30, 30}, {30, 200, 200}}};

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

TEST_F(PipeWireDevices, FramesArriveAsBgraOfTheProducersSizeInEveryFormatAndLayout) {
  struct Case {
    std::vector<std::string> args;
    int tolerance;  // Y'CbCr and JPEG round the colour a little
  };
  // Every camera shows B, G, R = (10, 20, 200).
  const Case cases[] = {
      {{"--format", "BGRA"}, 0},
      {{"--format", "BGRA", "--alloc", "1"}, 0},  // memfd buffers of the producer's own
      {{"--format", "BGRx"}, 0},
      {{"--format", "YUY2"}, 4},
      {{"--format", "YUY2", "--pad", "12"}, 4},
      {{"--format", "NV12"}, 4},
      {{"--format", "I420"}, 4},
      {{"--format", "NV12", "--layout", "split"}, 4},
      {{"--format", "I420", "--layout", "split", "--alloc", "1"}, 4},
      {{"--format", "MJPG"}, 6},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const std::string id = "cam-format-" + std::to_string(++n);
    auto args = c.args;
    args.insert(args.end(), {"--width", "160", "--height", "96"});
    Collected got;
    auto cam = liveCamera(id, args, got);
    ASSERT_TRUE(cam.stream);
    {
      std::lock_guard l(got.mutex);
      EXPECT_EQ(got.last.view.width, 160);
      EXPECT_EQ(got.last.view.height, 96);
      EXPECT_TRUE(got.errors.empty());
      EXPECT_TRUE(got.refusals.empty()) << got.refusals.front();
    }
    for (auto [x, y] : {std::pair{0, 0}, std::pair{80, 48}, std::pair{159, 95}}) {
      auto px = got.pixel(x, y);
      EXPECT_NEAR(px[0], 10, c.tolerance) << x << "," << y;
      EXPECT_NEAR(px[1], 20, c.tolerance) << x << "," << y;
      EXPECT_NEAR(px[2], 200, c.tolerance) << x << "," << y;
      EXPECT_EQ(px[3], 255);
    }
    cam.stream.reset();
    PipeWireSession::terminate(cam.pid);
  }
}

TEST_F(PipeWireDevices, PaddedPlanarFramesAndOtherColourMatricesComeOutUngarbled) {
  // Quadrants of four colours: a chroma plane read at the wrong offset or stride shears them.
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  const Case cases[] = {
      // One block with rows padded to 4 bytes and strides left unsaid, as GStreamer sends them.
      {{"--format", "I420", "--layout", "aligned"}, 324, 240},
      {{"--format", "I420", "--layout", "aligned"}, 321, 241},
      {{"--format", "NV12", "--layout", "aligned"}, 321, 241},
      // A block a plane, each with its own padded stride.
      {{"--format", "I420", "--layout", "split", "--pad", "8"}, 321, 241},
      // Y'CbCr of BT.709 at limited and full range, said in the format.
      {{"--format", "I420", "--matrix", "709"}, 640, 360},
      {{"--format", "YUY2", "--matrix", "709", "--range", "full"}, 640, 360},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args) + std::to_string(c.width) + "×" + std::to_string(c.height));
    const std::string id = "cam-padded-" + std::to_string(++n);
    auto args = c.args;
    args.insert(args.end(), {"--pattern", "quadrants", "--width", std::to_string(c.width), "--height",
                             std::to_string(c.height)});
    Collected got;
    auto cam = liveCamera(id, args, got);
    ASSERT_TRUE(cam.stream);
    {
      std::lock_guard l(got.mutex);
      EXPECT_TRUE(got.refusals.empty()) << got.refusals.front();
    }
    // Near each quadrant's corners as well as its centre, where a shear shows most.
    for (int q = 0; q < 4; ++q)
      for (auto [fx, fy] : {std::pair{0.25, 0.25}, std::pair{0.05, 0.05}, std::pair{0.45, 0.45}}) {
        const int x = int((q % 2 ? 0.5 + fx : fx) * c.width), y = int((q / 2 ? 0.5 + fy : fy) * c.height);
        auto px = got.pixel(x, y);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[size_t(i)], kQuadrants[size_t(q)][size_t(i)], 6) << "quadrant " << q << " at " << x << "," << y;
      }
    cam.stream.reset();
    PipeWireSession::terminate(cam.pid);
  }
}

TEST_F(PipeWireDevices, FramesWhoseStrideDisagreesWithTheirBufferAreRefusedWithOneReason) {
  struct Case {
    const char* stride;
    const char* why;
  };
  // 64 pixels of BGRA take 256 bytes a row.
  const Case cases[] = {{"100", "fotograma con filas más cortas que su anchura"}, {"4096", "fotograma incompleto"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stride);
    const std::string id = "cam-lying-" + std::to_string(++n);
    ASSERT_GT(camera(id, {"--width", "64", "--height", "32", "--lie-stride", c.stride, "--report", reportPath(id)}), 0);
    Collected got;
    OpenError error;
    auto stream = backend_->open({id, id, "", "", true}, collectInto(got), error);
    ASSERT_TRUE(stream) << error.message;
    stream->start();
    ASSERT_TRUE(waitFor([&] { return framesSent(id) >= 10; }, 20));
    std::lock_guard l(got.mutex);
    EXPECT_EQ(got.frames, 0);
    EXPECT_EQ(got.refusals, (std::vector<std::string>{c.why}));  // once, however many came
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
  ASSERT_TRUE(nullSinkAsDefaultSource("tavelin-null"));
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
  }, nullptr, error)) << error;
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
