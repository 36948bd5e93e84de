// The concerns that take part in the studio's start-up; each fills its own hook here.
#include "studio/StudioHooks.h"

#include "capture/DepthField.h"
#include "studio/Recorder.h"
#include "studio/Studio.h"

namespace tavelin {

StudioHooks defaultStudioHooks() {
  StudioHooks hooks;
  hooks.hookCameraEvents = [](Studio& s) { s.hookCameraEvents(); };
  // The live picture's depth field outlives the studio: its providers hold the frame holder weakly.
  hooks.startDepth = [](Studio& s, double rate) {
    DepthField::shared().start(s.lookProvider(), s.framedSourceProvider(), rate);
  };
  hooks.buildRecorder = [](Studio& studio) { studio.makeRecorder(); };
  hooks.audio = [](Studio& studio, const media::AudioBuffer& buffer) {
    if (studio.recorder()) studio.recorder()->appendAudio(buffer);
  };
  hooks.autoCapture = [](Studio& studio, const std::string& kind) { studio.runAutoCapture(kind); };
  hooks.refreshThumbnails = [](Studio& s) { s.refreshThumbnails(); };
  return hooks;
}

}  // namespace tavelin
