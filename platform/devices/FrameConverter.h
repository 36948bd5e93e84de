// Turns camera frames of the formats cameras send into BGRA frames of the picture engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/CameraDevice.h"

struct SwsContext;

namespace tavelin::devices {

enum class FrameFormat { BGRA, BGRx, RGBA, RGBx, YUY2, NV12, I420, MJPEG };

const char* frameFormatName(FrameFormat f);

// Recycles the BGRA buffers of converted frames: a buffer returns to the pool when the last
// picture made from it goes away, so steady capture allocates nothing.
class FramePool {
 public:
  FramePool();
  // A buffer of at least `bytes`; its deleter hands it back.
  std::shared_ptr<uint8_t> acquire(size_t bytes);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The planes of one incoming frame: `data` holds `size` bytes; `stride` is the bytes of one row
// of the first plane (0: tightly packed). MJPEG frames carry their own size.
struct FramePlane {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int stride = 0;
};

struct FrameInput {
  FrameFormat format = FrameFormat::BGRA;
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  // Chroma planes when a camera sends them apart from the luma (NV12: one, I420: U then V);
  // left empty, they follow the first plane in the same memory.
  FramePlane chroma[2];
};

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Bytes the first plane's rows take when the stride is left open.
  static int packedStride(FrameFormat f, int width);
  // Bytes a frame of this size needs at least; 0 for MJPEG (variable) or an impossible size.
  static size_t requiredBytes(FrameFormat f, int width, int height, int stride);

  // A BGRA copy of `in` in a pooled buffer; nothing, with `error` set, when the data is short,
  // the size is impossible or the JPEG does not decode.
  std::optional<VideoFrame> convert(const FrameInput& in, std::string& error);

 private:
  bool convertYuv(const FrameInput& in, uint8_t* out, int outStride);
  static bool separatePlanesFit(const FrameInput& in);
  SwsContext* sws_ = nullptr;
  void* jpeg_ = nullptr;
  FramePool pool_;
};

}  // namespace tavelin::devices
