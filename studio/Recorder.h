// The movie recorder: one movie at a time from rendered pictures and the microphone's sound. A
// passive sink: the preview, the record feed and the microphone hand it what they have, and a
// frame it cannot take at once is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gfx/Image.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MovieWriter.h"
#include "render/PreviewRenderer.h"

namespace tavelin {

namespace gfx {
class Context;
}

class Recorder {
 public:
  struct Services {
    std::function<double()> clock;  // media time that frames are stamped with; the media clock when empty
    gfx::Context* context = nullptr;  // the shared context when null
    media::MovieSettings movie;  // all but the size and the sound
  };

  Recorder();
  explicit Recorder(Services services);
  ~Recorder();  // an open movie is finished
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A size as the movie takes it: the whole part, rounded down to an even number.
  static int evenSize(double size);

  // Opens a movie at `url` for pictures of about width × height (each made even). False with
  // the reason when the movie cannot be opened; a recorder already writing refuses too.
  bool start(const std::filesystem::path& url, bool audio, double width, double height, std::string& error);
  // Any producer: a frame stamped with the clock's time now, filled to the movie's size. When the
  // picture is already of the movie's size and place, the frame as rendered (its pixels, kept
  // alive by the picture), whether the movie kept it or not; else nothing.
  std::optional<gfx::Image> append(const gfx::Image& picture, bool fromPreview);
  // The capture queue: microphone samples, kept only once the first frame has started the movie.
  void appendAudio(const media::AudioBuffer& buffer);
  // Closes the movie and waits for the last of it; off the main thread. The file when the movie
  // is complete; nothing when none was open or it could not be completed (`error` says why).
  std::optional<std::filesystem::path> finish(std::string& error);

  bool hasWriter() const;
  // When the preview last handed over a frame; 0 since the start.
  double lastAppend() const;
  bool started() const;
  std::optional<std::filesystem::path> url() const;
  // The open movie's counts, or the last one's once it was finished.
  media::MovieStats stats() const;
  // The open movie's track details: "hvc1"/"avc1" and whether it has sound.
  std::string codecTag() const;
  bool hasAudio() const;

 private:
  std::function<double()> clock_;
  gfx::Context* context_;
  media::MovieSettings movie_;

  mutable std::mutex lock_;  // guards everything below
  std::shared_ptr<media::MovieWriter> writer_;
  bool started_ = false;
  double lastAppend_ = 0;
  std::optional<std::filesystem::path> url_;
  double lastStamp_ = -std::numeric_limits<double>::infinity();  // the stamp of the newest frame handed over
  media::MovieStats lastStats_;
};

// The recorder as the main preview feeds it: while a movie is open, every picture the preview
// draws goes to it as a preview frame. Null for no recorder.
std::shared_ptr<PreviewRecorder> previewFeed(std::shared_ptr<Recorder> recorder);

}  // namespace tavelin
