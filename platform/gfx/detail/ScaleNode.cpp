// Plain scales (with a translation): bilinear samples like any transform's, made separably from
// input rows read as spans, so the input streams into the same pass instead of being held whole.
// A clamped input is read inside its extent with clamped indices, never as a clamped copy.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

using Floats4 = float __attribute__((vector_size(16)));

inline Floats4 load4(const float* p) {
  Floats4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Where output pixel p's centre lands on one input axis: the tap to its left (or below) and the
// weight of the next one, as the bilinear sampler computes them.
struct Tap {
  int64_t i;
  float w;
};
struct Axis {
  Axis(double scale, double offset) : scale(scale), offset(offset) {
    // Positions that are whole multiples of 1/2048 (halving, doubling, whole-pixel moves) are
    // exact in doubles, so their taps follow from integer steps, as `at` would give them.
    const double s = scale * 1024, o = offset * 2048;
    exact = s == std::floor(s) && o == std::floor(o) && s <= 1 << 16 && std::fabs(o) < 0x1p40;
    fixedScale = exact ? int64_t(s) : 0;
    fixedOffset = exact ? int64_t(o) - 1024 : 0;
  }
  double scale, offset;  // input position = scale · output position + offset
  bool exact = false;
  int64_t fixedScale = 0, fixedOffset = 0;
  // 2048 times the input position of output pixel p's centre, less half a pixel (exact axes).
  int64_t fixedAt(int64_t p) const { return fixedScale * (2 * p + 1) + fixedOffset; }
  Tap at(int64_t p) const {
    const double f = std::clamp(scale * (double(p) + 0.5) + offset - 0.5, -4e15, 4e15);
    const double i = std::floor(f);
    return {int64_t(i), float(f - i)};
  }
  // Whether consecutive output pixels read disjoint pairs of taps: a whole-number shrink.
  bool disjoint() const { return scale >= 2 && scale == std::floor(scale); }
};

class ScaleNode final : public Node {
 public:
  // `t` is a scale with positive factors and a translation; with `clampEdges` the input is read
  // as if clamped to its extent.
  ScaleNode(const NodePtr& in, const Affine& t, bool clampEdges)
      : Node(clampEdges || in->extent.isInfinite() ? Rect::infinite() : t.apply(in->extent), {in}),
        x_{1 / t.a, -t.tx / t.a},
        y_{1 / t.d, -t.ty / t.d},
        clamp_(clampEdges) {}
  const char* kind() const override { return "scale"; }

  IRect inputRegion(size_t, const IRect& r) const override {
    const IRect o = r.intersect(pixelRect(extent));
    if (o.empty()) return {};
    IRect need{x_.at(o.x0).i, y_.at(o.y0).i, x_.at(o.x1 - 1).i + 2, y_.at(o.y1 - 1).i + 2};
    if (!clamp_) return need;
    const IRect e = inputExtent();
    if (e.empty()) return {};
    return {std::clamp(need.x0, e.x0, e.x1 - 1), std::clamp(need.y0, e.y0, e.y1 - 1),
            std::clamp(need.x1 - 1, e.x0, e.x1 - 1) + 1, std::clamp(need.y1 - 1, e.y0, e.y1 - 1) + 1};
  }
  bool repeats(size_t, const IRect& r) const override {
    const IRect o = r.intersect(pixelRect(extent));
    if (o.empty()) return false;
    if (!x_.disjoint() || !y_.disjoint()) return true;
    if (!clamp_) return false;
    const IRect need{x_.at(o.x0).i, y_.at(o.y0).i, x_.at(o.x1 - 1).i + 2, y_.at(o.y1 - 1).i + 2};
    return !inputExtent().contains(need);
  }

  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    int64_t xs, xe;
    if (!clipSpan(s.ext, y, x0, n, out, xs, xe)) return out;
    const IRect e = s.in[0]->ext;
    if (clamp_ && e.empty()) {
      zeroPixels(out, n);
      return out;
    }
    const Tap ty = y_.at(y);
    int64_t rowA = ty.i, rowB = ty.i + 1;
    if (clamp_) {
      rowA = std::clamp(rowA, e.y0, e.y1 - 1);
      rowB = std::clamp(rowB, e.y0, e.y1 - 1);
    }
    const bool two = ty.w != 0 && rowB != rowA;
    float* a = lane.scratch();
    float* b = lane.scratch();
    float* col = lane.scratch();
    // Output pixels in runs whose input columns fit one scratch row.
    for (int64_t xa = xs; xa < xe;) {
      int64_t xb = xe;
      Tap first = x_.at(xa), last = x_.at(xb - 1);
      while (last.i + 2 - first.i > kChunk && xb - xa > 1) {
        xb = xa + std::max<int64_t>(1, (xb - xa) / 2);
        last = x_.at(xb - 1);
      }
      int64_t c0 = first.i, c1 = last.i + 2;  // input columns [c0, c1)
      if (clamp_) {
        c0 = std::clamp(c0, e.x0, e.x1 - 1);
        c1 = std::clamp(c1 - 1, e.x0, e.x1 - 1) + 1;
      }
      const int len = int(c1 - c0);
      // Down first, once per input column, then across for each output pixel.
      const float* ra = lane.read(*s.in[0], rowA, c0, len, a);
      const float* c = ra;
      if (two) {
        const float* rb = lane.read(*s.in[0], rowB, c0, len, b);
        blendRows(ra, rb, ty.w, len * 4, col);
        c = col;
      }
      across(c, c0, c1 - 1, xa, xb, out + (xa - x0) * 4);
      xa = xb;
    }
    lane.release(3);
    lane.count(s.slot, xe - xs);
    return out;
  }

 private:
  IRect inputExtent() const { return pixelRect(inputs[0]->extent); }

  // out[k] = a[k] + (b[k] − a[k]) · w over n floats.
  static void blendRows(const float* a, const float* b, float w, int n, float* out) {
    for (int k = 0; k < n; ++k) out[k] = a[k] + (b[k] - a[k]) * w;
  }

  // Output pixels [xa, xb) of one row from input columns [c0, last] (`c`); taps beyond them
  // (clamped edges) read the nearest.
  void across(const float* c, int64_t c0, int64_t last, int64_t xa, int64_t xb, float* o) const {
    auto pixel = [&](const Tap t, float* to) {
      const int64_t i0 = std::clamp(t.i, c0, last), i1 = std::clamp(t.i + 1, c0, last);
      const Floats4 p0 = load4(c + (i0 - c0) * 4), p1 = load4(c + (i1 - c0) * 4);
      const Floats4 px = p0 + (p1 - p0) * Floats4{t.w, t.w, t.w, t.w};
      __builtin_memcpy(to, &px, sizeof px);
    };
    if (x_.exact) {
      int64_t f = x_.fixedAt(xa), x = xa;
      const int64_t step = 2 * x_.fixedScale;
      auto tap = [](int64_t at) { return Tap{at >> 11, float(at & 2047) * (1.0f / 2048)}; };
      for (; x < xb && (f >> 11) < c0; ++x, o += 4, f += step) pixel(tap(f), o);
      // Both taps inside the columns: no clamping. Doubling: pairs of pixels share their three
      // input pixels and their two weights.
      if (step == 1024) {
        const float w0 = float(f & 2047) * (1.0f / 2048), w1 = float((f + step) & 2047) * (1.0f / 2048);
        const Floats4 v0{w0, w0, w0, w0}, v1{w1, w1, w1, w1};
        const int64_t d1 = ((f + step) >> 11) - (f >> 11);
        for (; x + 1 < xb && ((f + step) >> 11) < last; x += 2, o += 8, f += 2 * step) {
          const float* p = c + ((f >> 11) - c0) * 4;
          const Floats4 a = load4(p), b = load4(p + 4), n = load4(p + 4 * d1 + 4), m = d1 ? b : a;
          const Floats4 e = a + (b - a) * v0, g = m + (n - m) * v1;
          __builtin_memcpy(o, &e, sizeof e);
          __builtin_memcpy(o + 4, &g, sizeof g);
        }
      }
      for (; x < xb && (f >> 11) < last; ++x, o += 4, f += step) {
        const float* p = c + ((f >> 11) - c0) * 4;
        const float w = float(f & 2047) * (1.0f / 2048);
        const Floats4 p0 = load4(p), p1 = load4(p + 4);
        const Floats4 px = p0 + (p1 - p0) * Floats4{w, w, w, w};
        __builtin_memcpy(o, &px, sizeof px);
      }
      for (; x < xb; ++x, o += 4, f += step) pixel(tap(f), o);
      return;
    }
    const Tap* taps = columnTaps(xa, xb);
    for (int64_t x = xa; x < xb; ++x, o += 4) pixel(taps[x - xa], o);
  }

  // The column taps of [xa, xb) (at most kChunk): every row of a pass asks for the same runs, so
  // each thread keeps the last few.
  const Tap* columnTaps(int64_t xa, int64_t xb) const {
    struct Entry {
      const ScaleNode* node = nullptr;
      double scale = 0, offset = 0;
      int64_t xa = 0, xb = 0;
      Tap taps[kChunk];
    };
    thread_local std::array<Entry, 16> cache;
    // Runs of one row start kChunk or fewer pixels apart: the run's index picks its entry.
    Entry& e = cache[(size_t(reinterpret_cast<uintptr_t>(this) >> 4) + size_t(xa / kChunk)) & 15];
    if (e.node != this || e.scale != x_.scale || e.offset != x_.offset || e.xa != xa || e.xb != xb) {
      e.node = this;
      e.scale = x_.scale;
      e.offset = x_.offset;
      e.xa = xa;
      e.xb = xb;
      for (int64_t x = xa; x < xb; ++x) e.taps[x - xa] = x_.at(x);
    }
    return e.taps;
  }

  Axis x_, y_;
  bool clamp_;
};

}  // namespace

NodePtr makeScale(const NodePtr& input, const Affine& t, bool clampEdges) {
  return std::make_shared<ScaleNode>(input, t, clampEdges);
}

}  // namespace tavelin::gfx::detail
