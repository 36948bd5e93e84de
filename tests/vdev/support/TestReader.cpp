// The tests' reader: every frame checked whole against what it claims to be.
#include "tests/vdev/support/TestReader.h"

#include <cstring>

#include <pipewire/pipewire.h>

#include "platform/base/Runtime.h"
#include "platform/pipewire/Meta.h"
#include "platform/pipewire/VideoFormats.h"
#include "platform/vdev/DeviceContract.h"
#include "tests/devices/support/PipeWireSession.h"
#include "tests/vdev/support/FramePattern.h"

namespace tavelin::testing {

// Receives the virtual camera's frames over PipeWire and records what each one was. start connects
// a stream whose process callback takes a buffer, checks its format and size, classifies the
// pixels and gives the buffer back. Results gather under mutex_, which the accessors also take
// before returning copies, so a test can poll while frames arrive. grab asks the callback to keep
// the next accepted frame, and stop takes the stream down before its connection.
SeenFrame classify(const uint8_t* frame, int stride, const std::vector<uint8_t>& placeholder) {
  SeenFrame s;
  // The mark in the first pixel only suggests a pattern frame. All rows must match too, so a
  // half-written frame is not counted as a pattern.
  if (auto n = patternNumber(frame); n && isPatternFrame(frame, stride, *n)) {
    s.kind = SeenFrame::Pattern;
    s.number = *n;
    return s;
  }
  // A placeholder of another size, such as an empty one, turns this comparison off, since the loop
  // reads kHeight packed rows from it.
  if (placeholder.size() == vdev::kFrameBytes) {
    bool same = true;
    for (int y = 0; y < vdev::kHeight && same; ++y)
      same = std::memcmp(frame + size_t(y) * size_t(stride), placeholder.data() + size_t(y) * vdev::kStride,
                         vdev::kStride) == 0;
    if (same) s.kind = SeenFrame::Placeholder;
  }
  return s;
}

bool TestReader::start(std::vector<uint8_t> placeholder, std::string& error, const std::string& target,
                       bool wholeFrames) {
  // Both are set before the stream exists, because onProcess reads them without start taking
  // mutex_.
  placeholder_ = std::move(placeholder);
  wholeFrames_ = wholeFrames;
  conn_ = pipewire::Connection::open("tavelin.reader", 10, error);
  if (!conn_) return false;
  pipewire::Lock lock(*conn_);
  pipewire::Stream::Events events;
  events.paramChanged = [this](uint32_t id, const spa_pod* p) {
    // A null param carries no format to parse, so the last one stays.
    if (id != SPA_PARAM_Format || !p) return;
    std::lock_guard l(mutex_);
    format_ = pipewire::parseVideoFormat(p);
  };
  events.addBuffer = [](pw_buffer* b) {
    std::string why;
    pipewire::BufferRecord::adopt(b, why);
  };
  events.removeBuffer = [](pw_buffer* b) { pipewire::BufferRecord::release(b); };
  events.process = [this] { onProcess(); };
  stream_ = pipewire::Stream::create(conn_, "tavelin-test-reader",
                                     {{PW_KEY_MEDIA_TYPE, "Video"},
                                      {PW_KEY_MEDIA_CATEGORY, "Capture"},
                                      {PW_KEY_MEDIA_ROLE, "Camera"},
                                      {PW_KEY_TARGET_OBJECT, target},
                                      {PW_KEY_NODE_DONT_RECONNECT, "true"},
                                      {"node.dont-fallback", "true"}},
                                     std::move(events), error);
  if (!stream_) return false;
  pipewire::VideoOffer offer;
  offer.formats = {media::FrameFormat::BGRA};
  pipewire::PodBuilder pods;
  std::vector<const spa_pod*> params = pipewire::enumFormats(pods, offer);
  params.push_back(pipewire::headerMetaParam(pods));
  if (stream_->connect(PW_DIRECTION_INPUT, params, PW_STREAM_FLAG_AUTOCONNECT) < 0) {
    error = "the reader could not connect";
    return false;
  }
  return true;
}

// The stream goes while the connection is locked, and the inner scope releases that lock before
// the connection itself is dropped. Without a connection there is nothing to do, so a repeated
// call is harmless.
void TestReader::stop() {
  if (!conn_) return;
  {
    pipewire::Lock lock(*conn_);
    stream_.reset();
  }
  conn_.reset();
}

void TestReader::onProcess() {
  pw_buffer* b = stream_->dequeue();
  if (!b) return;
  // Taken before the mutex and the byte comparison, so neither adds to the arrival time.
  const double arrival = base::mediaTime();
  auto* rec = pipewire::BufferRecord::of(b);
  std::lock_guard l(mutex_);
  std::string why;
  // Without a buffer record or a negotiated format there is no frame and why stays empty; the
  // refusal then reads "no frame".
  auto frame = rec && format_ ? rec->frame(*format_, why) : std::nullopt;
  if (frame && *format_ != vdev::kVideoFormat) why = "not BGRA 1280x720";
  // A stride of zero or less is read as packed rows of kStride bytes.
  const size_t stride = frame && frame->planes[0].stride > 0 ? size_t(frame->planes[0].stride) : vdev::kStride;
  if (frame && frame->planes[0].size < stride * (vdev::kHeight - 1) + vdev::kStride) why = "short frame";
  if (!frame || !why.empty()) {
    refusals_.push_back(why.empty() ? "no frame" : why);
    // Refused buffers go back as well, or the stream would run out of them.
    stream_->queue(b);
    return;
  }
  const uint8_t* px = frame->planes[0].data;
  SeenFrame s;
  if (wholeFrames_) {
    s = classify(px, int(stride), placeholder_);
  } else if (auto n = patternNumber(px)) {
    s.kind = SeenFrame::Pattern;
    s.number = *n;
  }
  s.arrival = arrival;
  if (auto h = pipewire::readHeader(b)) s.ptsNs = h->ptsNs;
  frames_.push_back(s);
  if (grabbing_) {
    // Rows are copied one by one to drop any padding, so a grabbed frame is packed whatever the
    // stride was.
    std::vector<uint8_t> copy(vdev::kFrameBytes);
    for (int y = 0; y < vdev::kHeight; ++y)
      std::memcpy(copy.data() + size_t(y) * vdev::kStride, px + size_t(y) * stride, vdev::kStride);
    grabbed_ = std::move(copy);
    grabbing_ = false;
  }
  // Queued last, because px points into the buffer's memory.
  stream_->queue(b);
}

std::vector<SeenFrame> TestReader::frames() const {
  std::lock_guard l(mutex_);
  return frames_;
}

size_t TestReader::count() const {
  std::lock_guard l(mutex_);
  return frames_.size();
}

std::optional<media::VideoFormat> TestReader::format() const {
  std::lock_guard l(mutex_);
  return format_;
}

std::vector<std::string> TestReader::refusals() const {
  std::lock_guard l(mutex_);
  return refusals_;
}

// Forgets the frames only; refusals and the format stay.
void TestReader::clear() {
  std::lock_guard l(mutex_);
  frames_.clear();
}

// Dropping the old copy first means the result comes from a frame handled after this call. The
// mutex is free during the wait, as onProcess needs it to deliver. On a timeout the result is
// empty, and clearing grabbing_ stops a later frame from being copied.
std::optional<std::vector<uint8_t>> TestReader::grab(double seconds) {
  {
    std::lock_guard l(mutex_);
    grabbed_.reset();
    grabbing_ = true;
  }
  waitFor([this] {
    std::lock_guard l(mutex_);
    return grabbed_.has_value();
  }, seconds);
  std::lock_guard l(mutex_);
  grabbing_ = false;
  return std::move(grabbed_);
}

}  // namespace tavelin::testing
