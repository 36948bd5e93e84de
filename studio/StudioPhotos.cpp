// Photos: the live picture rendered at the press, encoded and placed off the main thread, its
// result shown and printed back on the main thread; and the shutter that photos and recordings share.
#include <cmath>

#include "studio/BackgroundJobs.h"
#include "studio/Library.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

std::string sizeText(const gfx::Rect& extent) {
  return std::to_string(int64_t(extent.width)) + "×" + std::to_string(int64_t(extent.height));
}

}  // namespace

void Studio::inBackground(base::Task job) {
  if (background_) return background_(std::move(job));
  if (!jobs_) jobs_ = std::make_shared<BackgroundJobs>();
  jobs_->run(std::move(job));
}

void Studio::takePhoto() {
  const gfx::Image picture = box_->renderWithCrossfade();
  publish(shutterTick_, shutterTick_ + 1, &Studio::shutterTickChanged);
  print("tavelin: foto " + sizeText(picture.extent()));
  inBackground([picture, main = main_, this, weak = life()] {
    const Library::Saved saved = Library::savePhoto(picture);
    main->async([this, weak, saved] {
      if (weak.expired()) return;
      print("tavelin: foto → " + saved.message);
      showToast(saved.message);
    });
  });
}

void Studio::shutter() {
  if (mode_ == CaptureMode::photo && !isRecording_) takePhoto();
  else toggleRecording();
}

}  // namespace tavelin
