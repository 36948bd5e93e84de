// Selective focus: the desenfoque layer's renderer and what one render derives from its
// parameters (pyramid depth, kernel arguments, regions of interest).
#pragma once

#include <array>

#include "model/FXSpec.h"
#include "platform/gfx/Kernel.h"

namespace tavelin {

// The blur of pyramid level L is about this many pixels times 2^(L−1).
inline constexpr double kFocusLevelUnit = 3.3;
inline constexpr int kFocusPyramidLevels = 7;

// What one render derives from the layer's parameters and the picture's extent.
struct FocusPlan {
  bool renders = false;  // false: the picture passes through unchanged
  gfx::Rect extent;      // the picture's
  double w = 0, h = 0, m = 0;  // size rounded to whole pixels, and its shorter side
  double blurPx = 0;
  int levels = 1;        // pyramid levels actually halved (the rest repeat the last)
  double fringePx = 0;
  double glowSigma = 0;  // of the brightened level 1, in that level's pixels
  // The level whose size the glow picture has (1 … 3; blurred there by the sigma scaled to it):
  // the coarsest where that sigma is still wide enough that the grid loses nothing visible.
  int glowLevel = 1;
  double glow = 0;
  // The kernel's vector arguments 9 … 13; the last one's third value is the glow picture's level.
  std::array<gfx::Vec4, 5> vectors{};
};
FocusPlan planFocus(const gfx::Rect& extent, const FXValues& params);

// The base and its seven pyramid levels: `levels` halvings, then the last repeated. Each level is
// also kept clamped to its extent, as the next level reads it, and as its blur before the crop,
// which dz_blur reads in place (it holds its reads to the level's extent itself).
struct FocusPyramid {
  gfx::Image clampedBase;
  std::array<gfx::Image, kFocusPyramidLevels> levels;
  std::array<gfx::Image, kFocusPyramidLevels> clamped;
  std::array<gfx::Image, kFocusPyramidLevels> uncropped;
};
FocusPyramid focusPyramid(const gfx::Image& base, int levels);

// dz_blur's region-of-interest rule: the base grown by the fringe, every other input whole.
// extents: levels 1 … 7, then the glow picture.
gfx::RoiRule focusRegionOfInterest(double fringePx, const std::array<gfx::Rect, 8>& extents);

// The picture with the layer's focus zone sharp and the rest blurred; covers the picture's
// extent with its size rounded to whole pixels.
gfx::Image renderDesenfoque(const gfx::Image& picture, const FXValues& params);

}  // namespace tavelin
