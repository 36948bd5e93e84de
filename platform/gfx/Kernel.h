// Colour and general kernels and their application to pictures.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/gfx/Image.h"
#include "platform/gfx/KernelABI.h"

namespace tavelin::gfx {

using Arg = std::variant<Image, double, Vec4>;

// A colour kernel: one output pixel from the same pixel of its inputs. Consecutive colour
// kernels fuse into one pass when rendered.
struct ColorKernel {
  std::string name;
  ColorKernelBody body = nullptr;
  std::string signature;  // 'i', 'f', 'v' per argument; empty = not checked
};

// A general kernel: samples its inputs freely inside the regions of interest of its rule.
struct GeneralKernel {
  std::string name;
  GeneralKernelBody body = nullptr;
  std::string signature;
  // The rows an output tile should hold at least (0: the engine's choice): a body that makes
  // values shared by neighbouring rows makes fewer of them twice in taller tiles.
  int tileRows = 0;
};

// For picture argument `index`, the rectangle of it that producing `dest` needs.
using RoiRule = std::function<Rect(int index, const Rect& dest)>;

// Nothing when the arguments do not match the kernel's signature or the body is missing.
// A colour kernel's pixels outside `extent` are transparent. `user` rides along to the body.
std::optional<Image> apply(const ColorKernel& kernel, const Rect& extent, std::span<const Arg> args,
                           std::shared_ptr<const void> user = {});
// Without a rule, each input is asked for the destination rectangle itself.
std::optional<Image> apply(const GeneralKernel& kernel, const Rect& extent, const RoiRule& roi,
                           std::span<const Arg> args, std::shared_ptr<const void> user = {});

// The rule that asks every input for the destination grown by `margin` on every side.
RoiRule roiGrownBy(double margin);
// The rule that asks every input for `r` whatever the destination.
RoiRule roiFixed(const Rect& r);

}  // namespace tavelin::gfx
