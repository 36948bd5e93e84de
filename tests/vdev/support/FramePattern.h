// The frames the tests' feeder sends: every byte follows from the frame's number, so a reader can
// tell which frame it got and check it byte for byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/vdev/DeviceContract.h"

namespace tavelin::testing {

inline constexpr uint8_t kPatternMark = 0x5A;  // the first pixel's alpha; the placeholder's is 255

// Pixel (x, y) of frame n; the first pixel carries n itself.
inline void fillPattern(uint8_t* frame, int stride, uint32_t n, bool firstRowOnly = false) {
  const int rows = firstRowOnly ? 1 : vdev::kHeight;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = frame + size_t(y) * size_t(stride);
    for (int x = 0; x < vdev::kWidth; ++x) {
      row[x * 4 + 0] = uint8_t(x + n);
      row[x * 4 + 1] = uint8_t(y + 3 * n);
      row[x * 4 + 2] = uint8_t((x >> 3) ^ (y >> 2) ^ n);
      row[x * 4 + 3] = 255;
    }
  }
  frame[0] = uint8_t(n);
  frame[1] = uint8_t(n >> 8);
  frame[2] = uint8_t(n >> 16);
  frame[3] = kPatternMark;
}

// The number a frame of the pattern says it is; nothing for anything else.
inline std::optional<uint32_t> patternNumber(const uint8_t* frame) {
  if (frame[3] != kPatternMark) return std::nullopt;
  return uint32_t(frame[0]) | uint32_t(frame[1]) << 8 | uint32_t(frame[2]) << 16;
}

// Whether a frame is pattern frame `n`, every byte of it.
inline bool isPatternFrame(const uint8_t* frame, int stride, uint32_t n) {
  static thread_local std::vector<uint8_t> expected;
  expected.resize(vdev::kFrameBytes);
  fillPattern(expected.data(), vdev::kStride, n);
  for (int y = 0; y < vdev::kHeight; ++y)
    if (std::memcmp(frame + size_t(y) * size_t(stride), expected.data() + size_t(y) * vdev::kStride,
                    vdev::kStride) != 0)
      return false;
  return true;
}

}  // namespace tavelin::testing
