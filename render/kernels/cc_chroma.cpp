// Chromatic aberration: red sampled a little further out from the centre and blue a little further
// in, the shift growing with the distance from the centre, as a simple lens fringes.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

void cc_chroma(const gfx::GeneralTile& t) {
  const gfx::Sampler& in = t.in[0];
  const double amount = t.args[0];
  const double cx = t.args[1], cy = t.args[2];
  // At 1 the corners of a 1280-wide frame fringe by about 6 pixels.
  const double shift = 0.008 * amount;
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const double vy = py - cy;
    for (int i = 0; i < t.width; ++i) {
      const double px = t.x0 + i + 0.5;
      const double vx = px - cx;
      float red[4], blue[4];
      in.sample(cx + vx * (1 + shift), cy + vy * (1 + shift), red);
      in.sample(cx + vx * (1 - shift), cy + vy * (1 - shift), blue);
      const float* g = in.pixel(t.x0 + i, t.y0 + r);
      // Keep each channel's own coverage so that edges stay premultiplied.
      float a = g[3];
      float rr = red[3] > 0 ? red[0] / red[3] * a : 0;
      float bb = blue[3] > 0 ? blue[2] / blue[3] * a : 0;
      o[4 * i + 0] = rr;
      o[4 * i + 1] = g[1];
      o[4 * i + 2] = bb;
      o[4 * i + 3] = a;
    }
  }
}

}  // namespace tavelin::kernels::bodies
