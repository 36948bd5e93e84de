// The colour cube's block kernel against a plain per-pixel trilinear lookup on the exact curves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/gfx/Filters.h"
#include "platform/gfx/SRGBTables.h"
#include "tests/gfx/GfxTestUtil.h"

namespace tavelin::gfx {
namespace {

using test::floats;
using test::renderRaw;

// One working-space pixel through the cube, the slow and obvious way.
std::array<float, 4> plainCube(const std::vector<float>& lut, int n, const float* p) {
  const float a = p[3];
  if (!(a > 0)) return {0, 0, 0, 0};
  int lo[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    float v = p[c] / a;
    if (!(v > 0)) v = 0;  // NaN too
    v = std::min(srgbEncode(std::min(v, 1.0f)), 1.0f) * float(n - 1);
    lo[c] = std::min(int(v), n - 2);
    f[c] = v - float(lo[c]);
  }
  auto at = [&](int dr, int dg, int db, int c) {
    return lut[((size_t(lo[2] + db) * n + size_t(lo[1] + dg)) * n + size_t(lo[0] + dr)) * 4 + c];
  };
  std::array<float, 4> out;
  for (int c = 0; c < 4; ++c) {
    float v = 0;
    for (int corner = 0; corner < 8; ++corner) {
      const int dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
      v += at(dr, dg, db, c) * (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    }
    out[c] = v;
  }
  const float alpha = a * out[3];
  for (int c = 0; c < 3; ++c) out[c] = srgbDecode(out[c]) * alpha;
  out[3] = alpha;
  return out;
}

// Sizes from the smallest cube up to a common one; entries reach below 0 and past the decode
// tables, pixels are opaque, translucent, clear, unbounded and not numbers. The row is wider than
// one block and one render chunk, and not a multiple of either.
TEST(ColorCube, BlockKernelMatchesThePlainLookup) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<std::array<float, 4>> special = {
      {0, 0, 0, 1},       {1, 1, 1, 1},       {0.5f, 0.2f, 0.9f, 1}, {0.1f, 0.05f, 0.2f, 0.25f},
      {0.3f, 0.3f, 0.3f, 0}, {0.2f, 0.1f, 0, -0.5f}, {0.2f, 0.1f, 0, nan}, {nan, 0.5f, 0.5f, 1},
      {inf, -inf, 0.5f, 1}, {2, -0.3f, 0.7f, 1}, {0.9f, 0.9f, 0.9f, 0.5f}, {1e-6f, 1e-5f, 2e-4f, 1}};
  for (int n : {2, 5, 33}) {
    SCOPED_TRACE(n);
    std::mt19937 rng{uint32_t(n)};
    std::uniform_real_distribution<float> entry(-0.2f, 1.2f), unit(0, 1);
    auto lut = std::make_shared<std::vector<float>>(size_t(n) * n * n * 4);
    for (size_t i = 0; i < lut->size(); ++i) (*lut)[i] = i % 4 == 3 ? 0.5f + unit(rng) / 2 : entry(rng);
    (*lut)[4] = 20;  // beyond the tables: the exact curve takes over
    (*lut)[9] = -3;
    const int w = 301;
    std::vector<float> px(size_t(w) * 4);
    for (int x = 0; x < w; ++x) {
      std::array<float, 4> c;
      if (size_t(x) < special.size()) {
        c = special[size_t(x)];
      } else {
        const float a = x % 3 == 0 ? 1.0f : unit(rng);
        c = {unit(rng) * a, unit(rng) * a, unit(rng) * a, a};
      }
      std::copy(c.begin(), c.end(), px.begin() + x * 4);
    }
    const Image img = floats(w, 1, px);
    const auto out = renderRaw(*colorCubeWithColorSpace(img, n, lut), img.extent());
    ASSERT_EQ(out.size(), px.size());
    for (int x = 0; x < w; ++x) {
      const auto want = plainCube(*lut, n, px.data() + x * 4);
      for (int c = 0; c < 4; ++c)
        ASSERT_NEAR(out[size_t(x) * 4 + c], want[size_t(c)], 2e-4f * std::max(1.0f, std::fabs(want[size_t(c)])))
            << "pixel " << x << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace tavelin::gfx
