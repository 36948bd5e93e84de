// Colour-layer lens: the picture split into a stack of colour layers, each a band of the spectrum,
// shifted by a different amount along a direction that can turn radial or swirl, so that edges
// fan out into rainbows (or into two tones, or into smoke). The centre and the edges can be kept
// sharper, the view can bulge as through a lens, and a circle can hold the whole effect.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavelin::kernels {

namespace {

constexpr int kMaxLayers = 64;
// Shifted copies read per pixel; more layers than this are drawn a changing few per pixel.
constexpr int kTaps = 8;
// Where the stack of layers goes varies smoothly, so it is worked out on a lattice of this many
// pixels and read between lattice points bilinearly.
constexpr double kLattice = 4;

// A fully saturated colour of hue h (turns).
Rgb hue(double h) {
  const double f = fract(h) * 6;
  auto ch = [&](double o) { return float(clamp01(std::fabs(fract((f + o) / 6) * 6 - 3) - 1)); };
  return {ch(0), ch(4), ch(2)};
}

// The lens at one point: where the view comes from and where its layers spread to.
struct Lens {
  float bx, by;  // the view, relative to the point
  float ox, oy;  // the stack's reach (a layer at offset s reads at view + s · reach)
  float disp;    // how strongly the layers take their colour bands
};
Lens lerp(const Lens& a, const Lens& b, float t) {
  return {mix(a.bx, b.bx, t), mix(a.by, b.by, t), mix(a.ox, b.ox, t), mix(a.oy, b.oy, t), mix(a.disp, b.disp, t)};
}

// One jittered tap over a chunk of pixels: each reads the pixel under its shifted view and adds it,
// weighted by its layer's colour band, to the premultiplied sums.
struct TapInputs {
  int n, tap, taps, count, shift;
  float grainEdges, mx, my;
  const float *viewX, *viewY, *reachX, *reachY, *disp;
  const uint32_t *jitterBits, *grainBits;
  const float *layerOffset, *bandR, *bandG, *bandB;
  const Bilinear* pic;
  float *sr, *sg, *sb, *ar, *ag, *ab;
};

void jitteredTap(const TapInputs& in, int from) {
  const Bilinear& pic = *in.pic;
  for (int i = from; i < in.n; ++i) {
    const float jit = (float((in.jitterBits[i] >> in.shift) & 15u) + 0.5f) * (1.0f / 16);
    const float pos = (float(in.tap) + jit) / float(in.taps);
    const int layer = std::min(in.count - 1, int(pos * float(in.count)));
    float off = in.layerOffset[layer];
    if (in.grainEdges > 0) off += in.grainEdges * 0.5f * (float((in.grainBits[i] >> in.shift) & 15u) * (1.0f / 15) - 0.5f);
    const float d = in.disp[i];
    const float wr = 1 + in.bandR[layer] * d, wg = 1 + in.bandG[layer] * d, wb = 1 + in.bandB[layer] * d;
    float fx = in.viewX[i] + in.reachX[i] * off - float(pic.x0), fy = in.viewY[i] + in.reachY[i] * off - float(pic.y0);
    fx = fx > 0 ? (fx < in.mx ? fx : in.mx) : 0;
    fy = fy > 0 ? (fy < in.my ? fy : in.my) : 0;
    const float* p = pic.data + int(fy) * pic.stride + int(fx) * 4;
    in.sr[i] += wr * p[0];
    in.sg[i] += wg * p[1];
    in.sb[i] += wb * p[2];
    in.ar[i] += wr * p[3];
    in.ag[i] += wg * p[3];
    in.ab[i] += wb * p[3];
  }
}

#if defined(__x86_64__)
// The same eight pixels at a time, with the same operations in the same order (no fused
// multiply-adds), so it gives the same sums; returns how far it got.
__attribute__((target("avx2"))) int jitteredTapAVX2(const TapInputs& in) {
  const Bilinear& pic = *in.pic;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), half = _mm256_set1_ps(0.5f);
  const __m256 sixteenth = _mm256_set1_ps(1.0f / 16), fifteenth = _mm256_set1_ps(1.0f / 15);
  const __m256 tap = _mm256_set1_ps(float(in.tap)), taps = _mm256_set1_ps(float(in.taps));
  const __m256 count = _mm256_set1_ps(float(in.count)), grainK = _mm256_set1_ps(in.grainEdges * 0.5f);
  const __m256 x0 = _mm256_set1_ps(float(pic.x0)), y0 = _mm256_set1_ps(float(pic.y0));
  const __m256 mx = _mm256_set1_ps(in.mx), my = _mm256_set1_ps(in.my);
  const __m256i lastLayer = _mm256_set1_epi32(in.count - 1), fifteen = _mm256_set1_epi32(15);
  const __m256i stride = _mm256_set1_epi32(int(pic.stride));
  const __m128i shift = _mm_cvtsi32_si128(in.shift);
  int i = 0;
  for (; i + 8 <= in.n; i += 8) {
    const __m256i bits = _mm256_and_si256(_mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.jitterBits + i)), shift), fifteen);
    const __m256 jit = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(bits), half), sixteenth);
    const __m256 pos = _mm256_div_ps(_mm256_add_ps(tap, jit), taps);
    const __m256i layer = _mm256_min_epi32(lastLayer, _mm256_cvttps_epi32(_mm256_mul_ps(pos, count)));
    __m256 off = _mm256_i32gather_ps(in.layerOffset, layer, 4);
    if (in.grainEdges > 0) {
      const __m256i g = _mm256_and_si256(_mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.grainBits + i)), shift), fifteen);
      off = _mm256_add_ps(off, _mm256_mul_ps(grainK, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(g), fifteenth), half)));
    }
    const __m256 d = _mm256_loadu_ps(in.disp + i);
    const __m256 wr = _mm256_add_ps(one, _mm256_mul_ps(_mm256_i32gather_ps(in.bandR, layer, 4), d));
    const __m256 wg = _mm256_add_ps(one, _mm256_mul_ps(_mm256_i32gather_ps(in.bandG, layer, 4), d));
    const __m256 wb = _mm256_add_ps(one, _mm256_mul_ps(_mm256_i32gather_ps(in.bandB, layer, 4), d));
    __m256 fx = _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(in.viewX + i), _mm256_mul_ps(_mm256_loadu_ps(in.reachX + i), off)), x0);
    __m256 fy = _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(in.viewY + i), _mm256_mul_ps(_mm256_loadu_ps(in.reachY + i), off)), y0);
    // min keeps NaN (second operand), max then turns it into 0: as the scalar comparisons do.
    fx = _mm256_max_ps(_mm256_min_ps(mx, fx), zero);
    fy = _mm256_max_ps(_mm256_min_ps(my, fy), zero);
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(fy), stride),
                                         _mm256_slli_epi32(_mm256_cvttps_epi32(fx), 2));
    const __m256 p0 = _mm256_i32gather_ps(pic.data, idx, 4), p1 = _mm256_i32gather_ps(pic.data + 1, idx, 4);
    const __m256 p2 = _mm256_i32gather_ps(pic.data + 2, idx, 4), p3 = _mm256_i32gather_ps(pic.data + 3, idx, 4);
    _mm256_storeu_ps(in.sr + i, _mm256_add_ps(_mm256_loadu_ps(in.sr + i), _mm256_mul_ps(wr, p0)));
    _mm256_storeu_ps(in.sg + i, _mm256_add_ps(_mm256_loadu_ps(in.sg + i), _mm256_mul_ps(wg, p1)));
    _mm256_storeu_ps(in.sb + i, _mm256_add_ps(_mm256_loadu_ps(in.sb + i), _mm256_mul_ps(wb, p2)));
    _mm256_storeu_ps(in.ar + i, _mm256_add_ps(_mm256_loadu_ps(in.ar + i), _mm256_mul_ps(wr, p3)));
    _mm256_storeu_ps(in.ag + i, _mm256_add_ps(_mm256_loadu_ps(in.ag + i), _mm256_mul_ps(wg, p3)));
    _mm256_storeu_ps(in.ab + i, _mm256_add_ps(_mm256_loadu_ps(in.ab + i), _mm256_mul_ps(wb, p3)));
  }
  return i;
}
#endif

template <bool kCached>
void lens(const gfx::GeneralTile& t) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const double spread = argIn(a[4], 0, 4, 0);
  const double bias = argIn(a[5], -1, 1, 0);
  const double angle = argIn(a[6], -1e6, 1e6, 0) * kPi / 180;
  const double radial = argIn(a[7], 0, 1, 0);
  const int count = toInt(std::round(arg(a[8], 2)), 1, kMaxLayers);
  const float dispersion = float(argIn(a[9], 0, 1, 0));
  const double dispShift = argIn(a[10], -1, 1, 0);
  const double tone = std::fmod(arg(a[11]), 1000.0);
  const double focusCentre = argIn(a[12], 0, 1, 0), focusEdges = argIn(a[13], 0, 1, 1);
  const double swirl = argIn(a[14], -1, 1, 0);
  const double noise = argIn(a[15], 0, 1, 0);
  const double noiseFreq = argIn(a[16], 0, 1, 0.25), noiseOffset = std::fmod(arg(a[17]), 1000.0);
  const double bulge = argIn(a[18], -1, 1, 0), circle = argIn(a[19], 0, 1, 0);
  const float grainEdges = float(argIn(a[20], 0, 1, 0)), grainOver = float(argIn(a[21], 0, 1, 0));
  const double imageX = argIn(a[22], -10, 10, 0), imageY = argIn(a[23], -10, 10, 0);

  const double m = std::min(W, H) * 0.5;  // the lens's radius
  const double cx = W * 0.5, cy = H * 0.5;
  const double reach = spread * 0.12 * m;  // length of the layer stack, in pixels
  const double dirX = std::cos(angle), dirY = std::sin(angle);
  const double swirlC = std::cos(swirl * kPi * 0.5), swirlS = std::sin(swirl * kPi * 0.5);
  const int taps = std::min(count, kTaps);
  const bool jitter = count > taps;

  // Each layer's offset along the stack (−1 … 1, leaning with the bias) and its colour band.
  float layerOffset[kMaxLayers], bandR[kMaxLayers], bandG[kMaxLayers], bandB[kMaxLayers];
  for (int k = 0; k < count; ++k) {
    const double s = count > 1 ? (k + 0.5) / count * 2 - 1 : 0;
    layerOffset[k] = float((s + bias) / (1 + std::fabs(bias)));
    const Rgb b = hue(tone + double(k) / count);  // kept as its difference from white
    bandR[k] = b.r - 1;
    bandG[k] = b.g - 1;
    bandB[k] = b.b - 1;
  }

  auto node = [&](int i, int j) {
    const double px = i * kLattice, py = j * kLattice;
    double qx = (px - cx) / m, qy = (py - cy) / m;
    const double rho = std::sqrt(qx * qx + qy * qy);
    // The lens circle: the effect lives inside it.
    const double inside = mix(1.0, 1 - smoothstep(0.97, 1.0, rho), circle);
    // Bulge: the view swells from the centre (negative values pinch).
    const double rr = std::min(rho, 1.0);
    const double swell = 1 - bulge * 0.45 * (1 - rr * rr) * inside;
    qx *= swell;
    qy *= swell;
    Lens l;
    l.bx = float(cx + qx * m + imageX * W - px);
    l.by = float(cy + qy * m + imageY * H - py);
    // Direction of the stack: the angle, turned toward the radius, then swirled.
    const double rx = rho > 1e-9 ? (px - cx) / m / rho : 0, ry = rho > 1e-9 ? (py - cy) / m / rho : 0;
    double dx = mix(dirX, rx, radial), dy = mix(dirY, ry, radial);
    const double dl = std::sqrt(dx * dx + dy * dy);
    if (dl > 1e-9) {
      dx /= dl;
      dy /= dl;
    }
    double sx = dx * swirlC - dy * swirlS, sy = dx * swirlS + dy * swirlC;
    // How far the layers part here: the centre and the edges each keep their own share.
    const double edge = smoothstep(0.0, 1.0, std::min(rho / 1.2, 1.0));
    double amount = reach * mix(1 - focusCentre, focusEdges, edge) * inside;
    if (noise > 0) {
      // Smoke: the stack's direction and length wander.
      const double nf = 1.5 + 10 * noiseFreq;
      const Noise n = valueNoise(qx * nf + noiseOffset * 7, qy * nf - noiseOffset * 3, 0x3c6ef372u);
      const Noise n2 = valueNoise(qx * nf * 2.1 + 11, qy * nf * 2.1, 0xa54ff53au);
      const double turn = noise * kPi * 1.6 * ((n.v - 0.5) + 0.5 * (n2.v - 0.5));
      const double c = std::cos(turn), s = std::sin(turn);
      const double tx = sx * c - sy * s;
      sy = sx * s + sy * c;
      sx = tx;
      amount *= 1 + noise * 1.4 * (n.v - 0.35);
    }
    l.ox = float(sx * amount);
    l.oy = float(sy * amount);
    const double shiftWeight = dispShift >= 0 ? mix(1.0, edge, dispShift) : mix(1.0, 1 - edge, -dispShift);
    l.disp = dispersion * float(shiftWeight);
    return l;
  };
  const int i0 = latticeIndex(t.x0 / kLattice) - 1, i1 = latticeIndex((t.x0 + t.width) / kLattice) + 1;
  const int j0 = latticeIndex(t.y0 / kLattice) - 1, j1 = latticeIndex((t.y0 + t.height) / kLattice) + 1;
  const CellValues<Lens, decltype(node)> nodes(kCached, i0, i1, j0, j1, node);

  // One row of lattice values at a time, already blended between the two lattice rows around it;
  // then a chunk of the row at a time, one tap after another over plain arrays.
  std::vector<Lens> row(size_t(i1 - i0 + 1));
  constexpr int kChunk = 128;
  float viewX[kChunk], viewY[kChunk], reachX[kChunk], reachY[kChunk], dispAt[kChunk];
  uint32_t jitterBits[kChunk], grainBits[kChunk];
  float sr[kChunk], sg[kChunk], sb[kChunk], ar[kChunk], ag[kChunk], ab[kChunk];
  const float mx = float(pic.w) - 0.5f, my = float(pic.h) - 0.5f;
#if defined(__x86_64__)
  // Gathers index the picture's floats with 32-bit offsets.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool wide = avx2 && double(pic.h) * double(pic.stride) < 2e9;
#endif
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const int j = latticeIndex(py / kLattice);
    const float fy = float(py / kLattice - j);
    const int iy = t.y0 + r;
    for (int k = i0; k <= i1; ++k) row[size_t(k - i0)] = lerp(nodes(k, j), nodes(k, j + 1), fy);
    for (int c0 = 0; c0 < t.width; c0 += kChunk) {
      const int n = std::min(kChunk, t.width - c0);
      for (int i = 0; i < n; ++i) {
        const double px = t.x0 + c0 + i + 0.5;
        const int k = std::clamp(latticeIndex(px / kLattice), i0, i1 - 1);
        const Lens l = lerp(row[size_t(k - i0)], row[size_t(k + 1 - i0)], float(px / kLattice - k));
        viewX[i] = float(px) + l.bx;
        viewY[i] = float(py) + l.by;
        reachX[i] = l.ox;
        reachY[i] = l.oy;
        dispAt[i] = l.disp;
        // One hash gives every tap its jitter (four bits each), another its grain.
        const int ix = t.x0 + c0 + i;
        jitterBits[i] = jitter ? hash3(ix, iy, 0x9e37u) : 0;
        grainBits[i] = grainEdges > 0 ? hash3(ix, iy, 0x7123u) : 0;
        sr[i] = sg[i] = sb[i] = ar[i] = ag[i] = ab[i] = 0;
      }
      // Premultiplied sums, made straight once at the end.
      for (int tap = 0; tap < taps; ++tap) {
        const int shift = 4 * tap;
        if (jitter) {
          // Jittered taps stand for many layers at once: the pixel under each is enough.
          const TapInputs in{n, tap, taps, count, shift, grainEdges, mx, my, viewX, viewY, reachX, reachY, dispAt,
                             jitterBits, grainBits, layerOffset, bandR, bandG, bandB, &pic, sr, sg, sb, ar, ag, ab};
          int done = 0;
#if defined(__x86_64__)
          // The fast body gathers eight pixels at a time; its plain twin reads them one by one.
          if (kCached && wide) done = jitteredTapAVX2(in);
#endif
          jitteredTap(in, done);
        } else {
          const float pos = (float(tap) + 0.5f) / float(taps);
          const int layer = std::min(count - 1, int(pos * float(count)));
          for (int i = 0; i < n; ++i) {
            float off = layerOffset[layer];
            if (grainEdges > 0) off += grainEdges * 0.5f * (float((grainBits[i] >> shift) & 15u) * (1.0f / 15) - 0.5f);
            const float d = dispAt[i];
            const float wr = 1 + bandR[layer] * d, wg = 1 + bandG[layer] * d, wb = 1 + bandB[layer] * d;
            float p[4];
            pic.sample(viewX[i] + reachX[i] * off, viewY[i] + reachY[i] * off, p);
            sr[i] += wr * p[0];
            sg[i] += wg * p[1];
            sb[i] += wb * p[2];
            ar[i] += wr * p[3];
            ag[i] += wg * p[3];
            ab[i] += wb * p[3];
          }
        }
      }
      for (int i = 0; i < n; ++i) {
        Rgb c{ar[i] > 1e-6f ? sr[i] / ar[i] : 0, ag[i] > 1e-6f ? sg[i] / ag[i] : 0, ab[i] > 1e-6f ? sb[i] / ab[i] : 0};
        if (grainOver > 0) c = c + Rgb{1, 1, 1} * (grainOver * 0.3f * (hashUnit(t.x0 + c0 + i, iy, 0x55u) - 0.5f));
        storeOpaque(o + size_t(c0 + i) * 4, clamp01(c));
      }
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_lens(const gfx::GeneralTile& t) { lens<true>(t); }
TAVELIN_TILE_BODY void plain::ps_lens(const gfx::GeneralTile& t) { lens<false>(t); }

}  // namespace tavelin::kernels
