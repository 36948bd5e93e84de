// Frames as streams and devices send them, before they become pictures: pixel layouts, colour
// encodings, and where the planes of one frame really lie, every size checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavelin::media {

enum class FrameFormat { BGRA, BGRx, RGBA, RGBx, BGR24, YUY2, NV12, I420, MJPEG };

const char* frameFormatName(FrameFormat f);
bool isPlanar(FrameFormat f);  // NV12, I420
int planeCount(FrameFormat f);

// How Y'CbCr values encode colour.
enum class ColorMatrix { BT601, BT709, BT2020, SMPTE240M, FCC };
enum class ColorRange { Limited, Full };

// What a stream negotiated. Cameras that say nothing of colour send BT.601 at limited range.
struct VideoFormat {
  FrameFormat format = FrameFormat::BGRA;
  int width = 0;
  int height = 0;
  ColorMatrix matrix = ColorMatrix::BT601;
  ColorRange range = ColorRange::Limited;
  bool operator==(const VideoFormat&) const = default;
};

constexpr int kMaxFrameSide = 16384;

// One block of a frame's memory: `size` readable bytes from `data`; `stride` is the bytes from one
// row to the next (0: the sender did not say).
struct Plane {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int stride = 0;
};

// A frame as it came: its planes in the format's order (luma, then chroma). A planar frame sent in
// one block gives only the first: the chroma planes follow the luma in the same memory.
struct RawFrame {
  VideoFormat format;
  std::array<Plane, 3> planes{};
  int planeCount = 1;
};

// Bytes one row of the first plane takes without padding (0 for MJPEG).
int packedStride(FrameFormat f, int width);
// Bytes one row of a chroma plane takes without padding (0 for formats without one).
int chromaRowBytes(FrameFormat f, int width);
// Bytes of a frame in one block with luma rows of `stride` (0: packed) and chroma rows of half
// that; 0 for MJPEG or an impossible size. What producers of the tests and benchmarks write.
size_t blockBytes(FrameFormat f, int width, int height, int stride = 0);

// Where a plane's rows are: the first byte, the step between rows, how many, how long each is.
struct PlaneView {
  const uint8_t* data = nullptr;
  int stride = 0;
  int rows = 0;
  int rowBytes = 0;
};
struct FrameLayout {
  std::array<PlaneView, 3> planes{};
  int count = 0;
};

// The planes of a raw (not MJPEG) frame, each checked to lie inside the memory given. Strides left
// unsaid are the packed ones; the chroma of a one-block planar frame follows one of the common
// layouts, the one whose size is exactly the block's, else chroma rows of half the luma stride.
// Nothing, with `why`, when a size, stride or offset disagrees with that memory.
std::optional<FrameLayout> layoutOf(const RawFrame& frame, std::string& why);

}  // namespace tavelin::media
