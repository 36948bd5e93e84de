// Pixel rectangles and pooled float RGBA buffers that the renderer passes between nodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gfx/Geometry.h"

namespace tavelin::gfx {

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
  Rect toRect() const { return {double(x0), double(y0), double(width()), double(height())}; }
  bool operator==(const IRect&) const = default;
};

// The whole pixels a rectangle touches, limited to ±2^30 so later int arithmetic cannot overflow.
IRect pixelRect(const Rect& r);

// A float RGBA buffer over `rect`; row 0 is the bottom row. Storage comes from a pool.
struct RenderBuffer {
  IRect rect;
  float* data = nullptr;
  ptrdiff_t stride = 0;  // floats a row
  std::shared_ptr<float> storage;

  float* row(int64_t y) const { return data + (y - rect.y0) * stride; }
  float* at(int64_t x, int64_t y) const { return row(y) + (x - rect.x0) * 4; }
  static RenderBuffer make(const IRect& r);  // contents undefined
};

// Fills `n` working-space pixels of row y from x0 on (the input of a pass, evaluated as it goes).
using RowReader = std::function<void(int64_t y, int64_t x0, int64_t n, float* out)>;

struct BlurNode;
// Small sigmas: the blur of `input` (read inside `inputRect` only, zero elsewhere) into `out`.
void renderBlur(const BlurNode& node, const RowReader& input, const IRect& inputRect, const RenderBuffer& out);

// Large sigmas: the blurred block grid that covers `request`; pixels come from it by bilinear
// upsampling, one span at a time.
struct BlurGrid {
  RenderBuffer grid;  // block coordinates
  int64_t factor = 1;
  IRect extent;       // the blur's pixels; zero outside
};
BlurGrid blurGrid(const BlurNode& node, const RowReader& input, const IRect& inputRect, const IRect& request);
void blurSpan(const BlurGrid& g, int64_t y, int64_t x0, int n, float* out);

}  // namespace tavelin::gfx
