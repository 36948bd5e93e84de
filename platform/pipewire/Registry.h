// The daemon's registry of objects, and objects of it bound for their full properties and params.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Pods.h"

struct pw_registry;

namespace tavelin::pipewire {

struct Global {
  uint32_t id = 0;
  std::string type;  // PW_TYPE_INTERFACE_Node, ...Port, ...Link, ...Device
  uint32_t version = 0;
  Properties props;  // the few the registry shows
};

// Every global of the daemon as it appears (first the ones already there) and goes away. Events
// run on the loop thread; constructor and destructor take the lock.
class Registry {
 public:
  struct Events {
    std::function<void(const Global&)> added;
    std::function<void(uint32_t id)> removed;
  };
  Registry(std::shared_ptr<Connection> connection, Events events);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  pw_registry* get() const { return registry_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  struct Listener;
  std::shared_ptr<Connection> connection_;
  Events events_;
  pw_registry* registry_ = nullptr;
  std::unique_ptr<Listener> listener_;
};

// A node or a port of the registry, bound: its full properties as they change (the registry
// shows a few) and, on request, its parameters. Callbacks run on the loop thread; every call
// takes the lock.
class BoundObject {
 public:
  BoundObject(Registry& registry, const Global& global,
              std::function<void(const Properties&)> info);
  ~BoundObject();
  BoundObject(const BoundObject&) = delete;
  BoundObject& operator=(const BoundObject&) = delete;

  // False when the daemon refused the binding: no info will come.
  bool bound() const;
  // Every parameter of kind `paramId` the object has now, copied, to `done` once all are in.
  // A frozen client's node still answers: the daemon keeps its parameters.
  void enumParams(uint32_t paramId, std::function<void(std::vector<Pod>)> done);

 private:
  struct State;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<State> state_;
};

}  // namespace tavelin::pipewire
