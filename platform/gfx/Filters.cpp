// The engine's own built-in filters: dissolve, blur, colour cube, sRGB curves, scaling, average.
#include "platform/gfx/Filters.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gfx/ColorCube.h"
#include "platform/gfx/Kernel.h"
#include "platform/gfx/detail/Nodes.h"
#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx {

namespace {

// Filters that read their whole input hold it in memory at once: 2^26 pixels (1 GiB of floats).
constexpr double kMaxWholeInput = double(1 << 26);

void dissolveBody(const ColorSpan& s) {
  const float t = float(s.args[0]), u = 1.0f - t;
  const float* a = s.in[0];
  const float* b = s.in[1];
  for (int i = 0; i < s.n * 4; ++i) s.out[i] = a[i] * u + b[i] * t;
}

// One pixel through the curve, unpremultiplied around it unless opaque.
template <bool kEncode>
void plainCurve(const SRGBTables& t, const float* p, float* o) {
  float a = p[3];
  if (a == 1) {  // opaque: nothing to unpremultiply
    for (int c = 0; c < 3; ++c) o[c] = kEncode ? t.encodeFast(p[c]) : t.decodeFast(p[c]);
  } else {
    float inv = a != 0 ? 1.0f / a : 0.0f;
    for (int c = 0; c < 3; ++c) o[c] = (kEncode ? t.encodeFast(p[c] * inv) : t.decodeFast(p[c] * inv)) * a;
  }
  o[3] = a;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two opaque pixels at a time whose colour values all lie on the curve tables (0 up to 16): the
// same steps as SRGBTables::lookup, each lane apart, up to the first pair that is not such.
// Returns how many pixels it did. AVX2 without FMA, so nothing is fused.
template <bool kEncode>
[[gnu::target("avx2")]] int curveOpaqueAVX2(const SRGBTables& t, const float* p, float* o, int n) {
  const float* table = kEncode ? t.encodeCurve : t.decodeCurve;
  const __m256 slope = _mm256_set1_ps(kEncode ? 12.92f : 1 / 12.92f);
  const __m256 low = _mm256_set1_ps(0.000244140625f), high = _mm256_set1_ps(16.0f), one = _mm256_set1_ps(1);
  const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
  const __m256i base = _mm256_set1_epi32(int32_t(SRGBTables::kCurveBase));
  int i = 0;
  for (; i + 2 <= n; i += 2, p += 8, o += 8) {
    const __m256 v = _mm256_loadu_ps(p);
    // Alpha lanes exactly 1, colour lanes from 0 and below 16 (NaN fails both).
    const __m256 opaque = _mm256_cmp_ps(v, one, _CMP_EQ_OQ);
    const __m256 onCurve = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps(v, high, _CMP_LT_OQ));
    if (_mm256_movemask_ps(_mm256_blendv_ps(onCurve, opaque, alphaLanes)) != 0xFF) break;
    const __m256i bits = _mm256_sub_epi32(_mm256_castps_si256(v), base);
    const __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFF))),
                                      _mm256_set1_ps(1.0f / 32768));
    // Lanes below the tables (and the alpha lanes) read entry 0 and are replaced after.
    const __m256 tabled = _mm256_andnot_ps(alphaLanes, _mm256_cmp_ps(v, low, _CMP_GE_OQ));
    const __m256i at = _mm256_and_si256(_mm256_srli_epi32(bits, 15), _mm256_castps_si256(tabled));
    // Each lane's two neighbouring entries as one 64-bit read: half the reads of two gathers.
    // The order puts lanes 0, 1, 4, 5 in the first gather, so the shuffles give them back in order.
    const __m256i order = _mm256_permute4x64_epi64(at, 0xD8);
    const auto* pairs = reinterpret_cast<const long long*>(table);
    const __m256 lo = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(order), 4));
    const __m256 hi = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(order, 1), 4));
    const __m256 a = _mm256_shuffle_ps(lo, hi, 0x88), b = _mm256_shuffle_ps(lo, hi, 0xDD);
    const __m256 r = _mm256_blendv_ps(_mm256_mul_ps(v, slope), _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac)), tabled);
    _mm256_storeu_ps(o, _mm256_blendv_ps(r, v, alphaLanes));
  }
  return i;
}
#endif

template <bool kEncode>
void curveBody(const ColorSpan& s) {
  const SRGBTables& t = SRGBTables::get();
  const float* p = s.in[0];
  float* o = s.out;
  int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Runs of opaque pixels on the tables go wide; a pixel that stops a run goes alone.
  while (avx2 && i + 2 <= s.n) {
    const int done = curveOpaqueAVX2<kEncode>(t, p, o, s.n - i);
    i += done, p += 4 * done, o += 4 * done;
    if (i + 2 > s.n) break;
    plainCurve<kEncode>(t, p, o);
    ++i, p += 4, o += 4;
  }
#endif
  for (; i < s.n; ++i, p += 4, o += 4) plainCurve<kEncode>(t, p, o);
}

std::optional<Image> applyColor(const char* name, ColorKernelBody body, const char* sig, const Rect& extent,
                                std::initializer_list<Arg> args, std::shared_ptr<const void> user = {}) {
  ColorKernel k{name, body, sig};
  return apply(k, extent, std::span<const Arg>(args.begin(), args.size()), std::move(user));
}

}  // namespace

std::optional<Image> dissolveTransition(const Image& input, const Image& target, float time) {
  if (!std::isfinite(time)) return std::nullopt;
  float t = std::clamp(time, 0.0f, 1.0f);
  if (t == 0) return input;
  if (t == 1) return target;
  Rect e = input.extent().unionWith(target.extent());
  if (e.isEmpty()) return Image();
  return applyColor("dissolve", dissolveBody, "iif", e, {input, target, double(t)});
}

Image Image::gaussianBlurred(double sigma) const {
  if (!(sigma > 0) || !std::isfinite(sigma) || isEmpty()) return *this;
  if (node_->uniform()) return *this;
  return Image(detail::makeBlur(node_, std::min(sigma, 1e6)));
}

std::optional<Image> gaussianBlur(const Image& input, float radius) {
  if (!std::isfinite(radius) || radius < 0 || input.isEmpty()) return std::nullopt;
  return input.gaussianBlurred(radius);
}

std::optional<Image> colorCubeWithColorSpace(const Image& input, int size,
                                             std::shared_ptr<const std::vector<float>> data) {
  if (size < 2 || size > 256 || !data || data->size() != size_t(size) * size_t(size) * size_t(size) * 4)
    return std::nullopt;
  if (input.isEmpty()) return std::nullopt;
  auto cube = std::make_shared<ColorCube>(ColorCube{size, std::move(data)});
  return applyColor("colorCube", ColorCube::body(), "i", input.extent(), {input}, cube);
}

std::optional<Image> linearToSRGBToneCurve(const Image& input) {
  if (input.isEmpty()) return std::nullopt;
  // Encoded values already at hand (an sRGB source, a decoding curve's input) are read as they are.
  if (NodePtr e = input.node()->encoded()) return Image(e);
  return applyColor("linearToSRGB", curveBody<true>, "i", input.extent(), {input});
}

std::optional<Image> sRGBToneCurveToLinear(const Image& input) {
  if (input.isEmpty()) return std::nullopt;
  return Image(detail::makeDecodeCurve(input.node(), curveBody<false>));
}

std::optional<Image> lanczosScaleTransform(const Image& input, float scale, float aspectRatio) {
  Rect e = input.extent();
  if (e.isEmpty() || e.isInfinite() || !(scale > 0) || !(aspectRatio > 0) || !std::isfinite(scale) ||
      !std::isfinite(aspectRatio))
    return std::nullopt;
  double sx = double(scale) * aspectRatio, sy = scale;
  Rect src = e.integral();
  if (src.width * src.height > kMaxWholeInput) return std::nullopt;
  double w = std::round(src.width * sx), h = std::round(src.height * sy);
  if (!(w >= 1) || !(h >= 1) || w > 65536 || h > 65536) return std::nullopt;
  Rect out{std::round(src.x * sx), std::round(src.y * sy), w, h};
  if (out.isEmpty()) return std::nullopt;
  return Image(detail::makeLanczos(input.node(), out, sx, sy));
}

std::optional<Image> areaAverage(const Image& input, const Rect& rect) {
  if (rect.isEmpty() || rect.isInfinite() || input.isEmpty()) return std::nullopt;
  Rect r = rect.integral();
  if (r.width * r.height > kMaxWholeInput) return std::nullopt;
  return Image(detail::makeAreaAverage(input.node(), r));
}

}  // namespace tavelin::gfx
