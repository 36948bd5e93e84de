// The frame path into the virtual camera: finding the device and its sink stream, and pushing
// each rendered picture into the sink's buffer queue as a 1280×720 BGRA frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "model/Framing.h"
#include "platform/gfx/Image.h"
#include "platform/vdev/DeviceClient.h"

namespace tavelin {

// The device's unique identifier, as the extension publishes it.
inline constexpr const char* kVirtualDeviceUID = "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001";

// Where a w×h picture lands in the output: scaled by `scale` (to fit inside, or to fill), then
// moved by whole pixels (ox, oy), rounded half away from zero.
struct FeedPlacement {
  double scale = 1;
  double ox = 0, oy = 0;
};
FeedPlacement feedPlacement(double w, double h, bool fit, int width = 1280, int height = 720);

// The picture as the sink receives it: moved to the origin, scaled and placed; when fitting,
// cut to the output and laid over black so that the uncovered bands are black. `mirrored` first
// turns it over within its own extent (x becomes minX + maxX − x), in the same one transform, so
// that the live camera's frame is sampled once. Nothing for a picture without a finite, positive
// size.
std::optional<gfx::Image> placedForSink(const gfx::Image& image, bool fit, int width = 1280, int height = 720,
                                        bool mirrored = false);

// Whether a framing's picture is fitted into the output (a fixed aspect, or an odd positive
// number of quarter turns) rather than filling it.
bool feedFits(const Framing& framing);

class SinkFeeder {
 public:
  explicit SinkFeeder(std::shared_ptr<vdev::DeviceClient> client, int width = 1280, int height = 720);
  ~SinkFeeder();  // disconnects
  SinkFeeder(const SinkFeeder&) = delete;
  SinkFeeder& operator=(const SinkFeeder&) = delete;

  // The first device whose unique identifier is the virtual camera's.
  std::optional<uint32_t> findDevice();
  // Opens the sink stream's buffer queue and starts the stream; true when connected.
  bool connect();
  void disconnect();
  bool connected() const { return connected_; }

  // Whether a frame would be taken now: connected, and the queue below its capacity. A frame
  // that would not is dropped before anything renders it. A stream that broke disconnects.
  bool canTakeFrame();
  // Renders the picture into the next frame and hands it over; `fit` letterboxes it on black,
  // otherwise it fills the output; `mirrored` turns it over left to right (the live camera).
  void push(const gfx::Image& image, bool fit, bool mirrored = false);

  // Frames dropped because the queue was full, and frames handed over.
  uint64_t dropped() const { return dropped_; }
  uint64_t pushed() const { return pushed_; }
  uint32_t device() const { return device_; }
  uint32_t stream() const { return stream_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::shared_ptr<vdev::DeviceClient> client_;
  uint32_t device_ = 0;
  uint32_t stream_ = 0;
  std::unique_ptr<vdev::SinkQueue> queue_;
  bool connected_ = false;
  const int width_;
  const int height_;
  uint64_t dropped_ = 0;
  uint64_t pushed_ = 0;
};

}  // namespace tavelin
