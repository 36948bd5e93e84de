// Cameras of the PipeWire session: camera source nodes from the registry, streams in BGRA.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/CameraBackend.h"
#include "platform/pipewire/Connection.h"

namespace tavelin::devices {

using NodeProperties = pipewire::Properties;

class PipeWireCameraBackend final : public CameraBackend {
 public:
  // Connects to the session's daemon; nothing when none answers within `timeoutSeconds`.
  static std::unique_ptr<PipeWireCameraBackend> connect(double timeoutSeconds = 3.0);
  ~PipeWireCameraBackend() override;

  std::string name() const override { return "pipewire"; }
  std::vector<CameraDevice> devices() override;
  std::unique_ptr<CameraStream> open(const CameraDevice& device, StreamEvents events,
                                     OpenError& error) override;
  void watch(DeviceEvents events) override;

  // A node is a camera when it is a video source with the camera role, as the camera portal
  // hands them out.
  static bool isCameraNode(const NodeProperties& node);
  // The listed camera of a node; `device` holds the properties of the node's device, if known.
  static CameraDevice cameraFromProperties(const NodeProperties& node,
                                           const NodeProperties& device);

  struct Impl;

 private:
  explicit PipeWireCameraBackend(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavelin::devices
