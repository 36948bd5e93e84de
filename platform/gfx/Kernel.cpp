// Applying colour and general kernels: argument checking and node construction.
#include "platform/gfx/Kernel.h"

#include "platform/gfx/detail/Nodes.h"

namespace tavelin::gfx {

namespace {
// Splits the arguments into pictures and scalar slots; false when they break the signature.
bool splitArgs(const std::string& signature, std::span<const Arg> args, std::vector<NodePtr>& pictures,
               std::vector<double>& scalars) {
  // An empty signature turns off both the count and the kind checks; otherwise each argument needs
  // its own letter, so "if" accepts exactly two.
  if (!signature.empty() && signature.size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    char want = signature.empty() ? 0 : signature[i];
    if (const Image* img = std::get_if<Image>(&a)) {
      if (want && want != 'i') return false;
      // Pictures are numbered apart from scalars: for picture, number, picture, the second picture
      // has index 1, not 2.
      pictures.push_back(img->node());
    } else if (const double* d = std::get_if<double>(&a)) {
      if (want && want != 'f') return false;
      scalars.push_back(*d);
    } else {
      const Vec4& v = std::get<Vec4>(a);
      if (want && want != 'v') return false;
      // A vector fills four consecutive slots, so after one number its components sit at scalars 1
      // to 4.
      scalars.insert(scalars.end(), {v.x, v.y, v.z, v.w});
    }
  }
  return true;
}
}  // namespace

std::optional<Image> apply(const ColorKernel& kernel, const Rect& extent, std::span<const Arg> args,
                           std::shared_ptr<const void> user) {
  if (!kernel.body) return std::nullopt;
  std::vector<NodePtr> pictures;
  std::vector<double> scalars;
  // The limit counts pictures only; scalar slots are not bounded here.
  if (!splitArgs(kernel.signature, args, pictures, scalars) || pictures.size() > detail::kMaxKernelInputs)
    return std::nullopt;
  // Tested after the arguments, so a mismatch still yields nothing while a valid call over no area
  // yields an empty picture.
  if (extent.isEmpty()) return Image();
  return Image(detail::makeColorKernel(extent, std::move(pictures), kernel.body, std::move(scalars), std::move(user)));
}

std::optional<Image> apply(const GeneralKernel& kernel, const Rect& extent, const RoiRule& roi,
                           std::span<const Arg> args, std::shared_ptr<const void> user) {
  if (!kernel.body) return std::nullopt;
  std::vector<NodePtr> pictures;
  std::vector<double> scalars;
  if (!splitArgs(kernel.signature, args, pictures, scalars)) return std::nullopt;
  if (extent.isEmpty()) return Image();
  // Calling an empty std::function throws, so a missing rule is replaced by one that returns the
  // destination.
  RoiRule rule = roi ? roi : RoiRule([](int, const Rect& dest) { return dest; });
  return Image(detail::makeGeneralKernel(extent, std::move(pictures), kernel.body, std::move(rule),
                                         std::move(scalars), std::move(user), kernel.tileRows));
}

RoiRule roiGrownBy(double margin) {
  // A negative inset grows the rectangle: margin 2 turns 10 × 10 into 14 × 14.
  return [margin](int, const Rect& dest) { return dest.insetBy(-margin, -margin); };
}

RoiRule roiFixed(const Rect& r) {
  // Captured by copy, since the rule may outlive the caller's rectangle.
  return [r](int, const Rect&) { return r; };
}

}  // namespace tavelin::gfx
