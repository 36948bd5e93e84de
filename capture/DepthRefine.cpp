// Refinement (blurs, face merge, guided filter at half size, detail ratio, mask edge) and the
// packing ring.
#include "capture/DepthRefine.h"

#include <cmath>
#include <new>

#include "platform/gfx/Context.h"
#include "platform/gfx/Filters.h"
#include "platform/gfx/KernelLibrary.h"
#include "render/kernels/KernelList.h"

namespace tavelin {

using gfx::Affine;
using gfx::Arg;
using gfx::Image;
using gfx::Rect;

namespace {

constexpr double kPackSide = 960;
constexpr double kDepthSigma = 1.6;     // grid pixels
constexpr double kFaceSigma = 1.8;      // grid pixels
constexpr double kWideSigma = 0.02;     // of the grid's height
constexpr double kGuideRadius = 0.006;  // of the packed height
constexpr float kGuideEpsilon = 0.0004f;
constexpr double kDetailSigma = 0.012, kBaseSigma = 0.1;  // of the packed shorter side
constexpr double kEdgeLow = 0.2, kEdgeHigh = 0.8;

// Each kernel keeps the answer of its first lookup for the life of the process.
const gfx::ColorKernel* faceKernel() {
  static const gfx::ColorKernel* const k = gfx::kernel(kernels::rl_face);
  return k;
}
const gfx::ColorKernel* ratioKernel() {
  static const gfx::ColorKernel* const k = gfx::kernel(kernels::rl_ratio);
  return k;
}
const gfx::ColorKernel* edgeKernel() {
  static const gfx::ColorKernel* const k = gfx::kernel(kernels::rl_edge);
  return k;
}

bool usable(const Rect& e) {
  return !e.isEmpty() && !e.isInfinite() && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.width) &&
         std::isfinite(e.height);
}

}  // namespace

std::optional<std::pair<double, double>> packedSize(const Rect& e) {
  if (!usable(e)) return std::nullopt;
  const double s = kPackSide / std::max(e.width, e.height);
  const double W = std::round(e.width * s), H = std::round(e.height * s);
  if (!(W >= 1 && H >= 1)) return std::nullopt;
  return std::make_pair(W, H);
}

std::pair<Image, Image> refineDepth(const DepthGeo& geo, const std::optional<Image>& guideHalf, const Rect& R,
                                    const RefineOptions& options, RefineSteps* steps) {
  RefineSteps done;
  const Rect le = geo.low.extent();
  const Image lowC = geo.low.clampedToExtent();
  const Affine T = Affine::scale(R.width / le.width, R.height / le.height);
  const Rect half{0, 0, std::round(R.width * 0.5), std::round(R.height * 0.5)};
  const Affine Hf = Affine::scale(0.5, 0.5);
  // With the guided filter, which runs at half size, the face merge and the detail ratio work
  // there too (the filter keeps no finer detail), and the result is scaled up once.
  const bool guided = guideHalf && options.guide;
  const Affine toWork = guided ? T.then(Hf) : T;
  const Rect work = guided ? half : R;

  Image depth = lowC.gaussianBlurred(kDepthSigma).cropped(le).clampedToExtent().transformed(toWork);

  if (geo.face && faceKernel()) {
    const Rect fe = geo.face->extent();
    const Rect& fr = geo.faceRect;
    const Affine F = Affine::scale(fr.width * R.width / fe.width, fr.height * R.height / fe.height)
                         .then(Affine::translation(fr.minX() * R.width, fr.minY() * R.height));
    const Image faceUp = geo.face->gaussianBlurred(kFaceSigma).cropped(fe).transformed(guided ? F.then(Hf) : F);
    const Arg args[] = {depth, faceUp};
    if (auto merged = gfx::apply(*faceKernel(), work, args)) {
      depth = *merged;
      done.face = true;
    }
  }

  const Image wide = lowC.gaussianBlurred(le.height * kWideSigma).cropped(le).clampedToExtent().transformed(T);

  if (guideHalf) {
    const Image g = guideHalf->clampedToExtent();
    if (guided) {
      const Image input = depth.cropped(half);
      if (auto filtered = gfx::guidedFilter(input, g.cropped(half), float(R.height * kGuideRadius), kGuideEpsilon)) {
        depth = filtered->cropped(half);
        done.guided = true;
        done.guidedExtent = input.extent();
      }
    }
    if (ratioKernel()) {
      // The guide's blurs, taken at half size with half the sigma: the same pictures (the halving
      // blurs less than either) at a quarter of the pixels.
      const double m = std::min(R.width, R.height);
      Image near = g.gaussianBlurred(0.5 * kDetailSigma * m), far = g.gaussianBlurred(0.5 * kBaseSigma * m);
      if (!guided) {
        near = near.transformed(Affine::scale(2, 2));
        far = far.transformed(Affine::scale(2, 2));
      }
      const Arg args[] = {depth, near, far};
      if (auto ratio = gfx::apply(*ratioKernel(), work, args)) {
        depth = *ratio;
        done.ratio = true;
      }
    }
  }
  if (guided) depth = depth.cropped(half).clampedToExtent().transformed(Affine::scale(2, 2));

  if (edgeKernel()) {
    const Arg args[] = {depth, kEdgeLow, kEdgeHigh};
    if (auto edged = gfx::apply(*edgeKernel(), R, args)) {
      depth = *edged;
      done.edge = true;
    }
  }
  if (steps) *steps = done;
  return {depth.clampedToExtent(), wide};
}

std::optional<DepthPacked> PackRing::pack(const DepthGeo& geo, const Image& frame, const RefineOptions& options,
                                          RefineSteps* steps) {
  const Rect e = frame.extent();
  const auto size = packedSize(e);
  if (!size) return std::nullopt;
  const auto [W, H] = *size;
  const double s = kPackSide / std::max(e.width, e.height);
  const Rect R{0, 0, W, H};
  // The guide, which the guided filter and both detail blurs read at half size: made into pixels
  // once, straight from the frame.
  const Rect half{0, 0, std::round(W * 0.5), std::round(H * 0.5)};
  const Image scaled =
      frame.transformed(Affine::translation(-e.minX(), -e.minY()).then(Affine::scale(0.5 * s, 0.5 * s))).cropped(half);
  std::optional<Image> guide;
  try {
    const int gw = int(half.width), gh = int(half.height);
    guide_.resize(size_t(gw) * size_t(gh) * 4);
    const gfx::BitmapView view{guide_.data(), gw, gh, ptrdiff_t(gw) * 16, gfx::PixelFormat::RGBAf, true};
    if (gfx::Context::shared().render(scaled, half, view, gfx::ColorTag::raw))
      guide = Image::fromPixels(view, nullptr, gfx::ColorTag::raw);
  } catch (const std::bad_alloc&) {
  }
  const auto [refined, wide] = refineDepth(geo, guide ? *guide : scaled, R, options, steps);
  const int w = int(W), h = int(H);
  const Image* sources[2] = {&refined, &wide};
  Image images[2];
  std::shared_ptr<std::vector<float>> pixels[2];
  for (int index = 0; index < 2; ++index) {
    const size_t b = size_t(2 * slot_ + index);
    std::shared_ptr<std::vector<float>>& buffer = buffers_[b];
    // A buffer that some picture still holds keeps its pixels: this pass gets a new one.
    if (buffer && (sizes_[b] != std::make_pair(w, h) || buffer.use_count() > 1)) buffer.reset();
    if (!buffer) {
      try {
        buffer = std::make_shared<std::vector<float>>(size_t(w) * size_t(h) * 4);
      } catch (const std::bad_alloc&) {
        return std::nullopt;
      }
      sizes_[b] = {w, h};
    }
    const gfx::BitmapView view{buffer->data(), w, h, ptrdiff_t(w) * 16, gfx::PixelFormat::RGBAf, true};
    if (!gfx::Context::shared().render(sources[index]->cropped(R), R, view, gfx::ColorTag::raw)) return std::nullopt;
    images[index] = Image::fromPixels(view, buffer, gfx::ColorTag::raw);
    pixels[index] = buffer;
  }
  slot_ = 1 - slot_;
  return DepthPacked{images[0], images[1], W, H, pixels[0], pixels[1]};
}

}  // namespace tavelin
