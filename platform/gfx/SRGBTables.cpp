// The exact sRGB 8-bit tables, built once, and the row loops of import and export that read them.
#include "platform/gfx/SRGBTables.h"

#include <array>
#include <bit>
#include <cstddef>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavelin::gfx {

namespace {

// The portable loops: encode8 and decode[] a pixel at a time, up to the first pixel that is not
// opaque.
template <bool kBGR>
int encodeOpaqueRow(const SRGBTables& t, const float* rgba, int n, float opaque, uint8_t* out) {
  int i = 0;
  for (; i < n && rgba[3] >= opaque; ++i, rgba += 4, out += 4) {
    out[kBGR ? 2 : 0] = t.encode8(rgba[0]);
    out[1] = t.encode8(rgba[1]);
    out[kBGR ? 0 : 2] = t.encode8(rgba[2]);
    out[3] = 255;
  }
  return i;
}
template <bool kBGR>
int decodeOpaqueRow(const SRGBTables& t, const uint8_t* px, int n, float* out) {
  int i = 0;
  for (; i < n && px[3] == 255; ++i, px += 4, out += 4) {
    out[0] = t.decode[px[kBGR ? 2 : 0]];
    out[1] = t.decode[px[1]];
    out[2] = t.decode[px[kBGR ? 0 : 2]];
    out[3] = 1;
  }
  return i;
}

template <bool kBGR>
int encodeRawRow(const SRGBTables&, const float* rgba, int n, float opaque, uint8_t* out) {
  int i = 0;
  for (; i < n && rgba[3] >= opaque; ++i, rgba += 4, out += 4) {
    out[kBGR ? 2 : 0] = SRGBTables::rawUnit8(rgba[0]);
    out[1] = SRGBTables::rawUnit8(rgba[1]);
    out[kBGR ? 0 : 2] = SRGBTables::rawUnit8(rgba[2]);
    out[3] = 255;
  }
  return i;
}
template <bool kBGR>
int decodeRawRow(const SRGBTables&, const uint8_t* px, int n, float* out) {
  int i = 0;
  for (; i < n && px[3] == 255; ++i, px += 4, out += 4) {
    out[0] = px[kBGR ? 2 : 0] * (1.0f / 255);
    out[1] = px[1] * (1.0f / 255);
    out[2] = px[kBGR ? 0 : 2] * (1.0f / 255);
    out[3] = 1;
  }
  return i;
}

using EncodeRow = int (*)(const SRGBTables&, const float*, int, float, uint8_t*);
using DecodeRow = int (*)(const SRGBTables&, const uint8_t*, int, float*);

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVELIN_SRGB_AVX512 1
#define AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,fma")]]
// GCC 12 takes the intrinsics' own undefined-register idiom for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Red and blue of every pixel of 16 bytes swapped (kBGR), or the bytes as they are.
template <bool kBGR>
AVX512 inline __m128i redBlue(__m128i px) {
  if constexpr (!kBGR) return px;
  return _mm_shuffle_epi8(px, _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
}

// The steps of encode8 in sixteen lanes of clamped values: one gather of the colour lanes.
AVX512 inline __m512i stepLevels(const SRGBTables& t, __m512i bits) {
  const __m512i index = _mm512_sub_epi32(_mm512_srli_epi32(bits, 16), _mm512_set1_epi32(int(SRGBTables::kStepBase)));
  const __m512i step = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0x7777, index,
                                                   reinterpret_cast<const int*>(t.encodeStep), 4);
  const __m512i level = _mm512_srli_epi32(step, 17);
  const __mmask16 above = _mm512_cmpge_epu32_mask(_mm512_and_si512(bits, _mm512_set1_epi32(0xFFFF)),
                                                  _mm512_and_si512(step, _mm512_set1_epi32(0x1FFFF)));
  return _mm512_mask_add_epi32(level, above, level, _mm512_set1_epi32(1));
}

// Four pixels at a time. The level is where the value falls in 255 · encoded, computed to
// within 1e-4 of a level: the linear piece, or 1.055 · v^(5/12) − 0.055 with v^(5/12) as
// 2^(5e/12) (a register table on the exponent) times a polynomial of the mantissa. Only lanes
// within kNear of a level's edge take the steps of encode8, so the result is encode8's (a test
// holds every float of [0, 1] to it).
template <bool kBGR>
AVX512 int encodeOpaque512(const SRGBTables& t, const float* rgba, int n, float opaque, uint8_t* out) {
  constexpr float kNear = 1e-3f;
  const __m512 floor = _mm512_set1_ps(SRGBTables::kStepFloor), one = _mm512_set1_ps(1.0f);
  const __m512 pow2 = _mm512_setr_ps(1.313900649e-02f, 1.753846950e-02f, 2.341104808e-02f, 3.125000000e-02f,
                                     4.171374544e-02f, 5.568116988e-02f, 7.432544469e-02f, 9.921256575e-02f,
                                     1.324328868e-01f, 1.767766953e-01f, 2.359685782e-01f, 3.149802625e-01f,
                                     4.204482076e-01f, 5.612310242e-01f, 7.491535384e-01f, 1.0f);  // 2^(5e/12), e = -15 … 0
  const __m512 opaqueAlpha = _mm512_set1_ps(opaque);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m512 in = _mm512_loadu_ps(rgba + ptrdiff_t(i) * 4);
    if ((_mm512_cmp_ps_mask(in, opaqueAlpha, _CMP_GE_OQ) & 0x8888) != 0x8888) break;
    const __m512 v = _mm512_min_ps(_mm512_max_ps(in, floor), one);  // NaN to the floor
    const __m512 u = _mm512_sub_ps(_mm512_getmant_ps(v, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src), _mm512_set1_ps(1.5f));
    __m512 p = _mm512_set1_ps(-2.691525734e-03f);
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(5.235440120e-03f));
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(-9.645350204e-03f));
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(2.242407490e-02f));
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(-6.395487171e-02f));
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(3.289062385e-01f));
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(1.184053587e+00f));
    const __m512i e = _mm512_add_epi32(_mm512_cvttps_epi32(_mm512_getexp_ps(v)), _mm512_set1_epi32(15));
    p = _mm512_mul_ps(p, _mm512_permutexvar_ps(e, pow2));
    __m512 x = _mm512_fmadd_ps(p, _mm512_set1_ps(255 * 1.055f), _mm512_set1_ps(-255 * 0.055f));
    x = _mm512_mask_mul_ps(x, _mm512_cmp_ps_mask(v, _mm512_set1_ps(0.0031308f), _CMP_LE_OQ), v,
                           _mm512_set1_ps(255 * 12.92f));
    const __m512 whole = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 part = _mm512_sub_ps(x, whole);
    const __mmask16 up = _mm512_cmp_ps_mask(part, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
    const __mmask16 near =
        _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(part, _mm512_set1_ps(0.5f))), _mm512_set1_ps(kNear),
                           _CMP_LT_OQ) &
        0x7777;
    __m512i level = _mm512_cvttps_epi32(whole);
    level = _mm512_mask_add_epi32(level, up, level, _mm512_set1_epi32(1));
    if (near) level = _mm512_mask_mov_epi32(level, near, stepLevels(t, _mm512_castps_si512(v)));
    const __m128i bytes = _mm_or_si128(redBlue<kBGR>(_mm512_cvtepi32_epi8(level)), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t(i) * 4), bytes);
  }
  return i + encodeOpaqueRow<kBGR>(t, rgba + ptrdiff_t(i) * 4, n - i, opaque, out + ptrdiff_t(i) * 4);
}

// Four pixels at a time, the table held in sixteen registers: each 32-entry part read by a
// two-register permute, and the parts picked by the index's top three bits. Alpha reads
// decode[255], which is 1.
template <bool kBGR>
AVX512 int decodeOpaque512(const SRGBTables& t, const uint8_t* px, int n, float* out) {
  __m512 table[16];
  for (int k = 0; k < 16; ++k) table[k] = _mm512_loadu_ps(t.decode + 16 * k);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(i) * 4));
    if (!_mm_test_all_ones(_mm_or_si128(bytes, _mm_set1_epi32(0x00FFFFFF)))) break;
    const __m512i index = _mm512_cvtepu8_epi32(redBlue<kBGR>(bytes));
    __m512 part[8];
    for (int k = 0; k < 8; ++k) part[k] = _mm512_permutex2var_ps(table[2 * k], index, table[2 * k + 1]);
    const __mmask16 b5 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
    const __mmask16 b6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
    const __mmask16 b7 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(128));
    for (int k = 0; k < 4; ++k) part[k] = _mm512_mask_mov_ps(part[2 * k], b5, part[2 * k + 1]);
    for (int k = 0; k < 2; ++k) part[k] = _mm512_mask_mov_ps(part[2 * k], b6, part[2 * k + 1]);
    _mm512_storeu_ps(out + ptrdiff_t(i) * 4, _mm512_mask_mov_ps(part[0], b7, part[1]));
  }
  return i + decodeOpaqueRow<kBGR>(t, px + ptrdiff_t(i) * 4, n - i, out + ptrdiff_t(i) * 4);
}
// The raw loops four pixels at a time: the same clamp, product and rounding lane by lane (alpha
// 255 · 1/255 is 1, so the alpha lanes need no case of their own on the way in).
template <bool kBGR>
AVX512 int encodeRaw512(const SRGBTables& t, const float* rgba, int n, float opaque, uint8_t* out) {
  const __m512 opaqueAlpha = _mm512_set1_ps(opaque), one = _mm512_set1_ps(1.0f);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m512 in = _mm512_loadu_ps(rgba + ptrdiff_t(i) * 4);
    if ((_mm512_cmp_ps_mask(in, opaqueAlpha, _CMP_GE_OQ) & 0x8888) != 0x8888) break;
    const __m512 v = _mm512_min_ps(_mm512_max_ps(in, _mm512_setzero_ps()), one);  // NaN to 0
    const __m512 scaled = _mm512_add_ps(_mm512_mul_ps(v, _mm512_set1_ps(255)), _mm512_set1_ps(0.5f));
    const __m128i bytes = _mm_or_si128(redBlue<kBGR>(_mm512_cvtepi32_epi8(_mm512_cvttps_epi32(scaled))), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t(i) * 4), bytes);
  }
  return i + encodeRawRow<kBGR>(t, rgba + ptrdiff_t(i) * 4, n - i, opaque, out + ptrdiff_t(i) * 4);
}
template <bool kBGR>
AVX512 int decodeRaw512(const SRGBTables& t, const uint8_t* px, int n, float* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + ptrdiff_t(i) * 4));
    if (!_mm_test_all_ones(_mm_or_si128(bytes, _mm_set1_epi32(0x00FFFFFF)))) break;
    const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(redBlue<kBGR>(bytes)));
    _mm512_storeu_ps(out + ptrdiff_t(i) * 4, _mm512_mul_ps(v, _mm512_set1_ps(1.0f / 255)));
  }
  return i + decodeRawRow<kBGR>(t, px + ptrdiff_t(i) * 4, n - i, out + ptrdiff_t(i) * 4);
}
#pragma GCC diagnostic pop
#undef AVX512

bool hasAVX512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("fma");
  return has;
}
#endif

// The row loops for this processor (widest or portable), each BGR first, chosen once.
template <class Row, size_t kKinds>
const std::array<Row, 2>& rows(const std::array<std::array<Row, 2>, kKinds>& portable,
                               [[maybe_unused]] const std::array<std::array<Row, 2>, kKinds>& wide, size_t kind,
                               bool widest) {
#ifdef TAVELIN_SRGB_AVX512
  if (widest && hasAVX512()) return wide[kind];
#endif
  (void)widest;
  return portable[kind];
}

// Rows of the sRGB curve (kind 0) and of raw values (kind 1).
const std::array<EncodeRow, 2>& encodeRows(size_t kind, bool widest) {
  static const std::array<std::array<EncodeRow, 2>, 2> portable{
      {{encodeOpaqueRow<true>, encodeOpaqueRow<false>}, {encodeRawRow<true>, encodeRawRow<false>}}};
#ifdef TAVELIN_SRGB_AVX512
  static const std::array<std::array<EncodeRow, 2>, 2> wide{
      {{encodeOpaque512<true>, encodeOpaque512<false>}, {encodeRaw512<true>, encodeRaw512<false>}}};
#else
  static const auto& wide = portable;
#endif
  return rows(portable, wide, kind, widest);
}
const std::array<DecodeRow, 2>& decodeRows(size_t kind, bool widest) {
  static const std::array<std::array<DecodeRow, 2>, 2> portable{
      {{decodeOpaqueRow<true>, decodeOpaqueRow<false>}, {decodeRawRow<true>, decodeRawRow<false>}}};
#ifdef TAVELIN_SRGB_AVX512
  static const std::array<std::array<DecodeRow, 2>, 2> wide{
      {{decodeOpaque512<true>, decodeOpaque512<false>}, {decodeRaw512<true>, decodeRaw512<false>}}};
#else
  static const auto& wide = portable;
#endif
  return rows(portable, wide, kind, widest);
}

}  // namespace

int SRGBTables::encodeOpaque8(const float* rgba, int n, float opaque, uint8_t* out, bool bgr, bool widest) const {
  return encodeRows(0, widest)[bgr ? 0 : 1](*this, rgba, n, opaque, out);
}

int SRGBTables::decodeOpaque8(const uint8_t* px, int n, float* out, bool bgr, bool widest) const {
  return decodeRows(0, widest)[bgr ? 0 : 1](*this, px, n, out);
}

int SRGBTables::encodeRawOpaque8(const float* rgba, int n, float opaque, uint8_t* out, bool bgr, bool widest) {
  return encodeRows(1, widest)[bgr ? 0 : 1](get(), rgba, n, opaque, out);
}

int SRGBTables::decodeRawOpaque8(const uint8_t* px, int n, float* out, bool bgr, bool widest) {
  return decodeRows(1, widest)[bgr ? 0 : 1](get(), px, n, out);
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
    // Each step: the thresholds below where it begins, and the one inside it (never two).
    int level = 0;
    for (uint32_t i = 0; i < kSteps; ++i) {
      const uint32_t start = (kStepBase + i) << 16;
      while (level < 255 && std::bit_cast<uint32_t>(t.threshold[level]) < start) ++level;
      const uint32_t at = std::bit_cast<uint32_t>(t.threshold[level]);
      const uint32_t next = level < 255 && at - start < 0x10000u ? at - start : 0x10000u;
      t.encodeStep[i] = uint32_t(level) << 17 | next;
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
