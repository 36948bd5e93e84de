// Whole-pixel rectangles and the pooled float RGBA buffers that a render passes between nodes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/gfx/Geometry.h"

namespace tavelin::gfx::detail {

// Whole-pixel rectangle [x0, x1) × [y0, y1), y up. Coordinates stay far inside int range.
struct IRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int64_t width() const { return empty() ? 0 : x1 - x0; }
  int64_t height() const { return empty() ? 0 : y1 - y0; }
  int64_t area() const { return width() * height(); }
  IRect intersect(const IRect& o) const {
    IRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return r.empty() ? IRect{} : r;
  }
  IRect unite(const IRect& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  IRect grow(int64_t m) const { return empty() ? IRect{} : IRect{x0 - m, y0 - m, x1 + m, y1 + m}; }
  IRect offset(int64_t dx, int64_t dy) const { return empty() ? IRect{} : IRect{x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  bool contains(const IRect& o) const { return o.empty() || intersect(o) == o; }
  Rect toRect() const { return {double(x0), double(y0), double(width()), double(height())}; }
  bool operator==(const IRect&) const = default;
};

// Pixel coordinates never leave ±2^30, so int arithmetic on them (and margins) cannot overflow.
inline constexpr int64_t kCoordinateLimit = int64_t(1) << 30;

// The whole pixels a rectangle touches, held to ±kCoordinateLimit.
IRect pixelRect(const Rect& r);

// The bytes of buffers one render holds, now and at most.
struct BufferBudget {
  std::atomic<int64_t> live{0};
  std::atomic<int64_t> peak{0};
  void add(int64_t bytes);
};

// A float RGBA buffer over `rect`; row 0 is the bottom row. Storage comes from a pool and goes
// back to it when the last copy of the buffer goes.
struct RenderBuffer {
  IRect rect;
  float* data = nullptr;
  ptrdiff_t stride = 0;  // floats a row
  std::shared_ptr<float> storage;

  float* row(int64_t y) const { return data + (y - rect.y0) * stride; }
  float* at(int64_t x, int64_t y) const { return row(y) + (x - rect.x0) * 4; }
  // Contents undefined; the bytes held count against `budget` while the buffer lives.
  static RenderBuffer make(const IRect& r, const std::shared_ptr<BufferBudget>& budget = {});
};

inline void zeroPixels(float* p, int64_t n) {
  if (n > 0) std::memset(p, 0, size_t(n) * 16);
}

// Clears every pixel of `buf` outside `keep`.
void zeroOutside(const RenderBuffer& buf, const IRect& keep);

// Row y of `b` over [x0, x0+n), zero outside it: a pointer into the buffer when the span lies
// inside, else `out` filled.
const float* readBuffer(const RenderBuffer& b, int64_t y, int64_t x0, int64_t n, float* out);

}  // namespace tavelin::gfx::detail
