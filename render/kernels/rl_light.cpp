// Relighting with a three-light rig over the packed depth: surface normals from a height field
// (the wide depth for the body's roundness, the refined depth for its features), the key light's
// shadow marched across that field, and the shading of the person and the background.
//
// Light changes slowly across a picture, the person's edge and colour do not: a tile works its
// light out on cells of 2 × 2 pixels (heights, normals, shadows and shades), and each pixel takes
// the shade between its four nearest cells with its own colour and mask. The cells' height buffer
// covers the tile grown by the normal step and the shadow's reach toward the key, so that every
// shadow step reads it at one fixed offset.
#include <algorithm>
#include <cstring>
#include <vector>

#include "render/kernels/KernelList.h"
#include "render/kernels/LightMath.h"

namespace tavelin::kernels {

namespace bodies {

namespace {

// The stored row of `s` from pixel (x, y) on, when its next n pixels all lie inside what is
// stored; else null (the caller reads pixel by pixel, clamped).
const float* storedRow(const gfx::Sampler& s, int x, int y, int n) {
  if (y < s.y0 || y >= s.y0 + s.height || x < s.x0 || x + n > s.x0 + s.width) return nullptr;
  return s.data + ptrdiff_t(y - s.y0) * s.stride + ptrdiff_t(x - s.x0) * 4;
}

// Pixels x … x + n − 1 of row y, from the stored row or gathered clamped into `scratch`: the
// stored stretch copied at once, the pixels beyond it the stored row's end pixels.
const float* rowOf(const gfx::Sampler& s, int x, int y, int n, float* scratch) {
  if (const float* p = storedRow(s, x, y, n)) return p;
  const float* row = s.pixel(s.x0, y);
  const int before = std::clamp(s.x0 - x, 0, n), end = std::clamp(s.x0 + s.width - x, before, n);
  const float* last = row + ptrdiff_t(s.width - 1) * 4;
  for (int i = 0; i < before; ++i) std::memcpy(scratch + 4 * i, row, 16);
  if (end > before) std::memcpy(scratch + 4 * before, row + ptrdiff_t(x + before - s.x0) * 4, size_t(end - before) * 16);
  for (int i = end; i < n; ++i) std::memcpy(scratch + 4 * i, last, 16);
  return scratch;
}

}  // namespace

TAVELIN_ROW_BODY void rl_light(const gfx::GeneralTile& t) {
  if (t.inputCount < 3 || t.width <= 0 || t.height <= 0) return;
  static const light::PackedScale kNoScale{};
  const light::PackedScale& scale = t.user ? *static_cast<const light::PackedScale*>(t.user) : kNoScale;
  const light::Rig g = light::readRig(t.args, scale);
  const int cell = light::cellSize(g.m);
  const light::Shadow shadow(g, cell);
  const gfx::Sampler& src = t.in[0];
  const gfx::Sampler& geo = scale.geo.data ? scale.geo : t.in[1];
  const gfx::Sampler& wide = scale.wide.data ? scale.wide : t.in[2];

  const light::CellGrid cells(cell, t.x0, t.y0, t.width, t.height);
  const light::Reach reach = light::reachOf(g, shadow, cell);
  const int s = reach.step, left = reach.left, right = reach.right, down = reach.down, up = reach.up;
  // The depth pictures are sampled where the picture's pixels fall on them.
  const float sx = light::finiteOr(scale.sx, 1), sy = light::finiteOr(scale.sy, 1);
  // The height buffer: every cell the normals and the shadow march read, from the picture's
  // field when it holds them.
  const int bw = cells.w + left + right, bh = cells.h + down + up;
  const int o = cells.second();
  std::vector<float> height(size_t(bw) * size_t(bh)), caster(height.size());
  const int gi = cells.X0 / cell - left, gj = cells.Y0 / cell - down;  // the buffer's first cell
  const light::HeightField& field = scale.heights;
  if (field.holds(gi, gj, bw, bh)) {
    for (int r = 0; r < bh; ++r) {
      const size_t from = size_t(gj + r - field.j0) * size_t(field.w) + size_t(gi - field.i0);
      std::memcpy(height.data() + size_t(r) * size_t(bw), field.surface + from, size_t(bw) * sizeof(float));
      std::memcpy(caster.data() + size_t(r) * size_t(bw), field.caster + from, size_t(bw) * sizeof(float));
    }
  } else {
    for (int r = 0; r < bh; ++r) {
      float* row = height.data() + size_t(r) * size_t(bw);
      float* casting = caster.data() + size_t(r) * size_t(bw);
      for (int i = 0; i < bw; ++i) {
        const light::Height h = light::cellHeight(g, geo, wide, cells, i - left, r - down, sx, sy);
        row[i] = h.surface;
        casting[i] = h.caster;
      }
    }
  }
  const int pw = cell * cells.w + 1;
  std::vector<float> scratch(size_t(pw) * 8);

  // Each cell's shade, from its normal, shadow and colour, stored a plane per shade channel.
  constexpr int kFields = int(sizeof(light::Shade) / sizeof(float));
  const size_t n = size_t(cells.w);
  std::vector<float> nxs(n), nys(n), nzs(n), occs(n), colour(n * 3);
  // The two large buffers stay with the thread: a tile's worth, page-faulted afresh every tile,
  // costs more than the tile's arithmetic.
  thread_local std::vector<float> shades, wideRows;
  shades.resize(size_t(kFields) * size_t(cells.h) * n);
  // Only the cell rows the tile's pixel rows fall between.
  const int jLo = cells.row(t.y0).j, jHi = cells.row(t.y0 + t.height - 1).j + 1;
  auto shadePlane = [&](int k, int j) { return shades.data() + (size_t(k) * size_t(cells.h) + size_t(j)) * n; };
  const float inv2s = 0.5f / (float(s) * float(cell));
  for (int j = jLo; j <= jHi; ++j) {
    const float* __restrict centre = height.data() + size_t(j + down) * size_t(bw) + size_t(left);
    const float* __restrict above = centre + ptrdiff_t(s) * bw;
    const float* __restrict below = centre - ptrdiff_t(s) * bw;
    float* __restrict nx = nxs.data();
    float* __restrict ny = nys.data();
    float* __restrict nz = nzs.data();
    float* __restrict occ = occs.data();
    for (size_t i = 0; i < n; ++i) {
      const float gx = (centre[i + size_t(s)] - centre[ptrdiff_t(i) - s]) * inv2s;
      const float gy = (above[i] - below[i]) * inv2s;
      const float inv = 1 / std::sqrt(gx * gx + gy * gy + 1);
      nx[i] = -gx * inv;
      ny[i] = -gy * inv;
      nz[i] = inv;
      occ[i] = 0;
    }
    // The share of the march that runs under the field: a soft shadow that is densest at the
    // occluder and fades out over the shadow's length.
    const float* __restrict from = caster.data() + size_t(j + down) * size_t(bw) + size_t(left);
    for (int k = 0; k < shadow.steps; ++k) {
      const float* __restrict probe = from + ptrdiff_t(shadow.dy[k]) * bw + shadow.dx[k];
      const float rise = shadow.rise[k], invPen = shadow.invPen[k], w = shadow.weight;
      for (size_t i = 0; i < n; ++i) occ[i] += w * std::min(1.0f, std::max(0.0f, (probe[i] - from[i] - rise) * invPen));
    }
    // The picture's straight colour over each cell, for the skin sheen.
    const int py = cells.firstY(j);
    const float* s0 = rowOf(src, cells.X0, py, cell * cells.w, scratch.data());
    const float* s1 = rowOf(src, cells.X0, py + o, cell * cells.w, scratch.data() + size_t(pw) * 4);
    const int first = (cell - 1) / 2;
    for (size_t i = 0; i < n; ++i) {
      const size_t a = 4 * (size_t(cell) * i + size_t(first)), b = a + 4 * size_t(o);
      const float* q[4] = {s0 + a, s0 + b, s1 + a, s1 + b};
      float sum[3] = {0, 0, 0};
      for (const float* p : q) {
        const float inv = p[3] > 0 ? 1 / p[3] : 0.0f;
        for (int c = 0; c < 3; ++c) sum[c] += std::max(p[c] * inv, 0.0f);
      }
      for (int c = 0; c < 3; ++c) colour[3 * i + size_t(c)] = 0.25f * sum[c];
    }
    const float cy = cells.centreY(j);
    for (size_t i = 0; i < n; ++i) {
      const light::Shade sh = light::shadeAt(g, nx[i], ny[i], nz[i], occ[i] * shadow.strength, colour[3 * i],
                                             colour[3 * i + 1], colour[3 * i + 2], cells.centreX(int(i)), cy);
      const float* f = &sh.person[0];
      for (int k = 0; k < kFields; ++k) shadePlane(k, j)[i] = f[k];
    }
  }

  // Each pixel: the shade between its four nearest cells, with its own colour and mask. Each cell
  // row's planes are first spread across the tile's pixels (each pixel between the two cell
  // centres around it); a pixel row then blends the two spread rows around it, and the pixels are
  // composed from those planes.
  const int fields = g.normals > 0 ? kFields : kFields - 3;  // the normals' view only when asked for
  const size_t w = size_t(t.width);
  std::vector<float> across(w);
  std::vector<int> before(w);
  for (size_t i = 0; i < w; ++i) {
    const light::CellColumn c = cells.column(t.x0 + int(i));
    across[i] = c.f;
    before[i] = c.i;
  }
  wideRows.resize(size_t(fields) * size_t(cells.h) * w);
  auto spreadRow = [&](int k, int j) { return wideRows.data() + (size_t(k) * size_t(cells.h) + size_t(j)) * w; };
  for (int k = 0; k < fields; ++k)
    for (int j = jLo; j <= jHi; ++j) {
      const float* __restrict p = shadePlane(k, j);
      float* __restrict row = spreadRow(k, j);
      const int* __restrict c = before.data();
      const float* __restrict f = across.data();
      for (size_t i = 0; i < w; ++i) row[i] = p[c[i]] + (p[c[i] + 1] - p[c[i]]) * f[i];
    }
  std::vector<float> spread(size_t(kFields) * w, 0.0f), maskRow(w);
  light::RowPlanes rowPlanes{};
  for (int k = 0; k < kFields; ++k) rowPlanes.field[k] = spread.data() + size_t(k) * w;
  // The person mask at each pixel: the depth picture's two rows around the pixel row blended over
  // the columns the tile reads, then each pixel between its two columns.
  std::vector<int> maskColumn(w);
  std::vector<float> maskAcross(w);
  for (size_t i = 0; i < w; ++i) {
    const float px = (float(t.x0) + float(i) + 0.5f) * sx - 0.5f;
    const float f = std::floor(px);
    maskColumn[i] = int(f);
    maskAcross[i] = px - f;
  }
  const int mx0 = maskColumn.front(), mx1 = maskColumn.back() + 1;
  std::vector<float> maskLine(size_t(mx1 - mx0 + 1)), maskScratch(size_t(mx1 - mx0 + 1) * 8);
  std::vector<float> srcScratch(w * 4);
  for (int r = 0; r < t.height; ++r) {
    const int y = t.y0 + r;
    const float py = (float(y) + 0.5f) * sy - 0.5f;
    const int my = int(std::floor(py));
    const float fy = py - float(my);
    const int span = mx1 - mx0 + 1;
    const float* __restrict m0 = rowOf(geo, mx0, my, span, maskScratch.data());
    const float* __restrict m1 = rowOf(geo, mx0, my + 1, span, maskScratch.data() + size_t(span) * 4);
    for (size_t x = 0; x < size_t(span); ++x) maskLine[x] = m0[4 * x + 1] + (m1[4 * x + 1] - m0[4 * x + 1]) * fy;
    for (size_t i = 0; i < w; ++i) {
      const size_t k = size_t(maskColumn[i] - mx0);
      maskRow[i] = maskLine[k] + (maskLine[k + 1] - maskLine[k]) * maskAcross[i];
    }
    const light::CellRow cr = cells.row(y);
    for (int k = 0; k < fields; ++k) {
      const float* __restrict lower = spreadRow(k, cr.j);
      const float* __restrict upper = spreadRow(k, cr.j + 1);
      float* __restrict row = spread.data() + size_t(k) * w;
      for (size_t i = 0; i < w; ++i) row[i] = lower[i] + (upper[i] - lower[i]) * cr.f;
    }
    const float* srcRow = rowOf(src, t.x0, y, t.width, srcScratch.data());
    light::composeRow(g, srcRow, maskRow.data(), rowPlanes, fields == kFields, t.width, t.out + ptrdiff_t(r) * t.stride);
  }
}

}  // namespace bodies

}  // namespace tavelin::kernels
