// The damped spring: closed-form motion of a unit mass, the shell's table of springs, and the
// QML object that steps it on the animation clock.
#include "app/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/Easing.h"

namespace tavelin::app {

namespace {

constexpr SpringRow kSprings[] = {
    {SpringKind::panel, {0.4, 0.88}},       // the side panel opening and closing
    {SpringKind::tile, {0.28, 0.92}},       // a look tile's border, scale and opacity
    {SpringKind::reset, {0.25, 0.85}},      // framing reset, layer list edits, look selection
    {SpringKind::recordMark, {0.22, 0.85}}, // the record button's circle turning into a square
    {SpringKind::shutter, {0.35, 0.6}},     // the photo button springing back after a shot
    {SpringKind::strip, {0.35, 0.85}},      // the look strip recentring its selection
    {SpringKind::custom, {0.4, 0.88}},
};
static_assert(std::size(kSprings) == size_t(SpringKind::custom) + 1);
constexpr bool rowsFollowKinds() {
  for (size_t i = 0; i < std::size(kSprings); ++i)
    if (size_t(kSprings[i].kind) != i) return false;
  return true;
}
static_assert(rowsFollowKinds(), "one row per kind, in the enumeration's order");

constexpr double kSettleDistance = 1e-4;
constexpr double kSettleSpeed = 1e-3;
// A frame longer than this (a stalled window) is taken as this long: the motion resumes instead
// of jumping to its end.
constexpr double kLongestFrame = 0.1;

}  // namespace

std::span<const SpringRow> springTable() { return kSprings; }
SpringParameters springParameters(SpringKind kind) { return kSprings[size_t(kind)].parameters; }

void SpringMotion::step(double t) {
  if (!(t > 0)) return;
  const double response = std::max(parameters.response, 1e-3);
  const double zeta = std::max(parameters.dampingFraction, 0.0);
  const double w0 = 2 * std::numbers::pi / response;
  const double a = value - target;
  const double v = velocity;
  double x = 0, vx = 0;
  if (zeta < 1 - 1e-9) {
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    const double b = (v + zeta * w0 * a) / wd;
    const double e = std::exp(-zeta * w0 * t);
    const double c = std::cos(wd * t), s = std::sin(wd * t);
    x = e * (a * c + b * s);
    vx = e * ((b * wd - zeta * w0 * a) * c - (a * wd + zeta * w0 * b) * s);
  } else if (zeta <= 1 + 1e-9) {
    const double e = std::exp(-w0 * t);
    const double k = v + w0 * a;
    x = (a + k * t) * e;
    vx = (k - w0 * (a + k * t)) * e;
  } else {
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w0 * (zeta - root), r2 = -w0 * (zeta + root);
    const double c2 = (v - r1 * a) / (r2 - r1), c1 = a - c2;
    x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    vx = r1 * c1 * std::exp(r1 * t) + r2 * c2 * std::exp(r2 * t);
  }
  value = target + x;
  velocity = vx;
  if (settled()) {
    value = target;
    velocity = 0;
  }
}

bool SpringMotion::settled() const {
  return std::abs(value - target) < kSettleDistance && std::abs(velocity) < kSettleSpeed;
}

// Runs for as long as the spring moves, on the animation clock of the GUI thread (the window's
// frame clock while a window renders).
class Spring::Driver final : public QAbstractAnimation {
 public:
  explicit Driver(Spring* spring) : QAbstractAnimation(spring), spring_(spring) {}
  int duration() const override { return -1; }
  void restartClock() { last_ = -1; }

 protected:
  void updateCurrentTime(int ms) override {
    if (last_ < 0 || ms < last_) last_ = ms;
    const double seconds = std::min((ms - last_) / 1000.0, kLongestFrame);
    last_ = ms;
    spring_->advance(seconds);
  }

 private:
  Spring* spring_;
  int last_ = -1;
};

Spring::Spring(QObject* parent) : QObject(parent), driver_(new Driver(this)) {
  motion_.parameters = springParameters(SpringKind::custom);
}

Spring::~Spring() = default;

void Spring::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  motion_.parameters = springParameters(SpringKind(int(kind)));
  emit kindChanged();
  emit parametersChanged();
}

void Spring::setResponse(double seconds) {
  if (seconds == motion_.parameters.response || !(seconds > 0)) return;
  motion_.parameters.response = seconds;
  emit parametersChanged();
}

void Spring::setDampingFraction(double fraction) {
  if (fraction == motion_.parameters.dampingFraction || !(fraction >= 0)) return;
  motion_.parameters.dampingFraction = fraction;
  emit parametersChanged();
}

void Spring::setTarget(double target) {
  if (target == motion_.target || !std::isfinite(target)) return;
  motion_.target = target;
  emit targetChanged();
  startDriver();
}

void Spring::setValue(double value) {
  if (!std::isfinite(value)) return;
  const double before = motion_.value;
  ease_.reset();
  motion_.value = value;
  motion_.velocity = 0;
  publishValue(before);
  startDriver();
}

bool Spring::running() const { return driver_->state() == QAbstractAnimation::Running; }

void Spring::pulse(double to, double seconds) {
  if (!std::isfinite(to)) return;
  ease_ = Ease{motion_.value, to, std::max(seconds, 0.0), 0};
  motion_.velocity = 0;
  startDriver();
}

void Spring::advance(double seconds) {
  const double before = motion_.value;
  if (ease_) {
    ease_->elapsed += seconds;
    const double t = ease_->seconds > 0 ? std::min(ease_->elapsed / ease_->seconds, 1.0) : 1.0;
    motion_.value = ease_->from + (ease_->to - ease_->from) * easeOut(t);
    if (t >= 1) {
      // The spring takes over from the end of the ease, at rest.
      const double rest = ease_->elapsed - ease_->seconds;
      ease_.reset();
      motion_.velocity = 0;
      motion_.step(rest);
    }
  } else {
    motion_.step(seconds);
  }
  publishValue(before);
  if (!ease_ && motion_.value == motion_.target && motion_.velocity == 0) startDriver();
}

// Runs the animation clock while there is motion, and stops it at rest.
void Spring::startDriver() {
  const bool moving = ease_ || motion_.value != motion_.target || motion_.velocity != 0;
  if (moving && driver_->state() != QAbstractAnimation::Running) {
    driver_->restartClock();
    driver_->start();
  } else if (!moving) {
    driver_->stop();
  }
  if (moving != wasRunning_) {
    wasRunning_ = moving;
    emit runningChanged();
  }
}

void Spring::publishValue(double before) {
  if (motion_.value != before) emit valueChanged();
}

}  // namespace tavelin::app
