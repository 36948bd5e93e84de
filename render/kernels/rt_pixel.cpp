// Pixel art: each block takes its cell's colour, optionally reduced to a few levels a channel,
// drawn as a square or round tile with a dark joint between tiles.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

TAVELIN_TILE_BODY void bodies::rt_pixel(const gfx::GeneralTile& t) {
  const gfx::Sampler& cells = t.in[0];
  const double* a = t.args;
  const double block = argIn(a[4], 1, 1e6, 1);
  const int levels = toInt(std::round(arg(a[5])), 0, 256);
  const double gap = argIn(a[6], 0, 0.95, 0);
  const float round = float(argIn(a[7], 0, 1, 0));
  const bool tiles = gap > 0 || round > 0;
  // The joint's soft edge is a pixel wide, or as wide as the joint when that is thinner.
  const double soft = std::max(1e-6, std::min(1.0, gap * block));
  const double half = (1 - gap) * 0.5;
  const float step = levels >= 2 ? 1.0f / float(levels - 1) : 0;

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = (t.y0 + r + 0.5) / block;
    const int cy = latticeIndex(py);
    const double fy = py - cy - 0.5;
    for (int i = 0; i < t.width; ++i, o += 4) {
      const double px = (t.x0 + i + 0.5) / block;
      const int cx = latticeIndex(px);
      Rgb c = pixelAt(cells, cx, cy);
      if (levels >= 2) {
        c = {std::round(clamp01(c.r) / step) * step, std::round(clamp01(c.g) / step) * step,
             std::round(clamp01(c.b) / step) * step};
      }
      if (!tiles) {
        storeOpaque(o, c);
        continue;
      }
      const double fx = px - cx - 0.5;
      // Signed distance to the tile's edge in pixels (negative inside).
      const double square = (std::max(std::fabs(fx), std::fabs(fy)) - half) * block;
      const double disc = (std::sqrt(fx * fx + fy * fy) - half) * block;
      const double d = mix(square, disc, double(round));
      const float cover = float(clamp01(0.5 - d / soft));
      // A faint bevel: tiles catch light on their upper left.
      const float bevel = 1 + float((fy - fx) * 0.12 * gap / 0.15) * (1 - round);
      const Rgb tile = c * std::max(0.0f, bevel);
      storeOpaque(o, mix(c * 0.12f, tile, cover));
    }
  }
}

}  // namespace tavelin::kernels
