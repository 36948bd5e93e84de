// The look grading chain: plans the stages a look sets, then builds them as one picture recipe.
#include "render/GradeLook.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Filters.h"
#include "platform/gfx/Kernel.h"
#include "model/LUTLibrary.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/GradePlan.h"
#include "render/kernels/KernelList.h"

namespace tavelin {

using gfx::Arg;
using gfx::Image;
using gfx::Rect;
using gfx::Vec4;

namespace {

// Turns a resolved look into a chain of filters and kernels over one picture. planGrade decides
// which stages run and with what numbers; gradeLookStaged walks those steps in order, and each
// stage feeds its result to Grading::take, which makes it the input of the next. The ungraded
// picture is kept beside the running one for stages that measure skin or compare against the
// source. A stage whose filter or kernel is not available leaves the running picture's colours as
// they were, so the rest of the chain still applies.
Image opaqueBlack() { return Image::color({0, 0, 0, 1}); }

// Per-call state of one grading.
struct Grading {
  Rect e;
  double k;
  Vec4 extentVector;
  // The picture before any stage. Split and chiaro measure skin on it, so earlier colour changes
  // don't shift what they find.
  Image input;
  SkinMaskSlot mask;
  Image p;
  const GradeStageHook* afterStage;

  // The running picture becomes the stage's output cropped to E, or stays (cropped) without one.
  void take(const std::optional<Image>& out) {
    p = (out ? *out : p).cropped(e);
    // Runs once per take, not once per stage: a stage that takes twice, such as paint, calls the
    // hook twice. What the hook returns replaces the running picture and isn't cropped again.
    if (afterStage && *afterStage) p = (*afterStage)(p);
  }

  // A missing kernel gives nothing, which take() reads as "keep the picture".
  std::optional<Image> color(const gfx::ColorKernelName& name, std::initializer_list<Arg> args) const {
    const gfx::ColorKernel* kernel = gfx::kernel(name);
    if (!kernel) return std::nullopt;
    return gfx::apply(*kernel, e, std::span<const Arg>(args.begin(), args.size()));
  }
  // As color(), for kernels that read pixels other than the one they write; roi states how much of
  // the input an output area needs.
  std::optional<Image> general(const gfx::GeneralKernelName& name, const gfx::RoiRule& roi,
                               std::initializer_list<Arg> args) const {
    const gfx::GeneralKernel* kernel = gfx::kernel(name);
    if (!kernel) return std::nullopt;
    return gfx::apply(*kernel, e, roi, std::span<const Arg>(args.begin(), args.size()));
  }
};

}  // namespace

// A filled slot is returned whatever picture and rect are passed, so one slot must serve only one
// picture and rect. A failed mask is stored as black too, and is not tried again.
Image skinMask(SkinMaskSlot& slot, const Image& picture, const Vec4& extentVector, const Rect& rect) {
  if (slot) return *slot;
  std::optional<Image> m;
  if (const gfx::ColorKernel* kernel = gfx::kernel(kernels::cc_skinmask)) {
    Arg args[] = {picture, extentVector};
    m = gfx::apply(*kernel, rect, args);
  }
  slot = m ? *m : opaqueBlack().cropped(rect);
  return *slot;
}

Image areaAverage(const std::optional<Image>& picture, const Rect& rect) {
  std::optional<Image> avg;
  if (picture) avg = gfx::areaAverage(*picture, rect);
  // Clamping extends the average over the whole plane, so a kernel can sample it at any pixel.
  return avg ? avg->clampedToExtent() : opaqueBlack();
}

Image gradeLook(const ResolvedLook& look, const Image& picture, const std::optional<ChiaroFace>& face, double t,
                double driftX, double driftY) {
  return gradeLookStaged(look, picture, face, t, driftX, driftY, {});
}

Image gradeLookStaged(const ResolvedLook& look, const Image& picture, const std::optional<ChiaroFace>& face, double t,
                      double driftX, double driftY, const GradeStageHook& afterStage) {
  const Rect e = picture.extent();
  // An empty or unbounded picture has no size to scale the stages by.
  if (e.isEmpty() || e.isInfinite()) return picture;
  const GradePlan plan = planGrade(look, e);
  // With nothing to do the very same picture comes back, uncropped, and the hook is not called.
  if (plan.steps.empty()) return picture;

  Grading g{e, plan.k, Vec4{e.minX(), e.minY(), e.width, e.height}, picture, std::nullopt, picture, &afterStage};
  for (const GradeStep& s : plan.steps) {
    // The slots of v are positional and differ in meaning by stage, so a change to their order in
    // planGrade must be matched here. They are used as they come, with no scaling by k.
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
        // An extra curve that moves only the three-quarter point: v[3] = 0.7 maps 0.75 to 0.7
        // while the other four points stay on the diagonal. Zero means no curve.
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
        // Breaking out before take() skips the hook as well, so a stage without its kernel counts
        // as not run.
        if (!gfx::kernel(kernels::cc_split)) break;
        Image mask = skinMask(g.mask, g.input, g.extentVector, e);
        // Clamping first repeats the edge pixels outwards; otherwise the blur would mix in the
        // emptiness outside and weaken the mask along the borders.
        auto blurred = gfx::gaussianBlur(mask.clampedToExtent(), float(v[1]));
        Image b = (blurred ? *blurred : opaqueBlack()).cropped(e);
        g.take(g.color(kernels::cc_split, {g.p, b, v[0]}));
        break;
      }
      case GradeStage::sepia:
        g.take(gfx::sepiaTone(g.p, float(v[0])));
        break;
      case GradeStage::mono: {
        auto noir = gfx::photoEffectNoir(g.p);
        if (!noir) break;
        // The first picture gains weight with the amount: 0.25 gives a quarter noir and three
        // quarters of the running picture.
        g.take(v[0] >= 1 ? *noir : gfx::dissolve(*noir, g.p, v[0]));
        break;
      }
      case GradeStage::fade: {
        const double f = v[0];
        // Compresses the range and lifts the blacks. At f = 1 red and green run from 0.14 to 0.86;
        // at f = 0.5 from 0.07 to 0.93. Blue is lifted 5% more, which cools the shadows.
        g.take(gfx::colorMatrix(g.p, {1 - 0.28 * f, 0, 0, 0}, {0, 1 - 0.28 * f, 0, 0}, {0, 0, 1 - 0.28 * f, 0},
                                {0, 0, 0, 1}, {0.14 * f, 0.14 * f, 1.05 * 0.14 * f, 0}));
        break;
      }
      case GradeStage::lut:
        // The LUT is dereferenced unchecked, so the plan may hold this step only for a look that
        // has one.
        g.take(LUTLibrary::apply(*look.lut, g.p, v[0]));
        break;
      case GradeStage::grade:
        if (gfx::kernel(kernels::cc_grade)) g.take(g.color(kernels::cc_grade, {g.input, g.p, v[0], v[1], v[2]}));
        break;
      case GradeStage::paint: {
        if (!gfx::kernel(kernels::cc_oil)) break;
        g.take(g.general(kernels::cc_oil, gfx::roiGrownBy(v[2]), {g.p.clampedToExtent(), v[0], v[1]}));
        // Works on the oil result, since the take above has already replaced g.p.
        if (gfx::kernel(kernels::cc_brush))
          g.take(g.general(kernels::cc_brush, gfx::roiGrownBy(v[3]), {g.p.clampedToExtent(), v[0], v[1]}));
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
        // At amount 1 the mix is 0.6 blur, 0.16 soft light and 0.24 running picture; at 0.5 it is
        // 0.3, 0.14 and 0.56.
        g.take(gfx::dissolve(b, a, 0.6 * amount));
        break;
      }
      case GradeStage::sharpen: {
        if (!gfx::kernel(kernels::cc_lumaenc) || !gfx::kernel(kernels::cc_sharpen)) break;
        auto luma = g.color(kernels::cc_lumaenc, {g.p});
        if (!luma) break;
        // Only the luma is blurred; the kernel gets it beside the full-colour picture.
        auto blur = gfx::gaussianBlur(luma->clampedToExtent(), float(v[1]));
        if (!blur) break;
        g.take(g.color(kernels::cc_sharpen, {g.p, blur->cropped(e), v[0]}));
        break;
      }
      case GradeStage::soften:
        g.take(gfx::gaussianBlur(g.p.clampedToExtent(), float(v[0])));
        break;
      case GradeStage::bloom:
        g.take(gfx::bloom(g.p.clampedToExtent(), float(v[0]), float(v[1])));
        break;
      case GradeStage::chroma:
        if (gfx::kernel(kernels::cc_chroma))
          g.take(g.general(kernels::cc_chroma, gfx::roiFixed(e), {g.p.clampedToExtent(), v[0], Vec4{v[1], v[2], 0, 0}}));
        break;
      case GradeStage::holo:
        if (gfx::kernel(kernels::cc_holo))
          g.take(g.color(kernels::cc_holo, {g.p, v[0], t, Vec4{driftX, driftY, 0, 0}, Vec4{e.width, e.height, 0, 0}}));
        break;
      case GradeStage::crackle:
        if (gfx::kernel(kernels::cc_crackle)) g.take(g.color(kernels::cc_crackle, {g.p, v[0], v[1]}));
        break;
      case GradeStage::scanlines:
        if (gfx::kernel(kernels::cc_scanlines)) g.take(g.color(kernels::cc_scanlines, {g.p, v[0], t, v[1]}));
        break;
      case GradeStage::chiaro: {
        if (!gfx::kernel(kernels::cc_chiaro)) break;
        // If this kernel is missing, areaAverage turns the absent picture into black and chiaro
        // still runs, with both means at zero.
        std::optional<Image> lum = g.color(kernels::cc_skinlum, {g.input, g.extentVector});
        // A face vector with a non-finite component (a degenerate detection) counts as none.
        const bool finiteFace =
            face && std::isfinite(face->x) && std::isfinite(face->y) && std::isfinite(face->z) && std::isfinite(face->w);
        Vec4 f = finiteFace ? *face : Vec4{0.5, 0.6, 0.26, 0};
        // One average holds both the mean mask (red) and the mean skin luma (green).
        Image skinAvg = tavelin::areaAverage(lum, e);
        // The same average is passed twice because the kernel takes the mask mean and the luma
        // mean as separate inputs.
        g.take(g.color(kernels::cc_chiaro, {g.p, skinAvg, skinAvg, v[0], g.extentVector, f}));
        break;
      }
      case GradeStage::vignette:
        g.take(gfx::vignetteEffect(g.p, {v[0], v[1]}, float(v[2]), float(v[3]), float(v[4])));
        break;
      case GradeStage::grain:
        if (gfx::kernel(kernels::cc_grain)) g.take(g.color(kernels::cc_grain, {g.p, v[0], v[1], t}));
        break;
    }
  }
  return g.p;
}

}  // namespace tavelin
