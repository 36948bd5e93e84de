// The banknote engraving's softening: one axis of a small Gaussian (standard deviation 0.75 pixel,
// taps out to 4) mixed into the picture by the strength, so that 0 keeps it and 1 blurs it fully.
#include "render/kernels/KernelList.h"
#include "render/kernels/BanknoteMath.h"

namespace tavelin::kernels::bodies {

void bn_soft(const gfx::GeneralTile& t) {
  constexpr int kTaps = 4;
  static const std::vector<float> gauss = banknote::gaussianTaps(0.75, kTaps);
  const double dx = t.args[0], dy = t.args[1];
  const bool horizontal = !(std::fabs(dy) > std::fabs(dx));
  const float s = banknote::argF(t.args[4], 0, 1);
  float w[kTaps + 1];
  for (int k = 0; k <= kTaps; ++k) w[k] = s * gauss[size_t(k)];
  w[0] += 1 - s;
  banknote::convolveSymmetric(t, w, kTaps, horizontal);
}

}  // namespace tavelin::kernels::bodies
