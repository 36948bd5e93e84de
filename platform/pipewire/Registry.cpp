// Registry listening, and bound nodes and ports with their info and params.
#include "platform/pipewire/Registry.h"

#include <cstring>
#include <map>

#include <pipewire/pipewire.h>

namespace tavelin::pipewire {

// Turns registry events and parameter replies from the daemon into callbacks on plain C++ values.
// A Registry forwards each global to its owner, who can hand that Global to a BoundObject to bind
// it through the registry's proxy. The bound object then reports property changes by itself. It
// gathers parameters on request: enumParams opens a list under the request's sequence number,
// onParam fills it, and the round trip hands it over. These lists and the proxies are touched only
// on the loop thread or under the connection's lock.
Pod::Pod(const spa_pod* pod) {
  if (!pod) return;
  // The size counts the 8-byte pod header too: a body of 20 bytes makes 28, which rounds up to 4
  // words.
  const size_t bytes = SPA_POD_SIZE(pod);
  words_.resize((bytes + 7) / 8);
  std::memcpy(words_.data(), pod, bytes);
}

// PipeWire links the hook into the proxy's listener list and keeps its address, so it lives on the
// heap and must not move while attached.
struct Registry::Listener {
  spa_hook hook{};
  Registry* owner = nullptr;

  static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t version,
                       const spa_dict* props) {
    auto* self = static_cast<Listener*>(data)->owner;
    if (self->events_.added) self->events_.added(Global{id, type ? type : "", version, toProperties(props)});
  }
  static void onRemove(void* data, uint32_t id) {
    auto* self = static_cast<Listener*>(data)->owner;
    if (self->events_.removed) self->events_.removed(id);
  }
};

Registry::Registry(std::shared_ptr<Connection> connection, Events events)
    : connection_(std::move(connection)), events_(std::move(events)) {
  // Held until the listener is attached, so the loop thread cannot deliver the first globals while
  // nobody listens.
  Lock lock(*connection_);
  registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
  if (!registry_) return;
  // Static because PipeWire keeps a pointer to the table and does not copy it.
  static const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = &Listener::onGlobal;
    e.global_remove = &Listener::onRemove;
    return e;
  }();
  listener_ = std::make_unique<Listener>();
  listener_->owner = this;
  pw_registry_add_listener(registry_, &listener_->hook, &registryEvents, listener_.get());
}

Registry::~Registry() {
  Lock lock(*connection_);
  if (listener_) spa_hook_remove(&listener_->hook);
  if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

// Shared so that a round trip still under way can hold it weakly and find out whether the
// BoundObject is gone.
struct BoundObject::State {
  pw_proxy* proxy = nullptr;
  spa_hook hook{};
  bool isPort = false;
  std::function<void(const Properties&)> info;
  std::map<int, std::vector<Pod>> pending;  // params of each enumeration still under way

  static void onNodeInfo(void* data, const pw_node_info* i) {
    auto* s = static_cast<State*>(data);
    // Info events also announce changes of state or of the parameter list; the mask lets through
    // only those where the properties changed.
    if (i && (i->change_mask & PW_NODE_CHANGE_MASK_PROPS) && s->info) s->info(toProperties(i->props));
  }
  static void onPortInfo(void* data, const pw_port_info* i) {
    auto* s = static_cast<State*>(data);
    if (i && (i->change_mask & PW_PORT_CHANGE_MASK_PROPS) && s->info) s->info(toProperties(i->props));
  }
  static void onParam(void* data, int seq, uint32_t, uint32_t, uint32_t, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    if (auto it = s->pending.find(seq); it != s->pending.end() && param) it->second.emplace_back(param);
  }
};

BoundObject::BoundObject(Registry& registry, const Global& global,
                         std::function<void(const Properties&)> info)
    : connection_(registry.connection()), state_(std::make_shared<State>()) {
  Lock lock(*connection_);
  state_->info = std::move(info);
  state_->isPort = global.type == PW_TYPE_INTERFACE_Port;
  const bool isNode = global.type == PW_TYPE_INTERFACE_Node;
  // Any other type, or a registry that failed to open, leaves the proxy null, and the other
  // methods test for that.
  if (!registry.get() || (!isNode && !state_->isPort)) return;
  state_->proxy = static_cast<pw_proxy*>(pw_registry_bind(
      registry.get(), global.id, global.type.c_str(), isNode ? PW_VERSION_NODE : PW_VERSION_PORT, 0));
  if (!state_->proxy) return;
  if (isNode) {
    static const pw_node_events events = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.info = &State::onNodeInfo;
      e.param = &State::onParam;
      return e;
    }();
    pw_node_add_listener(reinterpret_cast<pw_node*>(state_->proxy), &state_->hook, &events, state_.get());
  } else {
    static const pw_port_events events = [] {
      pw_port_events e{};
      e.version = PW_VERSION_PORT_EVENTS;
      e.info = &State::onPortInfo;
      e.param = &State::onParam;
      return e;
    }();
    pw_port_add_listener(reinterpret_cast<pw_port*>(state_->proxy), &state_->hook, &events, state_.get());
  }
}

BoundObject::~BoundObject() {
  Lock lock(*connection_);
  if (state_->proxy) {
    spa_hook_remove(&state_->hook);
    pw_proxy_destroy(state_->proxy);
    state_->proxy = nullptr;
  }
  // Enumerations still under way end here without their callback ever being called.
  state_->pending.clear();
}

bool BoundObject::bound() const {
  Lock lock(*connection_);
  return state_->proxy != nullptr;
}

void BoundObject::enumParams(uint32_t paramId, std::function<void(std::vector<Pod>)> done) {
  Lock lock(*connection_);
  // On this path and on a refused request, done runs at once on the caller's thread with the lock
  // held. Its empty list looks the same as that of an object without such parameters.
  if (!state_->proxy || connection_->lost()) {
    if (done) done({});
    return;
  }
  // The replies carry the sequence number the request went out with, which the call returns.
  const int seq = state_->isPort
                      ? pw_port_enum_params(reinterpret_cast<pw_port*>(state_->proxy), 0, paramId, 0, UINT32_MAX, nullptr)
                      : pw_node_enum_params(reinterpret_cast<pw_node*>(state_->proxy), 0, paramId, 0, UINT32_MAX, nullptr);
  if (seq < 0) {
    if (done) done({});
    return;
  }
  // Opens the list before the lock is released, since onParam drops replies whose number has no
  // entry. With no replies the entry still yields an empty list.
  state_->pending[seq];
  // The daemon answers in order: after one round trip every param of this request is in.
  std::weak_ptr<State> weak = state_;
  connection_->afterRoundTrip([weak, seq, done = std::move(done)] {
    auto s = weak.lock();
    if (!s) return;
    auto it = s->pending.find(seq);
    if (it == s->pending.end()) return;  // the object was let go meanwhile
    auto params = std::move(it->second);
    s->pending.erase(it);
    if (done) done(std::move(params));
  });
}

}  // namespace tavelin::pipewire
