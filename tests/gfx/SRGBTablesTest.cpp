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

}  // namespace
}  // namespace tavelin::gfx
