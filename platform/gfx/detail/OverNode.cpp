// Source-over compositing of premultiplied pictures.
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Keeps no pixels of its own: each span is blended on demand inside the consumer's pass, over the
// union of both extents.
class OverNode final : public Node {
 public:
  OverNode(const NodePtr& top, const NodePtr& bottom) : Node(top->extent.unionWith(bottom->extent), {top, bottom}) {}
  const char* kind() const override { return "over"; }
  IRect inputRegion(size_t i, const IRect& r) const override { return r.intersect(pixelRect(inputs[i]->extent)); }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    lane.count(s.slot, n);
    // Where only one side has pixels, the result is that side as it is.
    const IRect span{x0, y, x0 + n, y + 1};
    // The result may point into held pixels instead of out, so callers must use the returned
    // pointer.
    if (s.in[0]->ext.intersect(span).empty()) return lane.read(*s.in[1], y, x0, n, out);
    if (s.in[1]->ext.intersect(span).empty()) return lane.read(*s.in[0], y, x0, n, out);
    float* tmp = lane.scratch();
    // The top may land in out itself, so the bottom gets its own scratch row; blending in place
    // works because k is taken before the pixel's alpha is overwritten.
    const float* a = lane.read(*s.in[0], y, x0, n, out);
    const float* b = lane.read(*s.in[1], y, x0, n, tmp);
    for (int i = 0; i < n * 4; i += 4) {
      // Top alpha 0.25 gives k = 0.75, so an opaque bottom yields alpha 0.25 + 0.75 = 1.
      const float k = 1.0f - a[i + 3];
      out[i] = a[i] + b[i] * k;
      out[i + 1] = a[i + 1] + b[i + 1] * k;
      out[i + 2] = a[i + 2] + b[i + 2] * k;
      out[i + 3] = a[i + 3] + b[i + 3] * k;
    }
    lane.release();
    return out;
  }
};

}  // namespace

NodePtr makeOver(const NodePtr& top, const NodePtr& bottom) { return std::make_shared<OverNode>(top, bottom); }

}  // namespace tavelin::gfx::detail
