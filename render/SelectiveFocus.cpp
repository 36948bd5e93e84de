// Selective focus: a pyramid of half-resolution copies and a glow picture, combined by the
// dz_blur kernel into a sharp zone and a blur that grows away from it.
#include "render/SelectiveFocus.h"

#include <cmath>
#include <numbers>

#include "model/FXTables.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"

namespace tavelin {

using gfx::Arg;
using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

// The glow is blurred at a coarser level's size (up to level 3's) where its sigma there is still
// this many pixels: the kernel's bilinear read of it then differs from the finer one's by a level,
// in a few pixels by three.
constexpr double kGlowHalvedSigma = 3;
constexpr int kGlowCoarsestLevel = 3;

// Both kernels keep the answer of their first lookup for the life of the process.
const gfx::GeneralKernel* dzBlurKernel() {
  static const gfx::GeneralKernel* const kernel = gfx::kernel(kernels::dz_blur);
  return kernel;
}

const gfx::ColorKernel* dzBrightKernel() {
  static const gfx::ColorKernel* const kernel = gfx::kernel(kernels::dz_bright);
  return kernel;
}

}  // namespace

FocusPlan planFocus(const Rect& e, const FXValues& params) {
  FocusPlan p;
  p.extent = e;
  if (!(e.width > 2) || !(e.height > 2) || !std::isfinite(e.width) || !std::isfinite(e.height) || e.isInfinite())
    return p;
  auto param = [&](const char* key) { return desenfoqueParam(key, params); };
  p.w = std::round(e.width);
  p.h = std::round(e.height);
  p.m = std::min(p.w, p.h);
  const double blur = param("blur");
  p.blurPx = blur > 0 ? blur * 0.1 * p.m : 0;  // NaN and negative count as 0
  const double miniature = param("miniature"), glow = param("glow"), haze = param("haze");
  const double darken = param("darken"), fringe = param("fringe"), warmth = param("warmth");
  p.glow = glow;
  p.fringePx = fringe * 0.026 * p.m;
  p.glowSigma = 0.035 * p.m * 0.5;
  while (p.glowLevel < kGlowCoarsestLevel && std::ldexp(p.glowSigma, -p.glowLevel) >= kGlowHalvedSigma) ++p.glowLevel;
  p.renders = !(p.blurPx <= 0.3 && miniature + glow + haze + darken + fringe + std::fabs(warmth) <= 0.001);
  p.levels = p.blurPx <= kFocusLevelUnit
                 ? 1
                 : int(std::min(7.0, std::ceil(std::log2(p.blurPx / kFocusLevelUnit) + 1)));
  // Centre with y counted up from the bottom; the angle turns the other way in y-up pixels.
  p.vectors = {Vec4{p.w, p.h, p.m, kFocusLevelUnit},
               Vec4{param("x") * p.w, (1 - param("y")) * p.h, param("angle") * std::numbers::pi / -180, param("shape")},
               Vec4{param("size") * p.m, p.m * param("falloff"), param("aspect"), p.blurPx},
               Vec4{miniature, glow, warmth, haze},
               Vec4{darken, p.fringePx, double(p.glowLevel), 0}};
  return p;
}

FocusPyramid focusPyramid(const Image& base, int levels) {
  FocusPyramid p{base.clampedToExtent(), {}, {}, {}};
  const int halvings = std::clamp(levels, 1, kFocusPyramidLevels);
  Rect e = base.extent();
  const Image* previous = &p.clampedBase;
  for (int i = 0; i < kFocusPyramidLevels; ++i) {
    if (i < halvings) {
      e = {0, 0, std::max(1.0, std::floor(0.5 * e.width)), std::max(1.0, std::floor(0.5 * e.height))};
      p.uncropped[size_t(i)] = previous->transformed(gfx::Affine::scale(0.5, 0.5)).gaussianBlurred(1.5);
      p.levels[size_t(i)] = p.uncropped[size_t(i)].cropped(e);
      p.clamped[size_t(i)] = p.levels[size_t(i)].clampedToExtent();
    } else {
      p.levels[size_t(i)] = p.levels[size_t(i) - 1];
      p.clamped[size_t(i)] = p.clamped[size_t(i) - 1];
      p.uncropped[size_t(i)] = p.uncropped[size_t(i) - 1];
    }
    previous = &p.clamped[size_t(i)];
  }
  return p;
}

gfx::RoiRule focusRegionOfInterest(double fringePx, const std::array<Rect, 8>& extents) {
  return [fringePx, extents](int i, const Rect& r) {
    if (i == 0) return r.insetBy(-(fringePx + 2), -(fringePx + 2));
    return extents[size_t(std::clamp(i, 1, 8) - 1)].insetBy(-2, -2);
  };
}

Image renderDesenfoque(const Image& picture, const FXValues& params) {
  const Rect e = picture.extent();
  const FocusPlan plan = planFocus(e, params);
  if (plan.w == 0 || !dzBlurKernel() || !plan.renders) return picture;

  const Rect frame{0, 0, plan.w, plan.h};
  const Image base = picture.transformed(gfx::Affine::translation(-e.minX(), -e.minY())).cropped(frame);
  const FocusPyramid pyramid = focusPyramid(base, plan.levels);
  const Image& level1 = pyramid.levels[0];

  // The kernel reads every level and the glow within its extent, as if clamped to it, so each is
  // handed over as made, before its crop: a crop it sampled would be copied whole first.
  // A wide glow is made at the size of a coarser level, for a fraction of the pixels. The kernel
  // reads no glow when its amount is 0.
  Image glow = pyramid.uncropped[0];
  Rect glowExtent = level1.extent();
  const int halvings = plan.glow > 0 ? plan.glowLevel - 1 : 0;
  const auto atGlowSize = [&](const Image& p) {
    Image g = p.clampedToExtent();
    for (int i = 0; i < halvings; ++i) g = g.transformed(gfx::Affine::scale(0.5, 0.5));
    return g;
  };
  for (int i = 0; i < halvings; ++i)
    glowExtent = {0, 0, std::max(1.0, std::floor(0.5 * glowExtent.width)), std::max(1.0, std::floor(0.5 * glowExtent.height))};
  if (plan.glow > 0.001 && dzBrightKernel()) {
    const Arg brightArgs[] = {level1};
    const Image bright = gfx::apply(*dzBrightKernel(), level1.extent(), brightArgs).value_or(level1);
    glow = atGlowSize(bright).gaussianBlurred(std::ldexp(plan.glowSigma, -halvings));
  } else if (halvings > 0) {
    glow = atGlowSize(level1);
  }

  std::vector<Arg> args{pyramid.clampedBase};
  std::array<Rect, 8> extents;
  for (int i = 0; i < kFocusPyramidLevels; ++i) {
    args.emplace_back(pyramid.uncropped[size_t(i)]);
    extents[size_t(i)] = pyramid.levels[size_t(i)].extent();
  }
  args.emplace_back(glow);
  extents[7] = glowExtent;
  for (const Vec4& v : plan.vectors) args.emplace_back(v);

  auto blurred = gfx::apply(*dzBlurKernel(), frame, focusRegionOfInterest(plan.fringePx, extents), args);
  Image r = blurred ? *blurred : base;
  // Clamping and cropping back to the frame changes nothing once the picture covers just it.
  if (r.extent() != frame) r = r.clampedToExtent().cropped(frame);
  return r.transformed(gfx::Affine::translation(e.minX(), e.minY()));
}

}  // namespace tavelin
