// The source node: fixed format, buffers of our own, frames pushed by whoever drives the relay.
#include "platform/vdev/SourceNode.h"

#include <cstring>

#include <pipewire/pipewire.h>

#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/VideoFormats.h"

namespace tavelin::vdev {

// Runs a PipeWire output stream whose frames are pushed in rather than pulled. create connects the
// stream with callbacks that track its state, answer the agreed format and keep content_ in step
// with the buffers; send then takes a free buffer, fills it if needed, queues it and triggers a
// cycle. Loop thread and callers share the state, the content map and the counters, so they are
// read and written under the connection's lock.
void copyFrame(const FrameView& frame, uint8_t* packed) {
  // With equal strides one block copy does. Otherwise each row gives its first kStride bytes and
  // the source's padding is skipped; send has already refused shorter strides.
  if (frame.stride == kStride) {
    std::memcpy(packed, frame.pixels, kFrameBytes);
    return;
  }
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(packed + size_t(y) * kStride, frame.pixels + size_t(y) * size_t(frame.stride), kStride);
}

std::unique_ptr<SourceNode> SourceNode::create(std::shared_ptr<pipewire::Connection> connection,
                                               std::function<void()> changed, std::string& error) {
  pipewire::Lock lock(*connection);
  std::unique_ptr<SourceNode> node(new SourceNode());
  node->connection_ = connection;
  node->changed_ = std::move(changed);
  SourceNode* self = node.get();
  pipewire::Stream::Events events;
  events.stateChanged = [self](pw_stream_state, pw_stream_state state, const char*) {
    self->state_ = state;
    if (self->changed_) self->changed_();
  };
  events.paramChanged = [self](uint32_t id, const spa_pod* p) { self->onParam(id, p); };
  events.addBuffer = [self](pw_buffer* b) {
    if (!pipewire::BufferRecord::allocate(b, kFrameBytes, self->allocFailure_)) return;
    // Zero marks unknown content, so the first frame sent through this buffer is copied.
    self->content_[b] = 0;
  };
  events.removeBuffer = [self](pw_buffer* b) {
    // The entry goes with its buffer: a later buffer could get the same address and must not
    // inherit its content.
    self->content_.erase(b);
    pipewire::BufferRecord::release(b);
  };
  node->stream_ = pipewire::Stream::create(connection, kSourceName, asProperties(sourceNodeProperties()),
                                           std::move(events), error);
  if (!node->stream_) return nullptr;

  pipewire::VideoOffer offer;
  offer.formats = {kFrameFormat};
  // Minimum and maximum equal the preferred value, which leaves readers nothing to negotiate.
  offer.size = offer.minSize = offer.maxSize = spa_rectangle{kWidth, kHeight};
  offer.rate = offer.minRate = offer.maxRate = spa_fraction{kFrameRate, 1};
  pipewire::PodBuilder pods;
  // The node drives its own graph: each frame runs one cycle, at whatever pace frames come. It has
  // no process callback of its own, so its cycles need not wake the loop thread.
  const int res = node->stream_->connect(
      PW_DIRECTION_OUTPUT, pipewire::enumFormats(pods, offer),
      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS | PW_STREAM_FLAG_RT_PROCESS));
  if (res < 0) {
    error = std::string("source node refused: ") + std::strerror(-res);
    return nullptr;
  }
  return node;
}

SourceNode::~SourceNode() {
  if (!connection_) return;
  pipewire::Lock lock(*connection_);
  // Reset here, under the lock, because plain member order would destroy content_ and changed_
  // before the stream whose callbacks use them.
  stream_.reset();
}

void SourceNode::onParam(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) return;
  pipewire::BufferRequest r;
  r.buffers = 8;  // readers such as GStreamer's want eight
  r.minBuffers = 2;
  r.maxBuffers = 16;
  r.blocks = 1;
  r.size = int(kFrameBytes);
  r.stride = kStride;
  r.dataTypes = 1u << SPA_DATA_MemFd;
  pipewire::PodBuilder pods(1024);
  stream_->updateParams({pipewire::bufferParam(pods, r), pipewire::headerMetaParam(pods)});
}

bool SourceNode::send(const FrameView& frame, const pipewire::FrameHeader& header) {
  if (!frame.pixels || frame.stride < kStride) return false;
  pipewire::Lock lock(*connection_);
  if (state_ != PW_STREAM_STATE_STREAMING) return false;
  pw_buffer* b = stream_->dequeue();
  if (!b) return false;
  auto* rec = pipewire::BufferRecord::of(b);
  size_t bytes = 0;
  uint8_t* out = rec ? rec->writable(0, &bytes) : nullptr;
  if (!out || bytes < kFrameBytes) {
    // Not one of ours (its memory could not be made): it goes out empty, and no frame is counted.
    if (rec) rec->setChunk(0, 0, 0, kStride);
    // A dequeued buffer has to be queued again even when unusable, or the stream would be one
    // short from then on.
    stream_->queue(b);
    return false;
  }
  uint64_t& holds = content_[b];
  // If content 7 is sent twice, a buffer already holding 7 skips the copy while one holding 6 is
  // rewritten. Content 0 is copied each time.
  if (frame.content == 0 || holds != frame.content) {
    copyFrame(frame, out);
    holds = frame.content;
    ++copied_;
  }
  rec->setChunk(0, 0, uint32_t(kFrameBytes), kStride);
  pipewire::writeHeader(b, header);
  stream_->queue(b);
  stream_->trigger();
  ++sent_;
  return true;
}

bool SourceNode::streaming() const {
  pipewire::Lock lock(*connection_);
  return state_ == PW_STREAM_STATE_STREAMING;
}

uint32_t SourceNode::nodeId() const { return stream_->nodeId(); }

uint64_t SourceNode::framesSent() const {
  pipewire::Lock lock(*connection_);
  return sent_;
}

uint64_t SourceNode::framesCopied() const {
  pipewire::Lock lock(*connection_);
  return copied_;
}

}  // namespace tavelin::vdev
