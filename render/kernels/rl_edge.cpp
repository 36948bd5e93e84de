// The person's edge firmed up after the blurs and the guided filter: the mask passes through a
// smooth step, and the masked depth and detail follow it.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

// in[0] (depth × mask, mask, detail × mask, 1); args: the mask levels that become 0 and 1.
TAVELIN_ROW_BODY void rl_edge(const gfx::ColorSpan& s) {
  const float lo = float(s.args[0]), hi = float(s.args[1]);
  const bool ordered = hi > lo;  // NaN or an empty step leave the mask as it is
  const float* d = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    const float* p = d + 4 * i;
    const float m = p[1];
    const float edged = ordered ? smoothstep(lo, hi, m) : clamp01(m);
    const float k = m > 1e-4f ? edged / m : 0.0f;
    float* o = s.out + 4 * i;
    o[0] = p[0] * k;
    o[1] = edged;
    o[2] = p[2] * k;
    o[3] = p[3];
  }
}

}  // namespace tavelin::kernels::bodies
