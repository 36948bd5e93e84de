// The frame relay on a hand-moved clock: which ticks send the placeholder, how sink buffers are
// consumed, relayed and handed back, and what the log says.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/FrameRelay.h"
#include "tests/capture/support/ManualScheduler.h"

using namespace tavelin;

namespace {

// Every task of the device queue runs on the test's thread when the hand-moved clock reaches it.
// Host ticks are 125/3 ns long, as on some machines, so that the timebase arithmetic is exercised.
class ManualQueue final : public RelayScheduler {
 public:
  ManualQueue() : clock_(std::make_shared<tavelin::testing::ManualScheduler::Clock>()) { clock_->now = 500.0; }
  double now() const { return clock_->now; }
  uint64_t hostTicks() override { return uint64_t(clock_->now * 1e9 * 3 / 125); }
  Timebase timebase() override { return {125, 3}; }
  double hostTime() override { return clock_->now; }
  void async(base::Task t) override { clock_->at(clock_->now, std::move(t)); }
  void asyncAfter(double s, base::Task t) override { clock_->at(clock_->now + s, std::move(t)); }
  void sync(const base::Task& t) override { t(); }
  std::shared_ptr<void> strictTimer(double interval, double leeway, base::Task task) override {
    lastLeeway = leeway;
    auto timer = std::make_shared<Timer>(Timer{interval, std::move(task)});
    arm(timer, clock_->now);
    return timer;
  }
  void advanceTo(double until) { clock_->advanceTo(until); }
  void advanceBy(double s) { advanceTo(clock_->now + s); }
  double lastLeeway = -1;

 private:
  struct Timer {
    double interval;
    base::Task task;
  };
  // Deadlines on a fixed grid from the first one, until the owner lets the timer go.
  void arm(const std::shared_ptr<Timer>& t, double due) {
    std::weak_ptr<Timer> weak = t;
    clock_->at(due, [this, weak, due] {
      auto timer = weak.lock();
      if (!timer) return;
      timer->task();
      if (timer.use_count() > 1) arm(timer, due + timer->interval);
    });
  }
  std::shared_ptr<tavelin::testing::ManualScheduler::Clock> clock_;
};

constexpr uint64_t kPlaceholderContent = 99;

// The streams as the relay sees them: what was sent, what was asked for and what was handed back.
class FakeStreams final : public RelayStreams {
 public:
  struct Sent {
    bool placeholder;
    uint64_t hostTimeNs;
    std::optional<int64_t> presentationNs;
    int id;  // of a relayed buffer
  };
  std::vector<Sent> sent;
  std::vector<Completion> requests;  // waiting, oldest first
  int requestsMade = 0;
  std::vector<std::pair<uint64_t, uint64_t>> outputs;  // sequence, host time
  std::vector<int> handedBack;

  void send(const SampleBuffer& b, uint64_t ns) override {
    const bool ph = b.frame.content == kPlaceholderContent;
    sent.push_back({ph, ns, b.presentationNs, ph ? 0 : *static_cast<const int*>(b.hold.get())});
  }
  void consume(uint32_t, Completion c) override {
    ++requestsMade;
    // As the sink node does: a new request ends the one still waiting.
    if (!requests.empty()) {
      auto earlier = std::move(requests.back());
      requests.pop_back();
      earlier(std::nullopt, 0, {});
    }
    requests.push_back(std::move(c));
  }
  void scheduledOutput(SampleBuffer b, uint64_t seq, uint64_t ns) override {
    outputs.emplace_back(seq, ns);
    handedBack.push_back(*static_cast<const int*>(b.hold.get()));
  }
  // Completes the waiting request with buffer `id`, or with nothing.
  bool deliver(std::optional<int> id, std::optional<int64_t> pts = std::nullopt, uint64_t seq = 0,
               std::string refusal = {}) {
    if (requests.empty()) return false;
    auto c = std::move(requests.front());
    requests.erase(requests.begin());
    if (!id) {
      c(std::nullopt, 0, std::move(refusal));
      return true;
    }
    SampleBuffer b;
    static const uint8_t pixel[4] = {};
    b.frame.pixels = pixel;
    b.presentationNs = pts;
    b.hold = std::make_shared<int>(*id);
    c(std::move(b), seq, {});
    return true;
  }
  size_t placeholders() const {
    size_t n = 0;
    for (auto& s : sent) n += s.placeholder;
    return n;
  }
  size_t relayed() const { return sent.size() - placeholders(); }
};

class FrameRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vdev::SystemLog::setMirror([this](vdev::LogLevel level, std::string_view line) {
      lines.emplace_back(line);
      if (level != vdev::LogLevel::Info) errors.emplace_back(line);
    }, false);
    make(true);
  }
  void TearDown() override { vdev::SystemLog::setMirror(nullptr); }
  void make(bool withPlaceholder) {
    std::optional<SampleBuffer> ph;
    if (withPlaceholder) {
      SampleBuffer b;
      static const uint8_t pixel[4] = {};
      b.frame = vdev::FrameView{pixel, vdev::kStride, kPlaceholderContent};
      ph = b;
    }
    relay = FrameRelay::create(queue, streams, log, ph);
  }
  // Runs an operation as the device queue would.
  void onQueue(std::function<void(FrameRelay&)> op) {
    queue.async([r = relay, op] { op(*r); });
    queue.advanceBy(0);
  }
  // A frame from the app now; the completion hops onto the queue first.
  void arrive(int id, std::optional<int64_t> pts = std::nullopt, uint64_t seq = 0) {
    ASSERT_TRUE(streams.deliver(id, pts, seq));
    queue.advanceBy(0);
  }

  ManualQueue queue;
  FakeStreams streams;
  vdev::SystemLog log{"test.CameraExtension", "cam"};
  std::shared_ptr<FrameRelay> relay;
  std::vector<std::string> lines, errors;
};

}  // namespace

// The timing table: what one tick sends, by the state of the sink and the age of its last frame.
TEST_F(FrameRelayTest, ATickSendsThePlaceholderUnlessTheAppSpokeWithinHalfASecond) {
  struct Row {
    bool sinkRunning;
    std::optional<double> lastFrameAgo;  // none: no frame since the sink started
    bool placeholder;
  };
  const Row rows[] = {
      {false, std::nullopt, true}, {false, 0.1, true},  // not running: whatever came before
      {true, std::nullopt, true},                       // running, nothing yet
      {true, 0.0, false},          {true, 0.1, false}, {true, 0.499, false},
      {true, 0.5, true},           {true, 0.9, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sinkRunning) + " " + (row.lastFrameAgo ? std::to_string(*row.lastFrameAgo) : "none"));
    queue = ManualQueue();
    streams = FakeStreams();
    make(true);
    onQueue([](FrameRelay& r) { r.startSink(7); });
    if (row.lastFrameAgo) arrive(1);
    if (!row.sinkRunning) onQueue([](FrameRelay& r) { r.stopSink(); });
    queue.advanceBy(row.lastFrameAgo.value_or(0));
    onQueue([](FrameRelay& r) { r.tick(); });
    EXPECT_EQ(streams.placeholders(), row.placeholder ? 1u : 0u);
  }
}

TEST_F(FrameRelayTest, ThePlaceholderComesBackOnTheFirstTickHalfASecondAfterTheLastFrame) {
  onQueue([](FrameRelay& r) { r.startSource(); });  // ticks at 500 + k/30
  EXPECT_NEAR(queue.lastLeeway, 0.002, 1e-12);
  onQueue([](FrameRelay& r) { r.startSink(7); });
  EXPECT_EQ(streams.placeholders(), 1u);  // the first tick is at once
  // The app sends 30 frames a second, half a tick after each tick, for two seconds.
  const double start = queue.now();
  for (int i = 0; i < 60; ++i) {
    queue.advanceTo(start + (i + 0.5) / 30);
    arrive(i, int64_t(queue.now() * 1e9));
  }
  const double last = queue.now();
  EXPECT_EQ(streams.placeholders(), 1u) << "no tick sends while the app speaks";
  EXPECT_EQ(streams.relayed(), 60u);
  // The app falls silent with its sink still running.
  queue.advanceTo(last + 0.5 - 1e-6);
  EXPECT_EQ(streams.placeholders(), 1u);
  queue.advanceTo(last + 0.5 + 1.0 / 30);
  ASSERT_EQ(streams.placeholders(), 2u);
  // That tick is the first grid tick at least half a second after the last frame.
  const double firstTick = start + std::ceil((last + 0.5 - start) * 30 - 1e-9) / 30;
  EXPECT_NEAR(double(streams.sent.back().hostTimeNs) / 1e9, firstTick, 1e-6);
  queue.advanceBy(1.0);
  EXPECT_EQ(streams.placeholders(), 2u + 30u) << "and every tick after it";
}

TEST_F(FrameRelayTest, ReadersAreCountedAndTheTimerRunsWhileAnyReads) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSource(); });
  EXPECT_TRUE(relay->counts().timerRunning);
  queue.advanceBy(1.01);
  EXPECT_EQ(streams.placeholders(), 31u) << "one timer, however many readers";
  onQueue([](FrameRelay& r) { r.stopSource(); });
  EXPECT_TRUE(relay->counts().timerRunning);
  onQueue([](FrameRelay& r) { r.stopSource(); });
  EXPECT_FALSE(relay->counts().timerRunning);
  const size_t before = streams.sent.size();
  queue.advanceBy(1.0);
  EXPECT_EQ(streams.sent.size(), before) << "no frames without a reader";
  onQueue([](FrameRelay& r) { r.stopSource(); });  // more stops than starts
  EXPECT_EQ(relay->counts().sourceClients, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"cam: source start (1)", "cam: source start (2)",
                                             "cam: source stop (1)", "cam: source stop (0)",
                                             "cam: source stop (0)"}));
}

TEST_F(FrameRelayTest, FramesWithoutAReaderAreConsumedAndHandedBackThenRelayedOnceOneReads) {
  onQueue([](FrameRelay& r) { r.startSink(7); });
  for (int i = 0; i < 5; ++i) {
    queue.advanceBy(1.0 / 30);
    arrive(i, std::nullopt, 100 + i);
  }
  EXPECT_TRUE(streams.sent.empty());
  EXPECT_EQ(streams.handedBack, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(streams.outputs.size(), 5u);
  EXPECT_EQ(streams.outputs[4].first, 104u) << "the scheduled output names the buffer's sequence";
  EXPECT_EQ(streams.outputs[4].second, uint64_t(queue.now() * 1e9));
  EXPECT_EQ(streams.requests.size(), 1u) << "the next buffer is asked for at once";
  EXPECT_NE(relay->counts().lastSinkFrame, 0u);

  onQueue([](FrameRelay& r) { r.startSource(); });
  EXPECT_TRUE(relay->counts().timerRunning);
  EXPECT_EQ(streams.placeholders(), 0u) << "the app spoke a moment ago";
  queue.advanceBy(1.0 / 30);
  arrive(5);
  ASSERT_EQ(streams.relayed(), 1u);
  EXPECT_EQ(streams.sent.back().id, 5);
  EXPECT_EQ(lines, (std::vector<std::string>{"cam: sink start", "cam: source start (1)"}));
}

TEST_F(FrameRelayTest, RelayedFramesKeepTheAppsPresentationTimeWhenItIsSound) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(7); });
  // A sound time, none, a negative one, zero: the last three go out at the current host time.
  const std::optional<int64_t> times[] = {int64_t(123456789), std::nullopt, int64_t(-5), int64_t(0)};
  std::vector<uint64_t> expected;
  for (auto t : times) {
    queue.advanceBy(0.01);
    arrive(1, t);
    expected.push_back(t == int64_t(123456789) ? 123456789 : uint64_t(queue.now() * 1e9));
  }
  std::vector<uint64_t> sentAt;
  for (auto& s : streams.sent)
    if (!s.placeholder) sentAt.push_back(s.hostTimeNs);
  EXPECT_EQ(sentAt, expected);
}

TEST_F(FrameRelayTest, ARequestThatBringsNothingIsRepeatedASixtiethOfASecondLater) {
  onQueue([](FrameRelay& r) { r.startSink(7); });
  EXPECT_EQ(streams.requestsMade, 1);
  ASSERT_TRUE(streams.deliver(std::nullopt));
  queue.advanceBy(1.0 / 60 - 1e-6);
  EXPECT_EQ(streams.requestsMade, 1);
  queue.advanceBy(2e-6);
  EXPECT_EQ(streams.requestsMade, 2);
  EXPECT_TRUE(errors.empty()) << "an empty request is no error";
}

TEST_F(FrameRelayTest, ASinkStartedWithoutAClientDoesNothing) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(std::nullopt); });
  EXPECT_EQ(streams.requestsMade, 0);
  queue.advanceBy(0.51);
  EXPECT_EQ(streams.placeholders(), 16u);
  EXPECT_EQ(lines, (std::vector<std::string>{"cam: source start (1)"}));
}

TEST_F(FrameRelayTest, AfterTheSinkStopsTheNextTickSendsThePlaceholderAndNoRequestFollows) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(7); });
  queue.advanceBy(0.01);
  arrive(1);
  const size_t placeholders = streams.placeholders();
  onQueue([](FrameRelay& r) { r.stopSink(); });
  queue.advanceBy(1.0 / 30);
  EXPECT_EQ(streams.placeholders(), placeholders + 1);
  // The request still out completes: its buffer is handled once, and nothing more is asked.
  const int made = streams.requestsMade;
  arrive(2);
  EXPECT_EQ(streams.handedBack.back(), 2);
  queue.advanceBy(0.2);
  EXPECT_EQ(streams.requestsMade, made);
  EXPECT_EQ(lines.back(), "cam: sink stop");
}

TEST_F(FrameRelayTest, WithoutAPlaceholderTicksSendNothingButFramesStillFlow) {
  make(false);
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(7); });
  queue.advanceBy(1.0);
  EXPECT_TRUE(streams.sent.empty());
  arrive(1);
  EXPECT_EQ(streams.relayed(), 1u);
}

TEST_F(FrameRelayTest, ASecondFeederReplacesTheFirstWithoutASecondConsumeLoop) {
  onQueue([](FrameRelay& r) { r.startSink(7); });
  onQueue([](FrameRelay& r) { r.startSink(8); });  // ends the first feeder's request
  EXPECT_EQ(relay->counts().sinkClient, 8u);
  queue.advanceBy(1.0);
  EXPECT_EQ(streams.requestsMade, 2) << "the ended request does not ask again";
  arrive(1);
  EXPECT_EQ(streams.requestsMade, 3);
}

TEST_F(FrameRelayTest, RefusedFramesAreReportedAtMostEveryFiveSecondsAndThePlaceholderGoesOn) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(7); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(streams.deliver(std::nullopt, std::nullopt, 0, "format NV12 1280x720"));
    queue.advanceBy(1.0 / 30);
  }
  queue.advanceBy(5.0);
  ASSERT_TRUE(streams.deliver(std::nullopt, std::nullopt, 0, "format NV12 1280x720"));
  queue.advanceBy(0);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "cam: sink frame refused: format NV12 1280x720",
                        "cam: sink frame refused: format NV12 1280x720 (2 more since the last report)"}));
  EXPECT_EQ(relay->counts().refused, 4u);
  EXPECT_EQ(streams.relayed(), 0u);
  EXPECT_GT(streams.placeholders(), 150u) << "refused frames are no frames: the placeholder goes on";
}

TEST_F(FrameRelayTest, AFloodIsReportedAndRelayedAtMostFourTimesTheFrameRateButAllIsHandedBack) {
  onQueue([](FrameRelay& r) { r.startSource(); });
  onQueue([](FrameRelay& r) { r.startSink(7); });
  for (int i = 0; i < 1000; ++i) {  // a thousand a second
    queue.advanceBy(0.001);
    arrive(i);
  }
  EXPECT_EQ(streams.handedBack.size(), 1000u);
  EXPECT_LE(streams.relayed(), 121u);
  EXPECT_GE(streams.relayed(), 100u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "cam: sink flooded: more than 60 frames in one second; relaying at most 120 a second");
}
