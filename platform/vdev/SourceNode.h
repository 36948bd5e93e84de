// The source node "Tavelin" that other applications read: a driving producer of memfd buffers of
// its own, which runs one graph cycle for each frame it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/pipewire/Meta.h"
#include "platform/pipewire/Stream.h"
#include "platform/vdev/FrameView.h"

namespace tavelin::vdev {

class SourceNode {
 public:
  // Publishes the node; `changed` runs on the loop thread whenever its state changes (so that
  // links to it can be told apart once its id is known). Nothing, with `error`, when refused.
  static std::unique_ptr<SourceNode> create(std::shared_ptr<pipewire::Connection> connection,
                                            std::function<void()> changed, std::string& error);
  ~SourceNode();
  SourceNode(const SourceNode&) = delete;
  SourceNode& operator=(const SourceNode&) = delete;

  // Hands `frame` to every reader now: copied into a free buffer (unless that buffer holds the same
  // content already), stamped with `header`, and one graph cycle run. False when nobody takes
  // frames now: no reader streams, or every buffer is still with the readers. Any thread.
  bool send(const FrameView& frame, const pipewire::FrameHeader& header);

  bool streaming() const;
  uint32_t nodeId() const;       // SPA_ID_INVALID until the daemon made the node
  uint64_t framesSent() const;   // since creation
  uint64_t framesCopied() const; // of those, the ones whose pixels had to be written

 private:
  SourceNode() = default;
  void onParam(uint32_t id, const spa_pod* param);
  std::shared_ptr<pipewire::Connection> connection_;
  std::unique_ptr<pipewire::Stream> stream_;
  std::function<void()> changed_;
  // Under the loop lock:
  std::map<pw_buffer*, uint64_t> content_;  // what each buffer holds
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  uint64_t sent_ = 0, copied_ = 0;
  std::string allocFailure_;
};

}  // namespace tavelin::vdev
