// Turns raw frames of the formats cameras send into BGRA frames of the picture engine.
#pragma once

#include <optional>
#include <string>

#include "platform/media/PixelBufferPool.h"
#include "platform/media/RawFrame.h"
#include "platform/media/VideoFrame.h"

struct SwsContext;

namespace tavelin::media {

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // A BGRA copy of `in` in a pooled buffer, Y'CbCr decoded with the frame's own matrix and range.
  // Nothing, with `error` set, when the data disagrees with its format (short, impossible size,
  // a JPEG that does not decode or whose size is not the negotiated one).
  std::optional<VideoFrame> convert(const RawFrame& in, std::string& error);

 private:
  bool convertYuv(const RawFrame& in, const FrameLayout& layout, uint8_t* out, int outStride);
  SwsContext* sws_ = nullptr;
  VideoFormat swsFormat_;  // what the context was made and given colour details for
  void* jpeg_ = nullptr;
  PixelBufferPool pool_;
};

}  // namespace tavelin::media
