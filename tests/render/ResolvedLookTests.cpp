// Resolving a look for rendering: values held to their ranges, defaults filled in, LUTs loaded
// once, and wild stored values rendering as their held values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include "model/BanknoteTables.h"
#include "model/FXCatalogue.h"
#include "render/GradeLook.h"
#include "render/ResolvedLook.h"
#include "tests/render/GradeSupport.h"

namespace tavelin {
namespace {

namespace fs = std::filesystem;

using testing::gradeFixture;
using testing::lookSetting;
using testing::maxDifference;
using testing::pixels;

// The user LUT folder is fixed on first use: point it into the test output before anything asks.
const fs::path kDataHome = [] {
  fs::path home = fs::path(TAVELIN_TEST_OUTPUT) / ("resolve-home-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  return home;
}();

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 2-cube whose entry for (r, g, b) is `row(r, g, b)`.
template <class Row>
std::string cube(Row row) {
  std::string s = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) s += row(r, g, b) + "\n";
  return s;
}
const std::string kSwapCube = cube([](int r, int g, int b) { return std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r); });
const std::string kGreyCube = cube([](int r, int g, int b) {
  std::string v = std::to_string((r + g + b) / 3.0);
  return v + " " + v + " " + v;
});

TEST(ResolveLook, ValuesAreHeldToTheirRangesAndNaNTakesTheDefault) {
  struct Case {
    Param param;
    double stored, resolved;
  } cases[] = {
      {Param::exposure, 1000, 1},      {Param::exposure, -kInf, -1},   {Param::sharpness, -1e6, -1},
      {Param::posterize, 1e6, 1},      {Param::posterize, -2, 0},      {Param::vibrance, kNaN, 0},
      {Param::grainSize, kNaN, 1.5},   {Param::grainSize, 0.1, 0.5},   {Param::grainSize, kInf, 4},
      {Param::hue, -0.25, -0.25},      {Param::contrast, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    Look look = lookSetting(c.param, c.stored);
    auto r = resolveLook(look);
    EXPECT_EQ(r->value(c.param), c.resolved) << rawValue(c.param) << " " << c.stored;
    // The stored look is kept as it was.
    const double kept = r->look.values.at(std::string(rawValue(c.param)));
    EXPECT_TRUE(kept == c.stored || (std::isnan(kept) && std::isnan(c.stored))) << rawValue(c.param);
  }
  auto plain = resolveLook(Look{});
  for (Param p : allParams()) EXPECT_EQ(plain->value(p), defaultValue(p)) << rawValue(p);

  struct AmountCase {
    std::optional<double> stored;
    double resolved;
  } amounts[] = {{std::nullopt, 1}, {kNaN, 1}, {2, 1}, {-1, 0}, {0.4, 0.4}};
  for (const AmountCase& a : amounts) {
    Look look;
    look.lutAmount = a.stored;
    EXPECT_EQ(resolveLook(look)->lutAmount, a.resolved);
  }
}

// The values the issue found breaking the grading render as their held values: finite, not
// black, and exactly what the range's end gives (a wild posterize no longer costs seconds).
TEST(ResolveLook, WildValuesRenderAsTheirHeldValues) {
  const gfx::Image in = gradeFixture(0, 0, 4);
  struct Case {
    Param param;
    double wild, held;
  } cases[] = {
      {Param::exposure, 1000, 1}, {Param::sharpness, -1e6, -1}, {Param::posterize, 1e6, 1},
      {Param::vibrance, kNaN, 0}, {Param::bloom, kInf, 1},      {Param::grainSize, 1e9, 4},
  };
  for (const Case& c : cases) {
    Look wild = lookSetting(c.param, c.wild), held = lookSetting(c.param, c.held);
    if (c.param == Param::grainSize) wild.values["grain"] = held.values["grain"] = 0.5;
    auto got = pixels(gradeLook(*resolveLook(wild), in, std::nullopt, 1, 0, 0));
    auto want = pixels(gradeLook(*resolveLook(held), in, std::nullopt, 1, 0, 0));
    ASSERT_FALSE(got.empty()) << rawValue(c.param);
    EXPECT_EQ(maxDifference(got, want), 0) << rawValue(c.param);
    double sum = 0;
    for (size_t i = 0; i < got.size(); i += 4) sum += got[i] + got[i + 1] + got[i + 2];
    EXPECT_GT(sum / double(got.size() / 4), 0.05) << rawValue(c.param) << ": black";
  }
}

// No stage lets a NaN or an infinity through, at either end of any parameter's range, alone or
// all at once.
TEST(ResolveLook, NoStageLetsANonFiniteValueThrough) {
  const gfx::Image in = gradeFixture(0, 0, 4);
  auto expectFinite = [](const std::vector<float>& px, const std::string& what) {
    ASSERT_FALSE(px.empty()) << what;
    size_t bad = 0;
    for (float v : px) bad += !std::isfinite(v);
    EXPECT_EQ(bad, 0u) << what;
  };
  Look lows, highs;
  for (Param p : allParams()) {
    for (double end : {range(p).lower, range(p).upper}) {
      Look l = lookSetting(p, end);
      if (p == Param::grainSize) l.values["grain"] = 1;
      expectFinite(pixels(gradeLook(*resolveLook(l), in, std::nullopt, 3, 0.5, -0.4)),
                   std::string(rawValue(p)) + " at " + std::to_string(end));
    }
    lows.values[std::string(rawValue(p))] = range(p).lower;
    highs.values[std::string(rawValue(p))] = range(p).upper;
  }
  highs.lut = "moonrise";
  expectFinite(pixels(gradeLook(*resolveLook(lows), in, std::nullopt, 3, 0.5, -0.4)), "every parameter low");
  expectFinite(pixels(gradeLook(*resolveLook(highs), in, ChiaroFace{0.5, 0.5, 0.3, 1}, 3, 0.5, -0.4)),
               "every parameter high");
}

TEST(ResolveLook, LayersGetTheirDefaultsAndRanges) {
  Look look;
  Layer papel{.kind = LayerKind::papel, .opacity = kNaN};
  papel.params = {{"blending", 5}, {"angle", kNaN}, {"colorPaper.r", -3}, {"crumpleCount", 1e9}, {"extra", kNaN}};
  Layer banknote{.kind = LayerKind::banknote, .opacity = 3};
  banknote.params = {{"spacing", kNaN}, {"hue", 400}};
  Layer grano{.kind = LayerKind::grano, .opacity = -1};
  grano.params = {{"grain", 7}, {"holo", 1}};  // holo is no parameter of a grano layer
  Layer emptyGrano{.kind = LayerKind::grano};
  look.layers = {papel, banknote, grano, emptyGrano, Layer{.kind = LayerKind::lut}};
  auto r = resolveLook(look);
  ASSERT_EQ(r->layers.size(), 5u);

  const ResolvedLayer& p = r->layers[0];
  const FXSpec* spec = fxSpec(LayerKind::papel);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(p.opacity, 1);
  EXPECT_EQ(p.value("blending"), 1);
  EXPECT_EQ(p.value("angle"), spec->defaults.at("angle"));
  EXPECT_EQ(p.value("colorPaper.r"), 0);
  EXPECT_EQ(p.value("crumpleCount"), 15);
  EXPECT_EQ(p.value("extra"), 0);
  EXPECT_EQ(p.value("fiber"), spec->defaults.at("fiber"));  // not stored: the default
  EXPECT_EQ(p.params.size(), spec->defaults.size() + 1);
  // Stored as it was (NaN apart, == would say so).
  EXPECT_EQ(p.layer.id, papel.id);
  EXPECT_EQ(p.layer.params.at("blending"), 5);
  EXPECT_TRUE(std::isnan(p.layer.opacity));

  const ResolvedLayer& b = r->layers[1];
  EXPECT_EQ(b.opacity, 1);
  EXPECT_EQ(b.value("spacing"), banknoteDefaults().at("spacing"));
  EXPECT_EQ(b.value("hue"), 400);  // the engraving interprets its own units
  EXPECT_EQ(b.value("ink.g"), banknoteDefaults().at("ink.g"));

  const ResolvedLayer& g = r->layers[2];
  EXPECT_EQ(g.opacity, 0);
  ASSERT_TRUE(g.grading);
  EXPECT_EQ(g.grading->value(Param::grain), 1);
  EXPECT_EQ(g.grading->value(Param::grainSize), 1.5);
  EXPECT_EQ(g.grading->value(Param::holo), 0);
  ASSERT_TRUE(r->layers[3].grading);
  EXPECT_TRUE(r->layers[3].grading->look.values.empty());  // defaults are dropped, as a look stores them

  EXPECT_FALSE(r->layers[4].lut);  // a lut layer without a name
  EXPECT_FALSE(r->layers[4].grading);
}

// A catalogue entry whose default lies outside its own control's range would render otherwise
// than it shows; resolving the defaults must change none of them.
TEST(ResolveLook, CatalogueAndBanknoteDefaultsSurviveResolution) {
  for (const auto& [kind, spec] : fxCatalogue()) {
    Look look;
    look.layers = {Layer{.kind = kind, .params = spec.defaults}};
    EXPECT_EQ(resolveLook(look)->layers.at(0).params, spec.defaults) << rawValue(kind);
  }
  Look look;
  look.layers = {Layer{.kind = LayerKind::banknote, .params = banknoteDefaults()}};
  EXPECT_EQ(resolveLook(look)->layers.at(0).params, banknoteDefaults());
}

// LUTs are read when a look is resolved and never while it renders; a LUT changed on disk reaches
// the next resolve, and a look resolved before keeps the table it was made with.
TEST(ResolveLook, LUTsLoadOnceAndAChangedFileReachesTheNextResolve) {
  LUTLibrary& lib = LUTLibrary::shared();
  const std::string name = lib.save(kSwapCube, "resolve swap");
  const fs::path file = LUTLibrary::userFolder() / (name + ".cube");
  Look look;
  look.lut = name;
  Layer lutLayer{.kind = LayerKind::lut, .lut = name};
  look.layers = {lutLayer};
  const gfx::Image in = gradeFixture();
  const auto base = pixels(in);

  auto swap = resolveLook(look);
  ASSERT_TRUE(swap->lut);
  ASSERT_TRUE(swap->layers[0].lut);
  const auto swapped = pixels(gradeLook(*swap, in, std::nullopt, 0, 0, 0));
  EXPECT_GT(maxDifference(swapped, base), 0.1);

  // Gone from disk: the resolved look still renders with its table.
  fs::remove(file);
  EXPECT_EQ(maxDifference(pixels(gradeLook(*swap, in, std::nullopt, 0, 0, 0)), swapped), 0);
  EXPECT_FALSE(resolveLook(look)->lut);
  EXPECT_EQ(maxDifference(pixels(gradeLook(*resolveLook(look), in, std::nullopt, 0, 0, 0)), base), 0);

  // Written again by an outside tool with other contents: the next resolve has the new table.
  std::ofstream(file) << kGreyCube;
  auto grey = resolveLook(look);
  ASSERT_TRUE(grey->lut);
  const auto greyed = pixels(gradeLook(*grey, in, std::nullopt, 0, 0, 0));
  EXPECT_GT(maxDifference(greyed, swapped), 0.1);
  for (size_t i = 0; i < greyed.size(); i += 4) {
    ASSERT_NEAR(greyed[i], greyed[i + 1], 1e-4);
    ASSERT_NEAR(greyed[i], greyed[i + 2], 1e-4);
  }
  EXPECT_EQ(maxDifference(pixels(gradeLook(*swap, in, std::nullopt, 0, 0, 0)), swapped), 0);
  lib.deleteLUT(name);
}

}  // namespace
}  // namespace tavelin
