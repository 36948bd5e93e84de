// Building the exact sRGB 8-bit tables once.
#include "platform/gfx/SRGBTables.h"

#include <array>
#include <bit>
#include <cstddef>
#include <limits>

namespace tavelin::gfx {

namespace {

// The same steps as encode8, each over a block in its own loop; only the table reads stay scalar.
template <bool kBGR>
[[gnu::always_inline]] inline void encodeOpaqueRow(const SRGBTables& t, const float* rgba, int n, uint8_t* out) {
  constexpr int kBlock = 64;
  alignas(32) float value[3][kBlock], bound[3][kBlock];
  alignas(32) int32_t cell[3][kBlock], level[3][kBlock];
  for (int x = 0; x < n; x += kBlock) {
    const int m = std::min(kBlock, n - x);
    const float* s = rgba + ptrdiff_t(x) * 4;
    uint8_t* o = out + ptrdiff_t(x) * 4;
    for (int i = 0; i < m; ++i)
      for (int c = 0; c < 3; ++c) {
        float v = s[i * 4 + c];
        v = v > 0 ? v : 0.0f;  // NaN too
        v = v < 1 ? v : 1.0f;
        value[c][i] = v;
        cell[c][i] = int(v * SRGBTables::kCells);
      }
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < m; ++i) {
        const int l = t.cellLevel[cell[c][i]];
        level[c][i] = l;
        bound[c][i] = t.threshold[l];
      }
    for (int i = 0; i < m; ++i) {
      uint8_t k[3];
      for (int c = 0; c < 3; ++c) {
        const uint32_t below = std::bit_cast<uint32_t>(value[c][i] - bound[c][i]) >> 31;
        k[c] = uint8_t(level[c][i] + 1 - int(below));
      }
      o[i * 4 + 0] = k[kBGR ? 2 : 0];
      o[i * 4 + 1] = k[1];
      o[i * 4 + 2] = k[kBGR ? 0 : 2];
      o[i * 4 + 3] = 255;
    }
  }
}

using OpaqueRow = void (*)(const SRGBTables&, const float*, int, uint8_t*);

template <bool kBGR>
void opaqueDefault(const SRGBTables& t, const float* rgba, int n, uint8_t* out) {
  encodeOpaqueRow<kBGR>(t, rgba, n, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <bool kBGR>
[[gnu::target("avx2,fma")]] void opaqueAVX2(const SRGBTables& t, const float* rgba, int n, uint8_t* out) {
  encodeOpaqueRow<kBGR>(t, rgba, n, out);
}
#endif

// The row encoders for this processor, BGR first, chosen once.
const std::array<OpaqueRow, 2>& opaqueRows() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const std::array<OpaqueRow, 2> rows = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                                   ? std::array<OpaqueRow, 2>{opaqueAVX2<true>, opaqueAVX2<false>}
                                                   : std::array<OpaqueRow, 2>{opaqueDefault<true>, opaqueDefault<false>};
#else
  static const std::array<OpaqueRow, 2> rows{opaqueDefault<true>, opaqueDefault<false>};
#endif
  return rows;
}

}  // namespace

void SRGBTables::encodeOpaque8(const float* rgba, int n, uint8_t* out, bool bgr) const {
  opaqueRows()[bgr ? 0 : 1](*this, rgba, n, out);
}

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
