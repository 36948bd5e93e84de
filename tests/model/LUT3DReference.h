// References for applying a 3D LUT to BGRA8 frames: FFmpeg's lut3d filter and a plain loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/FFmpegFilterGraph.h"

namespace tavelin::testing {

// FFmpeg's lut3d filter (trilinear) over BGRA frames of one size.
class FFmpegLUT3D : public FFmpegFilterGraph {
 public:
  FFmpegLUT3D(const std::filesystem::path& cube, int width, int height, int threads)
      : FFmpegFilterGraph({{"lut3d", {{"file", cube.string()}, {"interp", "trilinear"}}}}, width, height, threads) {}
};

// The standard reading of a 3D LUT on sRGB-encoded BGRA8: trilinear, red index fastest; the
// result in 0 … 1 per channel (B, G, R), before rounding.
inline void trilinearPixel(const float* cube, int n, const uint8_t* bgra, float out[3]) {
  float pos[3] = {bgra[2] / 255.0f * (n - 1), bgra[1] / 255.0f * (n - 1), bgra[0] / 255.0f * (n - 1)};
  int i0[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    i0[k] = std::min(static_cast<int>(pos[k]), n - 2);
    f[k] = pos[k] - i0[k];
  }
  float rgb[3] = {0, 0, 0};
  for (int dz = 0; dz < 2; ++dz) {
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const float w = (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2]);
        const float* e = cube + 4 * ((i0[0] + dx) + n * ((i0[1] + dy) + size_t(n) * (i0[2] + dz)));
        for (int k = 0; k < 3; ++k) rgb[k] += w * e[k];
      }
    }
  }
  out[0] = std::clamp(rgb[2], 0.0f, 1.0f);
  out[1] = std::clamp(rgb[1], 0.0f, 1.0f);
  out[2] = std::clamp(rgb[0], 0.0f, 1.0f);
}

inline float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
inline float linearToSRGB(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

}  // namespace tavelin::testing
