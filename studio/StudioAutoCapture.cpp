// The automatic capture: one photo, or one movie of a given length, a few seconds after launch,
// through the same shutter as the capture controls.
#include <algorithm>

#include "platform/base/Text.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr double kAutoCaptureDelay = 3;
constexpr double kDefaultRecordLength = 3.5;
constexpr double kMaxRecordLength = 3600;
constexpr double kSettleRetry = 0.1;  // how often a stop waits for a start to settle

}  // namespace

double Studio::recordLength(const LaunchArguments& args) {
  const std::optional<std::string> text = args.value("-recordFor");
  const std::optional<double> seconds = text ? base::parseDecimal(*text) : std::nullopt;
  if (!seconds || !(*seconds > 0)) return kDefaultRecordLength;
  return std::min(*seconds, kMaxRecordLength);
}

void Studio::runAutoCapture(const std::string& kind) {
  main_->after(kAutoCaptureDelay, [this, weak = life(), kind] {
    if (weak.expired()) return;
    if (kind != "video") {
      setMode(CaptureMode::photo);
      shutter();
      return;
    }
    setMode(CaptureMode::video);
    shutter();
    stopWhenSettled(recordLength(args_));
  });
}

// The automatic recording's stop: `length` seconds after the recording has really started, so a
// slow start neither swallows the stop press nor shortens the movie; a start that failed, or a
// recording stopped by hand meanwhile, is left alone.
void Studio::stopWhenSettled(double length) {
  if (recordingBusy_) {
    main_->after(kSettleRetry, [this, weak = life(), length] {
      if (!weak.expired()) stopWhenSettled(length);
    });
    return;
  }
  if (!isRecording_) return;
  const double left = std::max(0.0, recordBegan_ + length - main_->now());
  main_->after(left, [this, weak = life(), start = recordStart_] {
    if (!weak.expired() && isRecording_ && !recordingBusy_ && recordStart_ == start) shutter();
  });
}

}  // namespace tavelin
