// The virtual camera's nodes on a real private daemon: what they say of themselves, links to them
// told as readers and feeders, frames out through the source node and in through the sink node.
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include "platform/pipewire/Registry.h"
#include "platform/vdev/ExtensionDevice.h"
#include "tests/devices/support/PipeWireSession.h"
#include "tests/vdev/support/BadFeeders.h"
#include "tests/vdev/support/Child.h"
#include "tests/vdev/support/FramePattern.h"
#include "tests/vdev/support/SessionSuite.h"
#include "tests/vdev/support/TestReader.h"

using namespace tavelin;
using namespace tavelin::testing;

namespace {

// Each test gets a freshly published device, whose reader and feeder callbacks append to one list
// that the tests poll. The list sits behind a mutex because the callbacks need not run on the
// test's thread.
class VdevLive : public SessionSuite {
 protected:
  void SetUp() override {
    SessionSuite::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it is checked
    // here before a device is published.
    if (IsSkipped() || HasFatalFailure()) return;
    vdev::ExtensionDevice::Events events;
    events.readerStarted = [this](uint32_t id) { note("reader+", id); };
    events.readerStopped = [this](uint32_t id) { note("reader-", id); };
    events.feederStarted = [this](uint32_t id, uint32_t) { note("feeder+", id); };
    events.feederStopped = [this](uint32_t id, uint32_t) { note("feeder-", id); };
    vdev::ExtensionDevice::Failure failure;
    device_ = vdev::ExtensionDevice::publish(events, failure);
    ASSERT_TRUE(device_) << failure.message;
  }
  void TearDown() override {
    stopChildren();
    // Members are destroyed in reverse order, so a device left to the destructor would outlive
    // mutex_ and events_, which its callbacks use.
    device_.reset();
  }
  // The id is dropped: tests compare kinds and order only, so two readers give "reader+" twice.
  void note(const char* what, uint32_t) {
    std::lock_guard l(mutex_);
    events_.emplace_back(what);
  }
  std::vector<std::string> events() {
    std::lock_guard l(mutex_);
    return events_;
  }
  // Waits for one request to the sink to end; what it got.
  vdev::SinkResult next(double seconds = 10) {
    std::mutex m;
    std::optional<vdev::SinkResult> got;
    device_->sink().request([&](vdev::SinkResult r) {
      std::lock_guard l(m);
      got = std::move(r);
    });
    waitFor([&] {
      std::lock_guard l(m);
      return got.has_value();
    }, seconds);
    // After a timeout the request still refers to m and got, so it is cancelled before they go out
    // of scope. m is not held here, since the callback takes it too.
    device_->sink().cancel();
    std::lock_guard l(m);
    // A timeout yields a default result, so callers have to check what they got.
    return got ? std::move(*got) : vdev::SinkResult{};
  }

  std::unique_ptr<vdev::ExtensionDevice> device_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace

TEST_F(VdevLive, TheNodesCarryTheDeviceAndStreamIdentifiersAndTheCameraRole) {
  auto conn = device_->connection();
  std::mutex m;
  std::vector<pipewire::Properties> nodes;
  std::vector<std::unique_ptr<pipewire::BoundObject>> bound;
  std::unique_ptr<pipewire::Registry> registry;
  {
    // The global callback dereferences registry, so the lock keeps events back until the pointer
    // is assigned.
    pipewire::Lock lock(*conn);
    registry = std::make_unique<pipewire::Registry>(conn, pipewire::Registry::Events{
        [&](const pipewire::Global& g) {
          if (g.type != PW_TYPE_INTERFACE_Node) return;
          // The registry shows a few properties; the node's info has them all.
          bound.push_back(std::make_unique<pipewire::BoundObject>(*registry, g, [&](const pipewire::Properties& p) {
            std::lock_guard l(m);
            nodes.push_back(p);
          }));
        },
        nullptr});
  }
  auto count = [&](bool (*is)(const pipewire::Properties&)) {
    std::lock_guard l(m);
    // A node's info can arrive more than once, each time adding an entry to nodes; the set counts
    // such a node once.
    std::set<std::string> names;
    for (auto& n : nodes)
      if (is(n)) names.insert(n.at(PW_KEY_NODE_NAME));
    return names;
  };
  EXPECT_TRUE(waitFor([&] { return count(vdev::isSourceNode).size() == 1 && count(vdev::isSinkNode).size() == 1; }, 10));
  EXPECT_EQ(count(vdev::isSourceNode), std::set<std::string>{"Tavelin"});
  EXPECT_EQ(count(vdev::isSinkNode), std::set<std::string>{"Tavelin.Sink"});
  {
    // This scope releases m before the connection is locked below. Callbacks take m while the loop
    // is locked, so nesting the two the other way round could deadlock.
    std::lock_guard l(m);
    for (auto& n : nodes)
      if (vdev::isSourceNode(n)) {
        EXPECT_EQ(n.at(PW_KEY_MEDIA_ROLE), "Camera");
        EXPECT_EQ(n.at(PW_KEY_NODE_DESCRIPTION), "Tavelin");
        EXPECT_EQ(n.at(PW_KEY_DEVICE_VENDOR_NAME), "Tavelin");
        EXPECT_EQ(n.at(vdev::kDeviceIDKey), "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001");
      }
  }
  // The proxies are destroyed under the lock, the bound nodes before the registry they came from.
  // Left to scope exit, the registry would go first and without the lock.
  pipewire::Lock lock(*conn);
  bound.clear();
  registry.reset();
}

TEST_F(VdevLive, ReadersComeAndGoAsLinksAndGetWhatIsSentByteForByte) {
  TestReader a, b;
  std::string error;
  ASSERT_TRUE(a.start({}, error)) << error;
  ASSERT_TRUE(waitFor([&] { return events().size() == 1; }, 10));
  ASSERT_TRUE(b.start({}, error)) << error;
  ASSERT_TRUE(waitFor([&] { return events().size() == 2; }, 10));
  ASSERT_TRUE(waitFor([&] { return device_->source().streaming(); }, 10));

  std::vector<uint8_t> frame(vdev::kFrameBytes);
  auto sendAndSee = [&](uint32_t n, uint64_t content) {
    fillPattern(frame.data(), vdev::kStride, n);
    const uint64_t sentBefore = device_->source().framesSent();
    // Sending is retried until a try succeeds, and the count must then have risen by exactly one,
    // so failed tries do not count. Frame 3 carries the time 3000, which is compared with its
    // number further down.
    ASSERT_TRUE(waitFor([&] {
      return device_->source().send({frame.data(), vdev::kStride, content}, {int64_t(n) * 1000, n});
    }, 5));
    EXPECT_EQ(device_->source().framesSent(), sentBefore + 1);
    // This only paces the sends and its result is ignored. When frame 4 is repeated, both readers
    // may already show 4, so the wait can end at once.
    waitFor([&] { return a.count() && b.count() && a.frames().back().number == n && b.frames().back().number == n; }, 5);
  };
  for (uint32_t n = 1; n <= 3; ++n) sendAndSee(n, 0);
  // The same content again and again (as the placeholder is sent) is written into each buffer
  // once only.
  const uint64_t copied = device_->source().framesCopied();
  for (int i = 0; i < 40; ++i) sendAndSee(4, 77);
  // Copying on every send would make 40 here.
  EXPECT_LE(device_->source().framesCopied() - copied, 16u);
  for (TestReader* r : {&a, &b}) {
    ASSERT_EQ(r->format(), vdev::kVideoFormat);
    auto seen = r->frames();
    // Readers may miss frames, so only a minimum is asked for.
    ASSERT_GE(seen.size(), 3u);
    for (auto& s : seen) {
      EXPECT_EQ(s.kind, SeenFrame::Pattern);
      EXPECT_EQ(s.ptsNs, int64_t(s.number) * 1000) << "the header goes with the frame";
    }
    EXPECT_TRUE(r->refusals().empty());
  }

  a.stop();
  b.stop();
  ASSERT_TRUE(waitFor([&] { return events().size() == 4; }, 10));
  EXPECT_EQ(events(), (std::vector<std::string>{"reader+", "reader+", "reader-", "reader-"}));
}

TEST_F(VdevLive, TheSinkHandsOnTheFeedersFramesAndHoldsEachUntilLetGo) {
  const std::string report = path("feeder-report");
  feeder({"--report", report});
  ASSERT_TRUE(waitFor([&] { return events().size() == 1; }, 10)) << "the feeder links to the sink";
  EXPECT_EQ(events()[0], "feeder+");
  // The sink takes two buffers of the feeder's; both held, the feeder has none left.
  std::vector<vdev::SinkResult> held;
  for (int i = 0; i < 2; ++i) {
    auto r = next();
    ASSERT_TRUE(r.buffer) << r.refusal;
    ASSERT_TRUE(r.buffer->header);
    auto n = patternNumber(r.buffer->pixels);
    ASSERT_TRUE(n);
    EXPECT_TRUE(isPatternFrame(r.buffer->pixels, r.buffer->stride, *n));
    EXPECT_EQ(r.buffer->header->sequence, *n);
    EXPECT_GT(r.buffer->header->ptsNs, 0);
    // Keeping the result keeps its buffer from going back to the feeder.
    held.push_back(std::move(r));
  }
  // The report is read anew on each call; while it is absent or empty, the count stays 0.
  auto dropped = [&] {
    std::ifstream in(report);
    long sent = 0, drops = 0;
    in >> sent >> drops;
    return drops;
  };
  EXPECT_TRUE(waitFor([&] { return dropped() > 0; }, 10));
  held.clear();
  const long drops = dropped();
  // Each result is a temporary released at the end of its statement. Ten frames are more than the
  // two buffers can supply without being reused.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(next().buffer) << "let go, they come back";
  // With 12 drops before, up to 15 pass; losing one frame for each of the ten received would give
  // 22 and fail.
  EXPECT_LE(dropped(), drops + 3);
}

TEST_F(VdevLive, TheSinkRefusesFramesThatBreakTheFormatAndSaysWhy) {
  for (const BadFeeder& c : badFeeders()) {
    SCOPED_TRACE(c.why);
    Child& f = feeder(c.args);
    auto r = next();
    EXPECT_FALSE(r.buffer);
    // A timeout would leave the buffer empty as well, so the reason has to match too.
    EXPECT_EQ(r.refusal, c.why);
    stopChild(f);
    // The next case starts only once the stream has ended, so its request cannot be answered by
    // this feeder.
    ASSERT_TRUE(waitFor([&] { return !device_->sink().streaming(); }, 10));
  }
}
