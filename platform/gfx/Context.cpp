// Pull rendering: regions of interest down the graph, fused row passes, pooled buffers, export.
#include "platform/gfx/Context.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gfx/Node.h"
#include "platform/gfx/RenderBuffer.h"
#include "platform/gfx/SRGBTables.h"

namespace tavelin::gfx {

namespace {

constexpr int kChunk = 256;            // pixels of one scratch row: four of them fit in L1
constexpr int64_t kLimit = int64_t(1) << 30;
constexpr int64_t kReach = 2048;       // how far beyond the rendered rect unbounded inputs are read
constexpr int64_t kWideSide = 32768, kWideArea = int64_t(1) << 26;  // beyond this, a picture counts as unbounded

// ---- buffer pool ----------------------------------------------------------------------------

class BufferPool {
 public:
  static BufferPool& get() {
    static BufferPool* pool = new BufferPool();
    return *pool;
  }
  std::shared_ptr<float> take(size_t floats) {
    float* block = nullptr;
    size_t cap = 0;
    {
      std::lock_guard lock(m_);
      for (size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].second >= floats && free_[i].second <= floats * 2) {
          block = free_[i].first;
          cap = free_[i].second;
          free_[i] = free_.back();
          free_.pop_back();
          held_ -= cap;
          break;
        }
      }
    }
    if (!block) {
      cap = floats;
      block = new float[cap];
    }
    return std::shared_ptr<float>(block, [this, cap](float* p) { give(p, cap); });
  }

 private:
  void give(float* p, size_t cap) {
    std::lock_guard lock(m_);
    if (held_ + cap > kMaxHeld) {
      delete[] p;
      return;
    }
    free_.emplace_back(p, cap);
    held_ += cap;
  }
  static constexpr size_t kMaxHeld = size_t(96) << 20;  // floats kept for reuse (384 MiB)
  std::mutex m_;
  std::vector<std::pair<float*, size_t>> free_;
  size_t held_ = 0;
};

// ---- per-thread scratch rows ----------------------------------------------------------------

struct Scratch {
  std::vector<std::unique_ptr<float[]>> rows;
  size_t top = 0;
  uint64_t pixels = 0;
  float* push() {
    if (top == rows.size()) rows.push_back(std::make_unique<float[]>(kChunk * 4));
    return rows[top++].get();
  }
  void pop(size_t n = 1) { top -= n; }
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

void zero(float* p, int64_t n) {
  if (n > 0) std::memset(p, 0, size_t(n) * 4 * sizeof(float));
}

// ---- import ----------------------------------------------------------------------------------

void importRow(const PixelsNode& p, int64_t y, int64_t x0, int n, float* out) {
  const BitmapView& v = p.view;
  const auto* row = static_cast<const uint8_t*>(v.data) + v.rowBytes * (v.height - 1 - y);
  const SRGBTables& t = SRGBTables::get();
  bool srgb = p.tag == ColorTag::sRGB;
  switch (v.format) {
    case PixelFormat::BGRA8:
    case PixelFormat::RGBA8: {
      const uint8_t* s = row + x0 * 4;
      int ri = v.format == PixelFormat::BGRA8 ? 2 : 0, bi = 2 - ri;
      for (int i = 0; i < n; ++i, s += 4, out += 4) {
        int a8 = s[3];
        float a = float(a8) * (1.0f / 255);
        if (srgb) {
          if (a8 == 255 || !v.premultiplied) {
            out[0] = t.decode[s[ri]] * a;
            out[1] = t.decode[s[1]] * a;
            out[2] = t.decode[s[bi]] * a;
          } else if (a8 == 0) {
            out[0] = out[1] = out[2] = 0;
          } else {
            float inv = 1.0f / float(a8);
            out[0] = t.decodeFast(std::min(1.0f, s[ri] * inv)) * a;
            out[1] = t.decodeFast(std::min(1.0f, s[1] * inv)) * a;
            out[2] = t.decodeFast(std::min(1.0f, s[bi] * inv)) * a;
          }
        } else {
          float k = v.premultiplied ? 1.0f / 255 : a / 255;
          out[0] = s[ri] * k;
          out[1] = s[1] * k;
          out[2] = s[bi] * k;
        }
        out[3] = a;
      }
      break;
    }
    case PixelFormat::RGBAf: {
      const float* s = reinterpret_cast<const float*>(row) + x0 * 4;
      for (int i = 0; i < n; ++i, s += 4, out += 4) {
        float a = s[3];
        if (!srgb) {
          float k = v.premultiplied ? 1.0f : a;
          out[0] = s[0] * k;
          out[1] = s[1] * k;
          out[2] = s[2] * k;
        } else {
          float inv = v.premultiplied ? (a != 0 ? 1.0f / a : 0.0f) : 1.0f;
          for (int c = 0; c < 3; ++c) out[c] = t.decodeFast(s[c] * inv) * a;
        }
        out[3] = a;
      }
      break;
    }
    case PixelFormat::R8: {
      const uint8_t* s = row + x0;
      for (int i = 0; i < n; ++i, out += 4) {
        float g = srgb ? t.decode[s[i]] : s[i] * (1.0f / 255);
        out[0] = out[1] = out[2] = g;
        out[3] = 1;
      }
      break;
    }
    case PixelFormat::Rf: {
      const float* s = reinterpret_cast<const float*>(row) + x0;
      for (int i = 0; i < n; ++i, out += 4) {
        float g = srgb ? t.decodeFast(s[i]) : s[i];
        out[0] = out[1] = out[2] = g;
        out[3] = 1;
      }
      break;
    }
  }
}

// ---- export ----------------------------------------------------------------------------------

void exportRow(const float* s, int n, const BitmapView& d, ColorTag tag, uint8_t* row) {
  const SRGBTables& t = SRGBTables::get();
  bool srgb = tag == ColorTag::sRGB;
  switch (d.format) {
    case PixelFormat::BGRA8:
    case PixelFormat::RGBA8: {
      int ri = d.format == PixelFormat::BGRA8 ? 2 : 0, bi = 2 - ri;
      uint8_t* o = row;
      for (int i = 0; i < n; ++i, s += 4, o += 4) {
        if (srgb && s[3] >= 1) {  // an opaque run: encoded a block at a time
          int run = 1;
          while (i + run < n && s[run * 4 + 3] >= 1) ++run;
          t.encodeOpaque8(s, run, o, d.format == PixelFormat::BGRA8);
          i += run - 1;
          s += (run - 1) * 4;
          o += (run - 1) * 4;
          continue;
        }
        float a = std::clamp(s[3], 0.0f, 1.0f);
        if (!(a > 0)) {  // NaN alpha lands here too
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        int a8 = int(a * 255 + 0.5f);
        uint8_t c[3];
        if (a >= 1) {
          for (int k = 0; k < 3; ++k)
            c[k] = srgb ? t.encode8(s[k]) : uint8_t(std::clamp(s[k], 0.0f, 1.0f) * 255 + 0.5f);
        } else {
          float inv = 1.0f / a;
          for (int k = 0; k < 3; ++k) {
            float lin = std::clamp(s[k] * inv, 0.0f, 1.0f);
            if (!d.premultiplied) {
              c[k] = srgb ? t.encode8(lin) : uint8_t(lin * 255 + 0.5f);
            } else {
              float e = srgb ? t.encodeFast(lin) : lin;
              c[k] = uint8_t(std::min(float(a8), e * a8 + 0.5f));
            }
          }
        }
        o[ri] = c[0];
        o[1] = c[1];
        o[bi] = c[2];
        o[3] = uint8_t(a8);
      }
      break;
    }
    case PixelFormat::RGBAf: {
      float* o = reinterpret_cast<float*>(row);
      for (int i = 0; i < n; ++i, s += 4, o += 4) {
        float a = s[3];
        if (!srgb) {
          float k = d.premultiplied || a == 0 ? 1.0f : 1.0f / a;
          o[0] = s[0] * k;
          o[1] = s[1] * k;
          o[2] = s[2] * k;
        } else {
          float inv = a != 0 ? 1.0f / a : 0.0f;
          float k = d.premultiplied ? a : 1.0f;
          for (int c = 0; c < 3; ++c) o[c] = t.encodeFast(s[c] * inv) * k;
        }
        o[3] = a;
      }
      break;
    }
    case PixelFormat::R8:
      for (int i = 0; i < n; ++i, s += 4)
        row[i] = srgb ? t.encode8(s[0]) : uint8_t(std::clamp(s[0], 0.0f, 1.0f) * 255 + 0.5f);
      break;
    case PixelFormat::Rf: {
      float* o = reinterpret_cast<float*>(row);
      for (int i = 0; i < n; ++i, s += 4) o[i] = srgb ? t.encodeFast(s[0]) : s[0];
      break;
    }
  }
}

// ---- the plan of one render ------------------------------------------------------------------

struct NodeState;

// One node as seen by a fused pass.
struct Op {
  const Node* node = nullptr;
  NodeKind kind = NodeKind::empty;
  const NodeState* source = nullptr;  // reads this materialised node's buffer
  IRect ext;                          // the node's pixels (for clamp: its input's)
  std::vector<Op*> in;
};

struct NodeState {
  const Node* node = nullptr;
  IRect request;
  int edges = 0;
  bool bufferNeeded = false;  // some consumer samples it
  bool materialise = false;
  RenderBuffer buffer;
  std::atomic<int> readers{0};
  std::atomic<uint64_t> pixels{0};
  Op* op = nullptr;                      // pass root (pointwise nodes)
  Op* inputOp = nullptr;                 // the input a blur reads row by row
  BlurGrid grid;                         // a large blur's block grid, upsampled as it is read
  std::vector<NodeState*> reads;         // materialised nodes this pass reads
};

const float* evalSpan(const Op& op, int64_t y, int64_t x0, int n, float* out, Scratch& s);
Sampler samplerOf(const NodeState* st);

const float* readBuffer(const NodeState& st, int64_t y, int64_t x0, int n, float* out) {
  const RenderBuffer& b = st.buffer;
  if (!b.data || y < b.rect.y0 || y >= b.rect.y1) {
    zero(out, n);
    return out;
  }
  if (x0 >= b.rect.x0 && x0 + n <= b.rect.x1) return b.at(x0, y);
  int64_t xs = std::max(x0, b.rect.x0), xe = std::min(x0 + n, b.rect.x1);
  if (xs >= xe) {
    zero(out, n);
    return out;
  }
  zero(out, xs - x0);
  std::memcpy(out + (xs - x0) * 4, b.at(xs, y), size_t(xe - xs) * 16);
  zero(out + (xe - x0) * 4, x0 + n - xe);
  return out;
}

// Evaluates `op` over [x0, x0+n) of row y into `out` at [from, to), zero elsewhere; returns the
// part's start (either in out or straight into a source's memory).
void evalInto(const Op& op, int64_t y, int64_t x0, int n, int64_t from, int64_t to, float* out, Scratch& s) {
  zero(out, from - x0);
  zero(out + (to - x0) * 4, x0 + n - to);
  float* dst = out + (from - x0) * 4;
  const float* p = evalSpan(op, y, from, int(to - from), dst, s);
  if (p != dst) std::memcpy(dst, p, size_t(to - from) * 16);
}

const float* evalSpan(const Op& op, int64_t y, int64_t x0, int n, float* out, Scratch& s) {
  if (op.source) {
    if (!op.source->buffer.data && op.source->grid.grid.data) {
      blurSpan(op.source->grid, y, x0, n, out);
      return out;
    }
    return readBuffer(*op.source, y, x0, n, out);
  }
  switch (op.kind) {
    case NodeKind::empty:
      zero(out, n);
      return out;
    case NodeKind::constant: {
      const float* c = static_cast<const ConstantNode*>(op.node)->rgba;
      for (int i = 0; i < n; ++i) std::memcpy(out + i * 4, c, 16);
      s.pixels += n;
      return out;
    }
    case NodeKind::pixels: {
      int64_t xs = std::max(x0, op.ext.x0), xe = std::min(x0 + n, op.ext.x1);
      if (y < op.ext.y0 || y >= op.ext.y1 || xs >= xe) {
        zero(out, n);
        return out;
      }
      zero(out, xs - x0);
      zero(out + (xe - x0) * 4, x0 + n - xe);
      importRow(*static_cast<const PixelsNode*>(op.node), y, xs, int(xe - xs), out + (xs - x0) * 4);
      s.pixels += uint64_t(xe - xs);
      return out;
    }
    case NodeKind::crop: {
      int64_t xs = std::max(x0, op.ext.x0), xe = std::min(x0 + n, op.ext.x1);
      if (y < op.ext.y0 || y >= op.ext.y1 || xs >= xe) {
        zero(out, n);
        return out;
      }
      if (xs == x0 && xe == x0 + n) return evalSpan(*op.in[0], y, x0, n, out, s);
      evalInto(*op.in[0], y, x0, n, xs, xe, out, s);
      return out;
    }
    case NodeKind::translate: {
      const auto* t = static_cast<const TranslateNode*>(op.node);
      return evalSpan(*op.in[0], y - t->dy, x0 - t->dx, n, out, s);
    }
    case NodeKind::clamp: {
      const IRect& e = op.ext;
      if (e.empty()) {
        zero(out, n);
        return out;
      }
      int64_t yy = std::clamp(y, e.y0, e.y1 - 1);
      int64_t xs = std::clamp(x0, e.x0, e.x1 - 1), xe = std::clamp(x0 + n, e.x0 + 1, e.x1);
      int64_t off = std::clamp(xs - x0, int64_t(0), int64_t(n - 1));
      int64_t len = std::min<int64_t>(xe - xs, n - off);
      len = std::max<int64_t>(len, 1);
      float* dst = out + off * 4;
      const float* p = evalSpan(*op.in[0], yy, xs, int(len), dst, s);
      if (p != dst) std::memmove(dst, p, size_t(len) * 16);
      float first[4], last[4];
      std::memcpy(first, dst, 16);
      std::memcpy(last, dst + (len - 1) * 4, 16);
      for (int64_t i = 0; i < off; ++i) std::memcpy(out + i * 4, first, 16);
      for (int64_t i = off + len; i < n; ++i) std::memcpy(out + i * 4, last, 16);
      s.pixels += uint64_t(n);
      return out;
    }
    case NodeKind::over: {
      float* tmp = s.push();
      const float* a = evalSpan(*op.in[0], y, x0, n, out, s);
      const float* b = evalSpan(*op.in[1], y, x0, n, tmp, s);
      for (int i = 0; i < n * 4; i += 4) {
        float k = 1.0f - a[i + 3];
        out[i] = a[i] + b[i] * k;
        out[i + 1] = a[i + 1] + b[i + 1] * k;
        out[i + 2] = a[i + 2] + b[i + 2] * k;
        out[i + 3] = a[i + 3] + b[i + 3] * k;
      }
      s.pop();
      s.pixels += uint64_t(n);
      return out;
    }
    case NodeKind::colorKernel: {
      const auto* k = static_cast<const ColorKernelNode*>(op.node);
      int64_t xs = std::max(x0, op.ext.x0), xe = std::min(x0 + n, op.ext.x1);
      if (y < op.ext.y0 || y >= op.ext.y1 || xs >= xe) {
        zero(out, n);
        return out;
      }
      zero(out, xs - x0);
      zero(out + (xe - x0) * 4, x0 + n - xe);
      int len = int(xe - xs);
      std::array<const float*, kMaxKernelInputs> rows{};
      size_t count = op.in.size();
      for (size_t i = 0; i < count; ++i) rows[i] = evalSpan(*op.in[i], y, xs, len, s.push(), s);
      ColorSpan span{int(xs), int(y), len, rows.data(), k->args.data(), out + (xs - x0) * 4, k->user.get()};
      k->body(span);
      s.pop(count);
      s.pixels += uint64_t(len);
      return out;
    }
    case NodeKind::transform: {
      const NodeState* src = op.in[0]->source;
      int64_t xs = std::max(x0, op.ext.x0), xe = std::min(x0 + n, op.ext.x1);
      if (!src || y < op.ext.y0 || y >= op.ext.y1 || xs >= xe) {
        zero(out, n);
        return out;
      }
      zero(out, xs - x0);
      zero(out + (xe - x0) * 4, x0 + n - xe);
      const Sampler smp = samplerOf(src);
      const Affine& m = static_cast<const TransformNode*>(op.node)->inverse;
      const double px = double(xs) + 0.5, py = double(y) + 0.5;
      double qx = m.a * px + m.c * py + m.tx, qy = m.b * px + m.d * py + m.ty;
      float* o = out + (xs - x0) * 4;
      for (int64_t x = xs; x < xe; ++x, o += 4, qx += m.a, qy += m.b) smp.sample(qx, qy, o);
      s.pixels += uint64_t(xe - xs);
      return out;
    }
    default:
      zero(out, n);
      return out;
  }
}



struct Plan {
  std::unordered_map<const Node*, NodeState> states;
  std::vector<NodeState*> order;  // leaves first
  std::deque<Op> ops;
  IRect universe;

  NodeState& state(const Node* n) { return states[n]; }

  void collect(const Node* n) {
    auto [it, fresh] = states.try_emplace(n);
    if (!fresh) return;
    it->second.node = n;
    for (const NodePtr& in : n->inputs) collect(in.get());
    order.push_back(&it->second);
  }

  // Where a node's pixels may be asked for: its extent with a zero border (so clamped samplers
  // read zeros outside it); infinite and oversized extents only near what is being rendered.
  IRect allowedFor(const Node* n) const {
    IRect e = pixelRect(n->extent);
    if (n->extent.isInfinite()) return e.intersect(universe);
    e = e.grow(1);
    if (e.width() > kWideSide || e.height() > kWideSide || e.area() > kWideArea) return e.intersect(universe);
    return e;
  }

  // What `n` asks of input `i` to produce `r`.
  IRect inputRoi(const Node* n, size_t i, const IRect& r) const {
    const IRect ext = pixelRect(n->extent);
    switch (n->kind) {
      case NodeKind::crop:
      case NodeKind::colorKernel:
        return r.intersect(ext);
      case NodeKind::over:
        return r;
      case NodeKind::translate: {
        const auto* t = static_cast<const TranslateNode*>(n);
        return {r.x0 - t->dx, r.y0 - t->dy, r.x1 - t->dx, r.y1 - t->dy};
      }
      case NodeKind::clamp: {
        IRect e = pixelRect(n->inputs[0]->extent);
        if (e.empty()) return {};
        return {std::clamp(r.x0, e.x0, e.x1 - 1), std::clamp(r.y0, e.y0, e.y1 - 1),
                std::clamp(r.x1 - 1, e.x0, e.x1 - 1) + 1, std::clamp(r.y1 - 1, e.y0, e.y1 - 1) + 1};
      }
      case NodeKind::transform: {
        const auto* t = static_cast<const TransformNode*>(n);
        return pixelRect(t->inverse.apply(r.intersect(ext).toRect())).grow(1);
      }
      case NodeKind::generalKernel: {
        const auto* g = static_cast<const GeneralKernelNode*>(n);
        IRect d = r.intersect(ext);
        if (d.empty()) return {};
        return pixelRect(g->roi(int(i), d.toRect()));
      }
      case NodeKind::blur: {
        const auto* b = static_cast<const BlurNode*>(n);
        return r.intersect(ext).grow(b->margin);
      }
      case NodeKind::lanczos:
        return pixelRect(n->inputs[0]->extent);
      case NodeKind::areaAverage:
        return r.intersect(ext).empty() ? IRect{} : pixelRect(static_cast<const AreaAverageNode*>(n)->area);
      default:
        return r;
    }
  }

  Op* compile(NodeState& st, bool passRoot, NodeState& pass) {
    Op& op = ops.emplace_back();
    op.node = st.node;
    op.kind = st.node->kind;
    if (!passRoot && st.materialise) {
      op.source = &st;
      pass.reads.push_back(&st);
      st.readers.fetch_add(1, std::memory_order_relaxed);
      return &op;
    }
    if (st.request.empty()) {
      op.kind = NodeKind::empty;
      return &op;
    }
    op.ext = pixelRect(st.node->kind == NodeKind::clamp ? st.node->inputs[0]->extent : st.node->extent);
    for (const NodePtr& in : st.node->inputs) op.in.push_back(compile(state(in.get()), false, pass));
    return &op;
  }
};

}  // namespace

IRect pixelRect(const Rect& r) {
  if (r.isEmpty()) return {};
  auto edge = [](double v, bool up) {
    double e = up ? std::ceil(v) : std::floor(v);
    if (!(e > -double(kLimit))) return -kLimit;  // NaN lands here as well
    if (e > double(kLimit)) return kLimit;
    return int64_t(e);
  };
  IRect out{edge(r.x, false), edge(r.y, false), edge(r.x + r.width, true), edge(r.y + r.height, true)};
  return out.empty() ? IRect{} : out;
}

RenderBuffer RenderBuffer::make(const IRect& r) {
  RenderBuffer b;
  b.rect = r;
  b.stride = r.width() * 4;
  b.storage = BufferPool::get().take(size_t(std::max<int64_t>(1, r.area())) * 4);
  b.data = b.storage.get();
  return b;
}

namespace {

Device& device() { return Device::shared(); }

// Runs rows [r.y0, r.y1) in bands over the pool, each band at least `perBand` pixels.
void forRows(const IRect& r, const std::function<void(int64_t y0, int64_t y1)>& body, int64_t perBand = 16384) {
  int64_t rows = r.height();
  if (rows <= 0) return;
  int threads = device().threadCount();
  int64_t bands = std::min<int64_t>(rows, std::max<int64_t>(1, std::min<int64_t>(threads * 4, r.area() / perBand)));
  device().parallelFor(int(bands), [&](int b) {
    int64_t y0 = r.y0 + rows * b / bands, y1 = r.y0 + rows * (b + 1) / bands;
    body(y0, y1);
  });
}

void runPointwise(NodeState& st) {
  const RenderBuffer& buf = st.buffer;
  std::atomic<uint64_t> pixels{0};
  forRows(buf.rect, [&](int64_t y0, int64_t y1) {
    Scratch& s = scratch();
    uint64_t before = s.pixels;
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = buf.rect.x0; x < buf.rect.x1; x += kChunk) {
        int n = int(std::min<int64_t>(kChunk, buf.rect.x1 - x));
        float* dst = buf.at(x, y);
        const float* p = evalSpan(*st.op, y, x, n, dst, s);
        if (p != dst) std::memcpy(dst, p, size_t(n) * 16);
      }
    pixels += s.pixels - before;
  });
  st.pixels += pixels;
}

Sampler samplerOf(const NodeState* st) {
  static const float zeroPixel[4] = {0, 0, 0, 0};
  if (!st || !st->buffer.data) return Sampler{zeroPixel, 0, 0, 1, 1, 4};
  const RenderBuffer& b = st->buffer;
  return Sampler{b.data, int(b.rect.x0), int(b.rect.y0), int(b.rect.width()), int(b.rect.height()), b.stride};
}

void zeroOutside(const RenderBuffer& buf, const IRect& ext) {
  IRect in = buf.rect.intersect(ext);
  for (int64_t y = buf.rect.y0; y < buf.rect.y1; ++y) {
    float* row = buf.row(y);
    if (in.empty() || y < in.y0 || y >= in.y1) {
      zero(row, buf.rect.width());
      continue;
    }
    zero(row, in.x0 - buf.rect.x0);
    zero(row + (in.x1 - buf.rect.x0) * 4, buf.rect.x1 - in.x1);
  }
}

void runGeneral(const GeneralKernelNode& g, const std::vector<const NodeState*>& inputs, const RenderBuffer& out) {
  std::vector<Sampler> samplers;
  for (const NodeState* in : inputs) samplers.push_back(samplerOf(in));
  IRect ext = pixelRect(g.extent);
  IRect area = out.rect.intersect(ext);
  zeroOutside(out, ext);
  if (area.empty()) return;
  constexpr int64_t kTileRows = 64;
  int64_t tiles = (area.height() + kTileRows - 1) / kTileRows;
  device().parallelFor(int(tiles), [&](int i) {
    int64_t y0 = area.y0 + i * kTileRows, y1 = std::min(area.y1, y0 + kTileRows);
    GeneralTile tile{int(area.x0), int(y0), int(area.width()), int(y1 - y0), out.at(area.x0, y0), out.stride,
                     samplers.data(), int(samplers.size()), g.args.data(), g.user.get()};
    g.body(tile);
  });
}

void runLanczos(const LanczosNode& l, const NodeState* input, const RenderBuffer& out) {
  IRect ext = pixelRect(l.extent);
  for (int64_t y = out.rect.y0; y < out.rect.y1; ++y) zero(out.row(y), out.rect.width());
  if (!input || !input->buffer.data || ext.empty()) return;
  const RenderBuffer& b = input->buffer;
  IRect src = pixelRect(l.inputs[0]->extent).intersect(b.rect);
  if (src.empty()) return;
  cv::Mat in(int(src.height()), int(src.width()), CV_32FC4, b.at(src.x0, src.y0), size_t(b.stride) * 4);
  cv::Mat scaled;
  int interp = (l.scaleX < 1 && l.scaleY < 1) ? cv::INTER_AREA : cv::INTER_LANCZOS4;
  cv::resize(in, scaled, cv::Size(int(ext.width()), int(ext.height())), 0, 0, interp);
  IRect part = out.rect.intersect(ext);
  for (int64_t y = part.y0; y < part.y1; ++y)
    std::memcpy(out.at(part.x0, y), scaled.ptr<float>(int(y - ext.y0)) + (part.x0 - ext.x0) * 4,
                size_t(part.width()) * 16);
}

void runAreaAverage(const AreaAverageNode& a, const NodeState* input, const RenderBuffer& out) {
  for (int64_t y = out.rect.y0; y < out.rect.y1; ++y) zero(out.row(y), out.rect.width());
  IRect area = pixelRect(a.area);
  IRect ext = pixelRect(a.extent);
  IRect dst = out.rect.intersect(ext);
  if (dst.empty() || area.empty()) return;
  double sum[4] = {0, 0, 0, 0};
  if (input && input->buffer.data) {
    IRect part = area.intersect(input->buffer.rect);
    if (!part.empty()) {
      // Bands of rows summed on the pool, then added in band order: the same total whatever
      // the number of threads.
      constexpr int64_t kBandRows = 16;
      const int64_t bands = (part.height() + kBandRows - 1) / kBandRows;
      std::vector<std::array<double, 4>> partial(size_t(bands), std::array<double, 4>{0, 0, 0, 0});
      device().parallelFor(int(bands), [&](int i) {
        // Even and odd pixels in sums of their own, so two additions are in flight at once.
        double even[4] = {0, 0, 0, 0}, odd[4] = {0, 0, 0, 0};
        const int64_t y0 = part.y0 + i * kBandRows, y1 = std::min(part.y1, y0 + kBandRows);
        const int64_t n = part.width() * 4;
        for (int64_t y = y0; y < y1; ++y) {
          const float* p = input->buffer.at(part.x0, y);
          int64_t x = 0;
          for (; x + 8 <= n; x += 8)
            for (int c = 0; c < 4; ++c) {
              even[c] += p[x + c];
              odd[c] += p[x + 4 + c];
            }
          for (; x < n; x += 4)
            for (int c = 0; c < 4; ++c) even[c] += p[x + c];
        }
        for (int c = 0; c < 4; ++c) partial[size_t(i)][size_t(c)] = even[c] + odd[c];
      });
      for (const auto& band : partial)
        for (int c = 0; c < 4; ++c) sum[c] += band[size_t(c)];
    }
  }
  float* o = out.at(dst.x0, dst.y0);
  for (int c = 0; c < 4; ++c) o[c] = float(sum[c] / double(area.area()));
}

// Swaps bytes 0 and 2 of every 4 over a whole-vector prefix of [0, n); returns how far it got.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int64_t swapRedBlueAVX2(const uint8_t* s, uint8_t* o, int64_t n) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), _mm256_shuffle_epi8(px, order));
  }
  return i;
}
#endif

int64_t swapRedBlue(const uint8_t* s, uint8_t* o, int64_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return swapRedBlueAVX2(s, o, n);
#endif
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i keep = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  for (; i + 16 <= n; i += 16) {
    __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i r = _mm_or_si128(_mm_and_si128(px, keep), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 16), low),
                                                                    _mm_slli_epi32(_mm_and_si128(px, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), r);
  }
#endif
  return i;
}

// 8-bit pixels straight to an 8-bit destination of the same tag and alpha form: decoding and
// encoding would give back the same bytes, so they are only reordered.
bool copyBytes(const Node* root, const IRect& out, const BitmapView& d, ColorTag tag) {
  const Node* n = root;
  while (n->kind == NodeKind::crop && pixelRect(n->extent).intersect(out) == out) n = n->inputs[0].get();
  if (n->kind != NodeKind::pixels) return false;
  const auto* p = static_cast<const PixelsNode*>(n);
  const BitmapView& v = p->view;
  auto is8 = [](PixelFormat f) { return f == PixelFormat::BGRA8 || f == PixelFormat::RGBA8; };
  if (!is8(v.format) || !is8(d.format) || p->tag != tag || v.premultiplied != d.premultiplied) return false;
  if (out.intersect(IRect{0, 0, v.width, v.height}) != out) return false;
  const bool swap = v.format != d.format;
  forRows(out, [&](int64_t y0, int64_t y1) {
    for (int64_t yy = y1 - 1; yy >= y0; --yy) {  // memory order: top row first
      const int64_t y = yy;
      const uint8_t* s = static_cast<const uint8_t*>(v.data) + v.rowBytes * (v.height - 1 - y) + out.x0 * 4;
      uint8_t* o = static_cast<uint8_t*>(d.data) + d.rowBytes * (out.y1 - 1 - y);
      const int64_t n4 = out.width() * 4;
      if (!swap) {
        std::memcpy(o, s, size_t(n4));
        continue;
      }
      int64_t i = swapRedBlue(s, o, n4);
      for (; i < n4; i += 4) {
        uint32_t px;
        std::memcpy(&px, s + i, 4);
        px = (px & 0xFF00FF00u) | ((px >> 16) & 0xFFu) | ((px & 0xFFu) << 16);
        std::memcpy(o + i, &px, 4);
      }
    }
  }, int64_t(1) << 21);  // bound by memory: one thread keeps up until frames get large
  return true;
}

bool validDest(const BitmapView& d) {
  size_t bpp = bytesPerPixel(d.format);
  return d.data && d.width > 0 && d.height > 0 && bpp && d.rowBytes >= ptrdiff_t(bpp) * d.width;
}

}  // namespace

Context& Context::shared() {
  static Context* context = new Context();
  return *context;
}

bool Context::render(const Image& image, const Rect& bounds, const BitmapView& dest, ColorTag tag,
                     RenderStats* stats) {
  if (bounds.isEmpty() || bounds.isInfinite() || !validDest(dest)) return false;
  if (std::fabs(bounds.x) > double(kLimit / 2) || std::fabs(bounds.y) > double(kLimit / 2)) return false;
  IRect out = pixelRect(bounds);
  if (out.toRect() != bounds || out.width() != dest.width || out.height() != dest.height) return false;

  const Node* root = image.node().get();
  if (copyBytes(root, out, dest, tag)) {
    if (stats) *stats = RenderStats{uint64_t(out.area()), 1};
    return true;
  }
  Plan plan;
  plan.universe = out.grow(kReach);
  plan.collect(root);
  // Averages and scalers read their whole input wherever the rendered rect is.
  for (const NodeState* st : plan.order) {
    if (st->node->kind == NodeKind::areaAverage)
      plan.universe = plan.universe.unite(pixelRect(static_cast<const AreaAverageNode*>(st->node)->area).grow(1));
    else if (st->node->kind == NodeKind::lanczos)
      plan.universe = plan.universe.unite(pixelRect(st->node->inputs[0]->extent).grow(1));
  }

  // Regions of interest, root first (reverse post-order visits every consumer before its inputs).
  NodeState& rootState = plan.state(root);
  rootState.request = out.intersect(plan.allowedFor(root));
  for (auto it = plan.order.rbegin(); it != plan.order.rend(); ++it) {
    NodeState& st = **it;
    if (st.request.empty()) continue;
    for (size_t i = 0; i < st.node->inputs.size(); ++i) {
      const Node* in = st.node->inputs[i].get();
      NodeState& is = plan.state(in);
      IRect roi = plan.inputRoi(st.node, i, st.request).intersect(plan.allowedFor(in));
      if (roi.empty()) continue;
      is.request = is.request.unite(roi);
      is.edges += 1;
      // Blurs read their input row by row; transforms and other non-pointwise nodes sample a buffer.
      if ((!st.node->pointwise() && st.node->kind != NodeKind::blur) || st.node->kind == NodeKind::transform)
        is.bufferNeeded = true;
    }
  }
  for (NodeState* st : plan.order) {
    if (st->request.empty() || st->node->kind == NodeKind::empty) continue;
    bool cheapLeaf = st->node->kind == NodeKind::pixels || st->node->kind == NodeKind::constant;
    st->materialise = !st->node->pointwise() || st->bufferNeeded || (st->edges > 1 && !cheapLeaf);
  }
  if (rootState.node->pointwise()) rootState.materialise = false;

  // Passes: every materialised node, then the export, which fuses with a pointwise root.
  std::vector<NodeState*> passes;
  for (NodeState* st : plan.order) {
    if (!st->materialise) continue;
    if (st->node->pointwise()) {
      st->op = plan.compile(*st, true, *st);
    } else if (st->node->kind == NodeKind::blur) {
      st->inputOp = plan.compile(plan.state(st->node->inputs[0].get()), false, *st);
    } else {
      for (const NodePtr& in : st->node->inputs) {
        NodeState& is = plan.state(in.get());
        if (is.materialise) {
          st->reads.push_back(&is);
          is.readers.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
    passes.push_back(st);
  }
  NodeState exportPass;
  Op* exportOp = plan.compile(rootState, false, exportPass);
  if (rootState.request.empty()) exportOp->kind = NodeKind::empty;

  auto release = [](NodeState* st) {
    for (NodeState* r : st->reads)
      if (r->readers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        r->buffer = RenderBuffer{};
        r->grid = BlurGrid{};
      }
  };
  std::atomic<uint64_t> readPixels{0};
  for (NodeState* st : passes) {
    const Node* n = st->node;
    const bool gridded = n->kind == NodeKind::blur && static_cast<const BlurNode*>(n)->factor > 1;
    if (!gridded) st->buffer = RenderBuffer::make(st->request);
    std::vector<const NodeState*> inputs;
    for (const NodePtr& in : n->inputs) {
      const NodeState& is = plan.state(in.get());
      inputs.push_back(is.materialise ? &is : nullptr);
    }
    switch (n->kind) {
      case NodeKind::generalKernel:
        runGeneral(*static_cast<const GeneralKernelNode*>(n), inputs, st->buffer);
        break;
      case NodeKind::blur: {
        const auto* b = static_cast<const BlurNode*>(n);
        const Op* in = st->inputOp;
        RowReader reader = [in, &readPixels](int64_t y, int64_t x0, int64_t count, float* row) {
          Scratch& s = scratch();
          uint64_t before = s.pixels;
          for (int64_t x = 0; x < count; x += kChunk) {
            int m = int(std::min<int64_t>(kChunk, count - x));
            float* dst = row + x * 4;
            const float* p = evalSpan(*in, y, x0 + x, m, dst, s);
            if (p != dst) std::memcpy(dst, p, size_t(m) * 16);
          }
          readPixels += s.pixels - before;
        };
        const IRect inRect = plan.state(n->inputs[0].get()).request;
        if (!gridded) {
          renderBlur(*b, reader, inRect, st->buffer);
          break;
        }
        st->grid = blurGrid(*b, reader, inRect, st->request);
        if (st->bufferNeeded) {
          st->buffer = RenderBuffer::make(st->request);
          const RenderBuffer& buf = st->buffer;
          forRows(buf.rect, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y)
              blurSpan(st->grid, y, buf.rect.x0, int(buf.rect.width()), buf.row(y));
          });
          st->grid = BlurGrid{};
        }
        break;
      }
      case NodeKind::lanczos:
        runLanczos(*static_cast<const LanczosNode*>(n), inputs[0], st->buffer);
        break;
      case NodeKind::areaAverage:
        runAreaAverage(*static_cast<const AreaAverageNode*>(n), inputs[0], st->buffer);
        break;
      default:
        runPointwise(*st);
        break;
    }
    if (!n->pointwise()) st->pixels += uint64_t(st->request.area());
    release(st);
  }

  // The export pass: rows top first into the destination.
  std::atomic<uint64_t> exported{0};
  forRows(out, [&](int64_t y0, int64_t y1) {
    Scratch& s = scratch();
    uint64_t before = s.pixels;
    float* tmp = s.push();
    for (int64_t y = y0; y < y1; ++y) {
      auto* row = static_cast<uint8_t*>(dest.data) + dest.rowBytes * (out.y1 - 1 - y);
      for (int64_t x = out.x0; x < out.x1; x += kChunk) {
        int n = int(std::min<int64_t>(kChunk, out.x1 - x));
        const float* p = evalSpan(*exportOp, y, x, n, tmp, s);
        exportRow(p, n, dest, tag, row + (x - out.x0) * int64_t(bytesPerPixel(dest.format)));
      }
    }
    s.pop();
    exported += s.pixels - before;
  });
  release(&exportPass);

  if (stats) {
    uint64_t total = exported + readPixels;
    for (NodeState* st : passes) total += st->pixels;
    stats->pixelsComputed = total;
    stats->passes = int(passes.size()) + (rootState.materialise ? 0 : 1);
  }
  return true;
}

std::optional<std::vector<uint8_t>> Context::renderToBytes(const Image& image, const Rect& bounds,
                                                           PixelFormat format, ColorTag tag) {
  IRect r = pixelRect(bounds);
  if (bounds.isEmpty() || bounds.isInfinite() || r.toRect() != bounds || r.width() > 65536 || r.height() > 65536)
    return std::nullopt;
  size_t bpp = bytesPerPixel(format);
  std::vector<uint8_t> bytes(bpp * size_t(r.area()));
  BitmapView v{bytes.data(), int(r.width()), int(r.height()), ptrdiff_t(bpp * size_t(r.width())), format, true};
  if (!render(image, bounds, v, tag)) return std::nullopt;
  return bytes;
}

}  // namespace tavelin::gfx
