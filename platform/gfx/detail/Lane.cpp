// Span evaluation inside fused passes: per-thread scratch rows and per-band work counts.
#include <cstring>

#include "platform/gfx/detail/Node.h"

namespace tavelin::gfx {

namespace detail {

namespace {

// Scratch rows of the calling thread, taken and released like a stack.
struct Scratch {
  // Each row is its own allocation, so pointers already handed out survive when the vector grows.
  std::vector<std::unique_ptr<float[]>> rows;
  // Rows in use; those from this index on are free to hand out again.
  size_t top = 0;
};
Scratch& scratchRows() {
  thread_local Scratch s;
  return s;
}

}  // namespace

Lane::Lane(NodeWork* works, size_t count) : works_(works), counts_(count, 0), base_(scratchRows().top) {}

// Resetting the top also drops rows that were not released, so a lane must end on the thread that
// made it, after lanes opened later there. Counts reach the shared totals once per node here;
// relaxed order is enough for a sum.
Lane::~Lane() {
  scratchRows().top = base_;
  for (size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i]) works_[i].pixels.fetch_add(counts_[i], std::memory_order_relaxed);
}

// Reads from the source's finished result if it has one, zeros if it has none, and otherwise
// evaluates the node, which may read its own inputs the same way. The result need not be `out`, so
// callers must use the returned pointer.
const float* Lane::read(const Stream& s, int64_t y, int64_t x0, int n, float* out) {
  if (s.source) return s.source->made ? s.source->made->span(*this, y, x0, n, out) : (zeroPixels(out, n), out);
  return s.node->span(*this, s, y, x0, n, out);
}

// On true only [xs, xe) is left to fill; on false all of `out` is already zero. With ext from 0 to
// 10, x0 = -2 and n = 5 give xs 0 and xe 3, with two zero pixels in front.
bool clipSpan(const IRect& ext, int64_t y, int64_t x0, int n, float* out, int64_t& xs, int64_t& xe) {
  xs = std::max(x0, ext.x0);
  xe = std::min(x0 + n, ext.x1);
  if (y < ext.y0 || y >= ext.y1 || xs >= xe) {
    zeroPixels(out, n);
    return false;
  }
  zeroPixels(out, xs - x0);
  zeroPixels(out + (xe - x0) * 4, x0 + n - xe);
  return true;
}

float* Lane::scratch() {
  Scratch& s = scratchRows();
  // A row holds kChunk pixels, so a span read into scratch may not be longer.
  if (s.top == s.rows.size()) s.rows.push_back(std::make_unique<float[]>(size_t(kChunk) * 4));
  return s.rows[s.top++].get();
}

void Lane::release(size_t n) { scratchRows().top -= n; }

Sampler samplerOf(const RenderBuffer& b) {
  return Sampler{b.data, int(b.rect.x0), int(b.rect.y0), int(b.rect.width()), int(b.rect.height()), b.stride};
}

// Follows single-input views down to a held buffer, then applies each view's through on the way
// back, innermost first. It fails if the chain meets a node that cannot be sampled through, or a
// source without a buffer.
bool heldSampler(const Stream& s, Sampler& out) {
  if (s.source) {
    const RenderBuffer* b = s.source->made ? s.source->made->buffer() : nullptr;
    if (!b || !b->data) return false;
    out = samplerOf(*b);
    return true;
  }
  if (!s.node->samplesThrough() || s.in.size() != 1 || !heldSampler(*s.in[0], out)) return false;
  out = s.node->through(out);
  return true;
}

void Rows::read(int64_t y, int64_t x0, int64_t n, float* out) {
  const int64_t x1 = x0 + n;
  const int64_t xs = std::max(x0, region_.x0), xe = std::min(x1, region_.x1);
  if (y < region_.y0 || y >= region_.y1 || xs >= xe) {
    zeroPixels(out, n);
    return;
  }
  zeroPixels(out, xs - x0);
  zeroPixels(out + (xe - x0) * 4, x1 - xe);
  // Goes in pieces of at most kChunk pixels, because nodes on the way may use scratch rows of that
  // size.
  for (int64_t x = xs; x < xe; x += kChunk) {
    const int m = int(std::min<int64_t>(kChunk, xe - x));
    float* dst = out + (x - x0) * 4;
    const float* p = lane_.read(stream_, y, x, m, dst);
    if (p != dst) std::memcpy(dst, p, size_t(m) * 16);
  }
}

}  // namespace detail

const float* Node::span(detail::Lane&, const detail::Stream&, int64_t, int64_t, int n, float* out) const {
  detail::zeroPixels(out, n);  // running kinds are never evaluated span by span
  return out;
}

void Node::run(detail::Run&) const {}

}  // namespace tavelin::gfx
