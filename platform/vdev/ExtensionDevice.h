// The extension's side of the virtual camera: one connection to the daemon holding the source and
// sink nodes, and the links to them told as readers and feeders coming and going.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/pipewire/Connection.h"
#include "platform/pipewire/Registry.h"
#include "platform/vdev/SinkNode.h"
#include "platform/vdev/SourceNode.h"

namespace tavelin::vdev {

class ExtensionDevice {
 public:
  // Each runs on the loop thread. A reader is a link from the source node, a feeder a link into
  // the sink node; both are named by the link's id, a feeder also by its own node's id.
  struct Events {
    std::function<void(uint32_t link)> readerStarted;
    std::function<void(uint32_t link)> readerStopped;
    std::function<void(uint32_t link, uint32_t feederNode)> feederStarted;
    std::function<void(uint32_t link, uint32_t feederNode)> feederStopped;
    std::function<void(const std::string& message)> lost;  // the daemon went away
  };
  enum class Step { Device, Stream };  // what could not be set up
  struct Failure {
    Step step = Step::Device;
    std::string message;
  };

  // Connects to the daemon and publishes both nodes; nothing, with `failure`, when that fails.
  static std::unique_ptr<ExtensionDevice> publish(Events events, Failure& failure,
                                                  double timeoutSeconds = 10);
  ~ExtensionDevice();
  ExtensionDevice(const ExtensionDevice&) = delete;
  ExtensionDevice& operator=(const ExtensionDevice&) = delete;

  SourceNode& source() { return *source_; }
  SinkNode& sink() { return *sink_; }
  const std::shared_ptr<pipewire::Connection>& connection() const { return connection_; }

 private:
  ExtensionDevice() = default;
  // Under the lock: tells every link that became, or stopped being, a reader or a feeder.
  void recount();

  Events events_;
  std::shared_ptr<pipewire::Connection> connection_;
  std::unique_ptr<pipewire::Registry> registry_;
  std::unique_ptr<SourceNode> source_;
  std::unique_ptr<SinkNode> sink_;
  struct Link {
    uint32_t output = 0, input = 0;  // node ids
  };
  std::map<uint32_t, Link> links_;  // every link of the daemon
  std::set<uint32_t> readers_;
  std::map<uint32_t, uint32_t> feeders_;  // link → feeder node
  bool closing_ = false;
};

}  // namespace tavelin::vdev
