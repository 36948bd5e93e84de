// The banknote engraving layer: the working picture, the moments, their blur, the engraving and
// its softening, each with its extent and region of interest beside its apply.
#include "render/Banknote.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "model/BanknoteTables.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"

namespace tavelin {

using gfx::Affine;
using gfx::Arg;
using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kWorkingSide = 1920;  // the longer side of the working picture, at most
constexpr double kSoftReach = 4;

// The values a stored look may hold for each key, in its own units; beyond them a kernel would
// draw nothing sensible. Cyclic keys ("hue", "angle") are wrapped or bounded instead of clamped.
struct Range {
  std::string_view key;
  double lo, hi;
};
constexpr Range kRanges[] = {
    {"ink.r", 0, 1},          {"ink.g", 0, 1},         {"ink.b", 0, 1},          {"ink.a", 0, 1},
    {"paper.r", 0, 1},        {"paper.g", 0, 1},       {"paper.b", 0, 1},        {"paper.a", 0, 1},
    {"accent.r", 0, 1},       {"accent.g", 0, 1},      {"accent.b", 0, 1},       {"accent.a", 0, 1},
    {"preserveHue", 0, 1},    {"hue", -1e9, 1e9},      {"tolerance", 0, 180},    {"feather", 0, 180},
    {"minSaturation", 0, 100}, {"accentStrength", 0, 100}, {"shadowProtection", 0, 100},
    {"accentMode", 0, 1},     {"maskPreview", 0, 1},   {"spacing", 0.8, 64},     {"lineWeight", 0, 400},
    {"angle", -360, 360},     {"flow", 0, 400},        {"crosshatch", 0, 100},   {"guilloche", 0, 100},
    {"placement", 0, 2},      {"patternExtent", 0, 100}, {"patternScale", 30, 3000}, {"curvature", 0, 400},
    {"exposure", -4, 4},      {"contrast", 0, 4},      {"gamma", 0.1, 5},        {"detail", 0, 4},
    {"grain", 0, 100},        {"wear", 0, 100},        {"stipple", 0, 100},      {"keepAlpha", 0, 1},
    {"amount", 0, 100},
};

// The layer's value of `key`: its own, else the default; a non-finite value takes the default,
// and the result is kept inside the key's range.
double value(std::string_view key, const FXValues& params) {
  double v = banknoteParam(key, params);
  if (!std::isfinite(v)) v = banknoteParam(key, {});
  for (const Range& r : kRanges)
    if (r.key == key) return std::clamp(v, r.lo, r.hi);
  return v;
}

double on(std::string_view key, const FXValues& params) { return value(key, params) > 0.5 ? 1 : 0; }

Vec4 colour(std::string_view base, const FXValues& params) {
  auto c = [&](const char* part) { return value(std::string(base) + part, params); };
  return {c(".r"), c(".g"), c(".b"), c(".a")};
}

std::optional<Image> run(const gfx::ColorKernel& k, const Rect& extent, std::initializer_list<Arg> args) {
  return gfx::apply(k, extent, std::span<const Arg>(args.begin(), args.size()));
}
std::optional<Image> run(const gfx::GeneralKernel& k, const Rect& extent, const BanknoteReach& reach,
                         std::initializer_list<Arg> args) {
  return gfx::apply(k, extent, banknoteRoi(reach), std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace

const std::optional<BanknoteKernels>& banknoteKernels() {
  static const std::optional<BanknoteKernels> set = []() -> std::optional<BanknoteKernels> {
    const gfx::ColorKernel* moments = gfx::kernel(kernels::bn_moments);
    const gfx::GeneralKernel* blur = gfx::kernel(kernels::bn_blur);
    const gfx::GeneralKernel* soft = gfx::kernel(kernels::bn_soft);
    const gfx::GeneralKernel* main = gfx::kernel(kernels::bn_main);
    if (!moments || !blur || !soft || !main) return std::nullopt;
    return BanknoteKernels{*moments, *blur, *soft, *main};
  }();
  return set;
}

std::optional<BanknotePlan> banknotePlan(const Rect& extent, const FXValues& params, double soft) {
  const Rect& e = extent;
  if (e.isEmpty() || e.isInfinite() || !(e.width > 1) || !(e.height > 1)) return std::nullopt;
  BanknotePlan p;
  p.extent = e;
  p.scale = std::min(kWorkingSide / std::max(e.width, e.height), 1.0);
  p.width = int(std::round(e.width * p.scale));
  p.height = int(std::round(e.height * p.scale));
  const double W = p.width, H = p.height, m = std::min(W, H);
  p.size = {W, H, 1000 * W / m, 1000 * H / m};
  p.rect = {0, 0, W, H};
  p.blurRadius = m * 6 / 1000;
  const double reach = 2 * p.blurRadius + 2;
  p.blurH = {reach, 0};
  p.blurV = {0, reach};
  const double q = std::max(4 * p.size.z / W, 4.0);
  p.main = {q, q};
  p.softH = {kSoftReach, 0};
  p.softV = {0, kSoftReach};
  p.soften = soft > 0.01;
  p.softStrength = double(float(p.soften ? soft : 0));

  auto v = [&](std::string_view key) { return value(key, params); };
  double hue = v("hue");
  hue -= 360 * std::floor(hue / 360);
  p.tone = {v("exposure"), v("contrast"), v("gamma"), v("detail")};
  p.line = {v("spacing"), v("lineWeight") / 100, v("angle") * kPi / 180, v("flow") / 100};
  p.pattern = {v("guilloche") / 100, v("patternScale"), v("curvature") / 100, v("crosshatch") / 100};
  p.texture = {v("grain") / 100, v("wear") / 100, v("stipple") / 100, v("placement")};
  p.hueSelection = {on("preserveHue", params), hue / 360, v("tolerance") / 360, v("feather") / 360};
  p.accentControl = {v("minSaturation") / 100, v("accentStrength") / 100, v("accentMode"), on("maskPreview", params)};
  p.ink = colour("ink", params);
  p.paper = colour("paper", params);
  p.accent = colour("accent", params);
  p.mix = {v("amount") / 100, v("patternExtent") / 100, v("shadowProtection") / 100, on("keepAlpha", params)};
  return p;
}

gfx::RoiRule banknoteRoi(const BanknoteReach& reach) {
  return [reach](int, const Rect& dest) { return dest.insetBy(-reach.x, -reach.y); };
}

Image applyBanknote(const Image& image, const FXValues& params, double soft) {
  const auto& kernels = banknoteKernels();
  return kernels ? applyBanknote(*kernels, image, params, soft) : image;
}

Image applyBanknote(const BanknoteKernels& k, const Image& image, const FXValues& params, double soft) {
  const auto plan = banknotePlan(image.extent(), params, soft);
  if (!plan) return image;
  const BanknotePlan& p = *plan;
  const Rect& e = p.extent;
  const Rect R{0, 0, double(p.width), double(p.height)};

  // The working picture, sRGB-encoded: the source S. Scaling reads the picture's edge pixels
  // beyond it (not transparent black), so the edges keep their colour and coverage.
  const Image working = image.clampedToExtent()
                            .transformed(Affine::translation(-e.x, -e.y).then(Affine::scale(p.scale, p.scale)))
                            .cropped(R);
  if (working.isEmpty()) return image;
  const auto encoded = gfx::linearToSRGBToneCurve(working);
  const Image S = (encoded ? *encoded : working).cropped(R);

  // The moments, blurred along x then y: B.
  const auto moments = run(k.moments, R, {S});
  if (!moments) return image;
  const double r = p.blurRadius;
  const auto across = run(k.blur, R, p.blurH, {moments->clampedToExtent(), Vec4{r, 0, 0, 0}});
  if (!across) return image;
  const auto B = run(k.blur, R, p.blurV, {across->cropped(R).clampedToExtent(), Vec4{0, r, 0, 0}});
  if (!B) return image;

  // The engraving: O.
  auto O = run(k.main, R, p.main,
               {S.clampedToExtent(), B->cropped(R).clampedToExtent(), p.size, p.tone, p.line, p.pattern, p.texture,
                p.hueSelection, p.accentControl, p.ink, p.paper, p.accent, p.mix, p.rect});
  if (!O) return image;

  // Softening along x then y; either pass missing leaves the engraving unsoftened.
  if (p.soften) {
    const auto T = run(k.soft, R, p.softH, {O->cropped(R).clampedToExtent(), Vec4{1, 0, 0, 0}, p.softStrength});
    const auto U = T ? run(k.soft, R, p.softV, {T->cropped(R).clampedToExtent(), Vec4{0, 1, 0, 0}, p.softStrength})
                     : std::nullopt;
    if (U) O = U;
  }

  // Back to linear values, the input's size and place; edge pixels fill the last fraction of a
  // pixel that rounding the working size may leave.
  const Image out = O->cropped(R);
  const auto linear = gfx::sRGBToneCurveToLinear(out);
  return (linear ? *linear : out)
      .cropped(R)
      .clampedToExtent()
      .transformed(Affine::scale(1 / p.scale, 1 / p.scale).then(Affine::translation(e.x, e.y)))
      .cropped(e);
}

}  // namespace tavelin
