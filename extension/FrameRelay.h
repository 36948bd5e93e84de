// The frame relay of the camera device: the app's frames passed from the sink stream to the source
// stream as they come, and the placeholder sent 30 times a second whenever the app is silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/SerialQueue.h"
#include "platform/vdev/FrameView.h"
#include "platform/vdev/SystemLog.h"

namespace tavelin {

// The host clocks, the device queue "tavelin.cam" and its timers: what the relay runs on.
class RelayScheduler {
 public:
  struct Timebase {
    uint64_t numer = 1, denom = 1;  // nanoseconds a tick = numer / denom
  };
  virtual ~RelayScheduler() = default;
  virtual uint64_t hostTicks() = 0;  // the host clock
  virtual Timebase timebase() = 0;
  virtual double hostTime() = 0;  // the host time clock, in seconds: presentation times
  virtual void async(base::Task task) = 0;
  virtual void asyncAfter(double seconds, base::Task task) = 0;
  // Runs `task` on the queue and waits for it.
  virtual void sync(const base::Task& task) = 0;
  // A strict timer on the queue: first deadline now, then every `interval` on a fixed grid, each
  // within `leeway`; deadlines missed are skipped, never bunched. It runs until the handle goes.
  virtual std::shared_ptr<void> strictTimer(double interval, double leeway, base::Task task) = 0;
};

// The real one: the serial queue "tavelin.cam" on CLOCK_MONOTONIC.
std::unique_ptr<RelayScheduler> makeDeviceScheduler();

// A frame on its way: its pixels, its presentation time and what keeps it (a sink buffer stays
// out of its feeder's hands while `hold` lives).
struct SampleBuffer {
  vdev::FrameView frame;
  std::optional<int64_t> presentationNs;  // none: invalid
  std::shared_ptr<const void> hold;
};

// The device's two streams as the relay uses them.
class RelayStreams {
 public:
  virtual ~RelayStreams() = default;
  // Sends a buffer on the source stream with that host time.
  virtual void send(const SampleBuffer& buffer, uint64_t hostTimeNs) = 0;
  // Asks the sink stream for the next buffer of `client`. `completion` runs once, on any thread,
  // with the buffer or nothing (`refusal` says why a buffer that came was not taken).
  using Completion = std::function<void(std::optional<SampleBuffer> buffer, uint64_t sequence,
                                        std::string refusal)>;
  virtual void consume(uint32_t client, Completion completion) = 0;
  // Tells the sink stream that a buffer was consumed: the scheduled output of `sequence` at that
  // host time. The buffer goes back to its feeder.
  virtual void scheduledOutput(SampleBuffer consumed, uint64_t sequence, uint64_t hostTimeNs) = 0;
};

class FrameRelay : public std::enable_shared_from_this<FrameRelay> {
 public:
  // `placeholder` absent: ticks send nothing. The scheduler, streams and log outlive the relay.
  static std::shared_ptr<FrameRelay> create(RelayScheduler& scheduler, RelayStreams& streams,
                                            const vdev::SystemLog& log,
                                            std::optional<SampleBuffer> placeholder);
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // Each on the device queue.
  void startSource();
  void stopSource();
  void tick();
  void sendFrame(const SampleBuffer& buffer);
  void startSink(std::optional<uint32_t> client);  // none: started without an authorised client
  void consumeNext(uint32_t client);
  void handleSinkBuffer(std::optional<SampleBuffer> buffer, uint64_t sequence, std::string refusal,
                        uint64_t request);
  void stopSink();
  // Ends the relay's activities for good (the device is going): the timer stops, no further
  // buffer is asked for.
  void close();

  // What the relay did, read on the device queue.
  struct Counts {
    long sourceClients = 0;
    bool timerRunning = false;
    bool sinkRunning = false;
    std::optional<uint32_t> sinkClient;
    uint64_t lastSinkFrame = 0;
    uint64_t placeholdersSent = 0;
    uint64_t consumed = 0;      // sink buffers that came
    uint64_t relayed = 0;       // of those, sent on the source stream
    uint64_t acknowledged = 0;  // of those, handed back with a scheduled output
    uint64_t refused = 0;       // buffers that broke the frame format
  };
  Counts counts() const;

 private:
  FrameRelay(RelayScheduler& scheduler, RelayStreams& streams, const vdev::SystemLog& log,
             std::optional<SampleBuffer> placeholder);
  double secondsSince(uint64_t ticks);
  uint64_t nowNs();
  // A bad-input line at most every few seconds, with how many went unreported meanwhile.
  struct Report {
    double last = -1e18;
    uint64_t unreported = 0;
  };
  void report(Report& r, const std::string& line);

  RelayScheduler& scheduler_;
  RelayStreams& streams_;
  const vdev::SystemLog& log_;
  std::optional<SampleBuffer> placeholder_;
  // Device-queue state.
  std::shared_ptr<void> timer_;
  long sourceClients_ = 0;
  std::optional<uint32_t> sinkClient_;
  bool sinkRunning_ = false;
  uint64_t lastSinkFrame_ = 0;
  uint64_t request_ = 0;  // the latest consume request: only its completion asks for more
  bool closed_ = false;
  double lastRelay_ = -1e18;
  double floodWindow_ = -1e18;
  int floodCount_ = 0;
  Report refusals_, floods_;
  Counts counts_;
};

}  // namespace tavelin
