// What the framing controls, shortcuts and gestures do to the framing: turns, flips, straighten,
// zoom and its limits, aspect, pan, reset, the look's own framing, and the hint over the stage.
#include <algorithm>
#include <cmath>

#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr double kMaxZoom = 8;
constexpr double kZoomSnap = 0.03;        // this close to 1 is exactly 1
constexpr double kUnzoomed = 1.0001;      // at or below: the picture cannot move along a full axis
constexpr double kMaxStraighten = 45;
constexpr double kLevelSnap = 0.6;        // degrees below which straighten is level
constexpr double kHintSeconds = 0.9;

// The whole picture fits in the view (a fixed aspect or a sideways turn); else it fills the view.
bool fitsView(const Framing& f) { return f.aspect != FrameAspect::libre || f.reducedQuarter() % 2 == 1; }

}  // namespace

void Studio::changeFraming(const std::function<void(Framing&)>& edit) {
  Framing next = framing_;
  edit(next);
  setFraming(next);
}

std::pair<gfx::Image, bool> Studio::sourcePicture() const {
  if (box_->useTest()) {
    if (std::optional<gfx::Image> frame = box_->testFrame()) return {*frame, false};
    return {box_->testPattern(), false};
  }
  if (std::optional<gfx::Image> picture = box_->camera()) return {*picture, true};
  return {box_->waiting(), false};
}

void Studio::rotateQuarter(int64_t n) {
  // Two's complement keeps the two low bits right for negative sums too.
  changeFraming([n](Framing& f) { f.quarter = (f.reducedQuarter() + n) & 3; });
  showFramingHint(std::to_string(framing_.reducedQuarter() * 90) + "°");
}

void Studio::toggleFlipH() {
  changeFraming([](Framing& f) { f.flipH = !f.flipH; });
}

void Studio::toggleFlipV() {
  changeFraming([](Framing& f) { f.flipV = !f.flipV; });
}

void Studio::toggleLetterbox() {
  changeFraming([](Framing& f) { f.letterbox = !f.letterbox; });
}

void Studio::setStraighten(double degrees, bool hint) {
  if (std::isnan(degrees)) return;
  double angle = std::clamp(degrees, -kMaxStraighten, kMaxStraighten);
  if (std::abs(angle) < kLevelSnap) angle = 0;
  changeFraming([angle](Framing& f) { f.straighten = angle; });
  if (hint) showFramingHint(signedDegreesText(framing_.straighten));
}

double Studio::minZoom() const {
  if (useTestSource_ || !cameraActive_) return 1;
  return std::min(lenses_.empty() ? 1.0 : lenses_.front(), 1.0);
}

void Studio::setZoom(double zoom, bool hint) {
  if (std::isnan(zoom)) return;
  double z = std::min(std::max(zoom, minZoom()), kMaxZoom);
  if (std::abs(z - 1) <= kZoomSnap) z = 1;
  Framing next = framing_;
  next.zoom = z;
  if (z <= kUnzoomed) {
    // Zoomed out, an axis may have nowhere left to go: it is centred, by the same rule a pan uses.
    const FramingGeometry g = next.geometry(sourcePicture().first.extent(), 1);
    if (!hasPanTravel(g.travel.x)) next.panX = 0;
    if (!hasPanTravel(g.travel.y)) next.panY = 0;
  }
  setFraming(next);
  if (hint) showFramingHint(zoomText(framing_.zoom));
}

void Studio::setAspect(FrameAspect aspect) {
  changeFraming([aspect](Framing& f) { f.aspect = aspect; });
}

void Studio::pan(double dx, double dy, double width, double height) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(dx) || !std::isfinite(dy)) return;
  const auto [picture, isCamera] = sourcePicture();
  const double zoom = effectiveZoom(box_->framing().zoom, isCamera ? std::optional(box_->cameraZoom()) : std::nullopt);
  const FramingGeometry g = framing_.geometry(picture.extent(), zoom);
  const double sx = width / g.outputSize.width, sy = height / g.outputSize.height;
  const double scale = fitsView(framing_) ? std::min(sx, sy) : std::max(sx, sy);
  // View points are y down, output units y up.
  changeFraming([&](Framing& f) { f.panBy(dx / scale, -dy / scale, g); });
}

void Studio::resetFraming() { setFraming(Framing::identity()); }

bool Studio::lookKeepsFraming() const { return look_.framing.has_value(); }

void Studio::setLookKeepsFraming(bool keep) {
  Look next = look_;
  next.framing = keep ? std::optional(framing_) : std::nullopt;
  setLook(next);
}

void Studio::showFramingHint(const std::string& text) {
  if (framingHint_ != text) publish(framingHint_, OptionalText(text), &Studio::framingHintChanged);
  // Only the latest call takes the hint away: it stays while gestures keep coming.
  const int64_t tick = ++hintTick_;
  main_->after(kHintSeconds, [this, weak = life(), tick] {
    if (!weak.expired() && tick == hintTick_) publish(framingHint_, OptionalText(), &Studio::framingHintChanged);
  });
}

}  // namespace tavelin
