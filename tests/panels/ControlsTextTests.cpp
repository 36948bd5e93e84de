// The layer controls' arithmetic: the chip flow's measure and placement, the effect and banknote
// value texts, integer rounding, the face-tracking line, presets with their kept keys, and the
// colour a picked colour writes.
#include <gtest/gtest.h>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "panels/BanknoteControls.h"
#include "panels/ChipFlow.h"
#include "panels/ColorWell.h"
#include "panels/FxControls.h"

namespace tavelin::panels {
namespace {

// Checks the measure and the placement together, since both must break the rows at the same chips.
TEST(ChipFlow, MeasuresAndWrapsItsChips) {
  struct Case {
    const char* name;
    std::vector<ChipSize> chips;
    std::optional<double> width;
    double spacing;
    ChipSize size;
    std::vector<ChipPlace> places;  // under bounds of the measured width
  };
  const ChipSize c100{100, 24};
  // Three chips of 100 with gaps of 6 end at 312. A width of 312 holds them; at 311 the third
  // wraps, leaving a widest row of 206 and a height of 24 + 6 + 24 = 54. A chip wider than the
  // bounds keeps a row to itself, and the measured width is capped at 300.
  const Case cases[] = {
      {"empty", {}, 310, 6, {0, 0}, {}},
      {"third wraps", {c100, c100, c100}, 310, 6, {206, 54}, {{0, 0}, {106, 0}, {0, 30}}},
      {"ends exactly at the edge", {c100, c100, c100}, 312, 6, {312, 24}, {{0, 0}, {106, 0}, {212, 0}}},
      {"one point beyond wraps", {c100, c100, c100}, 311, 6, {206, 54}, {{0, 0}, {106, 0}, {0, 30}}},
      {"no proposal wraps at 320", {c100, c100, c100, c100}, std::nullopt, 6, {312, 54}, {{0, 0}, {106, 0}, {212, 0}, {0, 30}}},
      {"wider than the bounds", {{400, 24}, {50, 20}}, 300, 6, {300, 50}, {{0, 0}, {0, 30}}},
      {"rows as high as their tallest", {{50, 20}, {50, 30}, {50, 10}}, 110, 4, {104, 44}, {{0, 0}, {54, 0}, {0, 34}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipSize size = chipFlowSize(c.chips, c.width, c.spacing);
    EXPECT_EQ(size, c.size);
    // Placement gets the measured width, not the proposed one, so 206 must reproduce the rows
    // found at 310. The fourth argument is the right edge rather than a width, which only the
    // offset case below can show: 10 + 100 + 6 + 100 = 216 passes 215.
    EXPECT_EQ(chipFlowPlaces(c.chips, 0, 0, size.width, c.spacing), c.places);
  }
  // Placement starts at the bounds' corner and wraps at their right edge.
  EXPECT_EQ(chipFlowPlaces(std::vector<ChipSize>{c100, c100}, 10, 5, 215, 6),
            (std::vector<ChipPlace>{{10, 5}, {10, 35}}));
}

// Sets just the fields these tests vary; the rest of the parameter keeps its defaults.
FXParam slider(double lower, double upper, bool integer = false) {
  FXParam p;
  p.lower = lower;
  p.upper = upper;
  p.integer = integer;
  return p;
}

TEST(FxValueText, FollowsTheRangeAndTheIntegerFlag) {
  struct Case {
    FXParam param;
    double value;
    const char* text;
  };
  // Ranges within -1 to 1 show percentages, the ones reaching 3 to 10 one decimal, and the wide
  // ones whole numbers. The integer flag comes first: 1 on a 0 to 1 slider reads "1", not "100".
  // 2.25 is an exact tie and goes to the even "2.2". A result that rounds to negative zero, such
  // as -0.4 percent, must lose its sign.
  const Case cases[] = {
      {slider(0, 1), 0.35, "35"},     {slider(0, 4), 1.26, "1.3"},   {slider(0, 255), 128.4, "128"},
      {slider(2, 15, true), 5, "5"},  {slider(0, 1, true), 1, "1"},  {slider(0, 10), 2.25, "2.2"},
      {slider(-1, 1), -0.5, "-50"},   {slider(-1, 1), -0.004, "0"},  {slider(-90, 90), -0.0, "0"},
      {slider(0.3, 3), 1.6, "1.6"},   {slider(0, 1000, true), 613, "613"},
  };
  for (const Case& c : cases) EXPECT_EQ(fxValueText(c.param, c.value), c.text) << c.param.upper << " " << c.value;
}

TEST(FxValueText, IntegerSlidersRoundHalvesAwayFromZero) {
  // 2.5 tells this rule from rounding to even, which would give 2. The -0.0 equals 0 in the
  // comparison, so the sign of a zero result is not checked.
  const std::pair<double, double> cases[] = {{4.5, 5}, {2.5, 3}, {-2.5, -3}, {4.49, 4}, {-0.4, -0.0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(integerValue(in), out) << in;
}

TEST(BanknoteValueText, TwoSignificantDigitsUpToTwelve) {
  // Returns a copy of the row. An unknown key is reported without ending the test, because FAIL
  // cannot be used in a function that returns a value.
  auto row = [](std::string_view key) {
    for (const FXParam& p : banknoteSliderRows())
      if (p.key == key) return p;
    ADD_FAILURE() << key;
    return FXParam{};
  };
  // 1.26 becomes "1.3" and 0.35 keeps both digits. Larger values show whole numbers instead: 359.6
  // reads "360", where two significant digits in general format would give "3.6e+02".
  const std::tuple<const char*, double, const char*> cases[] = {
      {"spacing", 0.8, "0.8"},   {"spacing", 12, "12"},   {"exposure", -1.5, "-1.5"}, {"contrast", 1.26, "1.3"},
      {"angle", 30, "30"},       {"hue", 359.6, "360"},   {"amount", 100, "100"},    {"detail", 0.7, "0.7"},
      {"exposure", 0.35, "0.35"}, {"angle", -7, "-7"},
  };
  for (const auto& [key, value, text] : cases) EXPECT_EQ(banknoteValueText(row(key), value), text) << key << " " << value;
  // The count and the two ends pin the table, so adding a row or changing the first or last one
  // means updating these lines.
  EXPECT_EQ(banknoteSliderRows().size(), 19u);
  EXPECT_EQ(banknoteSliderRows().front().key, "amount");
  EXPECT_EQ(banknoteSliderRows().back().key, "stipple");
}

TEST(FaceStatus, SaysHowManyFacesAreFollowed) {
  // Counts of 0 and -1 both read as searching, with wording chosen by the layer kind and not by
  // the faces value. With several faces, a faces value of 1 follows them all, while 0 and 0.5
  // follow the main one.
  const std::tuple<int, LayerKind, double, const char*> cases[] = {
      {1, LayerKind::luz, 0, "siguiendo la cara"},
      {-1, LayerKind::luz, 0, "buscando una cara \u00B7 luz centrada"},
      {0, LayerKind::luz, 1, "buscando una cara \u00B7 luz centrada"},
      {0, LayerKind::desenfoque, 0, "buscando una cara \u00B7 foco a mano mientras tanto"},
      {3, LayerKind::desenfoque, 1, "siguiendo 3 caras"},
      {3, LayerKind::desenfoque, 0.5, "siguiendo la cara principal de 3"},
      {12, LayerKind::luz, 0, "siguiendo la cara principal de 12"},
  };
  for (const auto& [n, kind, faces, text] : cases) EXPECT_EQ(faceStatusText(n, kind, faces), text) << n;
}

TEST(Presets, KeepTheKeptKeysAndResetEveryOther) {
  const FXSpec& spec = *fxSpec(LayerKind::desenfoque);  // keeps x, y and track
  ASSERT_TRUE(spec.keep.contains("x") && spec.keep.contains("track"));
  // y is left out on purpose, to reach the case of a kept key the layer does not hold.
  Layer layer{.kind = LayerKind::desenfoque, .params = {{"x", 0.2}, {"track", 0}, {"blur", 0.9}, {"glow", 0.6}}};
  const FXPreset& dream = spec.presets[1];
  const FXValues next = presetApplied(spec, dream.params, layer);
  EXPECT_EQ(next.at("x"), 0.2);
  EXPECT_EQ(next.at("track"), 0);
  EXPECT_EQ(next.at("y"), spec.defaults.at("y"));  // kept, never set: the default
  EXPECT_EQ(next.at("blur"), dream.params.at("blur"));
  EXPECT_EQ(next.at("darken"), spec.defaults.at("darken"));  // not in the preset: the default
  for (const auto& [key, value] : spec.defaults) EXPECT_TRUE(next.contains(key)) << key;
  // x and track came from the layer, yet the preset is still recognised, which is what keeps its
  // chip lit.
  EXPECT_EQ(spec.matchingPreset(next), dream.name);

  // A kept key that neither the layer nor the defaults know reads 0.
  FXSpec bare = spec;
  // Works on a copy, so the shared catalogue entry stays as it is.
  bare.keep.insert("unknown");
  EXPECT_EQ(presetApplied(bare, {}, layer).at("unknown"), 0);
}

TEST(ColorPick, WritesTheComponentsAndMakesATransparentColourOpaque) {
  FXSpec spec;
  spec.defaults = {{"c.r", 0.1}, {"c.g", 0.2}, {"c.b", 0.3}, {"c.a", 0}, {"other", 7}};
  struct Case {
    const char* name;
    FXValues own;
    std::optional<double> alpha;  // the written "c.a"
  };
  // Only an alpha of 0 held by the layer itself is raised to 1. A default of 0 is written
  // unchanged when the layer has no value of its own.
  const Case cases[] = {
      {"own alpha 0 becomes 1", {{"c.a", 0}}, 1},
      {"own alpha 0.5 stays", {{"c.a", 0.5}}, 0.5},
      {"no own alpha: the default, even 0", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layer layer{.kind = LayerKind::papel, .params = c.own};
    // The three components differ, so a swapped channel would show.
    const FXValues next = colorPicked(spec, layer, "c", 1, 0.5, 0);
    EXPECT_EQ(next.at("c.r"), 1);
    EXPECT_EQ(next.at("c.g"), 0.5);
    EXPECT_EQ(next.at("c.b"), 0);
    EXPECT_EQ(next.at("other"), 7);
    EXPECT_EQ(next.at("c.a"), *c.alpha);
  }
  // Without a default for "c.a" the pick must not add that key.
  FXSpec noAlpha;
  noAlpha.defaults = {{"c.r", 0.1}};
  EXPECT_FALSE(colorPicked(noAlpha, Layer{.kind = LayerKind::papel}, "c", 1, 1, 1).contains("c.a"));
}

TEST(ColorPick, ComponentsAreSRGBWithoutOpacity) {
  // The tolerance is needed because QColor takes floats and may store channels as 16-bit integers,
  // so 0.2 does not come back exactly.
  const auto close = [](std::array<double, 3> got, std::array<double, 3> want) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
  };
  close(rgbComponents(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.3f)), {0.2, 0.4, 0.6});
  close(rgbComponents(QColor::fromHsvF(0, 1, 1)), {1, 0, 0});
  close(rgbComponents(QColor::fromCmykF(0, 1, 1, 0)), {1, 0, 0});
  close(rgbComponents(QColor()), {0, 0, 0});  // cannot be expressed: black
  // Components outside 0 to 1 are clamped: 1.5 becomes 1 and -0.2 becomes 0.
  close(rgbComponents(QColor::fromRgbF(1.5f, -0.2f, 0.5f)), {1, 0, 0.5});
}

TEST(BanknotePresetColor, FallsBackToTheDefaultThenZero) {
  // The key is joined from the colour name and the channel letter, here "ink.r". The preset's
  // value is used first, then the banknote default, then 0 for a name neither knows.
  EXPECT_EQ(banknotePresetColor('r', {{"ink.r", 0.5}}, "ink"), 0.5);
  EXPECT_EQ(banknotePresetColor('g', {{"ink.r", 0.5}}, "ink"), banknoteDefaults().at("ink.g"));
  EXPECT_EQ(banknotePresetColor('r', {}, "nothing"), 0);
}

}  // namespace
}  // namespace tavelin::panels
