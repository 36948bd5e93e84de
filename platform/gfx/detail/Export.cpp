// Export rows and direct byte copies.
#include "platform/gfx/detail/Export.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gfx/Context.h"
#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx::detail {

namespace {
// Alpha this close to 1 is opaque to 8 bits: unpremultiplying would move a colour by under a
// hundredth of a level, so blends whose weights sum to 1 in float take the fast path too.
constexpr float kOpaque = 1 - 2e-5f;

}  // namespace

// Takes four premultiplied floats a pixel. The 8-bit formats divide by alpha before the curve,
// because the sRGB curve applies to the plain colour, and multiply back if the destination is
// premultiplied. Without the sRGB tag the values skip the curve.
void exportRow(const float* s, int n, const BitmapView& d, ColorTag tag, uint8_t* row) {
  const SRGBTables& t = SRGBTables::get();
  bool srgb = tag == ColorTag::sRGB;
  switch (d.format) {
    case PixelFormat::BGRA8:
    case PixelFormat::RGBA8: {
      const bool bgr = d.format == PixelFormat::BGRA8;
      // Red and blue trade bytes 0 and 2 between the two orders; green stays at 1 and alpha at 3.
      const int ri = bgr ? 2 : 0, bi = 2 - ri;
      uint8_t* o = row;
      for (int i = 0; i < n; ++i, s += 4, o += 4) {
        if (s[3] >= kOpaque) {  // an opaque run, a block at a time: encoded, or raw values scaled and rounded
          const int run = srgb ? t.encodeOpaque8(s, n - i, kOpaque, o, bgr)
                               : SRGBTables::encodeRawOpaque8(s, n - i, kOpaque, o, bgr);
          // The loop header steps once more, so a run of 5 pixels advances by 4 here. This relies
          // on run being at least 1.
          i += run - 1;
          s += (run - 1) * 4;
          o += (run - 1) * 4;
          continue;
        }
        float a = std::clamp(s[3], 0.0f, 1.0f);
        if (!(a > 0)) {  // NaN alpha lands here too
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        // Translucent: opaque pixels went through the runs above.
        int a8 = int(a * 255 + 0.5f);
        uint8_t c[3];
        float inv = 1.0f / a;
        for (int k = 0; k < 3; ++k) {
          float lin = std::clamp(s[k] * inv, 0.0f, 1.0f);
          if (!d.premultiplied) {
            c[k] = srgb ? t.encode8(lin) : uint8_t(lin * 255 + 0.5f);
          } else {
            float e = srgb ? t.encodeFast(lin) : lin;
            // Scales by the rounded alpha byte and caps the colour at it, since a premultiplied
            // colour may not exceed its alpha. Alpha 0.5 gives a8 = 128, and e = 0.5 then gives
            // 64.
            c[k] = uint8_t(std::min(float(a8), e * a8 + 0.5f));
          }
        }
        o[ri] = c[0];
        o[1] = c[1];
        o[bi] = c[2];
        o[3] = uint8_t(a8);
      }
      break;
    }
    case PixelFormat::RGBAf: {
      float* o = reinterpret_cast<float*>(row);
      for (int i = 0; i < n; ++i, s += 4, o += 4) {
        float a = s[3];
        if (!srgb) {
          // At zero alpha the colour is stored undivided, which avoids a division by zero.
          float k = d.premultiplied || a == 0 ? 1.0f : 1.0f / a;
          o[0] = s[0] * k;
          o[1] = s[1] * k;
          o[2] = s[2] * k;
        } else {
          // Zero alpha makes the curve's input 0 for finite colours instead of dividing by zero.
          float inv = a != 0 ? 1.0f / a : 0.0f;
          float k = d.premultiplied ? a : 1.0f;
          for (int c = 0; c < 3; ++c) o[c] = t.encodeFast(s[c] * inv) * k;
        }
        o[3] = a;
      }
      break;
    }
    // The single-channel formats take the first component as it stands, without dividing by alpha.
    case PixelFormat::R8:
      for (int i = 0; i < n; ++i, s += 4)
        row[i] = srgb ? t.encode8(s[0]) : uint8_t(std::clamp(s[0], 0.0f, 1.0f) * 255 + 0.5f);
      break;
    case PixelFormat::Rf: {
      float* o = reinterpret_cast<float*>(row);
      for (int i = 0; i < n; ++i, s += 4) o[i] = srgb ? t.encodeFast(s[0]) : s[0];
      break;
    }
  }
}

namespace {

// Swaps bytes 0 and 2 of every 4 over a whole-vector prefix of [0, n); returns how far it got.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int64_t swapRedBlueAVX2(const uint8_t* s, uint8_t* o, int64_t n) {
  // The shuffle works within each 16-byte half, so the pattern is given twice.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int64_t i = 0;
  // Handles 8 pixels a step and leaves the rest to the caller: n = 44 returns 32, with 3 pixels to
  // go.
  for (; i + 32 <= n; i += 32) {
    __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_shuffle_epi8(px, order));
  }
  return i;
}
#endif

int64_t swapRedBlue(const uint8_t* s, uint8_t* o, int64_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return swapRedBlueAVX2(s, o, n);
#endif
  int64_t i = 0;
#ifdef __SSE2__
  // Bytes 1 and 3 stay put while 0 and 2 cross by 16-bit shifts: 0x44332211 becomes 0x44112233.
  const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  for (; i + 16 <= n; i += 16) {
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i r = _mm_or_si128(_mm_and_si128(px, keep), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 16), low),
                                                                    _mm_slli_epi32(_mm_and_si128(px, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), r);
  }
#endif
  return i;
}

}  // namespace

// Each refusal comes before the first write, so on false the destination is untouched.
bool copyDirect(const Node& root, const IRect& out, const BitmapView& d, ColorTag tag, Device& device) {
  DirectPixels src;
  if (!root.directPixels(out, src)) return false;
  const BitmapView& v = src.view;
  auto is8 = [](PixelFormat f) { return f == PixelFormat::BGRA8 || f == PixelFormat::RGBA8; };
  // Bytes are moved without any conversion, so curve tag and alpha form must agree; only the
  // channel order may differ.
  if (!is8(v.format) || !is8(d.format) || src.tag != tag || v.premultiplied != d.premultiplied) return false;
  const bool swap = v.format != d.format;
  // Bound by memory: one thread keeps up until frames get large.
  const int64_t rows = out.height();
  // One band per 2^21 pixels: 1920×1080 gives 0, raised to 1, and 3840×2160 gives 3. `out` needs
  // at least one row, or the clamp's bounds would cross.
  const int64_t bands = std::clamp<int64_t>(out.area() >> 21, 1, rows);
  device.parallelFor(int(bands), [&](int b) {
    // Neighbouring bands compute their shared edge alike, so no row is missed or copied twice: 10
    // rows in 3 bands split at 0, 3, 6 and 10.
    const int64_t y0 = out.y0 + rows * b / bands, y1 = out.y0 + rows * (b + 1) / bands;
    for (int64_t y = y1 - 1; y >= y0; --y) {  // memory order: top row first
      // y runs up but memory starts at the top row: in a source 100 high, y = 99 is row 0. The
      // destination's first row and column are the top left of `out`, so it takes no x offset.
      const uint8_t* s = static_cast<const uint8_t*>(v.data) + v.rowBytes * (v.height - 1 - y) + out.x0 * 4;
      uint8_t* o = static_cast<uint8_t*>(d.data) + d.rowBytes * (out.y1 - 1 - y);
      const int64_t n4 = out.width() * 4;
      if (!swap) {
        std::memcpy(o, s, size_t(n4));
        continue;
      }
      int64_t i = swapRedBlue(s, o, n4);
      // Finishes the pixels short of a full vector. The vector steps are whole pixels, so i is
      // still a multiple of 4.
      for (; i < n4; i += 4) {
        uint32_t px;
        std::memcpy(&px, s + i, 4);
        px = (px & 0xFF00FF00u) | ((px >> 16) & 0xFFu) | ((px & 0xFFu) << 16);
        std::memcpy(o + i, &px, 4);
      }
    }
  });
  return true;
}

}  // namespace tavelin::gfx::detail
