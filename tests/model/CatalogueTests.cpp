// The effect catalogue, the banknote tables and the ascii character sets: checks that catch a
// mistyped table without restating it, plus the worked examples of how presets behave.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "model/AsciiCharsets.h"
#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "model/FXTables.h"

using namespace tavelin;

namespace {

constexpr const char* kPaperCredit = "paper shaders · apache 2.0";

// Turns a missing entry into a thrown logic_error, so a test fails with the kind's name in the
// message instead of dereferencing a null pointer. The returned reference points at the entry
// fxSpec() found, so callers can hold on to it without copying.
const FXSpec& entryOf(LayerKind kind) {
  const FXSpec* s = fxSpec(kind);
  if (!s) throw std::logic_error("no catalogue entry for " + std::string(rawValue(kind)));
  return *s;
}

// Holds for negative whole numbers too: -2 passes, while 2.5 floors to 2 and fails. NaN fails as
// well, because it never equals itself.
bool whole(double v) { return std::floor(v) == v; }

// Keeps the order of the parameters, so comparing the result with a list checks the order of the
// controls as well as which ones exist.
std::vector<std::string> keysOf(const std::vector<FXParam>& params) {
  std::vector<std::string> keys;
  for (const FXParam& p : params) keys.push_back(p.key);
  return keys;
}

std::vector<std::string> presetNames(const FXSpec& s) {
  std::vector<std::string> names;
  for (const FXPreset& p : s.presets) names.push_back(p.name);
  return names;
}

// Where a value stands against the control that edits it; empty when it fits.
std::string misfit(const FXParam& p, const FXValues& values) {
  auto at = [&](const std::string& key) { return values.find(key); };
  // Written as a negated "inside" test so that NaN counts as outside: both comparisons are false
  // for NaN, and the negation turns that into a misfit. The plain form, v < lower || v > upper,
  // would let NaN through.
  auto outside = [&](double v) { return !(v >= p.lower && v <= p.upper); };
  if (p.kind == FXParam::Kind::color) {
    // A colour control has no value under its own key; it edits up to four component keys, such as
    // "ink.r" for a control keyed "ink".
    for (const char* c : {".r", ".g", ".b", ".a"}) {
      auto it = at(p.key + c);
      if (it == values.end()) {
        // Only alpha may be absent, because some colour controls edit just red, green and blue.
        // The light layer's "k", "f" and "r" colours are such a case, and FocusAndLightLookups
        // checks that they have no ".a" key.
        if (std::string(c) != ".a") return p.key + c + " missing";
        continue;
      }
      if (!(it->second >= 0 && it->second <= 1)) return p.key + c + " outside 0...1";
    }
    // A value under the bare key would be edited by no component of this control, so it points to
    // a key or a kind typed wrongly in the table.
    if (values.count(p.key)) return p.key + " stored as a key of its own";
    return {};
  }
  auto it = at(p.key);
  if (it == values.end()) return p.key + " missing";
  double v = it->second;
  switch (p.kind) {
    // The value has to equal an option exactly, with no tolerance, so the range of the control
    // plays no part here.
    case FXParam::Kind::choice: {
      for (const FXOption& o : p.options)
        if (o.value == v) return {};
      return p.key + " is not one of its choices";
    }
    case FXParam::Kind::toggle:
      return v == 0 || v == 1 ? std::string() : p.key + " is neither off nor on";
    case FXParam::Kind::slider:
      // The range comes first, so a value that is both out of range and fractional is reported as
      // out of range. Only the first misfit found is returned.
      if (outside(v)) return p.key + " outside its range";
      if (p.integer && !whole(v)) return p.key + " is not a whole number";
      return {};
    // Any kind without a case of its own passes once its key is present, which was checked above.
    default:
      return {};
  }
}

}  // namespace

TEST(Catalogue, HoldsExactlyTheParameterisedKinds) {
  const FXCatalogue& c = fxCatalogue();
  EXPECT_EQ(c.size(), 12u);
  // Walks every layer kind, not just the catalogued ones, so the test fails both when an entry is
  // missing and when a kind outside the range has gained one.
  for (LayerKind k : allLayerKinds()) {
    // Relies on the declaration order of LayerKind: a new kind placed after papel is expected to
    // have an entry, and the count of 12 above has to grow with it.
    bool catalogued = k >= LayerKind::papel;  // kinds 12 to 23
    EXPECT_EQ(fxSpec(k) != nullptr, catalogued) << rawValue(k);
  }
  EXPECT_EQ(&fxCatalogue(), &c);  // built once
  // Compares addresses, so fxSpec() has to point into the shared catalogue rather than at an equal
  // copy.
  EXPECT_EQ(fxSpec(LayerKind::luz), &c.at(LayerKind::luz));
}

TEST(Catalogue, CreditsKeepSetsAndHints) {
  for (LayerKind k : {LayerKind::papel, LayerKind::cristal, LayerKind::agua, LayerKind::tramado,
                      LayerKind::semitono, LayerKind::cmyk, LayerKind::lente}) {
    EXPECT_EQ(entryOf(k).credit, kPaperCredit) << rawValue(k);
  }
  for (LayerKind k : {LayerKind::ascii, LayerKind::crt, LayerKind::pixel})
    EXPECT_EQ(entryOf(k).credit, std::nullopt);
  for (LayerKind k : allLayerKinds()) {
    // Another use of the enum order: the kinds from papel up to, but not including, desenfoque
    // must have no kept keys and no hint. The two layers that do have them are checked one by one
    // below.
    if (k < LayerKind::papel || k >= LayerKind::desenfoque) continue;
    EXPECT_TRUE(entryOf(k).keep.empty()) << rawValue(k);
    EXPECT_EQ(entryOf(k).hint, std::nullopt) << rawValue(k);
  }
  EXPECT_EQ(entryOf(LayerKind::desenfoque).credit, std::nullopt);
  // The expected set spells out std::less<> because sets with different comparators are different
  // types and would not compare.
  EXPECT_EQ(entryOf(LayerKind::desenfoque).keep, (std::set<std::string, std::less<>>{"x", "y", "track"}));
  EXPECT_EQ(entryOf(LayerKind::desenfoque).hint, "arrastra sobre la imagen para mover el foco a mano");
  EXPECT_EQ(entryOf(LayerKind::luz).credit, "profundidad: depth anything v2 · apache 2.0");
  EXPECT_EQ(entryOf(LayerKind::luz).keep, (std::set<std::string, std::less<>>{"track"}));
  EXPECT_EQ(entryOf(LayerKind::luz).hint, "arrastra sobre la imagen para mover la luz");
  // The whole entries of focus and relighting are the ones kept apart from the catalogue.
  EXPECT_EQ(entryOf(LayerKind::desenfoque).defaults, desenfoqueSpec().defaults);
  EXPECT_EQ(entryOf(LayerKind::luz).params, luzSpec().params);
}

// Every default and every preset value fits the control that edits it.
TEST(Catalogue, DefaultsAndPresetsFitTheirControls) {
  for (const auto& [kind, s] : fxCatalogue()) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    // insert() reports false in its second member when the key is already there, which is how a
    // parameter described twice is caught.
    std::set<std::string> seen;
    for (const FXParam& p : s.params) {
      EXPECT_TRUE(seen.insert(p.key).second) << p.key << " described twice";
      EXPECT_LT(p.lower, p.upper) << p.key;
      EXPECT_FALSE(p.label.empty() || p.icon.empty()) << p.key;
      // Ties the two facts both ways: a choice without options fails, and so does a slider that
      // lists some.
      EXPECT_EQ(p.kind == FXParam::Kind::choice, !p.options.empty()) << p.key;
      // Whole-number steps and custom ranges belong to sliders alone; the other kinds must keep
      // integer off and the range at 0 to 1.
      if (p.kind != FXParam::Kind::slider) {
        EXPECT_FALSE(p.integer) << p.key;
        EXPECT_EQ(p.lower, 0) << p.key;
        EXPECT_EQ(p.upper, 1) << p.key;
      }
      // misfit() returns an empty string for a fit, so a failure prints the reason itself. Presets
      // are checked through presetValues(), which lays them over the defaults, so each control
      // finds its key even when the preset names only a few.
      EXPECT_EQ(misfit(p, s.defaults), "") << "defaults";
      for (const FXPreset& preset : s.presets)
        EXPECT_EQ(misfit(p, s.presetValues(preset.name)), "") << preset.name;
      // A condition on an unknown key would not fail by itself: isVisible() reads a key held by
      // neither the values nor the defaults as 0, so a typing mistake would quietly show or hide
      // the control.
      for (const FXCondition& c : p.showIf) EXPECT_TRUE(s.defaults.count(c.key)) << c.key;
      for (const FXCondition& c : p.hideIf) EXPECT_TRUE(s.defaults.count(c.key)) << c.key;
    }
  }
}

TEST(Catalogue, PresetsNameOnlyKeysTheirKindHolds) {
  for (const auto& [kind, s] : fxCatalogue()) {
    SCOPED_TRACE(std::string(rawValue(kind)));
    // Fatal on purpose, since front() further down must not be called on an empty list.
    ASSERT_FALSE(s.presets.empty());
    std::set<std::string> names;
    for (const FXPreset& p : s.presets) {
      EXPECT_TRUE(names.insert(p.name).second) << p.name << " twice";
      // Works in both directions: "base" must override nothing, and any other preset must override
      // something.
      EXPECT_EQ(p.name == "base", p.params.empty()) << p.name;
      for (const auto& [key, v] : p.params) EXPECT_TRUE(s.defaults.count(key)) << p.name << " sets " << key;
    }
    bool focusOrLight = kind == LayerKind::desenfoque || kind == LayerKind::luz;
    EXPECT_EQ(s.presets.front().name == "base", !focusOrLight);
    // Only "base" may stand for the defaults, or it would shadow a later preset when matching.
    for (const FXPreset& p : s.presets) {
      if (p.name == "base") continue;
      // Passes only the overrides, so the defaults fill in the rest. A preset that merely repeated
      // default values, or changed nothing but kept keys, would come back as "base" here.
      EXPECT_NE(s.matchingPreset(p.params), "base") << p.name;
    }
  }
}

// A round trip through presetValues() and matchingPreset(). The first match wins, so if two
// presets of one kind held the same values, the later one would return the earlier name and fail.
TEST(Catalogue, PresetsMatchThemselves) {
  for (const auto& [kind, s] : fxCatalogue())
    for (const FXPreset& p : s.presets)
      EXPECT_EQ(s.matchingPreset(s.presetValues(p.name)), p.name) << rawValue(kind);
}

TEST(Catalogue, GrainControlsEndTheGrainyKinds) {
  const std::vector<std::string> grain{"grainMixer", "grainOverlay"};
  EXPECT_EQ(keysOf(grainParams()), grain);
  for (LayerKind k : {LayerKind::cristal, LayerKind::semitono, LayerKind::cmyk, LayerKind::lente}) {
    const auto& params = entryOf(k).params;
    // Must be fatal, as params.end() - 2 below is only valid with at least two parameters.
    ASSERT_GE(params.size(), 2u);
    EXPECT_EQ(std::vector<FXParam>(params.end() - 2, params.end()), grainParams()) << rawValue(k);
  }
  // rfind with start position 0 can match only at the very beginning, so it returns 0 exactly when
  // the key starts with "grain". A key with "grain" further in is allowed.
  for (LayerKind k : {LayerKind::papel, LayerKind::agua, LayerKind::tramado})
    for (const FXParam& p : entryOf(k).params)
      EXPECT_NE(p.key.rfind("grain", 0), 0u) << rawValue(k) << " " << p.key;
}

TEST(Catalogue, AppendedPresetsComeLast) {
  EXPECT_EQ(presetNames(entryOf(LayerKind::tramado)),
            (std::vector<std::string>{"base", "ruido", "retro", "natural", "gameboy"}));
  EXPECT_EQ(presetNames(entryOf(LayerKind::cmyk)),
            (std::vector<std::string>{"base", "gotas", "periódico", "vintage", "risografía"}));

  FXValues gameboy = entryOf(LayerKind::tramado).presetValues("gameboy");
  EXPECT_EQ(gameboy["type"], 3);
  EXPECT_EQ(gameboy["size"], 3);
  EXPECT_EQ(gameboy["colorSteps"], 3);
  EXPECT_EQ(gameboy["originalColors"], 0);
  EXPECT_EQ(gameboy["inverted"], 0);
  EXPECT_EQ(gameboy["speed"], 0);
  for (const char* a : {"colorFront.a", "colorBack.a", "colorHighlight.a"}) EXPECT_EQ(gameboy[a], 1);

  const FXSpec& cmyk = entryOf(LayerKind::cmyk);
  FXValues riso = cmyk.presetValues("risografía");
  EXPECT_EQ(riso["colorY.a"], 0);
  EXPECT_EQ(riso["colorK.a"], 0.55);
  // These keys are expected to keep the layer's defaults under "risografía", so they are compared
  // with the defaults instead of with literal numbers.
  for (const char* k : {"floodK", "floodY", "gainY", "colorY.r", "colorY.g", "colorY.b"})
    EXPECT_EQ(riso[k], cmyk.defaults.at(k)) << k;
}

TEST(Catalogue, WorkedPresetExamples) {
  const FXSpec& agua = entryOf(LayerKind::agua);
  EXPECT_EQ(agua.matchingPreset(agua.defaults), "base");
  // Exactly these seven overrides are given; any other key of the layer is filled from the
  // defaults before matching.
  EXPECT_EQ(agua.matchingPreset({{"speed", 2},
                                 {"size", 0.5},
                                 {"waves", 0.5},
                                 {"caustic", 0},
                                 {"edges", 0},
                                 {"highlights", 0},
                                 {"layering", 0}}),
            "corriente");

  const FXSpec& crt = entryOf(LayerKind::crt);
  // The expected map is the defaults with seven values written over them. Comparing whole maps
  // also proves that "arcade" touches no other key.
  FXValues arcade = crt.defaults;
  for (auto [k, v] : {std::pair{"curvature", 0.85},
                      {"scanlines", 0.85},
                      {"mask", 0.5},
                      {"chroma", 0.5},
                      {"bloom", 0.7},
                      {"lineSize", 4.5},
                      {"brightness", 1.4}})
    arcade[k] = v;
  EXPECT_EQ(crt.presetValues("arcade"), arcade);
  EXPECT_EQ(arcade["vignette"], 0.5);
  EXPECT_EQ(arcade["maskSize"], 1.2);

  const FXSpec& pixel = entryOf(LayerKind::pixel);
  // Both overrides are needed for "8 bits". With size 10 alone, levels falls back to its default
  // and no preset fits. Values compare exactly, so even 14.0000001 matches nothing.
  EXPECT_EQ(pixel.matchingPreset({{"size", 10}, {"levels", 4}}), "8 bits");
  EXPECT_EQ(pixel.matchingPreset({{"size", 10}}), std::nullopt);
  EXPECT_EQ(pixel.matchingPreset({}), "base");
  EXPECT_EQ(pixel.matchingPreset({{"size", 14.0000001}}), std::nullopt);

  const FXSpec& ascii = entryOf(LayerKind::ascii);
  FXValues papel = ascii.presetValues("papel");
  EXPECT_EQ(ascii.matchingPreset(papel), "papel");
  papel["glow"] = 0;
  EXPECT_EQ(ascii.matchingPreset(papel), std::nullopt);

  const FXSpec& luz = luzSpec();
  // "track" is in the keep set of this layer, so matching ignores it and the preset is recognised
  // with tracking off or on.
  for (double track : {0.0, 1.0}) {
    FXValues neon = luz.presetValues("neón");
    neon["track"] = track;
    EXPECT_EQ(luz.matchingPreset(neon), "neón");
  }
  // No preset of the focus layer leaves every default alone.
  EXPECT_EQ(desenfoqueSpec().matchingPreset({}), std::nullopt);
}

TEST(Catalogue, FocusAndLightLookups) {
  // The lookups try the given values first, then the defaults, and return 0 for a key neither
  // holds, as with "nothing" below.
  EXPECT_EQ(desenfoqueParam("aspect", {}), 1.6);
  EXPECT_EQ(desenfoqueParam("size", {}), 0.12);
  EXPECT_EQ(desenfoqueParam("size", {{"size", 0.3}}), 0.3);
  EXPECT_EQ(desenfoqueParam("nothing", {}), 0);
  EXPECT_EQ(luzParam("k.az", {}), 60);
  EXPECT_EQ(luzParam("f.az", {}), -60);
  EXPECT_EQ(luzParam("k.az", {{"k.az", -10}}), -10);
  EXPECT_EQ(luzParam("fx", {}), 0);
  EXPECT_EQ(desenfoqueDefaults().size(), 18u);
  EXPECT_EQ(luzDefaults().size(), 30u);
  // Colour controls of the rig edit .r/.g/.b only.
  for (const char* p : {"k", "f", "r"}) EXPECT_FALSE(luzDefaults().count(std::string(p) + ".a")) << p;
}

TEST(Catalogue, FocusControlsFollowShapeAndTracking) {
  const FXSpec& s = desenfoqueSpec();
  // Collects the keys of the visible controls for a set of values. Missing values are answered by
  // the defaults, so shown({}) describes the layer as it starts out.
  auto shown = [&](const FXValues& values) {
    std::set<std::string> keys;
    for (const FXParam& p : s.params)
      if (p.isVisible(values, s.defaults)) keys.insert(p.key);
    return keys;
  };
  auto has = [](const std::set<std::string>& keys, const char* k) { return keys.count(k) == 1; };
  auto tracking = shown({});  // band, following the face
  EXPECT_TRUE(has(tracking, "size") && has(tracking, "faces") && has(tracking, "roll"));
  EXPECT_FALSE(has(tracking, "margin") || has(tracking, "aspect") || has(tracking, "x") ||
               has(tracking, "y"));
  auto ellipse = shown({{"shape", 1}});  // ellipse around the face: margin replaces size
  EXPECT_TRUE(has(ellipse, "margin") && has(ellipse, "aspect"));
  EXPECT_FALSE(has(ellipse, "size"));
  auto manual = shown({{"shape", 1}, {"track", 0}});
  EXPECT_TRUE(has(manual, "size") && has(manual, "x") && has(manual, "y") && has(manual, "aspect"));
  EXPECT_FALSE(has(manual, "margin") || has(manual, "faces") || has(manual, "roll"));
}

TEST(AsciiCharsets, NamesTheCharsetChoices) {
  auto sets = asciiCharsets();
  ASSERT_EQ(sets.size(), 5u);
  const FXParam& charset = entryOf(LayerKind::ascii).params.front();
  ASSERT_EQ(charset.key, "charset");
  // Fatal because the loop uses one index for both lists.
  ASSERT_EQ(charset.options.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(charset.options[i].label, sets[i].name);
    // The stored value of a choice is the position of its set in asciiCharsets(), so reordering
    // one table without the other would select the wrong characters.
    EXPECT_EQ(charset.options[i].value, double(i));
    // Count code points: every byte that does not continue a UTF-8 sequence starts one.
    int points = 0;
    // The middle dot U+00B7 is the bytes C2 B7. C2 & C0 gives C0 and counts, B7 & C0 gives 80 and
    // does not, so the two bytes make one point.
    for (unsigned char ch : sets[i].characters) points += (ch & 0xC0) != 0x80;
    EXPECT_EQ(points, sets[i].count) << sets[i].name;
    EXPECT_EQ(sets[i].characters.front(), ' ') << sets[i].name;
  }
  // This set has 13 bytes, one for the space and three for each of the four blocks, but 5 code
  // points, so count cannot be taken from the byte length.
  EXPECT_EQ(sets[1].characters, "\u0020\u2591\u2592\u2593\u2588");
  EXPECT_EQ(sets[4].characters, "\u0020\u00B7\u2022\u25CF");
}

TEST(BanknoteTables, PresetsOverrideKnownKeysOnly) {
  const FXValues& d = banknoteDefaults();
  EXPECT_EQ(d.size(), 40u);
  ASSERT_FALSE(banknotePresets().empty());
  std::set<std::string> names;
  for (const FXPreset& p : banknotePresets()) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    // Unlike the catalogue entries, this table has no empty "base" preset; every preset listed
    // must change something.
    EXPECT_FALSE(p.params.empty()) << p.name;
    for (const auto& [key, v] : p.params) {
      EXPECT_TRUE(d.count(key)) << p.name << " sets " << key;
      // An override equal to the default would have no effect, so each listed value has to differ
      // from it.
      EXPECT_NE(v, d.at(key)) << p.name << " repeats the default of " << key;
    }
  }
  EXPECT_EQ(banknotePresets().front().name, "billete azul");
  // Colours hold four components in 0...1.
  for (const char* c : {"ink", "paper", "accent"})
    for (const char* s : {".r", ".g", ".b", ".a"}) {
      double v = d.at(std::string(c) + s);
      EXPECT_TRUE(v >= 0 && v <= 1) << c << s;
    }
}

TEST(BanknoteTables, PresetLookupReturnsOverridesOnly) {
  FXValues corcovado = banknotePreset("corcovado");
  // Only the 17 overrides come back, not all 40 values. This differs from FXSpec::presetValues(),
  // which returns them merged with the defaults, so a caller has to supply the missing keys
  // itself, "ink.r" among them.
  EXPECT_EQ(corcovado.size(), 17u);
  EXPECT_EQ(corcovado.at("ink.g"), 0.2782);
  EXPECT_FALSE(corcovado.count("ink.r"));
  // A name without an entry gives an empty map, which leaves all the defaults in force.
  EXPECT_TRUE(banknotePreset("base").empty());
  EXPECT_TRUE(banknotePreset("").empty());
  EXPECT_EQ(banknoteParam("spacing", {}), 3.2);
  EXPECT_EQ(banknoteParam("spacing", {{"spacing", 5}}), 5);
  EXPECT_EQ(banknoteParam("nothing", {}), 0);
}
