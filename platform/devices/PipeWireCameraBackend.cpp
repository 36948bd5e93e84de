// The PipeWire camera backend: registry watching, a new session when the daemon restarts, stream
// negotiation and zero-copy BGRA frames.
#include "platform/devices/PipeWireCameraBackend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "platform/base/Runtime.h"
#include "platform/devices/DeviceWatch.h"
#include "platform/media/FrameConverter.h"
#include "platform/pipewire/Buffers.h"
#include "platform/pipewire/Registry.h"
#include "platform/pipewire/Stream.h"
#include "platform/pipewire/VideoFormats.h"

namespace tavelin::devices {

namespace {

using media::FrameFormat;
using pipewire::Pod;

// What we take, in order of preference: BGRA passes through without a copy.
const std::vector<FrameFormat> kAccepted = {FrameFormat::BGRA, FrameFormat::BGRx, FrameFormat::RGBA,
                                            FrameFormat::RGBx, FrameFormat::YUY2, FrameFormat::NV12,
                                            FrameFormat::I420, FrameFormat::MJPEG};

// After the daemon went away: the first try to reach its successor, and the longest wait between tries.
constexpr double kReconnectFirst = 0.25;
constexpr double kReconnectLongest = 2.0;
constexpr double kReconnectTimeout = 3.0;

std::vector<const spa_pod*> acceptedFormats(pipewire::PodBuilder& pods) {
  pipewire::VideoOffer offer;
  offer.formats = kAccepted;
  return pipewire::enumFormats(pods, offer);
}

// One connection's worth of the daemon: its registry, the video sources and their output ports.
// Everything but the constructor runs on its loop thread or under its lock.
struct Session {
  struct Node {
    uint32_t id = 0;
    NodeProperties props;
    std::unique_ptr<pipewire::BoundObject> bound;
    std::map<uint32_t, std::unique_ptr<pipewire::BoundObject>> ports;  // output ports, by id
    bool isCamera = false;
    bool complete = false;  // the node's info has come: every property is known
  };

  PipeWireCameraBackend::Impl* owner = nullptr;
  std::shared_ptr<pipewire::Connection> conn;
  std::unique_ptr<pipewire::Registry> registry;
  std::vector<std::unique_ptr<Node>> nodes;  // in order of appearance
  std::map<uint32_t, NodeProperties> deviceProps;
  std::map<uint32_t, std::vector<pipewire::Global>> earlyPorts;  // ports seen before their node
  bool reporting = false;  // hot-plug is reported (not while the first listing comes in)
  bool retired = false;    // the daemon went away: nothing of this session counts any more

  ~Session() {
    if (!conn) return;
    pipewire::Lock lock(*conn);
    conn->setLostHandler(nullptr);
    nodes.clear();
    registry.reset();
  }

  static std::shared_ptr<Session> start(PipeWireCameraBackend::Impl* owner, double timeout,
                                        std::string& error);
  CameraDevice cameraOf(const Node& n);
  void nodeUpdated(Node& n);
  void onGlobal(const pipewire::Global& g);
  void onRemove(uint32_t id);
  void onLost(const std::string& message);
  void bindPort(Node& n, const pipewire::Global& g);
  // Every EnumFormat param of the node and of its output ports, to `done` on the loop thread.
  void formatsOf(uint32_t nodeId, std::function<void(std::vector<Pod>)> done);
};

}  // namespace

struct PipeWireCameraBackend::Impl {
  std::mutex mutex;  // guards everything below but `watch`
  std::vector<std::pair<uint32_t, CameraDevice>> listed;
  std::shared_ptr<Session> current;
  bool lost = false;
  bool stopping = false;
  std::condition_variable wake;
  std::thread reconnector;
  DeviceWatch watch;

  ~Impl() {
    {
      std::lock_guard g(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (reconnector.joinable()) reconnector.join();
    std::shared_ptr<Session> s;
    {
      std::lock_guard g(mutex);
      s = std::move(current);
    }
  }

  std::shared_ptr<Session> session() {
    std::lock_guard g(mutex);
    return current;
  }

  // Waits for the daemon to go away, then for its successor; the new session lists its cameras
  // as connected ones.
  void reconnectLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || lost; });
      if (stopping) return;
      double delay = kReconnectFirst;
      std::shared_ptr<Session> fresh;
      while (!fresh) {
        if (wake.wait_for(lock, std::chrono::duration<double>(delay), [&] { return stopping; })) return;
        lock.unlock();
        std::string error;
        fresh = Session::start(this, kReconnectTimeout, error);
        lock.lock();
        delay = std::min(delay * 2, kReconnectLongest);
      }
      std::shared_ptr<Session> old = std::move(current);
      current = fresh;
      lost = false;
      lock.unlock();
      old.reset();  // its connection stays while a stream of it does
      watch.line("tavelin: pipewire · conexión recuperada");
      std::vector<CameraDevice> found;
      {
        pipewire::Lock l(*fresh->conn);
        fresh->reporting = true;
        std::lock_guard g(mutex);
        for (auto& e : listed) found.push_back(e.second);
      }
      for (auto& d : found) watch.connected(d);
      lock.lock();
    }
  }
};

std::shared_ptr<Session> Session::start(PipeWireCameraBackend::Impl* owner, double timeout,
                                        std::string& error) {
  auto conn = pipewire::Connection::open("tavelin.pipewire", timeout, error);
  if (!conn) return nullptr;
  auto s = std::make_shared<Session>();
  s->owner = owner;
  s->conn = conn;
  pipewire::Lock lock(*conn);
  Session* self = s.get();
  conn->setLostHandler([self](const std::string& m) { self->onLost(m); });
  s->registry = std::make_unique<pipewire::Registry>(
      conn, pipewire::Registry::Events{[self](const pipewire::Global& g) { self->onGlobal(g); },
                                       [self](uint32_t id) { self->onRemove(id); }});
  // The first trip brings the globals, the second the infos of the nodes bound meanwhile.
  if (!conn->roundTrip(timeout) || !conn->roundTrip(timeout)) {
    error = "pipewire no responde";
    return nullptr;
  }
  return s;
}

CameraDevice Session::cameraOf(const Node& n) {
  NodeProperties device;
  if (auto id = n.props.find(PW_KEY_DEVICE_ID); id != n.props.end()) {
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(id->second.data(), id->second.data() + id->second.size(), v);
    (void)p;
    if (ec == std::errc() && deviceProps.count(v)) device = deviceProps[v];
  }
  return PipeWireCameraBackend::cameraFromProperties(n.props, device);
}

void Session::nodeUpdated(Node& n) {
  if (retired) return;
  // Listed only once complete, so that a maker or model that marks it (our own camera) is known
  // before anyone sees it.
  const bool camera = n.complete && PipeWireCameraBackend::isCameraNode(n.props);
  if (camera == n.isCamera && !camera) return;
  CameraDevice dev = cameraOf(n);
  bool appeared = false, went = false;
  {
    std::lock_guard g(owner->mutex);
    auto& listed = owner->listed;
    auto it = std::find_if(listed.begin(), listed.end(), [&](auto& e) { return e.first == n.id; });
    if (camera && it == listed.end()) {
      listed.emplace_back(n.id, dev);
      appeared = true;
    } else if (camera) {
      it->second = dev;
    } else if (it != listed.end()) {
      listed.erase(it);
      went = true;
    }
  }
  n.isCamera = camera;
  if (reporting && appeared) owner->watch.connected(dev);
  if (reporting && went) owner->watch.disconnected(dev);
}

void Session::bindPort(Node& n, const pipewire::Global& g) {
  n.ports[g.id] = std::make_unique<pipewire::BoundObject>(*registry, g, nullptr);
}

void Session::onGlobal(const pipewire::Global& g) {
  if (g.type == PW_TYPE_INTERFACE_Device) {
    deviceProps[g.id] = g.props;
    return;
  }
  if (g.type == PW_TYPE_INTERFACE_Port) {
    // Formats live on ports: a real camera's node may list none of its own.
    if (pipewire::firstOf(g.props, {PW_KEY_PORT_DIRECTION}) != "out") return;
    uint32_t nodeId = 0;
    const std::string id = pipewire::firstOf(g.props, {PW_KEY_NODE_ID});
    if (std::from_chars(id.data(), id.data() + id.size(), nodeId).ec != std::errc()) return;
    for (auto& n : nodes)
      if (n->id == nodeId) return bindPort(*n, g);
    earlyPorts[nodeId].push_back(g);
    return;
  }
  if (g.type != PW_TYPE_INTERFACE_Node) return;
  auto cls = g.props.find(PW_KEY_MEDIA_CLASS);
  if (cls == g.props.end() || cls->second != "Video/Source") {
    earlyPorts.erase(g.id);
    return;
  }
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
  if (auto early = earlyPorts.find(g.id); early != earlyPorts.end()) {
    for (auto& p : early->second) bindPort(*raw, p);
    earlyPorts.erase(early);
  }
  nodes.push_back(std::move(node));
  nodeUpdated(*raw);
}

void Session::onRemove(uint32_t id) {
  deviceProps.erase(id);
  earlyPorts.erase(id);
  for (auto& n : nodes) n->ports.erase(id);
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->id == id; });
  if (it == nodes.end()) return;
  CameraDevice dev;
  bool went = false;
  if (!retired) {
    std::lock_guard g(owner->mutex);
    auto& listed = owner->listed;
    auto l = std::find_if(listed.begin(), listed.end(), [&](auto& e) { return e.first == id; });
    if (l != listed.end()) {
      dev = l->second;
      listed.erase(l);
      went = true;
    }
  }
  nodes.erase(it);
  if (reporting && went) owner->watch.disconnected(dev);
}

void Session::onLost(const std::string& message) {
  // The daemon went away: every camera it listed is gone, until its successor lists them.
  retired = true;
  owner->watch.line("tavelin: pipewire · conexión perdida · " + message);
  std::vector<CameraDevice> gone;
  {
    std::lock_guard g(owner->mutex);
    for (auto& e : owner->listed) gone.push_back(e.second);
    owner->listed.clear();
    owner->lost = true;
  }
  owner->wake.notify_all();
  for (auto& d : gone) owner->watch.disconnected(d);
}

void Session::formatsOf(uint32_t nodeId, std::function<void(std::vector<Pod>)> done) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n->id == nodeId; });
  if (it == nodes.end() || retired) return done({});
  struct Gather {
    int pending = 0;
    std::vector<Pod> all;
    std::function<void(std::vector<Pod>)> done;
  };
  auto gather = std::make_shared<Gather>();
  gather->done = std::move(done);
  std::vector<pipewire::BoundObject*> objects{(*it)->bound.get()};
  for (auto& [id, port] : (*it)->ports) objects.push_back(port.get());
  gather->pending = int(objects.size());
  for (auto* o : objects)
    o->enumParams(SPA_PARAM_EnumFormat, [gather](std::vector<Pod> params) {
      for (auto& p : params) gather->all.push_back(std::move(p));
      if (--gather->pending == 0) gather->done(std::move(gather->all));
    });
}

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
  auto impl = std::make_shared<Impl>();
  std::string error;
  auto first = Session::start(impl.get(), timeoutSeconds, error);
  if (!first) return nullptr;
  {
    pipewire::Lock lock(*first->conn);
    first->reporting = true;  // what is there now was listed; what comes later is hot-plug
    if (first->retired) return nullptr;
  }
  {
    std::lock_guard g(impl->mutex);
    impl->current = std::move(first);
  }
  impl->reconnector = std::thread([raw = impl.get()] { raw->reconnectLoop(); });
  return std::unique_ptr<PipeWireCameraBackend>(new PipeWireCameraBackend(std::move(impl)));
}

std::vector<CameraDevice> PipeWireCameraBackend::devices() {
  std::lock_guard g(impl_->mutex);
  std::vector<CameraDevice> out;
  for (auto& e : impl_->listed) out.push_back(e.second);
  return out;
}

void PipeWireCameraBackend::watch(DeviceEvents events) { impl_->watch.set(std::move(events)); }

namespace {

class PipeWireStream final : public CameraStream {
 public:
  using FormatQuery = std::function<void(std::function<void(std::vector<Pod>)>)>;

  PipeWireStream(std::shared_ptr<pipewire::Connection> conn, std::string target, std::string name,
                 FormatQuery formats, StreamEvents events)
      : conn_(std::move(conn)), target_(std::move(target)), name_(std::move(name)),
        formats_(std::move(formats)), events_(std::move(events)) {}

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
    return true;
  }

  ~PipeWireStream() override {
    pipewire::Lock lock(*conn_);
    alive_.reset();  // an answer still on its way finds us gone
    if (lender_) lender_->close();
    stream_.reset();  // lets every buffer go; lent pictures keep their mapping
    lender_.reset();
  }

  void start() override {
    pipewire::Lock lock(*conn_);
    if (running_ && !failed_) return;
    if (running_) stream_->disconnect();
    running_ = false;
    if (conn_->lost()) {
      // A stream of a daemon that went away never comes back: its camera is opened anew.
      unusable("sin conexión con pipewire");
      return;
    }
    pipewire::PodBuilder pods;
    negotiated_ = false;
    failed_ = false;
    refused_ = false;
    const int res = stream_->connect(PW_DIRECTION_INPUT, acceptedFormats(pods), PW_STREAM_FLAG_AUTOCONNECT);
    if (res < 0) {
      unusable(std::string("el servidor rechazó el flujo: ") + spa_strerror(res));
      return;
    }
    running_ = true;
    // A format no side accepts leaves the stream paused without a word: what the camera offers
    // says so at once, however slow the camera is to answer a link.
    std::weak_ptr<bool> alive = alive_;
    const int attempt = ++attempt_;
    formats_([this, alive, attempt](std::vector<Pod> theirs) {
      if (alive.expired() || attempt != attempt_ || !running_ || failed_ || theirs.empty()) return;
      pipewire::PodBuilder ours;
      if (pipewire::formatsMeet(theirs, acceptedFormats(ours))) return;
      failed_ = true;
      unusable("ningún formato de la cámara se puede usar");
    });
  }

  void stop() override {
    pipewire::Lock lock(*conn_);
    if (!running_) return;
    running_ = false;
    stream_->disconnect();
  }

  // Not once it broke, or its daemon went away: starting the same camera again must reopen it.
  bool isRunning() const override {
    pipewire::Lock lock(*conn_);
    return running_ && !failed_ && !conn_->lost();
  }

 private:
  void report(int code, std::string message) {
    if (events_.error) events_.error(code, std::move(message));
  }

  void unusable(std::string message) {
    if (events_.unusable) events_.unusable(std::move(message));
  }

  // One report a connection: the manager says it once, a frame that disagrees is just dropped.
  void refuse(const std::string& why) {
    if (refused_) return;
    refused_ = true;
    if (events_.refused) events_.refused(why);
  }

  void onState(pw_stream_state old, pw_stream_state state, const char* error) {
    if (!running_ || failed_) return;
    const bool broke = state == PW_STREAM_STATE_ERROR ||
                       (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED);
    if (!broke) return;
    failed_ = true;  // one report per connection
    if (!negotiated_ && state == PW_STREAM_STATE_ERROR) {
      // Nothing was ever agreed on this connection and the session said no.
      unusable(error && *error ? std::string(error) : std::string("ningún formato de la cámara se puede usar"));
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
  FormatQuery formats_;
  StreamEvents events_;
  std::unique_ptr<pipewire::Stream> stream_;
  std::unique_ptr<pipewire::BufferLender> lender_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false, negotiated_ = false, failed_ = false, refused_ = false;
  int attempt_ = 0;
  media::VideoFormat format_;
  media::FrameConverter converter_;
};

}  // namespace

std::unique_ptr<CameraStream> PipeWireCameraBackend::open(const CameraDevice& device,
                                                          StreamEvents events, OpenError& error) {
  auto session = impl_->session();
  if (!session) {
    error = OpenError{-EPIPE, "sin conexión con pipewire", false};
    return nullptr;
  }
  // Link to this node instance by its serial, so that a node of the same name elsewhere never
  // stands in for it.
  std::string target;
  uint32_t nodeId = SPA_ID_INVALID;
  {
    pipewire::Lock lock(*session->conn);
    if (session->retired || session->conn->lost()) {
      error = OpenError{-EPIPE, "sin conexión con pipewire", false};
      return nullptr;
    }
    for (auto& n : session->nodes)
      if (n->isCamera && cameraFromProperties(n->props, {}).uniqueID == device.uniqueID) {
        auto s = n->props.find(PW_KEY_OBJECT_SERIAL);
        target = s != n->props.end() ? s->second : device.uniqueID;
        nodeId = n->id;
      }
  }
  if (target.empty()) {
    error = OpenError{-ENODEV, "la cámara ya no está", false};
    return nullptr;
  }
  std::weak_ptr<Session> weak = session;
  auto formats = [weak, nodeId](std::function<void(std::vector<Pod>)> done) {
    if (auto s = weak.lock()) {
      pipewire::Lock lock(*s->conn);
      s->formatsOf(nodeId, std::move(done));
    }
  };
  auto stream = std::make_unique<PipeWireStream>(session->conn, target, device.localizedName,
                                                 std::move(formats), std::move(events));
  if (!stream->create(error)) return nullptr;
  return stream;
}

}  // namespace tavelin::devices
