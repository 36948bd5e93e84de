// Compares a rendered picture with its stored expected picture, tests/fixtures/expected/<area>/
// <name>.png, within a tolerance; on failure the actual picture and a diff image go to
// build/test-output/<area>/. scripts/regen-expected.sh rewrites the expected pictures after a
// deliberate change (TAVELIN_REGEN_EXPECTED=1); they are looked at, never edited by hand.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "platform/gfx/Geometry.h"
#include "platform/gfx/Image.h"

namespace tavelin::test {

// Rendering may differ by a level here and there between builds (vector widths, fused
// multiply-adds); anything a person would see as a change exceeds this.
struct PictureTolerance {
  int levels = 2;                 // per channel, out of 255
  double outlierFraction = 0.001;  // of the pixels, which may differ by more
};

// The picture rendered over `rect` as 8-bit sRGB RGBA against the expected picture.
::testing::AssertionResult matchesExpectedPicture(const gfx::Image& picture, const gfx::Rect& rect,
                                                  std::string_view area, std::string_view name,
                                                  PictureTolerance tolerance = {});

}  // namespace tavelin::test
