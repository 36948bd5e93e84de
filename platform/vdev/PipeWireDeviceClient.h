// The device interface over the PipeWire daemon: a device is the program that publishes nodes
// carrying a device identifier (the camera extension's client), its streams are those nodes, and
// its sink's buffer queue is a driving producer linked to the sink node.
#pragma once

#include <memory>

#include "platform/vdev/DeviceClient.h"

namespace tavelin::vdev {

// Connects on first use, on a loop thread "tavelin.vcam", and again whenever the daemon went away.
std::shared_ptr<DeviceClient> pipewireDeviceClient();

// The feeder's share of the sink: it keeps one of the two buffers it negotiates free, so a frame
// goes out only while the sink holds none of its frames.
inline constexpr int kSinkQueueCapacity = 1;
inline constexpr int kFeederBuffers = 2;

}  // namespace tavelin::vdev
