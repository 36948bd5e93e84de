// Colour-layer lens: the picture split into a stack of colour layers, each a band of the spectrum,
// shifted by a different amount along a direction that can turn radial or swirl, so that edges
// fan out into rainbows (or into two tones, or into smoke). The centre and the edges can be kept
// sharper, the view can bulge as through a lens, and a circle can hold the whole effect.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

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
  float offset[kMaxLayers];
  Rgb band[kMaxLayers];
  for (int k = 0; k < count; ++k) {
    const double s = count > 1 ? (k + 0.5) / count * 2 - 1 : 0;
    offset[k] = float((s + bias) / (1 + std::fabs(bias)));
    band[k] = hue(tone + double(k) / count);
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

  // One row of lattice values at a time, already blended between the two lattice rows around it.
  std::vector<Lens> row(size_t(i1 - i0 + 1));
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const int j = latticeIndex(py / kLattice);
    const float fy = float(py / kLattice - j);
    for (int k = i0; k <= i1; ++k) row[size_t(k - i0)] = lerp(nodes(k, j), nodes(k, j + 1), fy);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double px = t.x0 + i + 0.5;
      const int k = std::clamp(latticeIndex(px / kLattice), i0, i1 - 1);
      const Lens l = lerp(row[size_t(k - i0)], row[size_t(k + 1 - i0)], float(px / kLattice - k));
      const float bx = float(px) + l.bx, by = float(py) + l.by;
      const float ox = l.ox, oy = l.oy, disp = l.disp;
      const int ix = int(t.x0 + i), iy = int(t.y0 + r);
      // One hash gives every tap its jitter (four bits each) and its grain.
      const uint32_t h = jitter || grainEdges > 0 ? hash3(ix, iy, 0x9e37u) : 0;
      const uint32_t g = grainEdges > 0 ? hash3(ix, iy, 0x7123u) : 0;
      // Premultiplied sums, made straight once at the end.
      float sr = 0, sg = 0, sb = 0, ar = 0, ag = 0, ab = 0;
      for (int tap = 0; tap < taps; ++tap) {
        float pos = (float(tap) + 0.5f) / float(taps);
        if (jitter) pos = (float(tap) + (float((h >> (4 * tap)) & 15u) + 0.5f) * (1.0f / 16)) / float(taps);
        const int layer = std::min(count - 1, int(pos * float(count)));
        float off = offset[layer];
        if (grainEdges > 0) off += grainEdges * 0.5f * (float((g >> (4 * tap)) & 15u) * (1.0f / 15) - 0.5f);
        const Rgb w = mix(Rgb{1, 1, 1}, band[layer], disp);
        float q[4];
        // Jittered taps stand for many layers at once: the pixel under each is enough.
        const float* p = q;
        if (jitter)
          p = pic.nearest(bx + ox * off, by + oy * off);
        else
          pic.sample(bx + ox * off, by + oy * off, q);
        sr += w.r * p[0];
        sg += w.g * p[1];
        sb += w.b * p[2];
        ar += w.r * p[3];
        ag += w.g * p[3];
        ab += w.b * p[3];
      }
      Rgb c{ar > 1e-6f ? sr / ar : 0, ag > 1e-6f ? sg / ag : 0, ab > 1e-6f ? sb / ab : 0};
      if (grainOver > 0) c = c + Rgb{1, 1, 1} * (grainOver * 0.3f * (hashUnit(ix, iy, 0x55u) - 0.5f));
      storeOpaque(o, clamp01(c));
    }
  }
}

}  // namespace

void bodies::ps_lens(const gfx::GeneralTile& t) { lens<true>(t); }
void plain::ps_lens(const gfx::GeneralTile& t) { lens<false>(t); }

}  // namespace tavelin::kernels
