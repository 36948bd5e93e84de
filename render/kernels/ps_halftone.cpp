// Halftone: the picture as ink dots on a square or hexagonal grid, each dot as large as its cell's
// tone asks. Dots can be hard, melt together ("gooey"), be holes in a solid ink, or glow softly.
// A dot's tone is where the cell's lightness lies between the background and ink colours, so the
// same dots print dark ink on paper and light up on a dark screen.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

namespace {

enum DotType { kClassic = 0, kGooey = 1, kHoles = 2, kSoft = 3 };

struct Dot {
  float x, y;    // centre
  float r;       // radius (of the hole, for holes)
  float reach2;  // squared distance beyond which the dot adds nothing (negative: no ink)
  float tone;    // the dot's share of ink
  Rgb colour;    // the picture at the centre
};

template <bool kCached>
void halftone(const gfx::GeneralTile& t) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const Color front = colorArg(a, 4), back = colorArg(a, 8);
  const double size = argIn(a[12], 0, 1, 0.5);
  const float radius = float(argIn(a[13], 0, 4, 1));
  const float contrast = float(argIn(a[14], 0, 1, 0.5));
  const int type = toInt(std::round(arg(a[15])), 0, 3);
  const bool hex = arg(a[16]) >= 0.5;
  const bool original = arg(a[17]) >= 0.5;
  const bool inverted = arg(a[18]) >= 0.5;
  const float grainEdges = float(argIn(a[20], 0, 1, 0));
  const float grainOver = float(argIn(a[21], 0, 1, 0));
  const double grainSize = argIn(a[22], 0, 1, 0.5);

  const double unit = std::min(W, H) * 2 / 1000;
  const double cell = unit * (3 + 36 * size * size);
  const double rowStep = hex ? cell * 0.8660254037844386 : cell;
  // At radius 1.25 a dot's area is its cell's share of ink: the print keeps its tones.
  const float maxR = float(cell * std::sqrt((hex ? 0.8660254 : 1.0) / kPi)) * radius / 1.25f;
  const float gain = 0.45f + 1.2f * contrast;
  const float kGoo = float(cell) * 0.25f;
  const double grainPx = unit * (0.6 + 3 * grainSize);
  const float wobble = grainEdges * float(cell) * 0.25f;

  // Tone axis: 0 at the background's lightness, 1 at the ink's.
  const float lb = luma(back.rgb), lf = luma(front.rgb);
  const float axis = std::fabs(lf - lb) > 0.05f ? lf - lb : (lb > 0.5f ? -1.0f : 1.0f);

  // How far a dot reaches beyond its radius decides how many neighbours a pixel looks at: the two
  // nearest rows and columns, or three when dots can reach past them.
  const float extra = 0.5f + wobble * 0.5f + (type == kGooey ? kGoo : 0.0f);
  const int span = maxR + extra <= float(hex ? rowStep : cell) ? 2 : 3;

  auto makeDot = [&](int i, int j) {
    const double shift = hex && (j & 1) ? 0.5 : 0.0;
    Dot d;
    d.x = float((i + 0.5 + shift) * cell);
    d.y = float((j + 0.5) * rowStep);
    d.colour = clamp01(pic.rgb(d.x, d.y));
    float tone = clamp01((luma(d.colour) - lb) / axis);
    tone = clamp01((tone - 0.5f) * gain + 0.5f);
    if (inverted) tone = 1 - tone;
    d.tone = tone;
    // Soft dots glow: their size varies less, their strength follows the tone.
    d.r = type == kSoft ? maxR * (0.6f + 0.5f * std::sqrt(tone)) : maxR * std::sqrt(type == kHoles ? 1 - tone : tone);
    const bool on = type == kHoles ? d.r > 0 : tone > 0;
    d.reach2 = on ? (d.r + extra) * (d.r + extra) : -1;
    return d;
  };
  const int j0 = latticeIndex(t.y0 / rowStep) - 2, j1 = latticeIndex((t.y0 + t.height) / rowStep) + 2;
  const int i0 = latticeIndex(t.x0 / cell) - 2, i1 = latticeIndex((t.x0 + t.width) / cell) + 2;
  const CellValues<Dot, decltype(makeDot)> dots(kCached, i0, i1, j0, j1, makeDot);
  const float invGoo = 1 / kGoo;
  const float invCell = float(1 / cell);

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const float py = float(t.y0 + r + 0.5);
    const int rowStart = span == 2 ? latticeIndex(py / rowStep - 0.5) : latticeIndex(py / rowStep) - 1;
    RowGrain rowGrain(py, grainPx, 0x1234u);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const float px = float(t.x0 + i + 0.5);
      const float noise = wobble > 0 || grainOver > 0 ? rowGrain(px) : 0;
      const float jitter = wobble * noise;
      // Coverage of the nearby dots; the colour of the dot that covers most, or of the nearest.
      float cover = 0, best = 0, field = 1e4f, nearest = 1e30f;
      Rgb inkOfBest = front.rgb, inkOfNearest = front.rgb;
      for (int dj = 0; dj < span; ++dj) {
        const int j = rowStart + dj;
        const float shift = hex && (j & 1) ? 0.5f : 0.0f;
        const float gx = px * invCell - shift;
        const int colStart = span == 2 ? latticeIndex(gx - 0.5f) : latticeIndex(gx) - 1;
        for (int di = 0; di < span; ++di) {
          const Dot d = dots(colStart + di, j);
          const float dx = px - d.x, dy = py - d.y;
          const float d2 = dx * dx + dy * dy;
          if (d2 < nearest) {
            nearest = d2;
            inkOfNearest = d.colour;
          }
          if (!(d2 < d.reach2)) continue;
          const float dist = std::sqrt(d2) + jitter;
          float cov;
          if (type == kSoft) {
            cov = d.tone * (1 - smoothstep(d.r * 0.35f, d.r + 0.5f, dist));
          } else {
            cov = clamp01(d.r - dist + 0.5f);
          }
          if (type == kGooey) {
            // Polynomial smooth minimum of the dots' distance fields: neighbours melt together.
            const float e = dist - d.r;
            const float h = clamp01(0.5f + 0.5f * (field - e) * invGoo);
            field = mix(field, e, h) - kGoo * h * (1 - h);
          }
          if (cov > best) {
            best = cov;
            inkOfBest = d.colour;
          }
          cover = std::max(cover, cov);
        }
      }
      if (type == kGooey) cover = clamp01(0.5f - field);
      if (type == kHoles) cover = 1 - cover;
      const Rgb ink = !original ? front.rgb : best > 0 && type != kHoles ? inkOfBest : inkOfNearest;
      Rgb out = mix(back.rgb, ink, cover * front.a);
      if (grainOver > 0) out = out + Rgb{1, 1, 1} * (grainOver * 0.35f * noise);
      storeOpaque(o, clamp01(out));
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_halftone(const gfx::GeneralTile& t) { halftone<true>(t); }
TAVELIN_TILE_BODY void plain::ps_halftone(const gfx::GeneralTile& t) { halftone<false>(t); }

}  // namespace tavelin::kernels
