// Gaussian blur: a separable convolution for small sigmas; for large ones block averages, a small
// separable blur on the block grid and bilinear upsampling, so the cost stays flat as sigma grows.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Sigmas from here on run on a downscaled grid.
constexpr double kDirectLimit = 4.0;
// The kernel reaches this many sigmas: the weight beyond it (6e-5) stays under a level even where
// the sRGB encoding is steepest (dark values), where a 3-sigma cut (0.27%) shows as 3 or more.
constexpr double kReachSigmas = 4.0;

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

// out[i] = w[0] · c[0][i] + Σ_j w[j] · (c[j][i] + c[−j][i]) for i < n: the symmetric kernel over
// taps `step` floats apart (along a row) or in rows of their own (down a column). Blocks of eight
// vectors keep their sums in registers over all the taps, eight sums at once so that the adds do
// not wait on each other, and a tap costs two loads and no store; every sum runs in the same
// order as it would one tap at a time.
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// One block of kVectors vectors V from i on.
template <class V, int kVectors, class Tap>
[[gnu::always_inline]] inline void convolveBlock(const Tap& tap, float* out, int64_t i, const float* w, int r) {
  constexpr int64_t kLanes = sizeof(V) / sizeof(float);
  V acc[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    __builtin_memcpy(&acc[v], tap(0) + i + kLanes * v, sizeof(V));
    acc[v] *= w[0];
  }
  for (int j = 1; j <= r; ++j) {
    const float *up = tap(j) + i, *down = tap(-j) + i;
    for (int v = 0; v < kVectors; ++v) {
      V a, b;
      __builtin_memcpy(&a, up + kLanes * v, sizeof(V));
      __builtin_memcpy(&b, down + kLanes * v, sizeof(V));
      acc[v] += w[j] * (a + b);
    }
  }
  for (int v = 0; v < kVectors; ++v) __builtin_memcpy(out + i + kLanes * v, &acc[v], sizeof(V));
}

// Blocks of eight vectors V, then of two, then single floats.
template <class V, class Tap>
[[gnu::always_inline]] inline void convolve(const Tap& tap, float* out, int64_t n, const float* w, int r) {
  constexpr int64_t kLanes = sizeof(V) / sizeof(float);
  int64_t i = 0;
  for (; i + 8 * kLanes <= n; i += 8 * kLanes) convolveBlock<V, 8>(tap, out, i, w, r);
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) convolveBlock<V, 2>(tap, out, i, w, r);
  for (; i < n; ++i) {
    float acc = tap(0)[i] * w[0];
    for (int j = 1; j <= r; ++j) acc += w[j] * (tap(j)[i] + tap(-j)[i]);
    out[i] = acc;
  }
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void convolveRowOf8(const float* c, int64_t step, float* out, int64_t n, const float* w, int r) {
  convolve<Floats8>([&](int j) { return c + j * step; }, out, n, w, r);
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void convolveColumnOf8(const float* const* rows, int64_t x, float* out, int64_t n, const float* w, int r) {
  const float* const* c = rows + r;  // c[j]: the row j away from the centre
  convolve<Floats8>([&](int j) { return c[j] + x; }, out, n, w, r);
}

#if defined(__x86_64__)
// Sixteen lanes where the processor has AVX-512: twice the floats a load. The sums run in the
// same order, so the values are the same.
__attribute__((target("avx512f"))) void convolveRowOf16(const float* c, int64_t step, float* out, int64_t n, const float* w,
                                                       int r) {
  convolve<Floats16>([&](int j) { return c + j * step; }, out, n, w, r);
}
__attribute__((target("avx512f"))) void convolveColumnOf16(const float* const* rows, int64_t x, float* out, int64_t n,
                                                          const float* w, int r) {
  const float* const* c = rows + r;
  convolve<Floats16>([&](int j) { return c[j] + x; }, out, n, w, r);
}
const bool kHas512 = [] {
  __builtin_cpu_init();  // this runs before main
  return __builtin_cpu_supports("avx512f") != 0;
}();
#else
constexpr bool kHas512 = false;
#endif

void convolveRow(const float* c, int64_t step, float* out, int64_t n, const float* w, int r) {
#if defined(__x86_64__)
  if (kHas512) return convolveRowOf16(c, step, out, n, w, r);
#endif
  convolveRowOf8(c, step, out, n, w, r);
}
void convolveColumn(const float* const* rows, int64_t x, float* out, int64_t n, const float* w, int r) {
#if defined(__x86_64__)
  if (kHas512) return convolveColumnOf16(rows, x, out, n, w, r);
#endif
  convolveColumnOf8(rows, x, out, n, w, r);
}

// Rows a pass of the blur reads: the input's (through the schedule) or a held grid's.
struct RowSource {
  virtual ~RowSource() = default;
  virtual void read(int64_t y, int64_t x0, int64_t n, float* out) = 0;
};
struct InputRows final : RowSource {
  explicit InputRows(const Run& run) : rows(run.rows(0)) {}
  void read(int64_t y, int64_t x0, int64_t n, float* out) override { rows.read(y, x0, n, out); }
  Rows rows;
};
struct BufferRows final : RowSource {
  explicit BufferRows(const RenderBuffer& b) : buffer(b) {}
  void read(int64_t y, int64_t x0, int64_t n, float* out) override {
    const float* p = readBuffer(buffer, y, x0, n, out);
    if (p != out) std::memcpy(out, p, size_t(n) * 16);
  }
  const RenderBuffer& buffer;
};
using SourceMaker = std::function<std::unique_ptr<RowSource>()>;

// dst = the source's rows convolved with the symmetric kernel w in x then y.
void separable(const Run& run, const SourceMaker& source, const RenderBuffer& dst, const std::vector<float>& w) {
  const int r = int(w.size()) - 1;
  const IRect& o = dst.rect;
  const int64_t width = o.width();
  RenderBuffer h = run.allocate(IRect{o.x0, o.y0 - r, o.x1, o.y1 + r});
  run.bands(h.rect, [&](int64_t y0, int64_t y1) {
    std::unique_ptr<RowSource> src = source();
    std::vector<float> pad(size_t(width + 2 * r) * 4);
    for (int64_t y = y0; y < y1; ++y) {
      float* out = h.row(y);
      src->read(y, o.x0 - r, width + 2 * r, pad.data());
      convolveRow(pad.data() + size_t(r) * 4, 4, out, width * 4, w.data(), r);
    }
  });
  // Down the columns in strips, so that a band's rows of a strip stay in the first-level cache
  // while every output row of the band reads them. A band reads 2r rows beyond its own from the
  // row pass's buffer, which is too big for the caches: bands of at least 4r rows keep those
  // extra reads to half of the band's own. A row pass that fits the second-level cache costs
  // little to read again, and its small pass splits over the workers instead.
  constexpr int64_t kStrip = 128;  // floats
  constexpr int64_t kCachedBytes = int64_t(1) << 20;
  const int64_t minRows = h.rect.area() * 16 > kCachedBytes ? 4 * int64_t(r) : 1;
  run.bands(o, [&](int64_t y0, int64_t y1) {
    std::vector<const float*> rows;
    for (int64_t y = y0 - r; y < y1 + r; ++y) rows.push_back(h.row(y));
    const int64_t n = width * 4;
    for (int64_t x = 0; x < n; x += kStrip)
      for (int64_t y = y0; y < y1; ++y)
        convolveColumn(rows.data() + (y - y0), x, dst.row(y) + x, std::min(kStrip, n - x), w.data(), r);
  }, minRows);
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The block whose centre is at or left of pixel p's centre: floor((p + 0.5) / k − 0.5).
int64_t blockAtOrBefore(int64_t p, int64_t k) { return floorDiv(2 * p + 1 - k, 2 * k); }

// Tent weights of the pixels around a node of a grid of block size k (node j's centre lies at
// (j + 0.5) k): pixel p = j k + first + i weighs w[i]. The weights add up to k.
struct Tent {
  explicit Tent(int64_t k) {
    for (int64_t o = -k; o <= 2 * k; ++o) {
      const double d = std::fabs(double(o) + 0.5 - 0.5 * double(k)) / double(k);
      if (d >= 1) continue;
      if (w.empty()) first = o;
      last = o;
      w.push_back(float(1 - d));
    }
  }
  // The taps of node j that fall in [p0, p1): [i0, i1).
  void taps(int64_t j, int64_t k, int64_t p0, int64_t p1, int64_t& i0, int64_t& i1) const {
    const int64_t start = j * k + first;
    i0 = std::clamp<int64_t>(p0 - start, 0, int64_t(w.size()));
    i1 = std::clamp<int64_t>(p1 - start, i0, int64_t(w.size()));
  }
  std::vector<float> w;
  int64_t first = 0, last = 0;
};

// A large blur held as its blurred block grid; pixels come from it by bilinear upsampling.
struct BlurGrid {
  RenderBuffer grid;  // block coordinates
  int64_t factor = 1;
  IRect extent;       // the blur's pixels; zero outside
};

void gridSpan(const BlurGrid& g, int64_t y, int64_t x0, int n, float* out) {
  const IRect& e = g.extent;
  const int64_t xs = std::max(x0, e.x0), xe = std::min(x0 + n, e.x1);
  if (y < e.y0 || y >= e.y1 || xs >= xe || !g.grid.data) {
    zeroPixels(out, n);
    return;
  }
  zeroPixels(out, xs - x0);
  zeroPixels(out + (xe - x0) * 4, x0 + n - xe);
  const int64_t k2 = 2 * g.factor;
  const int64_t ky = 2 * y + 1 - g.factor;
  const int64_t jy = floorDiv(ky, k2);
  const float fy = float(ky - jy * k2) / float(k2);
  const IRect& gr = g.grid.rect;
  const int64_t row = std::clamp(jy, gr.y0, gr.y1 - 2);
  // Position of pixel x in block units: (2x + 1 − k) / 2k = j + rem / 2k, stepped in integers.
  const int64_t q = 2 * xs + 1 - g.factor;
  int64_t j = floorDiv(q, k2), rem = q - j * k2;
  const int64_t first = std::clamp(j, gr.x0, gr.x1 - 2);
  const int64_t last = std::clamp(floorDiv(2 * (xe - 1) + 1 - g.factor, k2), gr.x0, gr.x1 - 2) + 1;
  // The two grid rows blended down first, then across for each pixel.
  thread_local std::vector<float> blended;
  blended.resize(size_t(last - first + 1) * 4);
  const float* r0 = g.grid.at(first, row);
  const float* r1 = g.grid.at(first, row + 1);
  for (size_t i = 0; i < blended.size(); ++i) blended[i] = r0[i] + (r1[i] - r0[i]) * fy;
  const float step = 1.0f / float(k2);
  float* o = out + (xs - x0) * 4;
  for (int64_t x = xs; x < xe; ++x, o += 4) {
    const Floats4* v = reinterpret_cast<const Floats4*>(blended.data()) + (std::clamp(j, gr.x0, gr.x1 - 2) - first);
    const Floats4 a = v[0], b = v[1];
    const Floats4 px = a + (b - a) * (float(rem) * step);
    __builtin_memcpy(o, &px, sizeof px);
    rem += 2;
    if (rem >= k2) {
      rem -= k2;
      ++j;
    }
  }
}

// The grid as a node's made pixels: upsampled span by span as consumers read it.
class GridMade final : public Made {
 public:
  GridMade(BlurGrid g, uint32_t slot) : grid_(std::move(g)), slot_(slot) {}
  const float* span(Lane& lane, int64_t y, int64_t x0, int n, float* out) const override {
    gridSpan(grid_, y, x0, n, out);
    const IRect& e = grid_.extent;
    if (y >= e.y0 && y < e.y1) lane.count(slot_, std::max<int64_t>(0, std::min(x0 + n, e.x1) - std::max(x0, e.x0)));
    return out;
  }

 private:
  BlurGrid grid_;
  uint32_t slot_;
};

class BlurNode final : public Node {
 public:
  BlurNode(const NodePtr& in, double s) : Node(in->extent.insetBy(-3 * s, -3 * s).integral(), {in}), sigma_(s) {
    factor_ = s < kDirectLimit ? 1 : int(std::min(std::floor(s / kDirectLimit), 1e6));
    const double k = factor_;
    // Splatting onto the grid and upsampling from it each add k² / 6 of variance (on average over
    // where a pixel lies in its block); the grid blur supplies the rest.
    smallSigma_ = factor_ == 1 ? s : std::sqrt(std::max(s * s - k * k / 3, 0.25 * k * k)) / k;
    radius_ = std::max(1, int(std::ceil(kReachSigmas * smallSigma_)));
    margin_ = factor_ == 1 ? radius_ : (radius_ + 3) * factor_;
  }
  const char* kind() const override { return "blur"; }
  bool streams() const override { return false; }
  Access access(size_t) const override { return Access::rows; }
  IRect inputRegion(size_t, const IRect& r) const override { return r.intersect(pixelRect(extent)).grow(margin_); }

  void run(Run& run) const override {
    const IRect& region = run.region();
    const IRect ext = pixelRect(extent);
    const IRect input = run.inputRegion(0);
    if (factor_ == 1) {
      RenderBuffer out = run.allocate(region);
      if (input.empty())
        zeroOutside(out, IRect{});
      else
        separable(run, [&] { return std::make_unique<InputRows>(run); }, out, weights(smallSigma_, radius_));
      zeroOutside(out, ext);
      run.count(uint64_t(region.intersect(ext).area()));
      run.keep(std::move(out));
      return;
    }
    BlurGrid g = grid(run, input, region);
    if (!run.held()) {
      run.keep(std::make_unique<GridMade>(std::move(g), run.slot()));
      return;
    }
    RenderBuffer out = run.allocate(region);
    run.bands(region, [&](int64_t y0, int64_t y1) {
      for (int64_t y = y0; y < y1; ++y) gridSpan(g, y, region.x0, int(region.width()), out.row(y));
    });
    run.count(uint64_t(region.intersect(ext).area()));
    run.keep(std::move(out));
  }

 private:
  // The blurred block grid that covers `request`.
  BlurGrid grid(const Run& run, const IRect& inputRect, const IRect& request) const {
    BlurGrid g;
    g.factor = factor_;
    g.extent = pixelRect(extent);
    const IRect& o = request;
    const int64_t k = factor_;
    const int r = radius_;
    const IRect need{blockAtOrBefore(o.x0, k), blockAtOrBefore(o.y0, k), blockAtOrBefore(o.x1 - 1, k) + 2,
                     blockAtOrBefore(o.y1 - 1, k) + 2};
    g.grid = run.allocate(need);
    if (inputRect.empty()) {
      zeroOutside(g.grid, IRect{});
      return g;
    }
    // The input splatted onto the nodes (block centres) with tent weights, the adjoint of the
    // bilinear upsampling: unlike block averages this keeps where detail lies within a block,
    // so a thin line is not shifted by up to half a block. First along rows (each input row
    // read once), then down the columns of that.
    const IRect src = need.grow(r);
    const Tent tent(k);
    // Only input pixels add anything: rows and columns beyond the input's region are zero.
    const IRect reach{src.x0 * k + tent.first, src.y0 * k + tent.first, (src.x1 - 1) * k + tent.last + 1,
                      (src.y1 - 1) * k + tent.last + 1};
    const IRect in = reach.intersect(inputRect);
    RenderBuffer small = run.allocate(src);
    if (in.empty()) {
      zeroOutside(small, IRect{});
    } else {
      RenderBuffer rowsSplat = run.allocate(IRect{src.x0, in.y0, src.x1, in.y1});
      run.bands(rowsSplat.rect, [&](int64_t y0, int64_t y1) {
        Rows rows = run.rows(0);
        std::vector<float> line(size_t(in.width()) * 4);
        for (int64_t y = y0; y < y1; ++y) {
          rows.read(y, in.x0, in.width(), line.data());
          float* dst = rowsSplat.row(y);
          for (int64_t j = src.x0; j < src.x1; ++j) {
            int64_t i0, i1;
            tent.taps(j, k, in.x0, in.x1, i0, i1);
            Floats4 acc = {0, 0, 0, 0};
            const float* p = line.data() + (j * k + tent.first + i0 - in.x0) * 4;
            for (int64_t i = i0; i < i1; ++i, p += 4) {
              Floats4 v;
              __builtin_memcpy(&v, p, sizeof v);
              acc += tent.w[size_t(i)] * v;
            }
            __builtin_memcpy(dst + (j - src.x0) * 4, &acc, sizeof acc);
          }
        }
      });
      const float norm = 1.0f / float(double(k) * double(k));
      const int64_t n = src.width() * 4;
      run.bands(src, [&](int64_t y0, int64_t y1) {
        for (int64_t j = y0; j < y1; ++j) {
          float* dst = small.row(j);
          std::memset(dst, 0, size_t(n) * sizeof(float));
          int64_t i0, i1;
          tent.taps(j, k, in.y0, in.y1, i0, i1);
          for (int64_t i = i0; i < i1; ++i) {
            const float* row = rowsSplat.row(j * k + tent.first + i);
            const float wi = tent.w[size_t(i)] * norm;
            for (int64_t x = 0; x < n; ++x) dst[x] += wi * row[x];
          }
        }
      });
    }
    separable(run, [&] { return std::make_unique<BufferRows>(small); }, g.grid, weights(smallSigma_, r));
    return g;
  }

  double sigma_;
  int factor_;        // block size of the downscaled pass (1 = direct separable convolution)
  double smallSigma_;  // sigma in the downscaled grid
  int radius_;        // kernel radius in the (downscaled) grid
  int margin_;        // input pixels needed on each side of a requested rect
};

}  // namespace

NodePtr makeBlur(const NodePtr& input, double sigma) { return std::make_shared<BlurNode>(input, sigma); }

}  // namespace tavelin::gfx::detail
