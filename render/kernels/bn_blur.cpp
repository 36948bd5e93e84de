// The banknote moments' blur: one axis of a separable Gaussian of standard deviation 0.75 r with
// taps out to 2r + 1, inside the 2r + 2 pixels the caller's region of interest gives; also the
// separable pass that the softening shares.
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/BanknoteMath.h"

namespace tavelin::kernels {

namespace banknote {

namespace {

using Floats8 = float __attribute__((vector_size(32)));

// o = w0 · c + Σ wk · (plus[k] + minus[k]), over n floats. Blocks of 16 floats keep their sums
// in registers over all the taps, so a tap costs two loads and no store. The vectors are moved
// with memcpy in place (no helper calls), since each processor-specific build of the body passes
// vectors its own way.
TAVELIN_ROW_BODY void symmetricRow(float* o, const float* const* plus, const float* const* minus, const float* c,
                                   const float* w, int taps, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    Floats8 a0, a1, u0, u1, d0, d1;
    __builtin_memcpy(&a0, c + i, sizeof a0);
    __builtin_memcpy(&a1, c + i + 8, sizeof a1);
    a0 *= w[0];
    a1 *= w[0];
    for (int k = 1; k <= taps; ++k) {
      const float *up = plus[k] + i, *down = minus[k] + i;
      __builtin_memcpy(&u0, up, sizeof u0);
      __builtin_memcpy(&u1, up + 8, sizeof u1);
      __builtin_memcpy(&d0, down, sizeof d0);
      __builtin_memcpy(&d1, down + 8, sizeof d1);
      a0 += w[k] * (u0 + d0);
      a1 += w[k] * (u1 + d1);
    }
    __builtin_memcpy(o + i, &a0, sizeof a0);
    __builtin_memcpy(o + i + 8, &a1, sizeof a1);
  }
  for (; i < n; ++i) {
    float sum = w[0] * c[i];
    for (int k = 1; k <= taps; ++k) sum += w[k] * (plus[k][i] + minus[k][i]);
    o[i] = sum;
  }
}

}  // namespace

void convolveSymmetric(const gfx::GeneralTile& t, const float* w, int taps, bool horizontal) {
  if (t.width <= 0 || t.height <= 0 || t.inputCount < 1) return;
  const gfx::Sampler& in = t.in[0];
  const int n = t.width * 4;
  std::vector<const float*> plus(size_t(taps) + 1), minus(size_t(taps) + 1);
  if (horizontal) {
    std::vector<float> buf(size_t(t.width + 2 * taps) * 4);
    for (int r = 0; r < t.height; ++r) {
      const float* c = rowSpan(in, t.x0 - taps, t.y0 + r, t.width + 2 * taps, buf.data()) + 4 * taps;
      for (int k = 1; k <= taps; ++k) {
        plus[size_t(k)] = c + 4 * k;
        minus[size_t(k)] = c - 4 * k;
      }
      symmetricRow(t.out + r * t.stride, plus.data(), minus.data(), c, w, taps, n);
    }
    return;
  }
  // Along y each tap is a row of its own; rows outside the sampler's memory are gathered.
  const bool inside = t.x0 >= in.x0 && t.x0 + t.width <= in.x0 + in.width;
  std::vector<float> buf(inside ? 0 : size_t(2 * taps + 1) * size_t(n));
  auto row = [&](int y, int slot) { return rowSpan(in, t.x0, y, t.width, buf.data() + size_t(slot) * size_t(n)); };
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    const float* c = row(y, 0);
    for (int k = 1; k <= taps; ++k) {
      plus[size_t(k)] = row(y + k, 2 * k - 1);
      minus[size_t(k)] = row(y - k, 2 * k);
    }
    symmetricRow(t.out + r * t.stride, plus.data(), minus.data(), c, w, taps, n);
  }
}

// Normalised Gaussian taps w[0 … taps] of standard deviation sigma.
std::vector<float> gaussianTaps(double sigma, int taps) {
  std::vector<double> d(size_t(taps) + 1);
  double sum = 0;
  for (int k = 0; k <= taps; ++k) {
    d[size_t(k)] = std::exp(-0.5 * double(k) * double(k) / (sigma * sigma));
    sum += k == 0 ? d[0] : 2 * d[size_t(k)];
  }
  std::vector<float> w(d.size());
  for (size_t k = 0; k < d.size(); ++k) w[k] = float(d[k] / sum);
  return w;
}

}  // namespace banknote

namespace bodies {

// Along x when |direction.x| ≥ |direction.y|, else along y; the radius is that component's size.
void bn_blur(const gfx::GeneralTile& t) {
  const double dx = t.args[0], dy = t.args[1];
  const bool horizontal = !(std::fabs(dy) > std::fabs(dx));
  const double r = banknote::argIn(horizontal ? std::fabs(dx) : std::fabs(dy), 0, 256, 0);
  const int taps = int(std::floor(2 * r + 1));
  const auto w = r > 0.05 ? banknote::gaussianTaps(0.75 * r, taps) : std::vector<float>{1.0f};
  banknote::convolveSymmetric(t, w.data(), int(w.size()) - 1, horizontal);
}

}  // namespace bodies

}  // namespace tavelin::kernels
