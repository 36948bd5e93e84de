// Chiaroscuro: a pool of warm light on the face (or where a face usually sits), the face exposed
// towards a set brightness from the mean skin luma, and the surroundings sunk into deep shadow.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_chiaro(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float* meanMask = s.in[1];
  const float* meanSkinLuma = s.in[2];
  const float amount = float(s.args[0]);
  const double* ext = s.args + 1;
  const double* face = s.args + 5;
  const double w = ext[2] > 0 ? ext[2] : 1, h = ext[3] > 0 ? ext[3] : 1;
  const double cx = ext[0] + face[0] * w, cy = ext[1] + face[1] * h;
  const float weight = clamp01(float(face[3]));
  // Without a confident face the pool is wider, so a guessed position lights more than a face.
  const double radius = std::max(std::fabs(face[2]) * h * (1.6 - 0.6 * weight), 1.0);
  const double inv = 1.0 / radius;
  const float dy = float((s.y + 0.5 - cy) * inv);
  // Across the row the distance steps in floats from each pixel's own column.
  const float invf = float(inv), dx0 = float((0.5 - cx) * inv);
  float* const out = s.out;
  const int n = s.n, x0 = s.x0;
  for (int i = 0; i < n; ++i) {
    const float* p = in + 4 * i;
    float* o = out + 4 * i;
    Perceptual e = loadPerceptual(p);
    // Mean skin brightness; a frame without skin gets a middle value and so little lift.
    float mm = meanMask[4 * i], ml = meanSkinLuma[4 * i + 1];
    bool hasSkin = mm > 0.005f && ml > 0;
    float skinLuma = hasSkin ? ml / (hasSkin ? mm : 1.0f) : 0.55f;
    float gain = std::clamp(0.62f / std::max(skinLuma, 0.05f), 0.85f, 1.3f);
    float dx = float(x0 + i) * invf + dx0;
    float d = std::sqrt(dx * dx + dy * dy);
    float light = 1 - smoothstep(0.5f, 1.8f, d);
    float k = (1 - 0.55f * amount * (1 - light)) * (1 + (gain - 1) * amount * light);
    float deepen = 0.35f * amount * (1 - light);
    float warm = 0.05f * amount * light;
    float c[3] = {e.r * k * (1 + warm), e.g * k, e.b * k * (1 - warm)};
    for (float& v : c) v -= v > 0 && v < 1 ? deepen * v * (1 - v) : 0.0f;
    e.r = c[0];
    e.g = c[1];
    e.b = c[2];
    storeCovered(o, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
