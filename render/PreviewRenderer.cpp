// The preview's per-frame draw, its statistics line and the placement helpers.
#include "render/PreviewRenderer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "platform/base/Runtime.h"
#include "platform/base/Text.h"
#include "platform/gfx/Context.h"
#include "render/Chrome.h"

namespace tavelin {

namespace {

const gfx::Image& black() {
  static const gfx::Image b = gfx::Image::color({0, 0, 0, 1});
  return b;
}

// Placed by translating to the origin, scaling by k and moving to (x, y): one resampling. The
// edge pixels are read clamped, so the border does not fade into the black behind it.
gfx::Image placed(const gfx::Image& picture, const gfx::Rect& e, double k, double x, double y) {
  const gfx::Affine t{k, 0, 0, k, x - k * e.x, y - k * e.y};
  // A whole-pixel move resamples nothing: no edge to clamp.
  if (k == 1 && t.tx == std::floor(t.tx) && t.ty == std::floor(t.ty)) return picture.transformed(t);
  return picture.clampedToExtent().transformed(t).cropped({x, y, e.width * k, e.height * k});
}

}  // namespace

double stageShift(double a, double b, double c, double d) {
  const double free = b - a;
  const double p = a <= d + 0.5 ? c + (d - a) / 2 : free / 2;
  double r = 0;
  if (p > 0 && free >= 0) r = std::min(p, free);
  return std::round(r);
}

gfx::Image fillToSize(const gfx::Image& picture, double W, double H) {
  const gfx::Rect e = picture.extent();
  if (!(e.width > 0) || !(e.height > 0) || e.isInfinite()) return picture;
  if (e == gfx::Rect{0, 0, W, H}) return picture;
  const double f = std::max(W / e.width, H / e.height);
  return placed(picture, e, f, -(e.width * f - W) / 2, -(e.height * f - H) / 2).cropped({0, 0, W, H});
}

gfx::Image letterboxOnBlack(const gfx::Image& picture, double W, double H) {
  const gfx::Rect canvas{0, 0, W, H};
  if (picture.extent() == canvas) return picture;
  const gfx::Rect inner = picture.extent().intersection(canvas).integral().intersection(canvas);
  const gfx::Image ground = black().cropped(canvas);
  if (inner.isEmpty()) return ground;
  gfx::Image out = picture.cropped(canvas).composited(ground);
  const gfx::Rect bands[] = {
      {0, 0, W, inner.minY()},
      {0, inner.maxY(), W, H - inner.maxY()},
      {0, inner.minY(), inner.minX(), inner.height},
      {inner.maxX(), inner.minY(), W - inner.maxX(), inner.height},
  };
  for (const gfx::Rect& b : bands)
    if (b.width > 0 && b.height > 0) out = black().cropped(b).composited(out);
  return out.cropped(canvas);
}

PreviewRenderer::PreviewRenderer(std::shared_ptr<FrameBox> box, std::shared_ptr<PreviewRecorder> recorder,
                                 bool usesChrome, Services s)
    : box_(std::move(box)),
      recorder_(std::move(recorder)),
      usesChrome_(usesChrome),
      clock_(s.clock ? std::move(s.clock) : std::function<double()>(base::mediaTime)),
      console_(s.console ? std::move(s.console) : std::function<void(std::string_view)>(base::consoleLine)),
      lastLog_(clock_()) {}

gfx::Image PreviewRenderer::compose(const gfx::Image& source, double W, double H, double pointsHeight) {
  gfx::Image picture = source;
  const double s = pointsHeight > 0 ? H / pointsHeight : 1;
  const Chrome chrome = box_->chrome();
  const Framing framing = box_->framing();
  double Sw = W, Sh = H, B = 0;
  if (usesChrome_) {
    Sw = std::max(W - s * chrome.stageTrailing, 1.0);
    Sh = std::max(H - s * (chrome.stageTop + chrome.stageBottom), 1.0);
    B = s * chrome.stageBottom;
  }
  bool paintChrome = usesChrome_;
  const bool fitted = framing.aspect != FrameAspect::libre || framing.reducedQuarter() % 2 == 1;
  if (!fitted) {
    picture = fillToSize(picture, W, H);
  } else if (const gfx::Rect e = picture.extent(); e.width > 0 && e.height > 0 && H > 0) {
    const double kFull = std::min(W / e.width, H / e.height);
    const double kStage = std::min(Sw / e.width, Sh / e.height);
    // Into the stage, unless that makes it smaller than stageMinScale of its fit in the view.
    const double k = chrome.stageMinScale * kFull <= kStage ? kStage : kFull;
    const double x = stageShift(e.width * k, W, 0, Sw), y = stageShift(e.height * k, H, B, Sh);
    picture = placed(picture, e, k, x, y).cropped({0, 0, W, H});
    // A picture inside the stage leaves the areas under the controls black, without bands.
    paintChrome = usesChrome_ && k != kStage;
  }
  if (paintChrome && pointsHeight > 0) picture = applyChrome(picture, chrome, gfx::Rect{0, 0, W, H}, s);
  return letterboxOnBlack(picture, W, H);
}

bool PreviewRenderer::draw(Drawable& drawable) {
  const DrawableSize d = drawable.size();
  if (d.width <= 0 || d.height <= 0) return false;
  const std::optional<gfx::BitmapView> target = drawable.acquire();
  if (!target) return false;
  const double cpuStart = clock_();
  const double W = d.width, H = d.height;

  // Only a wholly rendered buffer is shown: a buffer of another size (the view changed between
  // the two reads) or a frame that gave up anywhere is handed back, and the last frame stays.
  bool rendered = false;
  double renderStart = cpuStart;
  try {
    gfx::Image picture = box_->renderWithCrossfade();
    // The recorder takes the render before placement, in its own size; what it rendered of it
    // is not rendered again.
    if (recorder_ && recorder_->recording())
      if (std::optional<gfx::Image> taken = recorder_->append(picture, true)) picture = std::move(*taken);
    const gfx::Image frame = compose(picture, W, H, d.pointsHeight);
    renderStart = clock_();
    if (target->width == d.width && target->height == d.height)
      rendered = gfx::Context::shared().render(frame, {0, 0, W, H}, *target);
  } catch (const std::exception&) {
    rendered = false;
  }
  if (!rendered) {
    drawable.discard();
    return false;
  }
  const double end = clock_();
  drawable.present();
  count((end - renderStart) * 1000, (renderStart - cpuStart) * 1000, d.width, d.height);
  return true;
}

PreviewRenderer::Totals PreviewRenderer::totals() const {
  std::lock_guard guard(statsLock_);
  return totals_;
}

void PreviewRenderer::count(double renderMs, double cpuMs, int W, int H) {
  double renderSum, renderMax, cpuSum, elapsed;
  int frames;
  {
    std::lock_guard guard(statsLock_);
    renderSum_ += renderMs;
    renderMax_ = std::max(renderMax_, renderMs);
    cpuSum_ += cpuMs;
    ++frames_;
    ++totals_.frames;
    totals_.recipeMs += cpuMs;
    totals_.renderMs += renderMs;
    const double now = clock_();
    elapsed = now - lastLog_;
    if (!(elapsed > kPreviewStatsSeconds) || frames_ <= 0) return;
    renderSum = renderSum_, renderMax = renderMax_, cpuSum = cpuSum_, frames = frames_;
    renderSum_ = renderMax_ = cpuSum_ = 0;
    frames_ = 0;
    lastLog_ = now;
  }
  // Printed outside the statistics lock, which stays a leaf (the look is behind the box's lock).
  const Look look = box_->look();
  const auto enabled = std::count_if(look.layers.begin(), look.layers.end(), [](const Layer& l) { return l.enabled; });
  const double n = frames;
  console_("tavelin: render " + base::formatFixed(W, 0) + "×" + base::formatFixed(H, 0) + " · " +
           base::formatFixed(renderSum / n, 1) + " ms/fotograma gpu (máx " + base::formatFixed(renderMax, 1) +
           ") · cpu " + base::formatFixed(cpuSum / n, 1) + " ms · " + base::formatFixed(n / elapsed, 0) +
           " fps · «" + look.name + "» · " + std::to_string(enabled) + " capas");
}

}  // namespace tavelin
