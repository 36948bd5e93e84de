// The framing in force: its change handler (the frame holder, the look's own framing and the
// delayed save of the setting "framing") and the choice of the first framing at start-up.
#include <QByteArray>

#include <algorithm>
#include <cmath>

#include "model/LookCoding.h"
#include "studio/Studio.h"

namespace tavelin {

namespace {

constexpr double kFramingSaveSeconds = 0.6;
constexpr double kMaxZoom = 8;
constexpr double kMaxStraighten = 45;

double held(double v, double lower, double upper, double fallback) {
  return std::isfinite(v) ? std::clamp(v, lower, upper) : fallback;
}

}  // namespace

// Zoom 1 to 8, pans -1 to 1, quarter turns 0 to 3, straighten -45 to 45 degrees; a value
// that is not a finite number takes the identity's.
Framing heldFraming(Framing f) {
  f.zoom = held(f.zoom, 1, kMaxZoom, 1);
  f.panX = held(f.panX, -1, 1, 0);
  f.panY = held(f.panY, -1, 1, 0);
  f.quarter = f.reducedQuarter();
  f.straighten = held(f.straighten, -kMaxStraighten, kMaxStraighten, 0);
  return f;
}

void Studio::setFraming(const Framing& framing) {
  const Framing previous = framing_;
  publish(framing_, framing, &Studio::framingChanged);
  framingDidChange(previous);
}

void Studio::framingDidChange(const Framing& previous) {
  if (framing_ == previous) return;
  box_->setFraming(framing_);
  if (look_.framing && *look_.framing != framing_) {
    Look next = look_;
    next.framing = framing_;
    setLook(next);
  }
  if (framingIsScripted_) return;
  saveFramingLater();
}

// A burst of changes writes the setting once, 0.6 s after the last one.
void Studio::saveFramingLater() {
  const int64_t tick = ++framingSaveTick_;
  main_->after(kFramingSaveSeconds, [this, weak = life(), tick] {
    if (weak.expired() || tick != framingSaveTick_) return;
    std::string json;
    try {
      json = encodeFraming(framing_);
    } catch (const std::exception&) {
      return;  // a framing JSON cannot hold is not stored
    }
    const auto defaults = settings();
    defaults->setValue("framing", QByteArray::fromStdString(json));
    defaults->sync();
  });
}

void Studio::chooseFraming() {
  if (const std::optional<std::string> text = args_.value("-framing")) {
    framingIsScripted_ = true;
    setFraming(heldFraming(Framing::parse(*text)));
  } else if (args_.has("-snapshot")) {
    framingIsScripted_ = true;
  } else {
    const QByteArray stored = settings()->value("framing").toByteArray();
    if (stored.isEmpty()) return;
    try {
      setFraming(heldFraming(decodeFraming(stored.toStdString())));
    } catch (const std::exception&) {
      // An undecodable setting leaves the identity.
    }
  }
}

}  // namespace tavelin
