// Gaussian blur: a separable convolution for small sigmas, block-average + small blur + bilinear
// upsampling for large ones, so the cost stays flat as sigma grows.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/Node.h"
#include "platform/gfx/RenderBuffer.h"

namespace tavelin::gfx {

namespace {

// Sigmas from here on run on a downscaled grid.
constexpr double kDirectLimit = 6.0;

void parallelRows(int64_t y0, int64_t y1, const std::function<void(int64_t, int64_t)>& body) {
  int64_t rows = y1 - y0;
  if (rows <= 0) return;
  Device& d = Device::shared();
  int64_t bands = std::min<int64_t>(rows, d.threadCount() * 3);
  d.parallelFor(int(bands), [&](int b) { body(y0 + rows * b / bands, y0 + rows * (b + 1) / bands); });
}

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

// dst = src convolved with the symmetric kernel w (radius r) in x then y; src reads outside its
// rect are zero.
void separable(const RenderBuffer& src, const RenderBuffer& dst, const std::vector<float>& w) {
  const int r = int(w.size()) - 1;
  const IRect& o = dst.rect;
  const int64_t width = o.width();
  RenderBuffer h = RenderBuffer::make(IRect{o.x0, o.y0 - r, o.x1, o.y1 + r});
  parallelRows(h.rect.y0, h.rect.y1, [&](int64_t y0, int64_t y1) {
    std::vector<float> pad(size_t(width + 2 * r) * 4);
    for (int64_t y = y0; y < y1; ++y) {
      float* out = h.row(y);
      if (y < src.rect.y0 || y >= src.rect.y1) {
        std::memset(out, 0, size_t(width) * 16);
        continue;
      }
      std::fill(pad.begin(), pad.end(), 0.0f);
      int64_t xs = std::max(o.x0 - r, src.rect.x0), xe = std::min(o.x1 + r, src.rect.x1);
      if (xs < xe) std::memcpy(pad.data() + (xs - (o.x0 - r)) * 4, src.at(xs, y), size_t(xe - xs) * 16);
      const float* c = pad.data() + size_t(r) * 4;
      const int64_t n = width * 4;
      for (int64_t i = 0; i < n; ++i) out[i] = c[i] * w[0];
      for (int j = 1; j <= r; ++j) {
        const float wj = w[size_t(j)];
        const float* left = c - j * 4;
        const float* right = c + j * 4;
        for (int64_t i = 0; i < n; ++i) out[i] += wj * (left[i] + right[i]);
      }
    }
  });
  parallelRows(o.y0, o.y1, [&](int64_t y0, int64_t y1) {
    const int64_t n = width * 4;
    for (int64_t y = y0; y < y1; ++y) {
      float* out = dst.row(y);
      const float* c = h.row(y);
      for (int64_t i = 0; i < n; ++i) out[i] = c[i] * w[0];
      for (int j = 1; j <= r; ++j) {
        const float wj = w[size_t(j)];
        const float* up = h.row(y + j);
        const float* down = h.row(y - j);
        for (int64_t i = 0; i < n; ++i) out[i] += wj * (up[i] + down[i]);
      }
    }
  });
}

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

}  // namespace

BlurNode::BlurNode(NodePtr in, double s)
    : Node(NodeKind::blur, in->extent.insetBy(-3 * s, -3 * s).integral(), {in}), sigma(s) {
  factor = s < kDirectLimit ? 1 : int(std::floor(s / kDirectLimit));
  double k = factor;
  smallSigma = factor == 1 ? s : std::sqrt(std::max(s * s - (k * k - 1) / 12, 0.25 * k * k)) / k;
  radius = std::max(1, int(std::ceil(3 * smallSigma)));
  margin = factor == 1 ? radius : (radius + 2) * factor;
}

void renderBlur(const BlurNode& node, const RenderBuffer* input, const RenderBuffer& out, const IRect& extent) {
  const IRect o = out.rect;
  if (!input || !input->data) {
    zeroOutside(out, IRect{});
    return;
  }
  std::vector<float> w = weights(node.smallSigma, node.radius);
  if (node.factor == 1) {
    separable(*input, out, w);
    zeroOutside(out, extent);
    return;
  }
  const int64_t k = node.factor;
  const int r = node.radius;
  const float inv = 1.0f / float(k * k);
  // Block bx covers pixels [bx k, bx k + k); its centre sits at (bx + 0.5) k.
  auto firstBlock = [k](int64_t p) { return floorDiv(2 * p + 1 - k, 2 * k); };
  IRect need{firstBlock(o.x0), firstBlock(o.y0), firstBlock(o.x1 - 1) + 2, firstBlock(o.y1 - 1) + 2};
  IRect smallSrc = need.grow(r);
  RenderBuffer small = RenderBuffer::make(smallSrc);
  const RenderBuffer& in = *input;
  parallelRows(smallSrc.y0, smallSrc.y1, [&](int64_t y0, int64_t y1) {
    std::vector<float> acc(size_t(in.rect.width()) * 4);
    for (int64_t by = y0; by < y1; ++by) {
      float* srow = small.row(by);
      std::memset(srow, 0, size_t(smallSrc.width()) * 16);
      int64_t py0 = std::max(by * k, in.rect.y0), py1 = std::min(by * k + k, in.rect.y1);
      if (py0 >= py1) continue;
      // Sum the block's rows first, then the columns of each block.
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int64_t py = py0; py < py1; ++py) {
        const float* p = in.row(py);
        for (size_t i = 0; i < acc.size(); ++i) acc[i] += p[i];
      }
      int64_t bx0 = std::max(smallSrc.x0, floorDiv(in.rect.x0, k));
      int64_t bx1 = std::min(smallSrc.x1, floorDiv(in.rect.x1 - 1, k) + 1);
      for (int64_t bx = bx0; bx < bx1; ++bx) {
        int64_t px0 = std::max(bx * k, in.rect.x0), px1 = std::min(bx * k + k, in.rect.x1);
        float s[4] = {0, 0, 0, 0};
        for (int64_t px = px0; px < px1; ++px) {
          const float* a = acc.data() + (px - in.rect.x0) * 4;
          s[0] += a[0];
          s[1] += a[1];
          s[2] += a[2];
          s[3] += a[3];
        }
        float* d = srow + (bx - smallSrc.x0) * 4;
        for (int c = 0; c < 4; ++c) d[c] = s[c] * inv;
      }
    }
  });
  RenderBuffer blurred = RenderBuffer::make(need);
  separable(small, blurred, w);
  small = RenderBuffer{};
  // Bilinear upsampling from block centres.
  const int64_t width = o.width();
  std::vector<int64_t> col(static_cast<size_t>(width));
  std::vector<float> fx(static_cast<size_t>(width));
  for (int64_t x = o.x0; x < o.x1; ++x) {
    double u = (double(x) + 0.5) / double(k) - 0.5;
    double j = std::floor(u);
    col[size_t(x - o.x0)] = int64_t(j) - need.x0;
    fx[size_t(x - o.x0)] = float(u - j);
  }
  parallelRows(o.y0, o.y1, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
      double v = (double(y) + 0.5) / double(k) - 0.5;
      double jy = std::floor(v);
      float fy = float(v - jy);
      const float* r0 = blurred.row(int64_t(jy));
      const float* r1 = blurred.row(int64_t(jy) + 1);
      float* dst = out.row(y);
      for (int64_t x = 0; x < width; ++x) {
        const float* a = r0 + col[size_t(x)] * 4;
        const float* b = r1 + col[size_t(x)] * 4;
        float f = fx[size_t(x)];
        for (int c = 0; c < 4; ++c) {
          float top = a[c] + (a[c + 4] - a[c]) * f;
          float bot = b[c] + (b[c + 4] - b[c]) * f;
          dst[x * 4 + c] = top + (bot - top) * fy;
        }
      }
    }
  });
  zeroOutside(out, extent);
}

}  // namespace tavelin::gfx
