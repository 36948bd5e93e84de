// Affine transforms: bilinear samples of the held input, computed span by span in the
// consumer's pass.
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Draws each output pixel by carrying its position back through the inverse transform and sampling
// the input there, with inputRegion mapping requests back the same way.
class TransformNode final : public Node {
 public:
  TransformNode(const NodePtr& in, const Affine& t)
      : Node(in->extent.isInfinite() ? Rect::infinite() : t.apply(in->extent), {in}), inverse_(t.inverted()) {}
  const char* kind() const override { return "transform"; }
  Access access(size_t) const override { return Access::random; }
  // The request is clipped to the extent first, so the part outside it asks nothing of the input.
  // The extra pixel on each side covers the neighbours that bilinear sampling blends at the edges.
  IRect inputRegion(size_t, const IRect& r) const override {
    return pixelRect(inverse_.apply(r.intersect(pixelRect(extent)).toRect())).grow(1);
  }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    Sampler smp;
    int64_t xs, xe;
    if (!heldSampler(*s.in[0], smp)) {
      zeroPixels(out, n);
      return out;
    }
    if (!clipSpan(s.ext, y, x0, n, out, xs, xe)) return out;
    const Affine& m = inverse_;
    // Sampling uses pixel centres, so x = 10 enters the matrix as 10.5. One pixel to the right
    // adds (a, b) to the input position, which the loop does instead of a full product.
    const double px = double(xs) + 0.5, py = double(y) + 0.5;
    double qx = m.a * px + m.c * py + m.tx, qy = m.b * px + m.d * py + m.ty;
    float* o = out + (xs - x0) * 4;
    for (int64_t x = xs; x < xe; ++x, o += 4, qx += m.a, qy += m.b) smp.sample(qx, qy, o);
    lane.count(s.slot, xe - xs);
    return out;
  }

 private:
  Affine inverse_;
};

}  // namespace

NodePtr makeTransform(const NodePtr& input, const Affine& t) { return std::make_shared<TransformNode>(input, t); }

}  // namespace tavelin::gfx::detail
