// The sink feeder: device and stream lookup as the device interface lists them, the frame
// geometry, and rendering straight into the sink's shared buffers.
#include "vcam/SinkFeeder.h"

#include <cmath>
#include <ctime>
#include <string>

#include "platform/base/Runtime.h"
#include "platform/gfx/Context.h"

namespace tavelin {

// Fit takes the smaller scale and leaves bars, fill the larger and overflows. A 1000 × 1000
// picture into 1280 × 720 fits at 0.72 with ox 280, or fills at 1.28 with oy −280. Both w and h
// must be above zero.
FeedPlacement feedPlacement(double w, double h, bool fit, int width, int height) {
  FeedPlacement p;
  const double sx = width / w, sy = height / h;
  p.scale = fit ? std::min(sx, sy) : std::max(sx, sy);
  p.ox = std::round((width - w * p.scale) / 2);  // std::round: halves away from zero
  p.oy = std::round((height - h * p.scale) / 2);
  return p;
}

std::optional<gfx::Image> placedForSink(const gfx::Image& image, bool fit, int width, int height, bool mirrored) {
  const gfx::Rect e = image.extent();
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes, before
  // feedPlacement divides by them.
  if (!(e.width > 0) || !(e.height > 0) || !std::isfinite(e.width) || !std::isfinite(e.height) ||
      e.isInfinite())
    return std::nullopt;
  const FeedPlacement p = feedPlacement(e.width, e.height, fit, width, height);
  // To the origin (turned over: x becomes maxX − x), then scaled and placed.
  const gfx::Affine toOrigin = mirrored ? gfx::Affine{-1, 0, 0, 1, e.maxX(), -e.y} : gfx::Affine::translation(-e.x, -e.y);
  // Scaling works about the origin, so the image must be moved there first and to its place last.
  const gfx::Affine t = toOrigin.then(gfx::Affine::scale(p.scale, p.scale))
                            .then(gfx::Affine::translation(p.ox, p.oy));
  gfx::Image placed = image.transformed(t);
  if (!fit) return placed;  // the render bounds cut off what lies outside
  const gfx::Rect out{0, 0, double(width), double(height)};
  // Black over the whole frame fills the bars, which would otherwise have no pixels of the image.
  return placed.cropped(out).composited(gfx::Image::color({0, 0, 0, 1}).cropped(out));
}

bool feedFits(const Framing& framing) {
  // A libre framing fills the frame unless it is turned by an odd number of quarters (1 or 3);
  // every other aspect is fitted.
  return framing.aspect != FrameAspect::libre || (framing.quarter > 0 && framing.quarter % 2 == 1);
}

SinkFeeder::SinkFeeder(std::shared_ptr<vdev::DeviceClient> client, int width, int height)
    : client_(std::move(client)), width_(width), height_(height) {}

SinkFeeder::~SinkFeeder() { disconnect(); }

std::optional<uint32_t> SinkFeeder::findDevice() {
  for (uint32_t d : client_->devices()) {
    auto uid = client_->deviceUID(d);
    if (uid && *uid == kVirtualDeviceUID) return d;
  }
  return std::nullopt;
}

// Members are set only once the queue has started, so a failure at any step leaves the feeder
// unconnected and the call can be repeated.
bool SinkFeeder::connect() {
  if (connected_) return true;
  auto device = findDevice();
  if (!device) return false;
  const std::vector<uint32_t> streams = client_->deviceStreams(*device);
  std::optional<uint32_t> sink;
  for (uint32_t s : streams) {
    if (client_->streamDirection(s) == vdev::kDirectionSink) {
      sink = s;
      break;
    }
  }
  // When no stream reports the sink direction, the second one is taken by position.
  if (!sink && streams.size() >= 2) sink = streams[1];
  if (!sink) {
    base::consoleLine("tavelin: cámara virtual sin stream de entrada (" + std::to_string(streams.size()) + " streams)");
    return false;
  }
  int status = 0;
  auto queue = client_->copyBufferQueue(*device, *sink, status);
  if (!queue) {
    base::consoleLine("tavelin: pw_stream_new " + std::to_string(status));
    return false;
  }
  if (int res = queue->start(); res != 0) {
    base::consoleLine("tavelin: pw_stream_connect " + std::to_string(res));
    return false;
  }
  queue_ = std::move(queue);
  device_ = *device;
  stream_ = *sink;
  connected_ = true;
  base::consoleLine("tavelin: cámara virtual conectada (device " + std::to_string(device_) + ", sink " +
                    std::to_string(stream_) + ")");
  return true;
}

void SinkFeeder::disconnect() {
  // Makes repeated calls harmless, so the destructor logs nothing after an earlier disconnect.
  if (!connected_) return;
  queue_.reset();  // stops the stream
  connected_ = false;
  base::consoleLine("tavelin: cámara virtual desconectada");
}

bool SinkFeeder::canTakeFrame() {
  if (!connected_ || !queue_) return false;
  if (queue_->broken()) {  // the device went away under us; the next look for it reconnects
    disconnect();
    return false;
  }
  // A full queue costs the new frame instead of making the caller wait. Only this case counts as
  // dropped, not a missing connection.
  if (queue_->count() < queue_->capacity()) return true;
  ++dropped_;
  return false;
}

void SinkFeeder::push(const gfx::Image& image, bool fit, bool mirrored) {
  // Checked before any image work, so no frame is placed or rendered without room for it.
  if (!canTakeFrame()) return;
  auto placed = placedForSink(image, fit, width_, height_, mirrored);
  if (!placed) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds on the monotonic clock, taken before rendering: 5 s and 20 ns give 5000000020.
  const int64_t pts = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  const gfx::Rect bounds{0, 0, double(width_), double(height_)};
  // The render goes straight into the buffer the queue hands over, with that buffer's stride, and
  // its result is returned to the queue. A frame counts as pushed only if enqueue reports success.
  const bool sent = queue_->enqueue(
      [&](uint8_t* pixels, int stride) {
        gfx::BitmapView dest{pixels, width_, height_, stride, gfx::PixelFormat::BGRA8, true};
        return gfx::Context::shared().render(*placed, bounds, dest, gfx::ColorTag::sRGB);
      },
      pts);
  if (sent) ++pushed_;
}

}  // namespace tavelin
