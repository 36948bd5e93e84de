// The picture source: the test source or the camera, the test video, and the camera's frames
// into the frame holder.
#include "studio/Studio.h"

namespace tavelin {

void Studio::setUseTestSource(bool value) {
  const bool previous = useTestSource_;
  publish(useTestSource_, value, &Studio::useTestSourceChanged);
  useTestSourceDidChange(previous);
}

void Studio::useTestSourceDidChange(bool previous) {
  box_->setUseTest(useTestSource_);
  if (useTestSource_ != previous) print(useTestSource_ ? "tavelin: fuente → demo" : "tavelin: fuente → cámara");
}

void Studio::startTestVideo() {
  const std::optional<std::string> path = args_.value("-testVideo");
  if (!path) return;
  // Plays for the life of the studio; stopped and joined when it goes.
  testVideo_ = std::jthread([box = box_, file = std::filesystem::path(*path)](std::stop_token stop) {
    box->runTestVideo(file, stop);
  });
}

void Studio::decidePictureSource() {
  setUseTestSource(args_.wantsTestSource(cameraAuth_ == CameraAuth::authorized));
}

void Studio::hookCamera() {
  // Every frame only lands in the frame holder; consumers render from there when they need to.
  camera_->onVideo = [box = box_](gfx::Image picture, double zoom) {
    box->setCamera(std::move(picture));
    box->setCameraZoom(zoom);
  };
  if (hooks_.audio) {
    camera_->onAudio = [this](const media::AudioBuffer& buffer) { hooks_.audio(*this, buffer); };
  }
  if (hooks_.hookCameraEvents) hooks_.hookCameraEvents(*this);
}

}  // namespace tavelin
