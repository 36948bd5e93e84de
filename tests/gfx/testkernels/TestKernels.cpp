// A small kernel library for the loader tests: one colour kernel, one general kernel.
#include <algorithm>
#include <iterator>

#include "platform/gfx/KernelABI.h"

namespace {

using namespace tavelin::gfx;

// Every channel times args[0].
void testScale(const ColorSpan& s) {
  const float k = float(s.args[0]);
  for (int i = 0; i < 4 * s.n; ++i) s.out[i] = s.in[0][i] * k;
}

// Each output pixel is the input pixel one to its left.
void testShift(const GeneralTile& t) {
  for (int r = 0; r < t.height; ++r) {
    float* row = t.out + r * t.stride;
    for (int c = 0; c < t.width; ++c) {
      const float* p = t.in[0].pixel(t.x0 + c - 1, t.y0 + r);
      std::copy(p, p + 4, row + 4 * c);
    }
  }
}

const KernelEntry kTable[] = {
    {"test_scale", kColorKernel, reinterpret_cast<const void*>(&testScale), "if"},
    {"test_shift", kGeneralKernel, reinterpret_cast<const void*>(&testShift), "i"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KernelEntry* tavelin_kernel_table(int* count) {
  *count = int(std::size(kTable));
  return kTable;
}
