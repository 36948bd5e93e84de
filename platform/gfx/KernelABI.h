// What a kernel body sees: plain structs and inline helpers only, so the kernel library can be
// built and loaded on its own. Pixels are working-space floats, premultiplied RGBA.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavelin::gfx {

// A colour kernel computes one row span at a time: pixels x0 … x0+n−1 of row y (pixel (x, y)
// covers [x, x+1] × [y, y+1], y counting up from the bottom). `in[i]` is the i-th picture
// argument's row at those same pixels (4 floats a pixel), `args` the scalar arguments in order
// (a number takes one slot, a 4-vector four), `out` the n output pixels. `user` is the
// per-application data a built-in filter passes (null for library kernels).
struct ColorSpan {
  int x0;
  int y;
  int n;
  const float* const* in;
  const double* args;
  float* out;
  const void* user;
};
using ColorKernelBody = void (*)(const ColorSpan&);

// A general kernel's input: any pixel inside the region of interest its rule gave. Reads outside
// the stored rectangle are clamped into it, so a kernel can never read out of bounds.
struct Sampler {
  const float* data;   // pixel (x0, y0) first; rows go up
  int x0, y0, width, height;
  ptrdiff_t stride;    // floats from one row to the next

  const float* pixel(int x, int y) const {
    x = std::clamp(x - x0, 0, width - 1);
    y = std::clamp(y - y0, 0, height - 1);
    return data + y * stride + ptrdiff_t(x) * 4;
  }
  // Bilinear sample at point (px, py) in picture coordinates (pixel centres at i + 0.5).
  void sample(double px, double py, float out[4]) const {
    double fx = px - 0.5, fy = py - 0.5;
    double ix = std::floor(fx), iy = std::floor(fy);
    float ax = float(fx - ix), ay = float(fy - iy);
    // NaN coordinates (from degenerate transforms) read the far outside, never UB.
    int x = std::isnan(ix) ? -1000000000 : int(std::clamp(ix, -1e9, 1e9));
    int y = std::isnan(iy) ? -1000000000 : int(std::clamp(iy, -1e9, 1e9));
    if (std::isnan(ax)) ax = 0;
    if (std::isnan(ay)) ay = 0;
    const float* p00 = pixel(x, y);
    const float* p10 = pixel(x + 1, y);
    const float* p01 = pixel(x, y + 1);
    const float* p11 = pixel(x + 1, y + 1);
    for (int c = 0; c < 4; ++c) {
      float top = p00[c] + (p10[c] - p00[c]) * ax;
      float bot = p01[c] + (p11[c] - p01[c]) * ax;
      out[c] = top + (bot - top) * ay;
    }
  }
};

// A general kernel writes one output tile: pixels x0 … x0+width−1 by y0 … y0+height−1.
// Row r of `out` is y0 + r.
struct GeneralTile {
  int x0, y0, width, height;
  float* out;
  ptrdiff_t stride;  // floats from one output row to the next
  const Sampler* in;  // one per picture argument, in order
  int inputCount;
  const double* args;
  const void* user;
};
using GeneralKernelBody = void (*)(const GeneralTile&);

// The kernel library exports one table of its kernels under this C symbol.
enum KernelKind : int { kColorKernel = 0, kGeneralKernel = 1 };
struct KernelEntry {
  const char* name;
  int kind;               // KernelKind
  const void* body;       // ColorKernelBody or GeneralKernelBody
  const char* signature;  // argument kinds in order: 'i' picture, 'f' number, 'v' 4-vector
};
extern "C" {
using KernelTableFn = const KernelEntry* (*)(int* count);
}
inline constexpr const char* kKernelTableSymbol = "tavelin_kernel_table";

// A kernel as its callers name it (render/kernels/KernelList.h): its table entry without the body.
template <KernelKind Kind>
struct KernelName {
  const char* name;
  const char* signature;
};
using ColorKernelName = KernelName<kColorKernel>;
using GeneralKernelName = KernelName<kGeneralKernel>;

}  // namespace tavelin::gfx
