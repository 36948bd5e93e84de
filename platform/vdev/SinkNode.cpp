// The sink node: any raw video is negotiated, so that a feeder of the wrong format still links
// and is told why its frames are refused; only BGRA 1280×720 frames are handed on.
#include "platform/vdev/SinkNode.h"

#include <fcntl.h>

#include <cstring>
#include <set>

#include <pipewire/pipewire.h>

#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/VideoFormats.h"

namespace tavelin::vdev {

namespace {

// Publishes an input stream and matches its buffers with one waiting request at a time. Loop
// callbacks record the format, the state and buffers with unacceptable memory; request() and the
// process event both lead to serve(), which dequeues only while somebody waits. A dequeued buffer
// is either handed on with a hold or requeued with the reason for its refusal. The hold shares a
// small record with the node, so it can be let go after the node is gone. Node state is guarded by
// the connection's lock, and completions run with that lock held.
std::string describe(const media::VideoFormat& f) {
  return std::string(media::frameFormatName(f.format)) + " " + std::to_string(f.width) + "x" +
         std::to_string(f.height);
}

// A peer's memfd that can still shrink would fault whoever reads its lost pages: such memory is
// refused before anything reads it.
std::string memoryProblem(pw_buffer* b) {
  const spa_buffer* buf = b->buffer;
  for (uint32_t i = 0; buf && i < buf->n_datas; ++i) {
    const spa_data& d = buf->datas[i];
    if (d.type != SPA_DATA_MemFd) continue;
    // The query fails on descriptors that do not support sealing, and those are refused as well.
    const int seals = fcntl(int(d.fd), F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return "its memory is not sealed against shrinking";
  }
  return {};
}

}  // namespace

std::string sinkFormatProblem(const media::VideoFormat& f) {
  if (f.format == kFrameFormat && f.width == kWidth && f.height == kHeight) return {};
  return "format " + describe(f) + ", the device takes " + describe(kVideoFormat);
}

std::string sinkFrameProblem(const media::RawFrame& frame) {
  // Checked first, because the row and size checks below hold only for a single BGRA plane of the
  // device's size.
  if (auto p = sinkFormatProblem(frame.format); !p.empty()) return p;
  const media::Plane& plane = frame.planes[0];
  if (plane.stride != 0 && plane.stride < kStride)
    return "rows of " + std::to_string(plane.stride) + " bytes, a BGRA row of 1280 pixels takes " +
           std::to_string(kStride);
  const size_t stride = plane.stride == 0 ? size_t(kStride) : size_t(plane.stride);
  // The last row needs no padding after it. At stride 5120 this is 5120 × 719 + 5120 = 3686400
  // bytes; at stride 5376 it is 5376 × 719 + 5120 = 3870464.
  const size_t needed = stride * (kHeight - 1) + kStride;
  if (!plane.data || plane.size < needed)
    return std::to_string(plane.size) + " bytes, a frame takes " + std::to_string(needed);
  return {};
}

struct SinkNode::Holds {
  std::shared_ptr<pipewire::Connection> connection;
  pipewire::Stream* stream = nullptr;  // null once the node is gone
  std::set<pw_buffer*> out;            // buffers handed on and not yet let go
};

// The lock spans the whole setup, so no loop callback meets a half-built node. The callbacks keep
// a raw pointer to the node, which works because it lives on the heap and destroys its stream in
// its own destructor. `holds_` is made before the stream because onRemove() uses it unchecked.
std::unique_ptr<SinkNode> SinkNode::create(std::shared_ptr<pipewire::Connection> connection,
                                           std::function<void()> changed, std::string& error) {
  pipewire::Lock lock(*connection);
  std::unique_ptr<SinkNode> node(new SinkNode());
  node->connection_ = connection;
  node->changed_ = std::move(changed);
  node->holds_ = std::make_shared<Holds>();
  node->holds_->connection = connection;
  SinkNode* self = node.get();
  pipewire::Stream::Events events;
  events.stateChanged = [self](pw_stream_state, pw_stream_state state, const char*) { self->onState(state); };
  events.paramChanged = [self](uint32_t id, const spa_pod* p) { self->onParam(id, p); };
  events.addBuffer = [self](pw_buffer* b) { self->onAdd(b); };
  events.removeBuffer = [self](pw_buffer* b) { self->onRemove(b); };
  events.process = [self] { self->serve(); };
  node->stream_ = pipewire::Stream::create(connection, kSinkName, asProperties(sinkNodeProperties()),
                                           std::move(events), error);
  if (!node->stream_) return nullptr;
  node->holds_->stream = node->stream_.get();

  pipewire::VideoOffer offer;
  offer.formats = {kFrameFormat,           media::FrameFormat::BGRx, media::FrameFormat::RGBA,
                   media::FrameFormat::RGBx, media::FrameFormat::BGR24, media::FrameFormat::YUY2,
                   media::FrameFormat::NV12, media::FrameFormat::I420};
  offer.size = spa_rectangle{kWidth, kHeight};
  offer.rate = spa_fraction{kFrameRate, 1};
  pipewire::PodBuilder pods;
  // Not linked by the session: the feeder names this node as its target.
  const int res = node->stream_->connect(PW_DIRECTION_INPUT, pipewire::enumFormats(pods, offer),
                                         PW_STREAM_FLAG_NONE);
  if (res < 0) {
    error = std::string("sink node refused: ") + std::strerror(-res);
    return nullptr;
  }
  return node;
}

SinkNode::~SinkNode() {
  if (!connection_) return;
  pipewire::Lock lock(*connection_);
  auto done = std::move(pending_);
  pending_ = nullptr;
  // Cleared before the stream is destroyed: a hold let go later sees null and only drops its
  // mapping. The waiting request is completed last, once the stream is gone.
  holds_->stream = nullptr;
  holds_->out.clear();
  stream_.reset();
  if (done) done(SinkResult{});
}

void SinkNode::onParam(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) return;
  if (!param) {
    format_.reset();
    formatProblem_.clear();
    return;
  }
  format_ = pipewire::parseVideoFormat(param);
  // format_ stays empty here, and the recorded problem becomes the refusal for each buffer that
  // arrives.
  if (!format_) {
    formatProblem_ = "a format the device cannot read";
    return;
  }
  // A mismatch does not stop the negotiation: buffers are still set up, sized for the feeder's own
  // format, so its frames arrive and can be refused with this reason.
  formatProblem_ = sinkFormatProblem(*format_);
  pipewire::BufferRequest r;
  r.buffers = 2;
  r.minBuffers = 1;
  r.maxBuffers = 8;
  r.blocks = 1;
  r.size = int(media::blockBytes(format_->format, format_->width, format_->height));
  r.dataTypes = 1u << SPA_DATA_MemFd;
  pipewire::PodBuilder pods(1024);
  stream_->updateParams({pipewire::bufferParam(pods, r), pipewire::headerMetaParam(pods)});
}

// Memory is checked once, when the buffer joins, not on each frame; that suffices because a seal
// on a memfd cannot be taken off again.
void SinkNode::onAdd(pw_buffer* b) {
  std::string why;
  pipewire::BufferRecord::adopt(b, why);
  if (why.empty()) why = memoryProblem(b);
  if (!why.empty()) refused_[b] = why;
}

void SinkNode::onRemove(pw_buffer* b) {
  holds_->out.erase(b);  // gone with its link: never handed back
  // A later buffer may get the same address, and a stale entry would refuse it for its
  // predecessor's fault.
  refused_.erase(b);
  pipewire::BufferRecord::release(b);
}

void SinkNode::onState(pw_stream_state state) {
  const bool wasStreaming = state_ == PW_STREAM_STATE_STREAMING;
  state_ = state;
  // Only leaving the streaming state ends the request. One made before the feeder streams keeps
  // waiting through the states that lead there.
  if (wasStreaming && state != PW_STREAM_STATE_STREAMING && pending_) {
    auto done = std::move(pending_);
    pending_ = nullptr;
    done(SinkResult{});
  }
  if (changed_) changed_();
}

void SinkNode::request(std::function<void(SinkResult)> done) {
  pipewire::Lock lock(*connection_);
  auto earlier = std::move(pending_);
  pending_ = std::move(done);
  if (earlier) earlier(SinkResult{});
  // A buffer may have arrived while nobody was waiting, and its process event has already passed,
  // so the stream is polled here.
  serve();
}

void SinkNode::cancel() {
  pipewire::Lock lock(*connection_);
  auto done = std::move(pending_);
  pending_ = nullptr;
  if (done) done(SinkResult{});
}

void SinkNode::serve() {
  // Tested before dequeuing: a buffer taken without a request would have nobody to hand it back.
  if (!pending_) return;
  pw_buffer* b = stream_->dequeue();
  if (!b) return;
  auto done = std::move(pending_);
  // Cleared before the call, because `done` may ask for the next frame at once, and clearing
  // afterwards would wipe out that new request.
  pending_ = nullptr;
  done(take(b));
}

// Takes over a dequeued buffer: it ends up either in `holds_->out` with a hold or back in the
// stream. Problems found when the buffer was added come first, then those of the format, then
// those of the frame itself.
SinkResult SinkNode::take(pw_buffer* b) {
  SinkResult out;
  auto* rec = pipewire::BufferRecord::of(b);
  if (auto r = refused_.find(b); r != refused_.end()) {
    out.refusal = r->second;
  } else if (!formatProblem_.empty()) {
    out.refusal = formatProblem_;
  } else if (!rec || !format_) {
    out.refusal = "a buffer without a format";
  } else if (auto frame = rec->frame(*format_, out.refusal)) {
    out.refusal = sinkFrameProblem(*frame);
    if (out.refusal.empty()) {
      SinkBuffer sb;
      sb.pixels = frame->planes[0].data;
      sb.stride = frame->planes[0].stride == 0 ? kStride : frame->planes[0].stride;
      sb.header = pipewire::readHeader(b);
      holds_->out.insert(b);
      // The hold keeps our mapping of the memory, so the pixels stay readable even when the
      // feeder goes away meanwhile; it hands the buffer back only while the stream still has it.
      auto mapping = rec->mapping(0);
      // The deleter frees nothing directly: its captured copy of the mapping goes when the deleter
      // itself is destroyed. It may run on whichever thread drops the last copy, hence the lock.
      sb.hold = std::shared_ptr<const void>(mapping.get(), [holds = holds_, b, mapping](const void*) {
        pipewire::Lock lock(*holds->connection);
        // erase() returns 1 while the buffer is still out and 0 once onRemove() has dropped it, so
        // a removed buffer is never queued again.
        if (holds->stream && holds->out.erase(b)) holds->stream->queue(b);
      });
      out.buffer = std::move(sb);
      return out;
    }
  }
  stream_->queue(b);  // refused: back to the feeder at once
  return out;
}

bool SinkNode::streaming() const {
  pipewire::Lock lock(*connection_);
  return state_ == PW_STREAM_STATE_STREAMING;
}

uint32_t SinkNode::nodeId() const { return stream_->nodeId(); }

std::optional<media::VideoFormat> SinkNode::format() const {
  // The format is replaced on the loop thread, so it is copied under the lock; it is empty before
  // negotiation and after the format is cleared.
  pipewire::Lock lock(*connection_);
  return format_;
}

}  // namespace tavelin::vdev
