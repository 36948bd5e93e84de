// Seeding new layers, reading effect parameters with their defaults, and layer titles.
#include <gtest/gtest.h>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "model/LayerDefaults.h"

using namespace tavelin;

namespace {

// Pins the line between a layer created without parameters, which is seeded from its kind, and one
// created with an explicit map. Layers are built through Layer::init here and then compared with
// literal numbers or with the fxSpec and banknote tables. The later tests use such layers to check
// how a missing parameter is looked up and when the stored values count as a named preset. The
// tests share no state and may run in any order.
Layer fresh(LayerKind kind, std::optional<ParamValues> params = std::nullopt,
            std::optional<std::string> lut = {}) {
  return Layer::init(Uuid::random(), kind, std::move(lut), std::move(params), 1);
}

// The map always reaches Layer::init as a filled optional, so passing {} yields a layer with no
// stored parameters instead of a seeded one.
Layer withParams(LayerKind kind, ParamValues params) { return fresh(kind, std::move(params)); }

}  // namespace

TEST(LayerInit, SeedsByKind) {
  struct Case {
    LayerKind kind;
    ParamValues params;
  } cases[] = {
      {LayerKind::vhs, {{"scanlines", 0.65}, {"chroma", 0.5}}},
      {LayerKind::bn, {{"mono", 1}, {"contrast", 0.1}}},
      {LayerKind::grano, {{"grain", 0.45}, {"grainSize", 1.5}}},
      {LayerKind::oleo, {{"posterize", 1}}},
      {LayerKind::lut, {}},
      {LayerKind::banknote, banknotePresets().front().params},
      {LayerKind::pixel, fxSpec(LayerKind::pixel)->defaults},
      {LayerKind::luz, fxSpec(LayerKind::luz)->defaults},
  };
  for (const Case& c : cases) EXPECT_EQ(fresh(c.kind).params, c.params) << rawValue(c.kind);
  // The banknote row above compares with whichever preset comes first in the table, so it does not
  // fix how many values that preset holds; this count does.
  EXPECT_EQ(fresh(LayerKind::banknote).params.size(), 7u);  // "billete azul"'s overrides, not the defaults
}

TEST(LayerInit, GivenParametersStandAsGiven) {
  Uuid id = Uuid::random();
  Layer l = Layer::init(id, LayerKind::grano, std::string("x"), ParamValues{}, 0.3);
  // Without a given map this kind is seeded with grain 0.45 and grainSize 1.5, so an empty result
  // shows that the seed was skipped.
  EXPECT_TRUE(l.params.empty());
  EXPECT_EQ(l.id, id);
  EXPECT_EQ(l.kind, LayerKind::grano);
  EXPECT_EQ(l.lut, "x");
  EXPECT_EQ(l.opacity, 0.3);
  EXPECT_TRUE(l.enabled);
  // No clamping and no merging with the kind's defaults.
  EXPECT_EQ(withParams(LayerKind::pixel, {{"size", 500}}).params, (ParamValues{{"size", 500}}));
}

TEST(LayerValue, FallsBackToTheKindsDefaultsThenZero) {
  // The pixel defaults hold size as 14, so reading 30 shows that the stored value wins.
  Layer pixel = withParams(LayerKind::pixel, {{"size", 30}, {"own", 2}});
  EXPECT_EQ(pixel.value("size"), 30);
  EXPECT_EQ(pixel.value("own"), 2);
  EXPECT_EQ(withParams(LayerKind::pixel, {}).value("size"), 14);
  EXPECT_EQ(pixel.value("nothing"), 0);
  EXPECT_EQ(withParams(LayerKind::desenfoque, {}).value("aspect"), 1.6);
  // Kinds without an entry read only their own values.
  EXPECT_EQ(withParams(LayerKind::banknote, {}).value("spacing"), 0);
  EXPECT_EQ(withParams(LayerKind::banknote, {{"spacing", 4}}).value("spacing"), 4);
  EXPECT_EQ(withParams(LayerKind::lut, {}).value("size"), 0);

  // banknoteValue adds a step that value() lacks for this kind: the stored number, then the
  // banknote defaults, then 0. With nothing stored, spacing is 3.2 here but 0 through value().
  EXPECT_EQ(withParams(LayerKind::banknote, {}).banknoteValue("spacing"), 3.2);
  EXPECT_EQ(withParams(LayerKind::banknote, {{"spacing", 4}}).banknoteValue("spacing"), 4);
  EXPECT_EQ(withParams(LayerKind::banknote, {}).banknoteValue("nothing"), 0);
}

TEST(LayerTitle, NamesKindAndPreset) {
  const FXSpec& pixel = *fxSpec(LayerKind::pixel);
  ParamValues green = banknotePreset("billete verde");
  ParamValues greenish = green;
  // A shift of 0.01 in one component must already lose the preset's name, so any tolerance in the
  // matching has to stay below that.
  greenish["ink.r"] += 0.01;
  ParamValues luzNeon = fxSpec(LayerKind::luz)->presetValues("neón");
  luzNeon["track"] = 0;  // kept out of matching

  // presetOrTitle drops the kind's label when an effect preset matches ("8 bits"), but a banknote
  // keeps its full title in both columns.
  struct Case {
    Layer layer;
    std::string title, presetOrTitle;
  } cases[] = {
      {fresh(LayerKind::lut, ParamValues{}, "teal-orange-soft"), "teal orange soft", "teal orange soft"},
      {fresh(LayerKind::lut), "lut", "lut"},
      {withParams(LayerKind::banknote, green), "banknote · billete verde", "banknote · billete verde"},
      {withParams(LayerKind::banknote, greenish), "banknote", "banknote"},
      // The banknote defaults are not a preset: a preset holds only its overrides.
      {withParams(LayerKind::banknote, banknoteDefaults()), "banknote", "banknote"},
      {withParams(LayerKind::pixel, pixel.presetValues("8 bits")), "píxel · 8 bits", "8 bits"},
      {withParams(LayerKind::pixel, {{"size", 10}, {"levels", 4}}), "píxel · 8 bits", "8 bits"},
      {withParams(LayerKind::pixel, {}), "píxel", "píxel"},  // "base" is never shown
      {withParams(LayerKind::pixel, {{"size", 11}}), "píxel", "píxel"},
      {withParams(LayerKind::luz, luzNeon), "luz 3d · neón", "neón"},
      {withParams(LayerKind::desenfoque, {}), "desenfoque", "desenfoque"},
      {fresh(LayerKind::oleo), "óleo", "óleo"},
      {fresh(LayerKind::bn), "blanco y negro", "blanco y negro"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.layer.title(), c.title);
    EXPECT_EQ(c.layer.presetOrTitle(), c.presetOrTitle);
  }
}
