// A cathode-ray screen: the picture on a curved glass face with rounded corners, drawn in
// scanlines whose beam widens with brightness, through an aperture grille of red, green and blue
// stripes, with converging colour fringes toward the edges and a darker rim.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

void bodies::rt_crt(const gfx::GeneralTile& t) {
  const gfx::Sampler& src = t.in[0];
  const double* a = t.args;
  const double W = argIn(a[2], 1, 1e6, 1), H = argIn(a[3], 1, 1e6, 1);
  const double curvature = argIn(a[4], 0, 2, 0);
  const float scan = float(argIn(a[5], 0, 1, 0));
  const float mask = float(argIn(a[6], 0, 1, 0));
  const double chroma = argIn(a[7], 0, 4, 0);
  const double line = argIn(a[8], 1, 1e6, 1);
  const double triad = 3 * argIn(a[9], 1, 1e6, 1);
  const float vignette = float(argIn(a[10], 0, 2, 0));
  const float brightness = float(argIn(a[11], 0, 8, 1));

  const double bend = 0.18 * curvature;  // barrel bulge of the glass at the edges
  const double aspect = W / H;
  const double corner = 0.04 + 0.06 * curvature;  // corner radius, in half-heights
  const double edgeSoft = 1.5 / std::min(W, H);
  const double fringe = 0.006 * chroma;

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double cy = (t.y0 + r + 0.5) / H * 2 - 1;
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double cx = (t.x0 + i + 0.5) / W * 2 - 1;
      // The glass bulges: points further out read from further in.
      const double ux = cx * (1 + bend * cy * cy), uy = cy * (1 + bend * cx * cx);
      // Rounded rectangle of the screen face, in half-height units.
      const double qx = (std::fabs(ux) - 1) * aspect + corner, qy = std::fabs(uy) - 1 + corner;
      const double outside = std::sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0)) +
                             std::min(std::max(qx, qy), 0.0) - corner;
      const float face = float(clamp01(0.5 - outside / edgeSoft));
      if (face <= 0) {
        storeOpaque(o, {0.015f, 0.015f, 0.015f});
        continue;
      }
      const double sx = (ux + 1) * 0.5 * W, sy = (uy + 1) * 0.5 * H;
      // Colour fringes grow with the distance from the centre, red out and blue in.
      const double fx = (sx - W * 0.5) * fringe, fy = (sy - H * 0.5) * fringe;
      Rgb c;
      c.g = sampleAt(src, sx, sy).g;
      c.r = sampleAt(src, sx + fx, sy + fy).r;
      c.b = sampleAt(src, sx - fx, sy - fy).b;
      c = clamp01(c);

      // Scanline: a beam profile across each line, wider where the picture is bright.
      const double v = sy / line;
      const float phase = float(v - std::floor(v)) - 0.5f;
      const float lum = luma(c);
      const float width = 0.2f + 0.28f * std::sqrt(lum);
      const float beam = std::exp(-(phase * phase) / (2 * width * width));
      c = c * mix(1.0f, beam, scan);

      // Aperture grille: one stripe per primary, each letting its own channel through.
      const double m = (t.x0 + i + 0.5) / triad;
      const float p = float(m - std::floor(m)) * 3;
      auto stripe = [&](float centre) {
        float d = std::fabs(p - centre);
        d = std::min(d, 3 - d);
        return clamp01(1.25f - d);
      };
      const float keep = 1 - mask;
      c = {c.r * mix(keep, 1.0f, stripe(0.5f)), c.g * mix(keep, 1.0f, stripe(1.5f)), c.b * mix(keep, 1.0f, stripe(2.5f))};

      const float rim = float(ux * ux * 0.5 + uy * uy * 0.5);
      const float vig = 1 - vignette * 0.55f * rim * rim;
      c = c * (brightness * std::max(0.0f, vig));
      storeOpaque(o, mix(Rgb{0.015f, 0.015f, 0.015f}, clamp01(c), face));
    }
  }
}

}  // namespace tavelin::kernels
