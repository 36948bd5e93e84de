// A video frame as the picture engine takes it: 32-bit BGRA pixels and what keeps them alive.
#pragma once

#include <memory>

#include "platform/gfx/Image.h"

namespace tavelin::media {

// One frame as 32-bit BGRA, top row first. `keepAlive` owns the pixels: a buffer of a stream lent
// without copying (`lent`), or a converted buffer of ours.
struct VideoFrame {
  gfx::BitmapView view;
  std::shared_ptr<const void> keepAlive;
  double time = 0;    // media time at which the frame reached us
  bool lent = false;  // the pixels are the stream's own buffer, handed back when the last holder goes
};

}  // namespace tavelin::media
