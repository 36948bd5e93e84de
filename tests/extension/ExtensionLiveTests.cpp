// The camera extension on a real private daemon: readers in the test and GStreamer's pipewiresrc
// get the placeholder or the app's frames, the log counts readers, and feeders that misbehave or
// die leave the camera serving.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include "extension/CameraProvider.h"
#include "platform/base/Runtime.h"
#include "platform/pipewire/Registry.h"
#include "tests/devices/support/PipeWireSession.h"
#include "tests/vdev/support/BadFeeders.h"
#include "tests/vdev/support/Child.h"
#include "tests/vdev/support/FramePattern.h"
#include "tests/vdev/support/SessionSuite.h"
#include "tests/vdev/support/TestReader.h"

using namespace tavelin;
using namespace tavelin::testing;

namespace {

constexpr double kTick = 1.0 / 30;
// Room for a late tick on a busy machine; the exact timing is the hand-moved clock's test.
constexpr double kLateness = 0.3;

std::vector<uint8_t> packed(const PixelBuffer& b) {
  std::vector<uint8_t> out(vdev::kFrameBytes);
  for (int y = 0; y < vdev::kHeight; ++y)
    std::memcpy(out.data() + size_t(y) * vdev::kStride, b.pixels.get() + size_t(y) * b.stride, vdev::kStride);
  return out;
}

// The placeholder as this machine draws it: what every reader must get, byte for byte.
const std::vector<uint8_t>& placeholderBytes() {
  static const std::vector<uint8_t> bytes = [] {
    media::PixelBufferPool pool;
    auto b = makePlaceholder(pool);
    return b ? packed(*b) : std::vector<uint8_t>();
  }();
  return bytes;
}

// The median step between consecutive presentation times of frames of one kind, in seconds.
double medianStep(const std::vector<SeenFrame>& frames, SeenFrame::Kind kind) {
  std::vector<double> steps;
  const SeenFrame* last = nullptr;
  for (auto& f : frames) {
    if (f.kind != kind) continue;
    if (last && f.ptsNs > last->ptsNs) steps.push_back(double(f.ptsNs - last->ptsNs) / 1e9);
    last = &f;
  }
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
  return steps[steps.size() / 2];
}

size_t countOf(const std::vector<SeenFrame>& frames, SeenFrame::Kind kind) {
  return size_t(std::count_if(frames.begin(), frames.end(), [&](auto& f) { return f.kind == kind; }));
}

// GStreamer's PipeWire source, linked to "Tavelin", writing raw frames into a pipe the test reads.
class GstReader {
 public:
  bool start(const std::string& log) {
    child_ = startChild({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Tavelin", "!",
                         "video/x-raw,format=BGRA,width=1280,height=720", "!", "fdsink", "fd=3"},
                        log, 3);
    if (child_.pid <= 0 || child_.pipe < 0) return false;
    thread_ = std::thread([this] { read(); });
    return true;
  }
  void stop() {
    stopChild(child_);  // closes the pipe: the reading thread ends
    if (thread_.joinable()) thread_.join();
  }
  ~GstReader() { stop(); }
  std::vector<SeenFrame> frames() {
    std::lock_guard l(mutex_);
    return frames_;
  }
  size_t count() {
    std::lock_guard l(mutex_);
    return frames_.size();
  }

 private:
  void read() {
    std::vector<uint8_t> frame(vdev::kFrameBytes);
    const int fd = child_.pipe;
    for (;;) {
      size_t got = 0;
      while (got < frame.size()) {
        const ssize_t n = ::read(fd, frame.data() + got, frame.size() - got);
        if (n <= 0) return;
        got += size_t(n);
      }
      SeenFrame s = classify(frame.data(), vdev::kStride, placeholderBytes());
      s.arrival = base::mediaTime();
      std::lock_guard l(mutex_);
      frames_.push_back(s);
    }
  }
  Child child_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenFrame> frames_;
};

// The node names the daemon has now.
class NodeWatch {
 public:
  NodeWatch() {
    std::string error;
    conn_ = pipewire::Connection::open("tavelin.watch", 10, error);
    if (!conn_) return;
    pipewire::Lock lock(*conn_);
    registry_ = std::make_unique<pipewire::Registry>(conn_, pipewire::Registry::Events{
        [this](const pipewire::Global& g) {
          if (g.type != PW_TYPE_INTERFACE_Node) return;
          std::lock_guard l(mutex_);
          names_[g.id] = pipewire::firstOf(g.props, {PW_KEY_NODE_NAME});
        },
        [this](uint32_t id) {
          std::lock_guard l(mutex_);
          names_.erase(id);
        }});
  }
  ~NodeWatch() {
    if (!conn_) return;
    pipewire::Lock lock(*conn_);
    registry_.reset();
  }
  bool has(const std::string& name) {
    std::lock_guard l(mutex_);
    for (auto& [id, n] : names_)
      if (n == name) return true;
    return false;
  }

 private:
  std::shared_ptr<pipewire::Connection> conn_;
  std::unique_ptr<pipewire::Registry> registry_;
  std::mutex mutex_;
  std::map<uint32_t, std::string> names_;
};

// A second output of the tests' own, standing in for a v4l2loopback device.
class FakeLoopback final : public vdev::FrameOutput {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<SeenFrame> frames;
  };
  explicit FakeLoopback(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool write(const vdev::FrameView& f) override {
    SeenFrame s = classify(f.pixels, f.stride, placeholderBytes());
    s.arrival = base::mediaTime();
    std::lock_guard l(log_->mutex);
    log_->frames.push_back(s);
    return true;
  }
  std::string name() const override { return "fake loopback"; }

 private:
  std::shared_ptr<Log> log_;
};

class ExtensionLive : public SessionSuite {
 protected:
  void SetUp() override {
    SessionSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(placeholderBytes().size(), vdev::kFrameBytes);
    vdev::SystemLog::setMirror([this](vdev::LogLevel, std::string_view line) {
      std::lock_guard l(mutex_);
      lines_.emplace_back(line);
    }, false);
    watch_ = std::make_unique<NodeWatch>();
  }
  void TearDown() override {
    stopChildren();
    provider_.reset();
    if (watch_) {
      EXPECT_TRUE(waitFor([&] { return !watch_->has("Tavelin") && !watch_->has("Tavelin.Sink"); }, 10));
    }
    vdev::SystemLog::setMirror(nullptr);
  }

  // The extension inside the test process.
  DeviceSource& startInProcess(DeviceOptions options = {}) {
    std::string fatal;
    provider_ = ProviderSource::create(std::move(options), fatal);
    EXPECT_TRUE(provider_) << fatal;
    EXPECT_TRUE(waitFor([&] { return watch_->has("Tavelin") && watch_->has("Tavelin.Sink"); }, 10));
    return provider_->deviceSource();
  }
  std::vector<std::string> lines() {
    std::lock_guard l(mutex_);
    return lines_;
  }
  bool logged(const std::string& line, double seconds = 10) {
    return waitFor([&] {
      auto all = lines();
      return std::find(all.begin(), all.end(), line) != all.end();
    }, seconds);
  }
  bool loggedWith(const std::string& text, double seconds = 10) {
    return waitFor([&] {
      for (auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
      return false;
    }, seconds);
  }
  std::unique_ptr<ProviderSource> provider_;
  std::unique_ptr<NodeWatch> watch_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// What a reader saw after the app's last frame: placeholders from the first tick half a second
// later; sooner when the app's sink stopped (it went away), never later.
void expectPlaceholderReturns(const std::vector<SeenFrame>& seen, bool sinkStopped) {
  auto lastApp = std::find_if(seen.rbegin(), seen.rend(), [](auto& f) { return f.kind == SeenFrame::Pattern; });
  ASSERT_NE(lastApp, seen.rend());
  auto next = lastApp.base();  // the frame after it
  ASSERT_NE(next, seen.end());
  EXPECT_EQ(next->kind, SeenFrame::Placeholder);
  const double gap = double(next->ptsNs - lastApp->ptsNs) / 1e9;
  if (!sinkStopped) {
    EXPECT_GE(gap, 0.5);
  }
  EXPECT_LE(gap, 0.5 + kTick + kLateness);
  for (auto it = next; it != seen.end(); ++it) EXPECT_EQ(it->kind, SeenFrame::Placeholder);
}

// While the app sends, readers see its frames only, unless the app itself fell silent for half a
// second (a stalled machine): then, and only then, the placeholder in between.
void expectOnlyAppFramesWhileItSends(const std::vector<SeenFrame>& seen) {
  const SeenFrame* lastApp = nullptr;
  bool placeholderSince = false;
  for (auto& f : seen) {
    EXPECT_NE(f.kind, SeenFrame::Other) << "a frame that is neither the app's nor the placeholder";
    if (f.kind == SeenFrame::Placeholder && lastApp) placeholderSince = true;
    if (f.kind != SeenFrame::Pattern) continue;
    if (lastApp) {
      if (placeholderSince) {
        EXPECT_GE(double(f.ptsNs - lastApp->ptsNs) / 1e9, 0.5);
      }
      EXPECT_GT(f.number, lastApp->number) << "in order";
    }
    lastApp = &f;
    placeholderSince = false;
  }
}

}  // namespace

TEST_F(ExtensionLive, ReadersGetThePlaceholderThirtyTimesASecondAndNothingIsMadeForNoReader) {
  DeviceSource& device = startInProcess();
  ASSERT_TRUE(device.placeholder());
  EXPECT_EQ(packed(*device.placeholder()), placeholderBytes());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(device.device().source().framesSent(), 0u) << "no reader, no frames";
  EXPECT_EQ(device.counts().placeholdersSent, 0u);

  TestReader a, b;
  std::string error;
  ASSERT_TRUE(a.start(placeholderBytes(), error)) << error;
  ASSERT_TRUE(logged("cam: source start (1)"));
  ASSERT_TRUE(b.start(placeholderBytes(), error)) << error;
  ASSERT_TRUE(logged("cam: source start (2)"));
  ASSERT_TRUE(waitFor([&] { return a.count() >= 40 && b.count() >= 40; }, 20));
  for (TestReader* r : {&a, &b}) {
    EXPECT_EQ(r->format(), vdev::kVideoFormat);
    auto seen = r->frames();
    EXPECT_EQ(countOf(seen, SeenFrame::Placeholder), seen.size()) << "the placeholder, byte for byte";
    EXPECT_NEAR(1 / medianStep(seen, SeenFrame::Placeholder), 30, 3);
  }
  // The picture where it should be: the centre's grey, the title's white above it.
  auto frame = a.grab(5);
  ASSERT_TRUE(frame);
  const uint8_t* centre = frame->data() + size_t(360) * vdev::kStride + 640 * 4;
  EXPECT_NEAR(centre[1], 27.5, 1.5);
  int bright = 0;
  for (int y = 290; y < 368; ++y)
    for (int x = 500; x < 780; ++x) bright += (*frame)[size_t(y) * vdev::kStride + size_t(x) * 4 + 1] > 200;
  EXPECT_GT(bright, 1500) << "the title's strokes";

  a.stop();
  ASSERT_TRUE(logged("cam: source stop (1)"));
  b.stop();
  ASSERT_TRUE(logged("cam: source stop (0)"));
  const uint64_t sent = device.device().source().framesSent();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(device.device().source().framesSent(), sent) << "nothing more once nobody reads";
  EXPECT_FALSE(device.counts().timerRunning);
  EXPECT_EQ(lines(), (std::vector<std::string>{"cam: source start (1)", "cam: source start (2)",
                                               "cam: source stop (1)", "cam: source stop (0)"}));
}

TEST_F(ExtensionLive, TheAppsFramesReachReadersByteForByteAndThePlaceholderReturnsWhenItFallsSilent) {
  DeviceSource& device = startInProcess();
  TestReader reader;
  std::string error;
  ASSERT_TRUE(reader.start(placeholderBytes(), error)) << error;
  ASSERT_TRUE(waitFor([&] { return reader.count() >= 5; }, 20));
  // 60 frames at 30 a second, then the feeder stays linked and sends nothing.
  feeder({"--frames", "60", "--first", "1000"});
  ASSERT_TRUE(logged("cam: sink start"));
  ASSERT_TRUE(waitFor([&] {
    auto seen = reader.frames();
    return !seen.empty() && seen.back().kind == SeenFrame::Placeholder && countOf(seen, SeenFrame::Pattern) > 0 &&
           std::find_if(seen.rbegin(), seen.rend(), [](auto& f) { return f.kind == SeenFrame::Pattern; }) - seen.rbegin() >= 10;
  }, 30));
  auto seen = reader.frames();
  expectOnlyAppFramesWhileItSends(seen);
  expectPlaceholderReturns(seen, false);
  // Every frame that came was handed back. (On a busy machine the feeder's last cycle or two may
  // never run once it stops triggering them: its last frames stay with it.)
  auto counts = device.counts();
  // The source shows the newest app frame at each of its ticks, so a starved reader or source
  // skips some; most still arrive, at the app's own times.
  EXPECT_GE(countOf(seen, SeenFrame::Pattern), counts.consumed / 2) << "most of the app's frames";
  // The test app stamps each frame with its tick's time, 30 a second: a frame stamped by anyone
  // else on the way would fall between the ticks. (How many ticks apart two frames that reach
  // the reader are depends on how busy the machine is.)
  const SeenFrame* last = nullptr;
  for (auto& f : seen) {
    if (f.kind != SeenFrame::Pattern) continue;
    if (last) {
      const double ticks = double(f.ptsNs - last->ptsNs) / 1e9 / kTick;
      EXPECT_GE(ticks, 0.99) << "frame " << f.number;
      EXPECT_NEAR(ticks, std::round(ticks), 1e-3) << "frame " << f.number << ": the app's own time";
    }
    last = &f;
  }
  EXPECT_EQ(counts.acknowledged, counts.consumed);
  EXPECT_LE(counts.consumed, 60u);
  // On a busy machine some frames never reach the sink (13 of 60 seen on eight loaded cores).
  EXPECT_GE(counts.consumed, 30u);
  EXPECT_TRUE(counts.sinkRunning);
}

TEST_F(ExtensionLive, AKilledFeederStopsTheSinkAndThePlaceholderReturns) {
  startInProcess();
  TestReader reader;
  std::string error;
  ASSERT_TRUE(reader.start(placeholderBytes(), error)) << error;
  Child& f = feeder({});
  ASSERT_TRUE(waitFor([&] { return countOf(reader.frames(), SeenFrame::Pattern) >= 30; }, 30));
  killChild(f);
  ASSERT_TRUE(logged("cam: sink stop"));
  ASSERT_TRUE(waitFor([&] {
    auto seen = reader.frames();
    return std::find_if(seen.rbegin(), seen.rend(), [](auto& x) { return x.kind == SeenFrame::Pattern; }) - seen.rbegin() >= 10;
  }, 30));
  auto seen = reader.frames();
  expectOnlyAppFramesWhileItSends(seen);
  expectPlaceholderReturns(seen, true);
}

TEST_F(ExtensionLive, FramesSentWhileNobodyReadsAreConsumedAndHandedBack) {
  DeviceSource& device = startInProcess();
  const std::string report = path("no-reader-report");
  feeder({"--report", report});
  ASSERT_TRUE(logged("cam: sink start"));
  ASSERT_TRUE(waitFor([&] { return device.counts().consumed >= 45; }, 30));
  auto counts = device.counts();
  EXPECT_EQ(counts.relayed, 0u);
  EXPECT_EQ(device.device().source().framesSent(), 0u);
  EXPECT_GE(counts.acknowledged + 1, counts.consumed);
  // The feeder has two buffers: it could send so many only because each one came back.
  long sent = 0, dropped = 0;
  EXPECT_TRUE(waitFor([&] {
    std::ifstream(report) >> sent >> dropped;
    return sent >= 45;
  }, 10));
  EXPECT_LT(dropped, sent / 2);
}

TEST_F(ExtensionLive, FeedersThatMisbehaveGetALogLineAndReadersAreStillServed) {
  DeviceSource& device = startInProcess();
  TestReader reader;
  std::string error;
  ASSERT_TRUE(reader.start(placeholderBytes(), error)) << error;
  ASSERT_TRUE(waitFor([&] { return reader.count() >= 5; }, 20));
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  std::vector<Case> cases;
  for (const BadFeeder& f : badFeeders()) cases.push_back({f.args, "cam: sink frame refused: " + f.why});
  cases.push_back({{"--rate", "0"}, "cam: sink flooded: more than 60 frames in one second; relaying at most 120 a second"});
  cases.push_back({{"--end-mid-frame", "20"}, "cam: sink stop"});  // gone while its frame is handled
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    {
      std::lock_guard l(mutex_);
      lines_.clear();
    }
    Child& f = feeder(c.args);
    EXPECT_TRUE(logged(c.line, 15));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopChild(f);
    ASSERT_TRUE(logged("cam: sink stop"));
    // Still serving: the placeholder keeps coming, byte for byte.
    // (A frame the feeder sent just before it stopped may still be on its way.)
    reader.clear();
    ASSERT_TRUE(waitFor([&] { return countOf(reader.frames(), SeenFrame::Placeholder) >= 10; }, 20));
    auto seen = reader.frames();
    auto first = std::find_if(seen.begin(), seen.end(), [](auto& x) { return x.kind == SeenFrame::Placeholder; });
    EXPECT_EQ(countOf({first, seen.end()}, SeenFrame::Other), 0u);
  }
  EXPECT_GT(device.counts().refused, 0u);
}

TEST_F(ExtensionLive, ALoopbackDeviceReadsForAsLongAsItLivesAndGetsWhatReadersGet) {
  auto log = std::make_shared<FakeLoopback::Log>();
  DeviceOptions options;
  options.loopback = std::make_unique<FakeLoopback>(log);
  startInProcess(std::move(options));
  ASSERT_TRUE(logged("cam: source start (1)")) << "the loopback device counts as a reader";
  auto frames = [&] {
    std::lock_guard l(log->mutex);
    return log->frames;
  };
  ASSERT_TRUE(waitFor([&] { return frames().size() >= 30; }, 20));
  // The app keeps sending: on a busy machine its first frames may go before the link is up.
  feeder({});
  ASSERT_TRUE(waitFor([&] { return countOf(frames(), SeenFrame::Pattern) >= 25; }, 30));
  auto seen = frames();
  EXPECT_EQ(countOf(seen, SeenFrame::Other), 0u);
  EXPECT_EQ(lines().front(), "cam: source start (1)");
}

// The program as the system starts it: found by the session's readers, the test's and GStreamer's,
// its log lines on standard error when asked.
TEST_F(ExtensionLive, TheProgramServesATestReaderAndGStreamersPipewiresrc) {
  const std::string log = path("extension.log");
  children_.push_back(startChild({TAVELIN_EXTENSION_PROGRAM, "--log-stderr"}, log));
  ASSERT_TRUE(waitFor([&] { return watch_->has("Tavelin") && watch_->has("Tavelin.Sink"); }, 20));
  auto logLines = [&](const std::string& text) { return linesWith(log, text); };

  TestReader reader;
  std::string error;
  ASSERT_TRUE(reader.start(placeholderBytes(), error)) << error;
  ASSERT_TRUE(waitFor([&] { return logLines("cam: source start (1)").size() == 1; }, 20));
  GstReader gst;
  ASSERT_TRUE(gst.start(path("gst.log")));
  ASSERT_TRUE(waitFor([&] { return logLines("cam: source start (2)").size() == 1; }, 20));
  ASSERT_TRUE(waitFor([&] { return gst.count() >= 40; }, 30)) << "pipewiresrc got " << gst.count() << " frames";
  {
    auto seen = gst.frames();
    EXPECT_EQ(countOf(seen, SeenFrame::Placeholder), seen.size()) << "the placeholder, byte for byte";
    // Arrivals through a pipe bunch up whenever either process waits for a core; the rate over
    // the whole run does not.
    const double span = seen.back().arrival - seen[10].arrival;
    ASSERT_GT(span, 0);
    EXPECT_NEAR(double(seen.size() - 11) / span, 30, 4);
  }

  feeder({"--first", "5000"});
  ASSERT_TRUE(waitFor([&] { return countOf(gst.frames(), SeenFrame::Pattern) >= 30 &&
                                   countOf(reader.frames(), SeenFrame::Pattern) >= 30; }, 30));
  for (auto seen : {gst.frames(), reader.frames()}) {
    auto first = std::find_if(seen.begin(), seen.end(), [](auto& f) { return f.kind == SeenFrame::Pattern; });
    EXPECT_EQ(countOf({first, seen.end()}, SeenFrame::Other), 0u);
    EXPECT_GE(first->number, 5000u);
  }
  EXPECT_EQ(logLines("cam: sink start").size(), 1u);

  gst.stop();
  ASSERT_TRUE(waitFor([&] { return logLines("cam: source stop (1)").size() == 1; }, 20));
  reader.stop();
  ASSERT_TRUE(waitFor([&] { return logLines("cam: source stop (0)").size() == 1; }, 20));
  const auto all = logLines(": cam: ");
  ASSERT_GE(all.size(), 5u);
  // Each line carries the extension's identifier and its process.
  EXPECT_EQ(all[0].rfind(std::string(extensionIdentifier()) + "[", 0), 0u) << all[0];
}
