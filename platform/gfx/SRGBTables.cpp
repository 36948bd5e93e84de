// Building the exact sRGB 8-bit tables once.
#include "platform/gfx/SRGBTables.h"

#include <bit>
#include <limits>

namespace tavelin::gfx {

const SRGBTables& SRGBTables::get() {
  static const SRGBTables tables = [] {
    SRGBTables t{};
    for (int k = 0; k < 256; ++k) {
      double v = k / 255.0;
      t.decode[k] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    for (int k = 0; k < 255; ++k) {
      double v = (k + 0.5) / 255.0;
      t.threshold[k] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    t.threshold[255] = std::numeric_limits<float>::infinity();
    int level = 0;
    for (int c = 0; c <= kCells; ++c) {
      float start = float(c) / kCells;
      while (level < 255 && start >= t.threshold[level]) ++level;
      t.cellLevel[c] = uint8_t(level);
    }
    for (int i = 0; i < kCurveSize; ++i) {
      double v = std::bit_cast<float>(kCurveBase + (uint32_t(i) << 15));
      t.encodeCurve[i] = float(v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
      t.decodeCurve[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return tables;
}

}  // namespace tavelin::gfx
