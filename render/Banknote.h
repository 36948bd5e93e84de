// The banknote engraving layer: the picture redrawn as an engraving, at a working size of at most
// 1920 pixels on the longer side and in sRGB-encoded values.
#pragma once

#include <optional>

#include "model/FXSpec.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Kernel.h"

namespace tavelin {

// The engraving's four kernels, made once; absent as a whole when any of them cannot be made.
struct BanknoteKernels {
  gfx::ColorKernel moments;
  gfx::GeneralKernel blur, soft, main;
};
const std::optional<BanknoteKernels>& banknoteKernels();

// How far a pass reads beyond the rectangle it produces, left/right and top/bottom.
struct BanknoteReach {
  double x = 0, y = 0;
  bool operator==(const BanknoteReach&) const = default;
};

// What one call derives from the picture's extent, the layer's parameters and the softening.
struct BanknotePlan {
  gfx::Rect extent;      // the input's
  double scale = 1;      // s: input to working size
  int width = 0;         // W
  int height = 0;        // H
  double blurRadius = 0;  // r
  BanknoteReach blurH, blurV, main, softH, softV;
  bool soften = false;
  double softStrength = 0;  // as the 32-bit float the kernel receives
  // The main kernel's vectors, in argument order.
  gfx::Vec4 size, tone, line, pattern, texture, hueSelection, accentControl, ink, paper, accent, mix, rect;
};

// Nothing when the picture passes through unchanged: an extent of width or height at most 1,
// empty, or infinite. Non-finite parameters take their defaults and every value is kept inside
// a range the kernels can draw.
std::optional<BanknotePlan> banknotePlan(const gfx::Rect& extent, const FXValues& params, double soft);

// The region-of-interest rule of a pass: the produced rectangle grown by its reach.
gfx::RoiRule banknoteRoi(const BanknoteReach& reach);

// The picture engraved, with the input's extent; the input itself when the kernels are missing,
// the picture passes through (see banknotePlan) or a pass yields nothing.
gfx::Image applyBanknote(const gfx::Image& image, const FXValues& params, double soft);
gfx::Image applyBanknote(const BanknoteKernels& kernels, const gfx::Image& image, const FXValues& params,
                         double soft);

}  // namespace tavelin
