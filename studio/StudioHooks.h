// The points of the studio's start-up where the concerns that sit beside its core take part:
// the movie writer, the camera's device events, the thumbnails, the depth field and the
// automatic capture. A concern fills its hook in defaultStudioHooks() (StudioHooks.cpp); a hook
// left empty is passed over. Tests hand in their own to watch the order.
#pragma once

#include <functional>
#include <string>

#include "platform/media/AudioBuffer.h"

namespace tavelin {

class Studio;

struct StudioHooks {
  // Right after the frame holder and the camera are made: builds the movie writer.
  std::function<void(Studio&)> buildRecorder;
  // With the camera's frame handler: installs its lens, loss and connection handlers.
  std::function<void(Studio&)> hookCameraEvents;
  // The camera's microphone buffers, on the capture queue (to the movie writer).
  std::function<void(Studio&, const media::AudioBuffer&)> audio;
  // One pass of look thumbnails: every 0.4 s on the main thread, and once at start-up.
  std::function<void(Studio&)> refreshThumbnails;
  // Starts the live picture's depth field at `rate` measurements a second, after the face
  // tracker (both take the studio's look and framed-source providers).
  std::function<void(Studio&, double rate)> startDepth;
  // "-autoCapture" with its value: runs on the main thread once the start-up has returned.
  std::function<void(Studio&, const std::string& kind)> autoCapture;
};

// The hooks of the concerns this build has.
StudioHooks defaultStudioHooks();

}  // namespace tavelin
