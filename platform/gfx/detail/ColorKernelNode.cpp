// Colour kernels: one output pixel from the same pixel of each input, a row span at a time.
#include <array>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Applies a colour function to row spans. span clips the request to the stream's extent, reads the
// same stretch of each input, and passes the row pointers with the arguments and user data to the
// body, which writes straight into the output; pixels outside the extent stay zero. The decode
// curve is the same node with a flag that lets encoded skip it.
class ColorKernelNode final : public Node {
 public:
  ColorKernelNode(const Rect& e, std::vector<NodePtr> in, ColorKernelBody b, std::vector<double> a,
                  std::shared_ptr<const void> u, bool decodes = false)
      : Node(e, std::move(in)), body_(b), args_(std::move(a)), user_(std::move(u)), decodes_(decodes) {}
  const char* kind() const override { return "colorKernel"; }
  // The decode curve's input is itself the encoded picture, so it can be handed back without
  // running the curve.
  NodePtr encoded() const override { return decodes_ ? inputs[0] : nullptr; }
  IRect inputRegion(size_t, const IRect& r) const override { return r.intersect(pixelRect(extent)); }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    int64_t xs, xe;
    if (!clipSpan(s.ext, y, x0, n, out, xs, xe)) return out;
    const int len = int(xe - xs);
    std::array<const float*, kMaxKernelInputs> rows{};
    const size_t count = s.in.size();
    // Each input gets a scratch row of its own, so a later read cannot overwrite an earlier one.
    // The rows must stay taken until the body has run.
    for (size_t i = 0; i < count; ++i) rows[i] = lane.read(*s.in[i], y, xs, len, lane.scratch());
    body_(ColorSpan{int(xs), int(y), len, rows.data(), args_.data(), out + (xs - x0) * 4, user_.get()});
    // One row was taken per input even where read returned a pointer elsewhere, so the count
    // matches.
    lane.release(count);
    lane.count(s.slot, len);
    return out;
  }

 private:
  ColorKernelBody body_;
  std::vector<double> args_;
  std::shared_ptr<const void> user_;
  bool decodes_;  // the sRGB-to-linear curve over its one input
};

}  // namespace

NodePtr makeColorKernel(const Rect& extent, std::vector<NodePtr> inputs, ColorKernelBody body,
                        std::vector<double> args, std::shared_ptr<const void> user) {
  return std::make_shared<ColorKernelNode>(extent, std::move(inputs), body, std::move(args), std::move(user));
}

NodePtr makeDecodeCurve(const NodePtr& input, ColorKernelBody body) {
  return std::make_shared<ColorKernelNode>(input->extent, std::vector<NodePtr>{input}, body, std::vector<double>{},
                                           nullptr, true);
}

}  // namespace tavelin::gfx::detail
