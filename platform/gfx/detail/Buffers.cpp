// Pixel rectangles and the buffer pool.
#include "platform/gfx/detail/Buffers.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace tavelin::gfx::detail {

namespace {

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

}  // namespace

IRect pixelRect(const Rect& r) {
  if (r.isEmpty()) return {};
  auto edge = [](double v, bool up) {
    double e = up ? std::ceil(v) : std::floor(v);
    if (!(e > -double(kCoordinateLimit))) return -kCoordinateLimit;  // NaN lands here as well
    if (e > double(kCoordinateLimit)) return kCoordinateLimit;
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

void zeroOutside(const RenderBuffer& buf, const IRect& keep) {
  IRect in = buf.rect.intersect(keep);
  for (int64_t y = buf.rect.y0; y < buf.rect.y1; ++y) {
    float* row = buf.row(y);
    if (in.empty() || y < in.y0 || y >= in.y1) {
      zeroPixels(row, buf.rect.width());
      continue;
    }
    zeroPixels(row, in.x0 - buf.rect.x0);
    zeroPixels(row + (in.x1 - buf.rect.x0) * 4, buf.rect.x1 - in.x1);
  }
}

const float* readBuffer(const RenderBuffer& b, int64_t y, int64_t x0, int64_t n, float* out) {
  if (!b.data || y < b.rect.y0 || y >= b.rect.y1) {
    zeroPixels(out, n);
    return out;
  }
  if (x0 >= b.rect.x0 && x0 + n <= b.rect.x1) return b.at(x0, y);
  int64_t xs = std::max(x0, b.rect.x0), xe = std::min(x0 + n, b.rect.x1);
  if (xs >= xe) {
    zeroPixels(out, n);
    return out;
  }
  zeroPixels(out, xs - x0);
  std::memcpy(out + (xs - x0) * 4, b.at(xs, y), size_t(xe - xs) * 16);
  zeroPixels(out + (xe - x0) * 4, x0 + n - xe);
  return out;
}

}  // namespace tavelin::gfx::detail
