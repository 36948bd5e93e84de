// Looks, layers and parameters: defaults, clamping, settings comparison and the enumerations.
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "model/Look.h"

namespace tavelin {
namespace {

// Holds the parameter and layer tables to lists written out by hand, then checks the value rules
// built on them. Reading a parameter takes the stored number or else the table's default; setting
// one clamps it to the table's range, after which a look drops a default value and a layer keeps
// it. The last part separates two notions of sameness, full equality with its matching hash and
// the looser sameSettings, and checks the text form of identifiers. Each test builds its own
// objects, so order does not matter.
TEST(Param, TablesCoverEveryCaseInOrder) {
  ASSERT_EQ(allParams().size(), 28u);
  ASSERT_EQ(allLayerKinds().size(), 24u);
  ASSERT_EQ(allParamGroups().size(), 6u);
  // The set drops duplicates, so ending with 28 entries shows that no two parameters share a raw
  // name. These names are the keys of the stored maps, where a clash would make two parameters
  // read one number.
  std::set<std::string_view> raws;
  for (Param p : allParams()) {
    EXPECT_EQ(paramFromRaw(rawValue(p)), p);
    raws.insert(rawValue(p));
    // setValue clamps before it compares with the default. A default outside its own range could
    // then never be reached by setting it.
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

// The shown texts and symbols, written out once more: a typo in either table fails here.
TEST(Param, LabelsIconsRangesAndGroupsFollowTheirLists) {
  struct Row {
    std::string_view raw, label, icon;
    double lower, upper;
    ParamGroup group;
  };
  using G = ParamGroup;
  // Rows are compared by index, so they must stand in the order of allParams(); a new parameter
  // needs its row at the same position.
  const Row rows[] = {
      {"exposure", "exposición", "plusminus.circle", -1, 1, G::luz},
      {"brightness", "brillo", "sun.max", -1, 1, G::luz},
      {"contrast", "contraste", "circle.lefthalf.filled", -1, 1, G::luz},
      {"film", "curva de cine", "film.stack", 0, 1, G::luz},
      {"highlights", "altas luces", "sun.max.circle", -1, 1, G::luz},
      {"shadows", "sombras", "moon", -1, 1, G::luz},
      {"fade", "desvanecer", "circle.dotted", 0, 1, G::luz},
      {"sharpness", "nitidez", "triangle", -1, 1, G::luz},
      {"sfumato", "sfumato", "aqi.medium", 0, 1, G::luz},
      {"vignette", "viñeta", "circle.circle", 0, 1, G::luz},
      {"chiaro", "claroscuro", "lamp.desk", 0, 1, G::luz},
      {"saturation", "saturación", "drop", -1, 1, G::color},
      {"vibrance", "intensidad", "drop.halffull", -1, 1, G::color},
      {"temperature", "calidez", "thermometer.medium", -1, 1, G::color},
      {"tint", "matiz", "eyedropper", -1, 1, G::color},
      {"hue", "tono", "paintpalette", -1, 1, G::color},
      {"skin", "proteger piel", "face.smiling", 0, 1, G::color},
      {"mono", "blanco y negro", "circle.righthalf.filled.inverse", 0, 1, G::color},
      {"sepia", "sepia", "photo.artframe", 0, 1, G::color},
      {"split", "cine teal/naranja", "film", 0, 1, G::color},
      {"grain", "grano", "circle.grid.3x3", 0, 1, G::efectos},
      {"grainSize", "tamaño de grano", "circle.grid.2x2", 0.5, 4, G::efectos},
      {"holo", "holográfico", "sparkles", 0, 1, G::efectos},
      {"chroma", "aberración", "camera.filters", 0, 1, G::efectos},
      {"bloom", "halación", "light.max", 0, 1, G::efectos},
      {"posterize", "pintura", "paintbrush.pointed", 0, 1, G::efectos},
      {"scanlines", "vhs", "tv", 0, 1, G::efectos},
      {"crackle", "craquelado", "square.split.diagonal.2x2", 0, 1, G::efectos},
  };
  // This has to be ASSERT: the loop indexes allParams() by the number of rows and would run past
  // its end if the table were shorter.
  ASSERT_EQ(std::size(rows), allParams().size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Param p = allParams()[i];
    const Row& r = rows[i];
    EXPECT_EQ(rawValue(p), r.raw) << i;
    EXPECT_EQ(label(p), r.label) << r.raw;
    EXPECT_EQ(icon(p), r.icon) << r.raw;
    EXPECT_EQ(range(p), (ParamRange{r.lower, r.upper})) << r.raw;
    EXPECT_EQ(group(p), r.group) << r.raw;
    // grainSize is the one parameter that cannot default to 0, because its range runs from 0.5 to
    // 4.
    EXPECT_EQ(defaultValue(p), p == Param::grainSize ? 1.5 : 0) << r.raw;
  }
}

TEST(LayerKind, LabelsAndIconsFollowTheirList) {
  struct Row {
    std::string_view raw, label, icon;
  };
  // Icons may repeat: vhs and crt share "tv", halacion and luz share "light.max". Only the raw
  // name identifies a kind, and it stays free of the accents and spaces found in labels.
  const Row rows[] = {
      {"lut", "lut", "cube"},
      {"grano", "grano", "circle.grid.3x3"},
      {"holo", "holo", "sparkles"},
      {"vhs", "vhs", "tv"},
      {"oleo", "óleo", "paintbrush.pointed"},
      {"banknote", "banknote", "banknote"},
      {"halacion", "halación", "light.max"},
      {"aberracion", "aberración", "camera.filters"},
      {"craquelado", "craquelado", "square.split.diagonal.2x2"},
      {"bn", "blanco y negro", "circle.righthalf.filled.inverse"},
      {"sepia", "sepia", "photo.artframe"},
      {"vineta", "viñeta", "circle.circle"},
      {"papel", "papel", "doc.richtext"},
      {"cristal", "cristal estriado", "square.split.bottomrightquarter"},
      {"agua", "agua", "water.waves"},
      {"tramado", "tramado", "checkerboard.rectangle"},
      {"semitono", "semitono", "circle.grid.3x3.fill"},
      {"cmyk", "cmyk", "printer"},
      {"lente", "lente", "camera.aperture"},
      {"ascii", "ascii", "textformat.abc"},
      {"crt", "crt", "tv"},
      {"pixel", "píxel", "square.grid.4x3.fill"},
      {"desenfoque", "desenfoque", "camera.macro"},
      {"luz", "luz 3d", "light.max"},
  };
  ASSERT_EQ(std::size(rows), allLayerKinds().size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const LayerKind k = allLayerKinds()[i];
    EXPECT_EQ(rawValue(k), rows[i].raw) << i;
    EXPECT_EQ(label(k), rows[i].label) << rows[i].raw;
    EXPECT_EQ(icon(k), rows[i].icon) << rows[i].raw;
  }
  // Of these groups only luz, color and efectos hold parameters in the table above; the other
  // three appear in no row.
  const std::string_view groups[] = {"luz", "color", "efectos", "lut", "capas", "encuadre"};
  ASSERT_EQ(std::size(groups), allParamGroups().size());
  for (size_t i = 0; i < std::size(groups); ++i) EXPECT_EQ(rawValue(allParamGroups()[i]), groups[i]);
}

TEST(Param, RawValuesMatchExactlyAndCaseSensitively) {
  EXPECT_EQ(paramGroupFromRaw("capas"), ParamGroup::capas);
  // The lookup reports a miss as nullopt and chooses no fallback. That is left to its callers,
  // which differ: layerKindFromJson settles on lut and paramFromJson throws.
  EXPECT_EQ(paramGroupFromRaw("Capas"), std::nullopt);
  EXPECT_EQ(layerKindFromRaw("Grano"), std::nullopt);
  EXPECT_EQ(paramFromRaw("grainsize"), std::nullopt);
  EXPECT_EQ(paramFromRaw(""), std::nullopt);
}

TEST(LayerKind, LegacyParamsSeedTheOlderKinds) {
  // These are the same two numbers that a new vhs layer starts with when no parameters are given.
  auto vhs = legacyParams(LayerKind::vhs);
  ASSERT_EQ(vhs.size(), 2u);
  EXPECT_EQ(vhs[0].param, Param::scanlines);
  EXPECT_EQ(vhs[0].value, 0.65);
  EXPECT_EQ(vhs[1].param, Param::chroma);
  EXPECT_EQ(vhs[1].value, 0.5);
  // A kind without such parameters gives an empty list and not an error, so callers can loop over
  // the result without a special case.
  EXPECT_TRUE(legacyParams(LayerKind::lut).empty());
  EXPECT_TRUE(legacyParams(LayerKind::papel).empty());
}

TEST(Look, ValueFallsBackToTheDefault) {
  Look look;
  // The map is empty here. A look stores only what departs from the defaults, so a missing key
  // means 1.5 for this parameter and not zero.
  EXPECT_EQ(look.value(Param::grainSize), 1.5);
  EXPECT_EQ(look.value(Param::contrast), 0);
  look.values["contrast"] = 7;  // stored values are read as found, unclamped
  EXPECT_EQ(look.value(Param::contrast), 7);
}

TEST(Look, SetValueClampsAndDropsDefaults) {
  struct Case {
    Param p;
    double in;
    // nullopt means that the key must be absent afterwards, not that it holds zero.
    std::optional<double> stored;
  };
  // The value is clamped first, then dropped if it lies very close to the default. 1.50005 is
  // 0.00005 away from 1.5 and leaves no key; a fade of -0.5 clamps to 0, its default, and leaves
  // none either. NaN becomes the lower bound, -1 for hue, because a stored NaN would later make
  // encodeLooks throw.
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
    // Searches the map itself, because value() would return the default whether the key was
    // dropped or stored with that number.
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
  // Zero is the default for grain. A look would drop the key at this point, while a layer has to
  // keep it.
  layer.setParamValue(Param::grain, 0);
  ASSERT_EQ(layer.params.count("grain"), 1u);
  EXPECT_EQ(layer.params.at("grain"), 0);
  layer.setParamValue(Param::grain, 5);
  // 5 is clamped to 1, the top of the range, just as in a look. grainSize was never set, so it
  // reads as its default.
  EXPECT_EQ(layer.paramValue(Param::grain), 1);
  EXPECT_EQ(layer.paramValue(Param::grainSize), 1.5);
}

TEST(Look, SameSettingsAgainstEquality) {
  Look a{.name = "a", .lut = "teal", .layers = {Layer{.kind = LayerKind::sepia}}};
  Look b = a;
  // Identifier, name and the built-in flag say which look this is, not how it renders, so
  // sameSettings passes over them while equality does not.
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
  // With a LUT on one side only, the looks differ whatever their amounts are.
  e.lut = "teal";
  EXPECT_FALSE(d.sameSettings(e));

  Look f = a;
  // A layer's identifier counts, unlike the look's own. Copying a look and renewing its layer ids
  // therefore gives different settings, even if every parameter matches.
  f.layers[0].id = Uuid::random();
  EXPECT_FALSE(a.sameSettings(f));

  Look g = a;
  // A framing that changes nothing is still not the same as no framing: the presence of the
  // optional is part of the comparison.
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
  // unordered_set relies on equal keys having equal hashes. A hash taken from the raw bits would
  // tell -0.0 from 0.0 and could leave both looks in the set.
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
  // Each text breaks one rule: empty, no hyphens, a non-hex g, one digit too many, a leading
  // space, a plus sign for a hyphen. The one with the space is still 36 characters long, so a
  // length check alone would let it through.
  for (std::string_view bad : {"", "6e1c2c4a3b0b4c559c0ea5d9b7000001", "6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000g",
                               "6e1c2c4a-3b0b-4c55-9c0e-a5d9b70000012", " 6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000",
                               "6e1c2c4a+3b0b-4c55-9c0e-a5d9b7000001"})
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  // The explicit length keeps the trailing NUL inside the view. Without it the view would end
  // before the NUL and fail merely for being 35 characters long.
  EXPECT_EQ(Uuid::parse(std::string_view("6e1c2c4a-3b0b-4c55-9c0e-a5d9b700000\0", 36)), std::nullopt);
  EXPECT_NE(Uuid::random(), Uuid::random());
}

}  // namespace
}  // namespace tavelin
