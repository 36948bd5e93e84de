// The PipeWire camera backend: registry watching, stream negotiation and zero-copy BGRA frames.
#include "platform/devices/PipeWireCameraBackend.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "platform/base/Runtime.h"
#include "platform/devices/FrameConverter.h"

namespace tavelin::devices {

namespace {

void initPipeWire() {
  static const bool done = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

NodeProperties toMap(const spa_dict* dict) {
  NodeProperties out;
  if (!dict) return out;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) out[item->key] = item->value;
  }
  return out;
}

std::string first(const NodeProperties& p, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto it = p.find(k); it != p.end() && !it->second.empty()) return it->second;
  return {};
}

// The raw formats we take, in order of preference: BGRA passes through without a copy.
struct RawFormat {
  spa_video_format spa;
  FrameFormat ours;
};
constexpr RawFormat kRawFormats[] = {
    {SPA_VIDEO_FORMAT_BGRA, FrameFormat::BGRA}, {SPA_VIDEO_FORMAT_BGRx, FrameFormat::BGRx},
    {SPA_VIDEO_FORMAT_RGBA, FrameFormat::RGBA}, {SPA_VIDEO_FORMAT_RGBx, FrameFormat::RGBx},
    {SPA_VIDEO_FORMAT_YUY2, FrameFormat::YUY2}, {SPA_VIDEO_FORMAT_NV12, FrameFormat::NV12},
    {SPA_VIDEO_FORMAT_I420, FrameFormat::I420},
};

// Loop, context and core outlive every stream and every lent buffer that still needs them.
struct Loop {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  ~Loop() {
    if (loop) pw_thread_loop_stop(loop);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }
  void lock() { pw_thread_loop_lock(loop); }
  void unlock() { pw_thread_loop_unlock(loop); }
};

struct LoopLock {
  explicit LoopLock(Loop& l) : loop(l) { loop.lock(); }
  ~LoopLock() { loop.unlock(); }
  Loop& loop;
};

// Our own read-only mapping of a buffer's memfd, so that a picture lent out stays readable
// even after the stream drops the buffer.
struct Mapping {
  uint8_t* base = nullptr;
  size_t length = 0;
  size_t dataOffset = 0;  // where the buffer's data starts inside the mapping
  ~Mapping() {
    if (base) munmap(base, length);
  }
};

struct BufferRecord {
  pw_buffer* buffer = nullptr;
  std::shared_ptr<Mapping> mapping;
  bool alive = true;    // false once the stream let the buffer go
  bool lent = false;
};

}  // namespace

struct PipeWireCameraBackend::Impl {
  std::shared_ptr<Loop> loop;
  pw_registry* registry = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  int pendingSeq = -1;
  bool syncDone = false;
  bool broken = false;

  struct Node {
    uint32_t id = 0;
    NodeProperties props;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool isCamera = false;
    bool complete = false;  // the node's info has come: every property is known
    Impl* owner = nullptr;
  };
  std::vector<std::unique_ptr<Node>> nodes;  // in order of appearance
  std::map<uint32_t, NodeProperties> deviceProps;

  std::mutex mutex;  // guards `listed` and `watcher` for callers off the loop
  std::vector<std::pair<uint32_t, CameraDevice>> listed;
  DeviceEvents watcher;
  bool initialised = false;

  ~Impl() {
    if (!loop) return;
    LoopLock lock(*loop);
    for (auto& n : nodes) {
      if (n->proxy) {
        spa_hook_remove(&n->listener);
        pw_proxy_destroy(n->proxy);
      }
    }
    nodes.clear();
    if (registry) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (coreListener.link.next) spa_hook_remove(&coreListener);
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
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](auto& n) { return n->id == id; });
    if (it != nodes.end()) {
      if ((*it)->proxy) {
        spa_hook_remove(&(*it)->listener);
        pw_proxy_destroy((*it)->proxy);
      }
      nodes.erase(it);
    }
    if (notify) notify(dev);
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* n = static_cast<Node*>(data);
    if (!info || !(info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) return;
    for (auto& [k, v] : toMap(info->props)) n->props[k] = v;
    n->complete = true;
    n->owner->nodeUpdated(*n);
  }

  static void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                       uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      self->deviceProps[id] = toMap(props);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    NodeProperties p = toMap(props);
    auto cls = p.find(PW_KEY_MEDIA_CLASS);
    if (cls == p.end() || cls->second != "Video/Source") return;
    auto node = std::make_unique<Node>();
    node->id = id;
    node->props = std::move(p);
    node->owner = self;
    // The registry shows a few properties only; the node's info carries the rest (the role).
    node->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &Impl::onNodeInfo;
      return e;
    }();
    if (node->proxy)
      pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &events, node.get());
    else
      node->complete = true;  // no info will come: the registry's properties are all there is
    Node& ref = *node;
    self->nodes.push_back(std::move(node));
    self->nodeUpdated(ref);
  }

  static void onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    self->deviceProps.erase(id);
    self->nodeRemoved(id);
  }

  static void onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->pendingSeq) {
      self->syncDone = true;
      pw_thread_loop_signal(self->loop->loop, false);
    }
  }

  static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE || res != -EPIPE) return;
    // The daemon went away: every camera it listed is gone.
    base::consoleLine(std::string("tavelin: pipewire · conexión perdida · ") + (message ? message : ""));
    self->broken = true;
    std::vector<CameraDevice> gone;
    std::function<void(CameraDevice)> notify;
    {
      std::lock_guard g(self->mutex);
      for (auto& e : self->listed) gone.push_back(e.second);
      self->listed.clear();
      notify = self->watcher.disconnected;
    }
    if (notify)
      for (auto& d : gone) notify(d);
    pw_thread_loop_signal(self->loop->loop, false);
  }

  // One round trip to the daemon, under the loop lock.
  bool roundTrip(double timeoutSeconds) {
    syncDone = false;
    pendingSeq = pw_core_sync(loop->core, PW_ID_CORE, 0);
    double deadline = base::mediaTime() + timeoutSeconds;
    while (!syncDone && !broken) {
      double left = deadline - base::mediaTime();
      if (left <= 0) return false;
      pw_thread_loop_timed_wait(loop->loop, std::max(1, int(left + 0.999)));
    }
    return syncDone;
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
  CameraDevice d;
  d.uniqueID = first(node, {PW_KEY_NODE_NAME, PW_KEY_OBJECT_SERIAL});
  d.localizedName = first(node, {PW_KEY_NODE_DESCRIPTION, PW_KEY_NODE_NICK, PW_KEY_NODE_NAME});
  if (d.localizedName.empty()) d.localizedName = first(device, {PW_KEY_DEVICE_DESCRIPTION, PW_KEY_DEVICE_NICK});
  d.modelID = first(node, {PW_KEY_DEVICE_PRODUCT_NAME, "api.v4l2.cap.card", "api.libcamera.model"});
  if (d.modelID.empty()) d.modelID = first(device, {PW_KEY_DEVICE_PRODUCT_NAME, "api.v4l2.cap.card"});
  d.manufacturer = first(node, {PW_KEY_DEVICE_VENDOR_NAME});
  if (d.manufacturer.empty()) d.manufacturer = first(device, {PW_KEY_DEVICE_VENDOR_NAME});
  d.hasVideo = true;
  return d;
}

PipeWireCameraBackend::PipeWireCameraBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireCameraBackend::~PipeWireCameraBackend() = default;

std::unique_ptr<PipeWireCameraBackend> PipeWireCameraBackend::connect(double timeoutSeconds) {
  initPipeWire();
  auto impl = std::make_shared<Impl>();
  impl->loop = std::make_shared<Loop>();
  Loop& l = *impl->loop;
  l.loop = pw_thread_loop_new("tavelin.pipewire", nullptr);
  if (!l.loop) return nullptr;
  l.context = pw_context_new(pw_thread_loop_get_loop(l.loop), nullptr, 0);
  if (!l.context || pw_thread_loop_start(l.loop) < 0) return nullptr;
  {
    LoopLock lock(l);
    l.core = pw_context_connect(l.context, nullptr, 0);
    if (!l.core) return nullptr;
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = &Impl::onCoreDone;
      e.error = &Impl::onCoreError;
      return e;
    }();
    pw_core_add_listener(l.core, &impl->coreListener, &coreEvents, impl.get());
    impl->registry = pw_core_get_registry(l.core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = &Impl::onGlobal;
      e.global_remove = &Impl::onGlobalRemove;
      return e;
    }();
    pw_registry_add_listener(impl->registry, &impl->registryListener, &registryEvents, impl.get());
    // The first trip brings the globals, the second the infos of the nodes bound meanwhile.
    if (!impl->roundTrip(timeoutSeconds) || !impl->roundTrip(timeoutSeconds)) return nullptr;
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
  PipeWireStream(std::shared_ptr<Loop> loop, std::string target, std::string name,
                 StreamEvents events)
      : loop_(std::move(loop)), target_(std::move(target)), name_(std::move(name)),
        events_(std::move(events)) {}

  bool create(OpenError& error) {
    LoopLock lock(*loop_);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, "tavelin-capture", PW_KEY_APP_NAME, "Tavelin", PW_KEY_TARGET_OBJECT,
        target_.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", "node.dont-fallback", "true",
        nullptr);
    stream_ = pw_stream_new(loop_->core, "tavelin-capture", props);
    if (!stream_) {
      error = OpenError{-errno, std::string("el servidor rechazó el flujo: ") + std::strerror(errno),
                        errno == EACCES || errno == EPERM};
      return false;
    }
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireStream::onState;
      e.param_changed = &PipeWireStream::onParam;
      e.add_buffer = &PipeWireStream::onAddBuffer;
      e.remove_buffer = &PipeWireStream::onRemoveBuffer;
      e.process = &PipeWireStream::onProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    formatTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_->loop), &PipeWireStream::onFormatTimeout, this);
    return true;
  }

  ~PipeWireStream() override {
    LoopLock lock(*loop_);
    if (formatTimer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_->loop), formatTimer_);
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);  // lets every buffer go; lent pictures keep their mapping
    }
  }

  void start() override {
    LoopLock lock(*loop_);
    if (running_) return;
    uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    spa_rectangle defSize = SPA_RECTANGLE(1280, 720), minSize = SPA_RECTANGLE(1, 1),
                  maxSize = SPA_RECTANGLE(8192, 8192);
    spa_fraction defRate = SPA_FRACTION(30, 1), minRate = SPA_FRACTION(0, 1),
                 maxRate = SPA_FRACTION(1000, 1);
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, kRawFormats[0].spa);  // the default
    for (const auto& r : kRawFormats) spa_pod_builder_id(&b, r.spa);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate), 0);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    negotiated_ = false;
    failed_ = false;
    int res = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                                pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                params, 2);
    if (res < 0) {
      unusable(std::string("el servidor rechazó el flujo: ") + spa_strerror(res));
      return;
    }
    running_ = true;
    // A format no side accepts leaves the stream paused without a word: give it a deadline.
    timespec value{4, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_->loop), formatTimer_, &value, nullptr, false);
  }

  void stop() override {
    LoopLock lock(*loop_);
    if (!running_) return;
    running_ = false;
    timespec zero{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_->loop), formatTimer_, &zero, nullptr, false);
    pw_stream_disconnect(stream_);
  }

  bool isRunning() const override {
    LoopLock lock(*loop_);
    return running_;
  }

 private:
  void report(int code, std::string message) {
    if (events_.error) events_.error(code, std::move(message));
  }

  void unusable(std::string message) {
    if (events_.unusable) events_.unusable(std::move(message));
  }

  static void onFormatTimeout(void* data, uint64_t) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (self->running_ && !self->negotiated_ && !self->failed_) {
      self->failed_ = true;
      self->unusable("ningún formato de la cámara se puede usar");
    }
  }

  static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (!self->running_ || self->failed_) return;
    const bool broke = state == PW_STREAM_STATE_ERROR ||
                       (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED);
    if (!broke) return;
    self->failed_ = true;  // one report per connection
    if (!self->negotiated_) {
      // Nothing was ever agreed on this connection: no format fits, or the session said no.
      self->unusable(state == PW_STREAM_STATE_ERROR && error && *error
                         ? std::string(error)
                         : std::string("ningún formato de la cámara se puede usar"));
    } else if (state == PW_STREAM_STATE_ERROR) {
      self->report(-EIO, error ? error : "error del flujo");
    } else {
      self->report(-ENODEV, "la cámara dejó de emitir");
    }
  }

  static void onParam(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t mediaType = 0, subtype = 0;
    if (spa_format_parse(param, &mediaType, &subtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) {
      pw_stream_set_error(self->stream_, -EINVAL, "formato de vídeo no utilizable");
      return;
    }
    bool ok = false;
    if (subtype == SPA_MEDIA_SUBTYPE_raw) {
      spa_video_info_raw raw{};
      if (spa_format_video_raw_parse(param, &raw) >= 0) {
        for (const auto& r : kRawFormats)
          if (r.spa == raw.format) {
            self->format_ = r.ours;
            ok = true;
          }
        self->width_ = int(raw.size.width);
        self->height_ = int(raw.size.height);
      }
    } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
      spa_video_info_mjpg mj{};
      if (spa_format_video_mjpg_parse(param, &mj) >= 0) {
        self->format_ = FrameFormat::MJPEG;
        self->width_ = int(mj.size.width);
        self->height_ = int(mj.size.height);
        ok = true;
      }
    }
    if (!ok || self->width_ <= 0 || self->height_ <= 0) {
      pw_stream_set_error(self->stream_, -EINVAL, "formato de vídeo no utilizable");
      return;
    }
    self->negotiated_ = true;
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 32), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(self->stream_, params, 1);
  }

  static void onAddBuffer(void* data, pw_buffer* b) {
    auto* self = static_cast<PipeWireStream*>(data);
    auto rec = std::make_shared<BufferRecord>();
    rec->buffer = b;
    spa_data& d = b->buffer->datas[0];
    if (b->buffer->n_datas >= 1 && d.type == SPA_DATA_MemFd && d.fd >= 0 && d.maxsize > 0) {
      long page = sysconf(_SC_PAGESIZE);
      size_t aligned = d.mapoffset / size_t(page) * size_t(page);
      size_t extra = d.mapoffset - aligned;
      void* p = mmap(nullptr, extra + d.maxsize, PROT_READ, MAP_SHARED, int(d.fd), off_t(aligned));
      if (p != MAP_FAILED) {
        auto m = std::make_shared<Mapping>();
        m->base = static_cast<uint8_t*>(p);
        m->length = extra + d.maxsize;
        m->dataOffset = extra;
        rec->mapping = std::move(m);
      }
    }
    b->user_data = new std::shared_ptr<BufferRecord>(std::move(rec));
    ++self->bufferCount_;
  }

  static void onRemoveBuffer(void* data, pw_buffer* b) {
    auto* self = static_cast<PipeWireStream*>(data);
    auto* holder = static_cast<std::shared_ptr<BufferRecord>*>(b->user_data);
    if (holder) {
      if ((*holder)->lent) --self->lent_;
      (*holder)->alive = false;
      delete holder;
      b->user_data = nullptr;
    }
    --self->bufferCount_;
  }

  static void onProcess(void* data) {
    auto* self = static_cast<PipeWireStream*>(data);
    // Late frames are dropped: only the newest buffer becomes a frame.
    pw_buffer* latest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
      if (latest) pw_stream_queue_buffer(self->stream_, latest);
      latest = b;
    }
    if (!latest) return;
    self->deliver(latest);
  }

  void deliver(pw_buffer* b) {
    spa_buffer* buf = b->buffer;
    auto* holder = static_cast<std::shared_ptr<BufferRecord>*>(b->user_data);
    if (!negotiated_ || buf->n_datas < 1 || !holder) {
      pw_stream_queue_buffer(stream_, b);
      return;
    }
    spa_data& d = buf->datas[0];
    const spa_chunk* c = d.chunk;
    if (!d.data || !c || (c->flags & SPA_CHUNK_FLAG_CORRUPTED) || c->offset > d.maxsize ||
        c->size > d.maxsize - c->offset) {
      pw_stream_queue_buffer(stream_, b);
      return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(d.data) + c->offset;
    FrameInput in{format_, bytes, c->size, width_, height_, c->stride > 0 ? int(c->stride) : 0};
    if (format_ != FrameFormat::MJPEG && c->size == 0) in.size = d.maxsize - c->offset;
    const uint32_t chromaPlanes = format_ == FrameFormat::NV12 ? 1 : format_ == FrameFormat::I420 ? 2 : 0;
    if (chromaPlanes && buf->n_datas > chromaPlanes) {
      for (uint32_t i = 0; i < chromaPlanes; ++i) {
        const spa_data& p = buf->datas[1 + i];
        const spa_chunk* pc = p.chunk;
        if (!p.data || !pc || pc->offset > p.maxsize) {
          pw_stream_queue_buffer(stream_, b);
          return;
        }
        in.chroma[i] = FramePlane{static_cast<const uint8_t*>(p.data) + pc->offset,
                                  pc->size ? std::min<size_t>(pc->size, p.maxsize - pc->offset)
                                           : p.maxsize - pc->offset,
                                  int(pc->stride)};
      }
    }
    double now = base::mediaTime();
    const auto& rec = *holder;
    // BGRA is lent without a copy while enough buffers stay with the stream to keep it flowing.
    if (format_ == FrameFormat::BGRA && rec->mapping && !rec->lent && lent_ + 2 < bufferCount_) {
      int stride = in.stride ? in.stride : width_ * 4;
      if (FrameConverter::requiredBytes(format_, width_, height_, stride) <= in.size) {
        rec->lent = true;
        ++lent_;
        struct Lease {
          std::shared_ptr<Loop> loop;
          std::shared_ptr<BufferRecord> rec;
          pw_stream* stream;
          std::atomic<int>* lent;
        };
        auto lease = std::shared_ptr<Lease>(
            new Lease{loop_, rec, stream_, &lent_}, [](Lease* l) {
              {
                LoopLock lock(*l->loop);
                if (l->rec->alive) {
                  l->rec->lent = false;
                  --*l->lent;
                  pw_stream_queue_buffer(l->stream, l->rec->buffer);
                }
              }
              delete l;
            });
        uint8_t* pixels = rec->mapping->base + rec->mapping->dataOffset + c->offset;
        VideoFrame frame;
        frame.view = gfx::BitmapView{pixels, width_, height_, stride, gfx::PixelFormat::BGRA8, true};
        frame.keepAlive = std::shared_ptr<const void>(lease, rec->mapping.get());
        // The mapping must outlive the lease's requeue: the aliasing pointer keeps the lease, and
        // the lease keeps the record, which keeps the mapping.
        frame.time = now;
        if (events_.frame) events_.frame(std::move(frame));
        return;
      }
    }
    std::string why;
    auto frame = converter_.convert(in, why);
    pw_stream_queue_buffer(stream_, b);
    if (!frame) {
      if (++badFrames_ == 1) base::consoleLine("tavelin: cámara · " + name_ + " · " + why);
      return;
    }
    frame->time = now;
    if (events_.frame) events_.frame(std::move(*frame));
  }

  std::shared_ptr<Loop> loop_;
  std::string target_, name_;
  StreamEvents events_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  spa_source* formatTimer_ = nullptr;
  bool running_ = false, negotiated_ = false, failed_ = false;
  FrameFormat format_ = FrameFormat::BGRA;
  int width_ = 0, height_ = 0;
  int bufferCount_ = 0;
  std::atomic<int> lent_{0};
  int badFrames_ = 0;
  FrameConverter converter_;
};

}  // namespace

std::unique_ptr<CameraStream> PipeWireCameraBackend::open(const CameraDevice& device,
                                                          StreamEvents events, OpenError& error) {
  // Link to this node instance by its serial, so that a node of the same name elsewhere never
  // stands in for it.
  std::string target;
  {
    LoopLock lock(*impl_->loop);
    if (impl_->broken) {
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
  auto stream = std::make_unique<PipeWireStream>(impl_->loop, target, device.localizedName,
                                                 std::move(events));
  if (!stream->create(error)) return nullptr;
  return stream;
}

}  // namespace tavelin::devices
