// The relighting rig as the rl_light kernel reads it from its arguments, and the shading of one
// pixel from its surface normal, key-light shadow and mask: shared by the kernel body and the
// per-pixel twin of the tests.
#pragma once

#include <algorithm>
#include <cmath>

#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::light {

inline float finiteOr(double v, float fallback) { return std::isfinite(v) ? float(v) : fallback; }

// The cells' heights over a whole picture, worked out once a render: a tile's shadow march reads
// several times its own rows of cells, so tiles copy their heights from here instead of sampling
// the depth pictures afresh. Cell (i, j) covers pixels c·i … c·i + c − 1 (and likewise up).
struct HeightField {
  int i0 = 0, j0 = 0, w = 0, h = 0;  // the cells held: i0 … i0 + w − 1 across, j0 … j0 + h − 1 up
  const float* surface = nullptr;     // w × h, row j0 first
  const float* caster = nullptr;
  bool holds(int i, int j, int cw, int ch) const {
    return surface && caster && i >= i0 && j >= j0 && i + cw <= i0 + w && j + ch <= j0 + h;
  }
};

// What rides along with the kernel: the scale from the picture's pixels to the packed depth
// pictures' (which the kernel samples where it needs them). None: the depth pictures are at the
// picture's own size.
struct PackedScale {
  double sx = 1, sy = 1;
  // The wide depth at the focus centre (NaN: not known); over the head the dome stands in for
  // the wide depth's own shape, which the network guesses coarsely.
  double faceWide = std::nan("");
  HeightField heights;  // none: each tile samples its own
  // The packed depth pictures themselves, whole (reads beyond them clamped), when the caller
  // holds their pixels: the kernel reads them here rather than from its inputs' copies.
  gfx::Sampler geo{}, wide{};
};

struct Light {
  float x, y, z;     // unit direction toward the light: x right, y up, z toward the camera
  float soft;        // 0 … 1
  float r, g, b;     // colour times intensity
  float wrap;        // how far past the terminator a soft light reaches
  float back;        // how much the light comes from behind (0 … 1)
  float ux, uy;      // its direction across the picture, unit (0, 0 when it comes from the camera)
  float across;      // length of its direction across the picture
};

inline Light readLight(const double* dir, const double* col) {
  Light l{};
  float x = finiteOr(dir[0], 0), y = finiteOr(dir[1], 0), z = finiteOr(dir[2], 1);
  float n = std::sqrt(x * x + y * y + z * z);
  if (!(n > 1e-6f)) x = 0, y = 0, z = 1, n = 1;
  l.x = x / n;
  l.y = y / n;
  l.z = z / n;
  l.soft = clamp01(finiteOr(dir[3], 0));
  auto channel = [](double v) { return std::clamp(finiteOr(v, 0), 0.0f, 8.0f); };
  l.r = channel(col[0]);
  l.g = channel(col[1]);
  l.b = channel(col[2]);
  l.wrap = 0.2f + 0.7f * l.soft;  // even a hard lamp's terminator softens on skin
  l.back = std::max(0.0f, -l.z);
  l.across = std::sqrt(l.x * l.x + l.y * l.y);
  l.ux = l.across > 1e-4f ? l.x / l.across : 0;
  l.uy = l.across > 1e-4f ? l.y / l.across : 0;
  return l;
}

// Everything the kernel derives from its thirteen arguments (the three pictures aside).
struct Rig {
  float w, h, m;        // picture size and its shorter side
  float relief;         // pixels of height per unit of depth
  float cx, cy, radius, focus;
  float amb, fondo, sombra, penumbra;
  float detail, sheen, shadowLen, normals;
  Light key, fill, rim;
  float step;           // normal estimation: half the distance of the central difference, px
  float invHeadX, invHeadY;  // 1 / the head's half width and half height, px
  float dome;           // the head's height over its outline, px
  float faceWide;       // the wide depth at the focus centre; NaN: not known
  float shininess;
  float hx, hy, hz;     // the key light's half vector with the view
  float wallR, wallG, wallB;  // the background's tint under the key
};

inline Rig readRig(const double* a, const PackedScale& packed = {}) {
  Rig g{};
  g.w = std::max(finiteOr(a[0], 1), 1.0f);
  g.h = std::max(finiteOr(a[1], 1), 1.0f);
  g.m = std::max(finiteOr(a[2], 1), 1.0f);
  g.relief = std::clamp(finiteOr(a[3], 0), 0.0f, 8.0f * g.m);
  g.cx = finiteOr(a[4], g.w / 2);
  g.cy = finiteOr(a[5], g.h / 2);
  g.radius = std::max(finiteOr(a[6], g.m), 1.0f);
  g.focus = clamp01(finiteOr(a[7], 0));
  g.amb = std::clamp(finiteOr(a[8], 0), 0.0f, 2.0f);
  // The background level reads as a share of brightness as seen: its square in light.
  const float fondo = std::clamp(finiteOr(a[9], 0), 0.0f, 2.0f);
  g.fondo = fondo * fondo;
  g.sombra = clamp01(finiteOr(a[10], 0));
  g.penumbra = std::clamp(finiteOr(a[11], 0.5f), 0.25f, 16.0f) * g.m / 720;
  g.detail = std::clamp(finiteOr(a[12], 0), 0.0f, 4.0f);
  g.sheen = clamp01(finiteOr(a[13], 0));
  // Within the shorter side, so that no shadow ray leaves the region of interest.
  g.shadowLen = std::clamp(finiteOr(a[14], 0), 0.0f, g.m);
  g.normals = clamp01(finiteOr(a[15], 0));
  g.key = readLight(a + 16, a + 20);
  g.fill = readLight(a + 24, a + 28);
  g.rim = readLight(a + 32, a + 36);
  g.step = std::max(1.0f, std::round(0.01f * g.m));
  // The pool's radius is 2.4 face heights; the head reaches a little past the face.
  const float headY = g.radius / 4.8f * 1.25f;
  g.invHeadY = 1 / headY;
  g.invHeadX = 1 / (0.85f * headY);
  // As round as a head: its height a share of its half width, scaled like the rest of the relief.
  g.dome = 0.75f * 0.85f * headY * g.relief / (1.6f * g.m);
  g.faceWide = finiteOr(packed.faceWide, std::nanf(""));
  g.shininess = 48 - 40 * g.key.soft;
  float hx = g.key.x, hy = g.key.y, hz = g.key.z + 1;
  float hn = std::sqrt(hx * hx + hy * hy + hz * hz);
  if (!(hn > 1e-6f)) hx = 0, hy = 0, hz = 1, hn = 1;
  g.hx = hx / hn;
  g.hy = hy / hn;
  g.hz = hz / hn;
  // The wall takes half of the key's colour, its brightest channel kept.
  const float peak = std::max({g.key.r, g.key.g, g.key.b, 1e-6f});
  g.wallR = 0.5f + 0.5f * g.key.r / peak;
  g.wallG = 0.5f + 0.5f * g.key.g / peak;
  g.wallB = 0.5f + 0.5f * g.key.b / peak;
  return g;
}

// Heights in pixels of a point: the surface the light falls on, and what casts the key's shadows.
struct Height {
  float surface;  // with the picture's fine relief
  float caster;   // without it: skin texture casts no shadow, and the hard key would blot it
};

// The heights of a point with the refined depth (depth × mask, mask, detail × mask) and the
// wide one: the wide shape gives the body its roundness, the refined depth its features, the
// picture's detail its fine relief.
inline Height heightAt(const Rig& g, const float* geo, const float* wide, float px, float py) {
  // The head as a dome under the face's pool of light: monocular depth leaves faces flat.
  const float dx = (px - g.cx) * g.invHeadX, dy = (py - g.cy) * g.invHeadY;
  const float r2 = dx * dx + dy * dy;
  // Nearly flat over the face's middle, turning away toward the cheeks and the crown, and
  // meeting the body without a crease.
  const float dome = 1 - smoothstep(0.04f, 1.0f, r2);
  // Over the head the wide depth is held at its value at the face, and the refined depth's
  // features mostly left out: the network's coarse guess there, often peaked off the face's
  // middle, would split the face down a ridge, and the picture's edges that the guided filter
  // carries into it would blot the skin. The wide mask gives the outline its turn, where rims
  // catch.
  float w0 = wide[0], features = 0.3f;
  if (std::isfinite(g.faceWide)) {
    const float head = 1 - smoothstep(0.5f, 1.4f, r2);
    w0 += head * (g.faceWide - w0);
    features *= 1 - 0.8f * head;
  }
  const float body = 0.3f * w0 + 0.12f * wide[1];
  // Features stay off the edge, where the refined mask is crisp and the wide one soft.
  const float inner = smoothstep(0.6f, 0.95f, wide[1]);
  const float shape = body + inner * features * (geo[0] - wide[0]);
  const float caster = g.relief * shape + g.dome * dome * clamp01(geo[1]);
  return {caster + g.relief * inner * 0.05f * g.detail * geo[2], caster};
}

// Diffuse light of one lamp on a surface of normal n, soft lamps wrapping past the terminator.
inline float diffuse(const Light& l, float nx, float ny, float nz) {
  const float d = nx * l.x + ny * l.y + nz * l.z;
  return clamp01((d + l.wrap) / (1 + l.wrap));
}

// Light from behind grazing the edges that turn toward it: the rim.
inline float rimOf(const Light& l, float nx, float ny, float nz) {
  const float side = std::sqrt(nx * nx + ny * ny);
  const float facing = side > 1e-5f ? clamp01((nx * l.ux + ny * l.uy) / side) : 0.0f;
  const float edge = clamp01(1 - nz);
  return 2.2f * l.back * edge * edge * facing;
}

// A soft highlight curve: linear below 0.8, then easing toward 1.
inline float shoulder(float v) {
  const float over = std::max(v - 0.8f, 0.0f);
  return std::min(v, 0.8f) + over / (1 + 5 * over);
}

// The light falling on one point, in four colours: what multiplies the person's colour there,
// what multiplies the background's, the light the person's edges and skin add on top, and the
// normal's own colour for the "normales" view.
struct Shade {
  float person[3], wall[3], added[3], normal[3];
};

// The shade of a point from its surface normal (unit), the key light's occlusion (0 lit … 1 in
// shadow), the picture's straight colour there (for the skin sheen) and the point itself.
inline Shade shadeAt(const Rig& g, float nx, float ny, float nz, float occlusion, float r, float gr, float b, float px,
                     float py) {
  Shade s;
  // The key's pool of light around the face.
  const float dx = px - g.cx, dy = py - g.cy;
  const float dist = std::sqrt(dx * dx + dy * dy) / g.radius;
  const float spot = 1 - g.focus * smoothstep(0.45f, 1.25f, dist);
  const float lit = 1 - g.sombra * clamp01(occlusion);

  // The person: ambient, key (shadowed, in its pool), fill, and the rims of every lamp behind.
  const float rk = rimOf(g.key, nx, ny, nz) * spot, rf = rimOf(g.fill, nx, ny, nz), rr = rimOf(g.rim, nx, ny, nz);
  const float kd = diffuse(g.key, nx, ny, nz) * lit * spot + rk;
  const float fd = diffuse(g.fill, nx, ny, nz) + rf;
  const float rd = diffuse(g.rim, nx, ny, nz) + rr;
  s.person[0] = g.amb + g.key.r * kd + g.fill.r * fd + g.rim.r * rd;
  s.person[1] = g.amb + g.key.g * kd + g.fill.g * fd + g.rim.g * rd;
  s.person[2] = g.amb + g.key.b * kd + g.fill.b * fd + g.rim.b * rd;

  // The background: its own level, tinted by the key, darker in the person's cast shadow and
  // away from the pool.
  const float wall = g.fondo * (0.55f + 0.45f * lit) * (0.6f + 0.4f * spot);
  s.wall[0] = wall * g.wallR;
  s.wall[1] = wall * g.wallG;
  s.wall[2] = wall * g.wallB;

  // Skin sheen: the key's highlight where the person's colour looks like skin.
  float sheen = 0;
  if (g.sheen > 0) {
    const float nh = std::max(nx * g.hx + ny * g.hy + nz * g.hz, 0.0f);
    const float skin = skinLikelihood(toPerceptual(r), toPerceptual(gr), toPerceptual(b));
    sheen = g.sheen * 0.35f * std::pow(nh, g.shininess) * lit * spot * skin;
  }
  // Rims also add light of their own, as the edge of hair and skin catches a lamp behind.
  s.added[0] = sheen * g.key.r + 0.12f * (g.key.r * rk + g.fill.r * rf + g.rim.r * rr);
  s.added[1] = sheen * g.key.g + 0.12f * (g.key.g * rk + g.fill.g * rf + g.rim.g * rr);
  s.added[2] = sheen * g.key.b + 0.12f * (g.key.b * rk + g.fill.b * rf + g.rim.b * rr);
  s.normal[0] = toLinear(0.5f + 0.5f * nx);
  s.normal[1] = toLinear(0.5f + 0.5f * ny);
  s.normal[2] = toLinear(0.5f + 0.5f * nz);
  return s;
}

// The relit pixel from its own premultiplied colour, the person mask there and its shade.
inline void compose(const Rig& g, const float* src, float mask, const Shade& s, float* out) {
  const float a = src[3];
  const float inv = a > 0 ? 1 / a : 0.0f;
  const float m = clamp01(mask);
  for (int c = 0; c < 3; ++c) {
    const float v = std::max(src[c] * inv, 0.0f);
    const float lit = v * mix(s.wall[c], s.person[c], m) + s.added[c] * m;
    out[c] = shoulder(mix(lit, s.normal[c], g.normals)) * a;
  }
  out[3] = a;
}

// A row's shade, one plane a channel (person r, g, b, wall r, g, b, added r, g, b, normal r, g, b).
struct RowPlanes {
  float* field[12];
};

// compose() over a row of n pixels: `src` premultiplied RGBA, `mask` one value a pixel, out RGBA.
// Written as plain loops over the planes so that the row runs several pixels at once.
[[gnu::always_inline]] inline void composeRow(const Rig& g, const float* __restrict src, const float* __restrict mask,
                                              const RowPlanes& planes, bool normals, int n, float* __restrict out) {
  const float* __restrict pr = planes.field[0];
  const float* __restrict pg = planes.field[1];
  const float* __restrict pb = planes.field[2];
  const float* __restrict wr = planes.field[3];
  const float* __restrict wg = planes.field[4];
  const float* __restrict wb = planes.field[5];
  const float* __restrict ar = planes.field[6];
  const float* __restrict ag = planes.field[7];
  const float* __restrict ab = planes.field[8];
  for (int i = 0; i < n; ++i) {
    const float a = src[4 * i + 3];
    const bool covered = a > 0;
    const float inv = (covered ? 1.0f : 0.0f) / (covered ? a : 1.0f);
    const float m = clamp01(mask[i]);
    const float r = std::max(src[4 * i] * inv, 0.0f), gr = std::max(src[4 * i + 1] * inv, 0.0f),
                b = std::max(src[4 * i + 2] * inv, 0.0f);
    out[4 * i] = r * (wr[i] + (pr[i] - wr[i]) * m) + ar[i] * m;
    out[4 * i + 1] = gr * (wg[i] + (pg[i] - wg[i]) * m) + ag[i] * m;
    out[4 * i + 2] = b * (wb[i] + (pb[i] - wb[i]) * m) + ab[i] * m;
    out[4 * i + 3] = a;
  }
  if (normals) {
    for (int c = 0; c < 3; ++c) {
      const float* __restrict normal = planes.field[9 + c];
      for (int i = 0; i < n; ++i) out[4 * i + c] += (normal[i] - out[4 * i + c]) * g.normals;
    }
  }
  for (int i = 0; i < n; ++i) {
    const float a = out[4 * i + 3];
    for (int c = 0; c < 3; ++c) out[4 * i + c] = shoulder(out[4 * i + c]) * a;
  }
}

// The relit colour of one pixel from its own normal, occlusion and mask (premultiplied in and out).
inline void shadePixel(const Rig& g, const float* src, float nx, float ny, float nz, float occlusion, float mask,
                       float px, float py, float* out) {
  const float a = src[3];
  const float inv = a > 0 ? 1 / a : 0.0f;
  const Shade s = shadeAt(g, nx, ny, nz, occlusion, std::max(src[0] * inv, 0.0f), std::max(src[1] * inv, 0.0f),
                          std::max(src[2] * inv, 0.0f), px, py);
  compose(g, src, mask, s, out);
}

// --- the cells a tile works its light out on ------------------------------------------------

inline constexpr int kShadowSteps = 12;

// The side of a cell in pixels: light changes slowly across a picture, so a few hundred cells
// across its shorter side carry it (4 pixels at 720 rows).
inline int cellSize(float m) { return std::clamp(int(std::lround(m / 180)), 2, 8); }

// The shadow march of the key light over cells: the offsets of its steps, the height (in pixels)
// the ray gains by each, and the softness of the occlusion there.
struct Shadow {
  int steps = 0;
  int dx[kShadowSteps], dy[kShadowSteps];
  float rise[kShadowSteps], invPen[kShadowSteps];
  float strength = 0;  // 0 … 1: how much the key's direction lets it cast onto what is seen
  float weight = 0;    // of each step

  Shadow(const Rig& g, int cell) {
    const Light& k = g.key;
    // A key behind the subject casts nothing onto what the camera sees.
    strength = smoothstep(-0.25f, 0.15f, k.z);
    if (!(strength > 0) || !(g.sombra > 0) || !(g.shadowLen >= 1) || k.across < 0.05f) return;
    const float slope = k.z / k.across;
    for (int i = 0; i < kShadowSteps; ++i) {
      const float f = float(i + 1) / kShadowSteps;
      const float t = g.shadowLen * f * std::sqrt(f);  // denser near the point, in pixels
      dx[steps] = int(std::lround(k.ux * t / float(cell)));
      dy[steps] = int(std::lround(k.uy * t / float(cell)));
      if (dx[steps] == 0 && dy[steps] == 0) continue;
      rise[steps] = t * slope;
      invPen[steps] = 1 / (g.penumbra * (1 + 3 * f));
      ++steps;
    }
    if (steps > 0) weight = 1.0f / float(steps);
  }
};

inline int floorDiv(int v, int d) { return v >= 0 ? v / d : -((d - 1 - v) / d); }

// A pixel's place between the cells: the cell before it and the weight of the one after.
struct CellColumn {
  int i;
  float f;
};
struct CellRow {
  int j;
  float f;
};

// The cells over a tile and one cell around it: cell (i, j) covers pixels X0 + c·i … + c − 1 and
// Y0 + c·j … + c − 1 (y up), on a grid that every tile of the picture shares. A cell reads the
// pixels around its centre: the two middle columns and rows (one of each for an odd size).
struct CellGrid {
  int c, X0, Y0, w, h;

  CellGrid(int cell, int x0, int y0, int width, int height)
      : c(cell), X0(cell * floorDiv(x0, cell) - cell), Y0(cell * floorDiv(y0, cell) - cell) {
    w = (x0 + width - X0) / c + 2;
    h = (y0 + height - Y0) / c + 2;
  }
  float centreX(int i) const { return float(X0 + c * i) + 0.5f * float(c); }
  float centreY(int j) const { return float(Y0 + c * j) + 0.5f * float(c); }
  // The first pixel column (row) a cell reads; it reads that one and the next.
  int firstX(int i) const { return X0 + c * i + (c - 1) / 2; }
  int firstY(int j) const { return Y0 + c * j + (c - 1) / 2; }
  int second() const { return c % 2 == 0 ? 1 : 0; }  // offset of the second column or row read
  CellColumn column(int x) const {
    const float u = (float(x - X0) + 0.5f - 0.5f * float(c)) / float(c);
    const int i = int(std::floor(u));
    return {i, u - float(i)};
  }
  CellRow row(int y) const {
    const float v = (float(y - Y0) + 0.5f - 0.5f * float(c)) / float(c);
    const int j = int(std::floor(v));
    return {j, v - float(j)};
  }
};

// The cells a tile reads beyond its own on each side: the normals' step and the shadow march.
struct Reach {
  int step;  // the normal step, in cells
  int left, right, down, up;
};
inline Reach reachOf(const Rig& g, const Shadow& shadow, int cell) {
  const int s = std::max(1, int(std::lround(g.step / float(cell))));
  Reach r{s, s, s, s, s};
  for (int i = 0; i < shadow.steps; ++i) {
    r.left = std::max(r.left, -shadow.dx[i]);
    r.right = std::max(r.right, shadow.dx[i]);
    r.down = std::max(r.down, -shadow.dy[i]);
    r.up = std::max(r.up, shadow.dy[i]);
  }
  return r;
}

// The height of cell (i, j): the depth pictures sampled at its centre (sx, sy: picture pixels to
// the depth pictures').
inline Height cellHeight(const Rig& g, const gfx::Sampler& geo, const gfx::Sampler& wide, const CellGrid& cells, int i,
                        int j, float sx, float sy) {
  float a[4], b[4];
  const float cx = cells.centreX(i), cy = cells.centreY(j);
  geo.sample(double(cx * sx), double(cy * sy), a);
  wide.sample(double(cx * sx), double(cy * sy), b);
  return heightAt(g, a, b, cx, cy);
}

// The heights of the cells (i0 … i0 + w − 1, j0 … j0 + h − 1) of the picture's grid into
// `surface` and `caster` (w × h, row j0 first), as cellHeight gives them.
inline void fillHeights(const Rig& g, const gfx::Sampler& geo, const gfx::Sampler& wide, int cell, float sx, float sy,
                        int i0, int j0, int w, int h, float* surface, float* caster) {
  const CellGrid grid(cell, 0, 0, 1, 1);  // its first cell is cell −1
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      const Height v = cellHeight(g, geo, wide, grid, i0 + i + 1, j0 + r + 1, sx, sy);
      surface[size_t(r) * size_t(w) + size_t(i)] = v.surface;
      caster[size_t(r) * size_t(w) + size_t(i)] = v.caster;
    }
}

// The picture's straight colour over cell (i, j).
inline void cellColour(const gfx::Sampler& src, const CellGrid& cells, int i, int j, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  const int o = cells.second();
  for (int dy : {0, o})
    for (int dx : {0, o}) {
      const float* p = src.pixel(cells.firstX(i) + dx, cells.firstY(j) + dy);
      const float inv = p[3] > 0 ? 1 / p[3] : 0.0f;
      for (int k = 0; k < 3; ++k) out[k] += 0.25f * std::max(p[k] * inv, 0.0f);
    }
}

// The shade between four cells: s00 and s10 along x at the lower row, s01 and s11 above.
inline Shade blend(const Shade& s00, const Shade& s10, const Shade& s01, const Shade& s11, float fx, float fy) {
  Shade out;
  const float* a = &s00.person[0];
  const float* b = &s10.person[0];
  const float* c = &s01.person[0];
  const float* d = &s11.person[0];
  float* o = &out.person[0];
  constexpr int kFields = sizeof(Shade) / sizeof(float);
  for (int k = 0; k < kFields; ++k) {
    const float lo = a[k] + (b[k] - a[k]) * fx, hi = c[k] + (d[k] - c[k]) * fx;
    o[k] = lo + (hi - lo) * fy;
  }
  return out;
}

}  // namespace tavelin::kernels::light
