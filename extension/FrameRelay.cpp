// The relay's operations, all on the device queue, and the device queue itself.
#include "extension/FrameRelay.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "platform/base/Runtime.h"
#include "platform/base/Timer.h"

namespace tavelin {

namespace {

constexpr double kSilence = 0.5;               // the app counts as silent after this long
constexpr double kTickInterval = vdev::kFrameDuration;
constexpr double kTickLeeway = 0.002;
constexpr double kRetry = 1.0 / 60;            // after a request that brought nothing
// A feeder that floods is relayed at most this often (four times the frame rate), so that the
// readers are not flooded in turn; its other frames are still consumed and handed back.
constexpr double kMinRelayGap = 1.0 / (4 * vdev::kFrameRate);
constexpr int kFloodFrames = 2 * vdev::kFrameRate;  // more in one second is a flood
constexpr double kReportEvery = 5.0;                // bad-input lines at most this often

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

class DeviceScheduler final : public RelayScheduler {
 public:
  DeviceScheduler() : queue_("tavelin.cam") {}
  uint64_t hostTicks() override { return monotonicNs(); }
  Timebase timebase() override { return {1, 1}; }
  double hostTime() override { return base::mediaTime(); }
  void async(base::Task task) override { queue_.async(std::move(task)); }
  void asyncAfter(double seconds, base::Task task) override { queue_.asyncAfter(seconds, std::move(task)); }
  void sync(const base::Task& task) override { queue_.sync(task); }

  std::shared_ptr<void> strictTimer(double interval, double leeway, base::Task task) override {
    // A queue timer keeps a fixed grid of deadlines from the first, which is now.
    return std::make_shared<base::QueueTimer>(queue_, 0.0, interval, std::move(task), leeway);
  }

 private:
  base::SerialQueue queue_;
};

}  // namespace

std::unique_ptr<RelayScheduler> makeDeviceScheduler() { return std::make_unique<DeviceScheduler>(); }

FrameRelay::FrameRelay(RelayScheduler& scheduler, RelayStreams& streams, const vdev::SystemLog& log,
                       std::optional<SampleBuffer> placeholder)
    : scheduler_(scheduler), streams_(streams), log_(log), placeholder_(std::move(placeholder)) {}

std::shared_ptr<FrameRelay> FrameRelay::create(RelayScheduler& scheduler, RelayStreams& streams,
                                               const vdev::SystemLog& log,
                                               std::optional<SampleBuffer> placeholder) {
  return std::shared_ptr<FrameRelay>(new FrameRelay(scheduler, streams, log, std::move(placeholder)));
}

double FrameRelay::secondsSince(uint64_t ticks) {
  const uint64_t now = scheduler_.hostTicks();
  const auto tb = scheduler_.timebase();
  return double(now - std::min(now, ticks)) * double(tb.numer) / double(tb.denom) / 1e9;
}

uint64_t FrameRelay::nowNs() {
  const double t = scheduler_.hostTime();
  return t > 0 ? uint64_t(t * 1e9) : 0;
}

void FrameRelay::startSource() {
  if (closed_) return;
  ++sourceClients_;
  log_.info("source start (" + std::to_string(sourceClients_) + ")");
  if (timer_) return;
  std::weak_ptr<FrameRelay> weak = weak_from_this();
  timer_ = scheduler_.strictTimer(kTickInterval, kTickLeeway, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void FrameRelay::stopSource() {
  if (closed_) return;
  sourceClients_ = std::max(sourceClients_ - 1, 0L);
  log_.info("source stop (" + std::to_string(sourceClients_) + ")");
  if (sourceClients_ == 0) timer_.reset();
}

void FrameRelay::tick() {
  // The app delivered a frame less than half a second ago: it speaks for itself.
  if (sinkRunning_ && lastSinkFrame_ != 0 && secondsSince(lastSinkFrame_) < kSilence) return;
  if (placeholder_) sendFrame(*placeholder_);
}

void FrameRelay::sendFrame(const SampleBuffer& buffer) {
  const uint64_t ns = nowNs();
  SampleBuffer stamped = buffer;
  stamped.presentationNs = int64_t(ns);
  streams_.send(stamped, ns);
  ++counts_.placeholdersSent;
}

void FrameRelay::startSink(std::optional<uint32_t> client) {
  if (!client || closed_) return;
  log_.info("sink start");
  // A new feeder has its own first problem told at once.
  refusals_ = Report{};
  floods_ = Report{};
  sinkClient_ = client;
  sinkRunning_ = true;
  consumeNext(*client);
}

void FrameRelay::consumeNext(uint32_t client) {
  if (!sinkRunning_ || closed_) return;
  const uint64_t request = ++request_;
  std::weak_ptr<FrameRelay> weak = weak_from_this();
  RelayScheduler* scheduler = &scheduler_;
  streams_.consume(client, [weak, scheduler, request](std::optional<SampleBuffer> buffer, uint64_t sequence,
                                                      std::string refusal) {
    // On the stream's thread: only hop onto the device queue.
    if (!weak.lock()) return;
    scheduler->async([weak, buffer = std::move(buffer), sequence, refusal = std::move(refusal), request]() mutable {
      if (auto self = weak.lock()) self->handleSinkBuffer(std::move(buffer), sequence, std::move(refusal), request);
    });
  });
}

void FrameRelay::handleSinkBuffer(std::optional<SampleBuffer> buffer, uint64_t sequence,
                                  std::string refusal, uint64_t request) {
  const double now = scheduler_.hostTime();
  if (buffer) {
    lastSinkFrame_ = scheduler_.hostTicks();
    ++counts_.consumed;
    if (now - floodWindow_ >= 1.0) {
      floodWindow_ = now;
      floodCount_ = 0;
    }
    if (++floodCount_ == kFloodFrames + 1)
      report(floods_, "sink flooded: more than " + std::to_string(kFloodFrames) +
                          " frames in one second; relaying at most " +
                          std::to_string(int(std::lround(1 / kMinRelayGap))) + " a second");
    if (sourceClients_ > 0 && now - lastRelay_ >= kMinRelayGap) {
      // The feeder's own time when it gave a sound one, else now.
      const uint64_t ns = buffer->presentationNs && *buffer->presentationNs > 0
                              ? uint64_t(*buffer->presentationNs)
                              : nowNs();
      streams_.send(*buffer, ns);
      lastRelay_ = now;
      ++counts_.relayed;
    }
    // Relayed or not, the feeder learns that the buffer was consumed.
    streams_.scheduledOutput(std::move(*buffer), sequence, nowNs());
    ++counts_.acknowledged;
  } else if (!refusal.empty()) {
    ++counts_.refused;
    report(refusals_, "sink frame refused: " + refusal);
  }
  // Only the latest request carries the loop on; an earlier one still had its buffer handled.
  if (!sinkRunning_ || !sinkClient_ || closed_ || request != request_) return;
  if (buffer) {
    consumeNext(*sinkClient_);
    return;
  }
  const uint32_t client = *sinkClient_;
  auto self = shared_from_this();
  scheduler_.asyncAfter(kRetry, [self, client] { self->consumeNext(client); });
}

void FrameRelay::stopSink() {
  log_.info("sink stop");
  sinkRunning_ = false;
  sinkClient_.reset();
  lastSinkFrame_ = 0;
}

void FrameRelay::close() {
  closed_ = true;
  timer_.reset();
  sinkRunning_ = false;
  sinkClient_.reset();
}

void FrameRelay::report(Report& r, const std::string& line) {
  const double now = scheduler_.hostTime();
  if (now - r.last < kReportEvery) {
    ++r.unreported;
    return;
  }
  std::string text = line;
  if (r.unreported > 0) text += " (" + std::to_string(r.unreported) + " more since the last report)";
  log_.error(text);
  r.last = now;
  r.unreported = 0;
}

FrameRelay::Counts FrameRelay::counts() const {
  Counts c = counts_;
  c.sourceClients = sourceClients_;
  c.timerRunning = bool(timer_);
  c.sinkRunning = sinkRunning_;
  c.sinkClient = sinkClient_;
  c.lastSinkFrame = lastSinkFrame_;
  return c;
}

}  // namespace tavelin
