// A camera as a backend lists it, and the frames and sound buffers that backends deliver.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"

namespace tavelin::devices {

struct CameraDevice {
  std::string uniqueID;       // stable across unplug and replug (node name, device path)
  std::string localizedName;  // what the user sees
  std::string modelID;
  std::string manufacturer;
  bool hasVideo = true;       // audio-only devices are listed by some monitors and ignored
  bool operator==(const CameraDevice&) const = default;
};

// One camera frame as 32-bit BGRA, top row first. `keepAlive` owns the pixels (a buffer of the
// camera's stream lent without copying, or a converted buffer of ours).
struct VideoFrame {
  gfx::BitmapView view;
  std::shared_ptr<const void> keepAlive;
  double time = 0;  // media time at which the frame reached us
};

// Mono float samples with the media time of the first one.
struct AudioBuffer {
  std::vector<float> samples;
  int sampleRate = 48000;
  double captureTime = 0;
};

}  // namespace tavelin::devices
