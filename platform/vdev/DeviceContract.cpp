// The node property tables of the virtual camera and the tests that pick its nodes out.
#include "platform/vdev/DeviceContract.h"

#include <pipewire/keys.h>

namespace tavelin::vdev {

namespace {

// Idle nodes are never suspended: a suspended node drops its format and buffers, and a reader or
// the app coming back would wait for a new negotiation.
constexpr NodeProperty kSource[] = {
    {PW_KEY_MEDIA_TYPE, "Video"},
    {PW_KEY_MEDIA_CATEGORY, "Source"},
    {PW_KEY_MEDIA_CLASS, "Video/Source"},
    {PW_KEY_MEDIA_ROLE, "Camera"},
    {PW_KEY_NODE_NAME, kSourceName},
    {PW_KEY_NODE_DESCRIPTION, kDeviceName},
    {PW_KEY_NODE_NICK, kDeviceName},
    {PW_KEY_DEVICE_VENDOR_NAME, kMaker},
    {PW_KEY_DEVICE_PRODUCT_NAME, kMaker},
    {PW_KEY_DEVICE_BUS, "virtual"},
    {"session.suspend-timeout-seconds", "0"},
    {kDeviceIDKey, kDeviceID},
    {kStreamIDKey, kSourceStreamID},
};

constexpr NodeProperty kSink[] = {
    {PW_KEY_MEDIA_TYPE, "Video"},
    {PW_KEY_MEDIA_CATEGORY, "Playback"},
    {PW_KEY_MEDIA_CLASS, "Video/Sink"},
    {PW_KEY_NODE_NAME, kSinkName},
    {PW_KEY_NODE_DESCRIPTION, kSinkName},
    {PW_KEY_DEVICE_VENDOR_NAME, kMaker},
    {PW_KEY_DEVICE_PRODUCT_NAME, kMaker},
    {PW_KEY_DEVICE_BUS, "virtual"},
    {"session.suspend-timeout-seconds", "0"},
    {kDeviceIDKey, kDeviceID},
    {kStreamIDKey, kSinkStreamID},
};

bool has(const pipewire::Properties& p, const char* key, const char* value) {
  auto it = p.find(key);
  return it != p.end() && it->second == value;
}

}  // namespace

std::span<const NodeProperty> sourceNodeProperties() { return kSource; }
std::span<const NodeProperty> sinkNodeProperties() { return kSink; }

pipewire::Properties asProperties(std::span<const NodeProperty> table) {
  pipewire::Properties out;
  for (const auto& p : table) out[p.key] = p.value;
  return out;
}

bool isSourceNode(const pipewire::Properties& node) {
  return has(node, kDeviceIDKey, kDeviceID) && has(node, kStreamIDKey, kSourceStreamID) &&
         has(node, PW_KEY_MEDIA_CLASS, "Video/Source");
}

bool isSinkNode(const pipewire::Properties& node) {
  return has(node, kDeviceIDKey, kDeviceID) && has(node, kStreamIDKey, kSinkStreamID) &&
         has(node, PW_KEY_MEDIA_CLASS, "Video/Sink");
}

}  // namespace tavelin::vdev
