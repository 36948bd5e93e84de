// Gaussian blur: a separable convolution for small sigmas; for large ones block averages, a small
// separable blur on the block grid and bilinear upsampling, so the cost stays flat as sigma grows.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/Node.h"
#include "platform/gfx/RenderBuffer.h"

namespace tavelin::gfx {

namespace {

// Sigmas from here on run on a downscaled grid.
constexpr double kDirectLimit = 4.0;

// Splits the rows into at most three bands per thread with no gap or overlap: 10 rows in 4 bands
// start at offsets 0, 2, 5 and 7. Bands may run at once, so a body may write only to its own rows
// and needs its own scratch memory.
void parallelRows(int64_t y0, int64_t y1, const std::function<void(int64_t, int64_t)>& body) {
  int64_t rows = y1 - y0;
  if (rows <= 0) return;
  Device& d = Device::shared();
  int64_t bands = std::min<int64_t>(rows, d.threadCount() * 3);
  d.parallelFor(int(bands), [&](int b) { body(y0 + rows * b / bands, y0 + rows * (b + 1) / bands); });
}

// Returns half of the symmetric kernel, w[0] being the centre. Each other weight is used on both
// sides, so it counts twice in the sum and w[0] + 2 · (the rest) comes to 1. Sigma 1 with radius 3
// sums to about 2.506, giving w[0] ≈ 0.399.
std::vector<float> weights(double sigma, int radius) {
  std::vector<float> w(size_t(radius) + 1);
  double sum = 0;
  for (int i = 0; i <= radius; ++i) {
    double v = std::exp(-0.5 * i * i / (sigma * sigma));
    w[size_t(i)] = float(v);
    sum += i == 0 ? v : 2 * v;
  }
  for (float& v : w) v = float(v / sum);
  return w;
}

// Reads row y of the input over [x0, x1) into `out`, zero outside `valid`.
void readPadded(const RowReader& input, const IRect& valid, int64_t y, int64_t x0, int64_t x1, float* out) {
  int64_t xs = std::max(x0, valid.x0), xe = std::min(x1, valid.x1);
  // Leaving here when nothing overlaps also keeps the lengths of the two side fills below from
  // going negative. A pixel is four floats, hence the 16 bytes.
  if (y < valid.y0 || y >= valid.y1 || xs >= xe) {
    std::memset(out, 0, size_t(x1 - x0) * 16);
    return;
  }
  std::memset(out, 0, size_t(xs - x0) * 16);
  input(y, xs, xe - xs, out + (xs - x0) * 4);
  std::memset(out + (xe - x0) * 4, 0, size_t(x1 - xe) * 16);
}

// out[i] += w · (a[i] + b[i]) for i < n: one tap pair of the kernel, built for AVX2 as well.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void addTapPair(float* out, const float* a, const float* b, float w, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] += w * (a[i] + b[i]);
}

// dst = the rows that `row` yields, convolved with the symmetric kernel w in x then y.
void separable(const std::function<void(int64_t y, int64_t x0, int64_t x1, float* out)>& row, const RenderBuffer& dst,
               const std::vector<float>& w) {
  const int r = int(w.size()) - 1;
  const IRect& o = dst.rect;
  const int64_t width = o.width();
  // The intermediate has r extra rows above and below, because the vertical pass reads rows y − r
  // to y + r for each output row.
  RenderBuffer h = RenderBuffer::make(IRect{o.x0, o.y0 - r, o.x1, o.y1 + r});
  parallelRows(h.rect.y0, h.rect.y1, [&](int64_t y0, int64_t y1) {
    // One padded row per band, r pixels wider on each side, so that c − j · 4 and c + j · 4 stay
    // inside it for every tap.
    std::vector<float> pad(size_t(width + 2 * r) * 4);
    for (int64_t y = y0; y < y1; ++y) {
      float* out = h.row(y);
      row(y, o.x0 - r, o.x1 + r, pad.data());
      const float* c = pad.data() + size_t(r) * 4;
      const int64_t n = width * 4;
      for (int64_t i = 0; i < n; ++i) out[i] = c[i] * w[0];
      for (int j = 1; j <= r; ++j) {
        addTapPair(out, c - j * 4, c + j * 4, w[size_t(j)], n);
      }
    }
  });
  // Reads rows of h that other bands filled, so the horizontal pass has to be finished before this
  // one starts.
  parallelRows(o.y0, o.y1, [&](int64_t y0, int64_t y1) {
    const int64_t n = width * 4;
    for (int64_t y = y0; y < y1; ++y) {
      float* out = dst.row(y);
      const float* c = h.row(y);
      for (int64_t i = 0; i < n; ++i) out[i] = c[i] * w[0];
      for (int j = 1; j <= r; ++j) {
        addTapPair(out, h.row(y + j), h.row(y - j), w[size_t(j)], n);
      }
    }
  });
}

// Rounds toward minus infinity for positive b, where plain division would round toward zero: −1 /
// 4 gives −1 here, not 0. Without it, blocks left of or above the origin would be numbered
// wrongly.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void zeroOutside(const RenderBuffer& buf, const IRect& ext) {
  IRect in = buf.rect.intersect(ext);
  for (int64_t y = buf.rect.y0; y < buf.rect.y1; ++y) {
    float* row = buf.row(y);
    if (in.empty() || y < in.y0 || y >= in.y1) {
      std::memset(row, 0, size_t(buf.rect.width()) * 16);
      continue;
    }
    std::memset(row, 0, size_t(in.x0 - buf.rect.x0) * 16);
    std::memset(row + (in.x1 - buf.rect.x0) * 4, 0, size_t(buf.rect.x1 - in.x1) * 16);
  }
}

// The block whose centre is at or left of pixel p's centre: floor((p + 0.5) / k − 0.5).
int64_t blockAtOrBefore(int64_t p, int64_t k) { return floorDiv(2 * p + 1 - k, 2 * k); }

}  // namespace

// The negative inset grows the input's extent by three sigmas on each side, then rounds it outward
// to whole pixels.
BlurNode::BlurNode(NodePtr in, double s)
    : Node(NodeKind::blur, in->extent.insetBy(-3 * s, -3 * s).integral(), {in}), sigma(s) {
  // The factor is the block size in pixels. It stays 1 until s reaches 8, since floor(7.9 / 4) is
  // 1; s = 10 gives 2, a smallSigma of sqrt(100 − 0.25) / 2 ≈ 4.99 blocks and a radius of 15.
  factor = s < kDirectLimit ? 1 : int(std::min(std::floor(s / kDirectLimit), 1e6));
  double k = factor;
  // The block average adds (k² − 1) / 12 of variance; the grid blur supplies the rest.
  smallSigma = factor == 1 ? s : std::sqrt(std::max(s * s - (k * k - 1) / 12, 0.25 * k * k)) / k;
  radius = std::max(1, int(std::ceil(3 * smallSigma)));
  // In pixels. On the grid an output pixel draws on blocks up to radius + 1.5 block widths from
  // its centre (the kernel, the second bilinear block and the block's own width), so radius + 2
  // covers it.
  margin = factor == 1 ? radius : (radius + 2) * factor;
}

// Convolves at full resolution, which is right only for factor 1: there smallSigma is the whole
// sigma in pixels, while for larger factors it is in blocks.
void renderBlur(const BlurNode& node, const RowReader& input, const IRect& inputRect, const RenderBuffer& out) {
  IRect ext = pixelRect(node.extent);
  if (inputRect.empty()) {
    zeroOutside(out, IRect{});
    return;
  }
  separable([&](int64_t y, int64_t x0, int64_t x1, float* row) { readPadded(input, inputRect, y, x0, x1, row); },
            out, weights(node.smallSigma, node.radius));
  zeroOutside(out, ext);
}

// Makes the blurred block grid that blurSpan later samples for pixels inside `request`. It
// averages blocks of k × k pixels, then runs the small blur over them.
BlurGrid blurGrid(const BlurNode& node, const RowReader& input, const IRect& inputRect, const IRect& request) {
  BlurGrid g;
  g.factor = node.factor;
  g.extent = pixelRect(node.extent);
  const IRect o = request;
  const int64_t k = node.factor;
  const int r = node.radius;
  // The last pixel also needs the block after its own, and the end is exclusive, hence + 2. With k
  // = 4 and pixels 0 to 7 the blocks run from −1 to 2: pixel 7 has its centre at 7.5, between
  // block centres 6 and 10.
  IRect need{blockAtOrBefore(o.x0, k), blockAtOrBefore(o.y0, k), blockAtOrBefore(o.x1 - 1, k) + 2,
             blockAtOrBefore(o.y1 - 1, k) + 2};
  g.grid = RenderBuffer::make(need);
  if (inputRect.empty()) {
    zeroOutside(g.grid, IRect{});
    return g;
  }
  // Block averages of the input rows, made as the rows are read.
  const IRect src = need.grow(r);
  // Only these blocks touch input pixels; the others in src stay zero without reading anything.
  const IRect blocks{std::max(src.x0, floorDiv(inputRect.x0, k)), std::max(src.y0, floorDiv(inputRect.y0, k)),
                     std::min(src.x1, floorDiv(inputRect.x1 - 1, k) + 1),
                     std::min(src.y1, floorDiv(inputRect.y1 - 1, k) + 1)};
  // Divides by the full block area even where the input covers only part of a block, so missing
  // pixels count as zero. A 4 × 4 block with 8 pixels of value 1 averages to 0.5, which fades the
  // edge.
  const float inv = 1.0f / float(k * k);
  auto blockRow = [&](int64_t by, float* dst) {
    std::memset(dst, 0, size_t(src.width()) * 16);
    if (blocks.empty() || by < blocks.y0 || by >= blocks.y1) return;
    const int64_t px0 = std::max(blocks.x0 * k, inputRect.x0), px1 = std::min(blocks.x1 * k, inputRect.x1);
    thread_local std::vector<float> acc, line;
    // The buffers outlive the call on each thread, so the sums must be cleared here; `line` is
    // overwritten by each read. Rows are first added up per column, then the columns per block.
    acc.assign(size_t(px1 - px0) * 4, 0.0f);
    line.resize(acc.size());
    for (int64_t py = std::max(by * k, inputRect.y0); py < std::min(by * k + k, inputRect.y1); ++py) {
      input(py, px0, px1 - px0, line.data());
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += line[i];
    }
    for (int64_t bx = blocks.x0; bx < blocks.x1; ++bx) {
      int64_t a = std::max(bx * k, px0), b = std::min(bx * k + k, px1);
      float s[4] = {0, 0, 0, 0};
      for (int64_t px = a; px < b; ++px) {
        const float* p = acc.data() + (px - px0) * 4;
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += p[3];
      }
      float* d = dst + (bx - src.x0) * 4;
      for (int c = 0; c < 4; ++c) d[c] = s[c] * inv;
    }
  };
  RenderBuffer small = RenderBuffer::make(src);
  parallelRows(src.y0, src.y1, [&](int64_t y0, int64_t y1) {
    for (int64_t by = y0; by < y1; ++by) blockRow(by, small.row(by));
  });
  // separable asks for `need` widened by r on each side, which is exactly src, so each copy takes
  // one full row of `small`.
  separable(
      [&](int64_t y, int64_t x0, int64_t x1, float* row) {
        if (y < src.y0 || y >= src.y1) {
          std::memset(row, 0, size_t(x1 - x0) * 16);
          return;
        }
        std::memcpy(row, small.at(x0, y), size_t(x1 - x0) * 16);
      },
      g.grid, weights(node.smallSigma, r));
  return g;
}

// Writes n pixels of row y from x0 by bilinear interpolation between block centres, zero outside
// the node's extent or when the grid holds no data.
void blurSpan(const BlurGrid& g, int64_t y, int64_t x0, int n, float* out) {
  const IRect& e = g.extent;
  int64_t xs = std::max(x0, e.x0), xe = std::min(x0 + n, e.x1);
  if (y < e.y0 || y >= e.y1 || xs >= xe || !g.grid.data) {
    std::memset(out, 0, size_t(n) * 16);
    return;
  }
  std::memset(out, 0, size_t(xs - x0) * 16);
  std::memset(out + (xe - x0) * 4, 0, size_t(x0 + n - xe) * 16);
  // Doubling keeps the half-pixel offsets in integers. For factor 4 and y = 3, ky is 3, so jy = 0
  // and fy = 3 / 8: centre 3.5 lies 1.5 of the 4 pixels from block centre 2 to 6.
  const int64_t ky = 2 * y + 1 - g.factor;
  const int64_t jy = floorDiv(ky, 2 * g.factor);
  const float fy = float(ky - jy * 2 * g.factor) / float(2 * g.factor);
  const IRect& gr = g.grid.rect;
  // Keeps row + 1 inside the grid, which needs at least two rows; blurGrid's + 2 provides them.
  int64_t row = std::clamp(jy, gr.y0, gr.y1 - 2);
  const float* r0 = g.grid.row(row);
  const float* r1 = g.grid.row(row + 1);
  // Position of pixel x in block units: (2x + 1 − k) / 2k = j + rem / 2k, stepped in integers.
  const int64_t k2 = 2 * g.factor;
  // Integer steps make a pixel's weights independent of where the span starts, so neighbouring
  // spans meet without a seam.
  int64_t q = 2 * xs + 1 - g.factor;
  int64_t j = floorDiv(q, k2), rem = q - j * k2;
  const float step = 1.0f / float(k2);
  for (int64_t x = xs; x < xe; ++x) {
    int64_t jj = std::clamp(j, gr.x0, gr.x1 - 2) - gr.x0;
    float f = float(rem) * step;
    const float* a = r0 + jj * 4;
    const float* b = r1 + jj * 4;
    float* o = out + (x - x0) * 4;
    for (int c = 0; c < 4; ++c) {
      float top = a[c] + (a[c + 4] - a[c]) * f;
      float bot = b[c] + (b[c + 4] - b[c]) * f;
      o[c] = top + (bot - top) * fy;
    }
    rem += 2;
    // rem grows by 2 per pixel and k2 is at least 2, so one carry is enough.
    if (rem >= k2) {
      rem -= k2;
      ++j;
    }
  }
}

}  // namespace tavelin::gfx
