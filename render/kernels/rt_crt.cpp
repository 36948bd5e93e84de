// A cathode-ray screen: the picture on a curved glass face with rounded corners, drawn in
// scanlines whose beam widens with brightness, through an aperture grille of red, green and blue
// stripes, with converging colour fringes toward the edges and a darker rim.
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

TAVELIN_TILE_BODY void bodies::rt_crt(const gfx::GeneralTile& t) {
  const Bilinear src(t.in[0]);
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const float curvature = float(argIn(a[4], 0, 2, 0));
  const float scan = float(argIn(a[5], 0, 1, 0));
  const float mask = float(argIn(a[6], 0, 1, 0));
  const float chroma = float(argIn(a[7], 0, 4, 0));
  const float invLine = float(1 / argIn(a[8], 1, 1e6, 1));
  const double triad = 3 * argIn(a[9], 1, 1e6, 1);
  const float vignette = float(argIn(a[10], 0, 2, 0));
  const float brightness = float(argIn(a[11], 0, 8, 1));

  const float bend = 0.18f * curvature;  // barrel bulge of the glass at the edges
  const float aspect = float(W / H);
  const float corner = 0.04f + 0.06f * curvature;  // corner radius, in half-heights
  const float invSoft = float(std::min(W, H) / 1.5);
  const float fringe = 0.006f * chroma;
  const float hw = float(W * 0.5), hh = float(H * 0.5), invHw = float(2 / W), invHh = float(2 / H);
  const Rgb bezel{0.015f, 0.015f, 0.015f};

  // Aperture grille: one stripe per primary, each letting its own channel through; the same in
  // every row, so worked out once for the tile's columns.
  std::vector<Rgb> grille(size_t(std::max(0, t.width)));
  const float keep = 1 - mask;
  for (int i = 0; i < t.width; ++i) {
    const double m = (t.x0 + i + 0.5) / triad;
    const float p = float(m - std::floor(m)) * 3;
    auto stripe = [&](float centre) {
      float d = std::fabs(p - centre);
      d = std::min(d, 3 - d);
      return mix(keep, 1.0f, clamp01(1.25f - d));
    };
    grille[size_t(i)] = {stripe(0.5f), stripe(1.5f), stripe(2.5f)};
  }

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const float cy = float(t.y0 + r + 0.5) * invHh - 1;
    for (int i = 0; i < t.width; ++i, o += 4) {
      const float cx = float(t.x0 + i + 0.5) * invHw - 1;
      // The glass bulges: points further out read from further in.
      const float ux = cx * (1 + bend * cy * cy), uy = cy * (1 + bend * cx * cx);
      // Rounded rectangle of the screen face, in half-height units.
      const float qx = (std::fabs(ux) - 1) * aspect + corner, qy = std::fabs(uy) - 1 + corner;
      const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
      const float outside = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - corner;
      const float face = clamp01(0.5f - outside * invSoft);
      if (face <= 0) {
        storeOpaque(o, bezel);
        continue;
      }
      const float sx = (ux + 1) * hw, sy = (uy + 1) * hh;
      // Colour fringes grow with the distance from the centre, red out and blue in.
      const float fx = (sx - hw) * fringe, fy = (sy - hh) * fringe;
      Rgb c;
      c.g = src.rgb(sx, sy).g;
      c.r = src.rgb(sx + fx, sy + fy).r;
      c.b = src.rgb(sx - fx, sy - fy).b;
      c = clamp01(c);

      // Scanline: a beam profile across each line, wider where the picture is bright.
      const float v = sy * invLine;
      const float phase = v - std::floor(v) - 0.5f;
      const float width = 0.2f + 0.28f * std::sqrt(luma(c));
      const float beam = std::exp(-(phase * phase) / (2 * width * width));
      c = c * mix(1.0f, beam, scan);
      c = c * grille[size_t(i)];

      const float rim = (ux * ux + uy * uy) * 0.5f;
      const float vig = 1 - vignette * 0.55f * rim * rim;
      c = c * (brightness * std::max(0.0f, vig));
      storeOpaque(o, mix(bezel, clamp01(c), face));
    }
  }
}

}  // namespace tavelin::kernels
