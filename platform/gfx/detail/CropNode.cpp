// Crops: everything outside the rectangle becomes transparent; a view of the input.
#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Limits a picture to a rectangle, with zeros outside it. A span wholly inside passes on the
// input's pointer without a copy; one that straddles an edge is assembled in `out` between the
// zeros that clipSpan wrote.
class CropNode final : public Node {
 public:
  // The extent never exceeds the input's, so encoded can reuse it as the crop rectangle.
  CropNode(const NodePtr& in, const Rect& r) : Node(r.intersection(in->extent), {in}) {}
  const char* kind() const override { return "crop"; }
  bool computes() const override { return false; }
  IRect inputRegion(size_t, const IRect& r) const override { return r.intersect(pixelRect(extent)); }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    int64_t xs, xe;
    if (!clipSpan(s.ext, y, x0, n, out, xs, xe)) return out;
    float* dst = out + (xs - x0) * 4;
    const float* p = lane.read(*s.in[0], y, xs, int(xe - xs), dst);
    if (xs == x0 && xe == x0 + n) return p;  // wholly inside: the input's pixels as they are
    if (p != dst) std::memcpy(dst, p, size_t(xe - xs) * 16);
    return out;
  }
  NodePtr encoded() const override {
    NodePtr e = inputs[0]->encoded();
    return e ? makeCrop(e, extent) : nullptr;
  }
  // A region that sticks out needs transparent pixels that the source bytes do not hold, so it is
  // refused.
  bool directPixels(const IRect& r, DirectPixels& out) const override {
    return pixelRect(extent).contains(r) && inputs[0]->directPixels(r, out);
  }
};

}  // namespace

NodePtr makeCrop(const NodePtr& input, const Rect& r) { return std::make_shared<CropNode>(input, r); }

}  // namespace tavelin::gfx::detail
