// The sink node "Tavelin.Sink" that the app feeds: it takes the feeder's memfd buffers one request
// at a time, checks each against the device's frame format, and hands it back when let go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/RawFrame.h"
#include "platform/pipewire/Meta.h"
#include "platform/pipewire/Stream.h"
#include "platform/vdev/DeviceContract.h"

namespace tavelin::vdev {

// A frame of the feeder, BGRA 1280×720 and checked. The buffer stays out of the feeder's hands
// while `hold` lives; letting the last copy go hands it back: the frame is consumed.
struct SinkBuffer {
  const uint8_t* pixels = nullptr;
  int stride = kStride;
  std::optional<pipewire::FrameHeader> header;  // none when the feeder sent no header
  std::shared_ptr<const void> hold;
};

// What a request got: a buffer, or nothing; `refusal` says why a buffer that came was handed
// back unread (it broke the frame format).
struct SinkResult {
  std::optional<SinkBuffer> buffer;
  std::string refusal;
};

// Why a frame the feeder sent cannot be taken as a BGRA 1280×720 frame; empty when it can.
std::string sinkFrameProblem(const media::RawFrame& frame);
// Why a negotiated format cannot carry the device's frames; empty when it can.
std::string sinkFormatProblem(const media::VideoFormat& format);

class SinkNode {
 public:
  // Publishes the node; `changed` runs on the loop thread whenever its state changes. Nothing,
  // with `error`, when refused.
  static std::unique_ptr<SinkNode> create(std::shared_ptr<pipewire::Connection> connection,
                                          std::function<void()> changed, std::string& error);
  ~SinkNode();
  SinkNode(const SinkNode&) = delete;
  SinkNode& operator=(const SinkNode&) = delete;

  // Asks for the next frame. `done` runs once: at once when a buffer waits, else on the loop thread
  // when one comes; with nothing when the feeder stops streaming or cancel() is called. A request
  // made while another waits replaces it (the earlier one ends with nothing). Any thread.
  void request(std::function<void(SinkResult)> done);
  void cancel();

  bool streaming() const;
  uint32_t nodeId() const;
  std::optional<media::VideoFormat> format() const;

 private:
  SinkNode() = default;
  void onParam(uint32_t id, const spa_pod* param);
  void onAdd(pw_buffer* b);
  void onRemove(pw_buffer* b);
  void onState(pw_stream_state state);
  // Under the lock: completes the waiting request with the next buffer, if one waits.
  void serve();
  SinkResult take(pw_buffer* b);

  std::shared_ptr<pipewire::Connection> connection_;
  std::unique_ptr<pipewire::Stream> stream_;
  struct Holds;  // what the buffers handed on need of the node; it may outlive the node
  std::shared_ptr<Holds> holds_;
  std::function<void()> changed_;
  // Under the loop lock:
  std::function<void(SinkResult)> pending_;
  std::optional<media::VideoFormat> format_;
  std::string formatProblem_;
  std::map<pw_buffer*, std::string> refused_;  // buffers whose memory we will not read, and why
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
};

}  // namespace tavelin::vdev
