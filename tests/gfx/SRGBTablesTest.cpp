// The 8-bit export encode against a plain count of the level thresholds below a value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx {
namespace {

TEST(SRGBTables, Encode8CountsTheThresholdsBelow) {
  const SRGBTables& t = SRGBTables::get();
  auto plain = [&](float v) {
    if (!(v > 0)) return 0;
    int level = 0;
    while (level < 255 && v >= t.threshold[level]) ++level;
    return level;
  };
  std::vector<float> values = {0.0f, -0.0f, -1e-30f, 1.0f, 1.5f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min()};
  for (int k = 0; k < 255; ++k)  // each threshold and the floats either side of it
    values.insert(values.end(), {t.threshold[k], std::nextafter(t.threshold[k], 0.0f),
                                 std::nextafter(t.threshold[k], 2.0f)});
  for (int i = 0; i <= 200000; ++i) values.push_back(-0.05f + 1.1f * float(i) / 200000);
  for (float v : values) ASSERT_EQ(int(t.encode8(v)), plain(v)) << v;
}

// The block encode of opaque rows agrees with encode8 a channel at a time, in either byte order,
// over a row longer than one block and not a multiple of it.
TEST(SRGBTables, OpaqueRowEncodeMatchesEncode8) {
  const SRGBTables& t = SRGBTables::get();
  const int n = 150;
  std::vector<float> rgba(size_t(n) * 4);
  for (int i = 0; i < n * 4; ++i) rgba[size_t(i)] = i % 4 == 3 ? 1.0f : -0.1f + 1.2f * float((i * 7919) % 1000) / 999;
  rgba[0] = std::numeric_limits<float>::quiet_NaN();
  rgba[1] = t.threshold[100];
  rgba[2] = std::nextafter(t.threshold[100], 0.0f);
  rgba[4] = std::numeric_limits<float>::infinity();
  for (bool bgr : {true, false}) {
    std::vector<uint8_t> out(size_t(n) * 4);
    t.encodeOpaque8(rgba.data(), n, out.data(), bgr);
    for (int i = 0; i < n; ++i) {
      const float* p = rgba.data() + i * 4;
      const uint8_t* o = out.data() + i * 4;
      ASSERT_EQ(o[bgr ? 2 : 0], t.encode8(p[0])) << i;
      ASSERT_EQ(o[1], t.encode8(p[1])) << i;
      ASSERT_EQ(o[bgr ? 0 : 2], t.encode8(p[2])) << i;
      ASSERT_EQ(o[3], 255) << i;
    }
  }
}

}  // namespace
}  // namespace tavelin::gfx
