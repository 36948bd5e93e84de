// The app's side of the virtual camera device: the devices and streams the system lists, and the
// buffer queue of a device's sink stream that the app's frames go into.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelin::vdev {

// The directions a stream's direction property reads: frames go into a sink, come out of a source.
inline constexpr uint32_t kDirectionSink = 0;
inline constexpr uint32_t kDirectionSource = 1;

// A sink stream's buffer queue: frames handed over wait in it until the device takes them. Every
// call on the app's main thread.
class SinkQueue {
 public:
  virtual ~SinkQueue() = default;  // stops the stream
  // Starts the stream; 0, or a negative errno.
  virtual int start() = 0;
  // Frames handed over that the device has not let go yet, and how many it holds at most.
  virtual int count() = 0;
  virtual int capacity() = 0;
  // Hands a frame over: `draw` fills a free buffer (32-bit BGRA of the device's size, rows
  // `stride` bytes apart); when it returns true the frame goes out with a presentation time of
  // `ptsNs` (CLOCK_MONOTONIC nanoseconds). False when no buffer was free or `draw` declined.
  virtual bool enqueue(const std::function<bool(uint8_t* pixels, int stride)>& draw, int64_t ptsNs) = 0;
  // The stream broke (its device went away or refused it): nothing will go out any more.
  virtual bool broken() = 0;
};

// What the system lists, each call on the app's main thread.
class DeviceClient {
 public:
  virtual ~DeviceClient() = default;
  // Every camera device, in the system's order.
  virtual std::vector<uint32_t> devices() = 0;
  // A device's unique identifier, when it says one.
  virtual std::optional<std::string> deviceUID(uint32_t device) = 0;
  // A device's streams in its own order; empty when they cannot be read.
  virtual std::vector<uint32_t> deviceStreams(uint32_t device) = 0;
  // A stream's direction (kDirectionSink or kDirectionSource), when it reads.
  virtual std::optional<uint32_t> streamDirection(uint32_t stream) = 0;
  // The buffer queue of a device's stream, not started; nothing, with a negative errno in
  // `status`, when it cannot be had.
  virtual std::unique_ptr<SinkQueue> copyBufferQueue(uint32_t device, uint32_t stream, int& status) = 0;
};

}  // namespace tavelin::vdev
