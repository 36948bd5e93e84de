// The banknote engraving itself: the source's tone drawn as engraved lines in ink on paper. The
// lines bow around the centre and bend with the blurred tone so that they follow the form; a
// crosshatch closes the shadows and stipple lightens the light tones; a guilloché rosette fills
// the ground around an oval medallion; paper grain and wear age the print; one range of hues
// keeps an accent colour. Every mark is antialiased from its own phase gradient, and periods too
// fine for the pixel grid fade to their mean tone. Rows are worked in chunks, one simple loop a
// stage, so that each loop vectorises.
#include <array>

#include "render/kernels/KernelList.h"
#include "render/kernels/BanknoteMath.h"

namespace tavelin::kernels {

namespace {

using banknote::argF;
using banknote::argIn;
using banknote::cellOf;
using banknote::smooth;
using banknote::valueNoise;

// Stages are inlined into the body, so that they share its processor-specific builds.
#define TAVELIN_STAGE inline __attribute__((always_inline))

constexpr int kChunk = 64;
constexpr int kToneSteps = 512;     // tone table over encoded luma −0.5 … 1.5
constexpr float kFlowReach = 45;    // units of bend per unit of blurred luma, at flow 1
constexpr float kBowRadius = 1000;  // units: at curvature 1 the lines bow on a circle this large
constexpr float kHatchTurn = 0.17f;  // the crosshatch's angle to the lines, in turns (61°)
constexpr float kTwoPi = 6.2831853f;

struct Rgb {
  float r, g, b;
};

// Hue (turns), saturation and value of a straight colour.
struct Hsv {
  float h, s, v;
};
inline Hsv toHsv(float r, float g, float b) {
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const float d = mx - mn;
  const float inv = d > 1e-5f ? 1 / d : 0.0f;
  float h = mx == r ? (g - b) * inv : mx == g ? 2 + (b - r) * inv : 4 + (r - g) * inv;
  h *= 1.0f / 6;
  return {h < 0 ? h + 1 : h, mx > 0 ? d / std::max(mx, 1e-6f) : 0.0f, mx};
}
inline float hsvChannel(Hsv c, float n) {
  float k = n + c.h * 6;
  k -= 6 * std::floor(k * (1.0f / 6));
  return c.v - c.v * c.s * clamp01(std::min(k, 4 - k));
}

// The arguments of one call, read once a tile and kept inside safe ranges.
struct Params {
  float unit;  // picture units (1000 across the shorter side) per pixel
  float cx, cy, halfW, halfH;
  std::array<float, kToneSteps + 2> tone;  // encoded luma → ink darkness, weight applied
  float detail;
  float pitch;  // units between engraved lines
  float c1, s1, c2, s2;
  float flow, bow, hatch, stipple;
  float guilloche, ringPitch, petals, petalAmp, twist, placement, extent;
  float grain, wear;
  bool hueOn, preview;
  float keepAlpha, ownHue;  // 0 or 1
  float hue, tolerance, feather, minSat, strength, shadow, amount;
  Rgb ink, paper, accent;
  float inkA, paperA, accentA;
  Hsv accentHsv;
};

Params readParams(const double* a) {
  Params p{};
  // size (W, H, 1000 W / m, 1000 H / m)
  const double w = argIn(a[0], 1, 1e5, 1), h = argIn(a[1], 1, 1e5, 1);
  p.unit = float(argIn(a[2], 1e-3, 1e8, 1000 / std::min(w, h)) / w);
  // tone (exposure, contrast, gamma, detail)
  const double exposure = argIn(a[4], -4, 4, 0), contrast = argIn(a[5], 0, 4, 1);
  const double gamma = argIn(a[6], 0.1, 5, 1);
  p.detail = argF(a[7], 0, 4);
  // line (spacing, weight, angle, flow); lines closer than three pixels cannot be drawn, so
  // small pictures get fewer lines rather than grey ones
  p.pitch = std::max(2.4f * float(argIn(a[8], 0.8, 64, 3.2)), 3 * p.unit);
  const double weight = argIn(a[9], 0.01, 4, 1);
  const double angle = argIn(a[10], -100, 100, 0);
  p.c1 = float(std::cos(angle));
  p.s1 = float(std::sin(angle));
  p.c2 = float(std::cos(angle + kHatchTurn * 2 * M_PI));
  p.s2 = float(std::sin(angle + kHatchTurn * 2 * M_PI));
  p.flow = argF(a[11], 0, 4) * kFlowReach;
  // pattern (guilloché, scale, curvature, crosshatch)
  p.guilloche = argF(a[12], 0, 1);
  const double scale = argIn(a[13], 30, 3000, 125);
  const double curvature = argIn(a[14], 0, 4, 0);
  p.bow = float(curvature / (2 * kBowRadius));
  p.hatch = argF(a[15], 0, 1);
  p.ringPitch = std::max(float(scale / 14), 3.5f * p.unit);
  p.petals = float(std::clamp(std::round(2 * M_PI * 200 / scale), 3.0, 96.0));
  p.petalAmp = float(scale * 0.10 * (0.4 + 0.6 * std::min(curvature, 1.6)));
  p.twist = 0.09f;
  // texture (grain, wear, stipple, placement)
  p.grain = argF(a[16], 0, 1);
  p.wear = argF(a[17], 0, 1);
  p.stipple = argF(a[18], 0, 1);
  p.placement = argF(a[19], 0, 2);
  // hue selection (on, hue, tolerance, feather), in turns
  p.hueOn = a[20] > 0.5;
  const double hue = argIn(a[21], -1e6, 1e6, 0);
  p.hue = float(hue - std::floor(hue));
  p.tolerance = argF(a[22], 0, 0.5);
  p.feather = std::max(argF(a[23], 0, 0.5), 0.004f);
  // accent control (minimum saturation, strength, mode, mask preview)
  p.minSat = argF(a[24], 0, 1);
  p.strength = argF(a[25], 0, 1);
  p.ownHue = a[26] > 0.5 ? 1 : 0;
  p.preview = a[27] > 0.5;
  // ink, paper and accent colours (sRGB-encoded, straight)
  auto colour = [&](int i, float& alpha) {
    alpha = argF(a[i + 3], 0, 1);
    return Rgb{argF(a[i], 0, 1), argF(a[i + 1], 0, 1), argF(a[i + 2], 0, 1)};
  };
  p.ink = colour(28, p.inkA);
  p.paper = colour(32, p.paperA);
  p.accent = colour(36, p.accentA);
  p.accentHsv = toHsv(p.accent.r, p.accent.g, p.accent.b);
  // mix (amount, pattern extent, shadow protection, keep alpha)
  p.amount = argF(a[40], 0, 1);
  p.extent = argF(a[41], 0, 1);
  p.shadow = argF(a[42], 0, 1);
  p.keepAlpha = a[43] > 0.5 ? 1 : 0;
  // the rectangle
  const double rx = argIn(a[44], -1e7, 1e7, 0), ry = argIn(a[45], -1e7, 1e7, 0);
  const double rw = argIn(a[46], 1, 1e5, w), rh = argIn(a[47], 1, 1e5, h);
  p.cx = float(rx + rw / 2);
  p.cy = float(ry + rh / 2);
  p.halfW = float(rw / 2);
  p.halfH = float(rh / 2);

  // Exposure in stops of the encoded value, contrast around mid grey, then the curve; heavier
  // lines darken the mid-tones without closing the shadows early.
  const double gain = std::exp2(exposure * 0.6);
  for (int i = 0; i <= kToneSteps; ++i) {
    const double l = -0.5 + 2.0 * i / kToneSteps;
    const double t = std::clamp((std::clamp(l * gain, 0.0, 1.0) - 0.5) * contrast + 0.5, 0.0, 1.0);
    p.tone[size_t(i)] = float(1 - std::pow(std::pow(t, gamma), weight));
  }
  p.tone[kToneSteps + 1] = p.tone[kToneSteps];
  return p;
}

inline float toneOf(const Params& p, float l) {
  const float x = clamp01((l + 0.5f) * 0.5f) * float(kToneSteps);
  const int i = int(x);
  return mix(p.tone[i], p.tone[i + 1], x - float(i));
}

// Coverage of bars `width` periods wide centred on phase k + 0.5, for a pixel spanning `fw`
// periods; periods under about 2.5 pixels fade to the bars' mean coverage.
inline float bars(float phase, float width, float fw) {
  const float f = phase - std::floor(phase);
  const float tri = std::fabs(2 * f - 1);
  const float cov = clamp01((width - tri) * (0.5f / std::max(fw, 1e-6f)) + 0.5f);
  return width > 0 ? mix(cov, width, smooth(0.3f, 0.45f, fw)) : 0.0f;
}

inline float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Phases beyond this are far outside any picture; keeping them small keeps floor() exact enough.
inline float boundPhase(float v) { return v > -1e6f ? (v < 1e6f ? v : 1e6f) : -1e6f; }

// One chunk of a row, a stage at a time; every array holds n ≤ kChunk pixels.
struct Chunk {
  int n, x0, y;
  float r[kChunk], g[kChunk], b[kChunk], alpha[kChunk];
  float mean[kChunk], gx[kChunk], gy[kChunk], cb[kChunk], cr[kChunk];
  float dark[kChunk], darkMean[kChunk], u[kChunk], v[kChunk];
  float ink[kChunk], where[kChunk], frame[kChunk], shade[kChunk], accent[kChunk];
  float ar[kChunk], ag[kChunk], ab[kChunk];
  float phase[kChunk], fw[kChunk], along[kChunk], lines[kChunk], dots[kChunk];
  float outR[kChunk], outG[kChunk], outB[kChunk], outA[kChunk];
};

// The source's straight colour, the blurred luma with its slope, the blurred colour and the tone.
TAVELIN_STAGE void loadStage(const Params& p, Chunk& c, const float* src, const float* mid, const float* up, const float* down) {
  for (int i = 0; i < c.n; ++i) {
    const float* s = src + 4 * i;
    const float a = s[3];
    const float inv = (a > 0 ? 1.0f : 0.0f) / (a > 0 ? a : 1.0f);
    c.r[i] = clamp01(s[0] * inv);
    c.g[i] = clamp01(s[1] * inv);
    c.b[i] = clamp01(s[2] * inv);
    c.alpha[i] = clamp01(a);
    const float* m = mid + 4 * (i + 1);
    c.mean[i] = m[0];
    c.gx[i] = 0.5f * (m[4] - m[-4]);
    c.gy[i] = 0.5f * (up[4 * i] - down[4 * i]);
    c.cb[i] = m[2];
    c.cr[i] = m[3];
    // Detail is lifted only where there is texture to lift, not in flat noise.
    const float sd = std::sqrt(std::max(m[1] - m[0] * m[0], 0.0f));
    const float l = luma(c.r[i], c.g[i], c.b[i]);
    c.dark[i] = l + (l - m[0]) * p.detail * smooth(0.006f, 0.03f, sd);  // tone looked up below
    c.u[i] = (float(c.x0 + i) + 0.5f - p.cx) * p.unit;
    c.v[i] = (float(c.y) + 0.5f - p.cy) * p.unit;
  }
  for (int i = 0; i < c.n; ++i) {
    c.dark[i] = toneOf(p, c.dark[i]);
    c.darkMean[i] = toneOf(p, c.mean[i]);
  }
}

// The engraved lines, the crosshatch and the stipple: ink coverage.
TAVELIN_STAGE void lineStage(const Params& __restrict p, Chunk& __restrict c) {
  const float toPhase = 1 / p.pitch;
  // How the darkness is shared: dots in the light tones, a crosshatch in the shadows.
  const float start = 1 - 0.55f * p.hatch, hatchRamp = 0.72f / (1 - start + 1e-6f);
  for (int i = 0; i < c.n; ++i) {
    const float u = c.u[i], v = c.v[i], dark = c.dark[i];
    const float bend = p.flow * (c.mean[i] - 0.5f);
    const float a1 = u * p.c1 + v * p.s1;
    const float b1 = -u * p.s1 + v * p.c1 + p.bow * a1 * a1 + bend;
    const float g1x = p.unit * (-p.s1 + 2 * p.bow * a1 * p.c1) + p.flow * c.gx[i];
    const float g1y = p.unit * (p.c1 + 2 * p.bow * a1 * p.s1) + p.flow * c.gy[i];
    c.phase[i] = boundPhase(b1 * toPhase);
    c.fw[i] = length(g1x, g1y) * toPhase;
    c.along[i] = boundPhase(a1 * toPhase);
    const float dots = dark * p.stipple * 1.2f * (1 - smooth(0.08f, 0.45f, dark));
    c.dots[i] = dots > 0.002f ? dots : 0.0f;
    c.lines[i] = dark - c.dots[i];
    const float w2 = p.hatch > 0 ? clamp01((c.lines[i] - start) * hatchRamp) : 0.0f;
    c.where[i] = w2;  // the crosshatch's width until the guilloché needs the slot
    const float w1 = clamp01(1 - (1 - c.lines[i]) / (1 - w2));
    c.ink[i] = bars(c.phase[i], w1, c.fw[i]);
  }
  if (p.hatch > 0) {
    for (int i = 0; i < c.n; ++i) {
      const float u = c.u[i], v = c.v[i];
      const float bend = 0.7f * p.flow * (c.mean[i] - 0.5f);
      const float a2 = u * p.c2 + v * p.s2;
      const float b2 = -u * p.s2 + v * p.c2 - 0.6f * p.bow * a2 * a2 - bend;
      const float g2x = p.unit * (-p.s2 - 1.2f * p.bow * a2 * p.c2) - 0.7f * p.flow * c.gx[i];
      const float g2y = p.unit * (p.c2 - 1.2f * p.bow * a2 * p.s2) - 0.7f * p.flow * c.gy[i];
      const float cover = bars(boundPhase(b2 * toPhase), c.where[i], length(g2x, g2y) * toPhase);
      c.ink[i] = 1 - (1 - c.ink[i]) * (1 - cover);
    }
  }
  if (p.stipple > 0) {
    // Dots between the lines, one a period along them, every other row shifted by half, each a
    // little off its place and of its own size.
    const float periodPx = p.pitch / p.unit;
    const float dotFade = smooth(0.3f, 0.45f, 1 / periodPx);
    for (int i = 0; i < c.n; ++i) {
      const float rowf = std::floor(c.phase[i] + 0.5f);
      const int32_t row = cellOf(rowf);
      const float along = c.along[i] + 0.5f * float(row & 1);
      const float colf = std::floor(along + 0.5f);
      const uint32_t h = hash3(row, cellOf(colf), 0x5eedu);
      const float jx = float(h & 255) * (0.3f / 255) - 0.15f, jy = float((h >> 8) & 255) * (0.3f / 255) - 0.15f;
      const float size = 0.7f + float((h >> 16) & 255) * (0.6f / 255);
      const float dx = (c.phase[i] - rowf - jx) / std::max(c.fw[i], 1e-6f), dy = (along - colf - jy) * periodPx;
      const float radius = std::sqrt(c.dots[i] * size * 0.3183f) * periodPx;
      const float dot = c.dots[i] > 0 ? mix(clamp01(radius - length(dx, dy) + 0.5f), c.dots[i], dotFade) : 0.0f;
      c.ink[i] = 1 - (1 - c.ink[i]) * (1 - dot);
    }
  }
}

// Where the guilloché goes: 0 everywhere, 1 around an oval medallion that holds the middle of
// the picture (with its frame drawn), 2 in the light tones; the extent widens the patterned part.
// False when it goes nowhere in this chunk.
TAVELIN_STAGE bool placeStage(const Params& __restrict p, Chunk& __restrict c) {
  const float inner = std::max(1.05f - 0.9f * p.extent, 0.05f);
  const float ring1 = 2 / p.unit, ring2 = 8 / p.unit, toPx = inner * 600 / p.unit, toInner = 1 / inner;
  const int mode = p.placement >= 1.5f ? 2 : p.placement >= 0.5f ? 1 : 0;
  for (int i = 0; i < c.n; ++i) c.frame[i] = 0;
  if (mode == 2) {
    for (int i = 0; i < c.n; ++i) c.where[i] = p.guilloche * smooth(0.9f - p.extent, 1.1f - p.extent, 1 - c.darkMean[i]);
  } else if (mode == 1) {
    for (int i = 0; i < c.n; ++i) {
      // e is 1 on the oval; two frame lines run just outside it.
      const float e = length(c.u[i] * (1.0f / 560), c.v[i] * (1.0f / 640)) * toInner;
      c.where[i] = p.guilloche * smooth(0.97f, 1.03f, e);
      const float d = (e - 1) * toPx;  // pixels outside the oval, roughly
      c.frame[i] = p.guilloche * std::max(clamp01(1.6f - std::fabs(d - ring1)), clamp01(1.1f - std::fabs(d - ring2)));
    }
  } else {
    for (int i = 0; i < c.n; ++i) c.where[i] = p.guilloche;
  }
  float most = 0;
  for (int i = 0; i < c.n; ++i) {
    c.where[i] = c.where[i] > 0.002f ? c.where[i] : 0.0f;
    most = std::max(most, c.where[i]);
  }
  return most > 0;
}

// Two interlaced families of wavy rings around the centre; each family's waves shift a little
// from ring to ring, one way for each, so that where they cross they weave a turned rosette.
TAVELIN_STAGE void guillocheStage(const Params& __restrict p, Chunk& __restrict c) {
  const float toRings = 1 / p.ringPitch;
  for (int i = 0; i < c.n; ++i) {
    const float u = c.u[i], v = c.v[i];
    const float rho = std::max(length(u, v), 1e-3f), inv = 1 / rho;
    const float turn = banknote::atan2Turns(v, u);
    const float rings = rho * toRings;
    const float rx = p.unit * u * inv, ry = p.unit * v * inv;                  // ∇rho
    const float ax = -p.unit * v * inv * inv, ay = p.unit * u * inv * inv;      // ∇angle
    // The ground stays light: its rings carry a compressed share of the tone.
    const float width = 1 - std::sqrt(1 - (0.07f + 0.6f * c.dark[i]));
    float clear = 1;
    for (float twist : {p.twist, -p.twist}) {
      const float w = p.petals * turn + twist * rings;
      const float amp = p.petalAmp * kTwoPi * banknote::cosTurns(w);
      const float dr = 1 + amp * twist * toRings, da = amp * p.petals * (1 / kTwoPi);
      const float fw = length(rx * dr + ax * da, ry * dr + ay * da) * toRings;
      clear *= 1 - bars(boundPhase(rings + p.petalAmp * banknote::sinTurns(w) * toRings), width, fw);
    }
    c.ink[i] = mix(c.ink[i], 1 - clear, c.where[i]);
  }
}

TAVELIN_STAGE void frameStage(Chunk& c) {
  for (int i = 0; i < c.n; ++i) c.ink[i] = 1 - (1 - c.ink[i]) * (1 - c.frame[i]);
}

// Paper fibres and specks; worn ink, soiled paper and two folds.
TAVELIN_STAGE void ageStage(const Params& __restrict p, Chunk& __restrict c) {
  for (int i = 0; i < c.n; ++i) c.shade[i] = 1;
  if (p.grain > 0) {
    for (int i = 0; i < c.n; ++i) {
      const float fibre = valueNoise(c.u[i] * 0.45f, c.v[i] * 0.11f, 0xf1b3u) - 0.5f;
      const float speck = float(banknote::latticeHash(c.x0 + i, c.y, 0x9a1du) >> 8) * (1.0f / 16777216) - 0.5f;
      c.shade[i] = 1 + p.grain * (0.09f * fibre + 0.05f * speck);
      c.ink[i] *= 1 - p.grain * 0.35f * speck * speck;
    }
  }
  if (p.wear > 0) {
    const float invW = 1 / p.halfW, invH = 1 / p.halfH;
    const float edgeY = std::fabs(float(c.y) + 0.5f - p.cy) * invH;
    // Folds down the middle and across, a little wavy; the ink rubs off along them and the
    // paper is shadowed on one side.
    const float dv0 = 3 * (banknote::valueNoise1(c.v[0] * (1.0f / 60), 0x0f01u) - 0.5f);
    for (int i = 0; i < c.n; ++i) {
      const float u = c.u[i], v = c.v[i];
      const banknote::Noise2 broad = banknote::valueNoise2(u * (1.0f / 110) + 3.1f, v * (1.0f / 110), 0x3e11u);
      const float fade = broad.a;
      const float rub = valueNoise((u + 0.6f * v) * (1.0f / 5.5f), (v - 0.6f * u) * (1.0f / 5.5f), 0x2b9du);
      float ink = c.ink[i] * (1 - p.wear * 0.7f * smooth(0.35f, 0.9f, fade)) * (1 - p.wear * 0.4f * smooth(0.7f, 0.98f, rub));
      const float edge = smooth(0.8f, 1.0f, std::max(std::fabs(float(c.x0 + i) + 0.5f - p.cx) * invW, edgeY));
      const float soil = broad.b;
      const float du = u + dv0;
      const float dv = v + 3 * (banknote::valueNoise1(u * (1.0f / 60), 0x0f02u) - 0.5f);
      const float crease = std::max(1 - smooth(0.0f, 3.0f, std::fabs(du)), 1 - smooth(0.0f, 3.0f, std::fabs(dv)));
      const float shadow = (du > 0 ? 1 - smooth(1.0f, 9.0f, du) : 0.0f) + (dv < 0 ? 1 - smooth(1.0f, 9.0f, -dv) : 0.0f);
      c.ink[i] = ink * (1 - p.wear * 0.6f * crease);
      c.shade[i] *= 1 - p.wear * (0.12f * soil + 0.12f * edge + 0.05f * shadow) + p.wear * 0.04f * crease;
    }
  }
}

// The accent weight and colour: the chosen range of hues, by the pixel's colour lightly smoothed
// with its neighbourhood; shadows keep the ink when protected.
TAVELIN_STAGE void accentStage(const Params& __restrict p, Chunk& __restrict c) {
  for (int i = 0; i < c.n; ++i) {
    const float l = luma(c.r[i], c.g[i], c.b[i]);
    const float cr = 0.5f * (c.r[i] - l + c.cr[i]), cb = 0.5f * (c.b[i] - l + c.cb[i]);
    const float r = clamp01(l + cr), b = clamp01(l + cb), g = clamp01((l - 0.2126f * r - 0.0722f * b) * (1 / 0.7152f));
    const Hsv hsv = toHsv(r, g, b);
    const float dh = std::fabs(hsv.h - p.hue - std::floor(hsv.h - p.hue + 0.5f));
    c.accent[i] = (1 - smooth(p.tolerance, p.tolerance + p.feather, dh)) *
                  smooth(p.minSat - 0.04f, p.minSat + 0.04f, hsv.s) * smooth(0.03f, 0.1f, hsv.v) *
                  (1 - p.shadow * smooth(0.55f, 0.95f, c.dark[i]));
    const Hsv own{hsv.h, p.accentHsv.s, p.accentHsv.v};
    c.ar[i] = mix(p.accent.r, hsvChannel(own, 5), p.ownHue);
    c.ag[i] = mix(p.accent.g, hsvChannel(own, 3), p.ownHue);
    c.ab[i] = mix(p.accent.b, hsvChannel(own, 1), p.ownHue);
  }
}

// Ink over paper, then the amount and the alpha; premultiplied, sRGB-encoded.
TAVELIN_STAGE void composeStage(const Params& __restrict p, Chunk& __restrict c, float* __restrict out) {
  float* __restrict r = c.outR;
  float* __restrict g = c.outG;
  float* __restrict b = c.outB;
  float* __restrict a = c.outA;
  for (int i = 0; i < c.n; ++i) {
    const float k = c.accent[i] * p.strength;
    const float inkA = p.inkA * mix(1, p.accentA, k);
    const float ir = mix(p.ink.r, c.ar[i], k), ig = mix(p.ink.g, c.ag[i], k), ib = mix(p.ink.b, c.ab[i], k);
    // The paper under the accent takes a light wash of its hue.
    const float am = std::max(std::max(c.ar[i], c.ag[i]), std::max(c.ab[i], 1e-4f));
    const float wash = 0.15f * k, shade = c.shade[i];
    const float toWash = 1 / am;
    const float pr = p.paper.r * mix(1, c.ar[i] * toWash, wash) * shade;
    const float pg = p.paper.g * mix(1, c.ag[i] * toWash, wash) * shade;
    const float pb = p.paper.b * mix(1, c.ab[i] * toWash, wash) * shade;
    const float ci = clamp01(c.ink[i]) * inkA;
    const float pa = p.paperA * (1 - ci);
    const float cover = ci + pa;
    const float inv = 1 / std::max(cover, 1e-6f);
    const float alpha = cover * mix(1, c.alpha[i], p.keepAlpha);
    r[i] = clamp01(mix(c.r[i], (ir * ci + pr * pa) * inv, p.amount));
    g[i] = clamp01(mix(c.g[i], (ig * ci + pg * pa) * inv, p.amount));
    b[i] = clamp01(mix(c.b[i], (ib * ci + pb * pa) * inv, p.amount));
    a[i] = mix(c.alpha[i], alpha, p.amount);
  }
  if (p.preview) {
    for (int i = 0; i < c.n; ++i) {
      r[i] = g[i] = b[i] = c.accent[i];
      a[i] = mix(1, c.alpha[i], p.keepAlpha);
    }
  }
  for (int i = 0; i < c.n; ++i) {
    const float m = std::max(a[i], 0.0f);
    out[4 * i] = r[i] * m;
    out[4 * i + 1] = g[i] * m;
    out[4 * i + 2] = b[i] * m;
    out[4 * i + 3] = a[i];
  }
}

}  // namespace

namespace bodies {

TAVELIN_ROW_BODY void bn_main(const gfx::GeneralTile& t) {
  if (t.inputCount < 2 || t.width <= 0) return;
  const Params p = readParams(t.args);
  const gfx::Sampler& src = t.in[0];
  const gfx::Sampler& mom = t.in[1];
  std::array<float, 4 * kChunk> sBuf;
  std::array<float, 4 * (kChunk + 2)> midBuf;
  std::array<float, 4 * kChunk> upBuf, downBuf;
  Chunk c;
  for (int r = 0; r < t.height; ++r) {
    c.y = t.y0 + r;
    for (int i0 = 0; i0 < t.width; i0 += kChunk) {
      c.n = std::min(kChunk, t.width - i0);
      c.x0 = t.x0 + i0;
      loadStage(p, c, banknote::rowSpan(src, c.x0, c.y, c.n, sBuf.data()),
                banknote::rowSpan(mom, c.x0 - 1, c.y, c.n + 2, midBuf.data()),
                banknote::rowSpan(mom, c.x0, c.y + 1, c.n, upBuf.data()),
                banknote::rowSpan(mom, c.x0, c.y - 1, c.n, downBuf.data()));
      lineStage(p, c);
      if (p.guilloche > 0) {
        if (placeStage(p, c)) guillocheStage(p, c);
        frameStage(c);
      }
      ageStage(p, c);
      if (p.hueOn) {
        accentStage(p, c);
      } else {
        std::fill_n(c.accent, c.n, 0.0f);
        std::fill_n(c.ar, c.n, p.accent.r);
        std::fill_n(c.ag, c.n, p.accent.g);
        std::fill_n(c.ab, c.n, p.accent.b);
      }
      composeStage(p, c, t.out + r * t.stride + 4 * i0);
    }
  }
}

}  // namespace bodies

}  // namespace tavelin::kernels
