// The face measurement merged into the refined depth: over the face rectangle the depth moves
// toward the face's own (masked like the rest), as far as the face's weight reaches. The depth
// network reads a face close up only coarsely, so it takes a quarter of the way.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

// in[0] (depth × mask, mask, detail, 1); in[1] (face depth, weight, 0, 1) where the face crop
// covers the pixel, transparent elsewhere (its edges partly covered).
TAVELIN_ROW_BODY void rl_face(const gfx::ColorSpan& s) {
  constexpr float kShare = 0.25f;
  const float* d = s.in[0];
  const float* f = s.in[1];
  for (int i = 0; i < s.n; ++i) {
    const float* p = d + 4 * i;
    const float* q = f + 4 * i;
    const float a = q[3];
    const float value = a > 0 ? q[0] / a : 0.0f;
    const float w = kShare * clamp01(q[1]);  // NaN reads as 0
    float* o = s.out + 4 * i;
    o[0] = p[0] + (value * p[1] - p[0]) * w;
    o[1] = p[1];
    o[2] = p[2];
    o[3] = p[3];
  }
}

}  // namespace tavelin::kernels::bodies
