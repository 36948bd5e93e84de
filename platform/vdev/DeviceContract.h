// The virtual camera device as the extension and the app both hold it: identifiers, node names and
// properties, and the one frame format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/RawFrame.h"
#include "platform/pipewire/Connection.h"

namespace tavelin::vdev {

// The device and its two streams; the device identifier is also its unique identifier, upper case.
inline constexpr const char* kDeviceID = "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001";
inline constexpr const char* kSourceStreamID = "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000002";
inline constexpr const char* kSinkStreamID = "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000003";
inline constexpr const char* kDeviceName = "Tavelin";
inline constexpr const char* kSourceName = "Tavelin";      // node.name of the source other apps read
inline constexpr const char* kSinkName = "Tavelin.Sink";   // node.name of the sink the app feeds
inline constexpr const char* kMaker = "Tavelin";           // manufacturer and model

// Node properties that carry the identifiers (both nodes carry the device's).
inline constexpr const char* kDeviceIDKey = "tavelin.device.id";
inline constexpr const char* kStreamIDKey = "tavelin.stream.id";

// Frames: 32-bit BGRA ('BGRA'), 1280×720, 30 a second, rows packed.
inline constexpr uint32_t kPixelFormatCode = 0x42475241;
inline constexpr media::FrameFormat kFrameFormat = media::FrameFormat::BGRA;
inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 720;
inline constexpr int kStride = kWidth * 4;
inline constexpr size_t kFrameBytes = size_t(kStride) * kHeight;
inline constexpr int kFrameRate = 30;  // frames a second; a frame lasts 1/30 s
inline constexpr double kFrameDuration = 1.0 / kFrameRate;
inline const media::VideoFormat kVideoFormat{kFrameFormat, kWidth, kHeight};

// One node property of the contract.
struct NodeProperty {
  const char* key;
  const char* value;
};
// What each node says of itself on the daemon.
std::span<const NodeProperty> sourceNodeProperties();
std::span<const NodeProperty> sinkNodeProperties();
pipewire::Properties asProperties(std::span<const NodeProperty> table);

// Whether a node of the registry (its full properties) is this device's source or sink.
bool isSourceNode(const pipewire::Properties& node);
bool isSinkNode(const pipewire::Properties& node);

}  // namespace tavelin::vdev
