// Text-mode mosaic: every cell shows the glyph of the atlas whose density matches the cell's
// lightness, in the ink colour or the cell's own colour, over the background colour.
#include "render/kernels/KernelList.h"
#include "render/kernels/ShaderKernels.h"
#include "render/kernels/ShaderMath.h"

namespace tavelin::kernels {

namespace {

struct Cell {
  int glyph;
  Rgb ink, ground;
};

template <bool kCached>
void ascii(const gfx::GeneralTile& t) {
  const gfx::Sampler& cells = t.in[0];
  const Bilinear atlas(t.in[1]);
  const double* a = t.args;
  const double cw = argIn(a[4], 1, 1e6, 2), ch = argIn(a[5], 1, 1e6, 2);
  const int count = toInt(a[6], 1, 4096);
  const double gw = argIn(a[8], 1, 1e4, 1), gh = argIn(a[9], 1, 1e4, 1);
  const Color front = colorArg(a, 12), back = colorArg(a, 16);
  const bool original = arg(a[20]) >= 0.5;
  const bool inverted = arg(a[21]) >= 0.5;
  const float contrast = float(argIn(a[22], 0, 100, 1));
  const float gamma = float(argIn(a[23], 0.05, 20, 1));

  auto makeCell = [&](int cx, int cy) {
    Cell c;
    const Rgb colour = clamp01(pixelAt(cells, cx, cy));
    float l = clamp01((luma(colour) - 0.5f) * contrast + 0.5f);
    l = std::pow(l, gamma);
    const float density = inverted ? 1 - l : l;
    c.glyph = std::min(count - 1, toInt(density * float(count), 0, count - 1));
    c.ink = front.rgb;
    if (original) {
      // The cell's own colour, lifted so that thin strokes still read against the background.
      const float peak = std::max({colour.r, colour.g, colour.b, 0.05f});
      c.ink = clamp01(colour * std::min(2.0f, 0.9f / peak));
    }
    c.ground = mix(colour, back.rgb, back.a);
    return c;
  };
  const int cx0 = latticeIndex(t.x0 / cw) - 1, cx1 = latticeIndex((t.x0 + t.width) / cw) + 1;
  const int cy0 = latticeIndex(t.y0 / ch) - 1, cy1 = latticeIndex((t.y0 + t.height) / ch) + 1;
  const CellValues<Cell, decltype(makeCell)> cellValues(kCached, cx0, cx1, cy0, cy1, makeCell);

  // The glyphs shrunk to the cells' size: each texel, one output pixel wide, is the mean of the
  // atlas under it (a few samples when the atlas is larger), so thin strokes neither flicker nor
  // vanish.
  const double sx = gw / cw, sy = gh / ch;
  // Four samples a side are plenty for a box that small.
  const int nx = toInt(std::ceil(sx), 1, 4), ny = toInt(std::ceil(sy), 1, 4);
  const int columns = toInt(std::ceil(cw) + 1, 1, 1 << 20);
  const float taps = 1.0f / float(nx * ny);
  auto makeTexel = [&](int i, int ty) {
    const int g = std::clamp(i / columns, 0, count - 1), tx = i - g * columns;
    const double left = g * gw + 0.5, right = (g + 1) * gw - 0.5;
    float sum = 0;
    for (int sj = 0; sj < ny; ++sj) {
      const double y = std::clamp((ty + (sj + 0.5) / ny) * sy, 0.5, gh - 0.5);
      for (int si = 0; si < nx; ++si) {
        const double x = std::clamp(g * gw + (tx + (si + 0.5) / nx) * sx, left, right);
        float p[4];
        atlas.sample(float(x), float(y), p);
        sum += p[0];
      }
    }
    return clamp01(sum * taps);
  };
  const int rows = toInt(std::ceil(ch) + 1, 1, 1 << 20);

  // The fast body shrinks a whole glyph at its first use in the tile: the samples of a texel lie
  // on a grid, so each atlas row is interpolated across once for every column of the grid, and a
  // sample is then one step down between two such rows (what makeTexel's samples compute).
  std::vector<Bilinear::Tap> sampleRows;  // rows -1 … rows of texels, ny samples each
  std::vector<std::vector<float>> glyphTexels(kCached ? size_t(count) : 0);
  std::vector<float> across;
  std::vector<Bilinear::Tap> sampleColumns;
  const bool whole = kCached && int64_t(columns) * nx * atlas.h <= (1 << 22) && int64_t(rows + 2) * columns <= (1 << 22);
  const CellValues<float, decltype(makeTexel)> texels(kCached && !whole, 0, count * columns - 1, -1, rows, makeTexel);
  if (whole) {
    for (int ty = -1; ty <= rows; ++ty)
      for (int sj = 0; sj < ny; ++sj)
        sampleRows.push_back(atlas.tapY(float(std::clamp((ty + (sj + 0.5) / ny) * sy, 0.5, gh - 0.5))));
  }
  auto glyph = [&](int g) -> const float* {
    std::vector<float>& table = glyphTexels[size_t(g)];
    if (!table.empty()) return table.data();
    const double left = g * gw + 0.5, right = (g + 1) * gw - 0.5;
    sampleColumns.clear();
    for (int tx = 0; tx < columns; ++tx)
      for (int si = 0; si < nx; ++si)
        sampleColumns.push_back(atlas.tapX(float(std::clamp(g * gw + (tx + (si + 0.5) / nx) * sx, left, right))));
    const size_t n = sampleColumns.size();
    across.resize(n * size_t(atlas.h));
    for (int row = 0; row < atlas.h; ++row)
      for (size_t k = 0; k < n; ++k) across[size_t(row) * n + k] = atlas.across(row, sampleColumns[k], 0);
    table.resize(size_t(rows + 2) * size_t(columns));
    for (int ty = -1; ty <= rows; ++ty)
      for (int tx = 0; tx < columns; ++tx) {
        float sum = 0;
        for (int sj = 0; sj < ny; ++sj) {
          const Bilinear::Tap& r = sampleRows[size_t((ty + 1) * ny + sj)];
          const float* top = &across[size_t(r.i) * n + size_t(tx * nx)];
          const float* bot = &across[size_t(r.i1) * n + size_t(tx * nx)];
          for (int si = 0; si < nx; ++si) sum += top[si] + (bot[si] - top[si]) * r.a;
        }
        table[size_t(ty + 1) * size_t(columns) + size_t(tx)] = clamp01(sum * taps);
      }
    return table.data();
  };

  // Where each column of the tile falls in its cell: the same on every row.
  std::vector<int> cellX(static_cast<size_t>(t.width)), texX(static_cast<size_t>(t.width));
  std::vector<float> weightX(static_cast<size_t>(t.width));
  for (int i = 0; i < t.width; ++i) {
    const double px = t.x0 + i + 0.5;
    const int cx = latticeIndex(px / cw);
    const double fx = px - cx * cw - 0.5;
    const int tx = std::clamp(latticeIndex(fx), -1, columns - 1);
    cellX[size_t(i)] = cx;
    texX[size_t(i)] = tx;
    weightX[size_t(i)] = float(fx - tx);
  }
  for (int r = 0; r < t.height; ++r) {
    float* o = t.out + r * t.stride;
    const double py = t.y0 + r + 0.5;
    const int cy = latticeIndex(py / ch);
    // Texel row and weight inside the cell (texel centres at k + 0.5).
    const double fy = py - cy * ch - 0.5;
    const int ty = latticeIndex(fy);
    const float wy = float(fy - ty);
    for (int i = 0; i < t.width; ++i, o += 4) {
      const Cell& c = cellValues.ref(cellX[size_t(i)], cy);
      const int tx = texX[size_t(i)];
      const float wx = weightX[size_t(i)];
      const int base = c.glyph * columns;
      const float* table = whole ? glyph(c.glyph) : nullptr;
      auto at = [&](int x, int y) {
        if (x < 0 || x >= columns) return 0.0f;
        return table && y >= -1 && y <= rows ? table[size_t(y + 1) * size_t(columns) + size_t(x)] : texels(base + x, y);
      };
      const float a00 = at(tx, ty), a10 = at(tx + 1, ty), a01 = at(tx, ty + 1), a11 = at(tx + 1, ty + 1);
      const float top = a00 + (a10 - a00) * wx;
      const float bottom = a01 + (a11 - a01) * wx;
      const float mark = clamp01(top + (bottom - top) * wy);
      storeOpaque(o, mix(c.ground, c.ink, mark * front.a));
    }
  }
}

}  // namespace

TAVELIN_TILE_BODY void bodies::rt_ascii(const gfx::GeneralTile& t) { ascii<true>(t); }
TAVELIN_TILE_BODY void plain::rt_ascii(const gfx::GeneralTile& t) { ascii<false>(t); }

}  // namespace tavelin::kernels
