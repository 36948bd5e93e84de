// A camera as a backend lists it.
#pragma once

#include <string>

namespace tavelin::devices {

struct CameraDevice {
  std::string uniqueID;       // stable across unplug and replug (node name, device path)
  std::string localizedName;  // what the user sees
  std::string modelID;
  std::string manufacturer;
  bool hasVideo = true;       // audio-only devices are listed by some monitors and ignored
  bool operator==(const CameraDevice&) const = default;
};

}  // namespace tavelin::devices
