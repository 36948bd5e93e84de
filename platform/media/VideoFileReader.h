// Reading a movie file's video frames in order: decoded, converted to 32-bit BGRA and turned
// upright by the track's display matrix.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/media/PixelBufferPool.h"
#include "platform/media/VideoFrame.h"

namespace tavelin::media {

// One decoded frame: upright BGRA, top row first; `time` of the frame is left at 0.
struct VideoFileFrame {
  VideoFrame frame;
  double pts = 0;  // presentation time in seconds; NaN when the frame carries none
};

class VideoFileReader {
 public:
  // Nothing when the file does not open, has no video stream, or no decoder for it.
  static std::unique_ptr<VideoFileReader> open(const std::filesystem::path& path);
  ~VideoFileReader();
  VideoFileReader(const VideoFileReader&) = delete;
  VideoFileReader& operator=(const VideoFileReader&) = delete;

  // The next frame in presentation order; nothing at the end of the file or after a read or
  // decode error, and from then on.
  std::optional<VideoFileFrame> next();

  // Clockwise quarter turns (0 … 3) and the mirror that the display matrix asks for; applied to
  // every frame (the mirror first).
  int quarterTurns() const { return quarterTurns_; }
  bool mirrored() const { return mirrored_; }

 private:
  VideoFileReader() = default;
  std::optional<VideoFileFrame> convert();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int quarterTurns_ = 0;
  bool mirrored_ = false;
  PixelBufferPool pool_;
};

// The clockwise quarter turns and mirror of a display matrix (FFmpeg's layout), the rotation
// rounded to the nearest quarter.
struct DisplayOrientation {
  int quarterTurns = 0;
  bool mirrored = false;
};
DisplayOrientation displayOrientation(const int32_t matrix[9]);

}  // namespace tavelin::media
