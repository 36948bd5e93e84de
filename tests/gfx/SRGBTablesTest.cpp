// The 8-bit encode and decode, and their row loops, against a plain count of the level
// thresholds below a value and the decode table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// The row encoders, vector and portable, agree with a plain count of the thresholds on every
// float of [2^-14, 1] (in debug builds every 97th, and every one within 4096 of a threshold), in
// either byte order.
TEST(SRGBTables, RowEncodersMatchThePlainCountOnEveryFloatOfTheUnit) {
  const SRGBTables& t = SRGBTables::get();
#ifdef NDEBUG
  constexpr uint32_t kStride = 1;
#else
  constexpr uint32_t kStride = 97;
#endif
  constexpr int kPixels = 4096;
  std::vector<float> rgba(kPixels * 4);
  std::vector<int> want(kPixels * 3);
  std::vector<uint8_t> out(kPixels * 4);
  const uint32_t first = std::bit_cast<uint32_t>(0x1p-14f), last = std::bit_cast<uint32_t>(1.0f);
  auto near = [&](uint32_t b, int k) {
    return k >= 0 && k < 255 && b - std::bit_cast<uint32_t>(t.threshold[k]) + 4096 <= 8192;
  };
  int level = 0;
  uint32_t b = first;
  while (b <= last) {
    int n = 0;
    for (; n < kPixels * 3 && b <= last; ++b) {
      const float v = std::bit_cast<float>(b);
      while (level < 255 && v >= t.threshold[level]) ++level;  // the values rise
      if ((b - first) % kStride != 0 && !near(b, level - 1) && !near(b, level)) continue;
      // Pixel n / 3 holds v in channel n % 3.
      rgba[size_t(n / 3 * 4 + n % 3)] = v;
      want[size_t(n)] = level;
      ++n;
    }
    for (; n % 3 != 0; ++n) {
      rgba[size_t(n / 3 * 4 + n % 3)] = 0;
      want[size_t(n)] = 0;
    }
    const int pixels = n / 3;
    for (int i = 0; i < pixels; ++i) rgba[size_t(i * 4 + 3)] = 1;
    for (bool widest : {true, false})
      for (bool bgr : {true, false}) {
        ASSERT_EQ(t.encodeOpaque8(rgba.data(), pixels, 1.0f, out.data(), bgr, widest), pixels);
        int wrong = -1;  // the first wrong byte (a loop of plain compares: a sweep this long)
        for (int i = 0; i < pixels * 3 && wrong < 0; ++i) {
          const int c = i % 3, at = i / 3 * 4 + (bgr ? 2 - c : c);
          if (out[size_t(at)] != want[size_t(i)] || out[size_t(i / 3 * 4 + 3)] != 255) wrong = i;
        }
        ASSERT_EQ(wrong, -1) << rgba[size_t(wrong / 3 * 4 + wrong % 3)] << (widest ? " widest" : " portable")
                             << (bgr ? " bgr" : " rgb");
      }
  }
}

// Out-of-unit values clamp as encode8 does, and a row encode stops at the first pixel that is not
// opaque enough, wherever it falls in a vector block.
TEST(SRGBTables, RowEncodersClampAndStopAtTheFirstTranslucentPixel) {
  const SRGBTables& t = SRGBTables::get();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> odd = {nan, -nan, -0.0f, -1e-30f, -inf, inf, 1.5f, 2.0f, 1e30f, 0x1p-20f, 0x1p-14f, 0.0f};
  const int n = 23;
  for (bool widest : {true, false})
    for (int stop = 0; stop <= n; ++stop) {
      std::vector<float> rgba(size_t(n) * 4);
      for (int i = 0; i < n * 4; ++i) rgba[size_t(i)] = i % 4 == 3 ? 1.0f : odd[size_t(i) % odd.size()];
      if (stop < n) rgba[size_t(stop) * 4 + 3] = stop % 2 ? nan : 0.999f;
      std::vector<uint8_t> out(size_t(n) * 4, 7);
      ASSERT_EQ(t.encodeOpaque8(rgba.data(), n, 0.9999f, out.data(), false, widest), stop) << widest;
      for (int i = 0; i < n * 4; ++i) {
        const uint8_t expected = i >= stop * 4 ? 7 : (i % 4 == 3 ? 255 : t.encode8(rgba[size_t(i)]));
        ASSERT_EQ(out[size_t(i)], expected) << i << " stop " << stop;
      }
    }
}

// The row decoders read decode[] for every level in every channel, in either byte order, and stop
// at the first pixel whose alpha is not 255.
TEST(SRGBTables, RowDecodersReadTheTableAndStopAtTheFirstTranslucentPixel) {
  const SRGBTables& t = SRGBTables::get();
  const int n = 257;
  for (bool widest : {true, false})
    for (bool bgr : {true, false})
      for (int stop : {n, 0, 1, 3, 4, 5, 130}) {
        std::vector<uint8_t> px(size_t(n) * 4);
        for (int i = 0; i < n; ++i) {
          px[size_t(i) * 4 + 0] = uint8_t(i);
          px[size_t(i) * 4 + 1] = uint8_t(i * 7 + 3);
          px[size_t(i) * 4 + 2] = uint8_t(255 - i);
          px[size_t(i) * 4 + 3] = i == stop ? 254 : 255;
        }
        std::vector<float> out(size_t(n) * 4, -1);
        ASSERT_EQ(t.decodeOpaque8(px.data(), n, out.data(), bgr, widest), stop);
        for (int i = 0; i < n; ++i) {
          const uint8_t* p = px.data() + i * 4;
          const float* o = out.data() + i * 4;
          if (i >= stop) {
            ASSERT_EQ(o[0], -1) << i;
            continue;
          }
          ASSERT_EQ(o[0], t.decode[p[bgr ? 2 : 0]]) << i;
          ASSERT_EQ(o[1], t.decode[p[1]]) << i;
          ASSERT_EQ(o[2], t.decode[p[bgr ? 0 : 2]]) << i;
          ASSERT_EQ(o[3], 1.0f) << i;
        }
      }
}

// The raw row loops, vector and portable, give each pixel's own scale-and-round: every byte in
// every channel on the way in; on the way out a sweep of the unit with each level's rounding
// edge and the floats either side of it, values past the ends, NaN and infinities, stopping at
// the first pixel that is not opaque enough.
TEST(SRGBTables, RawRowLoopsMatchTheScaleAndRoundOfEachPixel) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> values = {nan, -nan, -inf, inf, -0.0f, 0.0f, -1e-30f, 1.0f, 1.5f, 1e30f};
  for (int k = 0; k < 256; ++k) {
    const float edge = (float(k) + 0.5f) / 255;
    values.insert(values.end(), {edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 2.0f), float(k) / 255});
  }
  for (int i = 0; i <= 30000; ++i) values.push_back(-0.01f + 1.02f * float(i) / 30000);
  const int n = int(values.size() + 2) / 3;
  std::vector<float> rgba(size_t(n) * 4, 0.0f);
  for (size_t i = 0; i < values.size(); ++i) rgba[i / 3 * 4 + i % 3] = values[i];
  for (int i = 0; i < n; ++i) rgba[size_t(i) * 4 + 3] = 1;
  const int stop = n - 5;
  rgba[size_t(stop) * 4 + 3] = 0.5f;
  std::vector<uint8_t> px(size_t(256) * 4);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 4; ++c) px[size_t(i) * 4 + size_t(c)] = c == 3 ? 255 : uint8_t(i * (c + 1) * 37 + c);
  px[size_t(201) * 4 + 3] = 0;
  for (bool widest : {true, false})
    for (bool bgr : {true, false}) {
      std::vector<uint8_t> out(size_t(n) * 4, 7);
      ASSERT_EQ(SRGBTables::encodeRawOpaque8(rgba.data(), n, 0.9999f, out.data(), bgr, widest), stop);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
          const float v = rgba[size_t(i) * 4 + size_t(c)];
          const uint8_t plain = c == 3 ? 255 : uint8_t((v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * 255 + 0.5f);
          const int at = c == 3 ? 3 : (bgr ? 2 - c : c);
          ASSERT_EQ(out[size_t(i) * 4 + size_t(at)], i < stop ? plain : 7) << v << " pixel " << i << " widest " << widest;
        }
      std::vector<float> in(size_t(256) * 4, -1);
      ASSERT_EQ(SRGBTables::decodeRawOpaque8(px.data(), 256, in.data(), bgr, widest), 201);
      for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c) {
          const int from = c == 3 ? 3 : (bgr ? 2 - c : c);
          const float plain = c == 3 ? 1.0f : px[size_t(i) * 4 + size_t(from)] * (1.0f / 255);
          ASSERT_EQ(in[size_t(i) * 4 + size_t(c)], i < 201 ? plain : -1.0f) << i << " widest " << widest;
        }
    }
}

}  // namespace
}  // namespace tavelin::gfx
