// The node kinds of the recipe graph, one file each (detail/<Kind>Node.cpp): how each is made.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/Kernel.h"
#include "platform/gfx/detail/Node.h"

namespace tavelin::gfx::detail {

// Picture arguments a colour kernel may take.
inline constexpr size_t kMaxKernelInputs = 32;

const NodePtr& emptyNode();  // transparent everywhere, empty extent
NodePtr makePixels(const BitmapView& view, std::shared_ptr<const void> keepAlive, ColorTag tag);
NodePtr makeConstant(const Vec4& linearPremultipliedRGBA);
NodePtr makeCrop(const NodePtr& input, const Rect& r);
NodePtr makeClamp(const NodePtr& input);
NodePtr makeTranslate(const NodePtr& input, int dx, int dy);  // whole pixels
NodePtr makeOver(const NodePtr& top, const NodePtr& bottom);
NodePtr makeColorKernel(const Rect& extent, std::vector<NodePtr> inputs, ColorKernelBody body,
                        std::vector<double> args, std::shared_ptr<const void> user);
// The sRGB-to-linear curve `body` over `input`, whose encoded form is that input.
NodePtr makeDecodeCurve(const NodePtr& input, ColorKernelBody body);
NodePtr makeTransform(const NodePtr& input, const Affine& t);  // bilinear
// Bilinear too, for a scale by factors above 0 plus a translation; `clampEdges` reads the input
// as its clamp to extent would.
NodePtr makeScale(const NodePtr& input, const Affine& t, bool clampEdges);
NodePtr makeGeneralKernel(const Rect& extent, std::vector<NodePtr> inputs, GeneralKernelBody body, RoiRule roi,
                          std::vector<double> args, std::shared_ptr<const void> user, int tileRows = 0);
NodePtr makeBlur(const NodePtr& input, double sigma);
NodePtr makeLanczos(const NodePtr& input, const Rect& extent, double scaleX, double scaleY);
NodePtr makeAreaAverage(const NodePtr& input, const Rect& area);  // whole pixels

}  // namespace tavelin::gfx::detail
