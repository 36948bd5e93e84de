// One BGRA 1280×720 frame as the virtual camera's outputs take it.
#pragma once

#include <cstdint>

#include "platform/vdev/DeviceContract.h"

namespace tavelin::vdev {

struct FrameView {
  const uint8_t* pixels = nullptr;  // top row first, rows `stride` bytes apart
  int stride = kStride;
  // The same nonzero value promises the same pixels: an output that holds them already (the
  // placeholder, sent again and again) need not copy them again. 0: new pixels.
  uint64_t content = 0;
};

// Copies a frame into packed rows of `kStride` bytes.
void copyFrame(const FrameView& frame, uint8_t* packed);

}  // namespace tavelin::vdev
