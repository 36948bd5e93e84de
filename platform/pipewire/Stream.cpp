// The stream wrapper: one listener whose trampolines call the owner's functions.
#include "platform/pipewire/Stream.h"

#include <cerrno>
#include <cstring>

#include <pipewire/pipewire.h>

namespace tavelin::pipewire {

// Presents a pw_stream as an object whose calls all run under the connection's lock and whose
// events arrive as the owner's functions. PipeWire calls a static trampoline with the Stream as
// its data pointer, and the trampoline calls the matching function if the owner set one. A Stream
// comes only from create, which attaches the listener before returning, so no event is missed once
// connect starts negotiation. Buffers then cycle through dequeue and queue until disconnect or
// destruction.
struct Stream::Trampolines {
  static void state(void* d, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* s = static_cast<Stream*>(d);
    if (s->events_.stateChanged) s->events_.stateChanged(old, state, error);
  }
  // A null param means that PipeWire cleared the one with this id, so the owner's function has to
  // test for it.
  static void param(void* d, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Stream*>(d);
    if (s->events_.paramChanged) s->events_.paramChanged(id, param);
  }
  static void add(void* d, pw_buffer* b) {
    auto* s = static_cast<Stream*>(d);
    if (s->events_.addBuffer) s->events_.addBuffer(b);
  }
  static void remove(void* d, pw_buffer* b) {
    auto* s = static_cast<Stream*>(d);
    if (s->events_.removeBuffer) s->events_.removeBuffer(b);
  }
  static void process(void* d) {
    auto* s = static_cast<Stream*>(d);
    if (s->events_.process) s->events_.process();
  }
};

Stream::Stream(std::shared_ptr<Connection> connection, Events events)
    : connection_(std::move(connection)), events_(std::move(events)) {}

std::unique_ptr<Stream> Stream::create(std::shared_ptr<Connection> connection,
                                       const std::string& name, const Properties& props,
                                       Events events, std::string& error) {
  Lock lock(*connection);
  if (connection->lost()) {
    error = "sin conexión con pipewire";
    return nullptr;
  }
  // The listener gets this address as its data, so the object sits on the heap and only the
  // pointer to it is moved.
  std::unique_ptr<Stream> s(new Stream(connection, std::move(events)));
  pw_properties* p = pw_properties_new(nullptr, nullptr);
  for (const auto& [k, v] : props) pw_properties_set(p, k.c_str(), v.c_str());
  s->stream_ = pw_stream_new(connection->core(), name.c_str(), p);  // takes the properties
  // Returning here destroys the half-built Stream while the lock is still held. That works because
  // the lock is recursive and the destructor skips a null stream_.
  if (!s->stream_) {
    error = std::string("el servidor rechazó el flujo: ") + std::strerror(errno);
    return nullptr;
  }
  // One table serves every stream and must outlive them, as PipeWire keeps its address.
  static const pw_stream_events trampolines = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &Trampolines::state;
    e.param_changed = &Trampolines::param;
    e.add_buffer = &Trampolines::add;
    e.remove_buffer = &Trampolines::remove;
    e.process = &Trampolines::process;
    return e;
  }();
  pw_stream_add_listener(s->stream_, &s->hook_, &trampolines, s.get());
  return s;
}

Stream::~Stream() {
  // Waits for an event in progress on the loop thread and keeps others out while the stream is
  // taken down.
  Lock lock(*connection_);
  if (stream_) {
    // Destroying lets every buffer go through removeBuffer, which the owner still hears.
    pw_stream_destroy(stream_);
    spa_hook_remove(&hook_);
  }
}

int Stream::connect(pw_direction direction, const std::vector<const spa_pod*>& params,
                    pw_stream_flags flags, uint32_t target) {
  Lock lock(*connection_);
  // PipeWire wants an array of pointers it could modify, which a const vector cannot give. Only
  // the pointers are copied, so the PodBuilder behind them must live through the call.
  std::vector<const spa_pod*> p = params;
  return pw_stream_connect(stream_, direction, target, flags, p.data(), uint32_t(p.size()));
}

int Stream::disconnect() {
  Lock lock(*connection_);
  return pw_stream_disconnect(stream_);
}

int Stream::updateParams(const std::vector<const spa_pod*>& params) {
  Lock lock(*connection_);
  std::vector<const spa_pod*> p = params;
  return pw_stream_update_params(stream_, p.data(), uint32_t(p.size()));
}

void Stream::setError(int res, const std::string& message) {
  Lock lock(*connection_);
  // The message goes in as an argument, so a percent sign in it is not read as a format.
  pw_stream_set_error(stream_, res, "%s", message.c_str());
}

int Stream::setActive(bool active) {
  Lock lock(*connection_);
  return pw_stream_set_active(stream_, active);
}

// Returns null when no buffer is available. One that was returned stays with the caller until
// queue gives it back.
pw_buffer* Stream::dequeue() {
  Lock lock(*connection_);
  return pw_stream_dequeue_buffer(stream_);
}

int Stream::queue(pw_buffer* buffer) {
  Lock lock(*connection_);
  return pw_stream_queue_buffer(stream_, buffer);
}

int Stream::trigger() {
  Lock lock(*connection_);
  return pw_stream_trigger_process(stream_);
}

pw_stream_state Stream::state(std::string* error) const {
  Lock lock(*connection_);
  const char* e = nullptr;
  pw_stream_state s = pw_stream_get_state(stream_, &e);
  // The text belongs to the stream, so it is copied while the lock is held; no error gives an
  // empty string.
  if (error) *error = e ? e : "";
  return s;
}

uint32_t Stream::nodeId() const {
  Lock lock(*connection_);
  return pw_stream_get_node_id(stream_);
}

}  // namespace tavelin::pipewire
