// The look grading chain: plans the stages a look sets, then builds them as one picture recipe.
#include "render/GradeLook.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gfx/Filters.h"
#include "platform/gfx/Kernel.h"
#include "model/LUTLibrary.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GradePlan.h"

namespace tavelin {

using gfx::Arg;
using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

// The chain's kernels: each looked up once, on the first call that needs it, and kept.
enum Kernel : uint8_t {
  kGrain, kHolo, kSplit, kScanlines, kCrackle, kGrade, kLumaEnc, kSharpen, kSkinMask, kChiaro,
  kSkinLum, kChroma, kOil, kBrush, kKernelCount,
};
struct KernelName {
  const char* name;
  bool general;
};
constexpr KernelName kKernelNames[kKernelCount] = {
    {"cc_grain", false}, {"cc_holo", false},     {"cc_split", false},    {"cc_scanlines", false},
    {"cc_crackle", false}, {"cc_grade", false},  {"cc_lumaenc", false},  {"cc_sharpen", false},
    {"cc_skinmask", false}, {"cc_chiaro", false}, {"cc_skinlum", false}, {"cc_chroma", true},
    {"cc_oil", true},      {"cc_brush", true},
};

struct KernelSlot {
  std::once_flag once;
  std::optional<gfx::ColorKernel> color;
  std::optional<gfx::GeneralKernel> general;
};
KernelSlot& loaded(Kernel k) {
  static KernelSlot slots[kKernelCount];
  KernelSlot& s = slots[k];
  std::call_once(s.once, [&] {
    if (kKernelNames[k].general)
      s.general = gfx::loadKernel(kKernelNames[k].name);
    else
      s.color = gfx::loadColorKernel(kKernelNames[k].name);
  });
  return s;
}
const std::optional<gfx::ColorKernel>& colorKernel(Kernel k) { return loaded(k).color; }
const std::optional<gfx::GeneralKernel>& generalKernel(Kernel k) { return loaded(k).general; }

Image opaqueBlack() { return Image::color({0, 0, 0, 1}); }

// Per-call state of one grading.
struct Grading {
  Rect e;
  double k;
  Vec4 extentVector;
  Image input;
  SkinMaskSlot mask;
  Image p;
  const GradeStageHook* afterStage;

  // The running picture becomes the stage's output cropped to E, or stays (cropped) without one.
  void take(const std::optional<Image>& out) {
    p = (out ? *out : p).cropped(e);
    if (afterStage && *afterStage) p = (*afterStage)(p);
  }

  std::optional<Image> color(Kernel k, std::initializer_list<Arg> args) const {
    const auto& kernel = colorKernel(k);
    if (!kernel) return std::nullopt;
    return gfx::apply(*kernel, e, std::span<const Arg>(args.begin(), args.size()));
  }
  std::optional<Image> general(Kernel k, const gfx::RoiRule& roi, std::initializer_list<Arg> args) const {
    const auto& kernel = generalKernel(k);
    if (!kernel) return std::nullopt;
    return gfx::apply(*kernel, e, roi, std::span<const Arg>(args.begin(), args.size()));
  }
};

}  // namespace

Image skinMask(SkinMaskSlot& slot, const Image& picture, const Vec4& extentVector, const Rect& rect) {
  if (slot) return *slot;
  std::optional<Image> m;
  if (const auto& kernel = colorKernel(kSkinMask)) {
    Arg args[] = {picture, extentVector};
    m = gfx::apply(*kernel, rect, args);
  }
  slot = m ? *m : opaqueBlack().cropped(rect);
  return *slot;
}

Image areaAverage(const std::optional<Image>& picture, const Rect& rect) {
  std::optional<Image> avg;
  if (picture) avg = gfx::areaAverage(*picture, rect);
  return avg ? avg->clampedToExtent() : opaqueBlack();
}

Image gradeLook(const Look& look, const Image& picture, const std::optional<ChiaroFace>& face, double t,
                double driftX, double driftY) {
  return gradeLookStaged(look, picture, face, t, driftX, driftY, {});
}

Image gradeLookStaged(const Look& look, const Image& picture, const std::optional<ChiaroFace>& face, double t,
                      double driftX, double driftY, const GradeStageHook& afterStage) {
  const Rect e = picture.extent();
  // An empty or unbounded picture has no size to scale the stages by.
  if (e.isEmpty() || e.isInfinite()) return picture;
  const GradePlan plan = planGrade(look, e);
  if (plan.steps.empty()) return picture;

  Grading g{e, plan.k, Vec4{e.minX(), e.minY(), e.width, e.height}, picture, std::nullopt, picture, &afterStage};
  for (const GradeStep& s : plan.steps) {
    const auto& v = s.v;
    switch (s.stage) {
      case GradeStage::exposure:
        g.take(gfx::exposureAdjust(g.p, float(v[0])));
        break;
      case GradeStage::temperatureTint:
        g.take(gfx::temperatureAndTint(g.p, {v[0], v[1]}, {v[2], v[3]}));
        break;
      case GradeStage::highlightsShadows:
        g.take(gfx::highlightShadowAdjust(g.p, float(v[0]), float(v[1]), float(v[2])));
        if (v[3] != 0) {
          const gfx::Point points[5] = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, v[3]}, {1, 1}};
          g.take(gfx::toneCurve(g.p, points));
        }
        break;
      case GradeStage::colorControls:
        g.take(gfx::colorControls(g.p, float(v[0]), float(v[1]), float(v[2])));
        break;
      case GradeStage::hue:
        g.take(gfx::hueAdjust(g.p, float(v[0])));
        break;
      case GradeStage::split: {
        if (!colorKernel(kSplit)) break;
        Image mask = skinMask(g.mask, g.input, g.extentVector, e);
        auto blurred = gfx::gaussianBlur(mask.clampedToExtent(), float(v[1]));
        Image b = (blurred ? *blurred : opaqueBlack()).cropped(e);
        g.take(g.color(kSplit, {g.p, b, v[0]}));
        break;
      }
      case GradeStage::sepia:
        g.take(gfx::sepiaTone(g.p, float(v[0])));
        break;
      case GradeStage::mono: {
        auto noir = gfx::photoEffectNoir(g.p);
        if (!noir) break;
        g.take(v[0] >= 1 ? *noir : gfx::dissolve(*noir, g.p, v[0]));
        break;
      }
      case GradeStage::fade: {
        const double f = v[0];
        g.take(gfx::colorMatrix(g.p, {1 - 0.28 * f, 0, 0, 0}, {0, 1 - 0.28 * f, 0, 0}, {0, 0, 1 - 0.28 * f, 0},
                                {0, 0, 0, 1}, {0.14 * f, 0.14 * f, 1.05 * 0.14 * f, 0}));
        break;
      }
      case GradeStage::lut:
        g.take(LUTLibrary::shared().apply(*look.lut, g.p, v[0]));
        break;
      case GradeStage::grade:
        if (colorKernel(kGrade)) g.take(g.color(kGrade, {g.input, g.p, v[0], v[1], v[2]}));
        break;
      case GradeStage::paint: {
        if (!generalKernel(kOil)) break;
        g.take(g.general(kOil, gfx::roiGrownBy(v[2]), {g.p.clampedToExtent(), v[0], v[1]}));
        if (generalKernel(kBrush))
          g.take(g.general(kBrush, gfx::roiGrownBy(v[3]), {g.p.clampedToExtent(), v[0], v[1]}));
        break;
      }
      case GradeStage::sfumato: {
        auto blur = gfx::gaussianBlur(g.p.clampedToExtent(), float(v[1]));
        if (!blur) break;
        const double amount = v[0];
        Image b = blur->cropped(e);
        auto soft = gfx::softLightBlendMode(b, g.p);
        Image sl = (soft ? *soft : g.p).cropped(e);
        Image a = gfx::dissolve(sl, g.p, 0.4 * amount).cropped(e);
        g.take(gfx::dissolve(b, a, 0.6 * amount));
        break;
      }
      case GradeStage::sharpen: {
        if (!colorKernel(kLumaEnc) || !colorKernel(kSharpen)) break;
        auto luma = g.color(kLumaEnc, {g.p});
        if (!luma) break;
        auto blur = gfx::gaussianBlur(luma->clampedToExtent(), float(v[1]));
        if (!blur) break;
        g.take(g.color(kSharpen, {g.p, blur->cropped(e), v[0]}));
        break;
      }
      case GradeStage::soften:
        g.take(gfx::gaussianBlur(g.p.clampedToExtent(), float(v[0])));
        break;
      case GradeStage::bloom:
        g.take(gfx::bloom(g.p.clampedToExtent(), float(v[0]), float(v[1])));
        break;
      case GradeStage::chroma:
        if (generalKernel(kChroma))
          g.take(g.general(kChroma, gfx::roiFixed(e), {g.p.clampedToExtent(), v[0], Vec4{v[1], v[2], 0, 0}}));
        break;
      case GradeStage::holo:
        if (colorKernel(kHolo))
          g.take(g.color(kHolo, {g.p, v[0], t, Vec4{driftX, driftY, 0, 0}, Vec4{e.width, e.height, 0, 0}}));
        break;
      case GradeStage::crackle:
        if (colorKernel(kCrackle)) g.take(g.color(kCrackle, {g.p, v[0], v[1]}));
        break;
      case GradeStage::scanlines:
        if (colorKernel(kScanlines)) g.take(g.color(kScanlines, {g.p, v[0], t, v[1]}));
        break;
      case GradeStage::chiaro: {
        if (!colorKernel(kChiaro)) break;
        std::optional<Image> lum = g.color(kSkinLum, {g.input, g.extentVector});
        Vec4 f = face.value_or(Vec4{0.5, 0.6, 0.26, 0});
        Image maskAvg = tavelin::areaAverage(skinMask(g.mask, g.input, g.extentVector, e), e);
        Image lumAvg = tavelin::areaAverage(lum, e);
        g.take(g.color(kChiaro, {g.p, maskAvg, lumAvg, v[0], g.extentVector, f}));
        break;
      }
      case GradeStage::vignette:
        g.take(gfx::vignetteEffect(g.p, {v[0], v[1]}, float(v[2]), float(v[3]), float(v[4])));
        break;
      case GradeStage::grain:
        if (colorKernel(kGrain)) g.take(g.color(kGrain, {g.p, v[0], v[1], t}));
        break;
    }
  }
  return g.p;
}

}  // namespace tavelin
