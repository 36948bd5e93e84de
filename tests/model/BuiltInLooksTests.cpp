// The looks the app ships with: identifiers, stored values, LUTs and how their layers are seeded.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/BanknoteTables.h"
#include "model/BuiltInLooks.h"
#include "model/FXCatalogue.h"
#include "model/LayerDefaults.h"

using namespace tavelin;

namespace {

// The number behind a built-in identifier, or -1 when the text has another shape.
long long builtInNumber(const Uuid& id) {
  std::string text = id.string();
  const std::string prefix = "00000000-0000-0000-0000-";
  if (text.rfind(prefix, 0) != 0) return -1;
  std::string digits = text.substr(prefix.size());
  long long n = -1;
  // Parsing is in base ten, so a hexadecimal letter stops it early and the end check below rejects
  // the text. A last group of 000000000144 gives 144, while 00000000014a gives -1.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != 12) return -1;
  return n;
}

// Throws instead of returning null, so a misspelt name fails the test with a message. The
// reference points into the list that builtInLooks() hands out.
const Look& look(std::string_view name) {
  for (const Look& l : builtInLooks())
    if (l.name == name) return l;
  throw std::logic_error("no built-in look " + std::string(name));
}

// Layers are found by number across all looks, so these tests don't depend on which look holds a
// layer or at what position.
const Layer& layer(long long number) {
  for (const Look& l : builtInLooks())
    for (const Layer& y : l.layers)
      if (builtInNumber(y.id) == number) return y;
  throw std::logic_error("no built-in layer " + std::to_string(number));
}

// Both ends are included: range(115, 120) has six numbers.
std::set<long long> range(long long from, long long to) {
  std::set<long long> out;
  for (long long n = from; n <= to; ++n) out.insert(n);
  return out;
}

}  // namespace

TEST(BuiltInID, FormatsTheNumberAsTwelveDecimalDigits) {
  EXPECT_EQ(builtInID(0).string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(builtInID(7).string(), "00000000-0000-0000-0000-000000000007");
  // The digits are written as they stand, not converted: 144 ends in the bytes 01 44, where its
  // hexadecimal value would have given 00 90.
  Uuid id = builtInID(144);
  EXPECT_EQ(id.string(), "00000000-0000-0000-0000-000000000144");
  EXPECT_EQ(id.bytes()[14], 0x01);  // decimal digits read as hexadecimal
  EXPECT_EQ(id.bytes()[15], 0x44);
  // The largest number that fits in twelve digits; one more needs a thirteenth and must throw, as
  // must a negative.
  EXPECT_EQ(builtInID(999'999'999'999).string(), "00000000-0000-0000-0000-999999999999");
  EXPECT_THROW(builtInID(-1), std::out_of_range);
  EXPECT_THROW(builtInID(1'000'000'000'000), std::out_of_range);
}

TEST(BuiltInLooks, ListAndIdentifiers) {
  const auto& looks = builtInLooks();
  ASSERT_EQ(looks.size(), 39u);
  EXPECT_EQ(&builtInLooks(), &looks);  // built once

  const Look& first = looks.front();
  EXPECT_EQ(first.name, "natural");
  EXPECT_EQ(first.id.string(), "00000000-0000-0000-0000-000000000001");
  EXPECT_TRUE(first.values.empty());
  EXPECT_FALSE(first.lut || first.lutAmount || first.framing);
  EXPECT_TRUE(first.layers.empty());
  EXPECT_EQ(looks.back().name, "noir 3d");
  EXPECT_EQ(looks.back().id.string(), "00000000-0000-0000-0000-000000000041");

  std::set<long long> lookNumbers, layerNumbers;
  std::set<Uuid> ids;
  std::set<std::string> names;
  for (const Look& l : looks) {
    EXPECT_TRUE(l.isBuiltIn) << l.name;
    EXPECT_FALSE(l.framing) << l.name;
    // insert reports false in second for a name already present, so this catches duplicates.
    EXPECT_TRUE(names.insert(l.name).second) << l.name;
    long long n = builtInNumber(l.id);
    ASSERT_GE(n, 0) << l.name;
    // Building the identifier again from its number must give the same one, which checks the
    // helper and builtInID against each other.
    EXPECT_EQ(builtInID(n), l.id);
    lookNumbers.insert(n);
    ids.insert(l.id);
    for (const Layer& y : l.layers) {
      long long m = builtInNumber(y.id);
      ASSERT_GE(m, 0) << l.name;
      layerNumbers.insert(m);
      ids.insert(y.id);
      EXPECT_TRUE(y.enabled);
    }
  }
  EXPECT_EQ(ids.size(), 68u);  // every look and layer identifier differs
  // Numbers 19, 20 and 121 are not in use. That leaves 18 + 21 = 39 looks and 6 + 23 = 29 layers,
  // the 68 identifiers counted above.
  std::set<long long> expectedLooks = range(1, 18), more = range(21, 41);
  expectedLooks.insert(more.begin(), more.end());
  std::set<long long> expectedLayers = range(115, 120), rest = range(122, 144);
  expectedLayers.insert(rest.begin(), rest.end());
  EXPECT_EQ(lookNumbers, expectedLooks);
  EXPECT_EQ(layerNumbers, expectedLayers);
}

// Stored values follow Look::setValue: raw Param names, inside the range, never the default.
TEST(BuiltInLooks, ValuesAreStoredAsSetValueStoresThem) {
  for (const Look& l : builtInLooks()) {
    for (const auto& [key, v] : l.values) {
      std::optional<Param> p = paramFromRaw(key);
      ASSERT_TRUE(p) << l.name << " " << key;
      // With one argument, range is the Param's own limits and not the helper of this file. A
      // value that clamping leaves unchanged is inside them.
      EXPECT_EQ(range(*p).clamp(v), v) << l.name << " " << key;
      EXPECT_GE(std::abs(v - defaultValue(*p)), 0.0001) << l.name << " " << key;
    }
  }
  EXPECT_EQ(look("vívido").values.at("vibrance"), 1);
  EXPECT_EQ(look("b/n grano").values.at("grainSize"), 2);
  EXPECT_EQ(look("velva holo").values, (ParamValues{{"exposure", 0.05}, {"skin", 0.6}}));
}

TEST(BuiltInLooks, AmountTravelsOnlyWithALut) {
  const std::set<std::string> bundled{"velva-pastel", "moonrise", "noir", "teal-orange"};
  int withLut = 0;
  for (const Look& l : builtInLooks()) {
    // Both are present or both absent: an amount without a LUT would have nothing to act on.
    EXPECT_EQ(l.lut.has_value(), l.lutAmount.has_value()) << l.name;
    if (l.lut) {
      ++withLut;
      EXPECT_TRUE(bundled.count(*l.lut)) << *l.lut;
    }
    for (const Layer& y : l.layers) {
      if (!y.lut) continue;
      EXPECT_TRUE(bundled.count(*y.lut)) << *y.lut;
    }
  }
  // Counts only the LUTs of the looks themselves; those carried by layers are checked by name but
  // not counted.
  EXPECT_EQ(withLut, 4);
  EXPECT_EQ(look("noir film").lut, "noir");
  EXPECT_EQ(look("noir film").lutAmount, 1);
  EXPECT_EQ(look("teal & orange").lutAmount, 0.5);
}

TEST(BuiltInLook, ClampsAndDropsDefaults) {
  // Clamping comes before the comparison with the default. Contrast 2 is stored as 1, while fade
  // -0.5 is brought to its default and dropped; compared first, it would have been kept. The
  // amount of 1 is dropped too, since no LUT is given.
  Look l = Look::builtIn(
      builtInID(99), "x", true, std::nullopt, 1,
      {{Param::grainSize, 1.5}, {Param::contrast, 2}, {Param::vibrance, 1}, {Param::fade, -0.5}}, {});
  EXPECT_EQ(l.values, (ParamValues{{"contrast", 1}, {"vibrance", 1}}));
  EXPECT_FALSE(l.lutAmount);
  Look withLut = Look::builtIn(builtInID(98), "y", true, std::string("noir"), 0.7, {}, {});
  EXPECT_EQ(withLut.lutAmount, 0.7);
}

TEST(BuiltInLooks, LayersAreOfKnownKindsAndSeededAsListed) {
  for (const Look& l : builtInLooks()) {
    for (const Layer& y : l.layers) {
      SCOPED_TRACE(l.name + " / " + std::string(rawValue(y.kind)));
      // Null for kinds outside the catalogue, which take the other branch.
      if (const FXSpec* entry = fxSpec(y.kind)) {
        // The kind's full table with one of its presets over it.
        ParamValues keys;
        // Values are set to 0 on both sides so that the two maps compare by key alone: a layer
        // must hold every key of its kind's table and no other.
        for (const auto& [k, v] : y.params) keys[k] = 0;
        ParamValues defaultKeys;
        for (const auto& [k, v] : entry->defaults) defaultKeys[k] = 0;
        EXPECT_EQ(keys, defaultKeys);
        // The values must match a preset as a whole, so changing a single one by hand in a look
        // fails here.
        EXPECT_TRUE(entry->matchingPreset(y.params));
      } else {
        // Outside the catalogue, a kind is known if it is a LUT, a banknote or one with legacy
        // parameters.
        bool known =
            y.kind == LayerKind::lut || y.kind == LayerKind::banknote || !legacyParams(y.kind).empty();
        EXPECT_TRUE(known);
      }
    }
  }
  // Layers named after presets hold those presets, appended ones included.
  struct Case {
    long long number;
    std::string title;
  } cases[] = {
      {122, "ascii · terminal"},
      {123, "crt"},
      {124, "cmyk · risografía"},
      {125, "papel · liso"},
      {127, "tramado · gameboy"},
      {128, "cmyk · periódico"},
      {130, "semitono · pantalla led"},
      {132, "lente · ojo de pez"},
      {133, "papel · arrugado"},
      {134, "tramado · retro"},
      {136, "píxel · 8 bits"},
      {137, "desenfoque · miniatura"},
      {140, "desenfoque · cine anamórfico"},
      {141, "luz 3d · estudio"},
      {144, "luz 3d · noir"},
      {115, "banknote · billete azul"},
      {116, "banknote · billete verde"},
      {117, "banknote · roma terracota"},
  };
  // The titles listed here include the preset's name, so a layer whose values drift from its
  // preset is caught by its text.
  for (const Case& c : cases) EXPECT_EQ(layer(c.number).title(), c.title) << c.number;
  // These layers must equal their kind's defaults exactly. All five need a kind in the catalogue,
  // as fxSpec's result is dereferenced.
  for (long long n : {123, 126, 129, 131, 135})
    EXPECT_EQ(layer(n).params, fxSpec(layer(n).kind)->defaults) << n;
}

TEST(BuiltInLooks, LayersSeededThroughInit) {
  EXPECT_EQ(layer(119).params, (ParamValues{{"grain", 0.5}, {"grainSize", 1.6}}));
  // A LUT layer keeps its strength in opacity and has no parameters.
  EXPECT_TRUE(layer(118).params.empty());
  EXPECT_EQ(layer(118).lut, "velva-pastel");
  EXPECT_EQ(layer(118).opacity, 0.6);
  EXPECT_EQ(layer(120).params, (ParamValues{{"holo", 0.65}}));
  EXPECT_EQ(layer(120).opacity, 0.4);
  // Banknote layers hold their preset's overrides, not the defaults beneath them.
  EXPECT_EQ(layer(116).params, banknotePreset("billete verde"));
  // The sizes show that only overrides are stored: two layers of the same kind hold 25 and 4
  // values.
  EXPECT_EQ(layer(116).params.size(), 25u);
  EXPECT_EQ(layer(117).params.size(), 4u);
  EXPECT_EQ(look("velva holo").layers.size(), 3u);
  EXPECT_EQ(rawValue(look("velva holo").layers[1].kind), "grano");
  EXPECT_EQ(layer(123).opacity, 0.6);
  EXPECT_EQ(layer(125).opacity, 0.55);
}

TEST(BuiltInLayer, SeedsCatalogueKindsOnly) {
  Layer pixel = Layer::builtIn(500, LayerKind::pixel, "mosaico", 0.5);
  EXPECT_EQ(pixel.id, builtInID(500));
  // A named preset gives the same values as asking the catalogue for it.
  EXPECT_EQ(pixel.params, fxSpec(LayerKind::pixel)->presetValues("mosaico"));
  EXPECT_EQ(pixel.opacity, 0.5);
  EXPECT_TRUE(pixel.enabled);
  EXPECT_FALSE(pixel.lut);
  // An unknown preset name is no error; the layer falls back to the defaults of its kind.
  EXPECT_EQ(Layer::builtIn(501, LayerKind::pixel, "no such preset", 1).params,
            fxSpec(LayerKind::pixel)->defaults);
  // This kind is not in the catalogue, so the preset name has no effect and the parameters stay
  // empty.
  EXPECT_TRUE(Layer::builtIn(502, LayerKind::grano, "base", 1).params.empty());
}

namespace {

// Several threads make the first read at once; all must see one list and one catalogue.
[[noreturn]] void raceFirstReads() {
  constexpr int kThreads = 8;
  // Sized before the threads start, so that each writes to its own slot without a lock and the
  // storage never moves.
  std::vector<const void*> looks(kThreads), catalogues(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&looks, &catalogues, i] {
      // Addresses are kept rather than contents, since two separately built lists would compare
      // equal.
      looks[i] = &builtInLooks();
      catalogues[i] = &fxCatalogue();
    });
  // The slots may be read only once every thread has been joined.
  for (std::thread& t : threads) t.join();
  bool same = builtInLooks().size() == 39;
  for (int i = 0; i < kThreads; ++i) same = same && looks[i] == looks[0] && catalogues[i] == catalogues[0];
  // The exit status is how the child process tells the parent test whether all the addresses
  // agreed.
  std::exit(same ? 0 : 1);
}

}  // namespace

// The threadsafe death-test style re-runs the binary, so the child reads the tables for the first time.
TEST(BuiltInLooks, FirstReadsThatRaceShareOneBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts whatever the child prints; only exit code 0 counts, so a crash
  // during the race fails too.
  EXPECT_EXIT(raceFirstReads(), ::testing::ExitedWithCode(0), "");
}
