// The grading chain's gates, order and stage numbers, planned without rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "render/GradePlan.h"

namespace tavelin {
namespace {

// Checks the planner by turning small looks into plans and comparing the steps, each a stage with
// an array of numbers. lookWith stores values under each parameter's raw name, resolveLook
// prepares the look, and planGrade combines it with a picture rectangle. Steps are then read by
// index, or through find when a single stage matters. The tables use a 1920×1080 rectangle, where
// the size factor k is 1, so their numbers are unscaled; the last test varies the rectangle to
// check the scaling.
Look lookWith(std::initializer_list<std::pair<Param, double>> values) {
  Look l;
  for (auto [p, v] : values) l.values[std::string(rawValue(p))] = v;
  return l;
}

const gfx::Rect kHD{0, 0, 1920, 1080};

// The planned step of that stage; a step with NaN numbers when the stage is not planned.
GradeStep find(const GradePlan& plan, GradeStage s) {
  for (const auto& step : plan.steps)
    if (step.stage == s) return step;
  GradeStep none{s, {}};
  // NaN equals nothing, so a missing stage fails the caller's comparison, where zeros could match
  // an expected 0 by accident.
  none.v.fill(std::numeric_limits<double>::quiet_NaN());
  return none;
}

TEST(GradePlan, DefaultLookPlansNothing) {
  Look l;
  EXPECT_TRUE(planGrade(*resolveLook(l), kHD).steps.empty());
  l.values["grainSize"] = 3;  // the grain size alone does nothing
  EXPECT_TRUE(planGrade(*resolveLook(l), kHD).steps.empty());
}

TEST(GradePlan, EveryStageRunsOnceInChainOrder) {
  // Sharpness is one signed value: above zero it plans sharpen and below zero soften, so one look
  // cannot hold both stages. That is why soften is left out of the expected list.
  Look l = lookWith({{Param::exposure, 0.1}, {Param::temperature, 0.2}, {Param::highlights, 0.3},
                     {Param::contrast, 0.1}, {Param::hue, 0.1}, {Param::split, 0.5}, {Param::sepia, 0.2},
                     {Param::mono, 0.5}, {Param::fade, 0.2}, {Param::film, 0.5}, {Param::posterize, 0.5},
                     {Param::sfumato, 0.3}, {Param::sharpness, 0.4}, {Param::bloom, 0.2}, {Param::chroma, 0.3},
                     {Param::holo, 0.3}, {Param::crackle, 0.3}, {Param::scanlines, 0.3}, {Param::chiaro, 0.4},
                     {Param::vignette, 0.3}, {Param::grain, 0.3}});
  l.lut = "moonrise";
  GradePlan plan = planGrade(*resolveLook(l), kHD);
  std::vector<GradeStage> want;
  // The expected order comes from the enum's numeric values, so declaration order is chain order
  // and grain must stay last. A new stage placed before grain fails here until the look above
  // switches it on.
  for (int s = 0; s <= int(GradeStage::grain); ++s)
    if (GradeStage(s) != GradeStage::soften) want.push_back(GradeStage(s));
  ASSERT_EQ(plan.steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(plan.steps[i].stage, want[i]) << i;
}

TEST(GradePlan, GatesAndTheirNumbers) {
  struct Case {
    const char* what;
    Look look;
    GradeStage stage;
    std::vector<double> numbers;
  };
  double nan = std::numeric_limits<double>::quiet_NaN();
  Look withLut;
  withLut.lut = "noir";
  Look withHalfLut = withLut;
  withHalfLut.lutAmount = 0.5;
  // Some rows show the scaling: brightness 0.4 becomes 0.1 and contrast -0.2 becomes 0.9. Paint at
  // strength 1 has radius 12, then 2·12 + 2 = 26 and 2.2·12 + 2 = 28.4. The positive highlight is
  // worked out in float because a double 0.81 would miss the float result by more than the 1e-9
  // tolerance.
  Case cases[] = {
      {"exposure", lookWith({{Param::exposure, -0.4}}), GradeStage::exposure, {-0.6}},
      {"tint alone", lookWith({{Param::tint, 0.5}}), GradeStage::temperatureTint, {6500, 0, 6500, 30}},
      {"warmth", lookWith({{Param::temperature, -0.2}}), GradeStage::temperatureTint, {5800, 0, 6500, 0}},
      {"negative highlights", lookWith({{Param::highlights, -0.4}}), GradeStage::highlightsShadows, {10, 0, 0.6, 0}},
      {"positive highlights", lookWith({{Param::highlights, 0.5}}), GradeStage::highlightsShadows,
       {10, 0, 1, double(0.75f + 0.12f * 0.5f)}},
      {"shadows", lookWith({{Param::shadows, 0.3}}), GradeStage::highlightsShadows, {10, 0.3, 1, 0}},
      {"colour controls", lookWith({{Param::brightness, 0.4}, {Param::contrast, -0.2}, {Param::saturation, 0.5}}),
       GradeStage::colorControls, {1.5, 0.1, 0.9}},
      {"hue", lookWith({{Param::hue, -0.5}}), GradeStage::hue, {-std::numbers::pi / 2}},
      {"split", lookWith({{Param::split, 0.35}}), GradeStage::split, {0.35, 90}},
      {"lut at full strength", withLut, GradeStage::lut, {1}},
      {"lut at half", withHalfLut, GradeStage::lut, {0.5}},
      {"negative vibrance", lookWith({{Param::vibrance, -0.3}}), GradeStage::grade, {-0.3, 0, 0}},
      {"skin and film", lookWith({{Param::skin, 0.6}, {Param::film, 1}}), GradeStage::grade, {0, 0.6, 1}},
      {"paint", lookWith({{Param::posterize, 1}}), GradeStage::paint, {1, 12, 26, 28.4}},
      {"small paint", lookWith({{Param::posterize, 0.1}}), GradeStage::paint, {0.1, 4.8, 11.6, 12.56}},
      {"sfumato", lookWith({{Param::sfumato, 0.5}}), GradeStage::sfumato, {0.5, 7}},
      {"sharpen", lookWith({{Param::sharpness, 0.5}}), GradeStage::sharpen, {0.6, 2}},
      {"soften", lookWith({{Param::sharpness, -0.5}}), GradeStage::soften, {2}},
      {"bloom", lookWith({{Param::bloom, 0.5}}), GradeStage::bloom, {19, 0.45}},
      {"chroma", lookWith({{Param::chroma, 0.3}}), GradeStage::chroma, {0.3, 960, 540}},
      {"crackle", lookWith({{Param::crackle, 0.3}}), GradeStage::crackle, {0.3, 38}},
      {"scanlines", lookWith({{Param::scanlines, 0.65}}), GradeStage::scanlines, {0.65, 2.5}},
      {"vignette", lookWith({{Param::vignette, 0.5}}), GradeStage::vignette, {960, 540, 0.62 * 1920, 0.45, 0.6}},
      {"grain, stored size", lookWith({{Param::grain, 0.5}, {Param::grainSize, 2}}), GradeStage::grain, {0.5, 2}},
      {"grain, default size", lookWith({{Param::grain, 0.5}}), GradeStage::grain, {0.5, 1.5}},
  };
  for (const auto& c : cases) {
    GradePlan plan = planGrade(*resolveLook(c.look), kHD);
    // Exactly one step means the setting woke no other stage, and it makes index 0 below valid.
    ASSERT_EQ(plan.steps.size(), 1u) << c.what;
    EXPECT_EQ(plan.steps[0].stage, c.stage) << c.what;
    // Just the numbers listed in a row are compared, so later entries of v may hold anything.
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      if (std::isnan(c.numbers[i]))
        EXPECT_TRUE(std::isnan(plan.steps[0].v[i])) << c.what;
      else
        EXPECT_NEAR(plan.steps[0].v[i], c.numbers[i], 1e-9) << c.what << " number " << i;
    }
  }
}

TEST(GradePlan, UpwardParametersNeedAPositiveValue) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (Param p : {Param::split, Param::sepia, Param::mono, Param::fade, Param::skin, Param::film, Param::posterize,
                  Param::sfumato, Param::bloom, Param::chroma, Param::holo, Param::crackle, Param::scanlines,
                  Param::chiaro, Param::vignette, Param::grain}) {
    // NaN fails every ordered comparison, so a gate must ask whether the value is above zero;
    // asking whether it is at or below zero would let NaN through.
    for (double x : {-0.5, nan})
      EXPECT_TRUE(planGrade(*resolveLook(lookWith({{p, x}})), kHD).steps.empty()) << rawValue(p) << " " << x;
  }
  // Sharpness stands apart from the list because its negative values are meaningful; NaN must
  // still plan neither of its stages.
  EXPECT_TRUE(planGrade(*resolveLook(lookWith({{Param::sharpness, nan}})), kHD).steps.empty());
}

TEST(GradePlan, SizeFactorFollowsTheLongerSide) {
  struct Case {
    gfx::Rect e;
    double k;
  } cases[] = {{{0, 0, 1920, 1080}, 1}, {{0, 0, 1080, 1920}, 1}, {{0, 0, 3840, 2160}, 2},
               {{0, 0, 320, 240}, 1.0 / 6}, {{-100, 50, 960, 540}, 0.5}};
  // k is the longer side over 1920, so 320×240 gives 320 / 1920 = 1/6. It is filled in even when
  // the plan has no steps.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(planGrade(*resolveLook(Look{}), c.e).k, c.k);

  // 4K: the negative sharpness blurs with radius 4.
  EXPECT_DOUBLE_EQ(find(planGrade(*resolveLook(lookWith({{Param::sharpness, -0.5}})), {0, 0, 3840, 2160}), GradeStage::soften).v[0], 4);
  // Grain size is max(0.25, k) · grainSize: 0.375 on a small picture.
  EXPECT_DOUBLE_EQ(find(planGrade(*resolveLook(lookWith({{Param::grain, 0.3}})), {0, 0, 320, 240}), GradeStage::grain).v[1], 0.375);
  // Paint radius never drops below 2; tape lines never below 1.5.
  const gfx::Rect tiny{0, 0, 192, 108};
  // The longer side of 192 gives k = 0.1, and 12 · 0.1 = 1.2 is raised to the floor of 2.
  EXPECT_DOUBLE_EQ(find(planGrade(*resolveLook(lookWith({{Param::posterize, 1}})), tiny), GradeStage::paint).v[1], 2);
  EXPECT_DOUBLE_EQ(find(planGrade(*resolveLook(lookWith({{Param::scanlines, 1}})), tiny), GradeStage::scanlines).v[1], 1.5);
  // Centres follow the extent's origin.
  const GradeStep chroma = find(planGrade(*resolveLook(lookWith({{Param::chroma, 1}})), {-100, 50, 960, 540}), GradeStage::chroma);
  // The centre is -100 + 960 / 2 = 380 across and 50 + 540 / 2 = 320 up.
  EXPECT_DOUBLE_EQ(chroma.v[1], 380);
  EXPECT_DOUBLE_EQ(chroma.v[2], 320);
}

}  // namespace
}  // namespace tavelin
