// Pointing at the preview: where the picture lies in the view, where a layer's face anchor sits,
// and what a click writes into the focus zone or the key light of the layer being aimed.
#include <algorithm>
#include <cmath>

#include "model/FXTables.h"
#include "render/Chrome.h"
#include "render/Luz.h"
#include "render/PreviewRenderer.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr double kFaceY = 0.42;          // the default face sits this far down the picture
constexpr double kDefaultFaceSize = 0.3;
constexpr double kFaceWeightForSize = 0.3;
constexpr double kAnchorRadiusFactor = 0.62;
constexpr double kMinAnchorRadius = 40;  // points
constexpr double kMinElevation = -60, kMaxElevation = 85;

// The picture rectangle (top-left origin) of a source of `extent` framed by `f` in a w × h view.
gfx::Rect pictureInView(const gfx::Rect& extent, const Framing& f, const Chrome& chrome, double w, double h) {
  const FrameSize picture = f.cropSize(extent.width, extent.height);
  const FrameSize output = f.outputSize(extent.width, extent.height);
  // Laid out y up from the view's bottom edge, as the renderer places it.
  double scale = 1;
  gfx::Rect out{0, 0, w, h};
  if (output.width > 0 && output.height > 0 && w > 0 && h > 0) {
    if (f.aspect != FrameAspect::libre || f.reducedQuarter() % 2 == 1) {
      const double stageY = chrome.stageBottom;
      const double stageW = std::max(w - chrome.stageTrailing, 1.0);
      const double stageH = std::max(h - chrome.stageTop - chrome.stageBottom, 1.0);
      const double whole = std::min(w / output.width, h / output.height);
      const double stage = std::min(stageW / output.width, stageH / output.height);
      scale = stage < chrome.stageMinScale * whole ? whole : stage;
      const double ow = output.width * scale, oh = output.height * scale;
      out = {stageShift(ow, w, 0, stageW), stageShift(oh, h, stageY, stageH), ow, oh};
    } else {
      scale = std::max(w / output.width, h / output.height);
      const double ow = output.width * scale, oh = output.height * scale;
      out = {(w - ow) / 2, (h - oh) / 2, ow, oh};
    }
  }
  const double bottom = out.y + (output.height - picture.height) / 2 * scale;  // above the band
  const double pw = picture.width * scale, ph = picture.height * scale;
  return {out.x, h - bottom - ph, pw, ph};
}

double valueOr(const ParamValues& p, std::string_view key, double fallback) {
  const auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}

}  // namespace

gfx::Rect Studio::imageRect(double width, double height) const {
  const gfx::Rect extent = sourcePicture().first.extent();
  return pictureInView(extent, box_->framing(), box_->chrome(), width, height);
}

Studio::FaceAnchor Studio::faceAnchor(const Layer& layer, const gfx::Rect& r) const {
  const ParamValues p = box_->faces().resolvedParams(layer.id).value_or(layer.params);
  const double weight = valueOr(p, "fv", 0);
  const double dx = valueOr(p, "fx", 0.5) - 0.5;
  const double dy = valueOr(p, "fy", kFaceY) - kFaceY;
  const double size = weight > kFaceWeightForSize ? valueOr(p, "fh", kDefaultFaceSize) : kDefaultFaceSize;
  return {{r.x + r.width * (0.5 + dx * weight), r.y + r.height * (kFaceY + dy * weight)},
          std::max(std::min(r.width, r.height) * size * kAnchorRadiusFactor, kMinAnchorRadius)};
}

void Studio::aimFocusLayer(double x, double y, double width, double height) {
  if (!focusLayer_ || !std::isfinite(x) || !std::isfinite(y)) return;
  const Layer* target = layer(*focusLayer_);
  if (!target) return;
  const gfx::Rect r = imageRect(width, height);
  if (!(r.width > 0) || !(r.height > 0)) return;
  const Uuid id = target->id;
  if (target->kind == LayerKind::luz) {
    const FaceAnchor anchor = faceAnchor(*target, r);
    const auto [azimuth, elevation] =
        lightAngles((x - anchor.centre.x) / anchor.radius, (y - anchor.centre.y) / anchor.radius);
    editLayer(id, [&](Layer& l) { l.params["k.az"] = std::round(azimuth); });
    editLayer(id, [&](Layer& l) { l.params["k.el"] = std::clamp(std::round(elevation), kMinElevation, kMaxElevation); });
  } else {
    editLayer(id, [&](Layer& l) { l.params["x"] = std::clamp((x - r.x) / r.width, 0.0, 1.0); });
    editLayer(id, [&](Layer& l) { l.params["y"] = std::clamp((y - r.y) / r.height, 0.0, 1.0); });
    // Placing the zone by hand stops it following the face.
    if (const Layer* now = layer(id); now && now->value("track") > 0.5) editLayer(id, [](Layer& l) { l.params["track"] = 0; });
  }
  publish(focusTick_, focusTick_ + 1, &Studio::focusTickChanged);
}

}  // namespace tavelin
