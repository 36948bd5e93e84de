// Ordered dithering: the picture in blocks of the pixel size, each block's tone thresholded by a
// Bayer matrix (2×2, 4×4, 8×8) or by noise, into a few tones between the background and ink
// colours with the highlight colour above them, or into a few levels of each original channel.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

namespace {

// The 8×8 Bayer matrix; its top-left 2×2 and 4×4 corners, scaled, are the smaller matrices.
constexpr unsigned char kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Where the highlight colour takes over from the ink, in tone.
constexpr float kHighlightFrom = 0.8f;

// The threshold of block (bx, by) in (0, 1).
float threshold(int type, int bx, int by) {
  if (type <= 1) return hashUnit(bx, by, 0x51ed27u);
  const int n = type == 2 ? 2 : type == 3 ? 4 : 8;
  const int shift = type == 2 ? 4 : type == 3 ? 2 : 0;  // 64 / n² as a power of two
  // Rows of the matrix run down the picture, as on screen.
  const int v = kBayer8[(n - 1 - (by & (n - 1))) & 7][bx & (n - 1)] >> shift;
  return (float(v) + 0.5f) / float(n * n);
}

// A value in 0 … 1 quantised to `steps` intervals, rounding up where its fraction passes `th`.
float quantise(float v, int steps, float th) {
  const float x = clamp01(v) * float(steps);
  const float lo = std::floor(x);
  return std::min(float(steps), lo + (x - lo > th ? 1.0f : 0.0f)) / float(steps);
}

// Every pixel of a block shows the block's colour; the fast body makes each block once a tile.
template <bool kCached>
void dither(const gfx::GeneralTile& t) {
  const Bilinear pic(t.in[0]);
  const double* a = t.args;
  const Color front = colorArg(a, 4), back = colorArg(a, 8), high = colorArg(a, 12);
  const int type = toInt(std::round(arg(a[16], 4)), 1, 4);
  const double px = argIn(a[17], 1, 1e6, 1);
  const int steps = toInt(std::round(arg(a[18], 1)), 1, 16);
  const bool original = arg(a[19]) >= 0.5;
  const bool inverted = arg(a[20]) >= 0.5;
  const float q = float(px * 0.25);  // the four taps that stand for a block

  auto block = [&](int bx, int by) {
    const float cx = float((bx + 0.5) * px), cy = float((by + 0.5) * px);
    Rgb c = px >= 2 ? (pic.rgb(cx - q, cy - q) + pic.rgb(cx + q, cy - q) + pic.rgb(cx - q, cy + q) +
                       pic.rgb(cx + q, cy + q)) * 0.25f
                    : pic.rgb(cx, cy);
    c = clamp01(c);
    const float th = threshold(type, bx, by);
    if (original) {
      if (inverted) c = Rgb{1, 1, 1} - c;
      return Rgb{quantise(c.r, steps, th), quantise(c.g, steps, th), quantise(c.b, steps, th)};
    }
    float v = luma(c);
    if (inverted) v = 1 - v;
    if (v < kHighlightFrom) return mix(back.rgb, front.rgb, quantise(v / kHighlightFrom, steps, th));
    const float f = (v - kHighlightFrom) / (1 - kHighlightFrom);
    return f > th ? high.rgb : front.rgb;
  };
  const int bx0 = latticeIndex(t.x0 / px) - 1, bx1 = latticeIndex((t.x0 + t.width) / px) + 1;
  const int by0 = latticeIndex(t.y0 / px) - 1, by1 = latticeIndex((t.y0 + t.height) / px) + 1;
  const CellValues<Rgb, decltype(block)> blocks(kCached, bx0, bx1, by0, by1, block);

  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const int by = latticeIndex((t.y0 + r + 0.5) / px);
    for (int i = 0; i < t.width; ++i, o += 4) storeOpaque(o, blocks(latticeIndex((t.x0 + i + 0.5) / px), by));
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::ps_dither(const gfx::GeneralTile& t) { dither<true>(t); }
TAVELIN_TILE_BODY void plain::ps_dither(const gfx::GeneralTile& t) { dither<false>(t); }

}  // namespace tavelin::kernels
