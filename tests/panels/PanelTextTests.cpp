// The panels' value texts, the thin slider's mapping and snapping, and the logarithmic zoom track.
#include <gtest/gtest.h>

#include <cmath>

#include "panels/PanelText.h"

namespace tavelin::panels {
namespace {

TEST(ParamValueText, FollowsEachParametersRule) {
  struct Case {
    Param p;
    double v;
    const char* text;
  };
  const Case cases[] = {
      {Param::exposure, 0.125, "+13"},       {Param::exposure, -0.5, "\u221250"},
      {Param::exposure, 0.004, "0"},         {Param::exposure, 0.005, "+1"},
      {Param::exposure, -0.005, "\u22121"},  {Param::exposure, -0.004, "0"},
      {Param::hue, 1, "+100"},               {Param::grainSize, 1.5, "1.5"},
      {Param::grainSize, 2, "2.0"},          {Param::fade, 0.3, "30"},
      {Param::crackle, 0, "0"},              {Param::vignette, 1, "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatParamValue(c.p, c.v), c.text) << int(c.p) << " " << c.v;
}

TEST(ParamValueText, RowsSpanThePanelsRanges) {
  EXPECT_TRUE(rowSpec(Param::exposure).bipolar);
  EXPECT_FALSE(rowSpec(Param::film).bipolar);
  EXPECT_EQ(rowSpec(Param::grainSize).lower, 0.5);
  EXPECT_EQ(rowSpec(Param::grainSize).upper, 4);
  EXPECT_EQ(neutralValue(Param::grainSize), 1.5);
  EXPECT_EQ(neutralValue(Param::temperature), 0);
}

TEST(ZoomText, RoundsToTenthsWithADecimalComma) {
  const std::pair<double, const char*> cases[] = {
      {1.25, "1,3\u00D7"}, {0.75, "0,8\u00D7"}, {1, "1\u00D7"},   {1.04, "1\u00D7"},
      {2, "2\u00D7"},      {8, "8\u00D7"},      {2.96, "3\u00D7"}, {1.5, "1,5\u00D7"},
  };
  for (const auto& [zoom, text] : cases) EXPECT_EQ(zoomText(zoom), text) << zoom;
}

TEST(LUTTexts, ShownNameAndAmount) {
  EXPECT_EQ(shownLUTName("film-look-warm"), "film look warm");
  EXPECT_EQ(percentText(1), "100");
  EXPECT_EQ(percentText(0.5), "50");
}

TEST(ThinSlider, MapsThePointerAndSnapsNearZero) {
  struct Case {
    double x, lower, upper;
    bool bipolar;
    double value;
  };
  const double w = 200;
  const Case cases[] = {
      {-30, -1, 1, true, -1},       // beyond the leading end: the bound, however far
      {0, 0, 1, false, 0},
      {500, -1, 1, true, 1},        // beyond the trailing end
      {200, 0.5, 4, false, 4},
      {50, 0, 1, false, 0.25},
      {103, -1, 1, true, 0},        // 0.03 is within 2 % of the span of 0
      {97, -1, 1, true, 0},
      {104, -1, 1, true, 0.04},     // exactly 0.04 is not
      {2, 0, 1, false, 0.01},       // a slider that is not bipolar never snaps
      {100, -45, 45, true, 0},
      {101, -45, 45, true, 0},      // 0.45° is within 1.8° of 0
  };
  for (const Case& c : cases)
    EXPECT_NEAR(sliderValueAt(c.x, w, c.lower, c.upper, c.bipolar), c.value, 1e-12) << c.x << " " << c.lower;
  EXPECT_EQ(sliderValueAt(103, w, -1, 1, true), 0.0);  // exactly 0, not a tiny number
}

TEST(ThinSlider, FillRunsFromTheCentreOrTheLeadingEnd) {
  const double w = 200;
  const auto right = sliderFill(0.5, w, -1, 1, true);
  EXPECT_DOUBLE_EQ(right.x, 100);
  EXPECT_DOUBLE_EQ(right.width, 50);
  const auto left = sliderFill(-0.5, w, -1, 1, true);
  EXPECT_DOUBLE_EQ(left.x, 50);
  EXPECT_DOUBLE_EQ(left.width, 50);
  const auto plain = sliderFill(0.25, w, 0, 1, false);
  EXPECT_DOUBLE_EQ(plain.x, 0);
  EXPECT_DOUBLE_EQ(plain.width, 50);
  // A value outside the range is not clamped: the knob leaves the track.
  EXPECT_DOUBLE_EQ(sliderKnobX(1.5, w, 0, 1), 300);
}

TEST(ZoomTrack, EndsAndInsidePositions) {
  const ZoomTrack flat{1};
  EXPECT_DOUBLE_EQ(flat.position(1), 0);
  EXPECT_DOUBLE_EQ(flat.position(8), 1);
  EXPECT_DOUBLE_EQ(flat.zoomAt(0), 1);
  EXPECT_NEAR(flat.zoomAt(1), 8, 1e-12);
  const ZoomTrack wide{0.5};
  EXPECT_GT(wide.position(1), 0);
  EXPECT_LT(wide.position(1), 1);
  EXPECT_DOUBLE_EQ(wide.position(0.3), 0);  // below the minimum reads as the left end
  EXPECT_DOUBLE_EQ(wide.position(0.5), 0);
}

// A position written and read again is the same position whatever the source's smallest zoom:
// both directions use one lower bound.
TEST(ZoomTrack, ReadsBackWhatItWrites) {
  for (double minZoom : {1.0, 0.5, 0.7})
    for (double p : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      const ZoomTrack track{minZoom};
      EXPECT_NEAR(track.position(track.zoomAt(p)), p, 1e-12) << minZoom << " " << p;
    }
}

}  // namespace
}  // namespace tavelin::panels
