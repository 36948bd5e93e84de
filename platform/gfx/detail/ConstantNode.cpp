// Constant colours (infinite) and the empty picture: nothing computed, nothing read.
#include <cstring>

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx::detail {

namespace {

// Supplies pictures that need no input and no computing pass: one colour everywhere, or nothing at
// all. The constant converts its colour to float once and copies it into each requested pixel. The
// empty node has a null extent and keeps Node's own span, which fills with zeros.
class ConstantNode final : public Node {
 public:
  explicit ConstantNode(const Vec4& c)
      : Node(Rect::infinite()), rgba_{float(c.x), float(c.y), float(c.z), float(c.w)} {}
  const char* kind() const override { return "constant"; }
  bool computes() const override { return false; }
  bool uniform() const override { return true; }
  IRect inputRegion(size_t, const IRect&) const override { return {}; }
  const float* span(Lane&, const Stream&, int64_t, int64_t, int n, float* out) const override {
    for (int i = 0; i < n; ++i) std::memcpy(out + i * 4, rgba_, 16);
    return out;
  }

 private:
  float rgba_[4];
};

class EmptyNode final : public Node {
 public:
  EmptyNode() : Node(Rect::null()) {}
  const char* kind() const override { return "empty"; }
  bool computes() const override { return false; }
  bool uniform() const override { return true; }
  IRect inputRegion(size_t, const IRect&) const override { return {}; }
};

}  // namespace

NodePtr makeConstant(const Vec4& c) { return std::make_shared<ConstantNode>(c); }

// One node serves every caller; it is built on the first call, which C++ makes safe across
// threads, and the reference stays good until static destruction.
const NodePtr& emptyNode() {
  static const NodePtr node = std::make_shared<EmptyNode>();
  return node;
}

}  // namespace tavelin::gfx::detail
