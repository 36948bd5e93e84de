// Recording control: the toggle, the start and stop jobs around the recorder, the microphone, the
// record feed that keeps a movie supplied while the preview is silent, and the finish at the end.
#include "studio/BackgroundJobs.h"
#include "studio/Library.h"
#include "studio/Recorder.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr double kFeedInterval = 1.0 / 30;
constexpr double kPreviewSilence = 0.08;  // longer without a preview frame: the feed appends
constexpr const char* kMovieSaved = "vídeo en películas/tavelin";

}  // namespace

void Studio::makeRecorder(std::shared_ptr<Recorder> recorder) {
  if (!recorder) {
    Recorder::Services s;
    s.clock = [main = main_] { return main->now(); };
    recorder = std::make_shared<Recorder>(std::move(s));
  }
  recorder_ = std::move(recorder);
}

void Studio::toggleRecording() {
  if (recordingBusy_) return;
  recordingBusy_ = true;
  if (isRecording_) {
    publish(isRecording_, false, &Studio::isRecordingChanged);
    publish(recordStart_, QDateTime(), &Studio::recordStartChanged);
    main_->async([this, weak = life()] {
      if (!weak.expired()) finishRecording();
    });
  } else {
    main_->async([this, weak = life()] {
      if (!weak.expired()) startRecording();
    });
  }
}

void Studio::startRecording() {
  // Sound only with the live camera as the source; a microphone that does not open is a refusal.
  if (!cameraActive_ || useTestSource_) return beginRecording(false);
  CameraManager* camera = camera_.get();
  camera->enableAudio([camera, main = main_, this, weak = life()] {
    const bool open = camera->audioOpen();
    main->async([this, weak, open] {
      if (!weak.expired()) beginRecording(open);
    });
  });
}

void Studio::beginRecording(bool sound) {
  const gfx::Rect extent = box_->renderWithCrossfade().extent();
  print("tavelin: vídeo " + std::to_string(Recorder::evenSize(extent.width)) + "×" +
        std::to_string(Recorder::evenSize(extent.height)));
  std::string error;
  std::error_code ec;
  const std::optional<std::filesystem::path> url = Library::reserveMovie(ec);
  bool started = false;
  if (!url) error = ec.message();
  else if (!recorder_) error = "no hay grabador";
  else started = recorder_->start(*url, sound, extent.width, extent.height, error);
  if (!started) {
    if (url) {
      std::error_code ignored;
      std::filesystem::remove(*url, ignored);  // the name this start reserved, still empty
    }
    showToast("no se pudo grabar");
    print("tavelin: grabar falló " + error);
  } else {
    recordBegan_ = main_->now();
    publish(isRecording_, true, &Studio::isRecordingChanged);
    publish(recordStart_, QDateTime::currentDateTime(), &Studio::recordStartChanged);
    startRecordFeed();
  }
  recordingBusy_ = false;
}

void Studio::finishRecording() {
  inBackground([recorder = recorder_, main = main_, this, weak = life()] {
    std::string error;
    const bool complete = recorder && recorder->finish(error);
    main->async([this, weak, complete, error] {
      if (weak.expired()) return;
      if (complete) {
        print(std::string("tavelin: vídeo → ") + kMovieSaved);
        showToast(kMovieSaved);
      } else {
        print("tavelin: vídeo → error al grabar · " + error);
        showToast("error al grabar");
      }
      recordingBusy_ = false;
    });
  });
}

void Studio::startRecordFeed() {
  recordFeed_.reset();
  recordFeed_ = main_->repeating(kFeedInterval, kFeedInterval, [this, weak = life()] {
    // The tick only posts: the job may end this very timer.
    main_->async([this, weak] {
      if (!weak.expired()) feedTick();
    });
  });
}

void Studio::feedTick() {
  if (!recordFeed_) return;
  if (!recorder_ || !recorder_->hasWriter()) {
    recordFeed_.reset();
    return;
  }
  if (main_->now() - recorder_->lastAppend() > kPreviewSilence) recorder_->append(box_->renderWithCrossfade(), false);
}

void Studio::finishCaptures() {
  recordFeed_.reset();
  if (recorder_ && recorder_->hasWriter()) {
    std::string error;
    if (recorder_->finish(error)) print(std::string("tavelin: vídeo → ") + kMovieSaved);
    else print("tavelin: vídeo → error al grabar · " + error);
  }
  if (jobs_) jobs_->waitAll();
}

}  // namespace tavelin
