// The spring's closed-form steps against a plain fine-grained integration of the same motion,
// and the pulse the photo button plays at each shot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <numbers>

#include "app/Easing.h"
#include "app/Spring.h"

namespace tavelin::app {
namespace {

// The naive twin: semi-implicit Euler steps of 10 µs on x'' = -k (x - target) - c x'.
SpringMotion integrated(SpringMotion m, double seconds) {
  const double w0 = 2 * std::numbers::pi / m.parameters.response;
  const double k = w0 * w0, c = 2 * m.parameters.dampingFraction * w0;
  const double h = 1e-5;
  for (double t = 0; t < seconds - h / 2; t += h) {
    m.velocity += (-k * (m.value - m.target) - c * m.velocity) * h;
    m.value += m.velocity * h;
  }
  return m;
}

TEST(Spring, ClosedFormStepsFollowTheIntegratedMotion) {
  struct Case {
    const char* name;
    SpringParameters p;
    double from, velocity, to;
  };
  const Case cases[] = {
      {"panel", {0.4, 0.88}, 0, 0, 1},     {"shutter", {0.35, 0.6}, 0.88, 0, 1},
      {"critical", {0.3, 1.0}, 1, 2, 0},   {"overdamped", {0.5, 1.6}, 0, -3, 1},
      {"undamped-ish", {0.2, 0.05}, 0, 0, 340},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpringMotion exact{c.p, c.from, c.velocity, c.to};
    SpringMotion naive = exact;
    double elapsed = 0;
    // Frames of uneven length, as a busy window gives them.
    for (double dt : {0.016, 0.033, 0.008, 0.050, 0.016, 0.1}) {
      exact.step(dt);
      elapsed += dt;
      const SpringMotion twin = integrated(naive, elapsed);
      const double scale = std::max(1.0, std::abs(c.to - c.from));
      EXPECT_NEAR(exact.value, twin.value, 2e-3 * scale) << "at " << elapsed;
    }
  }
}

TEST(Spring, SettlesOnItsTargetAndKeepsItsSpeedWhenRetargeted) {
  SpringMotion m{{0.4, 0.88}, 0, 0, 1};
  m.step(0.05);
  const double speed = m.velocity;
  ASSERT_GT(speed, 0);
  m.target = 0;  // turned back mid-way: the motion carries on a moment before it turns
  m.step(0.001);
  EXPECT_GT(m.velocity, 0.5 * speed);
  m.step(5);
  EXPECT_EQ(m.value, 0);
  EXPECT_EQ(m.velocity, 0);
  EXPECT_TRUE(m.settled());
}

TEST(Spring, ShellSpringsComeFromOneTable) {
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::panel).response, 0.4);
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::panel).dampingFraction, 0.88);
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::tile).response, 0.28);
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::tile).dampingFraction, 0.92);
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::recordMark).response, 0.22);
  EXPECT_DOUBLE_EQ(springParameters(SpringKind::shutter).dampingFraction, 0.6);
  Spring spring;
  spring.setKind(Spring::Kind::Reset);
  EXPECT_DOUBLE_EQ(spring.response(), 0.25);
  EXPECT_DOUBLE_EQ(spring.dampingFraction(), 0.85);
}

// Each shot: from rest at full size, a quick dip to 0.88 and a spring back to full size.
TEST(Spring, PulseDipsFromRestAndSpringsBack) {
  Spring s;
  s.setKind(Spring::Kind::Shutter);
  s.setValue(1);
  s.setTarget(1);
  EXPECT_FALSE(s.running());
  s.pulse(0.88, 0.07);
  EXPECT_TRUE(s.running());
  double lowest = 1, at = 0, t = 0;
  std::vector<double> values;
  while (t < 1.5) {
    s.advance(1.0 / 120);
    t += 1.0 / 120;
    values.push_back(s.value());
    if (s.value() < lowest) {
      lowest = s.value();
      at = t;
    }
  }
  EXPECT_NEAR(lowest, 0.88, 2e-3);
  EXPECT_NEAR(at, 0.07, 1.0 / 120);
  EXPECT_EQ(s.value(), 1);
  EXPECT_FALSE(s.running());
  // The way back overshoots a little (damping 0.6): the shot visibly springs.
  EXPECT_GT(*std::max_element(values.begin(), values.end()), 1.005);
}

TEST(Easing, CurvesRunFromZeroToOneAndEaseOutLeadsEaseIn) {
  for (const BezierCurve& c : {kEaseOut, kEaseIn, kEaseInOut}) {
    EXPECT_EQ(c.at(0), 0);
    EXPECT_EQ(c.at(1), 1);
    double last = 0;
    for (double t = 0.05; t < 1; t += 0.05) {
      EXPECT_GT(c.at(t), last);
      last = c.at(t);
    }
  }
  EXPECT_GT(kEaseOut.at(0.3), 0.3);
  EXPECT_LT(kEaseIn.at(0.3), 0.3);
  EXPECT_NEAR(kEaseInOut.at(0.5), 0.5, 1e-6);
}

}  // namespace
}  // namespace tavelin::app
