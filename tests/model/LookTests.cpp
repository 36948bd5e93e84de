// Looks, layers and parameters: defaults, clamping, settings comparison and the enumerations.
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "model/Look.h"

namespace tavelin {
namespace {

TEST(Param, TablesCoverEveryCaseInOrder) {
  ASSERT_EQ(allParams().size(), 28u);
  ASSERT_EQ(allLayerKinds().size(), 24u);
  ASSERT_EQ(allParamGroups().size(), 6u);
  std::set<std::string_view> raws;
  for (Param p : allParams()) {
    EXPECT_EQ(paramFromRaw(rawValue(p)), p);
    raws.insert(rawValue(p));
    const ParamRange r = range(p);
    EXPECT_LE(r.lower, defaultValue(p));
    EXPECT_GE(r.upper, defaultValue(p));
  }
  EXPECT_EQ(raws.size(), 28u);
  for (LayerKind k : allLayerKinds()) EXPECT_EQ(layerKindFromRaw(rawValue(k)), k);
  for (ParamGroup g : allParamGroups()) EXPECT_EQ(paramGroupFromRaw(rawValue(g)), g);
  EXPECT_EQ(rawValue(allParams().back()), "crackle");
  EXPECT_EQ(rawValue(allLayerKinds().back()), "luz");
  EXPECT_EQ(label(LayerKind::luz), "luz 3d");
  EXPECT_EQ(group(Param::chiaro), ParamGroup::luz);
  EXPECT_EQ(group(Param::saturation), ParamGroup::color);
  EXPECT_EQ(group(Param::grain), ParamGroup::efectos);
}

TEST(Param, RawValuesMatchExactlyAndCaseSensitively) {
  EXPECT_EQ(paramGroupFromRaw("capas"), ParamGroup::capas);
  EXPECT_EQ(paramGroupFromRaw("Capas"), std::nullopt);
  EXPECT_EQ(layerKindFromRaw("Grano"), std::nullopt);
  EXPECT_EQ(paramFromRaw("grainsize"), std::nullopt);
  EXPECT_EQ(paramFromRaw(""), std::nullopt);
}

TEST(LayerKind, LegacyParamsSeedTheOlderKinds) {
  auto vhs = legacyParams(LayerKind::vhs);
  ASSERT_EQ(vhs.size(), 2u);
  EXPECT_EQ(vhs[0].param, Param::scanlines);
  EXPECT_EQ(vhs[0].value, 0.65);
  EXPECT_EQ(vhs[1].param, Param::chroma);
  EXPECT_EQ(vhs[1].value, 0.5);
  EXPECT_TRUE(legacyParams(LayerKind::lut).empty());
  EXPECT_TRUE(legacyParams(LayerKind::papel).empty());
}

TEST(Look, ValueFallsBackToTheDefault) {
  Look look;
  EXPECT_EQ(look.value(Param::grainSize), 1.5);
  EXPECT_EQ(look.value(Param::contrast), 0);
  look.values["contrast"] = 7;  // stored values are read as found, unclamped
  EXPECT_EQ(look.value(Param::contrast), 7);
}

TEST(Look, SetValueClampsAndDropsDefaults) {
  struct Case {
    Param p;
    double in;
    std::optional<double> stored;
  };
  const Case cases[] = {
      {Param::contrast, 2, 1},          {Param::contrast, -3, -1},
      {Param::grainSize, 0.1, 0.5},     {Param::grainSize, 1.50005, std::nullopt},
      {Param::fade, 0.00005, std::nullopt}, {Param::fade, -0.5, std::nullopt},
      {Param::fade, 0.3, 0.3},          {Param::hue, std::nan(""), -1},
  };
  for (const Case& c : cases) {
    Look look;
    look.values[std::string(rawValue(c.p))] = 0.77;  // a stale value the setter must replace or drop
    look.setValue(c.p, c.in);
    auto it = look.values.find(rawValue(c.p));
    if (c.stored) {
      ASSERT_NE(it, look.values.end()) << rawValue(c.p) << " " << c.in;
      EXPECT_EQ(it->second, *c.stored) << rawValue(c.p) << " " << c.in;
    } else {
      EXPECT_EQ(it, look.values.end()) << rawValue(c.p) << " " << c.in;
    }
  }
}

TEST(Layer, SetParamValueKeepsTheKeyAtTheDefault) {
  Layer layer{.kind = LayerKind::grano};
  layer.setParamValue(Param::grain, 0);
  ASSERT_EQ(layer.params.count("grain"), 1u);
  EXPECT_EQ(layer.params.at("grain"), 0);
  layer.setParamValue(Param::grain, 5);
  EXPECT_EQ(layer.paramValue(Param::grain), 1);
  EXPECT_EQ(layer.paramValue(Param::grainSize), 1.5);
}

TEST(Look, SameSettingsAgainstEquality) {
  Look a{.name = "a", .lut = "teal", .layers = {Layer{.kind = LayerKind::sepia}}};
  Look b = a;
  b.id = Uuid::random();
  b.name = "b";
  b.isBuiltIn = true;
  EXPECT_TRUE(a.sameSettings(b));
  EXPECT_NE(a, b);

  // An absent amount is full strength for rendering, but a different value for equality.
  Look c = a;
  c.lutAmount = 1;
  EXPECT_TRUE(a.sameSettings(c));
  EXPECT_NE(a, c);
  c.lutAmount = 0.5;
  EXPECT_FALSE(a.sameSettings(c));

  // Without a LUT the amount is not looked at.
  Look d = a, e = a;
  d.lut.reset();
  e.lut.reset();
  d.lutAmount = 0.2;
  e.lutAmount = 0.9;
  EXPECT_TRUE(d.sameSettings(e));
  e.lut = "teal";
  EXPECT_FALSE(d.sameSettings(e));

  Look f = a;
  f.layers[0].id = Uuid::random();
  EXPECT_FALSE(a.sameSettings(f));

  Look g = a;
  g.framing = Framing{};
  EXPECT_FALSE(a.sameSettings(g));
  Look h = g;
  EXPECT_TRUE(g.sameSettings(h));
  h.framing->quarter = 1;
  EXPECT_FALSE(g.sameSettings(h));
  Look k = a;
  k.values["fade"] = 0.2;
  EXPECT_FALSE(a.sameSettings(k));
}

TEST(Look, EqualValuesHashAlike) {
  Look a{.name = "x", .values = {{"fade", 0.2}}, .layers = {Layer{}}, .framing = Framing{}};
  Look b = a;
  b.framing->panX = -0.0;  // -0 equals 0 and must hash alike
  ASSERT_EQ(a, b);
  EXPECT_EQ(std::hash<Look>{}(a), std::hash<Look>{}(b));
  std::unordered_set<Look> set{a, b};
  EXPECT_EQ(set.size(), 1u);
  b.name = "y";
  set.insert(b);
  EXPECT_EQ(set.size(), 2u);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  auto u = Uuid::parse("6e1c2c4a-3b0b-4c55-9c0e-a5d9b7000001");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->string(), "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001");
  EXPECT_EQ(Uuid::parse(u->string()), u);
  for (std::string_view bad : {"", "6e1c2c4a3b0b4c559c0ea5d9b7000001", "6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000g",
                               "6e1c2c4a-3b0b-4c55-9c0e-a5d9b70000012", " 6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000",
                               "6e1c2c4a+3b0b-4c55-9c0e-a5d9b7000001"})
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  EXPECT_EQ(Uuid::parse(std::string_view("6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000\0", 36)), std::nullopt);
  EXPECT_NE(Uuid::random(), Uuid::random());
}

}  // namespace
}  // namespace tavelin
