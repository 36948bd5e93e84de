// The banknote moments' blur: one axis of a separable Gaussian of standard deviation 0.75 r with
// taps out to 2r + 1, inside the 2r + 2 pixels the caller's region of interest gives; also the
// separable pass that the softening shares.
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/BanknoteMath.h"

namespace tavelin::kernels {

namespace banknote {

namespace {

// o = w0 · c + Σ wk · (plus[k] + minus[k]), over n floats, a block at a time in a local sum
// (which cannot alias the rows, so every loop vectorises).
// Jamming the block and tap loops together would leave the inner loops scalar.
__attribute__((optimize("no-loop-unroll-and-jam"))) TAVELIN_ROW_BODY void symmetricRow(float* o, const float* const* plus, const float* const* minus, const float* c,
                                   const float* w, int taps, int n) {
  constexpr int kBlock = 128;
  for (int i0 = 0; i0 < n; i0 += kBlock) {
    const int m = std::min(kBlock, n - i0);
    float sum[kBlock];
    for (int j = 0; j < m; ++j) sum[j] = w[0] * c[i0 + j];
    for (int k = 1; k <= taps; ++k) {
      const float *a = plus[k] + i0, *b = minus[k] + i0;
      const float wk = w[k];
      for (int j = 0; j < m; ++j) sum[j] += wk * (a[j] + b[j]);
    }
    std::copy_n(sum, m, o + i0);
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
