// Fluted glass: the picture seen through a pane of parallel glass ribs. Each rib bends what lies
// behind it by its profile's slope (a prism shifts, a lens magnifies, ...), can frost it, and
// catches a shadow on one flank, a highlight on the other and a dark groove where ribs meet.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

namespace {

enum Shape { kLines = 1, kIrregular = 2, kWave = 3, kZigzag = 4, kPattern = 5 };
enum Profile { kPrism = 1, kLens = 2, kContour = 3, kCascade = 4, kFlat = 5 };

// The rib's surface slope at f (0 … 1 across the rib), which is how far it bends the view.
float slope(int profile, float f) {
  const float c = 2 * f - 1;  // −1 … 1
  switch (profile) {
    case kPrism:
      return 1;
    case kLens: {
      // Half a cylinder: steep at the flanks.
      const float s = std::sqrt(std::max(0.04f, 1 - c * c));
      return -c / s * 0.5f;
    }
    case kContour:
      // Flat top, bevelled edges.
      return c < -0.6f ? -(c + 0.6f) * -2.5f : c > 0.6f ? -(c - 0.6f) * 2.5f : 0;
    case kCascade: {
      const float g = f * 3 - std::floor(f * 3);
      return (g - 0.5f) * 2.2f;
    }
    default:
      return 0;
  }
}

#if defined(__x86_64__)
// The frosted taps of pixels [0, n) (eight at a time, the rest left to the caller): where tap k of
// each pixel lands, as the plain loop works it out, and the pixel there added to the pixel's sums.
// Returns how many pixels it did.
__attribute__((target("avx2"))) int frostedTaps8(const Bilinear& pic, int k, int taps, float frost, float cx, float cy,
                                                 float cs, float sn, const float* viewC, const float* viewL,
                                                 const bool* across, const uint32_t* bits, int n, float* sums) {
  const NearestAdder8 adder(pic);
  if (!adder.fits) return 0;
  const __m256 fk = _mm256_set1_ps(float(k)), ft = _mm256_set1_ps(float(taps));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + i)), 8 * k),
                                       _mm256_set1_epi32(255));
    const __m256 jitter = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(b), _mm256_set1_ps(0.5f)), _mm256_set1_ps(1.0f / 256));
    const __m256 sv = _mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_add_ps(fk, jitter), ft), _mm256_set1_ps(0.5f)),
                                    _mm256_set1_ps(frost));
    uint64_t flags;
    __builtin_memcpy(&flags, across + i, 8);
    const __m256 acr = _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(flags))), _mm256_setzero_si256()));
    const __m256 qc = _mm256_add_ps(_mm256_loadu_ps(viewC + i), _mm256_and_ps(acr, sv));
    const __m256 ql = _mm256_add_ps(_mm256_loadu_ps(viewL + i), _mm256_andnot_ps(acr, sv));
    const __m256 xs = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(cx), _mm256_mul_ps(qc, _mm256_set1_ps(cs))),
                                    _mm256_mul_ps(ql, _mm256_set1_ps(sn)));
    const __m256 ys = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(cy), _mm256_mul_ps(qc, _mm256_set1_ps(sn))),
                                    _mm256_mul_ps(ql, _mm256_set1_ps(cs)));
    adder.add(xs, ys, sums + i * 4);
  }
  return i;
}
#endif

template <bool kFast>
void fluted(const gfx::GeneralTile& t) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const Color tint = colorArg(a, 4), shadow = colorArg(a, 8), highlight = colorArg(a, 12);
  const double size = argIn(a[16], 0, 1, 0.5);
  const float shadows = float(argIn(a[17], 0, 1, 0));
  const double angle = std::fmod(argIn(a[18], -1e6, 1e6, 0), 360.0) * kPi / 180;
  const float stretch = float(argIn(a[19], 0, 1, 0));
  const int shape = toInt(std::round(arg(a[20], 1)), 1, 5);
  const float distortion = float(argIn(a[21], 0, 2, 0.5));
  const float highlights = float(argIn(a[22], 0, 1, 0));
  const int profile = toInt(std::round(arg(a[23], 1)), 1, 5);
  const float shift = float(argIn(a[24], -1, 1, 0));
  const float blur = float(argIn(a[25], 0, 1, 0));
  const float edges = float(argIn(a[26], 0, 1, 0));
  const double u = argIn(a[27], 1e-3, 1e6, 1);
  const double mL = argIn(a[28], 0, 0.5, 0), mR = argIn(a[29], 0, 0.5, 0);
  const double mT = argIn(a[30], 0, 0.5, 0), mB = argIn(a[31], 0, 0.5, 0);
  const float grainEdges = float(argIn(a[32], 0, 1, 0)), grainOver = float(argIn(a[33], 0, 1, 0));

  const float rib = float(u * (5 + 95 * size * size));  // rib width in pixels
  const float invRib = 1 / rib;
  const float cs = float(std::cos(angle)), sn = float(std::sin(angle));
  const float cx = float(W * 0.5), cy = float(H * 0.5);
  const float bend = distortion * rib * 0.9f;
  const float frost = blur * rib * 0.6f;
  // Frosted ribs scatter the view: a few taps a pixel at places that change from pixel to pixel.
  constexpr int kFrostTaps = 4;
  const int taps = blur > 0.2f ? kFrostTaps : blur > 0 ? 2 : 1;
  const float along = 1 / (1 + stretch * 0.4f);  // the picture stretched along the ribs
  const float inL = float(mL * W), inR = float(W - mR * W), inB = float(mB * H), inT = float(H - mT * H);
  const bool margins = mL > 0 || mR > 0 || mT > 0 || mB > 0;
  const float grooveW = float(1 / (2.5 * u * u));
  const float grainPx = float(u * 1.2);
#if defined(__x86_64__)
  // The fast body works the frosted taps and the grain eight pixels at a time with AVX2.
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif

  // A row is worked a chunk at a time: where each pixel looks through its rib, then the frosted
  // taps of all of them, then the light on the ribs.
  constexpr int kChunk = 128;
  float viewC[kChunk], viewL[kChunk], phase[kChunk], paneAt[kChunk], xs[kChunk], ys[kChunk];
  float sums[kChunk * 4];  // four floats a pixel
  bool across[kChunk];
  float grainsA[kChunk], grainsB[kChunk];
  uint32_t bits[kChunk];
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const float py = float(t.y0 + r + 0.5);
    const float y = py - cy;
    RowGrain grainA(py, grainPx, 0x42u), grainB(py, grainPx, 0x43u);
    CachedNoise1 ribNoise(0x77u);
    for (int c0 = 0; c0 < t.width; c0 += kChunk) {
      const int n = std::min(kChunk, t.width - c0);
      for (int i = 0; i < n; ++i) {
        const float px = float(t.x0 + c0 + i + 0.5);
        // Inside the pane's margins only, with a soft pixel at the frame.
        paneAt[i] = margins ? clamp01(std::min({px - inL, inR - px, py - inB, inT - py}) + 0.5f) : 1.0f;
        // Across (ac) and along (al) the ribs.
        const float x = px - cx;
        const float ac0 = x * cs + y * sn, al0 = -x * sn + y * cs;
        float ac = ac0, al = al0;
        bool swapped = false;
        switch (shape) {
          case kIrregular:
            // Ribs of uneven width: the across coordinate runs at a varying pace.
            ac += ((kFast ? ribNoise(double(ac) * invRib / 2.7) : valueNoise1(double(ac) * invRib / 2.7, 0x77u)) - 0.5f) *
                  rib * 1.3f;
            break;
          case kWave:
            ac += (2 * wave(al * invRib * (1 / 20.1f)) - 1) * rib * 0.55f;  // a wave every 20 ribs' length
            break;
          case kZigzag: {
            const float z = al * invRib / 2.4f;
            ac += (std::fabs(z - std::floor(z) - 0.5f) * 4 - 1) * rib * 0.45f;
            break;
          }
          case kPattern: {
            // A basket weave: squares of ribs, alternately across and along.
            const float sq = 4 * invRib;
            if ((latticeIndex(ac * sq) + latticeIndex(al * sq)) & 1) {
              std::swap(ac, al);
              swapped = true;
            }
            break;
          }
          default:
            break;
        }
        const float g = ac * invRib;
        const float f = g - std::floor(g);
        const float off = bend * slope(profile, f) - shift * rib;
        // Back to picture coordinates: the view moves across the ribs, stretched along them.
        phase[i] = f;
        viewC[i] = ac0 + (swapped ? 0 : off);
        viewL[i] = al0 * along + (swapped ? off : 0);
        across[i] = !swapped;
      }
      for (int i = 0; i < n * 4; ++i) sums[i] = 0;
      if (taps > 1)
        for (int i = 0; i < n; ++i) bits[i] = hash3(t.x0 + c0 + i, t.y0 + r, 0x5eedu);
      if (taps == 1) {
        for (int i = 0; i < n; ++i) {
          pic.sample(cx + viewC[i] * cs - viewL[i] * sn, cy + viewC[i] * sn + viewL[i] * cs, sums + i * 4);
        }
      } else {
        // Frosted ribs scatter the view across the rib: the pixel under each tap is enough.
        for (int k = 0; k < taps; ++k) {
          int done = 0;
#if defined(__x86_64__)
          if (kFast && avx2) done = frostedTaps8(pic, k, taps, frost, cx, cy, cs, sn, viewC, viewL, across, bits, n, sums);
#endif
          for (int i = done; i < n; ++i) {
            const float jitter = (float((bits[i] >> (8 * k)) & 255u) + 0.5f) * (1.0f / 256);
            const float s = ((float(k) + jitter) / float(taps) - 0.5f) * frost;
            const float qc = viewC[i] + (across[i] ? s : 0.0f), ql = viewL[i] + (across[i] ? 0.0f : s);
            xs[i] = cx + qc * cs - ql * sn;
            ys[i] = cy + qc * sn + ql * cs;
          }
          addNearest<kFast>(pic, xs + done, ys + done, n - done, sums + done * 4);
        }
      }
      // The grain of the chunk's pixels, made eight at a time by the fast body.
      int grained = 0;
#if defined(__x86_64__)
      if (kFast && avx2 && (grainEdges > 0 || grainOver > 0))
        for (; grained + 8 <= n; grained += 8) {
          const float px = float(t.x0 + c0 + grained + 0.5);
          if (grainEdges > 0) grainA.eight(px, grainsA + grained);
          if (grainOver > 0) grainB.eight(px, grainsB + grained);
        }
#endif
      for (int i = 0; i < n; ++i) {
        const float px = float(t.x0 + c0 + i + 0.5);
        const float pane = paneAt[i], f = phase[i];
        if (pane <= 0) {
          storeOpaque(o + size_t(c0 + i) * 4, clamp01(pic.rgb(px, py)));
          continue;
        }
        Rgb seen = clamp01(straight(sums + i * 4));
        // Light: a shadow on one flank, a highlight line on the other, a groove between ribs.
        seen = mix(seen, seen * shadow.rgb, shadows * f * f * shadow.a);
        const float hd = (f - 0.78f) * (f - 0.78f) * 250.0f;
        const float hl = clamp01(highlights * highlight.a * std::max(0.0f, 1 - hd) * std::max(0.0f, 1 - hd));
        seen = seen + (highlight.rgb - seen) * hl;
        const float edgePx = std::min(f, 1 - f) * rib;
        const float ge = std::max(0.0f, 1 - edgePx * edgePx * grooveW * 0.5f);
        const float groove = ge * ge * edges;
        seen = mix(seen, seen * shadow.rgb * 0.6f, clamp01(groove * 0.8f));
        if (grainEdges > 0) seen = seen + Rgb{1, 1, 1} * ((i < grained ? grainsA[i] : grainA(px)) * grainEdges * groove * 0.8f);
        if (grainOver > 0) seen = seen + Rgb{1, 1, 1} * ((i < grained ? grainsB[i] : grainB(px)) * grainOver * 0.4f);
        seen = seen * mix(Rgb{1, 1, 1}, tint.rgb, tint.a);
        if (pane < 1) seen = mix(clamp01(pic.rgb(px, py)), seen, pane);
        storeOpaque(o + size_t(c0 + i) * 4, clamp01(seen));
      }
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_fluted(const gfx::GeneralTile& t) { fluted<true>(t); }
TAVELIN_TILE_BODY void plain::ps_fluted(const gfx::GeneralTile& t) { fluted<false>(t); }

}  // namespace tavelin::kernels
