// The PipeWire camera backend: registry watching, stream negotiation and zero-copy BGRA frames.
#include "platform/devices/PipeWireCameraBackend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "platform/base/Runtime.h"
#include "platform/media/FrameConverter.h"
#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/Registry.h"
#include "platform/pipewire/Stream.h"
#include "platform/pipewire/VideoFormats.h"

namespace tavelin::devices {

namespace {

using media::FrameFormat;

// What we take, in order of preference: BGRA passes through without a copy.
const std::vector<FrameFormat> kAccepted = {FrameFormat::BGRA, FrameFormat::BGRx, FrameFormat::RGBA,
                                            FrameFormat::RGBx, FrameFormat::YUY2, FrameFormat::NV12,
                                            FrameFormat::I420, FrameFormat::MJPEG};

constexpr double kFormatDeadline = 4.0;

}  // namespace

struct PipeWireCameraBackend::Impl {
  std::shared_ptr<pipewire::Connection> conn;
  std::unique_ptr<pipewire::Registry> registry;

  struct Node {
    uint32_t id = 0;
    NodeProperties props;
    std::unique_ptr<pipewire::BoundObject> bound;
    bool isCamera = false;
    bool complete = false;  // the node's info has come: every property is known
  };
  std::vector<std::unique_ptr<Node>> nodes;  // in order of appearance
  std::map<uint32_t, NodeProperties> deviceProps;

  std::mutex mutex;  // guards `listed` and `watcher` for callers off the loop
  std::vector<std::pair<uint32_t, CameraDevice>> listed;
  DeviceEvents watcher;
  bool initialised = false;

  ~Impl() {
    if (!conn) return;
    pipewire::Lock lock(*conn);
    nodes.clear();
    registry.reset();
  }

  CameraDevice cameraOf(const Node& n) {
    NodeProperties device;
    if (auto id = n.props.find(PW_KEY_DEVICE_ID); id != n.props.end()) {
      uint32_t v = 0;
      auto [p, ec] = std::from_chars(id->second.data(), id->second.data() + id->second.size(), v);
      (void)p;
      if (ec == std::errc() && deviceProps.count(v)) device = deviceProps[v];
    }
    return cameraFromProperties(n.props, device);
  }

  // Called on the loop whenever a node's properties are known or change.
  void nodeUpdated(Node& n) {
    // Listed only once complete, so that a maker or model that marks it (our own camera) is
    // known before anyone sees it.
    bool camera = n.complete && isCameraNode(n.props);
    if (camera == n.isCamera && !camera) return;
    std::function<void(CameraDevice)> notify;
    CameraDevice dev = cameraOf(n);
    {
      std::lock_guard g(mutex);
      auto it = std::find_if(listed.begin(), listed.end(), [&](auto& e) { return e.first == n.id; });
      if (camera && it == listed.end()) {
        listed.emplace_back(n.id, dev);
        if (initialised) notify = watcher.connected;
      } else if (camera) {
        it->second = dev;
      } else if (it != listed.end()) {
        listed.erase(it);
        if (initialised) notify = watcher.disconnected;
      }
    }
    n.isCamera = camera;
    if (notify) notify(dev);
  }

  void nodeRemoved(uint32_t id) {
    std::function<void(CameraDevice)> notify;
    CameraDevice dev;
    {
      std::lock_guard g(mutex);
      auto it = std::find_if(listed.begin(), listed.end(), [&](auto& e) { return e.first == id; });
      if (it != listed.end()) {
        dev = it->second;
        listed.erase(it);
        if (initialised) notify = watcher.disconnected;
      }
    }
    std::erase_if(nodes, [&](const auto& n) { return n->id == id; });
    if (notify) notify(dev);
  }

  void onGlobal(const pipewire::Global& g) {
    if (g.type == PW_TYPE_INTERFACE_Device) {
      deviceProps[g.id] = g.props;
      return;
    }
    if (g.type != PW_TYPE_INTERFACE_Node) return;
    auto cls = g.props.find(PW_KEY_MEDIA_CLASS);
    if (cls == g.props.end() || cls->second != "Video/Source") return;
    auto node = std::make_unique<Node>();
    node->id = g.id;
    node->props = g.props;
    Node* raw = node.get();
    // The registry shows a few properties only; the node's info carries the rest (the role).
    node->bound = std::make_unique<pipewire::BoundObject>(*registry, g, [this, raw](const NodeProperties& p) {
      for (auto& [k, v] : p) raw->props[k] = v;
      raw->complete = true;
      nodeUpdated(*raw);
    });
    if (!node->bound->bound()) node->complete = true;  // no info will come
    nodes.push_back(std::move(node));
    nodeUpdated(*raw);
  }

  void onRemove(uint32_t id) {
    deviceProps.erase(id);
    nodeRemoved(id);
  }

  void onLost(const std::string& message) {
    // The daemon went away: every camera it listed is gone.
    base::consoleLine("tavelin: pipewire · conexión perdida · " + message);
    std::vector<CameraDevice> gone;
    std::function<void(CameraDevice)> notify;
    {
      std::lock_guard g(mutex);
      for (auto& e : listed) gone.push_back(e.second);
      listed.clear();
      notify = watcher.disconnected;
    }
    if (notify)
      for (auto& d : gone) notify(d);
  }
};

bool PipeWireCameraBackend::isCameraNode(const NodeProperties& node) {
  auto cls = node.find(PW_KEY_MEDIA_CLASS);
  auto role = node.find(PW_KEY_MEDIA_ROLE);
  return cls != node.end() && cls->second == "Video/Source" && role != node.end() &&
         role->second == "Camera";
}

CameraDevice PipeWireCameraBackend::cameraFromProperties(const NodeProperties& node,
                                                         const NodeProperties& device) {
  using pipewire::firstOf;
  CameraDevice d;
  d.uniqueID = firstOf(node, {PW_KEY_NODE_NAME, PW_KEY_OBJECT_SERIAL});
  d.localizedName = firstOf(node, {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME});
  if (d.localizedName.empty()) d.localizedName = firstOf(device, {PW_KEY_DEVICE_DESCRIPTION, PW_KEY_DEVICE_NICK});
  d.modelID = firstOf(node, {PW_KEY_DEVICE_PRODUCT_NAME, "api.v4l2.cap.card", "api.libcamera.model"});
  if (d.modelID.empty()) d.modelID = firstOf(device, {PW_KEY_DEVICE_PRODUCT_NAME, "api.v4l2.cap.card"});
  d.manufacturer = firstOf(node, {PW_KEY_DEVICE_VENDOR_NAME});
  if (d.manufacturer.empty()) d.manufacturer = firstOf(device, {PW_KEY_DEVICE_VENDOR_NAME});
  d.hasVideo = true;
  return d;
}

PipeWireCameraBackend::PipeWireCameraBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireCameraBackend::~PipeWireCameraBackend() = default;

std::unique_ptr<PipeWireCameraBackend> PipeWireCameraBackend::connect(double timeoutSeconds) {
  std::string error;
  auto conn = pipewire::Connection::open("tavelin.pipewire", timeoutSeconds, error);
  if (!conn) return nullptr;
  auto impl = std::make_shared<Impl>();
  impl->conn = conn;
  pipewire::Lock lock(*conn);
  Impl* self = impl.get();
  conn->setLostHandler([self](const std::string& m) { self->onLost(m); });
  impl->registry = std::make_unique<pipewire::Registry>(
      conn, pipewire::Registry::Events{[self](const pipewire::Global& g) { self->onGlobal(g); },
                                       [self](uint32_t id) { self->onRemove(id); }});
  // The first trip brings the globals, the second the infos of the nodes bound meanwhile.
  if (!conn->roundTrip(timeoutSeconds) || !conn->roundTrip(timeoutSeconds)) return nullptr;
  {
    std::lock_guard g(impl->mutex);
    impl->initialised = true;
  }
  return std::unique_ptr<PipeWireCameraBackend>(new PipeWireCameraBackend(std::move(impl)));
}

std::vector<CameraDevice> PipeWireCameraBackend::devices() {
  std::lock_guard g(impl_->mutex);
  std::vector<CameraDevice> out;
  for (auto& e : impl_->listed) out.push_back(e.second);
  return out;
}

void PipeWireCameraBackend::watch(DeviceEvents events) {
  std::lock_guard g(impl_->mutex);
  impl_->watcher = std::move(events);
}

namespace {

class PipeWireStream final : public CameraStream {
 public:
  PipeWireStream(std::shared_ptr<pipewire::Connection> conn, std::string target, std::string name,
                 StreamEvents events)
      : conn_(std::move(conn)), target_(std::move(target)), name_(std::move(name)),
        events_(std::move(events)) {}

  bool create(OpenError& error) {
    pipewire::Lock lock(*conn_);
    std::string why;
    stream_ = pipewire::Stream::create(
        conn_, "tavelin-capture",
        {{PW_KEY_MEDIA_TYPE, "Video"},
         {PW_KEY_MEDIA_CATEGORY, "Capture"},
         {PW_KEY_MEDIA_ROLE, "Camera"},
         {PW_KEY_NODE_NAME, "tavelin-capture"},
         {PW_KEY_APP_NAME, "Tavelin"},
         {PW_KEY_TARGET_OBJECT, target_},
         {PW_KEY_NODE_DONT_RECONNECT, "true"},
         {"node.dont-fallback", "true"}},
        {[this](pw_stream_state o, pw_stream_state s, const char* e) { onState(o, s, e); },
         [this](uint32_t id, const spa_pod* p) { onParam(id, p); },
         [this](pw_buffer* b) { onAddBuffer(b); }, [this](pw_buffer* b) { onRemoveBuffer(b); },
         [this] { onProcess(); }},
        why);
    if (!stream_) {
      error = OpenError{-errno, why, errno == EACCES || errno == EPERM};
      return false;
    }
    lender_ = std::make_unique<pipewire::BufferLender>(*stream_);
    formatTimer_ = std::make_unique<pipewire::LoopTimer>(conn_, [this] { onFormatTimeout(); });
    return true;
  }

  ~PipeWireStream() override {
    pipewire::Lock lock(*conn_);
    formatTimer_.reset();
    if (lender_) lender_->close();
    stream_.reset();  // lets every buffer go; lent pictures keep their mapping
    lender_.reset();
  }

  void start() override {
    pipewire::Lock lock(*conn_);
    if (running_) return;
    pipewire::PodBuilder pods;
    pipewire::VideoOffer offer;
    offer.formats = kAccepted;
    negotiated_ = false;
    failed_ = false;
    int res = stream_->connect(PW_DIRECTION_INPUT, pipewire::enumFormats(pods, offer),
                               PW_STREAM_FLAG_AUTOCONNECT);
    if (res < 0) {
      unusable(std::string("el servidor rechazó el flujo: ") + spa_strerror(res));
      return;
    }
    running_ = true;
    // A format no side accepts leaves the stream paused without a word: give it a deadline.
    formatTimer_->arm(kFormatDeadline);
  }

  void stop() override {
    pipewire::Lock lock(*conn_);
    if (!running_) return;
    running_ = false;
    formatTimer_->disarm();
    stream_->disconnect();
  }

  bool isRunning() const override {
    pipewire::Lock lock(*conn_);
    return running_;
  }

 private:
  void report(int code, std::string message) {
    if (events_.error) events_.error(code, std::move(message));
  }

  void unusable(std::string message) {
    if (events_.unusable) events_.unusable(std::move(message));
  }

  void refuse(const std::string& why) {
    if (++badFrames_ == 1) base::consoleLine("tavelin: cámara · " + name_ + " · " + why);
  }

  void onFormatTimeout() {
    if (running_ && !negotiated_ && !failed_) {
      failed_ = true;
      unusable("ningún formato de la cámara se puede usar");
    }
  }

  void onState(pw_stream_state old, pw_stream_state state, const char* error) {
    if (!running_ || failed_) return;
    const bool broke = state == PW_STREAM_STATE_ERROR ||
                       (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED);
    if (!broke) return;
    failed_ = true;  // one report per connection
    if (!negotiated_) {
      // Nothing was ever agreed on this connection: no format fits, or the session said no.
      unusable(state == PW_STREAM_STATE_ERROR && error && *error
                   ? std::string(error)
                   : std::string("ningún formato de la cámara se puede usar"));
    } else if (state == PW_STREAM_STATE_ERROR) {
      report(-EIO, error ? error : "error del flujo");
    } else {
      report(-ENODEV, "la cámara dejó de emitir");
    }
  }

  void onParam(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    auto format = pipewire::parseVideoFormat(param);
    if (!format) {
      stream_->setError(-EINVAL, "formato de vídeo no utilizable");
      return;
    }
    format_ = *format;
    negotiated_ = true;
    pipewire::PodBuilder pods(512);
    stream_->updateParams({pipewire::bufferParam(pods, {})});
  }

  void onAddBuffer(pw_buffer* b) {
    std::string why;
    pipewire::BufferRecord::adopt(b, why);
    lender_->added(b);
  }

  void onRemoveBuffer(pw_buffer* b) {
    lender_->removed(b);
    pipewire::BufferRecord::release(b);
  }

  void onProcess() {
    // Late frames are dropped: only the newest buffer becomes a frame.
    pw_buffer* latest = nullptr;
    while (pw_buffer* b = stream_->dequeue()) {
      if (latest) stream_->queue(latest);
      latest = b;
    }
    if (latest) deliver(latest);
  }

  void deliver(pw_buffer* b) {
    auto* rec = pipewire::BufferRecord::of(b);
    std::string why;
    std::optional<media::RawFrame> raw;
    if (negotiated_ && rec) raw = rec->frame(format_, why);
    if (!raw) {
      if (negotiated_ && rec) refuse(why);
      stream_->queue(b);
      return;
    }
    const double now = base::mediaTime();
    // BGRA is lent without a copy while enough buffers stay with the stream to keep it flowing.
    if (format_.format == FrameFormat::BGRA) {
      auto layout = media::layoutOf(*raw, why);
      if (!layout) {
        refuse(why);
        stream_->queue(b);
        return;
      }
      if (auto keep = lender_->lend(b)) {
        const media::PlaneView& p = layout->planes[0];
        media::VideoFrame frame;
        frame.view = gfx::BitmapView{const_cast<uint8_t*>(p.data), format_.width, format_.height,
                                     p.stride, gfx::PixelFormat::BGRA8, true};
        frame.keepAlive = std::move(keep);
        frame.time = now;
        frame.lent = true;
        if (events_.frame) events_.frame(std::move(frame));
        return;
      }
    }
    auto frame = converter_.convert(*raw, why);
    stream_->queue(b);
    if (!frame) {
      refuse(why);
      return;
    }
    frame->time = now;
    if (events_.frame) events_.frame(std::move(*frame));
  }

  std::shared_ptr<pipewire::Connection> conn_;
  std::string target_, name_;
  StreamEvents events_;
  std::unique_ptr<pipewire::Stream> stream_;
  std::unique_ptr<pipewire::BufferLender> lender_;
  std::unique_ptr<pipewire::LoopTimer> formatTimer_;
  bool running_ = false, negotiated_ = false, failed_ = false;
  media::VideoFormat format_;
  int badFrames_ = 0;
  media::FrameConverter converter_;
};

}  // namespace

std::unique_ptr<CameraStream> PipeWireCameraBackend::open(const CameraDevice& device,
                                                          StreamEvents events, OpenError& error) {
  // Link to this node instance by its serial, so that a node of the same name elsewhere never
  // stands in for it.
  std::string target;
  {
    pipewire::Lock lock(*impl_->conn);
    if (impl_->conn->lost()) {
      error = OpenError{-EPIPE, "sin conexión con pipewire", false};
      return nullptr;
    }
    for (auto& n : impl_->nodes)
      if (n->isCamera && cameraFromProperties(n->props, {}).uniqueID == device.uniqueID) {
        auto s = n->props.find(PW_KEY_OBJECT_SERIAL);
        target = s != n->props.end() ? s->second : device.uniqueID;
      }
  }
  if (target.empty()) {
    error = OpenError{-ENODEV, "la cámara ya no está", false};
    return nullptr;
  }
  auto stream = std::make_unique<PipeWireStream>(impl_->conn, target, device.localizedName,
                                                 std::move(events));
  if (!stream->create(error)) return nullptr;
  return stream;
}

}  // namespace tavelin::devices
