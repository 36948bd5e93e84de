// Whole-pixel offsets: a view of the input at other coordinates.
#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Serves output pixel (x, y) from input pixel (x - dx_, y - dy_), passing row requests on to the
// input with shifted coordinates and computing nothing itself.
class TranslateNode final : public Node {
 public:
  TranslateNode(const NodePtr& in, int x, int y) : Node(in->extent.offsetBy(x, y), {in}), dx_(x), dy_(y) {}
  const char* kind() const override { return "translate"; }
  bool computes() const override { return false; }
  IRect inputRegion(size_t, const IRect& r) const override { return r.offset(-dx_, -dy_); }
  // Moves the offset onto the input's encoded form; a null from the input is passed on as null.
  NodePtr encoded() const override {
    NodePtr e = inputs[0]->encoded();
    return e ? makeTranslate(e, dx_, dy_) : nullptr;
  }
  bool samplesThrough() const override { return true; }
  // The sign is opposite to inputRegion's: with dx_ = 5, input column 10 appears at output column
  // 15, so the origin moves by +5.
  Sampler through(const Sampler& in) const override {
    Sampler s = in;
    s.x0 += dx_;
    s.y0 += dy_;
    return s;
  }
  const float* span(Lane& lane, const Stream& s, int64_t y, int64_t x0, int n, float* out) const override {
    return lane.read(*s.in[0], y - dy_, x0 - dx_, n, out);
  }

 private:
  int dx_, dy_;
};

}  // namespace

NodePtr makeTranslate(const NodePtr& input, int dx, int dy) { return std::make_shared<TranslateNode>(input, dx, dy); }

}  // namespace tavelin::gfx::detail
