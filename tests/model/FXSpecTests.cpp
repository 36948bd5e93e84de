// Preset lookup, preset matching and control visibility on small hand-made effect entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/FXSpec.h"

using namespace tavelin;

namespace {

FXSpec tinySpec() {
  FXSpec s;
  s.defaults = {{"size", 14}, {"levels", 0}, {"gap", 0}};
  s.presets = {{"base", {}},
               {"8 bits", {{"size", 10}, {"levels", 4}}},
               {"twin", {{"size", 10}, {"levels", 4}}},  // same values as "8 bits": never reached
               {"extra", {{"glow", 1}}}};
  return s;
}

}  // namespace

TEST(FXSpecPresetValues, WritesThePresetOverTheDefaults) {
  FXSpec s = tinySpec();
  EXPECT_EQ(s.presetValues("8 bits"), (FXValues{{"size", 10}, {"levels", 4}, {"gap", 0}}));
  // A preset key missing from the defaults is added.
  EXPECT_EQ(s.presetValues("extra"), (FXValues{{"size", 14}, {"levels", 0}, {"gap", 0}, {"glow", 1}}));
  for (const char* name : {"base", "", "no such preset", "8 BITS"})
    EXPECT_EQ(s.presetValues(name), s.defaults) << name;
}

TEST(FXSpecMatchingPreset, FirstExactMatchWins) {
  FXSpec s = tinySpec();
  EXPECT_EQ(s.matchingPreset({}), "base");
  EXPECT_EQ(s.matchingPreset({{"size", 14}}), "base");
  EXPECT_EQ(s.matchingPreset({{"size", 10}, {"levels", 4}}), "8 bits");
  EXPECT_EQ(s.matchingPreset({{"glow", 1}}), "extra");
  EXPECT_EQ(s.matchingPreset({{"size", 10}}), std::nullopt);
  EXPECT_EQ(s.matchingPreset({{"size", 14.0000001}}), std::nullopt);
  EXPECT_EQ(s.matchingPreset({{"size", std::nextafter(14.0, 15.0)}}), std::nullopt);
  EXPECT_EQ(s.matchingPreset({{"size", std::numeric_limits<double>::quiet_NaN()}}), std::nullopt);
  // A key that neither the defaults nor the preset hold spoils every match.
  EXPECT_EQ(s.matchingPreset({{"size", 10}, {"levels", 4}, {"stray", 0}}), std::nullopt);
}

TEST(FXSpecMatchingPreset, KeepKeysAreIgnored) {
  FXSpec s = tinySpec();
  s.keep = {"track", "size"};
  s.defaults["track"] = 1;
  s.presets[1].params["track"] = 0;
  for (double track : {0.0, 1.0, 0.5}) {
    EXPECT_EQ(s.matchingPreset({{"track", track}}), "base") << track;
    // "size" is kept, so "8 bits" only needs its levels.
    EXPECT_EQ(s.matchingPreset({{"track", track}, {"levels", 4}}), "8 bits") << track;
  }
  // A stray key is harmless once it is kept.
  s.keep.insert("stray");
  EXPECT_EQ(s.matchingPreset({{"stray", 3}}), "base");
}

TEST(FXSpecMatchingPreset, NoBasePresetMeansTheDefaultsMatchNothing) {
  FXSpec s = tinySpec();
  s.presets.erase(s.presets.begin());
  EXPECT_EQ(s.matchingPreset({}), std::nullopt);
}

TEST(FXParamVisibility, ShowAndHideConditions) {
  const FXValues defaults{{"shape", 0}, {"track", 1}};
  FXParam always;
  FXParam shown;  // only while every listed key has its value
  shown.showIf = {{"shape", 1}, {"track", 1}};
  FXParam hidden;  // hidden while every listed key has its value
  hidden.hideIf = {{"shape", 1}, {"track", 1}};

  struct Case {
    FXValues values;
    bool shown, hidden;
  } cases[] = {
      {{}, false, true},  // the defaults answer for missing keys
      {{{"shape", 1}}, true, false},
      {{{"shape", 1.0009}}, true, false},  // within 0.001
      {{{"shape", 1.0011}}, false, true},
      {{{"shape", 1}, {"track", 0}}, false, true},
      {{{"shape", 1}, {"track", 0.9995}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(always.isVisible(c.values, defaults));
    EXPECT_EQ(shown.isVisible(c.values, defaults), c.shown);
    EXPECT_EQ(hidden.isVisible(c.values, defaults), c.hidden);
  }
  // A key that neither holds reads as 0.
  FXParam manual;
  manual.showIf = {{"unknown", 0}};
  EXPECT_TRUE(manual.isVisible({}, {}));
}
