// BGRA pictures into the 4:2:0 Y'CbCr planes video encoders take, BT.709 video range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavelin::media {

// The planes of one 4:2:0 frame: luma at full size, each chroma plane at half size both ways.
struct YuvPlanes {
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  ptrdiff_t yStride = 0, cbStride = 0, crStride = 0;
};

// Converts sRGB-encoded, opaque BGRA (top row first) of an even `width` and `height` into BT.709
// video-range planes: each luma sample from its pixel, each chroma sample from the mean of its
// 2×2 block. Alpha is ignored.
void bgraToYuv420(const uint8_t* bgra, ptrdiff_t rowBytes, int width, int height, const YuvPlanes& out);

}  // namespace tavelin::media
