// The focus guide: the aimed layer's zone or lights, its show-and-fade, its timeline and the
// key marker's spring.
#include "app/FocusGuide.h"

#include <QDateTime>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/Shell.h"
#include "model/FXTables.h"
#include "render/Luz.h"
#include "studio/Studio.h"

namespace tavelin::app {

namespace {

// Draws an overlay that marks where the aimed layer acts on the picture. Studio signals reach
// lookChanged() and poke(), which refresh a copy of the guided layer, mark the guide as shown for
// a while and run the timers: one repaints while the layer tracks, the other steps the key
// marker's spring. paint() changes none of this state; it works out the picture rectangle and clip
// afresh and hands over to drawFocusZone() or drawLightGizmo(). It does not look at shown_, so
// hiding is left to whoever binds to that property.
constexpr int kFrameMs = 1000 / 30;   // the timeline's shortest interval
constexpr int kSpringFrameMs = 16;
constexpr SpringParameters kKeySpring{0.25, 0.9};
constexpr double kTrackOn = 0.5;
constexpr double kMarkerIntensity = 0.01;
constexpr double kShadowOpacity = 0.45;

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QPointF at(gfx::Point p) { return {p.x, p.y}; }
QRectF rectF(const gfx::Rect& r) { return {r.x, r.y, std::max(0.0, r.width), std::max(0.0, r.height)}; }

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap = Qt::SquareCap) {
  QPen p(colour, width, Qt::SolidLine, cap, Qt::MiterJoin);
  p.setMiterLimit(10);
  return p;
}
QPen dashed(const QColor& colour, double width, double on, double off) {
  QPen p = pen(colour, width, Qt::FlatCap);
  // Qt counts dashes in pen widths, so dividing keeps their length when a shadow pass widens the
  // stroke: 4 on at width 4 becomes 1, which is again 4 units. The width must not be zero.
  p.setDashPattern({on / width, off / width});
  p.setDashOffset(0);
  return p;
}

// A circle of `diameter` centred on c.
QRectF circle(gfx::Point c, double diameter) {
  return {c.x - diameter / 2, c.y - diameter / 2, diameter, diameter};
}

// The guide's drawing and its soft shadow of black at 45 %, radius 1.5: `draw` runs twice, the
// first time with every colour turned into the shadow's and its strokes widened.
template <class Draw>
void withShadow(QPainter& p, const Draw& draw) {
  // With these two passes and the final one, `draw` runs three times. A stroke of width 1 is drawn
  // 4 wide at opacity 0.1575, then 2.5 wide at 0.27, then 1 wide in its own colour. `draw` must
  // pass its colours and widths through the style function for this to work.
  const struct {
    double widen, opacity;
  } passes[] = {{3.0, kShadowOpacity * 0.35}, {1.5, kShadowOpacity * 0.6}};
  for (const auto& pass : passes) draw([&](QColor, double width) { return std::pair(QColor::fromRgbF(0, 0, 0, float(pass.opacity)), width + pass.widen); });
  draw([](QColor colour, double width) { return std::pair(colour, width); });
}

}  // namespace

std::optional<Layer> guidedLayer(const Look& look, const std::optional<Uuid>& focusLayer) {
  if (!focusLayer) return std::nullopt;
  for (const Layer& l : look.layers) {
    if (l.id != *focusLayer) continue;
    // A match that is disabled or of another kind does not end the search.
    if (l.enabled && (l.kind == LayerKind::desenfoque || l.kind == LayerKind::luz)) return l;
  }
  return std::nullopt;
}

gfx::Rect guideClip(const gfx::Rect& r, double w, double h, double stageBottom, double stageTrailing) {
  const double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
  // Intersects the picture with the free part of the stage. With x = -20, width 500, a stage 400
  // wide and a trailing inset of 100, the clip runs from 0 to 300. Without overlap the size is 0,
  // never negative.
  const double x1 = std::min(r.x + r.width, std::max(0.0, w - stageTrailing));
  const double y1 = std::min(r.y + r.height, std::max(0.0, h - stageBottom));
  return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

FocusZone focusZone(const Layer& layer, const gfx::Rect& r) {
  FocusZone z;
  // Lengths scale with the picture's shorter side: a size of 0.2 on 800 × 600 gives a core of 120.
  // The lower limits below keep the outlines from collapsing to nothing.
  const double m = std::min(r.width, r.height);
  z.centre = {r.x + r.width * layer.value("x"), r.y + r.height * layer.value("y")};
  z.core = std::max(layer.value("size") * m, 0.5);
  z.feather = std::max(layer.value("falloff") * m, 1.0);
  z.angle = layer.value("angle") * M_PI / 180;
  z.aspect = std::max(layer.value("aspect"), 0.05);
  z.ellipse = layer.value("shape") > 0.5;
  // From a centre inside the picture no point of it is farther than the diagonal, so a band's
  // lines cross the whole picture at every angle.
  z.reach = std::hypot(r.width, r.height);
  return z;
}

QPainterPath zoneOutline(const FocusZone& zone, double q) {
  QPainterPath path;
  if (zone.ellipse) {
    // The aspect scales only the half-axis across: q = 100 with aspect 0.5 is 100 wide and 200
    // high before the turn.
    path.addEllipse(QRectF(-q * zone.aspect, -q, 2 * q * zone.aspect, 2 * q));
  } else {
    path.moveTo(-zone.reach, -q);
    path.lineTo(zone.reach, -q);
    path.moveTo(-zone.reach, q);
    path.lineTo(zone.reach, q);
  }
  QTransform t;
  // QTransform applies the later call first, so the outline turns about its own centre and then
  // moves. In the other order the centre itself would swing around the stage's origin.
  t.translate(zone.centre.x, zone.centre.y);
  t.rotateRadians(zone.angle);
  return t.map(path);
}

void drawFocusZone(QPainter& p, const FocusZone& zone, const gfx::Rect& clip) {
  p.save();
  p.setClipRect(rectF(clip));
  p.setBrush(Qt::NoBrush);
  const QPainterPath inner = zoneOutline(zone, zone.core);
  const QPainterPath outer = zoneOutline(zone, zone.core + zone.feather);
  withShadow(p, [&](const auto& style) {
    auto [c1, w1] = style(white(0.9), 1.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c1, w1, Qt::FlatCap));
    p.drawPath(inner);
    auto [c2, w2] = style(white(0.55), 1.0);
    p.setPen(dashed(c2, w2, 4, 5));
    p.drawPath(outer);
    auto [c3, w3] = style(white(1), 1.2);
    p.setPen(pen(c3, w3));
    p.drawEllipse(circle(zone.centre, 18));
    auto [c4, w4] = style(white(1), 0.0);
    // The dot asks for width 0, which only a shadow pass makes positive, so just the shadow gets
    // an outline. A QPen of width 0 would still draw a hairline, hence NoPen.
    p.setPen(w4 > 0 ? pen(c4, w4) : Qt::NoPen);
    p.setBrush(c4);
    p.drawEllipse(circle(zone.centre, 3));
    p.setBrush(Qt::NoBrush);
  });
  p.restore();
}

gfx::Point lightPoint(const ParamValues& params, const char* light, const LightAnchor& anchor) {
  const std::string n(light);
  const gfx::Point uv = lightDiscPoint(luzParam(n + ".az", params), luzParam(n + ".el", params));
  // The disc point is in units of the anchor's radius: (0.5, -0.5) with radius 80 around (200,
  // 150) lands at (240, 110).
  return {anchor.centre.x + uv.x * anchor.radius, anchor.centre.y + uv.y * anchor.radius};
}

QColor lightColor(const ParamValues& params, const char* light) {
  const std::string n(light);
  // Non-finite values become 0 first, since clamp would let a NaN through to fromRgbF.
  const auto unit = [](double v) { return float(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0)); };
  return QColor::fromRgbF(unit(luzParam(n + ".r", params)), unit(luzParam(n + ".g", params)),
                          unit(luzParam(n + ".b", params)), 1);
}

void drawLightGizmo(QPainter& p, const ParamValues& params, const LightAnchor& anchor, gfx::Point key,
                    const gfx::Rect& clip) {
  p.save();
  p.setClipRect(rectF(clip));
  const gfx::Point c = anchor.centre;
  const double R = anchor.radius;
  withShadow(p, [&](const auto& style) {
    p.setBrush(Qt::NoBrush);
    auto [c1, w1] = style(white(0.75), 1.0);
    p.setPen(pen(c1, w1));
    p.drawEllipse(circle(c, 2 * R));
    auto [c2, w2] = style(white(0.22), 1.0);
    p.setPen(dashed(c2, w2, 2, 6));
    p.drawEllipse(circle(c, 4 * R));
    auto [c3, w3] = style(white(0.5), 1.0);
    p.setPen(pen(c3, w3, Qt::FlatCap));
    p.drawLine(at(c), at(key));
    for (const char* n : {"f", "r"}) {
      // Written as a negation so that a NaN intensity is skipped too.
      if (!(luzParam(std::string(n) + ".int", params) > kMarkerIntensity)) continue;
      auto [fill, unused] = style(lightColor(params, n), 0.0);
      auto [edge, w] = style(white(1), 1.0);
      p.setBrush(fill);
      p.setPen(pen(edge, w));
      p.drawEllipse(circle(lightPoint(params, n, anchor), 9));
    }
    // Drawn after the line and the other markers so that it lies on top. Its place is the caller's
    // `key`, which may lag behind the parameters, while its colour is read directly from them.
    auto [keyFill, unused] = style(lightColor(params, "k"), 0.0);
    p.setPen(Qt::NoPen);
    p.setBrush(keyFill);
    p.drawEllipse(circle(key, 14));
    auto [ring, wr] = style(white(1), 1.4);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(ring, wr));
    p.drawEllipse(circle(key, 24));
  });
  p.restore();
}

FocusGuideItem::FocusGuideItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
  setEnabled(false);  // never takes input: clicks and drags reach the preview below
  frames_.setInterval(kFrameMs);
  connect(&frames_, &QTimer::timeout, this, [this] {
    // The face can move without any look change, so the spring's target is read again on each
    // frame.
    refreshKey();
    update();
  });
  keyFrames_.setInterval(kSpringFrameMs);
  connect(&keyFrames_, &QTimer::timeout, this, &FocusGuideItem::stepKey);
  keyX_.parameters = keyY_.parameters = kKeySpring;
}

// host_ is a QPointer and turns null when the shell is destroyed, so callers check this result.
Studio* FocusGuideItem::studio() const { return host_ ? &host_->studio() : nullptr; }

void FocusGuideItem::setHost(Shell* host) {
  if (host_ == host) return;
  // Must come before host_ changes, because studio() finds the old studio through it.
  if (Studio* s = studio()) disconnect(s, nullptr, this, nullptr);
  host_ = host;
  Studio* s = studio();
  // Set before hostChanged, which is also the notify signal of `hold`.
  hold_ = s && (s->arguments().has("-snapshot") || s->arguments().has("-holdGuide"));
  emit hostChanged();
  if (!s) return;
  connect(s, &Studio::lookChanged, this, &FocusGuideItem::lookChanged);
  connect(s, &Studio::focusLayerChanged, this, [this] {
    lookChanged();
    poke();
  });
  connect(s, &Studio::focusTickChanged, this, &FocusGuideItem::poke);
  layer_ = guidedLayer(s->look(), s->focusLayer());
  params_ = layer_ ? std::optional(layer_->params) : std::nullopt;
  emit layerChanged();
  refreshKey();
  // Before completion the poke is left to componentComplete(), so setting the host early still
  // shows the guide.
  if (isComponentComplete()) poke();
}

void FocusGuideItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  if (studio()) poke();
}

void FocusGuideItem::lookChanged() {
  Studio* s = studio();
  if (!s) return;
  const bool had = layer_.has_value();
  layer_ = guidedLayer(s->look(), s->focusLayer());
  std::optional<ParamValues> params = layer_ ? std::optional(layer_->params) : std::nullopt;
  // Tells only of a layer appearing or going; a switch between two guided layers is not announced.
  if (had != layer_.has_value()) emit layerChanged();
  // An edit of the guided layer's values (or the layer coming or going) shows the guide.
  if (params != params_) {
    params_ = std::move(params);
    poke();
  }
  updateTimeline();
  refreshKey();
  update();
}

void FocusGuideItem::poke() {
  Studio* s = studio();
  if (!s) return;
  // Numbers this poke so that older waits can tell they are stale. With pokes at 0 s and 1 s, the
  // wait ending at 1.4 s finds a newer number and does nothing; the one ending at 2.4 s hides the
  // guide.
  const int mine = ++tick_;
  if (!shown_) {
    shown_ = true;
    emit shownChanged();
  }
  // Whether the wait ran out or not, only the last poke hides the guide.
  s->mainThread().after(kGuideSeconds, [self = QPointer<FocusGuideItem>(this), mine] {
    // The item may be gone by the time the wait ends, in which case the QPointer is null.
    if (!self || self->tick_ != mine || !self->shown_) return;
    self->shown_ = false;
    emit self->shownChanged();
    self->updateTimeline();
  });
  updateTimeline();
  update();
}

void FocusGuideItem::updateTimeline() {
  const bool follows = layer_ && layer_->value("track") >= kTrackOn && (shown_ || hold_);
  // Starting an active QTimer restarts its interval, so frequent edits would keep pushing the next
  // frame back.
  if (follows && !frames_.isActive()) frames_.start();
  if (!follows) frames_.stop();
}

std::optional<gfx::Rect> FocusGuideItem::pictureRect() const {
  Studio* s = studio();
  if (!s) return std::nullopt;
  const gfx::Rect r = s->imageRect(width(), height());
  // The negated tests also turn away a NaN size.
  if (!(r.width > 0) || !(r.height > 0)) return std::nullopt;
  return r;
}

void FocusGuideItem::stepKey() {
  const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
  // The wall clock can jump: a step back counts as 0, and a long stall as at most 0.1 s.
  const double dt = std::clamp(now - keyStepAt_, 0.0, 0.1);
  keyStepAt_ = now;
  keyX_.step(dt);
  keyY_.step(dt);
  // Only when both axes have settled does the marker snap exactly to its target and the timer
  // stop; refreshKey() starts it again.
  if (keyX_.settled() && keyY_.settled()) {
    keyX_.value = keyX_.target;
    keyY_.value = keyY_.target;
    keyFrames_.stop();
  }
  update();
}

void FocusGuideItem::refreshKey() {
  Studio* s = studio();
  if (!s || !layer_ || layer_->kind != LayerKind::luz) return;
  const std::optional<gfx::Rect> r = pictureRect();
  if (!r) return;
  const gfx::Point key = lightPoint(layer_->params, "k", s->faceAnchor(*layer_, *r));
  // The first placement jumps straight to the point, as there is no earlier position to spring
  // from.
  if (!keyPlaced_) {
    keyPlaced_ = true;
    keyX_.value = keyX_.target = key.x;
    keyY_.value = keyY_.target = key.y;
    return;
  }
  if (key.x == keyX_.target && key.y == keyY_.target) return;
  keyX_.target = key.x;
  keyY_.target = key.y;
  // A spring under way just gets the new target. From rest the step time is reset first, or the
  // idle time would count as the first step.
  if (!keyFrames_.isActive()) {
    keyStepAt_ = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    keyFrames_.start();
  }
}

void FocusGuideItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickPaintedItem::geometryChange(now, before);
  keyPlaced_ = false;  // a new stage size: the marker goes straight to its place
  refreshKey();
}

// Runs while the scene graph syncs (the GUI thread waits): it only reads and draws.
void FocusGuideItem::paint(QPainter* painter) {
  Studio* s = studio();
  if (!s || !layer_) return;
  const std::optional<gfx::Rect> r = pictureRect();
  if (!r) return;
  const Chrome chrome = s->box().chrome();
  const gfx::Rect clip = guideClip(*r, width(), height(), chrome.stageBottom, chrome.stageTrailing);
  painter->setRenderHint(QPainter::Antialiasing);

  if (layer_->kind == LayerKind::desenfoque) {
    // Works on a copy, so the face's values never reach layer_ or the edit check in lookChanged().
    Layer shown = *layer_;
    // While a face moves the zone, its resolved values stand in for the layer's own, whole.
    if (std::optional<ParamValues> resolved = s->box().faces().resolvedParams(shown.id)) shown.params = std::move(*resolved);
    drawFocusZone(*painter, focusZone(shown, *r), clip);
    return;
  }

  // Read again at every drawing, so the lights follow the face.
  const LightAnchor anchor = s->faceAnchor(*layer_, *r);
  // guidedLayer() lets through only two kinds, so this one is luz. The key marker is drawn at its
  // sprung position, the other lights directly from the fresh anchor.
  drawLightGizmo(*painter, layer_->params, anchor, keyMarker(), clip);
}

}  // namespace tavelin::app
