// The PipeWire helpers on a real private daemon: a driving producer with memfd buffers of its own
// feeds a consumer in the same process, whose lent frames outlive its stream.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Stream.h"
#include "platform/pipewire/VideoFormats.h"
#include "tests/devices/support/PipeWireSession.h"

using namespace tavelin;
using namespace tavelin::pipewire;
using tavelin::testing::PipeWireSession;
using tavelin::testing::waitFor;

namespace {

// BGRA takes four bytes a pixel, so a row is 64 * 4 = 256 bytes and a frame 256 * 48 = 12288. Rows
// have no padding, which is what lets the code below index pixels straight through from 0 to
// kWidth * kHeight - 1.
constexpr int kWidth = 64, kHeight = 48, kStride = kWidth * 4;

// A source node that owns its graph: each tick fills a buffer of its own memfds with the frame's
// number in every pixel's blue and green bytes.
struct Producer {
  std::shared_ptr<Connection> conn;
  std::unique_ptr<Stream> stream;
  std::unique_ptr<LoopTimer> timer;
  // Counts frames actually written. It is atomic because the process callback raises it while the
  // test reads it from its own thread.
  std::atomic<int> sent{0};
  std::atomic<bool> allocated{false};
  std::string failure;

  bool start(std::shared_ptr<Connection> c) {
    conn = std::move(c);
    Lock lock(*conn);
    stream = Stream::create(conn, "tavelin-test-producer",
                            {{PW_KEY_MEDIA_CLASS, "Video/Source"}, {PW_KEY_NODE_NAME, "tavelin-test-producer"}},
                            {nullptr, [this](uint32_t id, const spa_pod* p) { onParam(id, p); },
                             [this](pw_buffer* b) {
                               // The flag is raised only when an allocation succeeds, so the test
                               // can tell that the memory really came from this producer.
                               if (BufferRecord::allocate(b, size_t(kStride) * kHeight, failure)) allocated = true;
                             },
                             [](pw_buffer* b) { BufferRecord::release(b); }, [this] { onProcess(); }},
                            failure);
    if (!stream) return false;
    VideoOffer offer;
    offer.formats = {media::FrameFormat::BGRA};
    // Default, minimum and maximum are equal, as are the rates below, so negotiation has no range
    // to choose from and the test can expect exactly 64 × 48.
    offer.size = offer.minSize = offer.maxSize = spa_rectangle{kWidth, kHeight};
    offer.minRate = offer.maxRate = offer.rate;
    PodBuilder pods;
    // DRIVER makes this stream start the graph's cycles itself, through trigger(). ALLOC_BUFFERS
    // makes PipeWire leave the memory to the add-buffer callback above.
    if (stream->connect(PW_DIRECTION_OUTPUT, enumFormats(pods, offer),
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS)) < 0)
      return false;
    timer = std::make_unique<LoopTimer>(conn, [this] {
      // Ticks that come before the stream is streaming are dropped; the timer keeps running, so
      // frames begin once negotiation is done.
      if (stream->state() == PW_STREAM_STATE_STREAMING) stream->trigger();
    });
    timer->arm(0.01, 1.0 / 30);
    return true;
  }
  void stop() {
    // Without a connection start() never ran, and there is nothing to lock or tear down.
    if (!conn) return;
    Lock lock(*conn);
    // The timer goes first because its callback dereferences the stream.
    timer.reset();
    stream.reset();
  }
  void onParam(uint32_t id, const spa_pod* param) {
    // PipeWire also reports other params, and a null Format when the format is cleared; only a
    // real format is answered with buffer requirements.
    if (id != SPA_PARAM_Format || !param) return;
    BufferRequest r;
    r.blocks = 1;
    r.size = kStride * kHeight;
    r.stride = kStride;
    // A bit mask of memory types, not a type number: memfd is the single kind allowed.
    r.dataTypes = 1u << SPA_DATA_MemFd;
    PodBuilder pods(512);
    stream->updateParams({bufferParam(pods, r)});
  }
  void onProcess() {
    pw_buffer* b = stream->dequeue();
    // No buffer is free, for instance while the consumer still holds them; the tick passes without
    // using up a number.
    if (!b) return;
    auto* rec = BufferRecord::of(b);
    size_t bytes = 0;
    uint8_t* p = rec ? rec->writable(0, &bytes) : nullptr;
    if (p && bytes >= size_t(kStride) * kHeight) {
      // The number advances only once the buffer is known to hold a full frame, so the first frame
      // is 1 and skipped ticks leave no gap.
      const int n = ++sent;
      for (int i = 0; i < kWidth * kHeight; ++i) {
        // Low byte in blue, high byte in green: frame 300 is stored as 44 and 1, and the consumer
        // reads back 44 + 256 = 300.
        p[i * 4] = uint8_t(n);
        p[i * 4 + 1] = uint8_t(n >> 8);
        p[i * 4 + 2] = 200;
        p[i * 4 + 3] = 255;
      }
      rec->setChunk(0, 0, uint32_t(kStride * kHeight), kStride);
    }
    stream->queue(b);
  }
};

// A consumer that keeps every frame it can borrow, as a slow reader would.
struct Consumer {
  std::shared_ptr<Connection> conn;
  std::unique_ptr<Stream> stream;
  std::unique_ptr<BufferLender> lender;
  std::optional<media::VideoFormat> format;
  // Guards the three vectors below, which the process callback fills while the test polls them.
  std::mutex mutex;
  std::vector<int> numbers;  // of every frame seen
  // The number read on arrival beside the handle that keeps the pixels alive, so the two can be
  // compared after the streams are gone.
  std::vector<std::pair<int, std::shared_ptr<const void>>> borrowed;
  std::vector<std::string> refusals;

  bool start(std::shared_ptr<Connection> c, std::string& failure) {
    conn = std::move(c);
    Lock lock(*conn);
    stream = Stream::create(conn, "tavelin-test-consumer",
                            {{PW_KEY_MEDIA_TYPE, "Video"}, {PW_KEY_MEDIA_CATEGORY, "Capture"},
                             {PW_KEY_TARGET_OBJECT, "tavelin-test-producer"}},
                            {nullptr, [this](uint32_t id, const spa_pod* p) {
                               // A cleared format is ignored, so the last negotiated one can still
                               // be checked after stop().
                               if (id == SPA_PARAM_Format && p) format = parseVideoFormat(p);
                             },
                             [this](pw_buffer* b) {
                               std::string why;
                               // The record must be attached before the lender hears of the
                               // buffer; removal below runs in the opposite order.
                               BufferRecord::adopt(b, why);
                               lender->added(b);
                             },
                             [this](pw_buffer* b) {
                               lender->removed(b);
                               BufferRecord::release(b);
                             },
                             [this] { onProcess(); }},
                            failure);
    if (!stream) return false;
    // The lender needs the stream, and the buffer callbacks need the lender, so it is made between
    // create() and connect().
    lender = std::make_unique<BufferLender>(*stream);
    VideoOffer offer;
    offer.formats = {media::FrameFormat::BGRA};
    PodBuilder pods;
    return stream->connect(PW_DIRECTION_INPUT, enumFormats(pods, offer), PW_STREAM_FLAG_AUTOCONNECT) >= 0;
  }
  void stop() {
    Lock lock(*conn);
    // The lender is closed while the stream still exists, but destroyed after it: tearing down the
    // stream can still run the remove-buffer callback, which calls the lender.
    lender->close();
    stream.reset();
    lender.reset();
  }
  void onProcess() {
    pw_buffer* b = stream->dequeue();
    if (!b) return;
    auto* rec = BufferRecord::of(b);
    std::string why;
    // A missing format or record also counts as a refusal, with an empty reason.
    auto frame = format && rec ? rec->frame(*format, why) : std::nullopt;
    std::lock_guard l(mutex);
    if (!frame) {
      refusals.push_back(why);
      stream->queue(b);
      return;
    }
    const uint8_t* px = frame->planes[0].data;
    const int n = px[0] | (px[1] << 8);
    numbers.push_back(n);
    // Each dequeued buffer is either lent or queued back. When the lender declines, the frame has
    // still been counted, so numbers can grow longer than borrowed.
    if (auto keep = lender->lend(b)) borrowed.emplace_back(n, std::move(keep));
    else stream->queue(b);
  }
};

class PipeWireLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without the programs skips the test, while a session that fails to start is an
    // error.
    if (auto missing = PipeWireSession::missingProgram(); !missing.empty())
      GTEST_SKIP() << missing << " is not installed";
    std::string error;
    ASSERT_TRUE(session_.start(error)) << error;
    conn_ = Connection::open("tavelin.pwtest", 10, error);
    ASSERT_TRUE(conn_) << error;
  }
  // Declared before the connection so that it is destroyed after it, and the daemon outlives its
  // client.
  PipeWireSession session_;
  std::shared_ptr<Connection> conn_;
};

}  // namespace

TEST_F(PipeWireLive, ADrivingProducerFeedsAConsumerWhoseBorrowedFramesOutliveItsStream) {
  Producer producer;
  ASSERT_TRUE(producer.start(conn_)) << producer.failure;
  Consumer consumer;
  std::string failure;
  ASSERT_TRUE(consumer.start(conn_, failure)) << failure;
  // Twenty frames are far more than may be borrowed: with at most 4 held, at least 16 went back,
  // so lending does not stall the stream.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(consumer.mutex);
    return consumer.numbers.size() >= 20;
  }, 20));
  EXPECT_TRUE(producer.allocated);
  // Stopping leaves the borrowed handles in place; they are read below with both streams
  // destroyed.
  consumer.stop();
  producer.stop();

  std::lock_guard l(consumer.mutex);
  ASSERT_TRUE(consumer.format);
  EXPECT_EQ(*consumer.format, (media::VideoFormat{media::FrameFormat::BGRA, kWidth, kHeight}));
  EXPECT_TRUE(consumer.refusals.empty()) << consumer.refusals.front();
  // In order, never more than were sent.
  for (size_t i = 1; i < consumer.numbers.size(); ++i) EXPECT_GT(consumer.numbers[i], consumer.numbers[i - 1]);
  EXPECT_LE(consumer.numbers.back(), producer.sent.load());
  // Some were borrowed, at most half the buffers, and each still shows its own frame after both
  // streams went away.
  ASSERT_FALSE(consumer.borrowed.empty());
  EXPECT_LE(consumer.borrowed.size(), 4u);
  for (auto& [n, keep] : consumer.borrowed) {
    auto* px = static_cast<const uint8_t*>(keep.get());
    EXPECT_EQ(px[0] | (px[1] << 8), n);
    // The red byte of the very last pixel, at (3072 - 1) * 4 + 2 = 12286, shows that the mapping
    // survives to its end and not just in its first bytes.
    EXPECT_EQ(px[(kWidth * kHeight - 1) * 4 + 2], 200);
  }
}
