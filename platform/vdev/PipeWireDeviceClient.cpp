// Devices and streams read from the registry (nodes bound for their full properties), and the
// sink queue as a producer stream that draws into its free buffers and drives one cycle a frame.
#include "platform/vdev/PipeWireDeviceClient.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Meta.h"
#include "platform/pipewire/Registry.h"
#include "platform/pipewire/Stream.h"
#include "platform/pipewire/VideoFormats.h"
#include "platform/vdev/DeviceContract.h"

namespace tavelin::vdev {

namespace {

// Mirrors the daemon's video nodes to answer device and stream queries, and feeds a chosen sink
// through a stream that drives the graph. Client queries first go through ensureConnected(), then
// read the node map under the loop lock, while registry events on the loop thread fill it. A queue
// handed out shares the connection, so it stays usable by itself when the client drops its own
// reference. In the queue a buffer moves from the stream to the free list, is drawn into, queued
// and triggered, and can be dequeued again once the sink lets it go.
constexpr double kConnectSeconds = 1.0;

// Stream callbacks and callers share the members under the connection's lock. `broken_` is never
// cleared, so a queue that broke has to be replaced by a new one.
class PipeWireSinkQueue final : public SinkQueue {
 public:
  // Creates the stream without connecting it; start() does that. The callbacks capture `this`, so
  // the object must stay at one address. `status` becomes 0 or -EIO, and after -EIO there is no
  // stream, so valid() has to be checked before the queue is used.
  PipeWireSinkQueue(std::shared_ptr<pipewire::Connection> connection, std::string target, int& status)
      : connection_(std::move(connection)) {
    pipewire::Lock lock(*connection_);
    pipewire::Stream::Events events;
    events.stateChanged = [this](pw_stream_state, pw_stream_state s, const char*) { onState(s); };
    events.paramChanged = [this](uint32_t id, const spa_pod* p) { onParam(id, p); };
    events.addBuffer = [this](pw_buffer*) { ++buffers_; };
    // A removed buffer may still sit in the free list; left there, enqueue() would draw through a
    // dangling pointer.
    events.removeBuffer = [this](pw_buffer* b) {
      --buffers_;
      free_.erase(std::remove(free_.begin(), free_.end(), b), free_.end());
    };
    pipewire::Properties props{
        {PW_KEY_MEDIA_TYPE, "Video"},
        {PW_KEY_MEDIA_CATEGORY, "Playback"},
        {PW_KEY_MEDIA_ROLE, "Camera"},
        {PW_KEY_NODE_NAME, "tavelin.vcam.feed"},
        {PW_KEY_NODE_DESCRIPTION, "Tavelin"},
        {PW_KEY_TARGET_OBJECT, target},
        // Only this sink: never another one the session would pick when it goes away.
        {PW_KEY_NODE_DONT_RECONNECT, "true"},
        {"node.dont-fallback", "true"},
    };
    std::string error;
    stream_ = pipewire::Stream::create(connection_, "tavelin.vcam.feed", props, std::move(events), error);
    status = stream_ ? 0 : -EIO;
  }

  // The stream goes while the lock is held and the other members still exist, because its
  // callbacks touch the counters and the free list. The list is emptied first, since its pointers
  // belong to the stream's buffers.
  ~PipeWireSinkQueue() override {
    pipewire::Lock lock(*connection_);
    free_.clear();
    stream_.reset();
  }

  bool valid() const { return stream_ != nullptr; }

  int start() override {
    pipewire::Lock lock(*connection_);
    pipewire::VideoOffer offer;
    offer.formats = {kFrameFormat};
    // Equal minimum and maximum leave a single size to negotiate, and the rate below is pinned the
    // same way.
    offer.size = offer.minSize = offer.maxSize = spa_rectangle{uint32_t(kWidth), uint32_t(kHeight)};
    offer.rate = offer.minRate = offer.maxRate = spa_fraction{uint32_t(kFrameRate), 1};
    pipewire::PodBuilder pods;
    // The app drives the sink's graph: every frame it hands over runs one cycle.
    return stream_->connect(PW_DIRECTION_OUTPUT, pipewire::enumFormats(pods, offer),
                            pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_AUTOCONNECT |
                                            PW_STREAM_FLAG_MAP_BUFFERS));
  }

  int count() override {
    pipewire::Lock lock(*connection_);
    // Before streaming the queue reports itself full, so a caller that compares count() with
    // capacity() holds its frames back.
    if (!streaming_ || buffers_ <= 0) return kSinkQueueCapacity;  // nothing can go out yet
    collect();
    // Buffers not free are the ones the sink still holds. With 2 buffers and 1 free the count is
    // 1, which equals the capacity; once both are free it is 0 and the next frame may go.
    return std::max(0, buffers_ - int(free_.size()));
  }

  int capacity() override { return kSinkQueueCapacity; }

  // Takes any free buffer without comparing count() with capacity(), so keeping to the capacity is
  // up to the caller. False means nothing was sent: not streaming, no free buffer, unusable
  // memory, or `draw` declined.
  bool enqueue(const std::function<bool(uint8_t*, int)>& draw, int64_t ptsNs) override {
    pipewire::Lock lock(*connection_);
    if (!streaming_) return false;
    collect();
    if (free_.empty()) return false;
    pw_buffer* b = free_.front();
    spa_data& d = b->buffer->datas[0];
    if (!d.data || !d.chunk || d.maxsize < kFrameBytes) return false;
    // Drawn under the loop lock: the stream cannot take the buffer away meanwhile.
    if (!draw(static_cast<uint8_t*>(d.data), kStride)) return false;
    // Taken off the list only after drawing succeeded; on the earlier failures the buffer stays at
    // the front for the next call.
    free_.pop_front();
    d.chunk->offset = 0;
    d.chunk->size = uint32_t(kFrameBytes);
    d.chunk->stride = kStride;
    d.chunk->flags = 0;
    pipewire::writeHeader(b, pipewire::FrameHeader{ptsNs, ++sequence_});
    // Queued before the trigger, so that the cycle it starts finds this frame.
    stream_->queue(b);
    stream_->trigger();
    return true;
  }

  bool broken() override {
    pipewire::Lock lock(*connection_);
    return broken_ || connection_->lost();
  }

 private:
  // Under the lock: every buffer the sink has let go joins the free ones.
  void collect() {
    while (pw_buffer* b = stream_->dequeue()) free_.push_back(b);
  }
  void onState(pw_stream_state s) {
    // Unconnected is also the state before the first link, so it counts as broken only after
    // streaming was reached once.
    if (s == PW_STREAM_STATE_STREAMING) wasLinked_ = true;
    streaming_ = s == PW_STREAM_STATE_STREAMING;
    // An error, or the link gone once it was made (the sink went away): it will not come back.
    if (s == PW_STREAM_STATE_ERROR || (wasLinked_ && s == PW_STREAM_STATE_UNCONNECTED)) broken_ = true;
  }
  void onParam(uint32_t id, const spa_pod* param) {
    // A null format means the old one was cleared, and there is nothing to size buffers for.
    if (id != SPA_PARAM_Format || !param) return;
    pipewire::BufferRequest r;
    r.buffers = r.minBuffers = r.maxBuffers = kFeederBuffers;
    r.blocks = 1;
    r.size = int(kFrameBytes);
    r.stride = kStride;
    // The field is a bit mask indexed by memory type, here with memfd as the sole choice.
    r.dataTypes = 1u << SPA_DATA_MemFd;
    pipewire::PodBuilder pods(1024);
    stream_->updateParams({pipewire::bufferParam(pods, r), pipewire::headerMetaParam(pods)});
  }

  std::shared_ptr<pipewire::Connection> connection_;
  std::unique_ptr<pipewire::Stream> stream_;
  // Under the loop lock:
  std::deque<pw_buffer*> free_;  // dequeued, not yet drawn into
  int buffers_ = 0;
  bool streaming_ = false, wasLinked_ = false, broken_ = false;
  uint64_t sequence_ = 0;
};

class PipeWireDeviceClient final : public DeviceClient {
 public:
  ~PipeWireDeviceClient() override { close(); }

  // Lists each client once, in the order its first node appeared: nodes of clients 40, 40 and 52
  // give 40, 52. Nodes whose full properties have not arrived have an empty identifier and client
  // 0, and are passed over.
  std::vector<uint32_t> devices() override {
    std::vector<uint32_t> out;
    if (!ensureConnected()) return out;
    pipewire::Lock lock(*connection_);
    for (const auto& [order, id] : ordered()) {
      const Node& n = nodes_.at(id);
      if (n.deviceID.empty() || n.client == 0) continue;
      if (std::find(out.begin(), out.end(), n.client) == out.end()) out.push_back(n.client);
    }
    return out;
  }

  std::optional<std::string> deviceUID(uint32_t device) override {
    if (!ensureConnected()) return std::nullopt;
    pipewire::Lock lock(*connection_);
    for (const auto& [order, id] : ordered()) {
      const Node& n = nodes_.at(id);
      if (n.client == device && !n.deviceID.empty()) return n.deviceID;
    }
    return std::nullopt;
  }

  std::vector<uint32_t> deviceStreams(uint32_t device) override {
    std::vector<uint32_t> out;
    if (!ensureConnected()) return out;
    pipewire::Lock lock(*connection_);
    for (const auto& [order, id] : ordered()) {
      const Node& n = nodes_.at(id);
      if (n.client == device && !n.deviceID.empty()) out.push_back(id);
    }
    return out;
  }

  // Compares the whole class, although added() lets in any class beginning with "Video/"; other
  // video classes, and nodes whose properties are still missing, have no direction.
  std::optional<uint32_t> streamDirection(uint32_t stream) override {
    if (!ensureConnected()) return std::nullopt;
    pipewire::Lock lock(*connection_);
    auto it = nodes_.find(stream);
    if (it == nodes_.end()) return std::nullopt;
    const std::string mediaClass = pipewire::firstOf(it->second.props, {PW_KEY_MEDIA_CLASS});
    if (mediaClass == "Video/Sink") return kDirectionSink;
    if (mediaClass == "Video/Source") return kDirectionSource;
    return std::nullopt;
  }

  std::unique_ptr<SinkQueue> copyBufferQueue(uint32_t device, uint32_t stream, int& status) override {
    // Stands for each early return: no daemon, an unknown stream, or a stream of another client.
    // Once the queue is built, its constructor overwrites it with 0 or -EIO.
    status = -ENODEV;
    if (!ensureConnected()) return nullptr;
    std::string target;
    {
      pipewire::Lock lock(*connection_);
      auto it = nodes_.find(stream);
      if (it == nodes_.end() || it->second.client != device) return nullptr;
      // The serial names this very node, where two programs could publish the same node name.
      target = pipewire::firstOf(it->second.props, {PW_KEY_OBJECT_SERIAL, PW_KEY_NODE_NAME});
    }
    auto queue = std::make_unique<PipeWireSinkQueue>(connection_, target, status);
    if (!queue->valid()) return nullptr;
    return queue;
  }

 private:
  struct Node {
    uint64_t order = 0;  // when the registry listed it
    std::unique_ptr<pipewire::BoundObject> bound;
    pipewire::Properties props;  // full, once the binding answered
    std::string deviceID;
    uint32_t client = 0;
  };

  // The map is sorted by id, and the daemon may reuse a freed id for a newer node; sorting by
  // arrival keeps older nodes first.
  std::vector<std::pair<uint64_t, uint32_t>> ordered() const {
    std::vector<std::pair<uint64_t, uint32_t>> v;
    for (const auto& [id, n] : nodes_) v.emplace_back(n.order, id);
    std::sort(v.begin(), v.end());
    return v;
  }

  void close() {
    if (!connection_) return;
    {
      // Under the lock: the loop thread's registry events use both.
      pipewire::Lock lock(*connection_);
      // Bound objects were made from the registry, so they go before it, and the connection goes
      // last, after the lock on it has been released.
      nodes_.clear();
      registry_.reset();
    }
    connection_.reset();
  }

  // Keeps a live connection and rebuilds a lost one from scratch, dropping the old nodes first
  // because their ids belong to the old session. The reason for a failed open is discarded;
  // callers answer with an empty result.
  bool ensureConnected() {
    if (connection_ && !connection_->lost()) return true;
    close();
    std::string error;
    auto c = pipewire::Connection::open("tavelin.vcam", kConnectSeconds, error);
    if (!c) return false;
    connection_ = c;
    // Held while the registry is created, so the loop thread cannot run added(), which
    // dereferences `registry_`, before that pointer is set.
    pipewire::Lock lock(*connection_);
    pipewire::Registry::Events events;
    events.added = [this](const pipewire::Global& g) { added(g); };
    events.removed = [this](uint32_t id) { nodes_.erase(id); };
    registry_ = std::make_unique<pipewire::Registry>(connection_, std::move(events));
    // What is there now, and the full properties of its nodes, before the first answer.
    connection_->roundTrip(kConnectSeconds);
    // The first trip brings the globals, and added() binds the nodes among them; the second lets
    // those bindings answer. The results are not checked, so after a timeout the list may still be
    // incomplete.
    connection_->roundTrip(kConnectSeconds);
    return true;
  }

  // Loop thread, lock held.
  void added(const pipewire::Global& g) {
    if (g.type != PW_TYPE_INTERFACE_Node) return;
    const std::string mediaClass = pipewire::firstOf(g.props, {PW_KEY_MEDIA_CLASS});
    // True for anything that does not start with the prefix: "Audio/Sink" gives npos, "Video/Sink"
    // gives 0 and passes.
    if (mediaClass.rfind("Video/", 0) != 0) return;
    Node& n = nodes_[g.id];
    n.order = ++listed_;
    const uint32_t id = g.id;
    // Captures the id and looks the node up again, so an answer for an entry already erased is
    // ignored.
    n.bound = std::make_unique<pipewire::BoundObject>(*registry_, g, [this, id](const pipewire::Properties& p) {
      auto it = nodes_.find(id);
      if (it == nodes_.end()) return;
      it->second.props = p;
      it->second.deviceID = pipewire::firstOf(p, {kDeviceIDKey});
      const std::string client = pipewire::firstOf(p, {PW_KEY_CLIENT_ID});
      // A missing or non-numeric client becomes 0, which devices() skips.
      it->second.client = client.empty() ? 0 : uint32_t(std::strtoul(client.c_str(), nullptr, 10));
    });
  }

  std::shared_ptr<pipewire::Connection> connection_;
  std::unique_ptr<pipewire::Registry> registry_;
  std::map<uint32_t, Node> nodes_;  // under the loop lock
  // Not reset on reconnecting, so order numbers keep growing over the client's life.
  uint64_t listed_ = 0;
};

}  // namespace

std::shared_ptr<DeviceClient> pipewireDeviceClient() { return std::make_shared<PipeWireDeviceClient>(); }

}  // namespace tavelin::vdev
