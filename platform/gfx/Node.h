// The recipe graph behind Image: one node per operation, each with its extent and inputs.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/Image.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::gfx {

using NodePtr = std::shared_ptr<const Node>;

// Picture arguments a colour kernel may take.
inline constexpr size_t kMaxKernelInputs = 32;

// Kinds the renderer knows. Pointwise kinds can be evaluated row span by row span and fuse
// into their consumer's pass; the others are materialised into a buffer of their own.
enum class NodeKind {
  empty,
  pixels,
  constant,
  crop,
  clamp,
  translate,  // whole-pixel offset: a view, fuses
  over,
  colorKernel,
  transform,  // bilinear resampling of a materialised input
  generalKernel,
  blur,
  lanczos,
  areaAverage,
};

class Node {
 public:
  Node(NodeKind k, Rect e, std::vector<NodePtr> in = {}) : kind(k), extent(e), inputs(std::move(in)) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool pointwise() const {
    switch (kind) {
      case NodeKind::empty: case NodeKind::pixels: case NodeKind::constant: case NodeKind::crop:
      case NodeKind::clamp: case NodeKind::translate: case NodeKind::over: case NodeKind::colorKernel:
      case NodeKind::transform:  // sampled span by span from its materialised input
        return true;
      default:
        return false;
    }
  }

  const NodeKind kind;
  const Rect extent;
  const std::vector<NodePtr> inputs;
};

struct PixelsNode : Node {
  PixelsNode(const BitmapView& v, std::shared_ptr<const void> keep, ColorTag t)
      : Node(NodeKind::pixels, Rect{0, 0, double(v.width), double(v.height)}), view(v),
        keepAlive(std::move(keep)), tag(t) {}
  BitmapView view;
  std::shared_ptr<const void> keepAlive;
  ColorTag tag;
};

struct ConstantNode : Node {
  explicit ConstantNode(const Vec4& c)
      : Node(NodeKind::constant, Rect::infinite()), rgba{float(c.x), float(c.y), float(c.z), float(c.w)} {}
  float rgba[4];
};

struct CropNode : Node {
  CropNode(const NodePtr& in, const Rect& r) : Node(NodeKind::crop, r.intersection(in->extent), {in}) {}
};

struct ClampNode : Node {
  explicit ClampNode(NodePtr in) : Node(NodeKind::clamp, Rect::infinite(), {std::move(in)}) {}
};

struct TranslateNode : Node {
  TranslateNode(NodePtr in, int x, int y)
      : Node(NodeKind::translate, in->extent.offsetBy(x, y), {in}), dx(x), dy(y) {}
  int dx, dy;
};

struct OverNode : Node {
  OverNode(NodePtr top, NodePtr bottom)
      : Node(NodeKind::over, top->extent.unionWith(bottom->extent), {top, bottom}) {}
};

struct ColorKernelNode : Node {
  ColorKernelNode(Rect e, std::vector<NodePtr> in, ColorKernelBody b, std::vector<double> a,
                  std::shared_ptr<const void> u)
      : Node(NodeKind::colorKernel, e, std::move(in)), body(b), args(std::move(a)), user(std::move(u)) {}
  ColorKernelBody body;
  std::vector<double> args;
  std::shared_ptr<const void> user;
};

struct TransformNode : Node {
  TransformNode(NodePtr in, const Affine& t)
      : Node(NodeKind::transform, in->extent.isInfinite() ? Rect::infinite() : t.apply(in->extent), {in}),
        forward(t), inverse(t.inverted()) {}
  Affine forward, inverse;
};

struct GeneralKernelNode : Node {
  GeneralKernelNode(Rect e, std::vector<NodePtr> in, GeneralKernelBody b, RoiRule r, std::vector<double> a,
                    std::shared_ptr<const void> u)
      : Node(NodeKind::generalKernel, e, std::move(in)), body(b), roi(std::move(r)), args(std::move(a)),
        user(std::move(u)) {}
  GeneralKernelBody body;
  RoiRule roi;
  std::vector<double> args;
  std::shared_ptr<const void> user;
};

struct BlurNode : Node {
  BlurNode(NodePtr in, double s);
  double sigma;
  int factor;    // block size of the downscaled pass (1 = direct separable convolution)
  double smallSigma;  // sigma in the downscaled grid
  int radius;    // kernel radius in the (downscaled) grid
  int margin;    // input pixels needed on each side of a requested rect
};

struct LanczosNode : Node {
  LanczosNode(NodePtr in, Rect e, double sx, double sy) : Node(NodeKind::lanczos, e, {std::move(in)}), scaleX(sx), scaleY(sy) {}
  double scaleX, scaleY;
};

struct AreaAverageNode : Node {
  AreaAverageNode(NodePtr in, Rect r)
      : Node(NodeKind::areaAverage, Rect{r.x, r.y, 1, 1}, {std::move(in)}), area(r) {}
  Rect area;  // whole pixels
};

}  // namespace tavelin::gfx
