// Movie writing: BGRA frames and microphone sound into a fragmented QuickTime movie, encoded on a
// thread of its own (HEVC tagged hvc1, H.264 when HEVC cannot open; AAC mono).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/media/AudioBuffer.h"

namespace tavelin::media {

// One video encoder to try: its FFmpeg name, the QuickTime tag of what it makes, the preset that
// keeps up with 1920×1080 at 30 frames a second here, and the encoder's own parameter option.
struct VideoEncoderChoice {
  const char* encoder;
  const char* tag;
  const char* preset;
  const char* paramsOption;  // "x265-params", or "" for none
  const char* params;        // "key=value:…"
};

// HEVC first, H.264 when HEVC cannot open.
std::span<const VideoEncoderChoice> defaultVideoEncoders();

struct MovieSettings {
  int width = 0;   // even, at least 2
  int height = 0;  // even, at least 2
  bool audio = false;
  double frameRate = 30;    // nominal: the encoder's rate control and the last frame's length
  int queuedFrames = 6;     // frames that may wait for the encoder; more are dropped
  double fragmentSeconds = 1;  // a crash loses at most the fragment being gathered
  std::span<const VideoEncoderChoice> encoders = defaultVideoEncoders();  // tried in order
};

// What the writer has done so far.
struct MovieStats {
  int64_t framesTaken = 0;    // handed over and queued
  int64_t framesDropped = 0;  // refused: the queue was full, or the writer failed or finishes
  int64_t framesEncoded = 0;
  int64_t audioSamples = 0;   // samples at 44100 Hz sent to the sound encoder, silence included
  double videoSeconds = 0;    // time the encoder thread spent on video frames
};

class MovieWriter {
 public:
  // Creates (or truncates) `path` and opens the encoders and the muxer; the header is written
  // with the first fragment. Nothing, with `error`, when a size is odd or below 2, the file
  // cannot be created or no video encoder opens. Sound that cannot be encoded leaves the movie
  // without a sound track, silently.
  static std::unique_ptr<MovieWriter> create(const std::filesystem::path& path,
                                             const MovieSettings& settings, std::string& error);
  ~MovieWriter();  // finishes the movie when finish was not called
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int rowBytes() const { return width_ * 4; }
  bool hasAudio() const;
  const std::string& codecTag() const { return tag_; }      // "hvc1" or "avc1"
  const std::string& encoderName() const { return encoder_; }

  // Whether a frame handed over now would be taken.
  bool readyForVideo() const;
  // A BGRA buffer of the movie's size (rowBytes() a row, top row first) to render the next frame
  // into; recycled once the encoder has read it. Null when out of memory.
  std::shared_ptr<uint8_t> frameBuffer();
  // Hands over a frame shown at media time `time`; the first frame starts the movie's time line.
  // Never waits for the encoder: false (the frame dropped) when the queue is full, the writer
  // failed or finishing has begun.
  bool appendVideo(std::shared_ptr<uint8_t> bgra, double time);
  // Hands over microphone samples whose first was captured at `captureTime` (media time). Taken
  // only after the first frame and while the movie has a sound track; samples from before the
  // first frame are cut, gaps are filled with silence and overlaps dropped, so that sound and
  // pictures keep to one clock.
  bool appendAudio(const AudioBuffer& buffer);

  // Encodes what is queued, closes the file and waits for all of it. True when the movie is
  // complete; false with the reason otherwise. Later calls give the same answer.
  bool finish(std::string& error);

  MovieStats stats() const;

 private:
  struct Impl;
  MovieWriter();
  std::unique_ptr<Impl> impl_;
  int width_ = 0, height_ = 0;
  std::string tag_, encoder_;
};

}  // namespace tavelin::media
