// The arithmetic of a depth pass on its 518 × 392 grid: reading the model's planes, resampling the
// person mask, normalising the depth over the person, blending passes and measuring the face.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/gfx/Geometry.h"
#include "platform/vision/Plane.h"

namespace tavelin::depth {

// The grid: row by row, the first row the top of the frame.
inline constexpr int kWidth = 518;
inline constexpr int kHeight = 392;
inline constexpr size_t kCount = size_t(kWidth) * kHeight;  // 203056

// The depth plane as 203056 floats; empty unless it is 518 × 392 in 32- or 16-bit floats with
// every row inside its bytes (a plane of any other format or row length is refused, not read).
std::vector<float> readDepthPlane(const vision::Plane& plane);

// The 8-bit mask plane resampled bilinearly to w × h values in 0 … 1; empty when it has no bytes,
// is not 8-bit, or its rows do not fit its bytes.
std::vector<float> maskFloats(const vision::Plane& plane, int w, int h);

// What normalising one pass measured.
struct Normalisation {
  size_t samples = 0;   // values the percentiles came from
  bool overPerson = false;  // whether they were the masked ones
  float lo = 0, hi = 0;
};

// Every third value whose mask is above 0.5 (all every third value when fewer than 200 are, and
// only finite ones in either case) gives the 4 % and 98 % points lo and hi; each value becomes
// (d − lo) / max(hi − lo, 0.0001) held to 0 … 1.1, non-finite values 0. `mask` may be shorter
// than `d` (missing values count as unmasked).
Normalisation normalise(std::vector<float>& d, const std::vector<float>& mask);

// into[k] += (from[k] − into[k]) × weight, over the shorter of the two.
void blendInto(std::vector<float>& into, const std::vector<float>& from, float weight);

// The face crop's relief `fd` (203056 values) rescaled into the full frame's depth scale: the
// masked ellipse over the crop's middle sets the spread and the mean; 406112 (value, weight)
// values, or nothing when 200 or fewer samples are masked or their spread is 0.00001 or less.
// `hint` is normalised to the frame (origin at the bottom left), `extent` is the frame's.
std::optional<std::vector<float>> faceRelief(const std::vector<float>& fd, const std::vector<float>& depth,
                                             const std::vector<float>& mask, const gfx::Rect& hint,
                                             const gfx::Rect& extent);

// The pass rate for a requested rate: 10 a second unless it is above 0 and finite, and at most
// 30 a second.
double passRate(double hz);

}  // namespace tavelin::depth
