// The choice of camera backend for this desktop.
#include "platform/devices/CameraBackend.h"

#include "platform/devices/PipeWireCameraBackend.h"
#include "platform/devices/V4L2CameraBackend.h"

namespace tavelin::devices {

std::unique_ptr<CameraBackend> makeCameraBackend() {
  if (auto pw = PipeWireCameraBackend::connect()) return pw;
  return std::make_unique<V4L2CameraBackend>();
}

}  // namespace tavelin::devices
